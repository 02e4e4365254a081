#pragma once
// BaseAudioContext: what the real-time AudioContext and the OfflineAudioContext share — the
// node factories, the clock, the control-side picture of the graph and the render graph that
// both drive with exactly the same code.
//
// Threads: realtime.h. Every public function runs on the control thread unless it says
// otherwise. Each frame the owner calls dispatchEvents(), which frees objects the render thread
// handed back, delivers `ended` events and capture blocks, releases finished nodes nobody
// holds, and reports once on stderr when the render thread first had to drop something.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <vector>

#include "webaudio/audio_buffer.h"
#include "webaudio/audio_destination_node.h"
#include "webaudio/realtime.h"
#include "webaudio/render_graph.h"

namespace tovu::webaudio {

class AudioNode;
class AudioParam;
class AudioDestinationNode;
class GainNode;
class OscillatorNode;
class BiquadFilterNode;
class WaveShaperNode;
class DelayNode;
class StereoPannerNode;
class AudioBufferSourceNode;
class ConstantSourceNode;
class LineInputNode;
class CaptureNode;
class ConvolverNode;
class AnalyserNode;
class DynamicsCompressorNode;
class TruePeakLimiterNode;
namespace dsp {
struct TruePeakLimiterSettings;
}
class PeriodicWave;
struct WaveTables;

enum class AudioContextState : uint8_t { Suspended, Running, Closed };

class BaseAudioContext {
  public:
    virtual ~BaseAudioContext();
    BaseAudioContext(const BaseAudioContext&) = delete;
    BaseAudioContext& operator=(const BaseAudioContext&) = delete;

    float sampleRate() const { return static_cast<float>(sampleRate_); }
    // Seconds of audio rendered so far. Any thread.
    double currentTime() const;
    AudioContextState state() const { return state_.load(std::memory_order_acquire); }
    AudioDestinationNode& destination() const { return *destination_; }

    std::shared_ptr<GainNode> createGain();
    std::shared_ptr<OscillatorNode> createOscillator();
    std::shared_ptr<BiquadFilterNode> createBiquadFilter();
    std::shared_ptr<WaveShaperNode> createWaveShaper();
    // NotSupportedError unless 0 < maxDelayTime < 180 s.
    std::shared_ptr<DelayNode> createDelay(double maxDelayTime = 1.0);
    std::shared_ptr<StereoPannerNode> createStereoPanner();
    std::shared_ptr<AudioBufferSourceNode> createBufferSource();
    std::shared_ptr<ConstantSourceNode> createConstantSource();
    // The device's captured input (silence offline unless an input buffer was given).
    std::shared_ptr<LineInputNode> createLineInput();
    // A pass-through tap that hands blocks of `blockFrames` frames to the control thread.
    std::shared_ptr<CaptureNode> createCapture(int channels, int blockFrames);
    std::shared_ptr<ConvolverNode> createConvolver();
    std::shared_ptr<AnalyserNode> createAnalyser();
    std::shared_ptr<DynamicsCompressorNode> createDynamicsCompressor();
    // Not in the standard: a look-ahead true-peak limiter for the end of a signal path.
    std::shared_ptr<TruePeakLimiterNode> createTruePeakLimiter();
    std::shared_ptr<TruePeakLimiterNode> createTruePeakLimiter(
        const dsp::TruePeakLimiterSettings& settings);
    std::shared_ptr<AudioBuffer> createBuffer(int numberOfChannels, int64_t length,
                                              float sampleRate);
    // IndexSizeError when real and imag differ in length or are shorter than 2.
    std::shared_ptr<PeriodicWave> createPeriodicWave(std::span<const float> real,
                                                     std::span<const float> imag,
                                                     bool disableNormalization = false);

    void dispatchEvents();
    // Nodes the context currently keeps (the destination included).
    int liveNodeCount() const;
    // What the render thread had to drop so far. Any thread.
    RealtimeCounters realtimeCounters() const { return graph_->counters(); }

    // Debug builds: aborts unless called on the thread that owns the context (realtime.h).
    void assertControlThread() const noexcept { owner_.check(); }
    // Makes the calling thread the context's control thread (before it uses the context).
    void bindControlThread() noexcept { owner_.bindToThisThread(); }

    // Used by nodes and parameters.
    void send(const RenderMessage& message);
    std::shared_ptr<const WaveTables> builtInWave(int type);

  protected:
    BaseAudioContext(double sampleRate, int channels);
    RenderGraph& graph() { return *graph_; }
    void setState(AudioContextState s) { state_.store(s, std::memory_order_release); }
    void publishRenderedFrames(int64_t frames) {
        renderedFrames_.store(frames, std::memory_order_release);
    }
    void flushOverflow();
    bool overflowPending() const { return !overflow_.empty(); }
    void drainReturns();
    // A context that renders on the thread that builds its graph needs the render plan only
    // when it renders: it may collect the graph's changes and publish one plan before the next
    // quantum instead of one per node and connection.
    void deferPlans() { deferPlans_ = true; }
    void publishStalePlan();

  private:
    friend class AudioNode;
    struct Edge {
        AudioNode* from;
        int output;
        AudioNode* to;  // the node owning the input or the parameter
        int input;      // -1 for a parameter
        AudioParam* param;
    };

    template <typename Node, typename... Args>
    std::shared_ptr<Node> make(Args&&... args);
    void adopt(const std::shared_ptr<AudioNode>& node);
    int32_t allocateSlot(uint32_t& generation);
    void addEdge(const Edge& edge);
    // Removes the edges matching `match`; returns how many.
    template <typename Match>
    int removeEdges(Match match);
    void rebuildPlan();
    bool collectOne();
    void release(AudioNode& node);
    void handleReturn(ReturnItem& item);
    void reportCounters();

    ThreadOwner owner_;
    RealtimeCounters reported_;
    double sampleRate_;
    std::atomic<AudioContextState> state_{AudioContextState::Suspended};
    std::atomic<int64_t> renderedFrames_{0};
    std::unique_ptr<RenderGraph> graph_;
    std::deque<RenderMessage> overflow_;
    std::vector<std::shared_ptr<AudioNode>> nodes_;  // by primary slot
    std::vector<AudioNode*> ownerOfSlot_;
    std::vector<uint32_t> generations_;
    std::vector<int32_t> freeSlots_;
    std::vector<int> inDegree_, outDegree_;  // collectOne()'s counts, by slot
    bool deferPlans_ = false;
    bool planStale_ = false;
    std::vector<Edge> edges_;
    std::shared_ptr<AudioDestinationNode> destination_;
    std::shared_ptr<const WaveTables> builtInWaves_[4];
};

template <typename Node, typename... Args>
std::shared_ptr<Node> BaseAudioContext::make(Args&&... args) {
    assertControlThread();
    std::shared_ptr<Node> node(new Node(*this, std::forward<Args>(args)...));
    adopt(node);
    return node;
}

template <typename Match>
int BaseAudioContext::removeEdges(Match match) {
    assertControlThread();
    const size_t before = edges_.size();
    std::erase_if(edges_, match);
    const int removed = static_cast<int>(before - edges_.size());
    if (removed > 0) rebuildPlan();
    return removed;
}

}  // namespace tovu::webaudio

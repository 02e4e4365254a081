#pragma once
// The start/stop/ended machinery shared by oscillators, constant sources and buffer sources
// (the standard's AudioScheduledSourceNode), on both sides of the thread boundary.
#include <cstdint>
#include <functional>
#include <limits>

#include "webaudio/audio_node.h"

namespace tovu::webaudio {

inline constexpr int32_t COMMAND_START = 100;  // args: start frame, offset s, duration s (<0: none)
inline constexpr int32_t COMMAND_STOP = 101;   // args: stop frame

// Render side.
class ScheduledSourceProcessor : public AudioProcessor {
  public:
    ScheduledSourceProcessor(int outputs, const ChannelConfig& config)
        : AudioProcessor(0, outputs, config) {}

    void handleCommand(const RenderMessage& message, RenderServices& services) noexcept override;

  protected:
    // The frames [from, to) of this quantum during which the source sounds; false when none.
    bool playingRange(const RenderQuantum& q, int& from, int& to) const noexcept;
    // Posts `ended` once the stop time has passed. Call at the end of process().
    void checkEnded(const RenderQuantum& q) noexcept;
    // Ends now (a buffer ran out). Call from process().
    void endNow(const RenderQuantum& q) noexcept;
    bool hasStarted(const RenderQuantum& q) const { return q.frame0 + q.frames > startFrame_; }
    bool ended() const { return ended_; }
    int64_t startFrame() const { return startFrame_; }
    virtual void onStart(double /*offsetSeconds*/, double /*durationSeconds*/) noexcept {}

  private:
    static constexpr int64_t NEVER = std::numeric_limits<int64_t>::max();
    int64_t startFrame_ = NEVER;
    int64_t stopFrame_ = NEVER;
    bool ended_ = false;
};

// Control side.
class AudioScheduledSourceNode : public AudioNode {
  public:
    // RangeError for a negative time, InvalidStateError when started twice.
    void start(double when = 0);
    // InvalidStateError before start; a later stop() replaces an earlier one.
    void stop(double when = 0);
    // Called on the control thread, from dispatchEvents(), once the source has ended.
    void setOnEnded(std::function<void()> callback) { onEnded_ = std::move(callback); }
    bool hasEnded() const { return ended_; }

  protected:
    using AudioNode::AudioNode;
    void startWith(double when, double offset, double duration);
    bool isPlayingSource() const override { return started_ && !ended_; }
    void handleNotification(ReturnKind kind) override;

  private:
    bool started_ = false;
    bool ended_ = false;
    std::function<void()> onEnded_;
};

}  // namespace tovu::webaudio

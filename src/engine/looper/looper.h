#pragma once
// FREEZE: the instrument's looper, held layers rather than a timeline. One action banks the
// sound being made into a looping layer; the performer plays over it and stacks more. Every
// capture taps the live signal (never the frozen layers), so layers stay independent; they
// return on the freeze bus and rejoin the master, so engage, standby, the analyser and the
// limiter govern them as they govern the field.
//
// Captures are free (from a press to the next), locked (on the bar grid; the first locked layer
// defines the cycle every later one shares) or fixed (a played loop of 4 or 8 bars). The pure
// laws (window, trim, seam, tape pitch) are free functions so the eval door and the tests can
// check them exactly.
//
// Thread contract: interface thread only. The tap's blocks are delivered by the context's
// dispatchEvents() on the interface thread; the render thread is reached through nodes alone.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovu::webaudio {
class AudioBuffer;
class AudioBufferSourceNode;
class AudioNode;
class BaseAudioContext;
class CaptureNode;
class GainNode;
}  // namespace tovu::webaudio

namespace tovu::engine {

// 8 ms: long enough that a loop's seam never clicks, short enough that a struck onset at the
// seam keeps its edge.
inline constexpr double FREEZE_EDGE_FADE_SECONDS = 0.008;
inline constexpr double FREEZE_LEVEL_MAX = 1.5;
inline constexpr int FREEZE_TAPE_RANGE = 12;
inline constexpr const char* TAPE_REFUSED_IN_LOCK = "AVAILABLE IN FREE - LOCK HOLDS TIME";

enum class FreezeMode { Free, Lock };
enum class FreezeMonitor { Over, Frozen };
enum class FreezeRoom { Include, Exclude };
enum class CaptureKind { Free, Locked, Fixed };
enum class CaptureSource { Mix, Played };

// ---- The laws ------------------------------------------------------------------------------

// The gains of a loop's seam: the first n frames fade in by sin(phase·π/2), the last n fade out
// by cos(phase·π/2), phase = i / (n − 1); the first and last frames are exactly 0. n is 8 ms of
// frames, at most a quarter of the buffer, at least 1; a buffer under 2 frames is left as is
// (n 0).
struct FreezeSeam {
    std::size_t n = 0;
    std::vector<double> head, tail;
};
FreezeSeam freezeSeam(std::size_t length, double sampleRate);
// Applies the seam to one channel in place.
void softenSeam(std::span<float> channel, double sampleRate);

struct FreezeWindow {
    double start = 0;
    std::optional<double> stop;  // unknown until closed
};
// Free: from now, stop unknown. Locked: the next cycle boundary and one cycle on, or (no cycle
// yet) one bar from now with the stop unknown. Fixed: after the start delay (the bar length
// when absent, never below 0), exactly bars × bar length.
FreezeWindow freezeWindow(CaptureKind kind, double now, std::optional<double> barLen, int bars,
                          std::optional<double> startDelay, std::optional<double> origin,
                          std::optional<double> cycle);

struct FreezeTrim {
    std::int64_t from = 0, to = 0;  // kept frames: from ≤ i < to
};
FreezeTrim freezeTrim(bool quantized, double start, std::optional<double> stop, double tapStart,
                      double sampleRate, std::int64_t length);

struct TapeLayer {
    double startedAt = 0;  // audio time of its phase 0
    double duration = 0;   // the buffer at rate 1
    double rate = 1;
};
struct TapeLayerChange {
    double phase = 0, offset = 0, startedAt = 0, rate = 1;
};
struct TapePitchChange {
    int semitones = 0;
    double rate = 1;
    bool changed = false;
    std::vector<TapeLayerChange> layers;  // empty when unchanged
};
// Rounds and clamps `semitones` (not a number counts as 0); each layer keeps its place in its
// own cycle while pitch and cycle length change together, like tape.
TapePitchChange freezeTapePitch(double semitones, int current, double now,
                                std::span<const TapeLayer> layers);
double freezeTapeRate(int semitones);
// max(1, round(cycle / bar)) when both are known.
std::optional<int> freezeCycleBars(std::optional<double> cycle, std::optional<double> barLen);
// ((now − startedAt) / (duration / rate)) mod 1, in 0..1.
double layerPhase(const TapeLayer& layer, double now);

// ---- The looper ----------------------------------------------------------------------------

struct LooperTaps {
    webaudio::AudioNode* mix = nullptr;     // after chamber and echo (the live bus)
    webaudio::AudioNode* dry = nullptr;     // before the room sends (the breath gain)
    webaudio::AudioNode* played = nullptr;  // the played voices (the play bus)
    webaudio::GainNode* freezeBus = nullptr;
};

struct LooperLayerReading {
    double duration = 0;  // seconds at its rate
    double phase = 0;
    double rate = 1;
};

struct TapeResult {
    bool ok = false;
    int semitones = 0;
    std::string reason;
};

class Looper {
  public:
    // `build` makes the signal path exist (a capture needs it); `reroute` re-applies the play
    // routing after the looper changed what is heard.
    Looper(std::function<void()> build, std::function<void()> reroute);
    ~Looper();
    Looper(const Looper&) = delete;
    Looper& operator=(const Looper&) = delete;

    void attach(webaudio::BaseAudioContext& context, LooperTaps taps);

    // Remembers a positive bar length. No capture: starts one (locked in lock mode with a bar
    // length). A free capture: closes it now. A locked capture without a stop: stops it on the
    // next whole bar after its start. Answers the layer count.
    int arm(std::optional<double> barLen = std::nullopt);
    // A fixed capture of the played voices; false when barLen is not positive, bars not 4 or 8,
    // or a capture runs.
    bool armPlayed(double barLen, int bars, std::optional<double> startDelay = std::nullopt);
    int undo();
    void clear();

    FreezeMode setMode(FreezeMode mode, std::optional<double> barLen = std::nullopt);
    double setLevel(double level);
    TapeResult setTapeSemitones(double semitones);
    // Throws std::invalid_argument "unknown freeze monitor: " + mode.
    FreezeMonitor setMonitor(std::string_view mode);
    // Throws std::invalid_argument "unknown freeze room mode: " + mode.
    FreezeRoom setRoom(std::string_view mode);

    FreezeMode mode() const { return mode_; }
    double level() const { return level_; }
    FreezeMonitor monitor() const { return monitor_; }
    FreezeRoom room() const { return room_; }
    int tapeSemitones() const { return tape_; }
    double tapeRate() const { return freezeTapeRate(tape_); }
    std::optional<double> barLength() const { return barLen_; }
    std::optional<double> cycle() const { return cycle_; }
    std::optional<double> cycleOrigin() const { return origin_; }
    std::optional<int> cycleBars() const { return freezeCycleBars(cycle_, barLen_); }
    bool armed() const;
    bool pendingStop() const;
    bool recording() const { return capture_ != nullptr; }
    std::optional<CaptureSource> captureSource() const;
    std::size_t count() const { return layers_.size(); }
    std::vector<LooperLayerReading> layers() const;
    // The start times of the layers (audio clock of their phase 0), oldest first.
    std::vector<double> layerStarts() const;

    // Called after every looper change; its failures are ignored.
    std::function<void()> onLooperChange;

    // What the play routing needs: the field muted while a played capture runs and only the
    // frozen layers are monitored; the live bus muted while only frozen layers are monitored,
    // at least one exists and nothing is being captured.
    bool muteFieldForCapture() const;
    bool muteLive() const;

  private:
    struct Capture;
    struct Layer;
    double now() const;
    void startCapture(CaptureKind kind, CaptureSource source, int bars,
                      std::optional<double> startDelay);
    void onBlock(const std::vector<std::vector<float>>& block);
    void closeCapture();
    void detachTap();
    void bank(std::vector<std::vector<float>> channels, float sampleRate, CaptureKind kind,
              const FreezeWindow& window, CaptureSource source, int bars);
    void changed();

    std::function<void()> build_, reroute_;
    webaudio::BaseAudioContext* context_ = nullptr;
    LooperTaps taps_;
    FreezeMode mode_ = FreezeMode::Free;
    double level_ = 1;
    FreezeMonitor monitor_ = FreezeMonitor::Over;
    FreezeRoom room_ = FreezeRoom::Include;
    int tape_ = 0;
    std::optional<double> barLen_, cycle_, origin_;
    std::unique_ptr<Capture> capture_;
    std::vector<std::unique_ptr<Layer>> layers_;
    std::shared_ptr<Looper*> self_;
};

std::string_view freezeModeName(FreezeMode mode);
std::string_view freezeMonitorName(FreezeMonitor monitor);
std::string_view freezeRoomName(FreezeRoom room);

}  // namespace tovu::engine

/*
 * Captures audio from one of several tapped nodes and banks it as looping layers on a freeze bus.
 * It can also re-pitch those layers as tape, undo the last one or clear them all. A capture runs
 * from arm or armPlayed: a silent-sink tap copies blocks into the Capture, and a stop time reached
 * in onBlock or a second arm closes it. closeCapture trims it to its window and bank turns the
 * kept frames into a seam-softened looping source. The first locked layer sets a shared cycle and
 * origin that later locked captures and layers align to; emptying the layers resets them. Each
 * state change calls changed, which reroutes the graph and notifies a listener.
 */
#include "engine/looper/looper.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "core/hash.h"
#include "webaudio/audio_buffer.h"
#include "webaudio/audio_buffer_source_node.h"
#include "webaudio/base_audio_context.h"
#include "webaudio/capture_node.h"
#include "webaudio/gain_node.h"

namespace tovu::engine {
namespace {

namespace wa = webaudio;

float f32(double v) {
    return static_cast<float>(v);
}

// Maps the remainder into [0, m): fmod(-0.25, 1) is -0.25, which becomes 0.75.
double positiveMod(double x, double m) {
    const double r = std::fmod(x, m);
    return r < 0 ? r + m : r;
}

// Blocks of 512 frames (about 11 ms): a free capture closed by a press loses at most one
// unfinished block.
constexpr int TAP_BLOCK_FRAMES = 512;
// τ of the freeze bus level.
constexpr double LEVEL_TAU = 0.05;
// An undone layer leaves in a few milliseconds rather than on a cut, so it never clicks.
constexpr double UNDO_TAU = 0.005;
// Ten τ of UNDO_TAU: by the stop the fading gain is down to about e^-10 of where it was.
constexpr double UNDO_STOP_AFTER = 0.05;

}  // namespace

// ---------------------------------------------------------------------------------------------
// The laws

FreezeSeam freezeSeam(std::size_t length, double sampleRate) {
    FreezeSeam seam;
    // Fewer than two frames get no seam, so n is 0.
    if (length < 2) return seam;
    const auto edge = std::max<std::size_t>(
        1, static_cast<std::size_t>(core::roundHalfUp(sampleRate * FREEZE_EDGE_FADE_SECONDS)));
    // The fade is at most a quarter of the length, so head and tail never overlap. For length 3,
    // length/4 is 0, so n is 1.
    const std::size_t n = std::min(edge, std::max<std::size_t>(1, length / 4));
    seam.n = n;
    seam.head.resize(n);
    seam.tail.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double phase = n == 1 ? 0 : double(i) / double(n - 1);
        seam.head[i] = std::sin(phase * std::numbers::pi / 2);
        seam.tail[i] = std::cos(phase * std::numbers::pi / 2);
    }
    // The ends are forced to exact zero: with n == 1 the head is sin 0 = 0, and the tail is cos 0
    // = 1 until it is cleared here. With n == 2 the head is {0, 1} and the tail is {1, 0}.
    seam.head.front() = 0;
    seam.tail.back() = 0;
    return seam;
}

// The first n samples rise on a sine quarter and the last n fall on a cosine quarter, so the loop
// wraps from near zero to near zero without a click.
void softenSeam(std::span<float> channel, double sampleRate) {
    const FreezeSeam seam = freezeSeam(channel.size(), sampleRate);
    const std::size_t len = channel.size();
    for (std::size_t i = 0; i < seam.n; ++i) {
        channel[i] = f32(channel[i] * seam.head[i]);
        channel[len - seam.n + i] = f32(channel[len - seam.n + i] * seam.tail[i]);
    }
    if (seam.n > 0) {
        channel.front() = 0;
        channel.back() = 0;
    }
}

FreezeWindow freezeWindow(CaptureKind kind, double now, std::optional<double> barLen, int bars,
                          std::optional<double> startDelay, std::optional<double> origin,
                          std::optional<double> cycle) {
    FreezeWindow w;
    switch (kind) {
        // Example: now 10, bar 2, 4 bars and no delay start at 12 (one bar ahead) and stop at 20.
        case CaptureKind::Fixed: {
            const double bar = barLen.value_or(0);
            w.start = now + std::max(0.0, startDelay.value_or(bar));
            w.stop = w.start + bars * bar;
            break;
        }
        case CaptureKind::Locked:
            // With a cycle, start is the next cycle boundary at or after now. For origin 0, cycle
            // 4 and now 5, ceil(1.25) = 2 gives start 8 and stop 12; now exactly 8 starts at 8.
            // Without one, start is one bar ahead and the stop stays open for arm to set.
            if (cycle && origin && *cycle > 0) {
                w.start = *origin + std::max(0.0, std::ceil((now - *origin) / *cycle)) * *cycle;
                w.stop = w.start + *cycle;
            } else {
                w.start = now + barLen.value_or(0);
            }
            break;
        case CaptureKind::Free:
            w.start = now;
            break;
    }
    return w;
}

FreezeTrim freezeTrim(bool quantized, double start, std::optional<double> stop, double tapStart,
                      double sampleRate, std::int64_t length) {
    // A free capture keeps every frame. Otherwise the window times become frames from the tap
    // start, rounded half up and clamped to the recording. For tap start 10, start 12, stop 20 and
    // 48000 Hz that is 96000..480000, cut to the length held.
    if (!quantized) return {0, length};
    auto frame = [&](double t) {
        return std::clamp(static_cast<std::int64_t>(core::roundHalfUp((t - tapStart) * sampleRate)),
                          std::int64_t{0}, length);
    };
    const std::int64_t from = frame(start);
    const std::int64_t to = stop ? frame(*stop) : length;
    // The end never falls before the start, so a stop before the start gives an empty trim.
    return {from, std::max(from, to)};
}

double freezeTapeRate(int semitones) {
    return std::pow(2.0, semitones / 12.0);
}

// Whole bars in the cycle, rounded half up and at least 1; unknown or non-positive bar lengths
// give none.
std::optional<int> freezeCycleBars(std::optional<double> cycle, std::optional<double> barLen) {
    if (!cycle || !barLen || *barLen <= 0) return std::nullopt;
    return std::max(1, static_cast<int>(core::roundHalfUp(*cycle / *barLen)));
}

double layerPhase(const TapeLayer& layer, double now) {
    // Period is the layer's length in context seconds at its rate; a zero or NaN period reads
    // phase 0.
    const double period = layer.duration / layer.rate;
    if (!(period > 0)) return 0;
    return positiveMod((now - layer.startedAt) / period, 1.0);
}

TapePitchChange freezeTapePitch(double semitones, int current, double now,
                                std::span<const TapeLayer> layers) {
    TapePitchChange c;
    // NaN or infinity counts as 0 semitones; others are clamped to the tape range and rounded half
    // up.
    const double st = std::isfinite(semitones) ? semitones : 0;
    c.semitones = static_cast<int>(
        core::roundHalfUp(std::clamp(st, double(-FREEZE_TAPE_RANGE), double(FREEZE_TAPE_RANGE))));
    c.rate = freezeTapeRate(c.semitones);
    if (c.semitones == current) return c;
    c.changed = true;
    // Each layer keeps its phase. Its offset is that phase in buffer seconds, and its start is
    // back-dated so the phase carries on at the new rate. Example: duration 4, rate 1, started 10,
    // now 11 gives phase 0.25. At +12 semitones (rate 2) the offset is 1 and the start is 10.5;
    // (11 − 10.5) / 2 is 0.25 again.
    for (const TapeLayer& layer : layers) {
        TapeLayerChange l;
        l.phase = layerPhase(layer, now);
        l.offset = l.phase * layer.duration;
        l.rate = c.rate;
        l.startedAt = now - l.phase * layer.duration / c.rate;
        c.layers.push_back(l);
    }
    return c;
}

std::string_view freezeModeName(FreezeMode mode) {
    return mode == FreezeMode::Lock ? "lock" : "free";
}
std::string_view freezeMonitorName(FreezeMonitor monitor) {
    return monitor == FreezeMonitor::Frozen ? "frozen" : "over";
}
std::string_view freezeRoomName(FreezeRoom room) {
    return room == FreezeRoom::Exclude ? "exclude" : "include";
}

// ---------------------------------------------------------------------------------------------
// The looper

struct Looper::Capture {
    CaptureKind kind = CaptureKind::Free;
    CaptureSource source = CaptureSource::Mix;
    int bars = 0;
    std::shared_ptr<wa::CaptureNode> tap;
    std::shared_ptr<wa::GainNode> sink;
    wa::AudioNode* tapped = nullptr;
    // Two empty channels that blocks are appended to.
    std::vector<std::vector<float>> channels{2};
    float sampleRate = 48000;
    double tapStart = 0;
    FreezeWindow window;
    bool quantized() const { return kind != CaptureKind::Free; }
};

struct Looper::Layer {
    std::shared_ptr<wa::AudioBufferSourceNode> source;
    std::shared_ptr<wa::GainNode> gain;
    std::shared_ptr<wa::AudioBuffer> buffer;
    double startedAt = 0;
    double duration = 0;
    double rate = 1;
    CaptureSource from = CaptureSource::Mix;
    int bars = 0;
};

Looper::Looper(std::function<void()> build, std::function<void()> reroute)
    : build_(std::move(build)),
      reroute_(std::move(reroute)),
      self_(std::make_shared<Looper*>(this)) {}

Looper::~Looper() {
    if (capture_) detachTap();
}

void Looper::attach(wa::BaseAudioContext& context, LooperTaps taps) {
    context_ = &context;
    taps_ = taps;
    // The bus takes the stored level at once, without a glide.
    taps_.freezeBus->gain().setValue(f32(level_));
}

double Looper::now() const {
    return context_->currentTime();
}

void Looper::changed() {
    // Rerouting runs before the listener, so the listener sees the graph already matching the new
    // state.
    if (reroute_ && context_ != nullptr) reroute_();
    if (onLooperChange) {
        try {
            onLooperChange();
        } catch (...) {
            // A listener's failure is its own.
        }
    }
}

bool Looper::armed() const {
    return capture_ && context_ != nullptr && capture_->window.start > now();
}

bool Looper::pendingStop() const {
    return capture_ && capture_->window.stop.has_value();
}

std::optional<CaptureSource> Looper::captureSource() const {
    if (!capture_) return std::nullopt;
    return capture_->source;
}

bool Looper::muteFieldForCapture() const {
    // A played capture with the frozen monitor asks for the field to be muted while it records.
    return capture_ && capture_->source == CaptureSource::Played &&
           monitor_ == FreezeMonitor::Frozen;
}

bool Looper::muteLive() const {
    // Frozen monitoring mutes the live sound only while there are layers and nothing is being
    // captured.
    return monitor_ == FreezeMonitor::Frozen && !layers_.empty() && !capture_;
}

int Looper::arm(std::optional<double> barLen) {
    if (barLen && *barLen > 0) barLen_ = barLen;
    if (!capture_) {
        // Lock mode needs a known bar length; otherwise a free capture from the mix starts.
        const bool lock = mode_ == FreezeMode::Lock && barLen_.has_value();
        startCapture(lock ? CaptureKind::Locked : CaptureKind::Free, CaptureSource::Mix, 0,
                     std::nullopt);
    } else if (capture_->kind == CaptureKind::Free) {
        closeCapture();
    } else if (capture_->kind == CaptureKind::Locked && !capture_->window.stop && barLen_) {
        const double start = capture_->window.start;
        const double bars = std::max(1.0, std::ceil((now() - start) / *barLen_));
        capture_->window.stop = start + bars * *barLen_;
        changed();
    }
    // A capture closed by this press is already banked and counted; one still running is not.
    return static_cast<int>(layers_.size());
}

bool Looper::armPlayed(double barLen, int bars, std::optional<double> startDelay) {
    // Only 4 or 8 bars, a positive bar length (NaN fails) and no running capture are accepted.
    if (!(barLen > 0) || (bars != 4 && bars != 8) || capture_) return false;
    barLen_ = barLen;
    startCapture(CaptureKind::Fixed, CaptureSource::Played, bars, startDelay);
    return true;
}

void Looper::startCapture(CaptureKind kind, CaptureSource source, int bars,
                          std::optional<double> startDelay) {
    // The build callback runs even when no capture then starts.
    if (build_) build_();
    if (context_ == nullptr || capture_) return;
    auto c = std::make_unique<Capture>();
    c->kind = kind;
    c->source = source;
    c->bars = bars;
    c->sampleRate = context_->sampleRate();
    c->tapStart = now();
    c->window = freezeWindow(kind, c->tapStart, barLen_, bars, startDelay, origin_, cycle_);
    // Played takes the played tap; otherwise the room setting picks the dry or the full mix, read
    // only here, so a room change applies to the next capture.
    c->tapped = source == CaptureSource::Played ? taps_.played
                : room_ == FreezeRoom::Exclude  ? taps_.dry
                                                : taps_.mix;
    c->tap = context_->createCapture(2, TAP_BLOCK_FRAMES);
    c->sink = context_->createGain();
    c->sink->gain().setValue(0);
    // Recording starts now, not at the window start; the frames before the window are cut at
    // close. The zero-gain sink to the destination keeps the tap pulled without being heard.
    c->tapped->connect(*c->tap);
    c->tap->connect(*c->sink);
    c->sink->connect(context_->destination());
    c->tap->setOnBlock([self = std::weak_ptr<Looper*>(self_)](const wa::CaptureNode::Block& b) {
        if (auto alive = self.lock()) (*alive)->onBlock(b);
    });
    c->tap->setActive(true);
    capture_ = std::move(c);
    changed();
}

void Looper::onBlock(const std::vector<std::vector<float>>& block) {
    if (!capture_) return;
    Capture& c = *capture_;
    for (std::size_t ch = 0; ch < 2; ++ch) {
        // A one-channel block fills both channels.
        const auto& src = block[std::min(ch, block.size() - 1)];
        c.channels[ch].insert(c.channels[ch].end(), src.begin(), src.end());
    }
    if (c.window.stop) {
        // The time reached is the tap start plus frames held over the rate; at or past the stop,
        // the capture closes from inside this block's delivery.
        const double reached = c.tapStart + double(c.channels[0].size()) / c.sampleRate;
        if (reached >= *c.window.stop) closeCapture();
    }
}

// Requires a running capture: capture_ is dereferenced unchecked.
void Looper::detachTap() {
    Capture& c = *capture_;
    c.tap->setActive(false);
    c.tap->setOnBlock(nullptr);
    c.tapped->disconnect(*c.tap);
    c.tap->disconnect();
    c.sink->disconnect();
}

void Looper::closeCapture() {
    detachTap();
    // The capture leaves capture_ before banking, so armed and pendingStop read false from here
    // on.
    const std::unique_ptr<Capture> c = std::move(capture_);
    const auto length = static_cast<std::int64_t>(c->channels[0].size());
    const FreezeTrim trim = freezeTrim(c->quantized(), c->window.start, c->window.stop, c->tapStart,
                                       c->sampleRate, length);
    const bool zeroWindow = c->window.stop && *c->window.stop <= c->window.start;
    // An empty trim or a window that stops at or before its start banks nothing, but listeners are
    // still told the capture ended.
    if (trim.to - trim.from <= 0 || zeroWindow) {
        changed();
        return;
    }
    std::vector<std::vector<float>> kept(2);
    for (std::size_t ch = 0; ch < 2; ++ch) {
        kept[ch].assign(c->channels[ch].begin() + trim.from, c->channels[ch].begin() + trim.to);
    }
    bank(std::move(kept), c->sampleRate, c->kind, c->window, c->source, c->bars);
}

void Looper::bank(std::vector<std::vector<float>> channels, float sampleRate, CaptureKind kind,
                  const FreezeWindow& window, CaptureSource source, int bars) {
    wa::AudioBufferData data;
    data.length = static_cast<std::int64_t>(channels[0].size());
    data.sampleRate = sampleRate;
    for (auto& channel : channels) {
        // Channels of fewer than two frames are left as they are.
        if (channel.size() >= 2) softenSeam(channel, sampleRate);
    }
    data.channels = std::move(channels);
    auto buffer = std::make_shared<wa::AudioBuffer>(std::move(data));
    auto layer = std::make_unique<Layer>();
    layer->buffer = buffer;
    layer->duration = buffer->duration();
    // New layers take the current tape pitch, so they match layers already re-pitched.
    layer->rate = freezeTapeRate(tape_);
    layer->from = source;
    layer->bars = bars;
    layer->gain = context_->createGain();
    layer->gain->gain().setValue(1);
    layer->gain->connect(*taps_.freezeBus);
    layer->source = context_->createBufferSource();
    layer->source->setBuffer(buffer);
    layer->source->setLoop(true);
    layer->source->playbackRate().setValue(f32(layer->rate));
    layer->source->connect(*layer->gain);
    const double t = now();
    switch (kind) {
        case CaptureKind::Locked: {
            // The first locked layer sets the cycle to its own duration and the origin to its
            // window start. Each locked layer starts at the next cycle boundary at or after now,
            // the same rule freezeWindow uses.
            if (!cycle_) {
                cycle_ = layer->duration;
                origin_ = window.start;
            }
            const double when =
                *origin_ + std::max(0.0, std::ceil((t - *origin_) / *cycle_)) * *cycle_;
            layer->source->start(when);
            layer->startedAt = when;
            break;
        }
        case CaptureKind::Fixed: {
            // A fixed layer starts at its window stop, so the loop follows the capture seamlessly.
            const double due = window.stop.value_or(t);
            if (due >= t) {
                layer->source->start(due);
            } else {
                // Late: start now at the place it would have reached, so it stays in phase.
                const double offset = std::fmod((t - due) * layer->rate, layer->duration);
                layer->source->start(t, offset);
            }
            layer->startedAt = due;
            break;
        }
        case CaptureKind::Free:
            layer->source->start(t);
            layer->startedAt = t;
            break;
    }
    layers_.push_back(std::move(layer));
    changed();
}

int Looper::undo() {
    if (!layers_.empty() && context_ != nullptr) {
        Layer& last = *layers_.back();
        const double t = now();
        // Pending automation is cancelled so the fade starts from the gain as it is now.
        last.gain->gain().cancelScheduledValues(t);
        last.gain->gain().setTargetAtTime(0, t, UNDO_TAU);
        last.source->stop(t + UNDO_STOP_AFTER);
        layers_.pop_back();
    }
    // With no layers left, the cycle and origin are dropped, so the next locked layer sets new
    // ones. Listeners are told even when nothing was undone.
    if (layers_.empty()) {
        cycle_.reset();
        origin_.reset();
    }
    changed();
    return static_cast<int>(layers_.size());
}

void Looper::clear() {
    // A running capture is dropped without banking.
    if (capture_) {
        detachTap();
        capture_.reset();
    }
    while (!layers_.empty()) {
        Layer& last = *layers_.back();
        const double t = now();
        last.gain->gain().cancelScheduledValues(t);
        last.gain->gain().setTargetAtTime(0, t, UNDO_TAU);
        last.source->stop(t + UNDO_STOP_AFTER);
        layers_.pop_back();
    }
    cycle_.reset();
    origin_.reset();
    changed();
}

FreezeMode Looper::setMode(FreezeMode mode, std::optional<double> barLen) {
    // Entering lock resets the tape pitch to 0 first; mode is set to free for that call because
    // setTapeSemitones refuses in lock.
    if (mode == FreezeMode::Lock && mode_ != FreezeMode::Lock) {
        mode_ = FreezeMode::Free;  // the tape pitch may only move in free
        setTapeSemitones(0);
    }
    mode_ = mode;
    if (barLen && *barLen > 0) barLen_ = barLen;
    changed();
    return mode_;
}

double Looper::setLevel(double level) {
    // NaN leaves the level unchanged; infinities clamp to the range ends.
    if (std::isnan(level)) return level_;
    level_ = std::clamp(level, 0.0, FREEZE_LEVEL_MAX);
    if (context_ != nullptr) {
        const double t = now();
        taps_.freezeBus->gain().cancelScheduledValues(t);
        taps_.freezeBus->gain().setTargetAtTime(f32(level_), t, LEVEL_TAU);
    }
    changed();
    return level_;
}

TapeResult Looper::setTapeSemitones(double semitones) {
    if (mode_ == FreezeMode::Lock) return {false, tape_, TAPE_REFUSED_IN_LOCK};
    std::vector<TapeLayer> current;
    // Layer readings are taken in layers_ order, so change.layers[i] matches layers_[i].
    for (const auto& l : layers_) current.push_back({l->startedAt, l->duration, l->rate});
    const double t = context_ != nullptr ? now() : 0;
    const TapePitchChange change = freezeTapePitch(semitones, tape_, t, current);
    if (!change.changed) return {true, tape_, ""};
    tape_ = change.semitones;
    for (std::size_t i = 0; i < layers_.size(); ++i) {
        Layer& l = *layers_[i];
        const TapeLayerChange& c = change.layers[i];
        // Each layer's source is stopped and a new one is started at the kept offset and new rate
        // into the same gain, so its volume and routing stay as they were.
        l.source->stop(t);
        l.source = context_->createBufferSource();
        l.source->setBuffer(l.buffer);
        l.source->setLoop(true);
        l.source->playbackRate().setValue(f32(c.rate));
        l.source->connect(*l.gain);
        l.source->start(t, c.offset);
        l.rate = c.rate;
        l.startedAt = c.startedAt;
    }
    changed();
    return {true, tape_, ""};
}

FreezeMonitor Looper::setMonitor(std::string_view mode) {
    if (mode == "over") {
        monitor_ = FreezeMonitor::Over;
    } else if (mode == "frozen") {
        monitor_ = FreezeMonitor::Frozen;
    } else {
        // An unknown name throws and leaves the monitor unchanged.
        throw std::invalid_argument("unknown freeze monitor: " + std::string(mode));
    }
    changed();
    return monitor_;
}

FreezeRoom Looper::setRoom(std::string_view mode) {
    if (mode == "include") {
        room_ = FreezeRoom::Include;
    } else if (mode == "exclude") {
        room_ = FreezeRoom::Exclude;
    } else {
        // An unknown name throws and leaves the room unchanged; the room is read only when a
        // capture starts.
        throw std::invalid_argument("unknown freeze room mode: " + std::string(mode));
    }
    changed();
    return room_;
}

std::vector<LooperLayerReading> Looper::layers() const {
    std::vector<LooperLayerReading> out;
    const double t = context_ != nullptr ? now() : 0;
    for (const auto& l : layers_) {
        // Each reading gives the loop length in context seconds, its phase now and its rate.
        out.push_back(
            {l->duration / l->rate, layerPhase({l->startedAt, l->duration, l->rate}, t), l->rate});
    }
    return out;
}

std::vector<double> Looper::layerStarts() const {
    std::vector<double> out;
    for (const auto& l : layers_) out.push_back(l->startedAt);
    return out;
}

}  // namespace tovu::engine

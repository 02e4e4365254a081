// The freeze looper: its laws as pure functions, then captures rendered offline and measured at
// the freeze bus (seams, cycle boundaries, tape pitch, the played loop).
#include "engine/looper/looper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "audio_measure.h"
#include "engine/audio_engine.h"
#include "webaudio/capture_node.h"
#include "webaudio/gain_node.h"
#include "webaudio/offline_audio_context.h"

namespace tovu::engine {
namespace {

using testing::rms;
using testing::Spectrum;

TEST(FreezeLaws, SeamGains) {
    const FreezeSeam seam = freezeSeam(96000, 48000);
    ASSERT_EQ(seam.n, 384u);  // 8 ms
    EXPECT_EQ(seam.head.front(), 0);
    EXPECT_EQ(seam.head.back(), 1);
    EXPECT_EQ(seam.tail.front(), 1);
    EXPECT_EQ(seam.tail.back(), 0);
    EXPECT_NEAR(seam.head[192], std::sin(192.0 / 383 * std::numbers::pi / 2), 1e-12);
    EXPECT_EQ(freezeSeam(100, 48000).n, 25u);  // a quarter of a short buffer
    EXPECT_EQ(freezeSeam(3, 48000).n, 1u);
    EXPECT_EQ(freezeSeam(1, 48000).n, 0u);
    std::vector<float> two{0.5f, 0.5f};
    softenSeam(two, 48000);
    EXPECT_EQ(two, (std::vector<float>{0, 0}));
}

TEST(FreezeLaws, WindowsTrimsAndCycles) {
    struct Case {
        CaptureKind kind;
        double now;
        std::optional<double> delay, origin, cycle;
        double start;
        std::optional<double> stop;
    };
    const Case cases[] = {
        {CaptureKind::Free, 3, {}, {}, {}, 3, {}},
        {CaptureKind::Locked, 3, {}, {}, {}, 5, {}},         // one bar from now
        {CaptureKind::Locked, 7, {}, 2.5, 4.0, 10.5, 14.5},  // the next cycle boundary
        {CaptureKind::Locked, 1, {}, 2.5, 4.0, 2.5, 6.5},    // never before the origin
        {CaptureKind::Fixed, 3, {}, {}, {}, 5, 13},
        {CaptureKind::Fixed, 3, 0.5, {}, {}, 3.5, 11.5},
        {CaptureKind::Fixed, 3, -1.0, {}, {}, 3, 11},
    };
    for (const Case& c : cases) {
        const FreezeWindow w = freezeWindow(c.kind, c.now, 2.0, 4, c.delay, c.origin, c.cycle);
        EXPECT_DOUBLE_EQ(w.start, c.start) << int(c.kind) << " " << c.now;
        EXPECT_EQ(w.stop, c.stop) << int(c.kind) << " " << c.now;
    }
    const FreezeTrim t = freezeTrim(true, 2.5, 6.5, 0.5, 1000, 10000);
    EXPECT_EQ(t.from, 2000);
    EXPECT_EQ(t.to, 6000);
    EXPECT_EQ(freezeTrim(true, 2.5, std::nullopt, 0.5, 1000, 5000).to, 5000);
    EXPECT_EQ(freezeTrim(false, 2.5, 6.5, 0.5, 1000, 5000).from, 0);
    EXPECT_EQ(freezeCycleBars(4.0, 2.0), 2);
    EXPECT_EQ(freezeCycleBars(0.5, 2.0), 1);
    EXPECT_EQ(freezeCycleBars(4.0, std::nullopt), std::nullopt);
    EXPECT_DOUBLE_EQ(freezeTapeRate(-12), 0.5);
}

TEST(FreezeLaws, TapePitchKeepsEachLayersPhase) {
    const TapeLayer layers[] = {{0, 2, 1}, {1, 3, 1}};
    const TapePitchChange c = freezeTapePitch(-12.4, 0, 5.5, layers);
    EXPECT_TRUE(c.changed);
    EXPECT_EQ(c.semitones, -12);
    ASSERT_EQ(c.layers.size(), 2u);
    EXPECT_DOUBLE_EQ(c.layers[0].phase, 0.75);  // 5.5 s into a 2 s loop
    EXPECT_DOUBLE_EQ(c.layers[0].offset, 1.5);
    EXPECT_DOUBLE_EQ(c.layers[0].rate, 0.5);
    // At the new rate the same moment is the same place in the loop.
    EXPECT_DOUBLE_EQ(layerPhase({c.layers[0].startedAt, 2, 0.5}, 5.5), 0.75);
    EXPECT_DOUBLE_EQ(c.layers[1].phase, 0.5);
    EXPECT_FALSE(freezeTapePitch(0, 0, 1, layers).changed);
    EXPECT_EQ(freezeTapePitch(NAN, 3, 1, layers).semitones, 0);
    EXPECT_EQ(freezeTapePitch(40, 3, 1, {}).semitones, 12);
}

// An engine sounding its default bank, with a tap on the freeze bus.
class LoopRig {
  public:
    explicit LoopRig(double seconds, float rate = 16000)
        : rate_(rate), ctx_(2, static_cast<int64_t>(seconds * rate), rate), engine_(ctx_, {}) {
        engine_.engage();
        tap_ = ctx_.createCapture(2, 1024);
        sink_ = ctx_.createGain();
        sink_->gain().setValue(0);
        engine_.freezeBus()->connect(*tap_);
        tap_->connect(*sink_);
        sink_->connect(ctx_.destination());
        tap_->setActive(true);
    }
    AudioEngine& engine() { return engine_; }
    Looper& looper() { return engine_.looper(); }
    double now() const { return ctx_.currentTime(); }
    void renderTo(double seconds) {
        const auto end = static_cast<int64_t>(seconds * rate_);
        webaudio::CaptureNode::Block block;
        while (ctx_.renderedFrames() < end) {
            ctx_.renderUntil(std::min(end, ctx_.renderedFrames() + 256));
            engine_.update();
            while (tap_->readBlock(block))
                heard.insert(heard.end(), block[0].begin(), block[0].end());
        }
    }
    std::span<const float> between(double from, double to) const {
        const auto a = static_cast<std::size_t>(from * rate_);
        const auto b = std::min(heard.size(), static_cast<std::size_t>(to * rate_));
        return std::span<const float>(heard).subspan(a, b - a);
    }
    float rate() const { return rate_; }
    std::vector<float> heard;

  private:
    float rate_;
    webaudio::OfflineAudioContext ctx_;
    AudioEngine engine_;
    std::shared_ptr<webaudio::CaptureNode> tap_;
    std::shared_ptr<webaudio::GainNode> sink_;
};

double maxStep(std::span<const float> x) {
    double m = 0;
    for (std::size_t i = 1; i < x.size(); ++i) m = std::max(m, double(std::abs(x[i] - x[i - 1])));
    return m;
}

TEST(Looper, AFreeCaptureLoopsWithoutAClickAtItsSeam) {
    LoopRig rig(9.0, 48000);
    rig.renderTo(1.0);
    EXPECT_EQ(rig.looper().arm(), 0);
    EXPECT_TRUE(rig.looper().recording());
    rig.renderTo(3.0);
    EXPECT_EQ(rig.looper().arm(), 1);
    EXPECT_FALSE(rig.looper().recording());
    const double started = rig.looper().layerStarts().at(0);
    const double duration = rig.looper().layers().at(0).duration;
    // A press loses at most one unfinished tap block (1024 frames here at most).
    EXPECT_NEAR(duration, 2.0, 0.025);
    EXPECT_NEAR(started, 3.0, 0.01);
    rig.renderTo(9.0);
    // Each seam: the largest step within 10 ms of it is no larger than the loop's own largest
    // step away from it (a cut would jump by up to twice the amplitude).
    const double body = maxStep(rig.between(started + 0.5, started + 1.5));
    ASSERT_GT(body, 0);
    for (int k = 1; k <= 2; ++k) {
        const double seam = started + k * duration;
        EXPECT_LE(maxStep(rig.between(seam - 0.01, seam + 0.01)), body * 1.05) << k;
    }
    // The layer sounds the captured field: the carrier at 136.1 Hz.
    const Spectrum s(rig.between(started + 0.1, started + 1.9), rig.rate());
    EXPECT_NEAR(s.peakHz(100, 180), 136.1, 0.6);
}

TEST(Looper, LockedLayersShareOneCycleAndStartOnItsBoundaries) {
    LoopRig rig(20.0);
    Looper& looper = rig.looper();
    looper.setTapeSemitones(5);
    looper.setMode(FreezeMode::Lock, 2.0);  // 120 bpm
    EXPECT_EQ(looper.tapeSemitones(), 0);
    EXPECT_EQ(looper.setTapeSemitones(3).reason, TAPE_REFUSED_IN_LOCK);
    rig.renderTo(0.5);
    // The take starts one bar after the press (the render stops on a quantum, near 0.5 s).
    const double origin = rig.now() + 2.0;
    looper.arm(2.0);
    EXPECT_TRUE(looper.armed());
    EXPECT_FALSE(looper.pendingStop());
    rig.renderTo(5.5);  // 3 s into the take
    looper.arm(2.0);
    EXPECT_TRUE(looper.pendingStop());
    rig.renderTo(7.0);
    ASSERT_EQ(looper.count(), 1u);
    EXPECT_EQ(looper.cycleBars(), 2);
    EXPECT_NEAR(*looper.cycle(), 4.0, 1.0 / rig.rate());
    EXPECT_DOUBLE_EQ(*looper.cycleOrigin(), origin);
    looper.arm(2.0);  // the next locked take waits for the next boundary and lasts one cycle
    rig.renderTo(15.0);
    ASSERT_EQ(looper.count(), 2u);
    EXPECT_NEAR(looper.layers()[1].duration, 4.0, 1.0 / rig.rate());
    for (double start : looper.layerStarts()) {
        const double cycles = (start - origin) / 4.0;
        EXPECT_NEAR(cycles, std::round(cycles), 1e-9) << start;
        EXPECT_GE(start, 6.5);
    }
    // Undo keeps the cycle while a layer holds; the last undo forgets it.
    EXPECT_EQ(looper.undo(), 1);
    EXPECT_TRUE(looper.cycle());
    EXPECT_EQ(looper.undo(), 0);
    EXPECT_FALSE(looper.cycle());
    rig.renderTo(20.0);
    EXPECT_LT(rms(rig.between(19.0, 20.0)), 1e-6);
}

TEST(Looper, TapePitchHalvesTheRateAndKeepsThePhase) {
    LoopRig rig(8.0);
    Looper& looper = rig.looper();
    rig.renderTo(0.5);
    looper.arm();
    rig.renderTo(2.5);
    looper.arm();
    rig.renderTo(4.0);
    const double before = looper.layers().at(0).phase;
    const TapeResult r = looper.setTapeSemitones(-12);
    EXPECT_TRUE(r.ok);
    const LooperLayerReading after = looper.layers().at(0);
    EXPECT_DOUBLE_EQ(after.rate, 0.5);
    EXPECT_NEAR(after.phase, before, 1e-9);
    EXPECT_NEAR(after.duration, 2 * looper.layers().at(0).duration / 2, 1e-9);
    rig.renderTo(8.0);
    const Spectrum down(rig.between(4.5, 8.0), rig.rate());
    EXPECT_NEAR(down.peakHz(50, 100), 136.1 / 2, 0.5);
}

TEST(Looper, APlayedLoopCapturesExactlyItsBars) {
    // Through the engine's own names for the looper, as the instrument and the eval door call it.
    LoopRig rig(16.0);
    AudioEngine& engine = rig.engine();
    const double bar = 60.0 / 90 * 4;
    engine.playedNoteOn("kbd:q", 60);
    EXPECT_FALSE(engine.looperArmPlayed(bar, 6));
    EXPECT_FALSE(engine.looperArmPlayed(0, 4));
    ASSERT_TRUE(engine.looperArmPlayed(bar, 4, 0.25));
    EXPECT_FALSE(engine.looperArmPlayed(bar, 4));
    EXPECT_EQ(engine.looper().captureSource(), CaptureSource::Played);
    rig.renderTo(12.0);
    ASSERT_EQ(engine.looperLayers().size(), 1u);
    EXPECT_NEAR(engine.looperLayers()[0].duration, 10.667, 0.001);
    EXPECT_NEAR(engine.looper().layerStarts()[0], 0.25 + 4 * bar, 1e-9);
    EXPECT_THROW(engine.setFreezeMonitor("loud"), std::invalid_argument);
    EXPECT_THROW(engine.setFreezeRoom("outside"), std::invalid_argument);

    // Anything but "lock" is free; lock refuses the tape; undo empties the stack.
    EXPECT_EQ(engine.setFreezeMode("lock", bar), FreezeMode::Lock);
    EXPECT_FALSE(engine.setFreezeTapeSemitones(-12).ok);
    EXPECT_EQ(engine.setFreezeMode("loose"), FreezeMode::Free);
    EXPECT_TRUE(engine.setFreezeTapeSemitones(-12).ok);
    EXPECT_DOUBLE_EQ(engine.setFreezeLevel(9), FREEZE_LEVEL_MAX);
    EXPECT_EQ(engine.looperUndo(), 0);
    engine.looperClear();
    EXPECT_TRUE(engine.looperLayers().empty());
}

}  // namespace
}  // namespace tovu::engine

// AudioParam automation rendered offline and compared with the standard's formulas.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/errors.h"
#include "webaudio/constant_source_node.h"
#include "webaudio/errors.h"
#include "webaudio/gain_node.h"
#include "webaudio/offline_audio_context.h"
#include "webaudio/oscillator_node.h"
#include "webaudio/param_timeline.h"

namespace tovu::webaudio {
namespace {

constexpr float RATE = 48000.0f;

// Renders a constant source's `offset` under the given automation: the output is the
// parameter's value frame by frame.
std::vector<float> renderOffset(double seconds, const std::function<void(AudioParam&)>& automate) {
    const auto frames = static_cast<int64_t>(seconds * RATE);
    OfflineAudioContext ctx(1, frames, RATE);
    auto source = ctx.createConstantSource();
    source->connect(ctx.destination());
    automate(source->offset());
    source->start(0);
    auto out = ctx.startRendering();
    return std::vector<float>(out->channelData(0), out->channelData(0) + frames);
}

double at(double seconds) {
    return seconds * RATE;
}

// Float output against double formulas: the values are exact to float rounding, so the
// tolerance is a few float ulps at the values used (≤ 1).
constexpr double EXACT = 2e-6;

TEST(AudioParamTimeline, SetTargetFollowsItsClosedForm) {
    const double t0 = 0.1, tau = 0.05;
    auto v = renderOffset(0.5, [&](AudioParam& p) {
        p.setValueAtTime(0.25f, 0);
        p.setTargetAtTime(1.0f, t0, tau);
    });
    for (int n = 0; n < static_cast<int>(v.size()); n += 7) {
        const double t = n / double(RATE);
        const double expected = t < t0 ? 0.25 : 1.0 + (0.25 - 1.0) * std::exp(-(t - t0) / tau);
        ASSERT_NEAR(v[static_cast<size_t>(n)], expected, EXACT) << "frame " << n;
    }
}

TEST(AudioParamTimeline, LinearRampReachesItsEndValueAtItsEndFrame) {
    auto v = renderOffset(1.0, [](AudioParam& p) {
        p.setValueAtTime(0.2f, 0.25);
        p.linearRampToValueAtTime(0.8f, 0.75);
    });
    const auto end = static_cast<size_t>(at(0.75));
    EXPECT_FLOAT_EQ(v[end], 0.8f);
    EXPECT_LT(v[end - 1], 0.8f);
    EXPECT_FLOAT_EQ(v[end + 1000], 0.8f);
    EXPECT_FLOAT_EQ(v[static_cast<size_t>(at(0.25)) - 1], 1.0f);  // default before the set
    const auto mid = static_cast<size_t>(at(0.5));
    EXPECT_NEAR(v[mid], 0.5, EXACT);
    EXPECT_NEAR(v[mid + 100], 0.5 + 0.6 * 100 / at(0.5), EXACT);
}

TEST(AudioParamTimeline, ExponentialRampIsGeometric) {
    auto v = renderOffset(1.0, [](AudioParam& p) {
        p.setValueAtTime(0.01f, 0.1);
        p.exponentialRampToValueAtTime(1.0f, 0.6);
    });
    for (double t : {0.1, 0.2, 0.35, 0.5, 0.599}) {
        const auto n = static_cast<size_t>(std::ceil(at(t)));
        const double x = (n / double(RATE) - 0.1) / 0.5;
        EXPECT_NEAR(v[n], 0.01 * std::pow(100.0, x), 1e-6 + 1e-6 * v[n]) << t;
    }
    EXPECT_FLOAT_EQ(v[static_cast<size_t>(at(0.7))], 1.0f);
}

TEST(AudioParamTimeline, ValueCurveInterpolatesAndHoldsItsLastValue) {
    const std::vector<float> curve{0.0f, 1.0f, 0.5f};
    auto v = renderOffset(1.0, [&](AudioParam& p) { p.setValueCurveAtTime(curve, 0.2, 0.4); });
    EXPECT_FLOAT_EQ(v[static_cast<size_t>(at(0.1))], 1.0f);
    EXPECT_NEAR(v[static_cast<size_t>(at(0.2))], 0.0, EXACT);
    EXPECT_NEAR(v[static_cast<size_t>(at(0.3))], 0.5, EXACT);  // halfway to the second point
    EXPECT_NEAR(v[static_cast<size_t>(at(0.4))], 1.0, EXACT);
    EXPECT_NEAR(v[static_cast<size_t>(at(0.5))], 0.75, EXACT);
    EXPECT_FLOAT_EQ(v[static_cast<size_t>(at(0.8))], 0.5f);
}

TEST(AudioParamTimeline, CancelAndHoldKeepsTheValueAtTheCut) {
    // Cut inside a linear ramp: the ramp runs to the cut, then holds.
    auto ramp = renderOffset(1.0, [](AudioParam& p) {
        p.setValueAtTime(0.0f, 0);
        p.linearRampToValueAtTime(1.0f, 1.0);
        p.cancelAndHoldAtTime(0.4);
    });
    EXPECT_NEAR(ramp[static_cast<size_t>(at(0.2))], 0.2, EXACT);
    EXPECT_NEAR(ramp[static_cast<size_t>(at(0.4))], 0.4, EXACT);
    EXPECT_NEAR(ramp[static_cast<size_t>(at(0.9))], 0.4, EXACT);

    // Cut inside a setTarget approach: the value it had reached at the cut stays.
    auto target = renderOffset(1.0, [](AudioParam& p) {
        p.setValueAtTime(0.0f, 0);
        p.setTargetAtTime(1.0f, 0.1, 0.2);
        p.cancelAndHoldAtTime(0.3);
    });
    const double held = 1.0 - std::exp(-(0.3 - 0.1) / 0.2);
    EXPECT_NEAR(target[static_cast<size_t>(at(0.3))], held, 1e-5);
    EXPECT_NEAR(target[static_cast<size_t>(at(0.8))], held, 1e-5);
}

TEST(AudioParamTimeline, CancelScheduledValuesDropsLaterEvents) {
    auto v = renderOffset(1.0, [](AudioParam& p) {
        p.setValueAtTime(0.3f, 0.1);
        p.setValueAtTime(0.9f, 0.5);
        p.cancelScheduledValues(0.4);
    });
    EXPECT_FLOAT_EQ(v[static_cast<size_t>(at(0.2))], 0.3f);
    EXPECT_FLOAT_EQ(v[static_cast<size_t>(at(0.9))], 0.3f);
}

// The engine sets a gain through `value` when it builds, then cancels and ramps from it at
// the same instant (engage): the ramp must start from the value set, not from the default,
// or the first engage would jump to full level.
TEST(AudioParamTimeline, ValueSetDirectlySurvivesACancelAtTheSameTime) {
    const double tau = 0.35;
    auto v = renderOffset(0.5, [&](AudioParam& p) {  // the offset's default is 1
        p.setValue(0.0f);
        p.cancelScheduledValues(0);
        p.setTargetAtTime(0.8f, 0, tau);
    });
    for (int n = 0; n < static_cast<int>(v.size()); n += 11) {
        const double t = n / double(RATE);
        ASSERT_NEAR(v[static_cast<size_t>(n)], 0.8 * (1 - std::exp(-t / tau)), EXACT)
            << "frame " << n;
    }
    auto held = renderOffset(0.1, [](AudioParam& p) {
        p.setValue(0.3f);
        p.cancelScheduledValues(0);
    });
    EXPECT_NEAR(held.back(), 0.3, EXACT);
}

TEST(AudioParamTimeline, KRateHoldsOneValuePerQuantum) {
    auto v = renderOffset(0.1, [](AudioParam& p) {
        p.setAutomationRate(AutomationRate::KRate);
        p.setValueAtTime(0.0f, 0);
        p.linearRampToValueAtTime(1.0f, 0.1);
    });
    for (size_t q = 0; q + 128 <= v.size(); q += 128) {
        for (size_t i = 1; i < 128; ++i) ASSERT_EQ(v[q + i], v[q]) << q;
    }
    EXPECT_NEAR(v[128], 128 / at(0.1), EXACT);
}

TEST(AudioParamTimeline, ValueReadsBackTheLastRenderedValueClamped) {
    OfflineAudioContext ctx(1, 4800, RATE);
    auto osc = ctx.createOscillator();
    osc->frequency().setValue(100000.0f);  // beyond Nyquist
    EXPECT_FLOAT_EQ(osc->frequency().value(), RATE / 2);
    osc->frequency().setValueAtTime(300.0f, 0.05);
    ctx.startRendering();
    EXPECT_FLOAT_EQ(osc->frequency().value(), 300.0f);
}

TEST(AudioParamTimeline, AudioInputIsSummedIntoTheParameter) {
    // gain = 0.5 + 0.25·sin(2π·375·t) applied to a constant 1 gives the sum itself.
    OfflineAudioContext ctx(1, 4800, RATE);
    auto one = ctx.createConstantSource();
    auto vca = ctx.createGain();
    auto lfo = ctx.createOscillator();
    auto depth = ctx.createGain();
    vca->gain().setValue(0.5f);
    depth->gain().setValue(0.25f);
    lfo->frequency().setValue(375.0f);
    one->connect(*vca).connect(ctx.destination());
    lfo->connect(*depth);
    depth->connect(vca->gain());
    one->start();
    lfo->start();
    auto out = ctx.startRendering();
    const float* y = out->channelData(0);
    // 1e-4: the wavetable sine is read with linear interpolation in a 4096-point table.
    for (int n = 0; n < 4800; n += 5) {
        const double expected = 0.5 + 0.25 * std::sin(2 * M_PI * 375.0 * n / RATE);
        ASSERT_NEAR(y[n], expected, 1e-4) << n;
    }
}

// W3C Web Audio, linearRampToValueAtTime after a SetTarget event: when the target has not
// started yet, the ramp replaces it, running from the value just before the target's start
// time; when it has started, the ramp runs from the current time and the target curve's value
// at that time.
TEST(AudioParamTimeline, RampAfterATargetStartsFromTheTargetCurve) {
    // Scheduled together, before the target starts.
    auto replaced = renderOffset(0.5, [](AudioParam& p) {
        p.setValueAtTime(0.2f, 0);
        p.setTargetAtTime(1.0f, 0.1, 0.05);
        p.linearRampToValueAtTime(0.6f, 0.3);
    });
    for (int n = 0; n < static_cast<int>(replaced.size()); n += 7) {
        const double t = n / double(RATE);
        const double expected = t < 0.1 ? 0.2 : t < 0.3 ? 0.2 + 0.4 * (t - 0.1) / 0.2 : 0.6;
        ASSERT_NEAR(replaced[static_cast<size_t>(n)], expected, EXACT) << "frame " << n;
    }

    // Scheduled while the target runs: the ramp takes over from where the curve is.
    const int64_t frames = static_cast<int64_t>(at(0.6));
    OfflineAudioContext ctx(1, frames, RATE);
    auto source = ctx.createConstantSource();
    source->connect(ctx.destination());
    source->offset().setValueAtTime(1.0f, 0);
    source->offset().setTargetAtTime(0.0f, 0.1, 0.1);
    source->start(0);
    ctx.renderUntil(static_cast<int64_t>(at(0.25)));
    const double t0 = ctx.currentTime();  // a quantum boundary at or after 0.25 s
    const double t1 = t0 + 0.2;
    source->offset().linearRampToValueAtTime(0.5f, t1);
    ctx.renderUntil(frames);
    const float* v = ctx.result()->channelData(0);
    const auto curve = [](double t) { return t < 0.1 ? 1.0 : std::exp(-(t - 0.1) / 0.1); };
    const double v0 = curve(t0);
    for (int64_t n = 0; n < frames; n += 5) {
        const double t = static_cast<double>(n) / RATE;
        const double expected = t < t0   ? curve(t)
                                : t < t1 ? v0 + (0.5 - v0) * (t - t0) / (t1 - t0)
                                         : 0.5;
        ASSERT_NEAR(v[n], expected, EXACT) << "frame " << n;
    }
}

// Event times fall between frames. W3C Web Audio: a value set at time T holds from the first
// frame at or after T; a ramp is evaluated at each frame's own time, its end points at their
// exact (sub-frame) times.
TEST(AudioParamTimeline, EventsBetweenFramesTakeEffectAtTheNextFrame) {
    struct Case {
        double frame;     // the event time, in frames
        size_t firstNew;  // the first frame that holds the new value
    };
    const Case cases[] = {{1000.5, 1001}, {1000.25, 1001}, {1000.75, 1001},
                          {1000.0, 1000}, {127.5, 128},    {255.999, 256}};
    for (const Case& c : cases) {
        auto v = renderOffset(0.05, [&](AudioParam& p) {
            p.setValueAtTime(0.25f, 0);
            p.setValueAtTime(0.75f, c.frame / RATE);
        });
        EXPECT_FLOAT_EQ(v[c.firstNew - 1], 0.25f) << c.frame;
        EXPECT_FLOAT_EQ(v[c.firstNew], 0.75f) << c.frame;
    }

    // A ramp from 0 at frame 1000.5 to 1 at frame 1100.5: frame n holds (n − 1000.5) / 100.
    auto ramp = renderOffset(0.05, [](AudioParam& p) {
        p.setValueAtTime(0.25f, 0);
        p.setValueAtTime(0.0f, 1000.5 / RATE);
        p.linearRampToValueAtTime(1.0f, 1100.5 / RATE);
    });
    EXPECT_FLOAT_EQ(ramp[1000], 0.25f);
    for (size_t n = 1001; n <= 1100; ++n) {
        ASSERT_NEAR(ramp[n], (static_cast<double>(n) - 1000.5) / 100.0, EXACT) << n;
    }
    EXPECT_FLOAT_EQ(ramp[1101], 1.0f);
}

// A parameter holds at most ParamTimeline::CAPACITY pending events. One more is dropped on the
// render thread (it cannot grow the list), counted, and reported once on stderr; the events
// it kept play as scheduled, and once they have started there is room again.
TEST(AudioParamTimeline, AFullTimelineDropsTheExtraEventAndCountsIt) {
    constexpr int N = ParamTimeline::CAPACITY;
    const double step = 0.001;
    OfflineAudioContext ctx(1, static_cast<int64_t>(at(0.4)), RATE);
    auto source = ctx.createConstantSource();
    source->connect(ctx.destination());
    source->start(0);
    for (int i = 1; i <= N + 1; ++i) {
        source->offset().setValueAtTime(static_cast<float>(i), i * step);
    }
    ::testing::internal::CaptureStderr();
    ctx.renderUntil(static_cast<int64_t>(at(0.2)));
    const std::string firstReport = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(ctx.realtimeCounters().droppedParamEvents, 1u);
    EXPECT_EQ(firstReport,
              "TOVU: audio: 1 automation event(s) dropped: a parameter already had 128 events "
              "pending\n");

    const float* v = ctx.result()->channelData(0);
    for (int i = 1; i <= N; ++i) {
        const auto n = static_cast<size_t>(std::ceil(at(i * step)));
        ASSERT_FLOAT_EQ(v[n], static_cast<float>(i)) << i;
    }
    EXPECT_FLOAT_EQ(v[static_cast<size_t>(at((N + 1) * step)) + 10], static_cast<float>(N));

    // The list has emptied: new events fit. A second drop is counted but not reported again.
    for (int i = 0; i <= N; ++i) {
        source->offset().setValueAtTime(static_cast<float>(-i), 0.3 + i * step / 10);
    }
    ::testing::internal::CaptureStderr();
    ctx.renderUntil(static_cast<int64_t>(at(0.4)));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(ctx.realtimeCounters().droppedParamEvents, 2u);
    EXPECT_EQ(ctx.realtimeCounters().leakedReturns, 0u);
    EXPECT_FLOAT_EQ(v[static_cast<size_t>(at(0.3))], 0.0f);
    EXPECT_FLOAT_EQ(v[static_cast<size_t>(at(0.4)) - 1], static_cast<float>(1 - N));
}

TEST(AudioParamValidation, ThrowsAsTheStandardDoes) {
    OfflineAudioContext ctx(1, 128, RATE);
    auto gain = ctx.createGain();
    AudioParam& p = gain->gain();
    const float nan = std::nanf("");
    const std::vector<float> oneValue{1.0f};
    const std::vector<float> curve{0.0f, 1.0f};
    struct Case {
        const char* what;
        std::function<void()> call;
        const char* errorClass;
    };
    const std::vector<Case> cases{
        {"negative start", [&] { p.setValueAtTime(1, -1); }, "RangeError"},
        {"NaN value", [&] { p.setValueAtTime(nan, 0); }, "TypeError"},
        {"infinite time", [&] { p.linearRampToValueAtTime(1, INFINITY); }, "TypeError"},
        {"negative ramp end", [&] { p.linearRampToValueAtTime(1, -0.5); }, "RangeError"},
        {"exponential to zero", [&] { p.exponentialRampToValueAtTime(0, 1); }, "RangeError"},
        {"negative time constant", [&] { p.setTargetAtTime(1, 0, -1); }, "RangeError"},
        {"one-value curve", [&] { p.setValueCurveAtTime(oneValue, 0, 1); }, "InvalidStateError"},
        {"zero-length curve", [&] { p.setValueCurveAtTime(curve, 0, 0); }, "RangeError"},
        {"negative cancel", [&] { p.cancelScheduledValues(-1); }, "RangeError"},
        {"negative hold", [&] { p.cancelAndHoldAtTime(-1); }, "RangeError"},
    };
    for (const Case& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.what << " did not throw";
        } catch (const core::TypedError& e) {
            EXPECT_EQ(e.errorClass(), c.errorClass) << c.what;
        }
    }
}

TEST(AudioParamValidation, EventsMayNotOverlapAValueCurve) {
    OfflineAudioContext ctx(1, 128, RATE);
    auto gain = ctx.createGain();
    AudioParam& p = gain->gain();
    const std::vector<float> curve{0.0f, 1.0f};
    p.setValueCurveAtTime(curve, 1.0, 1.0);
    EXPECT_THROW(p.setValueAtTime(0.5f, 1.5), NotSupportedError);
    EXPECT_THROW(p.setValueCurveAtTime(curve, 0.5, 1.0), NotSupportedError);
    EXPECT_NO_THROW(p.setValueAtTime(0.5f, 2.0));  // the curve's end is free
    p.cancelScheduledValues(0.5);
    EXPECT_NO_THROW(p.setValueAtTime(0.5f, 1.5));  // the curve is gone
}

}  // namespace
}  // namespace tovu::webaudio

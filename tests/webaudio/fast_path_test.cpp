// The render shortcuts against the general path they stand in for: a panner's per-frame
// gains, the shaper's branch-free curve lookup, an audio-rate input read in place, an
// oscillator at a constant frequency, a resting biquad running two channels side by side. Each is
// compared frame by frame with the standard's formula or with the same signal forced through the
// general path.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "signal_measure.h"
#include "webaudio/biquad_filter_node.h"
#include "webaudio/constant_source_node.h"
#include "webaudio/gain_node.h"
#include "webaudio/offline_audio_context.h"
#include "webaudio/oscillator_node.h"
#include "webaudio/stereo_panner_node.h"
#include "webaudio/wave_shaper_node.h"

namespace tovu::webaudio {
namespace {

constexpr int FRAMES = 1024;
constexpr float RATE = 48000;

// The pan ramps from −1 to +1 over the render, so every frame takes a different gain pair.
TEST(StereoPannerFastPath, MovingPanFollowsTheEqualPowerLawOnEveryFrame) {
    struct Case {
        const char* what;
        bool stereo;
    };
    for (const Case& c : {Case{"mono input", false}, Case{"stereo input", true}}) {
        OfflineAudioContext ctx(2, FRAMES, RATE);
        auto panner = ctx.createStereoPanner();
        panner->pan().setValueAtTime(-1, 0);
        panner->pan().linearRampToValueAtTime(1, FRAMES / RATE);
        auto left = ctx.createConstantSource();
        left->offset().setValue(1.0f);
        left->start();
        auto right = ctx.createConstantSource();
        right->offset().setValue(0.5f);
        right->start();
        auto toLeft = ctx.createStereoPanner(), toRight = ctx.createStereoPanner();
        toLeft->pan().setValue(-1);
        toRight->pan().setValue(1);
        if (c.stereo) {
            left->connect(*toLeft).connect(*panner);
            right->connect(*toRight).connect(*panner);
        } else {
            left->connect(*panner);
        }
        panner->connect(ctx.destination());
        auto out = ctx.startRendering();
        for (int i = 0; i < FRAMES; i += 7) {
            const double pan = -1 + 2.0 * i / FRAMES;
            double l = 0, r = 0;
            if (!c.stereo) {
                const double x = (pan + 1) / 2;
                l = std::cos(x * std::numbers::pi / 2), r = std::sin(x * std::numbers::pi / 2);
            } else if (pan <= 0) {
                const double x = pan + 1;
                l = 1 + 0.5 * std::cos(x * std::numbers::pi / 2);
                r = 0.5 * std::sin(x * std::numbers::pi / 2);
            } else {
                l = std::cos(pan * std::numbers::pi / 2);
                r = 0.5 + std::sin(pan * std::numbers::pi / 2);
            }
            // 2e-6: float gains from a float polynomial, and the ramp's float pan values.
            ASSERT_NEAR(out->channelData(0)[i], l, 2e-6) << c.what << " frame " << i;
            ASSERT_NEAR(out->channelData(1)[i], r, 2e-6) << c.what << " frame " << i;
        }
    }
}

// The standard's curve mapping, written out: v = (N − 1)(x + 1)/2, clamped to the ends,
// linear between neighbouring points.
double curveAt(const std::vector<float>& curve, double x) {
    const double last = static_cast<double>(curve.size() - 1);
    const double v = last * (x + 1) / 2;
    if (v <= 0) return curve.front();
    if (v >= last) return curve.back();
    const auto k = static_cast<size_t>(v);
    return curve[k] + (v - static_cast<double>(k)) * (curve[k + 1] - curve[k]);
}

TEST(WaveShaperFastPath, EveryInputFromBelowToBeyondTheRangeMapsOntoTheCurve) {
    const std::vector<float> curve{-0.9f, -0.2f, 0.1f, 0.3f, 0.8f};
    OfflineAudioContext ctx(1, FRAMES, RATE);
    auto input = ctx.createConstantSource();
    // −1.5 … +1.5 passes both ends, every segment and the exact points ±1 and 0.
    input->offset().setValueAtTime(-1.5f, 0);
    input->offset().linearRampToValueAtTime(1.5f, (FRAMES - 1) / RATE);
    input->start();
    auto shaper = ctx.createWaveShaper();
    shaper->setCurve(curve);
    input->connect(*shaper).connect(ctx.destination());
    auto out = ctx.startRendering();
    for (int i = 0; i < FRAMES; ++i) {
        const double x = static_cast<float>(-1.5 + 3.0 * i / (FRAMES - 1));
        // 1e-6: float interpolation of float points.
        ASSERT_NEAR(out->channelData(0)[i], curveAt(curve, x), 1e-6) << "input " << x;
    }
}

// One LFO into a gain's parameter (read in place) against the same LFO split into two
// half-depth connections (mixed into the parameter's own bus).
TEST(ParamInputFastPath, OneMonoConnectionEqualsTheSameSignalMixedFromTwo) {
    OfflineAudioContext ctx(2, FRAMES, RATE);
    auto carrier = ctx.createConstantSource();
    carrier->start();
    auto lfo = ctx.createOscillator();
    lfo->frequency().setValue(375);
    lfo->start();
    auto single = ctx.createGain(), split = ctx.createGain();
    single->gain().setValue(0.5f);
    split->gain().setValue(0.5f);
    auto depth = ctx.createGain(), halfA = ctx.createGain(), halfB = ctx.createGain();
    depth->gain().setValue(0.25f);
    halfA->gain().setValue(0.125f);
    halfB->gain().setValue(0.125f);
    lfo->connect(*depth);
    depth->connect(single->gain());
    lfo->connect(*halfA);
    lfo->connect(*halfB);
    halfA->connect(split->gain());
    halfB->connect(split->gain());
    auto toLeft = ctx.createStereoPanner(), toRight = ctx.createStereoPanner();
    toLeft->pan().setValue(-1);
    toRight->pan().setValue(1);
    carrier->connect(*single).connect(*toLeft).connect(ctx.destination());
    carrier->connect(*split).connect(*toRight).connect(ctx.destination());
    auto out = ctx.startRendering();
    double largest = 0;
    for (int i = 0; i < FRAMES; ++i) {
        ASSERT_NEAR(out->channelData(0)[i], out->channelData(1)[i], 1e-7) << "frame " << i;
        largest = std::max(largest, std::fabs(out->channelData(0)[i] - 0.5));
    }
    EXPECT_GT(largest, 0.2);  // the modulation really arrived
}

// The same 440 Hz once at a resting frequency and once through an audio-rate input (which
// takes the per-frame path): the two must be the same wave.
TEST(OscillatorFastPath, RestingFrequencyEqualsTheSameFrequencyFedPerFrame) {
    OfflineAudioContext ctx(2, FRAMES, RATE);
    auto resting = ctx.createOscillator();
    resting->frequency().setValue(440);
    auto fed = ctx.createOscillator();
    fed->frequency().setValue(0);
    auto hz = ctx.createConstantSource();
    hz->offset().setValue(440);
    hz->connect(fed->frequency());
    for (auto* node : {resting.get(), fed.get()}) node->start();
    hz->start();
    auto toLeft = ctx.createStereoPanner(), toRight = ctx.createStereoPanner();
    toLeft->pan().setValue(-1);
    toRight->pan().setValue(1);
    resting->connect(*toLeft).connect(ctx.destination());
    fed->connect(*toRight).connect(ctx.destination());
    auto out = ctx.startRendering();
    double energy = 0;
    for (int i = 0; i < FRAMES; ++i) {
        ASSERT_EQ(out->channelData(0)[i], out->channelData(1)[i]) << "frame " << i;
        energy += out->channelData(0)[i] * out->channelData(0)[i];
    }
    EXPECT_NEAR(energy / FRAMES, 0.5, 0.01);  // a full-scale sine, not silence
}

// A stereo input whose channels carry different sines: each channel must come out with the
// filter's own gain at its frequency, untouched by the other channel.
TEST(BiquadFastPath, StereoChannelsAreFilteredEachOnItsOwn) {
    constexpr int SECOND = 48000;
    OfflineAudioContext ctx(2, SECOND, RATE);
    auto filter = ctx.createBiquadFilter();
    filter->frequency().setValue(2600);
    filter->Q().setValue(0.8f);
    const float hz[2] = {300, 5000};
    const float side[2] = {-1, 1};
    for (int c = 0; c < 2; ++c) {
        auto osc = ctx.createOscillator();
        osc->frequency().setValue(hz[c]);
        osc->start();
        auto pan = ctx.createStereoPanner();
        pan->pan().setValue(side[c]);
        osc->connect(*pan).connect(*filter);
    }
    filter->connect(ctx.destination());
    const std::vector<float> frequencies(hz, hz + 2);
    std::vector<float> mag(2), phase(2);
    filter->getFrequencyResponse(frequencies, mag, phase);
    auto out = ctx.startRendering();
    for (int c = 0; c < 2; ++c) {
        const double gain =
            test::rms(out->channelData(c) + SECOND / 2, SECOND / 2) * std::sqrt(2.0);
        // 1 %: the RMS of a sine over a whole number of its periods, less a little start-up.
        EXPECT_NEAR(gain, mag[static_cast<size_t>(c)], 0.01 * mag[static_cast<size_t>(c)])
            << hz[c] << " Hz";
    }
}

}  // namespace
}  // namespace tovu::webaudio

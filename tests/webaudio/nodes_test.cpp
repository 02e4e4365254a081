// The processing nodes rendered offline and measured: filters, shaper, delay loop, panner,
// buffer source, line input, capture tap, convolver, analyser, compressor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <vector>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include "signal_measure.h"
#include "webaudio/analyser_node.h"
#include "webaudio/audio_buffer_source_node.h"
#include "webaudio/audio_context.h"
#include "webaudio/biquad_filter_node.h"
#include "webaudio/capture_node.h"
#include "webaudio/constant_source_node.h"
#include "webaudio/convolver_node.h"
#include "webaudio/delay_node.h"
#include "webaudio/dsp/convolver_kernel.h"
#include "webaudio/dynamics_compressor_node.h"
#include "webaudio/errors.h"
#include "webaudio/gain_node.h"
#include "webaudio/line_input_node.h"
#include "webaudio/offline_audio_context.h"
#include "webaudio/oscillator_node.h"
#include "webaudio/stereo_panner_node.h"
#include "webaudio/wave_shaper_node.h"

namespace tovu::webaudio {
namespace {

constexpr double PI = std::numbers::pi;

// Steady-state gain of `filter` for a sine at `hz`: RMS over the second half of one second.
double measuredGain(BiquadFilterType type, double f0, double q, double gainDb, double hz) {
    constexpr float rate = 48000;
    OfflineAudioContext ctx(1, 48000, rate);
    auto osc = ctx.createOscillator();
    auto filter = ctx.createBiquadFilter();
    filter->setType(type);
    filter->frequency().setValue(static_cast<float>(f0));
    filter->Q().setValue(static_cast<float>(q));
    filter->gain().setValue(static_cast<float>(gainDb));
    osc->frequency().setValue(static_cast<float>(hz));
    osc->connect(*filter).connect(ctx.destination());
    osc->start();
    auto out = ctx.startRendering();
    return test::rms(out->channelData(0) + 24000, 24000) * std::sqrt(2.0);
}

TEST(BiquadFilter, MagnitudeMatchesTheCookbookAtCharacteristicFrequencies) {
    struct Case {
        const char* what;
        BiquadFilterType type;
        double f0, q, gainDb, probe, expected;
    };
    // Properties of the standard's formulas: a lowpass peaks at 10^(Q/20) at its cutoff; a
    // bandpass passes its centre at unity; a notch removes it; a peaking filter and a shelf
    // reach 10^(G/20) (the shelf far from the corner) and half of it in dB at the corner.
    const std::vector<Case> cases{
        {"lowpass at cutoff, Q 6 dB", BiquadFilterType::Lowpass, 1000, 6, 0, 1000,
         std::pow(10, 6.0 / 20)},
        {"lowpass an octave up", BiquadFilterType::Lowpass, 1000, 0, 0, 8000, 0.0},
        {"highpass passes the top", BiquadFilterType::Highpass, 200, 0, 0, 8000, 1.0},
        {"bandpass centre", BiquadFilterType::Bandpass, 750, 0.7, 0, 750, 1.0},
        {"notch centre", BiquadFilterType::Notch, 1500, 1, 0, 1500, 0.0},
        {"allpass", BiquadFilterType::Allpass, 1000, 1, 0, 3000, 1.0},
        {"peaking +9 dB", BiquadFilterType::Peaking, 2000, 1, 9, 2000, std::pow(10, 9.0 / 20)},
        {"highshelf −6 dB far above", BiquadFilterType::Highshelf, 3000, 1, -6, 20000,
         std::pow(10, -6.0 / 20)},
        {"highshelf −6 dB at corner", BiquadFilterType::Highshelf, 3000, 1, -6, 3000,
         std::pow(10, -3.0 / 20)},
        {"lowshelf +6 dB far below", BiquadFilterType::Lowshelf, 3000, 1, 6, 50,
         std::pow(10, 6.0 / 20)},
    };
    for (const Case& c : cases) {
        const double measured = measuredGain(c.type, c.f0, c.q, c.gainDb, c.probe);
        // 3 %: the far-band cases sit a few percent from their asymptote; the rest are exact
        // up to the oscillator's table interpolation.
        if (c.expected == 0.0) {
            EXPECT_LT(measured, 0.03) << c.what;
        } else {
            EXPECT_NEAR(measured / c.expected, 1.0, 0.03) << c.what;
        }
    }
}

TEST(BiquadFilter, RenderedResponseAgreesWithGetFrequencyResponse) {
    OfflineAudioContext ctx(1, 128, 48000);
    auto filter = ctx.createBiquadFilter();
    filter->setType("lowpass");
    filter->frequency().setValue(2600);
    filter->Q().setValue(0.8f);
    const std::vector<float> hz{300, 2000, 2600, 5000};
    std::vector<float> mag(hz.size()), phase(hz.size());
    filter->getFrequencyResponse(hz, mag, phase);
    for (size_t i = 0; i < hz.size(); ++i) {
        const double measured = measuredGain(BiquadFilterType::Lowpass, 2600, 0.8, 0, hz[i]);
        EXPECT_NEAR(measured, mag[i], 0.01 * mag[i] + 1e-3) << hz[i];
    }
    std::vector<float> wrong(2);
    EXPECT_THROW(filter->getFrequencyResponse(hz, wrong, phase), InvalidAccessError);
}

// Energy off the harmonic grid of `hz` relative to the total, in a 32768 Hz, 1 Hz-bin render.
double aliasRatio(OverSampleType oversample, int hz) {
    constexpr int n = 32768;
    OfflineAudioContext ctx(1, 2 * n, n);
    auto osc = ctx.createOscillator();
    auto shaper = ctx.createWaveShaper();
    std::vector<float> curve(1024);
    for (size_t i = 0; i < curve.size(); ++i) {
        const double x = 2.0 * i / (curve.size() - 1) - 1;
        curve[i] = static_cast<float>(std::tanh(4 * x) / std::tanh(4.0));
    }
    shaper->setCurve(curve);
    shaper->setOversample(oversample);
    osc->frequency().setValue(static_cast<float>(hz));
    osc->connect(*shaper).connect(ctx.destination());
    osc->start();
    auto out = ctx.startRendering();
    auto amp = test::amplitudeSpectrum(out->channelData(0) + n, n);
    double onGrid = 0, offGrid = 0;
    for (size_t k = 1; k < amp.size(); ++k) (k % hz == 0 ? onGrid : offGrid) += amp[k] * amp[k];
    return offGrid / (onGrid + offGrid);
}

TEST(WaveShaper, FourTimesOversamplingAliasesFarLessThanNone) {
    // A 3 kHz sine driven hard into tanh: its odd harmonics above 16384 Hz fold back off the
    // 3 kHz grid unless they are removed at the high rate first.
    const double none = aliasRatio(OverSampleType::None, 3000);
    const double twice = aliasRatio(OverSampleType::X2, 3000);
    const double four = aliasRatio(OverSampleType::X4, 3000);
    EXPECT_GT(none, 1e-4);
    EXPECT_LT(twice, none);
    EXPECT_LT(four, none / 100);  // at least 20 dB less folded energy
}

TEST(WaveShaper, InputBeyondTheRangeTakesTheCurveEnds) {
    OfflineAudioContext ctx(2, 256, 48000);
    auto high = ctx.createConstantSource();
    auto low = ctx.createConstantSource();
    high->offset().setValue(3.0f);
    low->offset().setValue(-2.0f);
    auto merge = ctx.createGain();  // not a merger: two shapers into one stereo pair below
    auto shaperHigh = ctx.createWaveShaper();
    auto shaperLow = ctx.createWaveShaper();
    const std::vector<float> curve{-0.25f, 0.0f, 0.75f};
    shaperHigh->setCurve(curve);
    shaperLow->setCurve(curve);
    auto panHigh = ctx.createStereoPanner();
    auto panLow = ctx.createStereoPanner();
    panHigh->pan().setValue(1);
    panLow->pan().setValue(-1);
    high->connect(*shaperHigh).connect(*panHigh).connect(ctx.destination());
    low->connect(*shaperLow).connect(*panLow).connect(ctx.destination());
    high->start();
    low->start();
    auto out = ctx.startRendering();
    EXPECT_NEAR(out->channelData(1)[100], 0.75f, 1e-6);
    EXPECT_NEAR(out->channelData(0)[100], -0.25f, 1e-6);
    EXPECT_THROW(shaperHigh->setCurve(std::vector<float>{1.0f}), InvalidStateError);
}

// A unit impulse through a delay, alone or in a loop through a gain of 0.5 (the echo loop).
std::shared_ptr<AudioBuffer> renderDelayedImpulse(bool inCycle, double maxDelay, float delayTime,
                                                  int64_t frames) {
    constexpr float rate = 48000;
    OfflineAudioContext ctx(1, frames, rate);
    auto impulse = ctx.createBuffer(1, 1, rate);
    impulse->getChannelData(0)[0] = 1.0f;
    auto source = ctx.createBufferSource();
    source->setBuffer(impulse);
    auto delay = ctx.createDelay(maxDelay);
    delay->delayTime().setValue(delayTime);
    auto feedback = ctx.createGain();
    feedback->gain().setValue(0.5f);
    source->connect(*delay);
    if (inCycle) delay->connect(*feedback).connect(*delay);
    delay->connect(ctx.destination());
    source->start();
    return ctx.startRendering();
}

TEST(Delay, RendersWhereTheStandardPlacesTheImpulse) {
    struct Sample {
        int at;
        float value;
    };
    struct Case {
        const char* what;
        bool inCycle;
        double maxDelay;
        float delayTime;
        int64_t frames;
        std::vector<Sample> expected;
    };
    // 0.125 s is exact in float: 6000 frames. Each pass round the loop halves the echo, and
    // nothing leaks into the neighbouring frames.
    std::vector<Sample> echoes;
    for (int k = 1; k <= 7; ++k) {
        const auto level = static_cast<float>(std::pow(0.5, k - 1));
        echoes.insert(echoes.end(), {{k * 6000 - 1, 0}, {k * 6000, level}, {k * 6000 + 1, 0}});
    }
    const std::vector<Case> cases = {
        {"an echo in a cycle decays by its feedback", true, 1.0, 0.125f, 48000, echoes},
        // A delay of 0 in a cycle is raised to one render quantum.
        {"inside a cycle it is at least one quantum",
         true,
         1.0,
         0.0f,
         1024,
         {{128, 1}, {256, 0.5f}}},
        // Half a frame: linear interpolation splits the impulse between two frames.
        {"outside a cycle it follows fractional times",
         false,
         0.01,
         10.5f / 48000,
         512,
         {{10, 0.5f}, {11, 0.5f}}},
    };
    for (const Case& c : cases) {
        const auto out = renderDelayedImpulse(c.inCycle, c.maxDelay, c.delayTime, c.frames);
        for (const Sample& sample : c.expected)
            EXPECT_NEAR(out->channelData(0)[sample.at], sample.value, 1e-6)
                << c.what << ", frame " << sample.at;
    }
}

// An echo whose loop runs through a lowpass: each echo is about half the last, so the tail
// passes the smallest normal float (2^-126) after about 1.3 s.
void buildDecayingLoop(BaseAudioContext& ctx) {
    auto impulse = ctx.createBuffer(1, 1, ctx.sampleRate());
    impulse->getChannelData(0)[0] = 1.0f;
    auto source = ctx.createBufferSource();
    source->setBuffer(impulse);
    auto delay = ctx.createDelay(1.0);
    auto feedback = ctx.createGain();
    auto lowpass = ctx.createBiquadFilter();
    delay->delayTime().setValue(0.01f);
    feedback->gain().setValue(0.5f);
    lowpass->frequency().setValue(2000.0f);
    source->connect(*delay).connect(*lowpass).connect(*feedback).connect(*delay);
    lowpass->connect(ctx.destination());
    source->start();
}

// The render thread runs with denormals flushed to zero (a decaying tail would otherwise fall
// into denormal floats, which cost a hundred times more per operation): the tail goes from
// normal floats straight to zero, in both contexts, and the caller's floating-point mode is
// left as it was.
TEST(RenderThread, DecayingTailsFlushToZeroInsteadOfTurningDenormal) {
#if defined(__SSE__) || defined(__x86_64__)
    constexpr float rate = 48000;
    constexpr size_t frames = 3 * 48000;
    const unsigned callerMode = _mm_getcsr();

    OfflineAudioContext offline(1, frames, rate);
    buildDecayingLoop(offline);
    auto rendered = offline.startRendering();
    EXPECT_EQ(_mm_getcsr(), callerMode);

    AudioContext live(rate, 1);
    buildDecayingLoop(live);
    live.resume();
    std::vector<float> played(frames);
    for (size_t done = 0; done < frames; done += 480) {
        float* out[1] = {played.data() + done};
        live.render(out, 1, nullptr, 0, 480);
    }
    EXPECT_EQ(_mm_getcsr(), callerMode);

    for (const float* y : {rendered->channelData(0), static_cast<const float*>(played.data())}) {
        float smallest = 1.0f;
        size_t lastSound = 0;
        for (size_t n = 0; n < frames; ++n) {
            ASSERT_NE(std::fpclassify(y[n]), FP_SUBNORMAL) << "frame " << n;
            if (y[n] != 0.0f) {
                smallest = std::min(smallest, std::fabs(y[n]));
                lastSound = n;
            }
        }
        EXPECT_LT(smallest, 1e-36f);           // the tail did reach the bottom of the normal range
        EXPECT_LT(lastSound, frames * 5 / 6);  // and stopped at exactly zero well before the end
    }
#else
    GTEST_SKIP() << "flush-to-zero is set through the SSE control register";
#endif
}

TEST(StereoPanner, EqualPowerAtBothEndsAndTheCentre) {
    struct Case {
        float pan, inL, inR;  // inR < 0: mono input
        float outL, outR;
    };
    const float h = std::sqrt(0.5f);
    const std::vector<Case> cases{
        {-1, 1, -1, 1, 0},
        {0, 1, -1, h, h},
        {1, 1, -1, 0, 1},
        {0, 1, 0.5f, 1, 0.5f},
        {-1, 1, 0.5f, 1.5f, 0},
        {1, 1, 0.5f, 0, 1.5f},
        {-0.5f, 1, 0.5f, 1 + 0.5f * std::cos(0.25f * float(PI)),
         0.5f * std::sin(0.25f * float(PI))},
    };
    for (const Case& c : cases) {
        OfflineAudioContext ctx(2, 256, 48000);
        auto panner = ctx.createStereoPanner();
        panner->pan().setValue(c.pan);
        auto left = ctx.createConstantSource();
        left->offset().setValue(c.inL);
        if (c.inR < 0) {
            left->connect(*panner);
        } else {
            // A stereo input: L from one source panned hard left, R from another hard right.
            auto right = ctx.createConstantSource();
            right->offset().setValue(c.inR);
            auto toLeft = ctx.createStereoPanner();
            auto toRight = ctx.createStereoPanner();
            toLeft->pan().setValue(-1);
            toRight->pan().setValue(1);
            left->connect(*toLeft).connect(*panner);
            right->connect(*toRight).connect(*panner);
            right->start();
        }
        left->start();
        panner->connect(ctx.destination());
        auto out = ctx.startRendering();
        // 2e-6: the gains come from a float polynomial of the quarter sine.
        EXPECT_NEAR(out->channelData(0)[200], c.outL, 2e-6) << c.pan << " " << c.inR;
        EXPECT_NEAR(out->channelData(1)[200], c.outR, 2e-6) << c.pan << " " << c.inR;
    }
}

std::shared_ptr<AudioBuffer> sineBuffer(BaseAudioContext& ctx, int frames, int period) {
    auto buffer = ctx.createBuffer(1, frames, ctx.sampleRate());
    float* x = buffer->getChannelData(0);
    for (int i = 0; i < frames; ++i) x[i] = static_cast<float>(std::sin(2 * PI * i / period));
    return buffer;
}

// Largest step between neighbouring samples: a click shows as a step far above a sine's.
float largestStep(const float* y, int from, int to) {
    float step = 0;
    for (int i = from + 1; i < to; ++i) step = std::max(step, std::fabs(y[i] - y[i - 1]));
    return step;
}

TEST(AudioBufferSource, LoopsWithoutAClick) {
    for (float rate : {1.0f, 0.73f, 1.37f}) {
        OfflineAudioContext ctx(1, 24000, 48000);
        // 10 periods of 100 frames, with rubbish outside the loop range 200..700.
        auto buffer = sineBuffer(ctx, 1000, 100);
        for (int i : {0, 50, 199, 700, 900}) buffer->getChannelData(0)[i] = 5.0f;
        auto source = ctx.createBufferSource();
        source->setBuffer(buffer);
        source->setLoop(true);
        source->setLoopStart(200 / 48000.0);
        source->setLoopEnd(700 / 48000.0);
        source->playbackRate().setValue(rate);
        source->connect(ctx.destination());
        source->start(0, 201 / 48000.0);
        auto out = ctx.startRendering();
        const float* y = out->channelData(0);
        // A sine of period 100/rate frames moves at most 2π·rate/100 per frame.
        EXPECT_LT(largestStep(y, 0, 24000), 2 * PI * rate / 100 * 1.02) << rate;
        EXPECT_GT(test::peak(y, 24000), 0.99f);
    }
}

TEST(AudioBufferSource, PlaysOnceThenEnds) {
    OfflineAudioContext ctx(1, 4096, 48000);
    auto buffer = sineBuffer(ctx, 1000, 100);
    auto source = ctx.createBufferSource();
    source->setBuffer(buffer);
    source->connect(ctx.destination());
    bool ended = false;
    source->setOnEnded([&] { ended = true; });
    source->start(500 / 48000.0, 0, 300 / 48000.0);  // play 300 frames from frame 500
    auto out = ctx.startRendering();
    const float* y = out->channelData(0);
    EXPECT_EQ(y[499], 0.0f);
    EXPECT_NEAR(y[525], 1.0f, 1e-6);
    EXPECT_NEAR(y[799], buffer->channelData(0)[299], 1e-6);
    for (int i = 800; i < 4096; ++i) ASSERT_EQ(y[i], 0.0f) << i;
    EXPECT_TRUE(ended);
    EXPECT_THROW(source->setBuffer(buffer), InvalidStateError);
}

TEST(LineInput, CarriesTheInputAndCaptureHandsItBack) {
    OfflineAudioContext ctx(1, 2048, 48000);
    auto input = sineBuffer(ctx, 2048, 64);
    ctx.setInputBuffer(input);
    auto line = ctx.createLineInput();
    auto tap = ctx.createCapture(1, 512);
    line->connect(*tap).connect(ctx.destination());
    tap->setActive(true);
    std::vector<float> captured;
    tap->setOnBlock([&](const CaptureNode::Block& b) {
        captured.insert(captured.end(), b[0].begin(), b[0].end());
    });
    auto out = ctx.startRendering();
    ASSERT_EQ(captured.size(), 2048u);
    for (int i = 0; i < 2048; i += 7) {
        ASSERT_EQ(out->channelData(0)[i], input->channelData(0)[i]) << i;
        ASSERT_EQ(captured[static_cast<size_t>(i)], input->channelData(0)[i]) << i;
    }
    EXPECT_EQ(tap->overruns(), 0);
}

TEST(Convolver, UnitImpulseReturnsTheNormalisedResponse) {
    constexpr float rate = 48000;
    for (bool normalize : {false, true}) {
        OfflineAudioContext ctx(2, 4096, rate);
        auto response = ctx.createBuffer(2, 3000, rate);
        for (int c = 0; c < 2; ++c) {
            float* h = response->getChannelData(c);
            for (int i = 0; i < 3000; ++i)
                h[i] = static_cast<float>(std::exp(-i / 400.0) * std::cos(i * (0.1 + c)));
        }
        auto convolver = ctx.createConvolver();
        convolver->setNormalize(normalize);
        convolver->setBuffer(response);
        auto impulse = ctx.createBuffer(1, 1, rate);
        impulse->getChannelData(0)[0] = 1.0f;
        auto source = ctx.createBufferSource();
        source->setBuffer(impulse);
        source->connect(*convolver).connect(ctx.destination());
        source->start();
        auto out = ctx.startRendering();
        const float* h[2] = {response->channelData(0), response->channelData(1)};
        const float scale = normalize ? dsp::convolverNormalizationScale(h, 3000, rate) : 1.0f;
        for (int c = 0; c < 2; ++c) {
            for (int i = 0; i < 4096; i += 3) {
                const float expected = i < 3000 ? h[c][i] * scale : 0.0f;
                // 1e-5 of the peak: FFT convolution in single precision.
                ASSERT_NEAR(out->channelData(c)[i], expected, 1e-5 * std::max(scale, 1.0f))
                    << c << " " << i;
            }
        }
    }
}

TEST(Analyser, ByteSpectrumOfASinePeaksAtItsBin) {
    OfflineAudioContext ctx(1, 8192, 48000);
    auto osc = ctx.createOscillator();
    auto analyser = ctx.createAnalyser();
    const int bin = 100;  // 100 · 48000 / 2048 Hz
    osc->frequency().setValue(bin * 48000.0f / 2048);
    osc->connect(*analyser).connect(ctx.destination());
    osc->start();
    ctx.startRendering();
    std::vector<uint8_t> bytes(static_cast<size_t>(analyser->frequencyBinCount()));
    analyser->getByteFrequencyData(bytes);
    const auto top = std::max_element(bytes.begin(), bytes.end()) - bytes.begin();
    EXPECT_EQ(top, bin);
    EXPECT_GT(bytes[bin], 200);
    std::vector<float> wave(2048);
    analyser->getFloatTimeDomainData(wave);
    EXPECT_NEAR(test::peak(wave.data(), 2048), 1.0f, 2e-3);
}

TEST(DynamicsCompressor, ReducesALoudSine) {
    OfflineAudioContext ctx(1, 48000, 48000);
    auto osc = ctx.createOscillator();
    auto limiter = ctx.createDynamicsCompressor();
    limiter->threshold().setValue(-6);
    limiter->knee().setValue(4);
    limiter->ratio().setValue(16);
    limiter->attack().setValue(0.003f);
    limiter->release().setValue(0.25f);
    osc->connect(*limiter).connect(ctx.destination());
    osc->start();
    auto out = ctx.startRendering();
    EXPECT_LT(limiter->reduction(), -2.0f);  // it reads the reduction at one point of the cycle
    const float level = test::peak(out->channelData(0) + 24000, 24000);
    EXPECT_LT(level, 1.0f);
    EXPECT_GT(level, 0.3f);
}

}  // namespace
}  // namespace tovu::webaudio

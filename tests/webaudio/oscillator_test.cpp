// Oscillators and periodic waves rendered offline and measured by FFT. The contexts run at
// 32768 Hz so that a 32768-frame window has 1 Hz bins and integer frequencies fall on bins.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "core/errors.h"
#include "signal_measure.h"
#include "webaudio/errors.h"
#include "webaudio/offline_audio_context.h"
#include "webaudio/oscillator_node.h"

namespace tovu::webaudio {
namespace {

constexpr float RATE = 32768.0f;
constexpr int N = 32768;

std::vector<float> renderOscillator(
    const std::function<void(BaseAudioContext&, OscillatorNode&)>& setup, int frames = N) {
    OfflineAudioContext ctx(1, frames, RATE);
    auto osc = ctx.createOscillator();
    setup(ctx, *osc);
    osc->connect(ctx.destination());
    osc->start();
    auto out = ctx.startRendering();
    return std::vector<float>(out->channelData(0), out->channelData(0) + frames);
}

TEST(PeriodicWave, PartialsComeOutAtTheirAmplitudes) {
    const std::vector<float> real{0, 0, 0.3f, 0};
    const std::vector<float> imag{0, 1.0f, 0, 0.25f};
    auto y = renderOscillator([&](BaseAudioContext& ctx, OscillatorNode& osc) {
        osc.setPeriodicWave(*ctx.createPeriodicWave(real, imag, /*disableNormalization=*/true));
        osc.frequency().setValue(1000);
    });
    auto amp = test::amplitudeSpectrum(y.data(), N);
    // 2e-3: linear interpolation in the 4096-point table; float FFT noise is far below.
    EXPECT_NEAR(amp[1000], 1.0, 2e-3);
    EXPECT_NEAR(amp[2000], 0.3, 2e-3);
    EXPECT_NEAR(amp[3000], 0.25, 2e-3);
    double elsewhere = 0;
    for (size_t k = 0; k < amp.size(); ++k) {
        if (k != 1000 && k != 2000 && k != 3000) elsewhere = std::max(elsewhere, amp[k]);
    }
    EXPECT_LT(elsewhere, 1e-3);
}

TEST(PeriodicWave, NormalisationScalesThePeakToOne) {
    const std::vector<float> real{0, 0, 0};
    const std::vector<float> imag{0, 3.0f, 1.5f};
    auto normal = renderOscillator([&](BaseAudioContext& ctx, OscillatorNode& osc) {
        osc.setPeriodicWave(*ctx.createPeriodicWave(real, imag));
        osc.frequency().setValue(64);
    });
    auto raw = renderOscillator([&](BaseAudioContext& ctx, OscillatorNode& osc) {
        osc.setPeriodicWave(*ctx.createPeriodicWave(real, imag, true));
        osc.frequency().setValue(64);
    });
    EXPECT_NEAR(test::peak(normal.data(), N), 1.0f, 1e-3);
    EXPECT_GT(test::peak(raw.data(), N), 3.5f);  // 3 sin + 1.5 sin 2x peaks near 3.9
}

TEST(PeriodicWave, MismatchedOrShortArraysAreRejected) {
    OfflineAudioContext ctx(1, 128, RATE);
    const std::vector<float> two{0, 1}, three{0, 1, 0}, one{0};
    EXPECT_THROW(ctx.createPeriodicWave(two, three), IndexSizeError);
    EXPECT_THROW(ctx.createPeriodicWave(one, one), IndexSizeError);
}

TEST(Oscillator, SawtoothIsBandLimited) {
    // 3100 Hz: partials 1..5 lie below Nyquist (16384 Hz). Any folded partial would land
    // off the harmonic grid; all of them together must stay below −80 dB of the fundamental.
    auto y = renderOscillator([](BaseAudioContext&, OscillatorNode& osc) {
        osc.setType(OscillatorType::Sawtooth);
        osc.frequency().setValue(3100);
    });
    auto amp = test::amplitudeSpectrum(y.data(), N);
    double harmonic = 0, folded = 0;
    for (size_t k = 1; k < amp.size(); ++k) {
        (k % 3100 == 0 ? harmonic : folded) += amp[k] * amp[k];
    }
    EXPECT_GT(amp[3100], 0.5);
    EXPECT_LT(folded / harmonic, 1e-8);
    // The partials it keeps follow the sawtooth's 1/k law.
    EXPECT_NEAR(amp[6200] / amp[3100], 0.5, 0.01);
    EXPECT_NEAR(amp[9300] / amp[3100], 1.0 / 3, 0.01);
}

TEST(Oscillator, StandardShapesPeakAtOne) {
    for (OscillatorType type : {OscillatorType::Sine, OscillatorType::Square,
                                OscillatorType::Sawtooth, OscillatorType::Triangle}) {
        auto y = renderOscillator([type](BaseAudioContext&, OscillatorNode& osc) {
            osc.setType(type);
            osc.frequency().setValue(32);
        });
        EXPECT_NEAR(test::peak(y.data(), N), 1.0f, 2e-3) << static_cast<int>(type);
    }
}

TEST(Oscillator, DetuneScalesTheFrequency) {
    auto y = renderOscillator([](BaseAudioContext&, OscillatorNode& osc) {
        osc.frequency().setValue(440);
        osc.detune().setValue(1200);
    });
    auto amp = test::amplitudeSpectrum(y.data(), N);
    EXPECT_NEAR(amp[880], 1.0, 2e-3);
}

TEST(Oscillator, StartsAndStopsOnTheFrameAndReportsEnded) {
    OfflineAudioContext ctx(1, 4096, RATE);
    auto osc = ctx.createOscillator();
    osc->frequency().setValue(1000);
    osc->connect(ctx.destination());
    int ended = 0;
    osc->setOnEnded([&] { ++ended; });
    osc->start(1000 / double(RATE));
    osc->stop(3000 / double(RATE));
    auto out = ctx.startRendering();
    const float* y = out->channelData(0);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(y[i], 0.0f) << i;
    EXPECT_EQ(y[1000], 0.0f);  // sine phase 0
    EXPECT_GT(std::fabs(y[1001]), 0.1f);
    for (int i = 3000; i < 4096; ++i) ASSERT_EQ(y[i], 0.0f) << i;
    EXPECT_EQ(ended, 1);
    EXPECT_TRUE(osc->hasEnded());
}

TEST(Oscillator, MisuseThrows) {
    OfflineAudioContext ctx(1, 128, RATE);
    auto osc = ctx.createOscillator();
    EXPECT_THROW(osc->stop(), InvalidStateError);
    EXPECT_THROW(osc->setType(OscillatorType::Custom), InvalidStateError);
    EXPECT_THROW(osc->setType("noise"), core::TypeError);
    EXPECT_THROW(osc->start(-1), core::RangeError);
    osc->start();
    EXPECT_THROW(osc->start(), InvalidStateError);
}

}  // namespace
}  // namespace tovu::webaudio

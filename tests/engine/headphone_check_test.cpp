// The headphone check rendered offline and measured: the left tone first and only on the left,
// then the right tone only on the right, each soft, at its pitch, and without a click.
#include "engine/headphone_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "webaudio/audio_buffer.h"
#include "webaudio/offline_audio_context.h"

namespace tovu::engine {
namespace {

constexpr float RATE = 48000;
constexpr double START = 0.25;  // the check starts a little into the render

struct Rendered {
    std::vector<float> left, right;
};

Rendered render() {
    const double seconds = START + HEADPHONE_CHECK_SECONDS + 0.5;
    webaudio::OfflineAudioContext context(2, static_cast<std::int64_t>(seconds * RATE), RATE);
    scheduleHeadphoneCheck(context, context.destination(), START);
    const auto buffer = context.startRendering();
    const float* l = buffer->channelData(0);
    const float* r = buffer->channelData(1);
    const auto frames = static_cast<std::size_t>(buffer->length());
    return {std::vector<float>(l, l + frames), std::vector<float>(r, r + frames)};
}

std::size_t frameAt(double seconds) {
    return static_cast<std::size_t>(std::lround(seconds * RATE));
}

double rms(const std::vector<float>& x, double from, double to) {
    double sum = 0;
    const std::size_t a = frameAt(from), b = frameAt(to);
    for (std::size_t i = a; i < b; ++i) sum += double(x[i]) * x[i];
    return std::sqrt(sum / double(b - a));
}

double peak(const std::vector<float>& x, double from, double to) {
    float most = 0;
    for (std::size_t i = frameAt(from); i < frameAt(to); ++i) most = std::max(most, std::abs(x[i]));
    return most;
}

// Frequency from the count of rising zero crossings over the window.
double pitch(const std::vector<float>& x, double from, double to) {
    int crossings = 0;
    for (std::size_t i = frameAt(from) + 1; i < frameAt(to); ++i)
        if (x[i - 1] < 0 && x[i] >= 0) ++crossings;
    return crossings / (to - from);
}

TEST(HeadphoneCheck, LeftToneThenRightToneEachInItsOwnEar) {
    const Rendered out = render();
    const double leftFrom = START + HEADPHONE_TONE_EDGE_SECONDS;
    const double leftTo = START + HEADPHONE_TONE_SECONDS - HEADPHONE_TONE_EDGE_SECONDS;
    const double rightFrom = leftFrom + HEADPHONE_TONE_SPACING_SECONDS;
    const double rightTo = leftTo + HEADPHONE_TONE_SPACING_SECONDS;
    const double sineRms = HEADPHONE_TONE_PEAK / std::sqrt(2.0);

    // The left tone: full level on the left, nothing on the right (equal-power pan at −1 gives
    // the right channel sin(0) = 0 exactly); 1 % for the window's partial cycles.
    EXPECT_NEAR(rms(out.left, leftFrom, leftTo), sineRms, sineRms * 0.01);
    EXPECT_LT(peak(out.right, START, START + HEADPHONE_TONE_SECONDS), 1e-6);
    // Then the right one, the left silent.
    EXPECT_NEAR(rms(out.right, rightFrom, rightTo), sineRms, sineRms * 0.01);
    EXPECT_LT(peak(out.left, START + HEADPHONE_TONE_SPACING_SECONDS, rightTo + 0.1), 1e-6);
    // The left comes first: nothing at all before the check starts, and the right channel has
    // not begun while the left one sounds.
    EXPECT_LT(peak(out.left, 0, START), 1e-6);
    EXPECT_LT(peak(out.right, 0, START + HEADPHONE_TONE_SPACING_SECONDS), 1e-6);
    // Silence after the check (the nodes let go).
    const double end = START + HEADPHONE_CHECK_SECONDS;
    EXPECT_LT(peak(out.left, end + 0.01, end + 0.4), 1e-6);
    EXPECT_LT(peak(out.right, end + 0.01, end + 0.4), 1e-6);

    // Soft: never above its −20 dBFS peak; at A4, within one crossing over the window.
    EXPECT_LE(peak(out.left, 0, end), HEADPHONE_TONE_PEAK + 1e-4);
    EXPECT_LE(peak(out.right, 0, end), HEADPHONE_TONE_PEAK + 1e-4);
    EXPECT_NEAR(pitch(out.left, leftFrom, leftTo), HEADPHONE_TONE_HZ, 1 / (leftTo - leftFrom));
    EXPECT_NEAR(pitch(out.right, rightFrom, rightTo), HEADPHONE_TONE_HZ, 1 / (rightTo - rightFrom));
}

// No click: the envelope's ramps keep every step between samples within what the sine itself
// moves (2π·f/rate of the peak), with a margin for the ramp's own slope.
TEST(HeadphoneCheck, TonesStartAndEndWithoutAClick) {
    const Rendered out = render();
    const double sineStep = 2 * std::numbers::pi * HEADPHONE_TONE_HZ / RATE * HEADPHONE_TONE_PEAK;
    for (const auto* channel : {&out.left, &out.right}) {
        double largest = 0;
        for (std::size_t i = 1; i < channel->size(); ++i)
            largest = std::max(largest, double(std::abs((*channel)[i] - (*channel)[i - 1])));
        EXPECT_LT(largest, sineStep * 1.05);
    }
    // The first samples of each tone are well below its peak: it rises, it does not jump.
    EXPECT_LT(peak(out.left, START, START + 0.004), HEADPHONE_TONE_PEAK * 0.15);
    EXPECT_LT(peak(out.right, START + HEADPHONE_TONE_SPACING_SECONDS,
                   START + HEADPHONE_TONE_SPACING_SECONDS + 0.004),
              HEADPHONE_TONE_PEAK * 0.15);
}

}  // namespace
}  // namespace tovu::engine

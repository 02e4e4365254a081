// The device sink's ramps, rendered offline: a start rises from silence in a straight line, a
// requested fall reaches silence and stays there, and neither ever steps by more than the ramp's
// own slope (a step is what a listener hears as a click).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "webaudio/sinks/output_ramp.h"

namespace tovu::webaudio {
namespace {

constexpr int PERIOD = 256;
constexpr double RAMP_FRAMES = 960;  // 20 ms at 48 kHz

// Periods of a full-scale constant through the ramp, both channels, one after another.
struct Rendered {
    std::vector<float> left, right;
};
Rendered through(OutputRamp& ramp, int periods, float level = 1.0f) {
    Rendered rendered;
    std::vector<float> l(PERIOD), r(PERIOD);
    float* out[2] = {l.data(), r.data()};
    for (int p = 0; p < periods; ++p) {
        std::fill(l.begin(), l.end(), level);
        std::fill(r.begin(), r.end(), -level);
        ramp.apply(out, 2, PERIOD);
        rendered.left.insert(rendered.left.end(), l.begin(), l.end());
        rendered.right.insert(rendered.right.end(), r.begin(), r.end());
    }
    return rendered;
}

float largestStep(const std::vector<float>& samples) {
    float largest = 0;
    for (std::size_t i = 1; i < samples.size(); ++i)
        largest = std::max(largest, std::fabs(samples[i] - samples[i - 1]));
    return largest;
}

TEST(OutputRamp, AStartRisesInAStraightLineToTheFullSignal) {
    OutputRamp ramp;
    ramp.reset(RAMP_FRAMES);
    const Rendered rise = through(ramp, 6);
    EXPECT_NEAR(rise.left[0], 1 / RAMP_FRAMES, 1e-6);
    EXPECT_NEAR(rise.left[479], 480 / RAMP_FRAMES, 1e-4);
    // Summed steps of 1/960 in single precision land within rounding of 1 at the 960th frame;
    // the next one is clamped to it exactly.
    EXPECT_NEAR(rise.left[959], 1.0f, 1e-4);
    for (std::size_t i = 961; i < rise.left.size(); ++i) ASSERT_EQ(rise.left[i], 1.0f) << i;
    // Both channels ride the same gain.
    for (std::size_t i = 0; i < rise.left.size(); ++i) ASSERT_EQ(rise.right[i], -rise.left[i]);
    EXPECT_LE(largestStep(rise.left), 1.0001f / RAMP_FRAMES);
    EXPECT_FALSE(ramp.silent());
}

TEST(OutputRamp, ARequestedFallReachesSilenceWithoutAStepAndStaysThere) {
    OutputRamp ramp;
    ramp.reset(RAMP_FRAMES);
    // Asked for in the middle of the rise, and when already at full level.
    for (int risen : {2, 8}) {
        ramp.reset(RAMP_FRAMES);
        Rendered heard = through(ramp, risen);
        ramp.requestFall();
        const Rendered fall = through(ramp, 8);
        EXPECT_TRUE(ramp.silent()) << risen;
        heard.left.insert(heard.left.end(), fall.left.begin(), fall.left.end());
        EXPECT_LE(largestStep(heard.left), 1.0001f / RAMP_FRAMES) << risen;
        const Rendered after = through(ramp, 4);
        for (float s : after.left) ASSERT_EQ(s, 0.0f);
        for (float s : after.right) ASSERT_EQ(s, 0.0f);
    }
}

TEST(OutputRamp, ResetStartsTheNextStreamFromSilenceAgain) {
    OutputRamp ramp;
    ramp.reset(RAMP_FRAMES);
    through(ramp, 8);
    ramp.requestFall();
    through(ramp, 8);
    ASSERT_TRUE(ramp.silent());
    ramp.reset(RAMP_FRAMES);
    EXPECT_FALSE(ramp.silent());
    const Rendered again = through(ramp, 1);
    EXPECT_NEAR(again.left[0], 1 / RAMP_FRAMES, 1e-6);
}

}  // namespace
}  // namespace tovu::webaudio

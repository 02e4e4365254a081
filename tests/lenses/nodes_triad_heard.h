#pragma once
// What a hand entering NODES with three raised fingers must do to a one-second render of the
// default bank: the bank's carrier (136.10 Hz) gives way to the TRIAD on the root SCALE[10]
// (MIDI 62, 65, 69 at A = 432 Hz: 288.33, 342.88, 432 Hz).
#include <gtest/gtest.h>

#include <span>
#include <vector>

#include "../engine/audio_measure.h"

namespace tovu::lenses::testing {

// `quiet` and `played` are the left channels of one-second renders at `rate` without and with
// the hand. Their second halves are compared: a 0.5 s window resolves 2 Hz.
inline void expectTheTriadReplacesTheCarrier(const std::vector<float>& quiet,
                                             const std::vector<float>& played, float rate) {
    const auto half = static_cast<std::size_t>(rate / 2);
    const engine::testing::Spectrum q(std::span<const float>(quiet.data() + half, half), rate);
    const engine::testing::Spectrum p(std::span<const float>(played.data() + half, half), rate);
    ASSERT_GT(q.at(136.10, 2), 10 * q.at(288.33, 2));
    for (const double hz : {288.33, 342.88, 432.0}) {
        EXPECT_GT(p.at(hz, 2), 10 * q.at(hz, 2)) << hz;
        EXPECT_GT(p.at(hz, 2), 10 * p.at(136.10, 2)) << hz;
    }
}

}  // namespace tovu::lenses::testing

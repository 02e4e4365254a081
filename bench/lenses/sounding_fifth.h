#pragma once
// A live state that sounds like the default field: the carrier and its fifth, a breath of
// 4 s in and 6 s out, the engine's amplitude around 0.3, and a poke now and then.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "lenses/live_state.h"

namespace tovu::lenses::bench {

inline void soundingFifth(LiveState& state, double t, std::vector<Poke>& pokes, double w,
                          double h) {
    state.t = t;
    state.dt = 1.0 / 60;
    const double cycle = std::fmod(t, 10.0);
    const bool inhaling = cycle < 4;
    state.breath.value = inhaling ? 0.5 - 0.5 * std::cos(std::numbers::pi * cycle / 4)
                                  : 0.5 + 0.5 * std::cos(std::numbers::pi * (cycle - 4) / 6);
    state.breath.phase = inhaling ? "IN" : "EX";
    state.breath.cyclePhase = cycle / 10;
    state.amp = 0.3;
    state.engaged = true;
    state.voices = {{true, 136.10, "sine", 0.5}, {true, 204.15, "sine", 0.2}};
    for (auto it = pokes.begin(); it != pokes.end();) {
        it->age += state.dt;
        it = it->age > 2.5 ? pokes.erase(it) : it + 1;
    }
    // A chord change every 2.4 s pokes the aperture where the frame loop would.
    const int beat = static_cast<int>(t / 2.4);
    if (pokes.empty() || static_cast<int>((t - state.dt) / 2.4) != beat) {
        auto frac = [](double v) { return v - std::floor(v); };
        pokes.push_back(Poke{w * (0.30 + 0.40 * frac(0.37 * beat + 0.13)),
                             h * (0.30 + 0.40 * frac(0.61 * beat + 0.29)), 0, 0});
    }
    state.pokes = pokes;

    // The engine's default chain and bank, as the instrument hands them over.
    static const std::array<double, 4> sculpt{1, 0.5, 0.33, 0.25};
    static const std::array<std::uint8_t, 1024> spectrum = [] {
        std::array<std::uint8_t, 1024> bins{};
        for (std::size_t i = 0; i < bins.size(); ++i) {
            const double peak = std::exp(-std::pow((static_cast<double>(i) - 6.3) / 1.5, 2)) +
                                0.6 * std::exp(-std::pow((static_cast<double>(i) - 9.5) / 1.5, 2));
            bins[i] = static_cast<std::uint8_t>(std::min(255.0, 90 + 160 * peak - 0.05 * i));
        }
        return bins;
    }();
    EngineView& e = state.engine;
    e.present = true;
    e.built = true;
    e.chamberIR = "synth";
    e.sculpt = sculpt;
    e.spectrum = spectrum;
    e.bank = {BankVoiceView{"A", true, 136.10, 0.5, 0}, BankVoiceView{"B", true, 204.15, 0.2, 0},
              BankVoiceView{"C", false, 272.20, 0.2, 0}};
    e.beat = 6;
}

}  // namespace tovu::lenses::bench

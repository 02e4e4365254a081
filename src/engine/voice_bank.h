#pragma once
// The manual bank's voices as the engine holds them and the patches that change them: one type
// for the engine, the breath plans, the recipe's apply path and the field store.
#include <array>
#include <cstddef>
#include <optional>
#include <string>

namespace tovu::engine {

inline constexpr std::size_t BANK_SIZE = 3;

// A voice of the manual bank.
struct BankVoice {
    std::string id;  // "A", "B", "C"
    bool on = true;
    double freq = 0;  // Hz
    std::string wave = "sine";
    double level = 0;  // 0..1
    double pan = 0;    // −1..1
};

// The fields of a bank voice a setVoice call changes; absent fields keep their value.
struct VoicePatch {
    std::optional<bool> on;
    std::optional<double> freq;
    std::optional<std::string> wave;
    std::optional<double> level;
    std::optional<double> pan;
};

// The carrier and its fifth sound; the octave waits.
inline const std::array<BankVoice, BANK_SIZE>& defaultBank() {
    static const std::array<BankVoice, BANK_SIZE> BANK{{
        {"A", true, 136.10, "sine", 0.50, 0},
        {"B", true, 204.15, "sine", 0.22, 0},
        {"C", false, 272.20, "sine", 0.14, 0},
    }};
    return BANK;
}

}  // namespace tovu::engine

#pragma once
// The engine's small vocabularies, each named once: the beat deliveries, the play modes, the mix
// stems with their default volumes, the plain oscillator shapes, and how many lenses a recipe can
// name. Text becomes an enum
// in one place, the recipe's apply plan (and the few doors that take a name from outside);
// the engine's setters take only the enums, and captures write the names back.
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace tovu::engine {

// Each name table is in enum order: the enum's value is the index of its name. `fallback`
// names a value outside the enumerators (only a cast can make one).
template <typename Enum, std::size_t N>
constexpr std::string_view nameIn(const std::array<std::string_view, N>& names, Enum value,
                                  Enum fallback) {
    const auto index = static_cast<std::size_t>(value);
    return names[index < N ? index : static_cast<std::size_t>(fallback)];
}

// The enumerator whose name `name` is, or nullopt.
template <typename Enum, std::size_t N>
constexpr std::optional<Enum> enumNamed(const std::array<std::string_view, N>& names,
                                        std::string_view name) {
    for (std::size_t i = 0; i < N; ++i) {
        if (names[i] == name) return static_cast<Enum>(i);
    }
    return std::nullopt;
}

enum class BeatMode { Binaural, Monaural, Isochronic };
inline constexpr std::array<std::string_view, 3> BEAT_MODES{"binaural", "monaural", "isochronic"};
constexpr std::string_view beatModeName(BeatMode mode) {
    return nameIn(BEAT_MODES, mode, BeatMode::Binaural);
}
// nullopt for a name outside the three (the caller leaves the delivery as it is).
constexpr std::optional<BeatMode> parseBeatMode(std::string_view name) {
    return enumNamed<BeatMode>(BEAT_MODES, name);
}

enum class PlayMode { Solo, Field, Chords };
inline constexpr std::array<std::string_view, 3> PLAY_MODES{"solo", "field", "chords"};
constexpr std::string_view playModeName(PlayMode mode) {
    return nameIn(PLAY_MODES, mode, PlayMode::Field);
}
// Throws std::invalid_argument "unknown play mode: " + name for anything else.
PlayMode parsePlayMode(std::string_view name);

// The stems in the key order of a recipe's `stems` object (the enum's order).
enum class Stem { Pedal, Field, Bass, Figure, Air };
inline constexpr std::array<std::string_view, 5> STEM_KEYS{"pedal", "field", "bass", "figure",
                                                           "air"};
constexpr std::string_view stemName(Stem stem) {
    return nameIn(STEM_KEYS, stem, Stem::Pedal);
}
// The order an export renders the stems in and files them: the chord pad first, the air last.
inline constexpr std::array<Stem, 5> STEM_NAMES{Stem::Field, Stem::Bass, Stem::Figure, Stem::Pedal,
                                                Stem::Air};
// Throws std::invalid_argument "unknown stem: " + name for anything else.
Stem parseStem(std::string_view name);

struct StemVolumes {
    double pedal = 1;     // the bank bus
    double field = 1;     // the suite pool bus
    double bass = 0.85;   // the bass voice
    double figure = 0.8;  // each figuration note, at its emission
    double air = 1;       // the breath noise
    double& operator[](Stem stem);
    double operator[](Stem stem) const;
    bool operator==(const StemVolumes&) const = default;
};

// The plain oscillator shapes a played synth instrument is named after.
inline constexpr std::array<std::string_view, 4> BASIC_WAVES{"sine", "triangle", "sawtooth",
                                                             "square"};

// The lens bench a recipe's `lens` index points into. The engine needs the count to check that
// index; the lens list (a layer above) sizes its table with it.
inline constexpr std::size_t LENS_COUNT = 13;

}  // namespace tovu::engine

#include "engine/vocabulary.h"

#include <stdexcept>
#include <string>

namespace tovu::engine {
namespace {

template <typename Volumes>
auto& volumeOf(Volumes& volumes, Stem stem) {
    switch (stem) {
        case Stem::Pedal:
            return volumes.pedal;
        case Stem::Field:
            return volumes.field;
        case Stem::Bass:
            return volumes.bass;
        case Stem::Figure:
            return volumes.figure;
        case Stem::Air:
            return volumes.air;
    }
    return volumes.pedal;
}

}  // namespace

PlayMode parsePlayMode(std::string_view name) {
    if (const auto mode = enumNamed<PlayMode>(PLAY_MODES, name)) return *mode;
    throw std::invalid_argument("unknown play mode: " + std::string(name));
}

Stem parseStem(std::string_view name) {
    if (const auto stem = enumNamed<Stem>(STEM_KEYS, name)) return *stem;
    throw std::invalid_argument("unknown stem: " + std::string(name));
}

double& StemVolumes::operator[](Stem stem) {
    return volumeOf(*this, stem);
}

double StemVolumes::operator[](Stem stem) const {
    return volumeOf(*this, stem);
}

}  // namespace tovu::engine

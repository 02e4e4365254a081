/*
 * Looks up provenance tags by key and loads a three-voice preset into the audio engine, rounding
 * each frequency to hundredths of a hertz.
 */
#include "model/presets.h"

#include "core/hash.h"
#include "engine/audio_engine.h"

namespace tovu::model {

// Exact, case-sensitive match; the keys in PROVENANCE are distinct.
const ProvenanceTag* findProvenance(std::string_view key) {
    for (const ProvenanceTag& tag : PROVENANCE)
        if (tag.key == key) return &tag;
    return nullptr;
}

void applyPreset(engine::AudioEngine& audio, double freq) {
    // Rounded half up at hundredths: 126.223 Hz gives 12622.3, then 12622, then 126.22.
    const auto centi = [](double hz) { return core::roundHalfUp(hz * 100) / 100; };
    engine::VoicePatch a;
    a.on = true;
    a.freq = centi(freq);
    a.level = 0.5;
    audio.setVoice(0, a);
    engine::VoicePatch b;
    b.on = true;
    b.freq = centi(1.5 * freq);
    b.level = 0.22;
    audio.setVoice(1, b);
    engine::VoicePatch c;
    c.freq = centi(2 * freq);
    audio.setVoice(2, c);
}

}  // namespace tovu::model

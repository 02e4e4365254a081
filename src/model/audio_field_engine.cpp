#include "model/audio_field_engine.h"

namespace tovu::model {

std::vector<BankVoice> AudioFieldEngine::bankVoices() const {
    std::vector<BankVoice> bank;
    for (const engine::BankVoice& v : audio_.voices()) {
        bank.push_back({v.id, v.on, v.freq, v.wave, v.level, v.pan});
    }
    return bank;
}

void AudioFieldEngine::patchVoice(std::size_t index, const VoicePatch& patch) {
    if (index >= engine::BANK_SIZE) return;
    engine::VoicePatch forward;
    forward.on = patch.on;
    forward.freq = patch.freq;
    if (patch.wave) forward.wave = *patch.wave;  // the engine copies the text before returning
    forward.level = patch.level;
    forward.pan = patch.pan;
    audio_.setVoice(static_cast<int>(index), forward);
}

}  // namespace tovu::model

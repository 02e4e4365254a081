/*
 * Forwards the field store's bank reads and voice patches to the audio engine, dropping patches
 * whose index lies past the bank.
 */
#include "model/audio_field_engine.h"

namespace tovu::model {

std::vector<BankVoice> AudioFieldEngine::bankVoices() const {
    return {audio_.voices().begin(), audio_.voices().end()};
}

void AudioFieldEngine::patchVoice(std::size_t index, const VoicePatch& patch) {
    if (index >= engine::BANK_SIZE) return;
    audio_.setVoice(static_cast<int>(index), patch);
}

}  // namespace tovu::model

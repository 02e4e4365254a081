// The recorded sources' side of the façade: ambience layers and the bed at the source bus.
#include <algorithm>
#include <cmath>

#include "engine/audio_engine.h"
#include "engine/audio_graph.h"

namespace tovu::engine {

void AudioEngine::attachSources() {
    // Each source attaches to its own bus. This runs from build after buildGraph, since the looper
    // is handed the graph's live, breath, play and freeze nodes.
    ambience_.attach(*context_, *ambienceBus());
    bed_.attach(*context_, *bedBus());
    input_.attach(*context_, *inputBus());
    played_.attach(*context_, *playBus());
    looper_.attach(*context_, {.mix = graph_->liveBus.get(),
                               .dry = graph_->breathGain.get(),
                               .played = graph_->playGain.get(),
                               .freezeBus = graph_->freezeBus.get()});
}

void AudioEngine::ambienceAdd(std::string_view id, std::string_view url, double level) {
    // Adding builds the graph on demand. Remove, setLevel and clear act on the ambience as it
    // stands, without building.
    build();
    ambience_.add(id, url, level);
}

void AudioEngine::ambienceRemove(std::string_view id) {
    ambience_.remove(id);
}

void AudioEngine::ambienceSetLevel(std::string_view id, double level) {
    ambience_.setLevel(id, level);
}

void AudioEngine::ambienceClear() {
    ambience_.clear();
}

std::shared_ptr<webaudio::AudioBuffer> AudioEngine::bedFromBuffer(
    std::shared_ptr<webaudio::AudioBuffer> buffer, std::string name) {
    build();
    return bed_.play(std::move(buffer), std::move(name));
}

void AudioEngine::loadBed(std::span<const std::uint8_t> bytes, std::string name,
                          std::function<void(bool)> done) {
    build();
    bed_.load(bytes, std::move(name), std::move(done));
}

void AudioEngine::openInput(std::string_view deviceId) {
    build();
    input_.open(deviceId);
}

void AudioEngine::captureInput(double seconds, std::function<void(HeldBuffer)> done) {
    build();
    input_.capture(seconds, std::move(done));
}

bool AudioEngine::previewCapture(const HeldBuffer& buffer, double level) {
    // An empty capture returns false before any graph is built.
    if (!buffer) return false;
    build();
    return preview_.play(*context_, *masterBus(), buffer, level);
}

bool AudioEngine::startTape() {
    build();
    // The tape head is made once and reused; each start attaches it to the output stage.
    if (tape_ == nullptr) tape_ = std::make_unique<TapeHead>(*context_);
    return tape_->start(*outputStage());
}

void AudioEngine::finishLoads() {
    // Every pending load is polled with true, room loads first, then ambience, bed and anchors.
    finishRoomLoads();
    ambience_.poll(true);
    bed_.poll(true);
    anchors_.poll(true);
}

}  // namespace tovu::engine

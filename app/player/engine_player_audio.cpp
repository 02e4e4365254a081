#include "player/engine_player_audio.h"

#include <exception>
#include <stdexcept>

#include "engine/headphone_check.h"
#include "player/output_routing.h"
#include "webaudio/audio_context.h"

namespace tovu::app {

EnginePlayerAudio::EnginePlayerAudio(engine::AudioEngine& engine,
                                     std::function<void(const std::string&)> diagnostic,
                                     OutputRouting* routing)
    : engine_(engine), diagnostic_(std::move(diagnostic)), routing_(routing) {}

// A missing or refusing device must never end the program: it becomes `false`, and the
// shell shows its audio-device message.
bool EnginePlayerAudio::attempt(const std::function<void()>& step) {
    try {
        step();
        return true;
    } catch (const std::exception& error) {
        if (diagnostic_) diagnostic_(std::string("could not start the audio: ") + error.what());
    } catch (...) {
        if (diagnostic_) diagnostic_("could not start the audio");
    }
    return false;
}

bool EnginePlayerAudio::resume() {
    return attempt([this] {
        // A play after the device went away asks for a device again.
        if (routing_) routing_->reopenIfLost();
        engine_.build();
        auto* realtime = dynamic_cast<webaudio::AudioContext*>(engine_.context());
        if (realtime && realtime->state() == webaudio::AudioContextState::Suspended)
            realtime->resume();
    });
}

// The first tone starts a little after now, so that none of it falls before the render reaches
// the moment it was asked for.
constexpr double HEADPHONE_CHECK_LEAD_SECONDS = 0.05;

bool EnginePlayerAudio::headphoneCheck() {
    return attempt([this] {
        webaudio::BaseAudioContext* context = engine_.context();
        if (context == nullptr) throw std::runtime_error("the audio graph is not built");
        engine::scheduleHeadphoneCheck(*context, context->destination(),
                                       context->currentTime() + HEADPHONE_CHECK_LEAD_SECONDS);
    });
}

bool EnginePlayerAudio::engage() {
    return attempt([this] { engine_.engage(); });
}

std::vector<model::OutputDeviceView> EnginePlayerAudio::outputDevices() {
    std::vector<model::OutputDeviceView> views;
    if (!routing_) return views;
    for (const webaudio::OutputDevice& device : routing_->devices())
        views.push_back(model::OutputDeviceView{device.name, device.isDefault});
    return views;
}

bool EnginePlayerAudio::useOutputDevice(const std::string& name) {
    if (!routing_) return name.empty();
    return attempt([this, &name] { routing_->choose(name); });
}

model::OutputState EnginePlayerAudio::followOutput() {
    if (!routing_) return {};
    const OutputStatus status = routing_->follow();
    return model::OutputState{status.lost, status.fellBack};
}

}  // namespace tovu::app

// The chamber's rooms as the engine installs them: recorded rooms decoded on a worker and
// installed from the frame loop while still asked for, the synthesized room at once, and a
// room shaped from the operator's own recording.
#include <chrono>
#include <exception>
#include <future>
#include <string>
#include <vector>

#include "engine/audio_graph.h"
#include "webaudio/audio_buffer.h"
#include "webaudio/decode.h"

namespace tovu::engine {
using namespace detail;

void AudioEngine::setChamberIR(std::string_view id) {
    chamberIR_ = std::string(id);
    if (graph_) startRoomLoad(chamberIR_);
}

void AudioEngine::startRoomLoad(const std::string& id) {
    const Room& room = findRoom(id);
    const double rate = context_->sampleRate();
    if (room.file.empty()) {
        installImpulse(buildImpulse(rate).impulse, room.id);
        return;
    }
    auto load = std::make_unique<RoomLoad>();
    load->id = id;
    load->impulse = std::async(std::launch::async,
                               [rooms = rooms_, id, rate] { return rooms->resolveRoom(id, rate); });
    roomLoads_.push_back(std::move(load));
}

void AudioEngine::pollRoomLoads(bool wait) {
    for (auto it = roomLoads_.begin(); it != roomLoads_.end();) {
        RoomLoad& load = **it;
        if (!wait && load.impulse.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            ++it;
            continue;
        }
        try {
            Impulse impulse = load.impulse.get();
            // Only the room still asked for is installed; an older request that lands late
            // is dropped.
            if (graph_ && chamberIR_ == load.id) installImpulse(impulse, load.id);
        } catch (const std::exception&) {
            // An undecodable room leaves the previous one sounding.
        }
        it = roomLoads_.erase(it);
    }
}

void AudioEngine::finishRoomLoads() {
    pollRoomLoads(true);
}

void AudioEngine::installImpulse(const Impulse& impulse, std::string_view room) {
    auto buffer =
        context_->createBuffer(2, static_cast<int64_t>(impulse.length()), f32(impulse.sampleRate));
    for (int c = 0; c < 2; ++c) {
        buffer->copyToChannel(impulse.channels[static_cast<std::size_t>(c)].data(),
                              static_cast<int64_t>(impulse.length()), c);
    }
    graph_->convolver.setImpulse(buffer);
    installedRoom_ = std::string(room);
}

void AudioEngine::chamberFromChannels(double rate, std::span<const std::vector<float>> channels) {
    build();
    installImpulse(shapeImpulse(rate, channels), "custom");
    chamberIR_ = "custom";
}

void AudioEngine::chamberFromBuffer(const webaudio::AudioBuffer& buffer) {
    std::vector<std::vector<float>> channels;
    for (int c = 0; c < buffer.numberOfChannels(); ++c) {
        const float* data = buffer.channelData(c);
        channels.emplace_back(data, data + buffer.length());
    }
    chamberFromChannels(buffer.sampleRate(), channels);
}

void AudioEngine::chamberFromRecording(std::span<const std::uint8_t> bytes) {
    build();
    const std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
    const wa::AudioBufferData decoded = wa::decodeAudioData(copy, context_->sampleRate());
    chamberFromChannels(decoded.sampleRate, decoded.channels);
}

}  // namespace tovu::engine

#include "webaudio/audio_bus.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tovu::webaudio {
namespace {

constexpr int N = RENDER_QUANTUM_FRAMES;
constexpr float SQRT_HALF = 0.70710678118654752f;

void addScaled(float* dst, const float* src, float gain) noexcept {
    for (int i = 0; i < N; ++i) dst[i] += gain * src[i];
}

void mixDiscrete(AudioBus& d, const AudioBus& s) noexcept {
    const int n = std::min(d.channels, s.channels);
    for (int c = 0; c < n; ++c) addScaled(d.data[c], s.data[c], 1.0f);
}

// Returns false when the layout pair has no speaker rule (then discrete mixing applies).
bool mixSpeakers(AudioBus& d, const AudioBus& s) noexcept {
    const int in = s.channels;
    const int out = d.channels;
    if (in == 1 && out == 2) {
        addScaled(d.data[0], s.data[0], 1.0f);
        addScaled(d.data[1], s.data[0], 1.0f);
    } else if (in == 1 && out == 4) {
        addScaled(d.data[0], s.data[0], 1.0f);
        addScaled(d.data[1], s.data[0], 1.0f);
    } else if (in == 1 && out == 6) {
        addScaled(d.data[2], s.data[0], 1.0f);
    } else if (in == 2 && (out == 4 || out == 6)) {
        addScaled(d.data[0], s.data[0], 1.0f);
        addScaled(d.data[1], s.data[1], 1.0f);
    } else if (in == 4 && out == 6) {
        addScaled(d.data[0], s.data[0], 1.0f);
        addScaled(d.data[1], s.data[1], 1.0f);
        addScaled(d.data[4], s.data[2], 1.0f);
        addScaled(d.data[5], s.data[3], 1.0f);
    } else if (in == 2 && out == 1) {
        addScaled(d.data[0], s.data[0], 0.5f);
        addScaled(d.data[0], s.data[1], 0.5f);
    } else if (in == 4 && out == 1) {
        for (int c = 0; c < 4; ++c) addScaled(d.data[0], s.data[c], 0.25f);
    } else if (in == 6 && out == 1) {
        addScaled(d.data[0], s.data[0], SQRT_HALF);
        addScaled(d.data[0], s.data[1], SQRT_HALF);
        addScaled(d.data[0], s.data[2], 1.0f);
        addScaled(d.data[0], s.data[4], 0.5f);
        addScaled(d.data[0], s.data[5], 0.5f);
    } else if (in == 4 && out == 2) {
        addScaled(d.data[0], s.data[0], 0.5f);
        addScaled(d.data[0], s.data[2], 0.5f);
        addScaled(d.data[1], s.data[1], 0.5f);
        addScaled(d.data[1], s.data[3], 0.5f);
    } else if (in == 6 && out == 2) {
        addScaled(d.data[0], s.data[0], 1.0f);
        addScaled(d.data[0], s.data[2], SQRT_HALF);
        addScaled(d.data[0], s.data[4], SQRT_HALF);
        addScaled(d.data[1], s.data[1], 1.0f);
        addScaled(d.data[1], s.data[2], SQRT_HALF);
        addScaled(d.data[1], s.data[5], SQRT_HALF);
    } else if (in == 6 && out == 4) {
        addScaled(d.data[0], s.data[0], 1.0f);
        addScaled(d.data[0], s.data[2], SQRT_HALF);
        addScaled(d.data[1], s.data[1], 1.0f);
        addScaled(d.data[1], s.data[2], SQRT_HALF);
        addScaled(d.data[2], s.data[4], 1.0f);
        addScaled(d.data[3], s.data[5], 1.0f);
    } else {
        return false;
    }
    return true;
}

}  // namespace

void AudioBus::clear(int numChannels) noexcept {
    channels = numChannels;
    std::memset(data, 0, sizeof(float) * static_cast<size_t>(numChannels) * N);
}

int computedChannelCount(const ChannelConfig& config, int maxConnected) noexcept {
    switch (config.mode) {
        case ChannelCountMode::Max:
            return std::max(1, maxConnected);
        case ChannelCountMode::ClampedMax:
            return std::max(1, std::min(maxConnected, config.count));
        case ChannelCountMode::Explicit:
            break;
    }
    return config.count;
}

void mixInto(AudioBus& destination, const AudioBus& source, ChannelInterpretation how) noexcept {
    if (source.channels == destination.channels || how == ChannelInterpretation::Discrete ||
        !mixSpeakers(destination, source)) {
        mixDiscrete(destination, source);
    }
}

void copyMixed(AudioBus& destination, const AudioBus& source, ChannelInterpretation how) noexcept {
    if (source.channels == destination.channels) {
        std::memcpy(destination.data, source.data,
                    sizeof(float) * static_cast<size_t>(source.channels) * N);
        return;
    }
    if (source.channels == 1 && destination.channels == 2 &&
        how == ChannelInterpretation::Speakers) {
        std::memcpy(destination.data[0], source.data[0], sizeof(float) * N);
        std::memcpy(destination.data[1], source.data[0], sizeof(float) * N);
        return;
    }
    destination.clear(destination.channels);
    mixInto(destination, source, how);
}

}  // namespace tovu::webaudio

#pragma once
// One render quantum of planar float32 audio, and the standard's channel mixing rules.
#include <cstdint>

namespace tovu::webaudio {

// The W3C Web Audio render quantum.
inline constexpr int RENDER_QUANTUM_FRAMES = 128;
// Widest bus a node can carry; a context may have at most this many output channels.
inline constexpr int MAX_CHANNELS = 8;

enum class ChannelCountMode : uint8_t { Max, ClampedMax, Explicit };
enum class ChannelInterpretation : uint8_t { Speakers, Discrete };

struct ChannelConfig {
    int count = 2;
    ChannelCountMode mode = ChannelCountMode::Max;
    ChannelInterpretation interpretation = ChannelInterpretation::Speakers;
};

struct alignas(64) AudioBus {
    int channels = 1;
    float data[MAX_CHANNELS][RENDER_QUANTUM_FRAMES] = {};

    float* channel(int c) noexcept { return data[c]; }
    const float* channel(int c) const noexcept { return data[c]; }
    // Sets the channel count and zeroes those channels.
    void clear(int numChannels) noexcept;
};

// computedNumberOfChannels of an input whose connections carry `maxConnected` channels at most.
int computedChannelCount(const ChannelConfig& config, int maxConnected) noexcept;

// Adds `source` into `destination` (whose channel count is already set), up- or down-mixing
// as the standard's speaker rules (mono, stereo, quad, 5.1) or discretely.
void mixInto(AudioBus& destination, const AudioBus& source, ChannelInterpretation how) noexcept;

// Copies `source` into `destination`, taking destination.channels as the target layout.
void copyMixed(AudioBus& destination, const AudioBus& source, ChannelInterpretation how) noexcept;

}  // namespace tovu::webaudio

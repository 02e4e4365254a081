/*
 * Builds WAVE file bytes from float channel data: wavHeader writes the RIFF, fmt, optional fact
 * and data chunk headers for a known frame count, appendWavFrames appends interleaved samples, and
 * encodeWav joins the two over an AudioBuffer's first one or two channels. The header states the
 * data size up front, so a caller writing in pieces must append exactly `frames` frames with the
 * same channel count and format.
 */
#include "engine/render/wav.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/little_endian.h"
#include "webaudio/audio_buffer.h"

namespace tovu::engine {
namespace {

constexpr auto put16 = core::appendLe16;
constexpr auto put32 = core::appendLe32;
// Copies the four tag characters, leaving out the literal's terminating NUL.
void putTag(std::vector<std::uint8_t>& out, const char (&tag)[5]) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(tag[i]));
}

}  // namespace

std::int16_t pcm16Sample(float sample) {
    const double x = std::isnan(sample) ? 0.0 : std::clamp(static_cast<double>(sample), -1.0, 1.0);
    // -1 maps to -32768 and 1 to 32767; 0.5 gives 16383.5, truncated to 16383, and -0.5 gives
    // -16384.
    return static_cast<std::int16_t>(x < 0 ? x * 32768 : x * 32767);
}

std::vector<std::uint8_t> wavHeader(std::uint32_t frames, std::uint32_t channels,
                                    std::uint32_t rate, WavSampleFormat format) {
    const bool pcm = format == WavSampleFormat::Pcm16;
    const std::uint32_t bytesPerSample = pcm ? 2 : 4;
    const std::uint32_t dataSize = frames * channels * bytesPerSample;
    const std::uint32_t fmtSize = pcm ? 16 : 18;
    const std::uint32_t factSize = pcm ? 0 : 12;

    std::vector<std::uint8_t> out;
    putTag(out, "RIFF");
    // The RIFF size counts everything after its own field: 100 stereo PCM frames give 4 + 24 + 0 +
    // 8 + 400 = 436 in a 444-byte file; float adds 2 fmt bytes and the 12-byte fact chunk, making
    // a 58-byte header.
    put32(out, 4 + (8 + fmtSize) + factSize + 8 + dataSize);
    putTag(out, "WAVE");
    putTag(out, "fmt ");
    put32(out, fmtSize);
    // Format tag 1 is integer PCM, 3 is IEEE float.
    put16(out, pcm ? 1 : 3);
    put16(out, channels);
    put32(out, rate);
    put32(out, rate * channels * bytesPerSample);
    put16(out, channels * bytesPerSample);
    put16(out, bytesPerSample * 8);
    if (!pcm) {
        // Extension size of the 18-byte fmt chunk: no extra bytes follow.
        put16(out, 0);
        putTag(out, "fact");
        put32(out, 4);
        put32(out, frames);
    }
    putTag(out, "data");
    put32(out, dataSize);
    return out;
}

void appendWavFrames(std::vector<std::uint8_t>& out, const float* const* channels,
                     std::uint32_t channelCount, std::size_t frames, WavSampleFormat format) {
    const bool pcm = format == WavSampleFormat::Pcm16;
    out.reserve(out.size() + frames * channelCount * (pcm ? 2 : 4));
    for (std::size_t i = 0; i < frames; ++i) {
        for (std::uint32_t c = 0; c < channelCount; ++c) {
            const float sample = channels[c][i];
            if (pcm) {
                put16(out, static_cast<std::uint16_t>(pcm16Sample(sample)));
            } else {
                std::uint32_t bits = 0;
                // The float's bit pattern is written unchanged, so float files keep values outside
                // -1..1 and NaN exactly.
                std::memcpy(&bits, &sample, sizeof bits);
                put32(out, bits);
            }
        }
    }
}

std::vector<std::uint8_t> encodeWav(const webaudio::AudioBuffer& buffer, WavSampleFormat format) {
    const auto channels = static_cast<std::uint32_t>(std::min(2, buffer.numberOfChannels()));
    std::vector<const float*> data;
    for (std::uint32_t c = 0; c < channels; ++c)
        data.push_back(buffer.channelData(static_cast<int>(c)));
    std::vector<std::uint8_t> out =
        wavHeader(static_cast<std::uint32_t>(buffer.length()), channels,
                  static_cast<std::uint32_t>(buffer.sampleRate()), format);
    appendWavFrames(out, data.data(), channels, static_cast<std::size_t>(buffer.length()), format);
    return out;
}

}  // namespace tovu::engine

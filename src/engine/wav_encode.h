#pragma once
// RIFF/WAVE encoding of rendered audio: the offline render's files and the input controller's
// recordings.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tovu::webaudio {
class AudioBuffer;
}

namespace tovu::engine {

enum class WavSampleFormat { Pcm16, Float32 };
// A RIFF/WAVE file of the buffer's first two channels (at most), interleaved. 16-bit samples
// are clamped to −1..1, scaled by 32768 below zero and 32767 otherwise, truncated toward zero.
std::vector<std::uint8_t> encodeWav(const webaudio::AudioBuffer& buffer, WavSampleFormat format);
// The same in pieces, for a file written as it is rendered: the header of a file of `frames`
// frames, then the frames themselves, interleaved.
std::vector<std::uint8_t> wavHeader(std::uint32_t frames, std::uint32_t channels,
                                    std::uint32_t rate, WavSampleFormat format);
void appendWavFrames(std::vector<std::uint8_t>& out, const float* const* channels,
                     std::uint32_t channelCount, std::size_t frames, WavSampleFormat format);

}  // namespace tovu::engine

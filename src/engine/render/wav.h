#pragma once
// RIFF/WAVE files of rendered or recorded buffers: 16-bit PCM for the exports and takes,
// 32-bit float for renders that must keep every sample exactly. All integers little-endian.
//
// Thread contract: none; pure functions over their arguments.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tovu::webaudio {
class AudioBuffer;
}

namespace tovu::engine {

enum class WavSampleFormat { Pcm16, Float32 };

// The 16-bit sample of one float: clamped to −1..1 (not a number counts as 0), scaled by 32768
// below zero and by 32767 otherwise, truncated toward zero.
std::int16_t pcm16Sample(float sample);

// The file of the buffer's first two channels (at most), interleaved frame by frame: the
// 44-byte header (fmt chunk of 16 bytes, then "data") and 2 bytes per sample for PCM; for
// float, an 18-byte fmt chunk and a "fact" chunk with the frame count, as non-PCM formats
// require.
std::vector<std::uint8_t> encodeWav(const webaudio::AudioBuffer& buffer,
                                    WavSampleFormat format = WavSampleFormat::Pcm16);

// The same in pieces, for a file written as it is rendered: the header of a file of `frames`
// frames, then the frames themselves, interleaved.
std::vector<std::uint8_t> wavHeader(std::uint32_t frames, std::uint32_t channels,
                                    std::uint32_t rate, WavSampleFormat format);
void appendWavFrames(std::vector<std::uint8_t>& out, const float* const* channels,
                     std::uint32_t channelCount, std::size_t frames, WavSampleFormat format);

}  // namespace tovu::engine

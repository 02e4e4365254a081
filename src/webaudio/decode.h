#pragma once
// decodeAudioData: compressed or PCM audio bytes → planar float audio at the context's rate.
//
// Containers and codecs are whatever the installed libsndfile reads (WAV, Ogg Vorbis, FLAC,
// and MPEG layer III when it was built with it; see decoderSupportsMp3()). The bytes are read
// through libsndfile's virtual I/O straight from memory, to the end of the stream in chunks:
// the frame count a header declares is never trusted (MP3 counts are estimates). The result is
// resampled to `contextRate` with libsamplerate's medium-quality sinc converter, the length
// scaled to round(frames · contextRate / fileRate).
//
// Thread: any non-render thread (it allocates and may take long). Safe to call concurrently.
#include <cstdint>
#include <span>
#include <string>

#include "core/errors.h"
#include "webaudio/audio_buffer.h"

namespace tovu::webaudio {

// The bytes could not be decoded: empty, unrecognised, truncated, or no audio in them.
class EncodingError : public core::TypedError {
  public:
    using core::TypedError::TypedError;
    std::string errorClass() const override { return "EncodingError"; }
};

// Throws EncodingError for undecodable bytes and NotSupportedError for a context rate outside
// 3000..768000 Hz. Never crashes on malformed input.
AudioBufferData decodeAudioData(std::span<const std::uint8_t> bytes, double contextRate);

// Whether the installed libsndfile lists the MPEG major format.
bool decoderSupportsMp3();

}  // namespace tovu::webaudio

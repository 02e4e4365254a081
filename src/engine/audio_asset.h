#pragma once
// Compatible decoding: every audio asset of the application that is not a room impulse (ambience
// layers, material pads and takes, the authored-room bed) is loaded through one decoder that
// prefers the canonical Ogg file and falls back to its WAV copy on a runtime that cannot decode
// Ogg. The decoder remembers what it learnt (unproven, Ogg proven, WAV required), so such a
// runtime pays for one failed Ogg decode and then fetches WAV directly; a recipe always stores
// the Ogg address.
//
// Thread contract: decode() runs on worker threads (it reads files and allocates); the
// capability state is an atomic shared by every call of one decoder.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "webaudio/audio_buffer.h"

namespace tovu::engine {

// A fetch that could not complete: "Could not open audio asset: " + url, and " (" + status + ")"
// when a status is known.
class AudioAssetError : public core::TypedError {
  public:
    using core::TypedError::TypedError;
    std::string errorClass() const override { return "AudioAssetError"; }
};

// The URL with an `.ogg` extension (any case, followed by `?`, `#` or the end) replaced by
// `.wav`; any other URL unchanged.
std::string audioFallbackUrl(std::string_view url);

// The bytes behind a URL, or an AudioAssetError.
using AssetFetcher = std::function<std::vector<std::uint8_t>(std::string_view url)>;
// Encoded bytes → audio at the given rate; throws for bytes it cannot decode.
using AudioDecoder =
    std::function<webaudio::AudioBufferData(std::span<const std::uint8_t>, double rate)>;

// Reads the bank's asset URLs, "assets/bank/<name>", from `bankDir`. Any other URL, a name that
// leaves the folder, an empty `bankDir` and a missing file fail with the status 404; an
// unreadable or oversized file without one.
AssetFetcher fileAssetFetcher(std::filesystem::path bankDir);

class CompatibleAudioDecoder {
  public:
    enum class Capability { Unproven, OggProven, WavRequired };

    // `decode` defaults to the audio service's decoder.
    explicit CompatibleAudioDecoder(AssetFetcher fetcher, AudioDecoder decode = {});

    // The decoded asset at `rate`. Throws AudioAssetError when the file cannot be fetched and
    // the decoder's error when it cannot be decoded (see the class comment for the fallback).
    webaudio::AudioBufferData decode(std::string_view url, double rate);

    Capability capability() const { return capability_.load(); }

  private:
    AssetFetcher fetch_;
    AudioDecoder decode_;
    std::atomic<Capability> capability_{Capability::Unproven};
};

}  // namespace tovu::engine

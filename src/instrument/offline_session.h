#pragma once
// The whole instrument run offline: a real Instrument on an OfflineAudioContext, its frame
// loop stepped at exactly 60 frames per second of audio time. Each frame first renders the
// audio up to the frame's time, then steps the loop (breath, engine update, breath coupling,
// suite, arranger, lenses), so every automation event the clocks schedule lands where it
// would have landed against a device running in real time. The breath noise and the lenses'
// randomness are seeded, so two runs of the same preparation give the same samples.
//
// What the file holds is what leaves the limiter: the limiter is the last stage before the
// destination.
//
// Thread contract: one thread, the caller's.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "instrument/instrument.h"
#include "webaudio/audio_buffer.h"
#include "webaudio/offline_audio_context.h"

namespace tovu::instrument {

inline constexpr double OFFLINE_FRAMES_PER_SECOND = 60;
inline constexpr int OFFLINE_CHANNELS = 2;
// The air noise seed of the offline renders, so every render of one recipe is identical.
inline constexpr std::uint32_t OFFLINE_NOISE_SEED = 0x2F6E2B1;

struct OfflineSessionOptions {
    float sampleRate = 44100;
    double seconds = 10;
    // Engage after preparing, as a listener's play does; false leaves the instrument at
    // standby (nothing is built, nothing sounds).
    bool engage = true;
    // Lenses draw every frame only when a picture is wanted; renders skip them.
    bool drawLenses = false;
    // The aperture in CSS pixels and its device pixel ratio.
    int width = 960;
    int height = 600;
    double devicePixelRatio = 1;
    // The recorded rooms' folder (ShippedAssets::chambersDir()); empty: the synthesized room
    // stands in for each.
    std::filesystem::path chambersDir{};
    // Hands the audio out quantum by quantum as it is rendered instead of keeping it (memory
    // then does not grow with the length, and finish() returns null).
    webaudio::OfflineAudioContext::QuantumSink stream{};
    // The sample bank's folder (ShippedAssets::bankDir()); empty: ambience layers stay silent.
    std::filesystem::path bankDir{};
    // The shipped assets' root (ShippedAssets::root), where SPECIMEN finds its frames; empty:
    // "assets" under the working folder.
    std::filesystem::path assetsDir{};
};

class OfflineSession {
  public:
    // Runs before the first frame, on a fresh instrument at standby (apply the recipe here).
    using Prepare = std::function<void(Instrument&)>;

    // Throws webaudio::NotSupportedError for a rate outside 3000..768000 Hz or a length
    // below one frame; whatever `prepare` throws passes through.
    explicit OfflineSession(const OfflineSessionOptions& options, const Prepare& prepare = {});
    OfflineSession(const OfflineSession&) = delete;
    OfflineSession& operator=(const OfflineSession&) = delete;

    Instrument& instrument() { return *instrument_; }
    webaudio::OfflineAudioContext& context() { return context_; }
    const OfflineSessionOptions& options() const { return options_; }

    // Steps frames up to and including audio time `seconds` (frames past the end of the
    // audio are not stepped).
    void runUntil(double seconds);
    // Steps the remaining frames, renders the rest and returns the whole audio (null when
    // streamed).
    std::shared_ptr<webaudio::AudioBuffer> finish();
    // Whether the frames stepped from now on draw the lenses (a picture needs only the last).
    void setDrawLenses(bool draw) { options_.drawLenses = draw; }
    std::uint64_t framesStepped() const { return frame_; }

  private:
    int64_t audioFrameOf(std::uint64_t frame) const;
    void stepFrame();

    OfflineSessionOptions options_;
    webaudio::OfflineAudioContext context_;  // outlives the instrument that renders into it
    std::unique_ptr<Instrument> instrument_;
    std::uint64_t frame_ = 0;
};

}  // namespace tovu::instrument

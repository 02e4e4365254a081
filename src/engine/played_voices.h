#pragma once
// The engine side of the played instruments: the voices a key or a MIDI note holds, at the
// play bus, and the cache of decoded anchor recordings they (and the recorded carrier pad and
// the struck note) share.
//
// A synth voice is three oscillators of the instrument's wave (0 and ± the engine's detune)
// under one envelope. A material voice is one buffer source of the anchor nearest its pitch,
// shifted by its playback rate; while its recording decodes on a worker the voice is pending.
// The decoded anchor is installed from the frame loop (poll) and kept for the engine's life, so
// a later note on the same anchor starts within the call. A pending voice sounds on arrival only
// if it still holds its id, was not released, and the instrument has not changed since (the
// generation number): a late recording never sounds after its key was let go.
//
// Thread contract: interface thread only. Workers only decode; the render thread is reached
// through node automation alone.
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/audio_asset.h"
#include "engine/material.h"
#include "engine/played.h"

namespace tovu::webaudio {
class AudioBuffer;
class AudioScheduledSourceNode;
class BaseAudioContext;
class GainNode;
}  // namespace tovu::webaudio

namespace tovu::engine {

// Decoded anchor recordings by anchor id, each decoded once.
class AnchorCache {
  public:
    using Ready = std::function<void(std::shared_ptr<webaudio::AudioBuffer>)>;
    explicit AnchorCache(std::shared_ptr<CompatibleAudioDecoder> decoder);
    ~AnchorCache();
    AnchorCache(const AnchorCache&) = delete;
    AnchorCache& operator=(const AnchorCache&) = delete;

    // `ready` hears the anchor's buffer (null when it could not be loaded): at once when it is
    // cached, else from poll() once decoded at `rate`. A failure is not cached: the next fetch
    // tries again.
    void fetch(std::string_view anchor, double rate, Ready ready);
    std::shared_ptr<webaudio::AudioBuffer> cached(std::string_view anchor) const;
    // Delivers the anchors that finished decoding; with `wait`, waits for every load.
    void poll(bool wait);
    bool loading() const { return !loads_.empty(); }

  private:
    struct Load;
    std::shared_ptr<CompatibleAudioDecoder> decoder_;
    std::map<std::string, std::shared_ptr<webaudio::AudioBuffer>, std::less<>> buffers_;
    std::vector<std::unique_ptr<Load>> loads_;
};

// Level of a material voice before velocity and trim: a struck note's recorded onset is its
// attack and sits higher; a pad holds under the field.
inline constexpr double STRUCK_LEVEL = 0.62;
inline constexpr double PAD_LEVEL = 0.34;
inline constexpr double SYNTH_LEVEL = 0.22;
inline constexpr double PAD_ATTACK = 0.035;
inline constexpr double SYNTH_ATTACK = 0.02;
// τ of a release: a struck tail dies naturally, a held tone lifts off.
inline constexpr double STRUCK_RELEASE_TAU = 0.35;
inline constexpr double HELD_RELEASE_TAU = 0.16;

enum class PlayedVoiceKind { Synth, Pad, Struck, Pending };

struct PlayedVoiceView {
    std::string_view id;
    PlayedVoiceKind kind = PlayedVoiceKind::Synth;
    double freq = 0;
};

class PlayedVoices {
  public:
    explicit PlayedVoices(AnchorCache& anchors);
    ~PlayedVoices();
    PlayedVoices(const PlayedVoices&) = delete;
    PlayedVoices& operator=(const PlayedVoices&) = delete;

    void attach(webaudio::BaseAudioContext& context, webaudio::GainNode& playBus);
    bool attached() const { return context_ != nullptr; }

    // Starts one voice of `instrument` for MIDI `note` under `id` (releasing a voice already
    // there). `detune` is the engine's unison detune in cents. Needs attach().
    void noteOn(std::string_view id, double note, double velocity,
                const PlayedInstrument& instrument, double detune);
    bool noteOff(std::string_view id);
    void releaseAll();
    // A new instrument: every voice is released and a load still on its way is dropped.
    void advanceGeneration() { ++generation_; }
    std::uint64_t generation() const { return generation_; }

    // The voices held now (pending ones too), in start order.
    std::vector<PlayedVoiceView> voices() const;
    std::size_t held() const { return voices_.size(); }
    // Calls f(freq) for every voice that sounds now (not the loading ones); allocates nothing.
    template <typename F>
    void forEachSounding(F&& f) const {
        for (const auto& v : voices_) {
            if (v->kind != PlayedVoiceKind::Pending) f(v->freq);
        }
    }

  private:
    struct Voice {
        std::string id;
        std::uint64_t serial = 0;
        PlayedVoiceKind kind = PlayedVoiceKind::Synth;
        double freq = 0;
        std::shared_ptr<webaudio::GainNode> gain;
        std::vector<std::shared_ptr<webaudio::AudioScheduledSourceNode>> sources;
    };
    void startMaterial(const std::string& id, std::uint64_t serial, std::uint64_t generation,
                       const MaterialChoice& choice, double velocity,
                       std::shared_ptr<webaudio::AudioBuffer> buffer);
    Voice* find(std::string_view id);
    void forget(std::uint64_t serial);

    AnchorCache& anchors_;
    webaudio::BaseAudioContext* context_ = nullptr;
    webaudio::GainNode* bus_ = nullptr;
    std::vector<std::unique_ptr<Voice>> voices_;
    std::uint64_t generation_ = 0;
    std::uint64_t serial_ = 0;
    // Ended callbacks outlive nothing: they hold this weakly.
    std::shared_ptr<PlayedVoices*> self_;
};

}  // namespace tovu::engine

/*
 * Sounds the played voices on a Web Audio graph and loads recorded anchors for them. Synth
 * instruments start three oscillators at once. Material instruments enter as Pending, ask
 * AnchorCache::fetch for their anchor, and become Struck or Pad only when startMaterial receives
 * the buffer. The cache decodes on background threads but hands buffers back only from fetch (when
 * already cached) or from poll, so callbacks run on the caller's thread. Callbacks hold a weak
 * pointer to self_, which dies with the PlayedVoices, so a late buffer or ended event after that
 * does nothing.
 */
#include "engine/played_voices.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>

#include "engine/timbre.h"
#include "webaudio/audio_buffer.h"
#include "webaudio/audio_buffer_source_node.h"
#include "webaudio/base_audio_context.h"
#include "webaudio/gain_node.h"
#include "webaudio/oscillator_node.h"

namespace tovu::engine {
namespace {

namespace wa = webaudio;

// AudioParam values are floats, so every double is narrowed here.
float f32(double v) {
    return static_cast<float>(v);
}

// Equal temperament around A4: 69 gives 440 Hz, 57 gives 220 Hz, 81 gives 880 Hz.
double midiHz(double note) {
    return 440 * std::pow(2.0, (note - 69) / 12);
}

// The unison pair sits under the fundamental oscillator.
constexpr double UNISON_GAIN = 0.35;

}  // namespace

// ---------------------------------------------------------------------------------------------
// The anchor cache

struct AnchorCache::Load {
    // The anchor this load decodes, matched by later fetches of the same anchor.
    std::string anchor;
    // Callbacks gathered from every fetch of the anchor while it decodes; one decode serves them
    // all.
    std::vector<Ready> waiting;
    // The decode result, read exactly once by poll.
    std::future<wa::AudioBufferData> audio;
};

AnchorCache::AnchorCache(std::shared_ptr<CompatibleAudioDecoder> decoder)
    : decoder_(std::move(decoder)) {}

AnchorCache::~AnchorCache() = default;

// Looks up with a string_view key; nullptr for an anchor not yet decoded or whose decode failed.
std::shared_ptr<wa::AudioBuffer> AnchorCache::cached(std::string_view anchor) const {
    const auto it = buffers_.find(anchor);
    return it == buffers_.end() ? nullptr : it->second;
}

// A cached anchor calls ready synchronously, and an anchor already loading joins its waiting list.
// Otherwise a decode starts at this rate. Later fetches share that first rate, because buffers are
// kept by anchor alone.
void AnchorCache::fetch(std::string_view anchor, double rate, Ready ready) {
    if (auto buffer = cached(anchor)) {
        ready(std::move(buffer));
        return;
    }
    for (auto& load : loads_) {
        if (load->anchor == anchor) {
            load->waiting.push_back(std::move(ready));
            return;
        }
    }
    auto load = std::make_unique<Load>();
    load->anchor = std::string(anchor);
    load->waiting.push_back(std::move(ready));
    // The task copies the decoder pointer, url and rate, so the background decode never touches
    // the cache itself.
    load->audio = std::async(std::launch::async,
                             [decoder = decoder_, url = "assets/bank/" + load->anchor + ".ogg",
                              rate] { return decoder->decode(url, rate); });
    loads_.push_back(std::move(load));
}

void AnchorCache::poll(bool wait) {
    // Callers hear of their anchors after the list is settled, so a callback may fetch again.
    std::vector<std::pair<std::vector<Ready>, std::shared_ptr<wa::AudioBuffer>>> finished;
    for (auto it = loads_.begin(); it != loads_.end();) {
        Load& load = **it;
        // Without wait only finished decodes are taken; with wait, get() blocks on each load in
        // turn.
        if (!wait && load.audio.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            ++it;
            continue;
        }
        std::shared_ptr<wa::AudioBuffer> buffer;
        // A failed decode is logged and not cached, so a later fetch tries again, and its waiters
        // receive a null buffer.
        try {
            buffer = std::make_shared<wa::AudioBuffer>(load.audio.get());
            buffers_.emplace(load.anchor, buffer);
        } catch (const std::exception& e) {
            std::cerr << "PLAYED material failed: " << load.anchor << ": " << e.what() << "\n";
        }
        finished.emplace_back(std::move(load.waiting), std::move(buffer));
        it = loads_.erase(it);
    }
    for (auto& [waiting, buffer] : finished) {
        for (auto& ready : waiting) ready(buffer);
    }
}

// ---------------------------------------------------------------------------------------------
// The voices

PlayedVoices::PlayedVoices(AnchorCache& anchors)
    : anchors_(anchors), self_(std::make_shared<PlayedVoices*>(this)) {
    voices_.reserve(32);
}

PlayedVoices::~PlayedVoices() = default;

// noteOn and the voice callbacks dereference these, so attach must come before the first note.
void PlayedVoices::attach(wa::BaseAudioContext& context, wa::GainNode& playBus) {
    context_ = &context;
    bus_ = &playBus;
}

PlayedVoices::Voice* PlayedVoices::find(std::string_view id) {
    for (auto& v : voices_)
        if (v->id == id) return v.get();
    return nullptr;
}

// Removal goes by serial, not id, so a stale ended event for an old voice cannot remove a newer
// note under the same id; an unknown serial removes nothing.
void PlayedVoices::forget(std::uint64_t serial) {
    std::erase_if(voices_, [serial](const auto& v) { return v->serial == serial; });
}

void PlayedVoices::noteOn(std::string_view id, double note, double velocity,
                          const PlayedInstrument& instrument, double detune) {
    // Retrigger: an existing voice under this id is released before the new one is built.
    noteOff(id);
    const double f = midiHz(note);
    const double v = std::isfinite(velocity) ? std::clamp(velocity, 0.0, 1.0) : 0.8;
    auto voice = std::make_unique<Voice>();
    voice->id = std::string(id);
    voice->serial = ++serial_;
    voice->freq = f;
    if (instrument.kind == PlayedKind::Synth) {
        const double t = context_->currentTime();
        voice->kind = PlayedVoiceKind::Synth;
        voice->gain = context_->createGain();
        wa::AudioParam& g = voice->gain->gain();
        g.setValueAtTime(0, t);
        // The voice fades in from silence over SYNTH_ATTACK to a level scaled by velocity and the
        // wave's makeup.
        g.linearRampToValueAtTime(f32(SYNTH_LEVEL * v * waveMakeup(instrument.sounds)),
                                  t + SYNTH_ATTACK);
        voice->gain->connect(*bus_);
        const std::string wave(instrument.sounds);
        // detune is in cents: with 6 the oscillators sit at 0, +6 and -6 cents, the side pair at
        // 0.35 gain under the centre at 1.
        const double cents[3] = {0, detune, -detune};
        const double gains[3] = {1, UNISON_GAIN, UNISON_GAIN};
        for (int k = 0; k < 3; ++k) {
            auto osc = context_->createOscillator();
            osc->setType(wave);
            osc->frequency().setValue(f32(f));
            osc->detune().setValue(f32(cents[k]));
            auto level = context_->createGain();
            level->gain().setValue(f32(gains[k]));
            osc->connect(*level);
            level->connect(*voice->gain);
            osc->start(t);
            voice->sources.push_back(std::move(osc));
        }
        voices_.push_back(std::move(voice));
        return;
    }
    // resolve chooses the anchor, playback rate and trim for this frequency.
    const MaterialChoice choice = resolve(instrument.sounds, f);
    voice->kind = PlayedVoiceKind::Pending;
    const std::uint64_t serial = voice->serial;
    // Serial and generation are captured so startMaterial can tell whether this is still the voice
    // wanted.
    const std::uint64_t generation = generation_;
    voices_.push_back(std::move(voice));
    // A cached anchor answers within this call, so the voice starts at once.
    anchors_.fetch(choice.anchor, context_->sampleRate(),
                   [self = std::weak_ptr<PlayedVoices*>(self_), id = std::string(id), serial,
                    generation, choice, v](std::shared_ptr<wa::AudioBuffer> buffer) {
                       // The lock fails once the PlayedVoices is destroyed, and the buffer is then
                       // dropped.
                       if (auto alive = self.lock()) {
                           (*alive)->startMaterial(id, serial, generation, choice, v,
                                                   std::move(buffer));
                       }
                   });
}

void PlayedVoices::startMaterial(const std::string& id, std::uint64_t serial,
                                 std::uint64_t generation, const MaterialChoice& choice,
                                 double velocity, std::shared_ptr<wa::AudioBuffer> buffer) {
    Voice* voice = find(id);
    // Released, retaken by another note, or the instrument changed since: it never sounds.
    if (voice == nullptr || voice->serial != serial || voice->kind != PlayedVoiceKind::Pending ||
        generation != generation_) {
        return;
    }
    // A null buffer means the decode failed; the pending voice is dropped without sounding.
    if (!buffer) {
        forget(serial);
        return;
    }
    const Material& material = getMaterial(choice.material);
    const bool struck = material.kind == MaterialKind::Struck;
    const double t = context_->currentTime();
    auto source = context_->createBufferSource();
    source->setBuffer(buffer);
    source->playbackRate().setValue(f32(choice.rate));
    if (!struck) {
        source->setLoop(true);
        // Played prophet1 voices loop its first 60 s (the deferred length); 0 loops it whole.
        const double loopSeconds =
            material.loopSeconds > 0 ? material.loopSeconds : material.loopSecondsDeferred;
        // A length of 0 leaves the loop points unset so the whole buffer loops; the loop end never
        // passes the buffer's end.
        if (loopSeconds > 0) {
            source->setLoopStart(0);
            source->setLoopEnd(std::min(loopSeconds, buffer->duration()));
        }
    }
    const double level = (struck ? STRUCK_LEVEL : PAD_LEVEL) * velocity * trimGain(choice.trimDb);
    voice->gain = context_->createGain();
    wa::AudioParam& g = voice->gain->gain();
    if (struck) {
        // The recorded onset is the attack.
        g.setValueAtTime(f32(level), t);
    } else {
        g.setValueAtTime(0, t);
        g.linearRampToValueAtTime(f32(level), t + PAD_ATTACK);
    }
    source->connect(*voice->gain);
    voice->gain->connect(*bus_);
    source->start(t);
    if (struck) {
        // Stops once the recording has played out at its rate: a 4 s buffer at rate 0.5 lasts 8 s,
        // so the stop falls at t + 8.1.
        source->stop(t + buffer->duration() / choice.rate + 0.1);
        // A voice already forgotten by noteOff matches nothing here.
        source->setOnEnded([self = std::weak_ptr<PlayedVoices*>(self_), serial] {
            if (auto alive = self.lock()) (*alive)->forget(serial);
        });
    }
    // Only now does the voice leave Pending, so from here noteOff fades it instead of only
    // forgetting it.
    voice->kind = struck ? PlayedVoiceKind::Struck : PlayedVoiceKind::Pad;
    voice->sources.push_back(std::move(source));
}

bool PlayedVoices::noteOff(std::string_view id) {
    Voice* voice = find(id);
    if (voice == nullptr) return false;
    if (voice->kind != PlayedVoiceKind::Pending) {
        const double tau =
            voice->kind == PlayedVoiceKind::Struck ? STRUCK_RELEASE_TAU : HELD_RELEASE_TAU;
        const double t = context_->currentTime();
        wa::AudioParam& g = voice->gain->gain();
        // Held where it stands, so a key let go during its attack does not jump.
        g.cancelAndHoldAtTime(t);
        // The gain approaches zero exponentially with time constant tau.
        g.setTargetAtTime(0, t, tau);
        // Sources stop after eight time constants, when the level is near e^-8 of where it stood,
        // but never sooner than 0.3 s: tau 0.05 gives 0.4 s, tau 0.02 gives 0.3 s.
        for (auto& source : voice->sources) source->stop(t + std::max(0.3, 8 * tau));
    }
    // A pending voice is simply forgotten: its recording arrives to nobody.
    forget(voice->serial);
    return true;
}

// The id is copied because forget destroys the voice it lives in. Each pass removes the front
// voice, so the loop ends.
void PlayedVoices::releaseAll() {
    while (!voices_.empty()) noteOff(std::string(voices_.front()->id));
}

// A snapshot by value; the views do not follow later changes to the voices.
std::vector<PlayedVoiceView> PlayedVoices::voices() const {
    std::vector<PlayedVoiceView> out;
    out.reserve(voices_.size());
    for (const auto& v : voices_) out.push_back({v->id, v->kind, v->freq});
    return out;
}

}  // namespace tovu::engine

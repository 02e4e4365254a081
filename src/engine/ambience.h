#pragma once
// The field library's stacked ambience layers and the bed: recorded loops that enter the chain
// at the source bus, so the instrument treats them like its own voices.
//
// Ambience layers: one per id, kept in the order added. Adding claims the id's slot before its
// recording loads; the decoding runs on a worker and the finished buffer is installed from the
// frame loop (poll) only while the same claim still holds the slot, so a layer removed, or
// removed and added again, while it loaded never sounds twice or late. A layer whose recording
// cannot be fetched or decoded keeps its slot, silent and listed, until removed or cleared.
//
// The bed: one looping recording at a time (a dropped or loaded file, or a held capture).
//
// Thread contract: interface thread only. Workers only decode; the render thread is reached
// through node automation alone, so it never waits for a load.
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/audio_asset.h"
#include "engine/recipe.h"

namespace tovu::webaudio {
class AudioBuffer;
class AudioBufferSourceNode;
class BaseAudioContext;
class GainNode;
}  // namespace tovu::webaudio

namespace tovu::engine {

// A layer's gain is 0.7 × its level: a full-scale layer sits under the drone, not on it.
inline constexpr double AMBIENCE_GAIN = 0.7;
// The bed's gain is 0.8 × the bed level.
inline constexpr double BED_GAIN = 0.8;
inline constexpr double DEFAULT_BED_LEVEL = 0.5;

class AmbienceLayers {
  public:
    explicit AmbienceLayers(std::shared_ptr<CompatibleAudioDecoder> decoder);
    ~AmbienceLayers();
    AmbienceLayers(const AmbienceLayers&) = delete;
    AmbienceLayers& operator=(const AmbienceLayers&) = delete;

    // Where loaded layers sound; called once when the graph is built, before any add.
    void attach(webaudio::BaseAudioContext& context, webaudio::GainNode& bus);

    // An existing id only takes the new level; else claims the slot and starts its load.
    void add(std::string_view id, std::string_view url, double level = 0.5);
    // Forgets the layer; a sounding one fades out (τ 0.5) and stops 2.5 s later.
    void remove(std::string_view id);
    // Level clamped to 0..1; a sounding layer's gain approaches 0.7·level (τ 0.2). Unknown ids
    // are ignored.
    void setLevel(std::string_view id, double level);
    void clear();
    // {id, url, level} in the order added: what a recipe captures.
    std::vector<AmbienceLayer> list() const;

    // Installs the layers whose recordings finished decoding; with `wait`, waits for every
    // load first (offline renders, tests).
    void poll(bool wait);
    bool loading() const { return !loads_.empty(); }
    // How many layers sound now (loaded and still claimed).
    std::size_t sounding() const;

  private:
    struct Layer;
    struct Load;
    Layer* find(std::string_view id);
    void install(Layer& layer, webaudio::AudioBufferData&& audio);

    std::shared_ptr<CompatibleAudioDecoder> decoder_;
    webaudio::BaseAudioContext* context_ = nullptr;
    webaudio::GainNode* bus_ = nullptr;
    std::vector<std::unique_ptr<Layer>> layers_;
    std::vector<std::unique_ptr<Load>> loads_;
    std::uint64_t nextClaim_ = 0;
};

class Bed {
  public:
    Bed();
    ~Bed();
    Bed(const Bed&) = delete;
    Bed& operator=(const Bed&) = delete;

    void attach(webaudio::BaseAudioContext& context, webaudio::GainNode& bedGain);

    // Stops the previous bed at once and loops `buffer` into the bed gain, which approaches
    // 0.8·level (τ 0.4). Returns the buffer. Needs attach().
    std::shared_ptr<webaudio::AudioBuffer> play(std::shared_ptr<webaudio::AudioBuffer> buffer,
                                                std::string name);
    // Decodes a copy of an encoded file on a worker; poll() then plays it and calls `done`
    // with true, or with false when the bytes cannot be decoded (the current bed goes on).
    void load(std::span<const std::uint8_t> bytes, std::string name,
              std::function<void(bool)> done);
    // The bed gain approaches 0 (τ 0.3) and the source stops 1.2 s later.
    void stop();
    // Clamped to 0..1 and stored; while a bed plays its gain approaches 0.8·level (τ 0.15).
    double setLevel(double level);
    double level() const { return level_; }
    bool active() const { return active_; }
    const std::string& name() const { return name_; }

    void poll(bool wait);

  private:
    struct Load;
    webaudio::BaseAudioContext* context_ = nullptr;
    webaudio::GainNode* gain_ = nullptr;
    std::shared_ptr<webaudio::AudioBufferSourceNode> source_;
    double level_ = DEFAULT_BED_LEVEL;
    bool active_ = false;
    std::string name_;
    std::vector<std::unique_ptr<Load>> loads_;
};

}  // namespace tovu::engine

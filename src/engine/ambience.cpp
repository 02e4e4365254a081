#include "engine/ambience.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "webaudio/audio_buffer.h"
#include "webaudio/audio_buffer_source_node.h"
#include "webaudio/base_audio_context.h"
#include "webaudio/decode.h"
#include "webaudio/gain_node.h"

namespace tovu::engine {
namespace {

namespace wa = webaudio;

float f32(double v) {
    return static_cast<float>(v);
}

double clamp01(double v) {
    return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0;
}

// τ 1.2 s: a layer arrives as weather does, not as a switch.
constexpr double LAYER_FADE_IN = 1.2;
constexpr double LAYER_FADE_OUT = 0.5;
constexpr double LAYER_STOP_AFTER = 2.5;
constexpr double LAYER_LEVEL_TAU = 0.2;
constexpr double BED_FADE_IN = 0.4;
constexpr double BED_FADE_OUT = 0.3;
constexpr double BED_STOP_AFTER = 1.2;
constexpr double BED_LEVEL_TAU = 0.15;

template <typename T>
bool ready(std::future<T>& result, bool wait) {
    if (wait) {
        result.wait();
        return true;
    }
    return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// A looping source of `buffer` from its start, into a new gain that starts at 0.
struct Loop {
    std::shared_ptr<wa::AudioBufferSourceNode> source;
    std::shared_ptr<wa::GainNode> gain;
};

Loop startLoop(wa::BaseAudioContext& context, wa::GainNode& bus,
               const std::shared_ptr<wa::AudioBuffer>& buffer) {
    Loop loop;
    loop.gain = context.createGain();
    loop.gain->gain().setValue(0);
    loop.gain->connect(bus);
    loop.source = context.createBufferSource();
    loop.source->setBuffer(buffer);
    loop.source->setLoop(true);
    loop.source->connect(*loop.gain);
    loop.source->start(context.currentTime());
    return loop;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Ambience layers

struct AmbienceLayers::Layer {
    std::string id, url;
    double level = 0.5;
    std::uint64_t claim = 0;
    bool loading = true;
    std::shared_ptr<wa::AudioBufferSourceNode> source;
    std::shared_ptr<wa::GainNode> gain;
};

struct AmbienceLayers::Load {
    std::string id;
    std::uint64_t claim = 0;
    std::future<wa::AudioBufferData> audio;
};

AmbienceLayers::AmbienceLayers(std::shared_ptr<CompatibleAudioDecoder> decoder)
    : decoder_(std::move(decoder)) {}

AmbienceLayers::~AmbienceLayers() = default;

void AmbienceLayers::attach(wa::BaseAudioContext& context, wa::GainNode& bus) {
    context_ = &context;
    bus_ = &bus;
}

AmbienceLayers::Layer* AmbienceLayers::find(std::string_view id) {
    for (auto& layer : layers_)
        if (layer->id == id) return layer.get();
    return nullptr;
}

void AmbienceLayers::add(std::string_view id, std::string_view url, double level) {
    if (find(id) != nullptr) {
        setLevel(id, level);
        return;
    }
    auto layer = std::make_unique<Layer>();
    layer->id = std::string(id);
    layer->url = std::string(url);
    layer->level = clamp01(level);
    layer->claim = ++nextClaim_;
    auto load = std::make_unique<Load>();
    load->id = layer->id;
    load->claim = layer->claim;
    // Decoded anew on every add: a recording is heard rarely enough that a cache would only
    // hold memory.
    load->audio = std::async(
        std::launch::async,
        [decoder = decoder_, url = layer->url, rate = static_cast<double>(context_->sampleRate())] {
            return decoder->decode(url, rate);
        });
    layers_.push_back(std::move(layer));
    loads_.push_back(std::move(load));
}

void AmbienceLayers::remove(std::string_view id) {
    const auto it = std::find_if(layers_.begin(), layers_.end(),
                                 [&](const auto& layer) { return layer->id == id; });
    if (it == layers_.end()) return;
    Layer& layer = **it;
    if (layer.source) {
        const double t = context_->currentTime();
        layer.gain->gain().cancelScheduledValues(t);
        layer.gain->gain().setTargetAtTime(0, t, LAYER_FADE_OUT);
        layer.source->stop(t + LAYER_STOP_AFTER);
    }
    // Its load, if any, runs on and is dropped on arrival: the claim left with the layer.
    layers_.erase(it);
}

void AmbienceLayers::setLevel(std::string_view id, double level) {
    Layer* layer = find(id);
    if (layer == nullptr) return;
    layer->level = clamp01(level);
    if (layer->gain) {
        const double t = context_->currentTime();
        layer->gain->gain().cancelScheduledValues(t);
        layer->gain->gain().setTargetAtTime(f32(AMBIENCE_GAIN * layer->level), t, LAYER_LEVEL_TAU);
    }
}

void AmbienceLayers::clear() {
    while (!layers_.empty()) remove(layers_.front()->id);
}

std::vector<AmbienceLayer> AmbienceLayers::list() const {
    std::vector<AmbienceLayer> out;
    out.reserve(layers_.size());
    for (const auto& layer : layers_) out.push_back({layer->id, layer->url, layer->level});
    return out;
}

std::size_t AmbienceLayers::sounding() const {
    return static_cast<std::size_t>(
        std::count_if(layers_.begin(), layers_.end(),
                      [](const auto& layer) { return layer->source != nullptr; }));
}

void AmbienceLayers::install(Layer& layer, wa::AudioBufferData&& audio) {
    auto buffer = std::make_shared<wa::AudioBuffer>(std::move(audio));
    Loop loop = startLoop(*context_, *bus_, buffer);
    loop.gain->gain().setTargetAtTime(f32(AMBIENCE_GAIN * layer.level), context_->currentTime(),
                                      LAYER_FADE_IN);
    layer.source = std::move(loop.source);
    layer.gain = std::move(loop.gain);
}

void AmbienceLayers::poll(bool wait) {
    for (auto it = loads_.begin(); it != loads_.end();) {
        Load& load = **it;
        if (!ready(load.audio, wait)) {
            ++it;
            continue;
        }
        Layer* layer = find(load.id);
        // Only the current claim of an id ever sounds.
        const bool claimed = layer != nullptr && layer->claim == load.claim;
        try {
            wa::AudioBufferData audio = load.audio.get();
            if (claimed) install(*layer, std::move(audio));
        } catch (const std::exception&) {
            // The layer keeps its slot, silent and listed; nothing is reported.
        }
        if (claimed) layer->loading = false;
        it = loads_.erase(it);
    }
}

// ---------------------------------------------------------------------------------------------
// The bed

struct Bed::Load {
    std::string name;
    std::function<void(bool)> done;
    std::future<wa::AudioBufferData> audio;
};

Bed::Bed() = default;
Bed::~Bed() = default;

void Bed::attach(wa::BaseAudioContext& context, wa::GainNode& bedGain) {
    context_ = &context;
    gain_ = &bedGain;
}

std::shared_ptr<wa::AudioBuffer> Bed::play(std::shared_ptr<wa::AudioBuffer> buffer,
                                           std::string name) {
    const double t = context_->currentTime();
    if (source_) source_->stop(t);
    source_ = context_->createBufferSource();
    source_->setBuffer(buffer);
    source_->setLoop(true);
    source_->connect(*gain_);
    source_->start(t);
    active_ = true;
    name_ = std::move(name);
    gain_->gain().cancelScheduledValues(t);
    gain_->gain().setTargetAtTime(f32(BED_GAIN * level_), t, BED_FADE_IN);
    return buffer;
}

void Bed::load(std::span<const std::uint8_t> bytes, std::string name,
               std::function<void(bool)> done) {
    auto load = std::make_unique<Load>();
    load->name = std::move(name);
    load->done = std::move(done);
    load->audio = std::async(std::launch::async,
                             [copy = std::vector<std::uint8_t>(bytes.begin(), bytes.end()),
                              rate = static_cast<double>(context_->sampleRate())] {
                                 return wa::decodeAudioData(copy, rate);
                             });
    loads_.push_back(std::move(load));
}

void Bed::stop() {
    active_ = false;
    name_.clear();
    if (gain_ == nullptr) return;
    const double t = context_->currentTime();
    gain_->gain().cancelScheduledValues(t);
    gain_->gain().setTargetAtTime(0, t, BED_FADE_OUT);
    if (source_) source_->stop(t + BED_STOP_AFTER);
}

double Bed::setLevel(double level) {
    if (!std::isfinite(level)) return level_;
    level_ = std::clamp(level, 0.0, 1.0);
    if (active_ && gain_ != nullptr) {
        const double t = context_->currentTime();
        gain_->gain().cancelScheduledValues(t);
        gain_->gain().setTargetAtTime(f32(BED_GAIN * level_), t, BED_LEVEL_TAU);
    }
    return level_;
}

void Bed::poll(bool wait) {
    // Callers hear of their loads after the list is settled, so a callback may load again.
    std::vector<std::pair<std::function<void(bool)>, bool>> finished;
    for (auto it = loads_.begin(); it != loads_.end();) {
        Load& load = **it;
        if (!ready(load.audio, wait)) {
            ++it;
            continue;
        }
        bool ok = false;
        try {
            play(std::make_shared<wa::AudioBuffer>(load.audio.get()), load.name);
            ok = true;
        } catch (const std::exception&) {
            // An unreadable recording leaves the current bed playing.
        }
        if (load.done) finished.emplace_back(std::move(load.done), ok);
        it = loads_.erase(it);
    }
    for (auto& [done, ok] : finished) done(ok);
}

}  // namespace tovu::engine

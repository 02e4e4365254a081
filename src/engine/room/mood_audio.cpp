/*
 * Drives a room's audio graph from the interface: the room and its handle values compile into a
 * blueprint, the Graph is built from it on the first engage, and afterwards each control change
 * becomes scheduled parameter moves on that graph. Handles, route, master level and bed switch are
 * stored whether or not the graph exists, so a later build or engage picks them up. Material is a
 * decoded recording looped into sourceBus or a live capture stream; its bytes or device are kept
 * so replaceRoom can close, rebuild and resume it.
 */
#include "engine/room/mood_audio.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

#include "engine/room/mood_audio_graph.h"
#include "webaudio/audio_context.h"
#include "webaudio/decode.h"
#include "webaudio/line_input_node.h"

namespace tovu::engine {
namespace {

using room_detail::BED_MOTION;
using room_detail::dampingFor;
using room_detail::WET_MOTION;

// τ 0.18 s: the room opens like a door, not a switch.
constexpr double ENGAGE_TAU = 0.18;
constexpr double MASTER_TAU = 0.1;
// τ 2 ms moves a route at once without a click; 80 ms crossfades it.
constexpr double ROUTE_TAU_IMMEDIATE = 0.002;
constexpr double ROUTE_TAU = 0.08;
constexpr double MODE_TAU = 0.08;
// The space and the bed follow a handle more slowly than the body, so a sweep of the handle
// is heard as the body's colour first and the air's after.
constexpr double SPACE_TAU = 0.14;
constexpr double BED_TAU = 0.18;
// Applied to the analyser's RMS in meter(): an RMS of 0.1 reads as 0.32.
constexpr double METER_SCALE = 3.2;
constexpr const char* LIVE_INPUT_NAME = "LIVE INPUT";
constexpr const char* BED_FALLBACK_ERROR = "the bed could not be opened";

float f32(double value) {
    return static_cast<float>(value);
}

// Adds a target ramp on top of whatever is already scheduled; settle below cancels first.
void approach(wa::AudioParam& param, double target, double t, double tau) {
    param.setTargetAtTime(f32(target), t, tau);
}

// Cancels what was scheduled from `t` on, then approaches the target.
void settle(wa::AudioParam& param, double target, double t, double tau) {
    param.cancelScheduledValues(t);
    param.setTargetAtTime(f32(target), t, tau);
}

// Copies each decoded channel into a new AudioBuffer of the decoded length and rate; the channel
// count comes from the decoded data.
std::shared_ptr<wa::AudioBuffer> toBuffer(wa::AudioBufferData&& data) {
    auto buffer = std::make_shared<wa::AudioBuffer>(static_cast<int>(data.channels.size()),
                                                    data.length, data.sampleRate);
    for (std::size_t c = 0; c < data.channels.size(); ++c)
        buffer->copyToChannel(data.channels[c].data(), data.length, static_cast<int>(c));
    return buffer;
}

// The loop starts at the context's current time, already connected to `into`; the caller keeps the
// returned node to stop it later.
std::shared_ptr<wa::AudioBufferSourceNode> loopSource(wa::BaseAudioContext& ctx,
                                                      const std::shared_ptr<wa::AudioBuffer>& buf,
                                                      wa::AudioNode& into) {
    auto source = ctx.createBufferSource();
    source->setBuffer(buf);
    source->setLoop(true);
    source->connect(into);
    source->start(ctx.currentTime());
    return source;
}

}  // namespace

const char* roomRouteName(RoomRoute route) {
    return route == RoomRoute::Ring ? "ring" : "place";
}

// The blueprint is compiled from default handle values at once, so blueprint() and handles() are
// valid before any audio context exists.
MoodAudio::MoodAudio(MoodAudioOptions options, const AuthoredRoom& room)
    : options_(std::move(options)),
      room_(room),
      handles_(defaultHandleValues(room_)),
      blueprint_(compileRoom(room_, handles_)),
      bedEnabled_(room_.bed.enabled) {}

MoodAudio::~MoodAudio() {
    close();
}

double MoodAudio::now() const {
    return context_->currentTime();
}

void MoodAudio::build() {
    // Built at most once per context: the graph stays until close() resets it.
    if (graph_) return;
    std::shared_ptr<wa::BaseAudioContext> context = options_.context ? options_.context() : nullptr;
    // A missing factory and a factory returning nullptr both end here, with context_ and graph_
    // still unset.
    if (!context) throw RoomError("Web Audio is unavailable.");
    context_ = std::move(context);
    graph_ = std::make_unique<Graph>(*context_, blueprint_);
    // Set directly rather than ramped because the graph is new; a disabled bed starts at 0.
    graph_->bedGain->gain().setValue(f32(bedEnabled_ ? blueprint_.bed.gain : 0));
    // Both route gains are built at 0, so this instant switch makes the stored route audible from
    // the first sample.
    applyRoute(0);
}

void MoodAudio::engage() {
    build();
    // Only a real-time context is resumed; any other context is left as it is.
    if (auto* realtime = dynamic_cast<wa::AudioContext*>(context_.get());
        realtime != nullptr && realtime->state() == wa::AudioContextState::Suspended)
        realtime->resume();
    engaged_ = true;
    // Cancels a release still scheduled by disengage, then approaches the stored master level.
    settle(graph_->master->gain(), masterLevel_, now(), ENGAGE_TAU);
    // Loads only while no bed source exists; a failed load leaves graph_->bed empty, so the next
    // engage tries again.
    if (bedEnabled_ && !graph_->bed) loadBed();
}

void MoodAudio::disengage(double release) {
    // Cleared even without a graph, so setMaster afterwards only stores its value.
    engaged_ = false;
    if (!graph_) return;
    // The 1 ms floor keeps a zero or negative release from giving the ramp a non-positive time
    // constant.
    settle(graph_->master->gain(), 0, now(), std::max(release, 0.001));
}

double MoodAudio::setMaster(double value) {
    // NaN is ignored and the current level returned; infinities clamp to 0 or 1.
    if (std::isnan(value)) return masterLevel_;
    masterLevel_ = std::clamp(value, 0.0, 1.0);
    // While disengaged only the stored level changes; the next engage settles to it.
    if (graph_ && engaged_) settle(graph_->master->gain(), masterLevel_, now(), MASTER_TAU);
    return masterLevel_;
}

void MoodAudio::setRoute(RoomRoute route, bool immediate) {
    route_ = route;
    // Without a graph the route is only stored; build() applies it instantly.
    if (graph_) applyRoute(immediate ? ROUTE_TAU_IMMEDIATE : ROUTE_TAU);
}

void MoodAudio::setRoute(std::string_view route, bool immediate) {
    // Only these exact, lower-case names are accepted.
    if (route == "place") return setRoute(RoomRoute::Place, immediate);
    if (route == "ring") return setRoute(RoomRoute::Ring, immediate);
    throw RoomError("Unknown room route: " + std::string(route));
}

// tau 0 sets the gains at once (the route a fresh graph starts on).
void MoodAudio::applyRoute(double tau) {
    const bool ring = route_ == RoomRoute::Ring;
    wa::AudioParam& place = graph_->placeGain->gain();
    wa::AudioParam& ringing = graph_->ringGain->gain();
    if (tau <= 0) {
        place.setValue(ring ? 0.0f : 1.0f);
        ringing.setValue(ring ? 1.0f : 0.0f);
        return;
    }
    // Both ramps start now with the same τ, so one path fades out while the other fades in.
    approach(place, ring ? 0 : 1, now(), tau);
    approach(ringing, ring ? 1 : 0, now(), tau);
}

double MoodAudio::setHandle(std::string_view id, double value) {
    const RoomHandle* handle = room_.handle(id);
    if (handle == nullptr) throw RoomError("The room does not expose " + std::string(id) + ".");
    // For a handle ranged 0..1, 1.4 stores 1; NaN or an infinity stores the handle's default
    // instead.
    const double stored =
        std::isfinite(value) ? std::clamp(value, handle->min, handle->max) : handle->defaultValue;
    // Every entry with this id takes the value; the id was already checked against the room.
    for (HandleValue& v : handles_)
        if (v.id == id) v.value = stored;
    // Recompiled even before a build, so the next build starts from the new values.
    blueprint_ = compileRoom(room_, handles_);
    if (graph_) applyBlueprint(MODE_TAU);
    return stored;
}

// What the handles move: the body's modes (τ `modeTau`), then with τ 0.14 the damping, the bed
// filter and gain and the motion depths.
void MoodAudio::applyBlueprint(double modeTau) {
    const double t = now();
    // Modes are matched by index, so the blueprint must keep the mode count the graph was built
    // with.
    for (std::size_t i = 0; i < graph_->modes.size(); ++i) {
        const CompiledMode& mode = blueprint_.modes[i];
        approach(graph_->modes[i].filter->frequency(), mode.frequency, t, modeTau);
        approach(graph_->modes[i].filter->Q(), mode.q, t, modeTau);
        approach(graph_->modes[i].gain->gain(), mode.gain, t, modeTau);
    }
    // The damping frequency gets the same cap below half the sample rate as at build.
    const double damping = dampingFor(blueprint_.space.dampingHz, context_->sampleRate());
    for (Graph::Line& line : graph_->lines)
        approach(line.damping->frequency(), damping, t, SPACE_TAU);
    approach(graph_->bedFilter->frequency(), blueprint_.bed.filterHz, t, SPACE_TAU);
    applyBedGain(SPACE_TAU);
    approach(graph_->wetMotion->gain(), blueprint_.spatial.motionDepth * WET_MOTION, t, SPACE_TAU);
    approach(graph_->bedMotion->gain(), blueprint_.spatial.motionDepth * BED_MOTION, t, SPACE_TAU);
}

void MoodAudio::applyBedGain(double tau) {
    // A disabled bed only ramps to 0; its source keeps looping, so enabling it again resumes the
    // same loop.
    approach(graph_->bedGain->gain(), bedEnabled_ ? blueprint_.bed.gain : 0, now(), tau);
}

void MoodAudio::setBed(bool enabled) {
    bedEnabled_ = enabled;
    if (!graph_) return;
    if (enabled && !graph_->bed) loadBed();
    applyBedGain(BED_TAU);
}

// Decodes the bed once per room (the buffer is kept until the room is replaced) and loops it.
// Any failure leaves the room sounding without its bed and says why in bedError().
void MoodAudio::loadBed() {
    const double rate = context_->sampleRate();
    // A cached buffer decoded at another rate, as after a build on a context with a different
    // rate, is dropped and decoded again.
    if (!bedBuffer_ || bedBuffer_->sampleRate() != rate) {
        bedBuffer_.reset();
        // An empty asset means no bed: returns with no source and without touching bedError_.
        if (room_.bed.asset.empty()) return;
        try {
            if (!options_.bedLoader) throw RoomError(BED_FALLBACK_ERROR);
            // bedBuffer_ was reset above, so on any failure it stays empty and the next load calls
            // the loader again.
            bedBuffer_ = toBuffer(options_.bedLoader(room_.bed.asset, rate));
        } catch (const std::exception& error) {
            const std::string message = error.what();
            bedError_ = message.empty() ? BED_FALLBACK_ERROR : message;
            return;
        }
    }
    // Cleared only on success, so an error stays visible until a bed actually starts.
    bedError_.clear();
    graph_->bed = loopSource(*context_, bedBuffer_, *graph_->bedFilter);
}

bool MoodAudio::bedPlaying() const {
    return graph_ && graph_->bed;
}

MaterialInfo MoodAudio::loadMaterial(std::span<const std::uint8_t> bytes, std::string name) {
    engage();
    stopMaterial();
    // The bytes are copied before decoding and stored only after playMaterial returns, so a failed
    // decode leaves no bytes for replaceRoom to replay.
    std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
    auto buffer = toBuffer(wa::decodeAudioData(copy, context_->sampleRate()));
    MaterialInfo info = playMaterial(std::move(buffer), std::move(name));
    materialBytes_ = std::move(copy);
    return info;
}

MaterialInfo MoodAudio::playMaterial(std::shared_ptr<wa::AudioBuffer> buffer, std::string name) {
    engage();
    // This also clears materialBytes_, which loadMaterial refills after this returns.
    stopMaterial();
    graph_->material = loopSource(*context_, buffer, *graph_->sourceBus);
    materialName_ = std::move(name);
    return {materialName_, buffer->duration(), buffer->numberOfChannels()};
}

void MoodAudio::useLiveInput(std::string_view deviceId) {
    engage();
    stopMaterial();
    // The previous material is already stopped when this throws, so a refused input leaves no
    // material playing.
    if (!options_.capture)
        throw wa::InputOpenError("NotFoundError", "No audio input is available.");
    // If open throws, no stream is stored and nothing is connected to sourceBus.
    liveStream_ = options_.capture->open(deviceId, context_->sampleRate());
    liveDevice_ = deviceId;
    auto input = context_->createLineInput();
    input->setFeed(liveStream_->feed());
    input->connect(*graph_->sourceBus);
    graph_->material = std::move(input);
    materialName_ = LIVE_INPUT_NAME;
}

void MoodAudio::stopMaterial() {
    materialBytes_.clear();
    materialName_.clear();
    if (graph_ && graph_->material) {
        // Buffer sources are stopped at the current time; other material, such as the line input,
        // is disconnected instead.
        if (auto* source = dynamic_cast<wa::AudioBufferSourceNode*>(graph_->material.get()))
            source->stop(now());
        else
            graph_->material->disconnect();
        if (auto* line = dynamic_cast<wa::LineInputNode*>(graph_->material.get()))
            line->setFeed(nullptr);
        graph_->material.reset();
    }
    // The stream is stopped even when no graph exists.
    if (liveStream_) {
        liveStream_->stop();
        liveStream_.reset();
    }
}

void MoodAudio::replaceRoom(const core::Json& candidate) {
    replaceRoom(normaliseRoom(candidate));
}

void MoodAudio::replaceRoom(const AuthoredRoom& room) {
    // Captured before close(), because close() runs stopMaterial, which clears the bytes, the name
    // and the live stream.
    const bool wasEngaged = engaged_;
    std::vector<std::uint8_t> bytes = materialBytes_;
    const std::string name = materialName_;
    const std::string liveDevice = liveStream_ ? liveDevice_ : std::string();
    const bool live = liveStream_ != nullptr;
    close();
    // Route and master level are not reset, so they carry over to the new room.
    room_ = room;
    handles_ = defaultHandleValues(room_);
    blueprint_ = compileRoom(room_, handles_);
    bedEnabled_ = room_.bed.enabled;
    bedBuffer_.reset();
    bedError_.clear();
    if (wasEngaged) engage();
    // Material is reloaded even when the room was not engaged, and reloading engages it; a live
    // input clears the bytes, so at most one of these two branches runs.
    if (!bytes.empty()) loadMaterial(bytes, name);
    if (live) useLiveInput(liveDevice);
}

double MoodAudio::meter() {
    if (!graph_) return 0;
    // The 1024-byte buffer is reused between calls.
    timeDomain_.resize(ROOM_ANALYSER_FFT);
    graph_->analyser->getByteTimeDomainData(timeDomain_);
    double sum = 0;
    for (std::uint8_t v : timeDomain_) {
        // Bytes centre on 128: 128 is silence and 0 is -1; a steady sine of amplitude 0.1 gives an
        // RMS near 0.071, read as about 0.23.
        const double x = (static_cast<double>(v) - 128) / 128;
        sum += x * x;
    }
    return std::min(1.0, std::sqrt(sum / ROOM_ANALYSER_FFT) * METER_SCALE);
}

std::span<const std::uint8_t> MoodAudio::spectrum() {
    if (!graph_) return {};
    // Half the FFT size, 512 bins.
    spectrum_.resize(ROOM_ANALYSER_FFT / 2);
    graph_->analyser->getByteFrequencyData(spectrum_);
    return spectrum_;
}

void MoodAudio::close() {
    if (graph_) {
        stopMaterial();
        if (graph_->bed) graph_->bed->stop(now());
        // Unhooked from the destination and with its clock stopped, the old graph holds nothing
        // the context must keep, so a context that outlives the room lets it go.
        graph_->motion->stop(now());
        // Cutting the master from the analyser unhooks the whole old graph from the destination.
        graph_->master->disconnect();
        graph_.reset();
    }
    // Any other context is only released, never closed; a real-time one is closed unless it
    // already is.
    if (auto* realtime = dynamic_cast<wa::AudioContext*>(context_.get()))
        if (realtime->state() != wa::AudioContextState::Closed) realtime->close();
    context_.reset();
    // The engine can engage again afterwards and then builds on a new context from the factory.
    engaged_ = false;
}

}  // namespace tovu::engine

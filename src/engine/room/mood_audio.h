#pragma once
// MoodAudio: the room engine. It builds an audio graph from a room's blueprint and plays a
// source (a decoded recording, looped, or the live input) through it:
//
//   source → sourceBus ─┬→ placeGain ───────────────────────────────┐
//                       └→ ringGain → 12 × (bandpass → gain) → bodySum ┴→ spaceInput
//   spaceInput → dryGain → master
//   spaceInput → pre-delay → 4 delay lines (delay → damping lowpass → panner) → wetSum
//                              ↑ Hadamard feedback × decay × 0.49 ┘       → wet panner → master
//   bed loop → lowpass → bed panner → bedGain → master
//   master → analyser → limiter → destination
//
// A slow sine moves the wet and bed panners; it is a control clock only (the room has no synth
// and no drone). The graph is built on the first engage on a context the caller's factory
// gives, so the same engine plays in real time and offline; close() forgets the graph and
// closes a real-time context.
//
// Every change approaches its target with a stated time constant, so handles, routes and the
// master never click. Decoding (material and bed) happens on the calling thread.
//
// Thread contract: interface thread only; the render thread is reached through node automation.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "engine/room/room.h"
#include "engine/room/room_compile.h"
#include "webaudio/audio_buffer.h"
#include "webaudio/sinks/media_capture.h"

namespace tovu::webaudio {
class BaseAudioContext;
}

namespace tovu::engine {

inline constexpr double ROOM_MASTER_DEFAULT = 0.82;
inline constexpr double ROOM_SOURCE_LEVEL = 0.92;
inline constexpr int ROOM_ANALYSER_FFT = 1024;
inline constexpr double ROOM_ANALYSER_SMOOTHING = 0.82;

enum class RoomRoute { Place, Ring };
// "place" or "ring".
const char* roomRouteName(RoomRoute route);

struct MaterialInfo {
    std::string name;
    double duration = 0;  // seconds
    int channels = 0;
};

// Gives the context a room plays on; nullptr (or no factory) means no audio service.
using RoomContextFactory = std::function<std::shared_ptr<webaudio::BaseAudioContext>()>;
// The bed's asset decoded at `rate`; throws (any std::exception) when it cannot be.
using RoomBedLoader = std::function<webaudio::AudioBufferData(std::string_view asset, double rate)>;

struct MoodAudioOptions {
    // A constructor rather than an aggregate, so callers name only what they use.
    MoodAudioOptions(RoomContextFactory context = {}, RoomBedLoader bedLoader = {},
                     std::shared_ptr<webaudio::MediaCapture> capture = {})
        : context(std::move(context)),
          bedLoader(std::move(bedLoader)),
          capture(std::move(capture)) {}

    RoomContextFactory context;
    // Without one every bed stays silent and says so in bedError().
    RoomBedLoader bedLoader;
    // The system's inputs (the instrument's own capture service); without one the live input
    // is refused as "NotFoundError".
    std::shared_ptr<webaudio::MediaCapture> capture;
};

class MoodAudio {
  public:
    explicit MoodAudio(MoodAudioOptions options, const AuthoredRoom& room = COPPER_COAST());
    ~MoodAudio();
    MoodAudio(const MoodAudio&) = delete;
    MoodAudio& operator=(const MoodAudio&) = delete;

    // Builds on the first call (RoomError "Web Audio is unavailable." without a context),
    // resumes a suspended real-time context, and brings the master to its level (τ 0.18).
    // A bed that cannot be loaded never fails engage: bedError() says why and the room sounds
    // without it.
    void engage();
    // The master settles to 0 with τ `release`: the delay tail rings out.
    void disengage(double release = 0.9);
    // Clamped to 0..1 and stored; while engaged the master approaches it (τ 0.1).
    double setMaster(double value);
    // `place` sends the source straight into the space, `ring` through the modal body first
    // (τ 0.002 immediate, else 0.08).
    void setRoute(RoomRoute route, bool immediate = false);
    // RoomError "Unknown room route: " + name for anything but "place" and "ring".
    void setRoute(std::string_view route, bool immediate = false);
    // RoomError "The room does not expose " + id + "." for an id the room lacks. Clamps to the
    // handle's range, stores and returns the value; when built, recompiles and moves the modes
    // (τ 0.08), the damping, the bed filter and gain and the motion depths (τ 0.14). Delays and
    // feedback do not follow handles.
    double setHandle(std::string_view id, double value);
    void setBed(bool enabled);
    // Engages, stops the current material, decodes a copy of `bytes` (webaudio::EncodingError
    // when it cannot) and loops it into the room.
    MaterialInfo loadMaterial(std::span<const std::uint8_t> bytes, std::string name = "material");
    // The same for audio already decoded (at the context's rate).
    MaterialInfo playMaterial(std::shared_ptr<webaudio::AudioBuffer> buffer, std::string name);
    // Engages, stops the current material and opens `deviceId` (empty: the default input) on
    // the capture service as a raw two-channel line into the room; the material name becomes
    // "LIVE INPUT". Throws webaudio::InputOpenError (nothing then plays).
    void useLiveInput(std::string_view deviceId);
    void stopMaterial();
    // Normalises the candidate, closes, takes the room with its default handles and bed, engages
    // again if it was engaged and reloads the recorded material or reopens the live input it was
    // playing.
    void replaceRoom(const core::Json& candidate);
    void replaceRoom(const AuthoredRoom& room);
    // The analyser's level: RMS of its 1024 byte samples read as (v − 128)/128, × 3.2, at most
    // 1; 0 before the graph exists.
    double meter();
    // The analyser's 512 byte frequency bins; empty before the graph exists. Storage reused.
    std::span<const std::uint8_t> spectrum();
    // Stops material and bed, closes a real-time context and forgets the graph.
    void close();

    const AuthoredRoom& room() const { return room_; }
    const HandleValues& handles() const { return handles_; }
    const RoomBlueprint& blueprint() const { return blueprint_; }
    RoomRoute route() const { return route_; }
    bool bedEnabled() const { return bedEnabled_; }
    bool engaged() const { return engaged_; }
    double masterLevel() const { return masterLevel_; }
    const std::string& materialName() const { return materialName_; }
    const std::string& bedError() const { return bedError_; }
    bool built() const { return graph_ != nullptr; }
    // The context once built, else nullptr.
    webaudio::BaseAudioContext* context() const { return context_.get(); }
    // Whether the bed's recording is looping now.
    bool bedPlaying() const;

  private:
    struct Graph;

    void build();
    void loadBed();
    void applyRoute(double tau);
    void applyBlueprint(double tau);
    void applyBedGain(double tau);
    double now() const;

    MoodAudioOptions options_;
    AuthoredRoom room_;
    HandleValues handles_;
    RoomBlueprint blueprint_;
    RoomRoute route_ = RoomRoute::Place;
    bool bedEnabled_ = true;
    bool engaged_ = false;
    double masterLevel_ = ROOM_MASTER_DEFAULT;
    std::string materialName_;
    std::vector<std::uint8_t> materialBytes_;
    // The open live input (while the material is "LIVE INPUT") and the device it was asked on.
    std::unique_ptr<webaudio::CaptureStream> liveStream_;
    std::string liveDevice_;
    std::string bedError_;
    std::shared_ptr<webaudio::AudioBuffer> bedBuffer_;  // kept until the room is replaced
    std::vector<std::uint8_t> spectrum_;
    std::vector<std::uint8_t> timeDomain_;
    std::shared_ptr<webaudio::BaseAudioContext> context_;
    std::unique_ptr<Graph> graph_;
};

}  // namespace tovu::engine

// The signal path's arithmetic on the `tovu eval` door: the soft-clip curve, the shimmer
// register, the chamber pair, the aperture, the performance stutter, the synthesized room,
// impulse shaping and the harmonic fingerprint.
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/eval.h"
#include "engine/chamber.h"
#include "engine/timbre.h"

namespace tovu::cli {

namespace {

using namespace tovu::engine;

// Bounds that keep a malformed request from exhausting memory.
constexpr double MAX_CURVE_POINTS = 1 << 20;
constexpr std::size_t MAX_SAMPLES = 1 << 24;

std::vector<float> samplesOf(const Json& value, const char* name) {
    if (!value.is_array()) throw std::invalid_argument(std::string(name) + " must be a list");
    if (value.size() > MAX_SAMPLES) throw std::invalid_argument(std::string(name) + " is too long");
    std::vector<float> out;
    out.reserve(value.size());
    // Audio buffers hold float32, so the samples are taken as the audio service would hold them.
    for (const Json& v : value) out.push_back(static_cast<float>(numberValue(v, name)));
    return out;
}

Json floats(const std::vector<float>& values) {
    Json out = Json::array();
    for (float v : values) out.push_back(static_cast<double>(v));
    return out;
}

template <typename Range>
Json numbers(const Range& values) {
    Json out = Json::array();
    for (auto v : values) out.push_back(static_cast<double>(v));
    return out;
}

Json impulseData(const Impulse& impulse) {
    return Json::array({floats(impulse.channels[0]), floats(impulse.channels[1])});
}

Json softClipCurveOp(const Json& args) {
    const double drive = numberArg(args, "drive");
    const double n = numberOr(args, "n", SOFT_CLIP_POINTS);
    if (!(n >= 0 && n <= MAX_CURVE_POINTS) || n != std::floor(n)) {
        throw std::invalid_argument("n must be a whole number of points up to 1048576");
    }
    return floats(softClipCurve(drive, static_cast<int>(n)));
}

Json chamberGainsOp(const Json& args) {
    const ChamberGains g = chamberGains(numberArg(args, "chamber"));
    Json out = Json::object();
    out["dry"] = g.dry;
    out["wet"] = g.wet;
    return out;
}

// The adaptive multiplier as a fresh engine's setAdaptiveAperture would store it.
Json apertureOp(const Json& args) {
    const double adaptive = clampAdaptiveAperture(numberOr(args, "adaptiveMul", 1), 1);
    const ApertureTarget a = aperture(numberArg(args, "cutoff"), numberArg(args, "breath"),
                                      numberOr(args, "perfCutoffMul", 1), adaptive);
    Json out = Json::object();
    out["hz"] = a.hz;
    out["tau"] = a.tau;
    return out;
}

Json perfStutterOp(const Json& args) {
    const PerfStutter s = perfStutter(numberArg(args, "gateDip"), numberOr(args, "stepDur", 0.25));
    Json out = Json::object();
    out["setNow"] = s.setNow ? Json(*s.setNow) : Json(nullptr);
    out["recoverFrom"] = s.recoverFrom;
    out["tau"] = s.tau;
    return out;
}

Json buildImpulseOp(const Json& args) {
    const SynthRoom room =
        buildImpulse(numberArg(args, "rate"), numberOr(args, "seconds", SYNTH_ROOM_SECONDS),
                     numberOr(args, "decay", SYNTH_ROOM_DECAY));
    const std::size_t len = room.impulse.length();
    Json out = Json::object();
    out["length"] = static_cast<double>(len);
    out["preDelay"] = static_cast<double>(room.preDelay);
    // A room shorter than 8 frames has fewer seeds.
    const std::size_t nSeeds = std::min<std::size_t>(8, len);
    out["seedsLeft"] =
        numbers(std::vector<double>(room.seeds[0].begin(), room.seeds[0].begin() + long(nSeeds)));
    out["seedsRight"] =
        numbers(std::vector<double>(room.seeds[1].begin(), room.seeds[1].begin() + long(nSeeds)));
    out["tapIndices"] = Json::array({numbers(room.taps[0]), numbers(room.taps[1])});
    out["data"] = impulseData(room.impulse);
    return out;
}

Json shapeImpulseOp(const Json& args) {
    const Json& channels = requireArg(args, "channels");
    if (!channels.is_array()) throw std::invalid_argument("channels must be a list");
    std::vector<std::vector<float>> source;
    for (const Json& ch : channels) source.push_back(samplesOf(ch, "channels"));
    const Impulse shaped = shapeImpulse(numberArg(args, "rate"), source);
    Json out = Json::object();
    out["length"] = static_cast<double>(shaped.length());
    out["data"] = impulseData(shaped);
    return out;
}

Json extractPartialsOp(const Json& args) {
    const double n = numberOr(args, "nPartials", 16);
    if (!(n >= 1 && n <= 4096) || n != std::floor(n)) {
        throw std::invalid_argument("nPartials must be a whole number from 1 to 4096");
    }
    const auto result =
        extractPartials(numberArg(args, "sr"), samplesOf(requireArg(args, "samples"), "samples"),
                        static_cast<int>(n));
    if (!result) return nullptr;
    Json out = Json::object();
    out["partials"] = numbers(result->partials);
    out["freq"] = result->freq;
    return out;
}

}  // namespace

void registerAudioOps(EvalRegistry& registry) {
    registry.add("softClipCurve", softClipCurveOp);
    registry.add("shimmerHz", [](const Json& args) -> Json {
        return numbers(shimmerHz(numberArg(args, "carrier")));
    });
    registry.add("chamberGains", chamberGainsOp);
    registry.add("aperture", apertureOp);
    registry.add("perfStutter", perfStutterOp);
    registry.add("buildImpulse", buildImpulseOp);
    registry.add("shapeImpulse", shapeImpulseOp);
    registry.add("extractPartials", extractPartialsOp);
}

}  // namespace tovu::cli

#include "cli/room.h"

#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "cli/render.h"
#include "cli/wav_file.h"
#include "core/bounded_read.h"
#include "core/errors.h"
#include "engine/audio_asset.h"
#include "engine/room/mood_audio.h"
#include "engine/room/room.h"
#include "instrument/shipped_assets.h"
#include "webaudio/decode.h"
#include "webaudio/offline_audio_context.h"

namespace tovu::cli {
namespace {

using core::Json;

constexpr const char* ROOM_USAGE =
    "usage: tovu room check FILE [--json]\n"
    "       tovu room render FILE --source AUDIO [--handle id=value ...] [--route place|ring]\n"
    "                       --seconds N [--rate R] [--float] -o OUT.wav\n";
constexpr double DEFAULT_ROOM_RATE = 48000;
// A source recording of ten minutes of 96 kHz stereo float is about 460 MB; anything larger is
// not a recording to play through a room.
constexpr std::uint64_t MAX_SOURCE_BYTES = 512ull * 1024 * 1024;

struct RoomRead {
    std::optional<engine::AuthoredRoom> room;
    Json given;  // the document as written, when it was JSON
    std::string problem;
    int status = 0;
};

RoomRead readRoomFile(const std::string& path) {
    RoomRead read;
    const DocumentRead document = readDocument(path);
    if (!document.text) return {std::nullopt, Json(), "cannot read " + document.problem, 2};
    try {
        read.given = core::parseJson(*document.text);
    } catch (const core::JsonParseError&) {
    }
    try {
        read.room = engine::parseRoom(*document.text);
    } catch (const engine::RoomError& e) {
        return {std::nullopt, read.given, path + ": " + e.what(), EXIT_REFUSED};
    } catch (const core::TypeError& e) {
        return {std::nullopt, read.given, path + ": " + e.what(), EXIT_REFUSED};
    }
    return read;
}

std::string pathJoin(const std::string& path, const std::string& key) {
    return path.empty() ? key : path + "." + key;
}

void addChange(Json& out, const std::string& path, const Json* given, const Json* normalised,
               const std::string& note) {
    Json change = Json::object();
    change["path"] = path;
    if (given) change["given"] = *given;
    if (normalised) change["normalised"] = *normalised;
    change["note"] = note;
    out.push_back(std::move(change));
}

void compare(Json& out, const std::string& path, const Json* given, const Json& normal);

void compareObjects(Json& out, const std::string& path, const Json& given, const Json& normal) {
    for (const auto& [key, value] : normal.items())
        compare(out, pathJoin(path, key), given.contains(key) ? &given[key] : nullptr, value);
    for (const auto& [key, value] : given.items())
        if (!normal.contains(key))
            addChange(out, pathJoin(path, key), &value, nullptr, "not part of a room: ignored");
}

void compareArrays(Json& out, const std::string& path, const Json& given, const Json& normal) {
    for (std::size_t i = 0; i < normal.size(); ++i)
        compare(out, path + "[" + std::to_string(i) + "]", &given[i], normal[i]);
    if (given.size() > normal.size()) {
        const Json count = given.size();
        addChange(out, path, &count, nullptr,
                  "only the first " + std::to_string(normal.size()) + " entries are kept");
    }
}

void compare(Json& out, const std::string& path, const Json* given, const Json& normal) {
    if (given == nullptr) return addChange(out, path, nullptr, &normal, "absent: the default");
    if (normal.is_object() && given->is_object()) return compareObjects(out, path, *given, normal);
    if (normal.is_array() && given->is_array() && given->size() >= normal.size())
        return compareArrays(out, path, *given, normal);
    if (*given != normal) addChange(out, path, given, &normal, "changed");
}

// ---- check ----------------------------------------------------------------------------------

int check(const Arguments& args, std::ostream& out, std::ostream& err) {
    const CommandLine cl = parseCommandLine(args, {}, {"--json"});
    if (!cl.error.empty() || cl.positional.size() != 1) {
        err << "tovu room check: " << (cl.error.empty() ? "one FILE is needed" : cl.error) << "\n"
            << ROOM_USAGE;
        return EXIT_UNREADABLE;
    }
    const bool json = cl.flags.contains("--json");
    const RoomRead read = readRoomFile(cl.positional.front());
    if (!read.room) {
        if (json && read.status == EXIT_REFUSED) {
            out << core::toJsonText(Json{{"ok", false}, {"error", read.problem}}, 2) << "\n";
        } else {
            err << "tovu room check: " << read.problem << "\n";
        }
        return read.status;
    }
    const Json normal = engine::roomToJson(*read.room);
    const Json changes = roomChanges(read.given, normal);
    const std::string fingerprint = engine::roomFingerprint(*read.room);
    if (json) {
        out << core::toJsonText(Json{{"ok", true},
                                     {"fingerprint", fingerprint},
                                     {"changes", changes},
                                     {"room", normal}},
                                2)
            << "\n";
        return 0;
    }
    out << read.room->name << " (" << read.room->id << "), fingerprint " << fingerprint << "\n";
    for (const Json& change : changes) {
        out << "  " << change["path"].get<std::string>() << ": "
            << change["note"].get<std::string>();
        if (change.contains("given")) out << ", given " << core::toJsonText(change["given"]);
        if (change.contains("normalised"))
            out << ", now " << core::toJsonText(change["normalised"]);
        out << "\n";
    }
    out << engine::serializeRoom(*read.room);
    return 0;
}

// ---- render ---------------------------------------------------------------------------------

struct RenderRoomRequest {
    std::string roomPath;
    std::string source;
    std::vector<std::pair<std::string, double>> handles;
    std::string route = "place";
    double seconds = 0;
    double rate = DEFAULT_ROOM_RATE;
    std::string output;
    WavSampleFormat format = WavSampleFormat::Pcm16;
};

// Every "--handle id=value" (or "--handle=id=value"), taken out of `args`.
std::optional<std::string> takeHandles(Arguments& args, RenderRoomRequest& request) {
    Arguments rest;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string pair;
        if (args[i] == "--handle") {
            if (i + 1 == args.size()) return "--handle needs id=value";
            pair = args[++i];
        } else if (args[i].rfind("--handle=", 0) == 0) {
            pair = args[i].substr(9);
        } else {
            rest.push_back(args[i]);
            continue;
        }
        const auto eq = pair.find('=');
        const auto value =
            eq == std::string::npos ? std::nullopt : parseNumber(pair.substr(eq + 1));
        if (!value) return "--handle needs id=value with a number: " + pair;
        request.handles.emplace_back(pair.substr(0, eq), *value);
    }
    args = std::move(rest);
    return std::nullopt;
}

std::optional<std::string> readRenderRoomRequest(Arguments args, RenderRoomRequest& request) {
    if (auto problem = takeHandles(args, request)) return problem;
    const CommandLine cl =
        parseCommandLine(args, {"--source", "--seconds", "--rate", "--route", "-o"}, {"--float"});
    if (!cl.error.empty()) return cl.error;
    if (cl.positional.size() != 1) return "one FILE is needed";
    request.roomPath = cl.positional.front();
    if (!cl.has("--source") || cl.values.at("--source").empty()) return "--source is required";
    request.source = cl.values.at("--source");
    if (auto problem = readRenderLength(cl, request.seconds, request.rate)) return problem;
    if (cl.has("--route")) request.route = cl.values.at("--route");
    if (!cl.has("-o") || cl.values.at("-o").empty()) return "-o OUT.wav is required";
    request.output = cl.values.at("-o");
    if (cl.flags.contains("--float")) request.format = WavSampleFormat::Float32;
    return std::nullopt;
}

// The bed's asset read from the shipped bank by the bank's own decoder, as the engine's layers
// and beds are: only an address inside the bank reaches a file, and a recording the decoder
// cannot take falls back to its WAV twin.
engine::RoomBedLoader shippedBedLoader(std::ostream& err) {
    const instrument::ShippedAssets assets = instrument::locateShippedAssets();
    instrument::reportShippedAssets(assets, err);
    auto decoder = std::make_shared<engine::CompatibleAudioDecoder>(
        engine::fileAssetFetcher(assets.bankDir()));
    return [decoder](std::string_view url, double rate) { return decoder->decode(url, rate); };
}

std::string describeWritten(const RenderRoomRequest& request, const engine::MoodAudio& mood,
                            const engine::MaterialInfo& source) {
    std::ostringstream line;
    line << "wrote " << request.output << ": " << request.seconds << " s, " << request.rate
         << " Hz, 2 channels, "
         << (request.format == WavSampleFormat::Pcm16 ? "16-bit PCM" : "32-bit float") << "; room "
         << mood.room().name << " (" << mood.blueprint().fingerprint << "), route "
         << engine::roomRouteName(mood.route()) << ", source " << source.name << " ("
         << source.duration << " s, " << source.channels << " channels, looped)\n";
    return line.str();
}

int renderRoom(const Arguments& args, std::ostream& out, std::ostream& err) {
    RenderRoomRequest request;
    if (const auto problem = readRenderRoomRequest(args, request)) {
        err << "tovu room render: " << *problem << "\n" << ROOM_USAGE;
        return EXIT_UNREADABLE;
    }
    const RoomRead read = readRoomFile(request.roomPath);
    if (!read.room) {
        err << "tovu room render: " << read.problem << "\n";
        return read.status;
    }
    const core::BoundedRead source = core::readBounded(request.source, MAX_SOURCE_BYTES);
    if (!source.ok()) {
        err << "tovu room render: cannot read " << request.source << ": "
            << core::describeReadProblem(source, MAX_SOURCE_BYTES) << "\n";
        return EXIT_UNREADABLE;
    }
    const auto frames = static_cast<std::uint32_t>(std::ceil(request.seconds * request.rate));
    StreamedWav wav(request.output, frames, static_cast<std::uint32_t>(request.rate),
                    request.format);
    if (!wav.opened()) {
        err << "tovu room render: cannot write " << request.output << "\n";
        return EXIT_UNREADABLE;
    }
    auto ctx = std::make_shared<webaudio::OfflineAudioContext>(2, frames,
                                                               static_cast<float>(request.rate));
    ctx->streamTo([&wav](const float* const* channels, std::size_t n) { wav.write(channels, n); });
    engine::MoodAudio mood({[ctx] { return ctx; }, shippedBedLoader(err)}, *read.room);
    engine::MaterialInfo material;
    try {
        for (const auto& [id, value] : request.handles) mood.setHandle(id, value);
        mood.setRoute(request.route, true);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(source.bytes.data());
        material = mood.loadMaterial(std::span(bytes, source.bytes.size()),
                                     std::filesystem::path(request.source).filename().string());
    } catch (const webaudio::EncodingError& e) {
        err << "tovu room render: cannot decode " << request.source << ": " << e.what() << "\n";
        return EXIT_UNREADABLE;
    } catch (const engine::RoomError& e) {
        err << "tovu room render: " << e.what() << "\n";
        return EXIT_UNREADABLE;
    }
    if (!mood.bedError().empty())
        err << "tovu room render: the bed is silent: " << mood.bedError() << "\n";
    ctx->startRendering();
    if (!wav.commit()) {
        err << "tovu room render: cannot write " << request.output << "\n";
        return EXIT_UNREADABLE;
    }
    out << describeWritten(request, mood, material);
    return 0;
}

}  // namespace

Json roomChanges(const Json& given, const Json& normalised) {
    Json out = Json::array();
    if (given.is_object()) compareObjects(out, "", given, normalised);
    return out;
}

int runRoom(const Arguments& args, std::ostream& out, std::ostream& err) {
    const std::string action = args.empty() ? "" : args.front();
    const Arguments rest(args.begin() + (args.empty() ? 0 : 1), args.end());
    if (action == "check") return check(rest, out, err);
    if (action == "render") return renderRoom(rest, out, err);
    err << "tovu room: " << (action.empty() ? "an action is needed" : "unknown action " + action)
        << "\n"
        << ROOM_USAGE;
    return EXIT_UNREADABLE;
}

}  // namespace tovu::cli

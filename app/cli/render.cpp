#include "cli/render.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>

#include "core/errors.h"
#include "engine/moment.h"
#include "instrument/offline_session.h"
#include "model/edition.h"
#include "webaudio/audio_buffer.h"

namespace tovu::cli {
namespace {

constexpr const char* RENDER_USAGE =
    "usage: tovu render --seconds N [--rate R] [--float] -o out.wav [RECIPE]\n";
// Editions carry artwork of at most 192 KiB; anything far larger is not one of ours.
constexpr std::uintmax_t MAX_INPUT_BYTES = 16 * 1024 * 1024;
constexpr double DEFAULT_RATE = 44100;

RecipeInput unreadable(std::string message) {
    return {std::nullopt, EXIT_UNREADABLE, message};
}
RecipeInput refused(std::string message) {
    return {std::nullopt, EXIT_REFUSED, message};
}

std::optional<std::string> readWholeFile(const std::string& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec || size > MAX_INPUT_BYTES) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return text;
}

std::optional<core::Json> parseJsonObject(const std::string& text) {
    try {
        core::Json json = core::parseJson(text);
        if (json.is_object()) return json;
    } catch (const core::JsonParseError&) {
    }
    return std::nullopt;
}

RecipeInput openEditionText(const std::string& text, const std::string& path) {
    try {
        const auto parsed =
            model::parseEdition(text, std::filesystem::path(path).filename().string());
        return {model::openEdition(parsed).recipe, 0, {}};
    } catch (const core::TypedError& e) {
        return refused(std::string("the Edition is refused: ") + e.what());
    }
}

RecipeInput openTokenText(const std::string& text, const std::string& path) {
    const auto token = engine::extractToken(text);
    if (!token) return unreadable(path + " holds neither a recipe nor a moment token");
    try {
        return {engine::openMoment(*token), 0, {}};
    } catch (const engine::EngineMismatch& e) {
        return refused(std::string("the moment was sealed for another engine: ") + e.what());
    } catch (const core::TypedError& e) {
        return refused(std::string("the moment token is refused: ") + e.what());
    }
}

// Little-endian writers for the RIFF header.
void put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xff));
    out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xff));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}
void putTag(std::vector<std::uint8_t>& out, const char (&tag)[5]) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(tag[i]));
}

std::int16_t pcm16(float sample) {
    const double x = std::isnan(sample) ? 0.0 : std::clamp(static_cast<double>(sample), -1.0, 1.0);
    return static_cast<std::int16_t>(x < 0 ? x * 32768 : x * 32767);
}

struct RenderRequest {
    double seconds = 0;
    double rate = DEFAULT_RATE;
    std::string output;
    std::optional<std::string> recipePath;
    WavSampleFormat format = WavSampleFormat::Pcm16;
};

// Fills the request or returns the one-line problem.
std::optional<std::string> readRenderRequest(const Arguments& args, RenderRequest& request) {
    const CommandLine cl = parseCommandLine(args, {"--seconds", "--rate", "-o"}, {"--float"});
    if (!cl.error.empty()) return cl.error;
    if (!cl.has("--seconds")) return "--seconds is required";
    const auto seconds = parseNumber(cl.values.at("--seconds"));
    if (!seconds || *seconds <= 0 || *seconds > MAX_OFFLINE_SECONDS)
        return "--seconds must be a number above 0 and at most 600";
    request.seconds = *seconds;
    if (cl.has("--rate")) {
        const auto rate = parseNumber(cl.values.at("--rate"));
        if (!rate || *rate != std::floor(*rate) || *rate < MIN_RENDER_RATE ||
            *rate > MAX_RENDER_RATE)
            return "--rate must be a whole number of Hz from 8000 to 192000";
        request.rate = *rate;
    }
    if (!cl.has("-o") || cl.values.at("-o").empty()) return "-o out.wav is required";
    request.output = cl.values.at("-o");
    if (cl.positional.size() > 1) return "at most one RECIPE may be given";
    if (!cl.positional.empty()) request.recipePath = cl.positional.front();
    if (cl.flags.contains("--float")) request.format = WavSampleFormat::Float32;
    return std::nullopt;
}

}  // namespace

CommandLine parseCommandLine(const Arguments& args, const std::set<std::string>& valued,
                             const std::set<std::string>& flags) {
    CommandLine cl;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const auto eq = arg.find('=');
        const std::string name =
            arg.rfind("--", 0) == 0 && eq != std::string::npos ? arg.substr(0, eq) : arg;
        if (valued.contains(name)) {
            if (name != arg) {
                cl.values[name] = arg.substr(eq + 1);
            } else if (i + 1 < args.size()) {
                cl.values[name] = args[++i];
            } else {
                cl.error = name + " needs a value";
                return cl;
            }
        } else if (flags.contains(arg)) {
            cl.flags.insert(arg);
        } else if (arg.size() > 1 && arg[0] == '-') {
            cl.error = "unknown option " + arg;
            return cl;
        } else {
            cl.positional.push_back(arg);
        }
    }
    return cl;
}

std::optional<double> parseNumber(const std::string& text) {
    if (text.empty()) return std::nullopt;
    std::size_t used = 0;
    try {
        const double value = std::stod(text, &used);
        if (used != text.size() || !std::isfinite(value)) return std::nullopt;
        return value;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

RecipeInput readRecipeInput(const std::string& path) {
    const auto text = readWholeFile(path);
    if (!text) return unreadable("cannot read " + path);
    if (const auto json = parseJsonObject(*text)) {
        if (json->contains("voices")) return {*json, 0, {}};
        if (json->contains("format")) return openEditionText(*text, path);
    }
    return openTokenText(*text, path);
}

std::vector<std::uint8_t> encodeWav(const webaudio::AudioBuffer& buffer, WavSampleFormat format) {
    const bool pcm = format == WavSampleFormat::Pcm16;
    const auto channels = static_cast<std::uint32_t>(std::min(2, buffer.numberOfChannels()));
    const auto frames = static_cast<std::uint32_t>(buffer.length());
    const std::uint32_t bytesPerSample = pcm ? 2 : 4;
    const std::uint32_t dataSize = frames * channels * bytesPerSample;
    const auto rate = static_cast<std::uint32_t>(buffer.sampleRate());
    // Non-PCM formats carry cbSize in their fmt chunk and a fact chunk with the frame count.
    const std::uint32_t fmtSize = pcm ? 16 : 18;
    const std::uint32_t factSize = pcm ? 0 : 12;

    std::vector<std::uint8_t> out;
    out.reserve(44 + 14 + dataSize);
    putTag(out, "RIFF");
    put32(out, 4 + (8 + fmtSize) + factSize + 8 + dataSize);
    putTag(out, "WAVE");
    putTag(out, "fmt ");
    put32(out, fmtSize);
    put16(out, pcm ? 1 : 3);
    put16(out, channels);
    put32(out, rate);
    put32(out, rate * channels * bytesPerSample);
    put16(out, channels * bytesPerSample);
    put16(out, bytesPerSample * 8);
    if (!pcm) {
        put16(out, 0);
        putTag(out, "fact");
        put32(out, 4);
        put32(out, frames);
    }
    putTag(out, "data");
    put32(out, dataSize);
    for (std::uint32_t i = 0; i < frames; ++i) {
        for (std::uint32_t c = 0; c < channels; ++c) {
            const float sample = buffer.channelData(static_cast<int>(c))[i];
            if (pcm) {
                put16(out, static_cast<std::uint16_t>(pcm16(sample)));
            } else {
                std::uint32_t bits = 0;
                std::memcpy(&bits, &sample, sizeof bits);
                put32(out, bits);
            }
        }
    }
    return out;
}

bool writeFileAtomically(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    const std::filesystem::path target(path);
    std::filesystem::path temporary = target;
    temporary += ".part-" + std::to_string(::getpid());
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        if (!file) return false;
        file.write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        file.close();
        if (!file) {
            std::filesystem::remove(temporary);
            return false;
        }
    }
    std::error_code ec;
    std::filesystem::rename(temporary, target, ec);
    if (ec) std::filesystem::remove(temporary, ec);
    return !ec;
}

int runRender(const Arguments& args, std::ostream& out, std::ostream& err) {
    RenderRequest request;
    if (const auto problem = readRenderRequest(args, request)) {
        err << "tovu render: " << *problem << "\n" << RENDER_USAGE;
        return EXIT_UNREADABLE;
    }
    RecipeInput input;
    if (request.recipePath) {
        input = readRecipeInput(*request.recipePath);
        if (!input.recipe) {
            err << "tovu render: " << input.error << "\n";
            return input.status;
        }
    }

    instrument::OfflineSessionOptions options;
    options.sampleRate = static_cast<float>(request.rate);
    options.seconds = request.seconds;
    const auto started = std::chrono::steady_clock::now();
    const std::clock_t cpuStarted = std::clock();
    std::shared_ptr<webaudio::AudioBuffer> audio;
    try {
        instrument::OfflineSession session(options, [&](instrument::Instrument& instrument) {
            if (input.recipe) instrument.applyRecipe(*input.recipe);
        });
        audio = session.finish();
    } catch (const engine::EngineMismatch& e) {
        err << "tovu render: the recipe is refused: " << e.what() << "\n";
        return EXIT_REFUSED;
    } catch (const std::exception& e) {
        err << "tovu render: render failed: " << e.what() << "\n";
        return EXIT_UNREADABLE;
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    const double cpu = static_cast<double>(std::clock() - cpuStarted) / CLOCKS_PER_SEC;

    if (!writeFileAtomically(request.output, encodeWav(*audio, request.format))) {
        err << "tovu render: cannot write " << request.output << "\n";
        return EXIT_UNREADABLE;
    }
    std::ostringstream line;
    line << "wrote " << request.output << ": " << request.seconds << " s, " << request.rate
         << " Hz, 2 channels, "
         << (request.format == WavSampleFormat::Pcm16 ? "16-bit PCM" : "32-bit float")
         << "; rendered in " << took.count() << " s (" << request.seconds / took.count()
         << "x real time), " << cpu << " s of processor time\n";
    out << line.str();
    return 0;
}

}  // namespace tovu::cli

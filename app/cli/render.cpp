/*
 * Renders the instrument offline to a WAV file in one of three modes: an optional RECIPE, a
 * catalogue session, or a séance programme. readRenderRequest turns the arguments into a
 * RenderRequest, and readRecipeInput resolves a RECIPE path into recipe JSON by trying a recipe
 * object, then an Edition, then a moment token. runRender opens a StreamedWav whose frame count is
 * fixed up front and builds an OfflineSession whose setup callback applies the chosen mode. It
 * steps the session in half-second slices, streaming audio into the file, and commits the file at
 * the end. The argument helpers parseCommandLine, readRenderLength and parseNumber are also
 * exported for other commands.
 */
#include "cli/render.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <ostream>
#include <sstream>

#include "cli/catalogue.h"
#include "cli/wav_file.h"
#include "core/errors.h"
#include "engine/moment.h"
#include "engine/render/wav.h"
#include "instrument/offline_session.h"
#include "instrument/session_launcher.h"
#include "instrument/shipped_assets.h"
#include "model/edition.h"
#include "webaudio/audio_buffer.h"

namespace tovu::cli {
namespace {

constexpr const char* RENDER_USAGE =
    "usage: tovu render --seconds N [--rate R] [--float] -o out.wav [RECIPE]\n"
    "       tovu render --session ID [--seconds N] [--rate R] [--float] -o out.wav\n"
    "       tovu render --seance PROTOCOL --minutes N [--reading FILE] [--seconds N] [--rate R]\n"
    "                   [--float] -o out.wav\n";
// A catalogue session sounds for a minute unless told otherwise; a séance for its whole
// programme and the closing bell's fade.
constexpr double DEFAULT_SESSION_SECONDS = 60;
// Added to a séance's programme for the closing bell's fade: 20 minutes gives 1200 + 8 = 1208 s.
constexpr double SEANCE_TAIL_SECONDS = 8;
constexpr double DEFAULT_RATE = 44100;

// Each failed RecipeInput carries no recipe; the status tells the caller's exit code.
RecipeInput unreadable(std::string message) {
    return {std::nullopt, EXIT_UNREADABLE, message};
}
RecipeInput refused(std::string message) {
    return {std::nullopt, EXIT_REFUSED, message};
}

// Only JsonParseError is caught; a valid JSON value that is not an object also gives nullopt.
std::optional<core::Json> parseJsonObject(const std::string& text) {
    try {
        core::Json json = core::parseJson(text);
        if (json.is_object()) return json;
    } catch (const core::JsonParseError&) {
    }
    return std::nullopt;
}

// Any TypedError from parsing or opening the Edition becomes a refusal (exit 1). The path's file
// name is passed for the title of an untitled Edition.
RecipeInput openEditionText(const std::string& text, const std::string& path) {
    try {
        const auto parsed =
            model::parseEdition(text, std::filesystem::path(path).filename().string());
        return {model::openEdition(parsed).recipe, 0, {}};
    } catch (const core::TypedError& e) {
        return refused(std::string("the Edition is refused: ") + e.what());
    }
}

// No token at all is unreadable (exit 2), while a token that fails to open is refused (exit 1).
// EngineMismatch is itself a TypedError, so its handler must stay first to keep its own message.
RecipeInput openTokenText(const std::string& text, const std::string& path) {
    const auto token = engine::extractToken(text);
    if (!token) {
        const std::string json = jsonProblem(text);
        return unreadable(path + " holds neither a recipe nor a moment token" +
                          (json.empty() ? "" : " (" + json + ")"));
    }
    try {
        return {engine::openMoment(*token), 0, {}};
    } catch (const engine::EngineMismatch& e) {
        return refused(std::string("the moment was sealed for another engine: ") + e.what());
    } catch (const core::TypedError& e) {
        return refused(std::string("the moment token is refused: ") + e.what());
    }
}

// The granularity of the render loop, and so the most often progress can be offered.
constexpr double PROGRESS_STEP_SECONDS = 0.5;

// A bar with the rendered time and the speed on standard error, redrawn a few times a second,
// only when standard error is a terminal (a script's log gets nothing).
class Progress {
  public:
    // The bar is on only when `err` is std::cerr itself and standard error is a terminal, so any
    // other stream passed in gets nothing.
    Progress(std::ostream& err, double total)
        : err_(err),
          total_(total),
          on_(&err == &std::cerr && ::isatty(STDERR_FILENO) == 1),
          started_(std::chrono::steady_clock::now()) {}

    void show(double rendered) {
        if (!on_) return;
        const auto now = std::chrono::steady_clock::now();
        // shown_ starts at the clock's epoch, so the first call always draws; later calls are
        // throttled to one every 200 ms.
        if (now - shown_ < std::chrono::milliseconds(200)) return;
        shown_ = now;
        const double elapsed = std::chrono::duration<double>(now - started_).count();
        constexpr int WIDTH = 30;
        // Bar length is proportional to progress, e.g. 30 s of 60 s gives 15 of 30 '#'.
        const int filled = static_cast<int>(WIDTH * rendered / total_);
        char line[160];
        std::snprintf(line, sizeof line, "\r[%-*s] %.1f s of %g s, %.1fx real time", WIDTH,
                      std::string(static_cast<std::size_t>(filled), '#').c_str(), rendered, total_,
                      elapsed > 0 ? rendered / elapsed : 0.0);
        err_ << line << std::flush;
        drawn_ = true;
    }
    // Clears the bar so that what follows starts on a clean line.
    void close() {
        // Carriage return plus the ANSI erase-to-end-of-line sequence wipes the bar; nothing is
        // written if no bar was ever drawn.
        if (drawn_) err_ << "\r\033[K" << std::flush;
        drawn_ = false;
    }

  private:
    std::ostream& err_;
    double total_;
    bool on_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point started_;
    std::chrono::steady_clock::time_point shown_{};
};

struct RenderRequest {
    // Stays 0 unless a séance sets it; readRenderRequest uses a nonzero value to know a programme
    // length must survive readRenderLength.
    double seconds = 0;
    double rate = DEFAULT_RATE;
    std::string output;
    std::optional<std::string> recipePath;
    WavSampleFormat format = WavSampleFormat::Pcm16;
    std::optional<model::CatalogueSession> session;
    std::optional<std::string> seance;  // a protocol id
    int minutes = 20;
    core::Json reading = nullptr;
};

// --session ID, or --seance PROTOCOL --minutes N [--reading FILE]: fills the request and sets a
// default length when --seconds is absent.
std::optional<std::string> readPerformedRequest(CommandLine& cl, RenderRequest& request) {
    // Called only when --session or --seance is present, so past the session branch --seance
    // exists and at() cannot throw.
    if (cl.has("--session") && cl.has("--seance")) return "choose one of --session and --seance";
    if (cl.has("--session")) {
        request.session = findCatalogueSession(cl.values.at("--session"));
        if (!request.session)
            return "no catalogue session '" + cl.values.at("--session") +
                   "' (tovu catalogue lists them)";
        // The default is injected as option text ("60.000000") so readRenderLength parses and
        // bounds it like a given --seconds.
        if (!cl.has("--seconds")) cl.values["--seconds"] = std::to_string(DEFAULT_SESSION_SECONDS);
        return std::nullopt;
    }
    const std::string protocol = cl.values.at("--seance");
    const auto& protocols = engine::SEANCE_PROTOCOLS;
    if (std::find(protocols.begin(), protocols.end(), protocol) == protocols.end())
        return "--seance must be one of descente, immobile, aube, continuum, sommeil, genus";
    if (!cl.has("--minutes")) return "--minutes is required with --seance";
    const auto minutes = parseNumber(cl.values.at("--minutes"));
    const auto& allowed = engine::SEANCE_MINUTES;
    // The minutes must equal an allowed value exactly, so "20.5" or "25" is rejected.
    if (!minutes || std::find(allowed.begin(), allowed.end(), *minutes) == allowed.end())
        return "--minutes must be 10, 20, 30 or 45";
    request.seance = protocol;
    request.minutes = static_cast<int>(*minutes);
    if (cl.has("--reading")) {
        const DocumentRead read = readDocument(cl.values.at("--reading"));
        if (!read.text) return "cannot read " + read.problem;
        const auto reading = parseJsonObject(*read.text);
        if (!reading) return cl.values.at("--reading") + " is not a JSON reading object";
        request.reading = *reading;
    }
    // e.g. 45 minutes gives 2700 + 8 = 2708 s.
    const double whole = request.minutes * 60 + SEANCE_TAIL_SECONDS;
    request.seconds = whole;
    if (cl.has("--seconds")) {
        // A programme may run longer than an ordinary render; it streams to its file all the same.
        const auto given = parseNumber(cl.values.at("--seconds"));
        // The cap is the larger of the programme and 600 s: a 45-minute séance accepts --seconds
        // up to 2708, and a 10-minute one accepts up to 608.
        if (!given || *given <= 0 || *given > std::max(whole, MAX_OFFLINE_SECONDS))
            return "--seconds must be a number above 0 and at most the programme's length";
        request.seconds = *given;
    }
    return std::nullopt;
}

// Fills the request or returns the one-line problem.
std::optional<std::string> readRenderRequest(const Arguments& args, RenderRequest& request) {
    CommandLine cl = parseCommandLine(
        args, {"--seconds", "--rate", "-o", "--session", "--seance", "--minutes", "--reading"},
        {"--float"});
    if (!cl.error.empty()) return cl.error;
    const bool performed = cl.has("--session") || cl.has("--seance");
    if (performed) {
        if (auto problem = readPerformedRequest(cl, request)) return problem;
        if (!cl.positional.empty()) return "a RECIPE cannot be given with --session or --seance";
    } else if (cl.has("--minutes") || cl.has("--reading")) {
        return "--minutes and --reading go with --seance";
    }
    // Only a séance has set seconds by now. Since readRenderLength rejects anything above 600,
    // --seconds is overwritten with "1" so it passes and --rate is still read, then the programme
    // length is restored (e.g. 1808 s for 30 minutes).
    if (request.seconds > 0) {
        cl.values["--seconds"] = "1";
        const double programme = request.seconds;
        if (auto problem = readRenderLength(cl, request.seconds, request.rate)) return problem;
        request.seconds = programme;
    } else if (auto problem = readRenderLength(cl, request.seconds, request.rate)) {
        return problem;
    }
    if (!cl.has("-o") || cl.values.at("-o").empty()) return "-o out.wav is required";
    request.output = cl.values.at("-o");
    if (cl.positional.size() > 1) return "at most one RECIPE may be given";
    if (!cl.positional.empty()) request.recipePath = cl.positional.front();
    if (cl.flags.contains("--float")) request.format = WavSampleFormat::Float32;
    return std::nullopt;
}

}  // namespace

// "--name=value" is split at the first '=' only for arguments starting with "--", so "-o=x" is an
// unknown option. A valued option takes the next argument even if it starts with '-'. A repeated
// option keeps its last value, a lone "-" is positional, and parsing stops at the first error.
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

// The rate must be whole, so 44100.5 is rejected. When --rate is absent, `rate` is left untouched
// and keeps the caller's default.
std::optional<std::string> readRenderLength(const CommandLine& cl, double& seconds, double& rate) {
    if (!cl.has("--seconds")) return "--seconds is required";
    const auto given = parseNumber(cl.values.at("--seconds"));
    if (!given || *given <= 0 || *given > MAX_OFFLINE_SECONDS)
        return "--seconds must be a number above 0 and at most 600";
    seconds = *given;
    if (cl.has("--rate")) {
        const auto r = parseNumber(cl.values.at("--rate"));
        if (!r || *r != std::floor(*r) || *r < MIN_RENDER_RATE || *r > MAX_RENDER_RATE)
            return "--rate must be a whole number of Hz from 8000 to 192000";
        rate = *r;
    }
    return std::nullopt;
}

// The whole text must be consumed, so "5 " fails while std::stod's skipping of leading space lets
// " 5" pass. "inf" and "nan" fail the finiteness check, and out-of-range or non-numeric text makes
// stod throw, which gives nullopt.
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

// "voices" is checked before "format", so an object with both is used as a recipe as-is. An object
// with neither, like any non-JSON text, goes to token extraction.
RecipeInput readRecipeInput(const std::string& path) {
    const DocumentRead read = readDocument(path);
    if (!read.text) return unreadable("cannot read " + read.problem);
    const std::optional<std::string>& text = read.text;
    if (const auto json = parseJsonObject(*text)) {
        if (json->contains("voices")) return {*json, 0, {}};
        if (json->contains("format")) return openEditionText(*text, path);
    }
    return openTokenText(*text, path);
}

instrument::ShippedAssets shippedAssets(std::ostream& err) {
    instrument::ShippedAssets assets = instrument::locateShippedAssets();
    instrument::reportShippedAssets(assets, err);
    return assets;
}

// Exit statuses: 0 written, 1 a refused recipe or token, 2 bad arguments, unreadable input or
// failed output.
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
    const instrument::ShippedAssets assets = shippedAssets(err);
    options.chambersDir = assets.chambersDir();
    options.bankDir = assets.bankDir();
    // The file is written as the audio is rendered: memory stays the same for a minute or
    // for an hour.
    const auto frames = static_cast<std::uint32_t>(std::ceil(request.seconds * request.rate));
    StreamedWav wav(request.output, frames, static_cast<std::uint32_t>(request.rate),
                    request.format);
    if (!wav.opened()) {
        err << "tovu render: cannot write " << request.output << "\n";
        return EXIT_UNREADABLE;
    }
    // Captures `wav` by reference; it outlives the session, which is destroyed at the end of the
    // try block.
    options.stream = [&wav](const float* const* channels, std::size_t count) {
        wav.write(channels, count);
    };
    Progress progress(err, request.seconds);
    const auto started = std::chrono::steady_clock::now();
    const std::clock_t cpuStarted = std::clock();
    try {
        // readRenderRequest forbids a RECIPE alongside --session or --seance and allows only one
        // of those two, so at most one branch acts. With none, a fresh instrument is rendered.
        instrument::OfflineSession session(options, [&](instrument::Instrument& instrument) {
            if (input.recipe) instrument.applyRecipe(*input.recipe);
            if (request.session) {
                instrument::LaunchOptions launch;
                instrument::launchSession(instrument, *request.session, launch);
            }
            if (request.seance)
                beginSeance(instrument, *request.seance, request.minutes, request.reading);
        });
        // Steps stop short of the full length and finish() renders the rest: 1.2 s runs to 0.5,
        // then 1.0, then finish.
        for (double t = PROGRESS_STEP_SECONDS; t < request.seconds; t += PROGRESS_STEP_SECONDS) {
            session.runUntil(t);
            progress.show(t);
        }
        session.finish();
        progress.close();
    } catch (const engine::EngineMismatch& e) {
        progress.close();
        err << "tovu render: the recipe is refused: " << e.what() << "\n";
        return EXIT_REFUSED;
    } catch (const std::exception& e) {
        progress.close();
        err << "tovu render: render failed: " << e.what() << "\n";
        return EXIT_UNREADABLE;
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    const double cpu = static_cast<double>(std::clock() - cpuStarted) / CLOCKS_PER_SEC;

    // The file is committed only after a successful render; a failed commit still exits 2.
    if (!wav.commit()) {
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

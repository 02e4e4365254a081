#pragma once
// tovu render: the whole instrument stepped offline for N seconds of audio, written as WAV.
// Also the pieces `tovu snapshot` shares with it: reading a RECIPE argument, options, WAV.
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "core/json.h"
#include "engine/render/wav.h"
#include "instrument/shipped_assets.h"

namespace tovu::cli {

// Exit statuses of render and snapshot.
inline constexpr int EXIT_REFUSED = 1;     // a token or Edition this engine will not sound
inline constexpr int EXIT_UNREADABLE = 2;  // bad arguments, unreadable input, failed output

// The longest run: 600 s (a render streams to its file, so the length costs no memory).
inline constexpr double MAX_OFFLINE_SECONDS = 600;
inline constexpr double MIN_RENDER_RATE = 8000;
inline constexpr double MAX_RENDER_RATE = 192000;

// tovu render --seconds N [--rate R] [--float] -o out.wav [RECIPE]
// RECIPE: a recipe JSON file, an Edition file, or a text holding a moment token or link.
int runRender(const Arguments& args, std::ostream& out, std::ostream& err);

// Options split from positional arguments. `error` names the first problem (an unknown
// option, an option without its value).
struct CommandLine {
    std::map<std::string, std::string> values;
    std::set<std::string> flags;
    std::vector<std::string> positional;
    std::string error;

    bool has(const std::string& name) const { return values.contains(name); }
};
CommandLine parseCommandLine(const Arguments& args, const std::set<std::string>& valued,
                             const std::set<std::string>& flags);

// --seconds N (required, up to 600) and --rate R (optional, whole Hz from 8000 to 192000) as
// every offline render reads them: the one-line problem, or nullopt with both stored.
std::optional<std::string> readRenderLength(const CommandLine& cl, double& seconds, double& rate);

// A number from an option's text: nullopt unless the whole text is a finite number.
std::optional<double> parseNumber(const std::string& text);

// What a RECIPE argument holds, ready for Instrument::applyRecipe. On failure `recipe` is
// empty, `status` is EXIT_UNREADABLE or EXIT_REFUSED and `error` is a one-line reason.
struct RecipeInput {
    std::optional<core::Json> recipe;
    int status = 0;
    std::string error;
};
RecipeInput readRecipeInput(const std::string& path);

// The program's shipped assets (recorded rooms, sample bank), found from the program's own
// location; what is missing is reported on `err` as "TOVU: " lines (the synthesized room then
// stands in).
instrument::ShippedAssets shippedAssets(std::ostream& err);

// The WAV files of renders are the engine's (engine/render/wav.h).
using engine::WavSampleFormat;

}  // namespace tovu::cli

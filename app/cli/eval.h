#pragma once
// `tovu eval`: the conformance door. Each line on standard input is one request
// {"fn": NAME, "args": {...}}; each answer is one line {"ok": RESULT} or
// {"error": {"error": CLASS, "message": TEXT, ...}}.
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tovu::cli {

using Json = nlohmann::ordered_json;

// One operation: receives the decoded arguments (tagged values already turned into plain
// values: {"$nonfinite": ...} into a non-finite double, {"$negzero": true} into -0.0,
// {"$utf16": [...]} into a UTF-8 string (lone surrogates as their 3-byte form),
// {"$undefined": true} members removed) and returns the bare result. Failures are thrown:
// a core::TypedError answers with its class and members, anything else as "Error".
using EvalOp = std::function<Json(const Json& args)>;

class EvalRegistry {
  public:
    void add(const std::string& name, EvalOp op);
    bool has(const std::string& name) const;
    // Serves one request line; returns the answer line (without newline).
    std::string answerLine(const std::string& line) const;
    // Serves every line of `in` until end of input, writing answers to `out`.
    void serve(std::istream& in, std::ostream& out) const;

  private:
    std::map<std::string, EvalOp> ops_;
};

// Argument helpers for operations. A missing argument throws (an `Error` answer).
const Json& requireArg(const Json& args, const char* name);
// The member when present, else `fallback`.
Json argOr(const Json& args, const char* name, Json fallback);
// A JSON number (text is not converted); anything else is an `Error` naming the argument.
double numberValue(const Json& value, const char* name);
double numberArg(const Json& args, const char* name);
double numberOr(const Json& args, const char* name, double fallback);
// Bytes given as hex text (either letter case): nullopt for anything else.
std::optional<std::vector<std::uint8_t>> parseHex(const Json& value);
// The bytes of hex argument `name`; an `Error` answer when it is missing or not hex.
std::vector<std::uint8_t> hexArg(const Json& args, const char* name);
// Lower-case hex text of the bytes.
std::string hexText(std::span<const std::uint8_t> bytes);

// Each layer registers its operations in its own file (app/cli/eval_<layer>.cpp).
void registerCoreOps(EvalRegistry& registry);
void registerPlatformOps(EvalRegistry& registry);
void registerEngineOps(EvalRegistry& registry);
void registerAudioOps(EvalRegistry& registry);
void registerRecipeOps(EvalRegistry& registry);
void registerPlayerOps(EvalRegistry& registry);
void registerRoomOps(EvalRegistry& registry);
void registerExportOps(EvalRegistry& registry);
void registerDocumentOps(EvalRegistry& registry);
void registerPlayedOps(EvalRegistry& registry);
void registerSeanceOps(EvalRegistry& registry);
void registerCatalogueOps(EvalRegistry& registry);

// Every operation built so far.
EvalRegistry makeEvalRegistry();

}  // namespace tovu::cli

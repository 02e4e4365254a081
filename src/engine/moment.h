#pragma once
// The moment token: a recipe's portable text (base64url, unpadded, of the UTF-8 bytes of its
// ECMAScript-exact JSON text), and the engine pin a sealed token carries so that a field is
// never reproduced by an engine that would sound it differently.
//
// Pure functions without clocks or randomness (the caller supplies the sealing time), so a
// moment round-trips bit for bit. Tokens come from strangers: every malformed input is a
// DecodeError, never a crash.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "core/json.h"
#include "engine/suites.h"

namespace tovu::engine {

using Json = core::Json;

// The recipe version this engine writes and seals.
inline constexpr int RECIPE_VERSION = 2;
// Keys that only a version-2 recipe carries; a version-1 recipe holding any of them is not
// genuine.
inline constexpr std::array<std::string_view, 7> V2_STATE_KEYS{
    "material", "figure", "body", "room", "form", "played", "playMode"};

// The query parameter that carries a token in a moment link.
inline constexpr std::string_view MOMENT_PARAM = "m";
// Moment links address the instrument's main page inside the program, not a file or web
// server: "tovu://instrument/index.html?m=<token>".
inline constexpr std::string_view MOMENT_PAGE_ADDRESS = "tovu://instrument/index.html";

// The text is not a token: bad base64, not UTF-8 JSON, or not the shape of a recipe
// ("not a plate token").
class DecodeError : public core::TypedError {
  public:
    using TypedError::TypedError;
    std::string errorClass() const override { return "DecodeError"; }
};

// Readable, but made for another engine (or not acceptable to this one). `sealed` is the
// token's pin as it was written, `current` the running engine's pin; either is null when the
// failure does not concern a pin.
class EngineMismatch : public core::TypedError {
  public:
    explicit EngineMismatch(const std::string& message, Json sealed = nullptr,
                            Json current = nullptr);
    std::string errorClass() const override { return "EngineMismatch"; }
    Json members() const override;
    const Json& sealed() const { return sealed_; }
    const Json& current() const { return current_; }

  private:
    Json sealed_;
    Json current_;
};

// {name, version, hash} of the running engine.
Json enginePinJson();

std::string encodeToken(const Json& recipe);

struct DecodeOptions {
    // Accept any integer version of at least 1 (inspection of tokens from newer engines).
    bool allowFuture = false;
};
// Throws DecodeError on malformed text or a text that is not shaped like a recipe.
Json decodeToken(std::string_view token, DecodeOptions options = {});

struct SealOptions {
    Json sealed = 0.0;     // the TIME anchor, milliseconds since the Unix epoch
    Json space = nullptr;  // null: {width: the recipe's suiteSpread, or 0.5}
    Json by = nullptr;     // the sealer's identity; this system writes null
};
// Seals a version-2 recipe (throws EngineMismatch for any other version). The recipe is
// copied; the stamp `m` becomes its last key unless the recipe already had one.
std::string sealMoment(const Json& recipe, const SealOptions& options = {});

struct OpenOptions {
    // Strict: only tokens pinned to this engine (or genuine legacy recipes) open. A non-strict
    // open is for inspection only and returns the recipe as decoded.
    bool strict = true;
};
// Throws DecodeError or EngineMismatch.
Json openMoment(std::string_view token, OpenOptions options = {});

bool isGenuineV1Recipe(const Json& recipe);
// Throws EngineMismatch unless `recipe` is a genuine version-1 recipe.
Json normalizeLegacyRecipe(const Json& recipe);

// The address of the instrument's main page with the token as its `m` parameter: the last
// path segment of `pageAddress` is replaced by "index.html".
std::string momentLink(std::string_view token, std::string_view pageAddress = MOMENT_PAGE_ADDRESS);
// The decoded `m` query parameter of an address, or nullopt.
std::optional<std::string> momentTokenFromUrl(std::string_view address);

// Sniffs a token in pasted or file text: a link's `m` parameter, the `token` member of an
// Edition or plate, or the whole text when it is a base64url run of at least 16 characters.
std::optional<std::string> extractToken(std::string_view text);

}  // namespace tovu::engine

// Moment tokens come from strangers (pasted links, files, plates): any text must decode to a
// recipe (and read into an apply plan) or fail with a DecodeError or an EngineMismatch, never crash
// or throw anything else. Each input is tried twice: as token text, and as the JSON text inside a
// token, so that the fuzzer reaches the recipe checks without first having to discover base64.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/base64.h"
#include "core/errors.h"
#include "core/json_read.h"
#include "engine/moment.h"
#include "engine/recipe.h"

namespace {

using tovu::engine::DecodeError;
using tovu::engine::EngineMismatch;
using tovu::engine::Json;

void require(bool condition) {
    if (!condition) std::abort();
}

// What JSON text can carry of a value: a number out of double range (a literal such as 1e400
// reads as Infinity) is written as null, as the standard's JSON serializer writes it.
Json serializable(const Json& value) {
    if (value.is_number_float() && !std::isfinite(value.get<double>())) return nullptr;
    if (value.is_array() || value.is_object()) {
        Json copy = value;
        for (auto& item : copy) item = serializable(item);
        return copy;
    }
    return value;
}

void checkDecoded(const Json& recipe) {
    // Tokens round-trip: what comes back is what the JSON text could carry, and it encodes to
    // the same token bit for bit.
    const std::string token = tovu::engine::encodeToken(recipe);
    const Json again = tovu::engine::decodeToken(token, {.allowFuture = true});
    require(again == serializable(recipe));
    require(tovu::engine::encodeToken(again) == token);
    try {
        // The apply path's reading of a stranger's recipe: a plan, or a refusal before any
        // change.
        tovu::engine::planApply(recipe);
    } catch (const tovu::core::TypeError&) {
    } catch (const EngineMismatch&) {
    }
    if (tovu::engine::isGenuineV1Recipe(recipe)) {
        require(tovu::engine::normalizeLegacyRecipe(recipe)["_legacyV1"] == true);
    }
    try {
        // What this engine seals, it opens.
        tovu::engine::openMoment(tovu::engine::sealMoment(recipe, {.sealed = 1.0}));
    } catch (const EngineMismatch&) {
        const Json* v = tovu::core::jsonMember(recipe, "v");
        require(v == nullptr || !v->is_number() || v->get<double>() != 2);
    }
}

void tryToken(std::string_view token) {
    try {
        checkDecoded(tovu::engine::decodeToken(token, {.allowFuture = true}));
    } catch (const DecodeError&) {
    }
    for (bool strict : {true, false}) {
        try {
            tovu::engine::openMoment(token, {.strict = strict});
        } catch (const DecodeError&) {
        } catch (const EngineMismatch&) {
            require(strict);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    tryToken(text);
    tryToken(tovu::core::base64UrlEncode(std::span(data, size)));
    if (const auto sniffed = tovu::engine::extractToken(text)) tryToken(*sniffed);
    tovu::engine::momentTokenFromUrl(text);
    return 0;
}

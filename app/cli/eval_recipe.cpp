// The recipe's operations on the `tovu eval` door: the JSON text, the moment token, sealing
// and opening against the engine pin, legacy recipes and token sniffing, and a recipe applied to
// a fresh offline instrument and captured back.
#include <string>

#include "cli/eval.h"
#include "core/errors.h"
#include "core/js_value.h"
#include "core/json.h"
#include "engine/moment.h"
#include "engine/recipe.h"
#include "model/recipe_apply.h"
#include "webaudio/offline_audio_context.h"

namespace tovu::cli {

namespace {

// Every failure of decoding, a token that is not text included, answers DecodeError.
std::string tokenArg(const Json& args) {
    const Json& token = requireArg(args, "token");
    if (!token.is_string()) throw engine::DecodeError("token must be text");
    return token.get<std::string>();
}

// A fresh instrument's recipe owners on an offline context that apply never renders (it builds
// nothing at standby).
Json applyToFreshInstrument(const Json& recipe) {
    webaudio::OfflineAudioContext context{2, 128, 48000};
    model::RecipeRig rig{context};
    rig.apply(recipe);
    return rig.capture();
}

}  // namespace

void registerRecipeOps(EvalRegistry& registry) {
    if (!registry.has("toJsonText")) {
        registry.add("toJsonText", [](const Json& args) -> Json {
            return core::toJsonText(requireArg(args, "value"));
        });
    }
    registry.add("encodeToken", [](const Json& args) -> Json {
        return engine::encodeToken(requireArg(args, "recipe"));
    });
    registry.add("decodeToken", [](const Json& args) -> Json {
        const Json allowFuture = argOr(args, "allowFuture", false);
        return engine::decodeToken(tokenArg(args), {.allowFuture = core::isTruthy(&allowFuture)});
    });
    registry.add("sealMoment", [](const Json& args) -> Json {
        const engine::SealOptions options{.sealed = argOr(args, "sealed", 0),
                                          .space = argOr(args, "space", nullptr),
                                          .by = argOr(args, "by", nullptr)};
        return engine::sealMoment(requireArg(args, "recipe"), options);
    });
    registry.add("openMoment", [](const Json& args) -> Json {
        const Json strict = argOr(args, "strict", true);
        return engine::openMoment(tokenArg(args), {.strict = core::isTruthy(&strict)});
    });
    registry.add("isGenuineV1Recipe", [](const Json& args) -> Json {
        return engine::isGenuineV1Recipe(requireArg(args, "recipe"));
    });
    registry.add("normalizeLegacyRecipe", [](const Json& args) -> Json {
        return engine::normalizeLegacyRecipe(requireArg(args, "recipe"));
    });
    registry.add("extractToken", [](const Json& args) -> Json {
        const Json& text = requireArg(args, "text");
        if (!text.is_string()) throw core::TypeError("extractToken: text must be a string");
        const auto token = engine::extractToken(text.get_ref<const std::string&>());
        return token ? Json(*token) : Json(nullptr);
    });
    registry.add("applyCapture", [](const Json& args) -> Json {
        return applyToFreshInstrument(requireArg(args, "recipe"));
    });
}

}  // namespace tovu::cli

// The Player's operations on the `tovu eval` door: reading and opening Editions, the text and
// identity helpers, climates and their visual context, the listener's runtime state and
// faders, and the Player library replayed against an in-memory store.
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/eval.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/kv_store.h"
#include "core/text.h"
#include "model/climate.h"
#include "model/edition.h"
#include "model/player_library.h"
#include "model/runtime_state.h"

namespace tovu::cli {

namespace {

// Throws core::TypeError when the value is missing or is not text.
std::string textArg(const Json& args, const char* name) {
    const Json& value = requireArg(args, name);
    if (!value.is_string()) throw core::TypeError(std::string(name) + " must be a string");
    return value.get<std::string>();
}

// A missing or non-text value gives an empty string rather than an error.
std::string optionalText(const Json& args, const char* name) {
    const Json value = argOr(args, name, "");
    return value.is_string() ? value.get<std::string>() : std::string();
}

// Each CSS property becomes a two-element [name, value] array, in the order context.css holds
// them. The palette becomes a nested object.
Json visualContextToJson(const model::ClimateVisualContext& context) {
    Json css = Json::array();
    for (const auto& [name, value] : context.css) css.push_back(Json::array({name, value}));
    const model::ClimatePalette& p = context.palette;
    return Json{{"palette",
                 {{"vessel", p.vessel},
                  {"field", p.field},
                  {"ink", p.ink},
                  {"trace", p.trace},
                  {"accent", p.accent}}},
                {"ambient", context.ambient},
                {"bloom", context.bloom},
                {"grain", context.grain},
                {"motion", context.motion},
                {"typographyAccent", context.typographyAccent},
                {"css", css}};
}

// Applies one named op to the state shared across a runtimeState call and returns that op's
// answer. create replaces the whole state with a fresh one.
Json runtimeOp(model::PlayerRuntimeState& state, const Json& op) {
    const std::string name = textArg(op, "op");
    if (name == "create") {
        state = model::createPlayerRuntimeState();
        return model::runtimeSnapshotToJson(state.snapshot());
    }
    if (name == "reset") {
        const auto recipe = op.find("recipe");
        std::optional<model::AuthoredSnapshot> authored;
        // A null recipe is treated like a missing one, so reset runs with no authored snapshot.
        if (recipe != op.end() && !recipe->is_null()) authored = model::authoredFromRecipe(*recipe);
        return model::runtimeSnapshotToJson(state.reset(authored));
    }
    if (name == "setTarget") return state.setTarget(textArg(op, "key"), requireArg(op, "value"));
    if (name == "step") {
        const Json factor = argOr(op, "factor", model::DEFAULT_EASE);
        // A missing factor uses DEFAULT_EASE. A factor that is not a number reaches step as NaN.
        const double ease =
            factor.is_number() ? factor.get<double>() : std::numeric_limits<double>::quiet_NaN();
        const model::StepResult result = state.step(ease);
        return Json{{"settled", result.settled},
                    {"values", model::playerValuesToJson(result.values)}};
    }
    if (name == "snap") return model::playerValuesToJson(state.snap());
    if (name == "values") return model::playerValuesToJson(state.values());
    if (name == "snapshot") return model::runtimeSnapshotToJson(state.snapshot());
    throw std::runtime_error("runtimeState: unknown op " + name);
}

// Web Storage in memory, with a quota on the UTF-16 length of one stored value and reads that
// can be made to fail while the values stay held.
class ReplayStore final : public core::KeyValueStore {
  public:
    ReplayStore(std::optional<double> quota, bool failReads)
        : quota_(quota), failReads_(failReads) {}

    // With failReads set, every read misses while the stored values stay in place. peek still sees
    // them.
    std::optional<std::string> getItem(std::string_view key) override {
        if (failReads_) return std::nullopt;
        return peek(key);
    }
    std::optional<std::string> peek(std::string_view key) const {
        const auto found = values_.find(key);
        if (found == values_.end()) return std::nullopt;
        return found->second;
    }
    core::StoreWrite setItem(std::string_view key, std::string_view value) override {
        // Only the value's UTF-16 length is measured against the quota; the key is not counted.
        // With quota 3, the value "abcd" has length 4, so the call returns Full and the earlier
        // value under that key is kept.
        if (quota_ && static_cast<double>(core::utf16Length(value)) > *quota_) {
            return core::StoreWrite::Full;
        }
        values_[std::string(key)] = std::string(value);
        return core::StoreWrite::Stored;
    }
    // Writes straight into the map and skips the quota check.
    void preload(std::string_view key, std::string value) {
        values_[std::string(key)] = std::move(value);
    }
    // Reports true whether or not the key was present.
    bool removeItem(std::string_view key) override {
        const auto found = values_.find(key);
        if (found != values_.end()) values_.erase(found);
        return true;
    }
    // Keys come back in sorted order because values_ is a std::map.
    std::vector<std::string> keys() override {
        std::vector<std::string> out;
        for (const auto& [key, value] : values_) out.push_back(key);
        return out;
    }
    // Both figures are fixed, whatever quota_ is or how much is stored.
    std::size_t usedBytes() const override { return 0; }
    std::size_t quotaBytes() const override { return core::DEFAULT_STORAGE_QUOTA; }

  private:
    std::optional<double> quota_;
    bool failReads_;
    // The transparent std::less<> lets find take a string_view without building a std::string.
    std::map<std::string, std::string, std::less<>> values_;
};

// A parsed Edition, or its {id, token, presentation} subset, as the library reads it.
model::Presentation presentationFromJson(const Json& json) {
    // Text fields that are missing or not text come back empty. A non-object input yields only
    // those empty fields. sequence is kept only when it is a finite whole number, so 3.0 becomes 3
    // and 3.5 is ignored. A finite duration is truncated, so 12.9 becomes 12.
    model::Presentation p;
    const auto text = [&](const char* key) {
        const auto found = json.is_object() ? json.find(key) : json.end();
        return json.is_object() && found != json.end() && found->is_string()
                   ? found->get<std::string>()
                   : std::string();
    };
    p.title = text("title");
    p.author = text("author");
    p.authorKey = text("authorKey");
    p.edition = text("edition");
    if (!json.is_object()) return p;
    if (const auto seq = json.find("sequence"); seq != json.end() && seq->is_number()) {
        const double value = seq->get<double>();
        if (std::isfinite(value) && std::trunc(value) == value)
            p.sequence = static_cast<int>(value);
    }
    if (const auto duration = json.find("duration");
        duration != json.end() && duration->is_number()) {
        const double value = duration->get<double>();
        if (std::isfinite(value)) p.duration = static_cast<int>(value);
    }
    if (const auto artwork = json.find("artwork"); artwork != json.end() && artwork->is_string()) {
        p.artwork = artwork->get<std::string>();
    }
    return p;
}

// Turns each group into {name, items}, keeping the order the library returns.
Json groupsToJson(const std::vector<model::LibraryGroup>& groups) {
    Json out = Json::array();
    for (const model::LibraryGroup& group : groups) {
        out.push_back(Json{{"name", group.name}, {"items", group.items}});
    }
    return out;
}

// A missing entry becomes JSON null.
Json optionalEntry(const std::optional<Json>& entry) {
    return entry ? *entry : Json(nullptr);
}

// Runs one library op against a store and clock that persist across the call's ops. A numeric
// "now" moves the clock before the op runs, so the library's time source returns that value during
// the op.
Json libraryOp(model::PlayerLibrary& library, ReplayStore& store, double& clock, const Json& op) {
    if (const auto now = op.find("now"); now != op.end() && now->is_number()) {
        clock = now->get<double>();
    }
    const std::string name = textArg(op, "op");
    if (name == "remember") {
        const Json& edition = requireArg(op, "edition");
        const std::string token = textArg(edition, "token");
        // When id is absent or not text, the id is derived from the token with editionId. path is
        // passed only when it is text.
        const Json id = argOr(edition, "id", model::editionId(token));
        const Json path = argOr(op, "path", nullptr);
        return optionalEntry(library.remember(
            id.is_string() ? id.get<std::string>() : model::editionId(token), token,
            presentationFromJson(argOr(edition, "presentation", Json::object())),
            path.is_string() ? std::optional<std::string>(path.get<std::string>()) : std::nullopt));
    }
    if (name == "forget") {
        library.forget(textArg(op, "id"));
        return nullptr;
    }
    if (name == "list") return library.list();
    if (name == "count") return library.count();
    if (name == "find") return optionalEntry(library.find(textArg(op, "id")));
    if (name == "grouped") return groupsToJson(library.grouped());
    if (name == "clear") {
        library.clear();
        return nullptr;
    }
    // Returns the raw stored library text parsed as JSON, or null when the key is missing or the
    // text does not parse. It uses peek, so it works even when reads are set to fail.
    if (name == "stored") {
        const auto text = store.peek(model::PLAYER_LIBRARY_KEY);
        if (!text) return nullptr;
        try {
            return core::parseJson(*text);
        } catch (const core::JsonParseError&) {
            return nullptr;
        }
    }
    throw std::runtime_error("playerLibrary: unknown op " + name);
}

// Throws core::TypeError when ops is missing or is not a list.
const Json& opsArg(const Json& args) {
    const Json& ops = requireArg(args, "ops");
    if (!ops.is_array()) throw core::TypeError("ops must be a list");
    return ops;
}

}  // namespace

// Binds the Player ops to their names on the eval registry.
void registerPlayerOps(EvalRegistry& registry) {
    registry.add("parseEdition", [](const Json& args) -> Json {
        return model::parsedEditionToJson(
            model::parseEdition(textArg(args, "text"), optionalText(args, "filename")));
    });
    registry.add("openEdition", [](const Json& args) -> Json {
        const model::OpenedEdition opened = model::openEdition(
            model::parseEdition(textArg(args, "text"), optionalText(args, "filename")));
        return Json{{"recipe", opened.recipe}, {"by", opened.by}};
    });
    registry.add("editionId",
                 [](const Json& args) -> Json { return model::editionId(textArg(args, "token")); });
    registry.add("abbreviateKey", [](const Json& args) -> Json {
        const Json& key = requireArg(args, "key");
        // A key that is not text gives an empty string rather than an error.
        return key.is_string() ? model::abbreviateKey(key.get_ref<const std::string&>()) : "";
    });
    registry.add("cleanText", [](const Json& args) -> Json {
        const double limit = numberArg(args, "limit");
        // The limit is mapped into a whole-number range before the cast. NaN becomes 0, -5 becomes
        // 0, 12.7 becomes 12, and anything above 1e9 becomes 1e9.
        const double units = std::isnan(limit) ? 0 : std::clamp(limit, 0.0, 1e9);
        return model::cleanJsonText(requireArg(args, "value"), static_cast<std::size_t>(units));
    });
    registry.add("normaliseClimate", [](const Json& args) -> Json {
        const auto climate = args.find("climate");
        // A missing climate is passed as a null pointer. A present one, even JSON null, is passed
        // by address.
        const model::NormalisedClimate result =
            model::normaliseClimate(climate == args.end() ? nullptr : &*climate);
        return Json{{"climate", model::climateToJson(result.climate)},
                    {"status", model::climateStatusName(result.status)}};
    });
    registry.add("createClimateVisualContext", [](const Json& args) -> Json {
        const auto climate = args.find("climate");
        // A missing climate selects the overload with no argument rather than passing null.
        return visualContextToJson(climate == args.end()
                                       ? model::createClimateVisualContext()
                                       : model::createClimateVisualContext(*climate));
    });
    registry.add("runtimeState", [](const Json& args) -> Json {
        // Each call starts from a fresh state and runs its ops in order on that one state.
        model::PlayerRuntimeState state = model::createPlayerRuntimeState();
        Json answers = Json::array();
        for (const Json& op : opsArg(args)) answers.push_back(runtimeOp(state, op));
        return answers;
    });
    registry.add("faderView", [](const Json& args) -> Json {
        const model::FaderView view =
            model::faderView(textArg(args, "key"), numberArg(args, "value"));
        return Json{{"position", view.position}, {"word", view.word}};
    });
    registry.add("faderValueText", [](const Json& args) -> Json {
        return model::faderValueText(textArg(args, "key"),
                                     model::playerValuesFromJson(requireArg(args, "values")));
    });
    registry.add("faderKey", [](const Json& args) -> Json {
        // Only a boolean true counts as shift held.
        const Json shift = argOr(args, "shift", false);
        const model::FaderKeyResult result =
            model::faderKey(textArg(args, "key"), numberArg(args, "target"),
                            optionalText(args, "keyName"), shift.is_boolean() && shift.get<bool>());
        return Json{{"target", result.target}, {"consumed", result.consumed}};
    });
    registry.add("playerLibrary", [](const Json& args) -> Json {
        // The quota applies only when it is a number, and failReads only when it is boolean true.
        // Initial text is preloaded under PLAYER_LIBRARY_KEY without a quota check. The preload
        // happens before the library is built, so every read the library makes sees it.
        const Json quota = argOr(args, "quota", nullptr);
        const Json failReads = argOr(args, "failReads", false);
        ReplayStore store(
            quota.is_number() ? std::optional<double>(quota.get<double>()) : std::nullopt,
            failReads.is_boolean() && failReads.get<bool>());
        if (const Json initial = argOr(args, "initialStore", nullptr); initial.is_string()) {
            store.preload(model::PLAYER_LIBRARY_KEY, initial.get<std::string>());
        }
        // The clock starts at 0. The library's time source captures it by reference, so
        // libraryOp's updates reach it.
        double clock = 0;
        model::PlayerLibrary library(store, [&clock] { return clock; });
        Json answers = Json::array();
        for (const Json& op : opsArg(args)) answers.push_back(libraryOp(library, store, clock, op));
        return answers;
    });
}

}  // namespace tovu::cli

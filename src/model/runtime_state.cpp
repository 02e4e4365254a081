/*
 * Holds the Player's runtime faders in two copies: target_, set by the user, and applied_, which
 * step() eases toward it. Both sit over an authored snapshot taken from a recipe's apply plan.
 * Level, veil and room ease, while beat and beatMode jump at once. values() turns the applied
 * settings into sounding numbers: the authored cutoff is scaled by veil and the authored chamber
 * by room. The free functions serialise these states and build fader readouts and keyboard steps
 * from PLAYER_RUNTIME_LIMITS.
 */
#include "model/runtime_state.h"

#include <algorithm>
#include <cmath>

#include "core/errors.h"
#include "core/hash.h"
#include "core/json_read.h"
#include "model/climate.h"

namespace tovu::model {

using core::Json;

namespace {

bool isBeatMode(const Json& value) {
    if (!value.is_string()) return false;
    return engine::parseBeatMode(value.get_ref<const std::string&>()).has_value();
}

// Any other key gives null; setTarget reaches this only after runtimeLimit has accepted the key.
double* continuousMember(RuntimeSettings& settings, std::string_view key) {
    if (key == "level") return &settings.level;
    if (key == "veil") return &settings.veil;
    if (key == "room") return &settings.room;
    if (key == "beat") return &settings.beat;
    return nullptr;
}

RuntimeSettings homeSettings(const AuthoredSnapshot& authored) {
    RuntimeSettings home;
    // Home keeps the default level, veil and room and takes beat and beatMode from the authored
    // snapshot.
    home.beat = authored.beat;
    home.beatMode = authored.beatMode;
    return home;
}

Json optionalNumber(const std::optional<double>& value) {
    return value ? Json(*value) : Json(nullptr);
}

Json settingsToJson(const RuntimeSettings& s) {
    return Json{{"level", s.level},
                {"veil", s.veil},
                {"room", s.room},
                {"beat", s.beat},
                {"beatMode", s.beatMode}};
}

const RuntimeLimit& requireLimit(std::string_view key) {
    const RuntimeLimit* limit = runtimeLimit(key);
    if (limit == nullptr) throw core::RangeError("Unknown Player fader: " + std::string(key));
    return *limit;
}

std::string_view atmosphereWord(double position) {
    // Positions map to words by band: 0.5 gives "present", and 0.9 or more gives "saturated".
    if (position < 0.15) return "dormant";
    if (position < 0.35) return "faint";
    if (position < 0.55) return "present";
    if (position < 0.75) return "vivid";
    if (position < 0.9) return "intense";
    return "saturated";
}

std::string hertzText(double hz) {
    // Below 1000 the value is rounded to whole hertz, so 440.4 shows as 440 Hz. From 1000 up it is
    // shown in kilohertz to one decimal, so 1500 shows as 1.5.
    if (hz < 1000) return core::numberToString(core::roundHalfUp(hz)) + " Hz";
    return toFixed(hz / 1000, 1) + "k Hz";
}

}  // namespace

const RuntimeLimit* runtimeLimit(std::string_view key) {
    for (const RuntimeLimit& limit : PLAYER_RUNTIME_LIMITS) {
        if (limit.key == key) return &limit;
    }
    return nullptr;
}

AuthoredSnapshot authoredFromPlan(const engine::ApplyPlan& plan) {
    AuthoredSnapshot authored;
    authored.cutoff = plan.cutoff;
    authored.chamber = plan.chamber;
    authored.beat = plan.beat;
    if (plan.beatMode) authored.beatMode = engine::beatModeName(*plan.beatMode);
    return authored;
}

AuthoredSnapshot authoredFromRecipe(const Json& recipe) {
    if (!recipe.is_object()) return {};
    Json readable = recipe;
    // A missing or non-array voices member is replaced with an empty array, so planApply does not
    // throw for it. Only the authored fields are taken from the plan.
    if (const Json* voices = core::jsonMember(recipe, "voices"); !voices || !voices->is_array())
        readable["voices"] = Json::array();
    try {
        return authoredFromPlan(engine::planApply(readable));
    } catch (const std::exception&) {
        // A recipe the plan refuses (an unacceptable version 1) would not be applied either.
        return {};
    }
}

RuntimeSnapshot PlayerRuntimeState::reset(const std::optional<AuthoredSnapshot>& authored) {
    // Without a new snapshot the previous authored_ stays. Target and applied both return home, so
    // nothing eases after a reset.
    if (authored) authored_ = *authored;
    target_ = homeSettings(authored_);
    applied_ = target_;
    return snapshot();
}

bool PlayerRuntimeState::setTarget(std::string_view key, const Json& value) {
    if (key == "beatMode") {
        if (!isBeatMode(value)) return false;
        target_.beatMode = value.get<std::string>();
        // A valid mode takes effect at once in both copies; an invalid one changes nothing and
        // returns false.
        applied_.beatMode = target_.beatMode;
        return true;
    }
    const RuntimeLimit* limit = runtimeLimit(key);
    const std::optional<double> number = core::finiteJsonNumber(&value);
    if (limit == nullptr || !number) return false;
    *continuousMember(target_, key) = std::clamp(*number, limit->min, limit->max);
    // A beat jumps: easing it would sweep audibly through the bands in between.
    if (key == "beat") applied_.beat = target_.beat;
    return true;
}

StepResult PlayerRuntimeState::step(double factor) {
    // A non-finite factor uses DEFAULT_EASE. Any factor is then held between 0.01 and 1, so 1
    // settles in one step and no factor freezes the fader.
    const double ease = std::clamp(std::isfinite(factor) ? factor : DEFAULT_EASE, 0.01, 1.0);
    bool settled = true;
    for (std::string_view key : {"level", "veil", "room"}) {
        const double target = *continuousMember(target_, key);
        double& applied = *continuousMember(applied_, key);
        // A gap within SETTLE_EPSILON is closed exactly, which ends the easing.
        if (std::fabs(target - applied) <= SETTLE_EPSILON) {
            applied = target;
        } else {
            // With target 1, applied 0 and ease 0.25, applied becomes 0.25 and then 0.4375,
            // closing a quarter of the remaining gap each step.
            applied += (target - applied) * ease;
            settled = false;
        }
    }
    applied_.beat = target_.beat;
    applied_.beatMode = target_.beatMode;
    return {settled, values()};
}

void PlayerRuntimeState::holdLevel(double level) {
    if (!std::isfinite(level)) return;
    // The held level stays between 0 and the current target; non-finite input is ignored.
    applied_.level = std::clamp(level, 0.0, target_.level);
}

PlayerValues PlayerRuntimeState::snap() {
    applied_ = target_;
    return values();
}

PlayerValues PlayerRuntimeState::values() const {
    PlayerValues v;
    v.settings = applied_;
    if (authored_.cutoff) {
        // An authored 4000 Hz with veil 0.5 gives 2000 Hz, which is then held within MIN_CUTOFF_HZ
        // and MAX_CUTOFF_HZ.
        v.cutoff = std::clamp(*authored_.cutoff * applied_.veil, MIN_CUTOFF_HZ, MAX_CUTOFF_HZ);
    }
    if (authored_.chamber) v.chamber = std::clamp(*authored_.chamber * applied_.room, 0.0, 1.0);
    return v;
}

RuntimeSnapshot PlayerRuntimeState::snapshot() const {
    return {authored_, target_, applied_, values()};
}

PlayerRuntimeState createPlayerRuntimeState() {
    return PlayerRuntimeState();
}

Json playerValuesToJson(const PlayerValues& v) {
    Json json = settingsToJson(v.settings);
    json["cutoff"] = optionalNumber(v.cutoff);
    json["chamber"] = optionalNumber(v.chamber);
    return json;
}

Json runtimeSnapshotToJson(const RuntimeSnapshot& s) {
    return Json{{"authored",
                 {{"cutoff", optionalNumber(s.authored.cutoff)},
                  {"chamber", optionalNumber(s.authored.chamber)},
                  {"beat", s.authored.beat},
                  {"beatMode", s.authored.beatMode}}},
                {"target", settingsToJson(s.target)},
                {"applied", settingsToJson(s.applied)},
                {"values", playerValuesToJson(s.values)}};
}

PlayerValues playerValuesFromJson(const Json& json) {
    PlayerValues v;
    RuntimeSettings& s = v.settings;
    const auto number = [&](std::string_view key, double fallback) {
        // Missing or non-finite members keep the RuntimeSettings defaults. cutoff and chamber stay
        // empty when absent.
        return core::finiteJsonNumber(core::jsonMember(json, key)).value_or(fallback);
    };
    s.level = number("level", s.level);
    s.veil = number("veil", s.veil);
    s.room = number("room", s.room);
    s.beat = number("beat", s.beat);
    if (const Json* mode = core::jsonMember(json, "beatMode"); mode && isBeatMode(*mode)) {
        s.beatMode = mode->get<std::string>();
    }
    v.cutoff = core::finiteJsonNumber(core::jsonMember(json, "cutoff"));
    v.chamber = core::finiteJsonNumber(core::jsonMember(json, "chamber"));
    return v;
}

FaderView faderView(std::string_view key, double value) {
    const RuntimeLimit& limit = requireLimit(key);
    double position = (value - limit.min) / (limit.max - limit.min);
    // Equal min and max (0/0), or a NaN value, gives NaN here, which is shown as position 0.
    position = std::isnan(position) ? 0 : std::clamp(position, 0.0, 1.0);
    return {position, atmosphereWord(position)};
}

std::string faderValueText(std::string_view key, const PlayerValues& values) {
    const RuntimeSettings& s = values.settings;
    if (key == "level") {
        // Written as a negated test so that NaN also lands here. A level of 0.5 gives
        // 20·log10(0.5), about −6.02, before rounding to one decimal.
        if (!(s.level > 0.0001)) return "\u2212\u221E dB";
        return toFixed(20 * std::log10(s.level), 1) + " dB";
    }
    if (key == "veil") {
        // With an authored cutoff the readout is in hertz; without one it shows the bare veil
        // multiplier.
        return values.cutoff ? hertzText(*values.cutoff) : toFixed(s.veil, 2) + "\u00D7";
    }
    if (key == "room") {
        return values.chamber ? toFixed(*values.chamber, 2) : toFixed(s.room, 2) + "\u00D7";
    }
    throw core::RangeError("Unknown Player fader: " + std::string(key));
}

FaderKeyResult faderKey(std::string_view key, double target, std::string_view keyName, bool shift) {
    const RuntimeLimit& limit = requireLimit(key);
    // A fader ranging from 0 to 1 moves 0.025 per key press, or 0.0025 with shift.
    const double step = (limit.max - limit.min) / 40 / (shift ? 10 : 1);
    double next = target;
    if (keyName == "ArrowLeft" || keyName == "ArrowDown") {
        next = target - step;
    } else if (keyName == "ArrowRight" || keyName == "ArrowUp") {
        next = target + step;
    } else if (keyName == "Home") {
        next = limit.min;
    } else if (keyName == "End") {
        next = limit.max;
    } else {
        // Any other key reports unhandled and leaves the target as it was.
        return {target, false};
    }
    // A NaN result, such as from a NaN target with an arrow key, falls to min before the clamp.
    if (std::isnan(next)) next = limit.min;
    return {std::clamp(next, limit.min, limit.max), true};
}

}  // namespace tovu::model

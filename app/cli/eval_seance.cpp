// The séance, the cycle and the catalogue on the `tovu eval` door: composition from a desk, the
// reading hash and seed, Mulberry32, station interpolation, the cycle's step timing and a replay
// of a fresh CycleEngine, and the built-in catalogue with its derived spec sheets.
#include <cmath>
#include <stdexcept>
#include <string>

#include "cli/eval.h"
#include "core/hash.h"
#include "core/js_value.h"
#include "engine/cycle.h"
#include "engine/seance.h"
#include "engine/suite_engine.h"
#include "model/catalogue.h"

namespace tovu::cli {
namespace {

using namespace tovu::engine;

// Upper bound on draws for `mulberry32`. The check `!(count >= 0 && count <= MAX_DRAWS)` also
// rejects a NaN count, since every comparison with NaN is false.
constexpr double MAX_DRAWS = 1'000'000;

// The door's JSON and the library's JSON are the same ordered type.
const core::Json& asCore(const Json& value) {
    // Returns the same reference with no conversion; it only marks where a value is handed to a
    // `core` function.
    return value;
}

// A missing `reading` gives UNREAD. A present member of any type, null included, is passed to
// readingFromJson.
SeanceReading readingArg(const Json& args) {
    if (!args.contains("reading")) return UNREAD;
    return readingFromJson(asCore(args["reading"]));
}

// Interpolates every numeric member other than `at` and `frac`.
Json interpolateJson(const Json& stations, double t) {
    // Each station needs a numeric `at`, and `t` at or before the first station returns that
    // station unchanged.
    if (!stations.is_array() || stations.empty())
        throw std::invalid_argument("stations must be a non-empty list");
    const auto at = [](const Json& s) { return numberValue(requireArg(s, "at"), "at"); };
    if (t <= at(stations.front())) return stations.front();
    // The first adjacent pair with `at(a) <= t < at(b)` is used, which also guarantees a non-zero
    // divisor. For example, a at 0 with gain 0.2, b at 10 with gain 0.6 and t = 2.5 give k = 0.25
    // and gain 0.3.
    for (std::size_t i = 0; i + 1 < stations.size(); ++i) {
        const Json& a = stations[i];
        const Json& b = stations[i + 1];
        if (at(a) <= t && t < at(b)) {
            const double k = (t - at(a)) / (at(b) - at(a));
            // The result copies `a`. Members that are non-numeric, missing from `b`, or named `at`
            // or `frac` keep a's values, and members only in `b` are dropped.
            Json out = a;
            for (auto& [key, value] : out.items()) {
                if (key == "at" || key == "frac" || !value.is_number() || !b.contains(key) ||
                    !b[key].is_number())
                    continue;
                const double va = value.get<double>();
                value = va + (b[key].get<double>() - va) * k;
            }
            return out;
        }
    }
    // Reached when `t` is at or past the last `at`, or when no pair brackets it, as with unsorted
    // stations.
    return stations.back();
}

// A CycleEngine on a silent stand-in: the replay answers what the operations return.
class QuietTarget : public CycleTarget {
  public:
    void applyPerf(const std::optional<PerfStep>&, double) override {}
    bool built() const override { return false; }
    bool engaged() const override { return false; }
};

// Reports a fixed carrier frequency of 136.1 and ignores every activation, chord and tick call.
class NoSuite : public SuiteTarget {
  public:
    double carrierFrequency() const override { return 136.1; }
    void setSuiteActive(bool) override {}
    void setSuiteChord(std::span<const double>, double, bool) override {}
    void clickTick(bool) override {}
};

// The value must be a finite whole number; -1 is accepted. Clamping keeps the cast in int range,
// so 3e9 becomes 1000000.
int cellIndex(const Json& op, const char* name) {
    const double n = numberValue(requireArg(op, name), name);
    if (!std::isfinite(n) || n != std::floor(n))
        throw std::invalid_argument(std::string(name) + " must be an integer");
    return static_cast<int>(std::clamp(n, -1e6, 1e6));
}

// Everything is built fresh on each call, so no cycle state carries between calls. Each op appends
// one result at its own index: null for mutators, the value for `cell` and `serialize`. An unknown
// op throws and discards every earlier result.
Json cycleReplay(const Json& args) {
    const Json& ops = requireArg(args, "ops");
    if (!ops.is_array()) throw std::invalid_argument("ops must be a list");
    // Each object is passed to the next constructor, so they are declared in dependency order and
    // destroyed in reverse.
    NoSuite pool;
    SuiteEngine suite(pool);
    CycleState state;
    QuietTarget target;
    CycleEngine cycle(state, target, suite);
    Json out = Json::array();
    for (const Json& op : ops) {
        const std::string name = requireArg(op, "op").get<std::string>();
        if (name == "setCell") {
            cycle.setCell(cellIndex(op, "r"), cellIndex(op, "c"),
                          core::toNumber(&asCore(requireArg(op, "v"))));
            out.push_back(nullptr);
        } else if (name == "cell") {
            out.push_back(cycle.cell(cellIndex(op, "r"), cellIndex(op, "c")));
        } else if (name == "clearRow") {
            cycle.clearRow(cellIndex(op, "r"));
            out.push_back(nullptr);
        } else if (name == "clear") {
            cycle.clear();
            out.push_back(nullptr);
        } else if (name == "setOn") {
            // An absent `on` or `data` member is passed as a null pointer, distinct from a JSON
            // null member, which is passed as a value.
            cycle.setOn(core::isTruthy(op.contains("on") ? &asCore(op["on"]) : nullptr));
            out.push_back(nullptr);
        } else if (name == "load") {
            cycle.load(op.contains("data") ? &asCore(op["data"]) : nullptr);
            out.push_back(nullptr);
        } else if (name == "serialize") {
            out.push_back(cycle.serialize());
        } else {
            throw std::invalid_argument("unknown cycle op " + name);
        }
    }
    return out;
}

}  // namespace

void registerSeanceOps(EvalRegistry& registry) {
    registry.add("composeSeance", [](const Json& args) {
        // A protocol that is not text becomes the empty string, and minutes default to 20.
        const Json protocol = argOr(args, "protocol", "descente");
        const double minutes = numberOr(args, "minutes", 20);
        return Json(planToJson(composeSeance(
            protocol.is_string() ? protocol.get<std::string>() : "", minutes, readingArg(args))));
    });
    registry.add("seanceSeed", [](const Json& args) {
        const SeanceSeed seed = seanceSeed(readingArg(args), numberOr(args, "minutes", 20));
        // The hash and seed are widened to double so both go out as plain JSON numbers.
        return Json{{"text", seed.text},
                    {"hash", static_cast<double>(seed.hash)},
                    {"seed", static_cast<double>(seed.seed)}};
    });
    registry.add("mulberry32", [](const Json& args) {
        const double seed = numberArg(args, "seed");
        const double count = numberOr(args, "count", 1);
        if (!std::isfinite(seed) || !(count >= 0 && count <= MAX_DRAWS))
            throw std::invalid_argument("seed must be finite and count between 0 and 1000000");
        // The seed as an unsigned 32-bit integer (ToUint32).
        const double wrapped = std::fmod(std::trunc(seed), 4294967296.0);
        core::Mulberry32 random(
            static_cast<std::uint32_t>(wrapped < 0 ? wrapped + 4294967296.0 : wrapped));
        Json out = Json::array();
        // A fractional count truncates, so 2.7 gives two draws.
        for (int i = 0; i < static_cast<int>(count); ++i) out.push_back(random.next());
        return out;
    });
    registry.add("interpolateStations", [](const Json& args) {
        return interpolateJson(requireArg(args, "stations"), numberArg(args, "t"));
    });
    registry.add("cycleStepDur",
                 [](const Json& args) { return Json(cycleStepDur(numberArg(args, "bpm"))); });
    registry.add("cycle", cycleReplay);
}

void registerCatalogueOps(EvalRegistry& registry) {
    // Sessions carry summary fields plus `discover` and `spec` copied from their full JSON. Facets
    // are keyed by name, so a repeated name keeps its last tags.
    registry.add("catalogue", [](const Json&) {
        Json categories = Json::array();
        for (const model::Category& c : model::CATEGORIES)
            categories.push_back(Json{{"name", c.name}, {"line", c.line}});
        Json featured = Json::array();
        for (std::string_view id : model::FEATURED_SESSION_IDS) featured.push_back(id);
        Json facets = Json::object();
        for (const model::DiscoveryFacet& facet : model::discoveryFacets()) {
            Json tags = Json::array();
            for (std::string_view tag : facet.tags) tags.push_back(tag);
            facets[std::string(facet.name)] = std::move(tags);
        }
        Json sessions = Json::array();
        for (const model::CatalogueSession& s : model::builtinSessions()) {
            const Json full = model::sessionToJson(s);
            sessions.push_back(Json{{"id", s.id},
                                    {"kind", s.kind},
                                    {"code", s.code},
                                    {"name", s.name},
                                    {"category", s.category},
                                    {"discover", full["discover"]},
                                    {"spec", full["spec"]}});
        }
        return Json{{"revision", model::LIBRARY_REVISION},
                    {"categories", std::move(categories)},
                    {"featured", std::move(featured)},
                    {"facets", std::move(facets)},
                    {"sessions", std::move(sessions)}};
    });
    registry.add("sessionSpec", [](const Json& args) {
        // An empty result from composeConfigFromJson means the config was not an object. The spec
        // comes back as [name, value] pairs in composeSpec's order.
        const auto config = model::composeConfigFromJson(asCore(requireArg(args, "config")));
        if (!config) throw core::TypeError("config must be an object");
        Json out = Json::array();
        for (const auto& [name, value] : model::composeSpec(*config))
            out.push_back(Json::array({name, value}));
        return out;
    });
}

}  // namespace tovu::cli

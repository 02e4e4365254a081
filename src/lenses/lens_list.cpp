/*
 * Declares the fixed table of lens descriptions (id, name, caption line, provenance, truth chips,
 * selecting key and hooks) and builds one lens object per table entry. LENSES is computed at
 * compile time by a lambda that also marks the entry at FOLDED_LENS as folded. createLenses walks
 * the table by index and constructs the matching class, and its overload then calls bind only on
 * lenses that declare HOOK_BIND. The remaining functions turn a LensInfo into the caption line and
 * the truth-chip footer text.
 */
#include "lenses/lens_list.h"

#include "lenses/breath_lens.h"
#include "lenses/chain_lens.h"
#include "lenses/console_lens.h"
#include "lenses/cycle_lens.h"
#include "lenses/cymatics_lens.h"
#include "lenses/field_lens.h"
#include "lenses/handmade_lens.h"
#include "lenses/magnetic_lens.h"
#include "lenses/neural_lens.h"
#include "lenses/orbital_lens.h"
#include "lenses/resting_lens.h"
#include "lenses/spatial_lens.h"
#include "lenses/specimen_lens.h"
#include "lenses/topology_lens.h"

namespace tovu::lenses {
namespace {

using enum TruthChip;
using Provenance::Measurement;
using Provenance::Orientation;
using Provenance::Physics;
// Used for FIELD, so that lens's caption gets the TRADITION tag.
constexpr Provenance TRADITION_KEY = Provenance::Tradition;

// Builds an entry that is never folded; only the lambda below sets folded.
constexpr LensInfo lens(std::string_view id, std::string_view name, std::string_view measure,
                        Provenance provenance, std::array<TruthChip, 3> chips,
                        std::size_t chipCount, char key, unsigned hooks) {
    return LensInfo{id, name, measure, provenance, chips, chipCount, key, hooks, false};
}

// Every shaping lens both binds and takes the pointer, so LensInfo::shapes() is true for CONSOLE,
// CYCLE, CHAIN, SPATIAL and HANDMADE.
constexpr unsigned SHAPING = HOOK_BIND | HOOK_POINTER;

}  // namespace

// constinit requires the whole table, including the folded mark, to be built at compile time.
constinit const std::array<LensInfo, LENS_COUNT> LENSES = [] {
    std::array<LensInfo, LENS_COUNT> list{{
        lens("L·01", "FIELD", "observing the body’s resonant topology", TRADITION_KEY,
             {Composed, Tradition, Measured}, 3, '1', 0),
        lens("L·02", "TOPOLOGY", "observing pressure and standing waves", Physics, {Modeled}, 1,
             '2', 0),
        lens("L·03", "ORBITAL", "observing harmonic relationships as celestial mechanics", Physics,
             {Modeled}, 1, '3', 0),
        lens("L·04", "CYMATICS", "observing the geometry of the standing field", Physics, {Modeled},
             1, '4', 0),
        lens("L·05", "NEURAL", "observing propagation through a living network", Physics, {Modeled},
             1, '5', 0),
        lens("L·06", "MAGNETIC", "observing the field around the disturbance", Physics, {}, 0, 0,
             0),
        lens("L·07", "BREATH", "observing temporal coherence", Orientation, {Composed, Measured}, 2,
             '7', 0),
        lens("L·08", "SPECIMEN", "observing the harmonic form itself", Physics, {Composed}, 1, '8',
             HOOK_ALTERNATE),
        lens("L·09", "CONSOLE", "shaping the field directly", Physics, {Measured}, 1, '9', SHAPING),
        lens("L·10", "CYCLE", "performing the field as a painted loop", Physics, {Composed}, 1, '0',
             SHAPING),
        lens("L·11", "CHAIN", "the signal path, laid out and shaped", Physics, {Modeled}, 1, 0,
             SHAPING),
        lens("L·12", "SPATIAL", "where each voice sits around the head", Physics, {Modeled}, 1, 0,
             SHAPING),
        lens("L·13", "HANDMADE",
             "hands play the field continuously - stations shape one thing at a time", Measurement,
             {Measured, Composed}, 2, 0,
             SHAPING | HOOK_DEACTIVATE | HOOK_KEY | HOOK_INSTRUMENT_CONTEXT),
    }};
    // The folded entry keeps its place and index but loses its rail button and its key.
    list[FOLDED_LENS].folded = true;
    return list;
}();

// A key of 0 never matches, so lenses without a key (MAGNETIC, CHAIN, SPATIAL, HANDMADE) are
// reachable only by other means. A folded lens is skipped even when its key matches; for example,
// '9' returns the index of CONSOLE.
std::optional<int> lensForKey(char key) {
    for (std::size_t i = 0; i < LENSES.size(); ++i) {
        if (key != 0 && LENSES[i].key == key && !LENSES[i].folded) return static_cast<int>(i);
    }
    return std::nullopt;
}

// The switch goes by table index, so list[i] always corresponds to LENSES[i]. An index without its
// own case gets a RestingLens built from that entry's info.
std::vector<std::unique_ptr<Lens>> createLenses(const LensOptions& options) {
    std::vector<std::unique_ptr<Lens>> list;
    list.reserve(LENSES.size());
    for (std::size_t i = 0; i < LENSES.size(); ++i) {
        switch (static_cast<int>(i)) {
            case FIELD_LENS:
                list.push_back(std::make_unique<FieldLens>());
                break;
            case TOPOLOGY_LENS:
                list.push_back(std::make_unique<TopologyLens>());
                break;
            case ORBITAL_LENS:
                list.push_back(std::make_unique<OrbitalLens>());
                break;
            case MAGNETIC_LENS:
                list.push_back(std::make_unique<MagneticLens>());
                break;
            case BREATH_LENS:
                list.push_back(std::make_unique<BreathLens>());
                break;
            case SPECIMEN_LENS:
                list.push_back(std::make_unique<SpecimenLens>(options.assetsDir));
                break;
            case CONSOLE_LENS:
                list.push_back(std::make_unique<ConsoleLens>());
                break;
            case CYCLE_LENS:
                list.push_back(std::make_unique<CycleLens>());
                break;
            case CHAIN_LENS:
                list.push_back(std::make_unique<ChainLens>());
                break;
            case SPATIAL_LENS:
                list.push_back(std::make_unique<SpatialLens>());
                break;
            case HANDMADE_LENS:
                list.push_back(std::make_unique<HandmadeLens>());
                break;
            case CYMATICS_LENS:
                list.push_back(std::make_unique<CymaticsLens>(options.cymaticsRandomSeed));
                break;
            case NEURAL_LENS:
                list.push_back(
                    std::make_unique<NeuralLens>(options.neuralSeed, options.neuralRandomSeed));
                break;
            default:
                list.push_back(std::make_unique<RestingLens>(LENSES[i]));
                break;
        }
    }
    return list;
}

// Binds only lenses whose hooks include HOOK_BIND; with the table as it stands, that is exactly
// the five SHAPING lenses, HANDMADE among them.
std::vector<std::unique_ptr<Lens>> createLenses(const LensOptions& options,
                                                LensBindings& bindings) {
    auto list = createLenses(options);
    for (auto& lens : list) {
        if ((lens->info().hooks & HOOK_BIND) != 0) lens->bind(bindings);
    }
    return list;
}

// A chip missing from TRUTH_CHIPS falls back to the first entry, MEASURED.
const TruthChipInfo& truthChip(TruthChip chip) {
    for (const auto& info : TRUTH_CHIPS) {
        if (info.chip == chip) return info;
    }
    return TRUTH_CHIPS.front();
}

// Provenance::None has no row, so it yields an empty tag.
std::string_view provenanceTag(Provenance provenance) {
    for (const auto& tag : PROVENANCE_TAGS) {
        if (tag.provenance == provenance) return tag.tag;
    }
    return {};
}

// HANDMADE yields its measure line followed by " · MEASUREMENT"; a lens with no provenance gets
// the bare measure line.
std::string captionLine(const LensInfo& info) {
    std::string line(info.measure);
    const auto tag = provenanceTag(info.provenance);
    if (!tag.empty()) line.append(" · ").append(tag);
    return line;
}

// FIELD yields "COMPOSED + TRADITION + MEASURED". MAGNETIC has a chip count of 0 and yields an
// empty string, so its footer hides.
std::string chipLine(const LensInfo& info) {
    std::string line;
    for (const auto chip : info.chips()) {
        if (!line.empty()) line += " + ";
        line.append(truthChip(chip).label);
    }
    return line;
}

}  // namespace tovu::lenses

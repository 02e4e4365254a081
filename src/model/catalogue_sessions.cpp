// The catalogue's content: the built-in sessions in their categories, the experiences and the
// launch tags. Notes say what a session is made of and how it was made; none promises an
// outcome. Every bed named here is a file of the generated sample bank.
#include <string>
#include <vector>

#include "engine/seance.h"
#include "model/catalogue.h"

namespace tovu::model {
namespace {

// Builds a bed layer by moving the id and file strings into place; bank() below is its only caller
// in this file.
BedLayer bed(std::string id, std::string file, double level) {
    return {std::move(id), std::move(file), level};
}

// The bank's files by layer id (assets/bank/manifest.json).
BedLayer bank(const std::string& id, double level) {
    // A function-local static, built on the first call and reused on every later one. Each pair
    // maps a layer id to its file name inside the bank folder.
    static const std::vector<std::pair<std::string, std::string>> FILES{
        {"pink-soft", "pink_noise_soft.ogg"},
        {"brown-smooth", "brown_noise_smoothed.ogg"},
        {"white-flat", "white_noise_flat.ogg"},
        {"pulse-40", "brown_noise_40hz_pulse.ogg"},
        {"breath-swell", "brown_noise_6bpm_breath_clock_swell.ogg"},
        {"dawn-chorus", "dawn_chorus.ogg"},
        {"loon", "loon.ogg"},
        {"lake-lapping", "lake_lapping.ogg"},
        {"water-trickle", "water_trickle.ogg"},
        {"wind-trees", "wind_trees.ogg"},
        {"thunder-rain", "thunder_rain.ogg"},
        {"singing-ice", "singing_ice.ogg"},
        {"blue-whale", "blue_whale.ogg"},
        {"whales-dolphins", "whales_dolphins.ogg"},
        {"mars-wind", "mars_wind.ogg"},
        {"marsquake", "marsquake.ogg"},
        {"ganymede", "ganymede.ogg"},
        {"insight-dinks", "insight_dinks.ogg"},
        {"jwst-carina", "jwst_carina.ogg"},
        {"jwst-ring", "jwst_ring.ogg"},
        {"prophet-grave", "prophet_grave.ogg"},
        {"prophet-bas", "prophet_bas.ogg"},
        {"prophet-haut", "prophet_haut.ogg"},
        {"prophet-aigu", "prophet_aigu.ogg"},
    };
    // A linear scan over the table. If an id were listed twice, the first pair would win.
    for (const auto& [layer, file] : FILES)
        if (layer == id) return bed(id, file, level);
    // An id missing from the table falls back to the id with ".ogg" appended. For example,
    // bank("rain", 0.3) would give the file "rain.ogg" at level 0.3. Nothing here checks that such
    // a file exists.
    return bed(id, id + ".ogg", level);
}

// Every compose session starts here with kind "compose" and revision "1.0". Category, launch tags
// and spec sheet are left empty for finish() to fill, so a session built here is complete only
// after builtinSessions() has passed it through finish().
CatalogueSession compose(std::string id, std::string code, std::string name, std::string meta,
                         std::string tier, std::string note, ComposeConfig config) {
    CatalogueSession s;
    s.id = std::move(id);
    s.kind = "compose";
    s.code = std::move(code);
    s.name = std::move(name);
    s.meta = std::move(meta);
    s.rev = "1.0";
    s.tier = std::move(tier);
    s.note = std::move(note);
    s.config = std::move(config);
    return s;
}

// Tier strings shared by the category builders. Sessions outside these groups write their tier as
// a literal at the call site instead.
constexpr const char* SYNTHESIZED_FIELD = "synthesized field · generated bank";
constexpr const char* ROOM_TIER = "synthesized field in a room · generated bank";
constexpr const char* MASK_TIER = "generated · broadband mask";
constexpr const char* DRIFT_TIER = "generated · chord field";
constexpr const char* NAPPE_TIER = "generated · five-voice field";
constexpr const char* INSTRUMENT_TIER = "instrument pad · generated bank";

// A drift: the bank falls silent and the pad carries a slow progression on the breath.
ComposeConfig drift(double carrier, const char* suite, const char* chamber, double spread,
                    double cutoff, int lens, std::vector<BedLayer> beds) {
    // The pad carries the harmony. Drone is false, so the three bank voices are off, and the suite
    // plays on the "prophet" wave. Beat stays at its default of 0. The nappes reuse this helper
    // with their own suite ids.
    ComposeConfig c;
    c.carrier = carrier;
    c.drone = false;
    c.suiteId = suite;
    c.suiteWave = "prophet";
    c.spread = spread;
    c.cutoff = cutoff;
    c.chamber = chamber;
    c.lens = lens;
    c.ambience = std::move(beds);
    return c;
}

ComposeConfig field(double carrier, bool drone, const char* chamber, int lens,
                    std::vector<BedLayer> beds) {
    // Sets only carrier, drone, chamber, lens and beds; every other field keeps its ComposeConfig
    // default (beat 0, pitch 0, shimmer 0, no wave, no suite). Callers that need more patch the
    // returned value, as AURORA, GENUS and the instruments do.
    ComposeConfig c;
    c.carrier = carrier;
    c.drone = drone;
    c.chamber = chamber;
    c.lens = lens;
    c.ambience = std::move(beds);
    return c;
}

std::vector<CatalogueSession> naturalFields() {
    // Each category builder returns its sessions already in catalogue order. Codes are written by
    // hand; here they run NF-01 to NF-04.
    std::vector<CatalogueSession> out;
    out.push_back(
        compose("cf-mars", "NF-01", "MARS", "68.05 Hz · deep", SYNTHESIZED_FIELD,
                "A synthesized study of wind and ground motion on Mars, over a 68.05 Hz "
                "carrier in the deep room.",
                field(68.05, true, "deep", 1, {bank("mars-wind", 0.6), bank("marsquake", 0.5)})));
    out.push_back(compose(
        "cf-abysse", "NF-02", "ABYSS", "55 Hz · deep", SYNTHESIZED_FIELD,
        "Synthesized whale calls, one voice near and a pod further off, over a "
        "55 Hz carrier in the deep room.",
        field(55, true, "deep", 1, {bank("blue-whale", 0.55), bank("whales-dolphins", 0.3)})));
    {
        // AURORA needs a suite and a shimmer on top of the plain field, so its config is built and
        // patched in a block, then moved into compose().
        ComposeConfig c =
            field(136.10, true, "glass", 2, {bank("dawn-chorus", 0.55), bank("lake-lapping", 0.3)});
        c.suiteId = "prel-1";
        c.shimmer = 0.15;
        out.push_back(compose("cf-aube", "NF-03", "AURORA", "136.1 Hz · glass", SYNTHESIZED_FIELD,
                              "A synthesized dawn chorus and water at a lake's edge, with the "
                              "first prelude turning on the breath in the glass room.",
                              std::move(c)));
    }
    out.push_back(compose(
        "cf-orage", "NF-04", "STORM", "98 Hz · deep", SYNTHESIZED_FIELD,
        "Synthesized rain, thunder and wind in pines over a 98 Hz carrier in "
        "the deep room.",
        field(98, true, "deep", 1, {bank("thunder-rain", 0.65), bank("wind-trees", 0.35)})));
    return out;
}

std::vector<CatalogueSession> roomIntentions() {
    std::vector<CatalogueSession> out;
    // The lambda captures out by reference and appends to it. Every room uses the default carrier
    // with the drone off, so the sound comes only from the beds, shaped by the chosen chamber.
    // Only the texts, chamber, lens and beds differ from room to room.
    const auto room = [&](const char* id, const char* code, const char* name, const char* meta,
                          const char* note, const char* chamber, int lens,
                          std::vector<BedLayer> beds) {
        out.push_back(
            compose(id, code, name, meta, ROOM_TIER, note,
                    field(DEFAULT_SESSION_CARRIER, false, chamber, lens, std::move(beds))));
    };
    room("ri-copper-dome", "RI-01", "COPPER DOME", "field · glass",
         "Synthesized birdsong and wind through trees, sent through the glass room. No tone "
         "under it.",
         "glass", 3, {bank("dawn-chorus", 0.58), bank("wind-trees", 0.3)});
    room("ri-stone-chapel", "RI-02", "STONE CHAPEL", "field · deep",
         "Synthesized water over stone with a low brown floor, sent through the deep room.", "deep",
         1, {bank("water-trickle", 0.5), bank("brown-smooth", 0.25)});
    room("ri-glass-glacier", "RI-03", "GLASS GLACIER", "field · glass",
         "Synthesized glissandi of a frozen lake and a light wind, sent through the glass room.",
         "glass", 3, {bank("singing-ice", 0.55), bank("wind-trees", 0.2)});
    room("ri-the-deep", "RI-04", "THE DEEP", "field · deep",
         "Synthesized whales and dolphins over a brown floor, sent through the deep room.", "deep",
         1, {bank("whales-dolphins", 0.5), bank("brown-smooth", 0.3)});
    room("ri-rain-atrium", "RI-05", "RAIN ATRIUM", "field · grain",
         "Synthesized rain and thin water, sent through the grain room.", "grain", 2,
         {bank("thunder-rain", 0.45), bank("water-trickle", 0.35)});
    room("ri-mars-observatory", "RI-06", "MARS OBSERVATORY", "field · shimmer",
         "Synthesized Mars wind and the ticking of a lander's instruments, sent through the "
         "shimmer room.",
         "shimmer", 4, {bank("mars-wind", 0.5), bank("insight-dinks", 0.35)});
    return out;
}

// Codes start at SIG-10 because builtinSessions() places the nine experience-based signals, SIG-01
// to SIG-09, ahead of these five in the SIGNALS category.
std::vector<CatalogueSession> signalMasks() {
    std::vector<CatalogueSession> out;
    // The three plain noises keep the drone off and use a single bed. MASK and SUB below turn the
    // drone on over their own carrier.
    out.push_back(
        compose("cf-pink", "SIG-10", "NOISE (pink)", "mask · pink", MASK_TIER,
                "Pink noise: equal energy per octave. A broadband mask, no tone.",
                field(DEFAULT_SESSION_CARRIER, false, "synth", 6, {bank("pink-soft", 0.7)})));
    out.push_back(
        compose("cf-brown", "SIG-11", "NOISE (brown)", "mask · brown", MASK_TIER,
                "Brown noise: energy falling 6 dB per octave. A deep broadband mask, "
                "no tone.",
                field(DEFAULT_SESSION_CARRIER, false, "synth", 6, {bank("brown-smooth", 0.7)})));
    out.push_back(
        compose("cf-white", "SIG-12", "NOISE (white)", "mask · white", MASK_TIER,
                "White noise: a flat spectrum, the reference mask. No tone.",
                field(DEFAULT_SESSION_CARRIER, false, "synth", 6, {bank("white-flat", 0.55)})));
    out.push_back(compose(
        "cf-masque", "SIG-13", "MASK", "136.1 Hz · pink · swell", MASK_TIER,
        "Pink noise and a brown field swelling six times a minute, over a "
        "136.1 Hz carrier.",
        field(136.10, true, "synth", 6, {bank("pink-soft", 0.7), bank("breath-swell", 0.4)})));
    // SUB keeps the "synth" defaults except for the chamber: a 34 Hz carrier in the deep room with
    // lens 1 and one brown bed.
    out.push_back(compose("cf-sub", "SIG-14", "SUB", "34 Hz · deep", "generated · low tone",
                          "A 34 Hz carrier with a smoothed brown floor in the deep room. Most of "
                          "it is felt rather than heard; headphones and small speakers will not "
                          "carry it.",
                          field(34, true, "deep", 1, {bank("brown-smooth", 0.4)})));
    return out;
}

// The only compose session in this file with a non-zero beat. It uses 40 Hz in isochronic mode
// instead of the default binaural, with suite "etud-5" and the 40 Hz gated brown bed.
CatalogueSession genus() {
    ComposeConfig c = field(183.58, true, "grain", 3, {bank("pulse-40", 0.35)});
    c.beat = 40;
    c.beatMode = "isochronic";
    c.suiteId = "etud-5";
    CatalogueSession s =
        compose("cf-signal40", "RES-01", "GENUS", "40 Hz · isochronic", "research · 40 Hz line",
                "A 40 Hz isochronic pulse over a 183.58 Hz carrier with a brown field gated at "
                "40 Hz. Gamma sensory stimulation is a studied research line; promising, not "
                "proven.",
                std::move(c));
    // compose() has no parameter for literature, so the sources are set on the finished session.
    // The RESEARCH category's register line points users to these entries.
    s.sources = {
        "Iaccarino H. F. et al. (2016). Gamma frequency entrainment attenuates amyloid load and "
        "modifies microglia. Nature 540, 230–235.",
        "Martorell A. J. et al. (2019). Multi-sensory gamma stimulation ameliorates "
        "Alzheimer’s-associated pathology and improves cognition. Cell 177, 256–271.",
        "Chan D. et al. (2022). Gamma frequency sensory stimulation in mild probable "
        "Alzheimer’s dementia patients: results of feasibility and pilot studies. PLOS ONE "
        "17(12): e0278412."};
    return s;
}

// Both expeditions keep the drone on over their own carrier, with a data-derived bed in front and
// a second, quieter one behind.
std::vector<CatalogueSession> expeditions() {
    std::vector<CatalogueSession> out;
    out.push_back(compose(
        "cf-observatoire", "EXP-01", "JUPITER", "183.58 Hz · shimmer",
        "synthesized after spacecraft data · generated bank",
        "A synthesized study after plasma-wave data near Ganymede and an "
        "infrared image read as sound, over 183.58 Hz, the planetary tone "
        "of Jupiter.",
        field(183.58, true, "shimmer", 4, {bank("ganymede", 0.55), bank("jwst-carina", 0.3)})));
    out.push_back(compose(
        "cf-glace", "EXP-02", "ICE", "141.27 Hz · glass",
        "synthesized after field data · generated bank",
        "A synthesized study of the sounds of lake ice and a dying star's "
        "shell read as sound, over 141.27 Hz in the glass room.",
        field(141.27, true, "glass", 3, {bank("singing-ice", 0.5), bank("jwst-ring", 0.25)})));
    return out;
}

// Each instrument session sets the bank wave to "prophet", so the three bank voices take the pad's
// timbre. Each also carries a bed recorded from the same pad.
std::vector<CatalogueSession> instruments() {
    std::vector<CatalogueSession> out;
    {
        ComposeConfig c = field(130.81, true, "glass", 2, {bank("prophet-grave", 0.5)});
        c.wave = "prophet";
        out.push_back(compose("ins-prophet-c", "INS-01", "PROPHÈTE", "C3 · glass", INSTRUMENT_TIER,
                              "The pad’s timbre played on C3 by the bank, with its own "
                              "C2 pad recording beneath, in the glass room.",
                              std::move(c)));
    }
    {
        ComposeConfig c =
            field(65.41, true, "deep", 1, {bank("prophet-bas", 0.4), bank("prophet-haut", 0.3)});
        // CHŒUR also runs the organum suite "organ-1" on the same wave, so bank and suite sound
        // the one timbre at once.
        c.wave = "prophet";
        c.suiteId = "organ-1";
        c.suiteWave = "prophet";
        out.push_back(compose("ins-prophet-choir", "INS-02", "CHŒUR", "C2 · deep", INSTRUMENT_TIER,
                              "The pad's timbre in bank and suite at once, the organum turning "
                              "on the breath over its C3 and C4 recordings, in the deep room.",
                              std::move(c)));
    }
    {
        ComposeConfig c = field(528, true, "glass", 2, {bank("prophet-aigu", 0.4)});
        c.wave = "prophet";
        out.push_back(compose("ins-prophet-528", "INS-03", "MI · PROPHÈTE", "528 Hz · glass",
                              INSTRUMENT_TIER,
                              "The pad's timbre on 528 Hz, the MI of the solfeggio ladder (an "
                              "interpretation of a traditional tuning), with its C5 recording.",
                              std::move(c)));
    }
    return out;
}

std::vector<CatalogueSession> drifts() {
    std::vector<CatalogueSession> out;
    // The lambda fixes the drift tier. Each call passes a config from drift(); MERIDIAN passes an
    // empty bed list, so only the pad sounds.
    const auto add = [&](const char* id, const char* code, const char* name, const char* meta,
                         const char* note, ComposeConfig c) {
        out.push_back(compose(id, code, name, meta, DRIFT_TIER, note, std::move(c)));
    };
    add("dr-stone", "DRF-01", "STONE", "drift-1 · deep",
        "The first drift on the pad's timbre, one chord per breath, over a brown floor in the "
        "deep room.",
        drift(68.05, "drift-1", "deep", 0.5, 1200, 1, {bank("brown-smooth", 0.32)}));
    add("dr-cristal", "DRF-02", "CRISTAL", "drift-2 · glass",
        "The second drift, spread wide and opened bright, with frozen-lake glissandi far "
        "behind, in the glass room.",
        drift(130.81, "drift-2", "glass", 0.75, 2400, 3, {bank("singing-ice", 0.22)}));
    add("dr-meridian", "DRF-03", "MERIDIAN", "drift-3 · synth",
        "The third drift on a 136.1 Hz root in the synthesized room, nothing else.",
        drift(136.10, "drift-3", "synth", 0.6, 1800, 0, {}));
    add("dr-clairiere", "DRF-04", "CLAIRIÈRE", "drift-4 · glass",
        "The fourth drift with wind in pines and a distant chorus, in the glass room.",
        drift(110, "drift-4", "glass", 0.65, 2000, 2,
              {bank("wind-trees", 0.22), bank("dawn-chorus", 0.15)}));
    add("dr-aeroport", "DRF-05", "AÉROPORT", "drift-5 · grain",
        "The fifth drift, slow and low, over soft pink noise in the grain room.",
        drift(98, "drift-5", "grain", 0.55, 1500, 5, {bank("pink-soft", 0.2)}));
    add("dr-voiles", "DRF-06", "VOILES", "drift-6 · shimmer",
        "The sixth drift, the widest, with water at a lake's edge, in the shimmer room.",
        drift(146.83, "drift-6", "shimmer", 0.85, 2800, 4, {bank("lake-lapping", 0.2)}));
    return out;
}

std::vector<CatalogueSession> nappes() {
    // One row per nappe. The suite id and code are not stored here but derived from the row's
    // position in the loop below.
    struct Nappe {
        const char* id;
        const char* name;
        double carrier;
        const char* chamber;
        double spread;
        double cutoff;
        int lens;
    };
    const Nappe NAPPES[] = {
        {"np-halo", "HALO", 136.10, "glass", 0.8, 2600, 3},
        {"np-estuaire", "ESTUAIRE", 110, "deep", 0.6, 1800, 1},
        {"np-orbite", "ORBITE", 183.58, "shimmer", 0.75, 2800, 4},
        {"np-nacre", "NACRE", 146.83, "glass", 0.7, 2400, 2},
        {"np-horizon", "HORIZON", 126.22, "synth", 0.65, 2200, 0},
        {"np-lichen", "LICHEN", 98, "grain", 0.55, 1600, 5},
        {"np-parhelie", "PARHÉLIE", 164.81, "shimmer", 0.85, 3000, 4},
        {"np-dormance", "DORMANCE", 73.42, "deep", 0.5, 1100, 1},
        {"np-meridien", "MÉRIDIEN", 141.27, "synth", 0.6, 2000, 0},
        {"np-source", "SOURCE", 130.81, "glass", 0.7, 2300, 2},
    };
    std::vector<CatalogueSession> out;
    int n = 0;
    for (const Nappe& nappe : NAPPES) {
        // n counts rows from 1. The third row gives suite "nappe-3", code "NAP-03" and meta
        // "nappe-3 · deep". The tenth gives "nappe-10" and "NAP-10", since the zero is padded only
        // while n is below 10.
        ++n;
        const std::string suite = "nappe-" + std::to_string(n);
        const std::string code = std::string("NAP-") + (n < 10 ? "0" : "") + std::to_string(n);
        // suite.c_str() is read only inside drift(), which copies it into the config's optional
        // string before suite goes out of scope at the end of the iteration.
        out.push_back(
            compose(nappe.id, code, nappe.name, suite + " · " + nappe.chamber, NAPPE_TIER,
                    "The " + suite +
                        " field on the pad's timbre: five voices hold and move a few at a "
                        "time, blooming in turn, in the " +
                        std::string(nappe.chamber) + " room.",
                    drift(nappe.carrier, suite.c_str(), nappe.chamber, nappe.spread, nappe.cutoff,
                          nappe.lens, {})));
    }
    return out;
}

// The id gets the prefix "xp-" ("theta" becomes "xp-theta"), while ref keeps the bare id that
// finish() hands to findExperience(). No config is set: the sound setup lives in the Experience
// entry. Meta shows the band, for example "θ 6 Hz".
CatalogueSession experienceSession(const Experience& e, std::string code, std::string name) {
    CatalogueSession s;
    s.id = "xp-" + std::string(e.id);
    s.kind = "experience";
    s.code = std::move(code);
    s.name = std::move(name);
    s.meta = std::string(e.band);
    s.rev = "1.0";
    s.tier = "engineered tone · binaural";
    s.note = std::string(e.note);
    s.ref = std::string(e.id);
    return s;
}

// position is 1-based and zero-padded below 10: 7 gives "CMP-07", 12 gives "CMP-12". The meta
// "20:00" is fixed text that matches the 20 minutes set from DEFAULT_SEANCE_MINUTES.
CatalogueSession scored(const engine::SeanceProtocol& protocol, int position) {
    CatalogueSession s;
    s.id = "se-" + std::string(protocol.id);
    s.kind = "seance";
    s.code = std::string("CMP-") + (position < 10 ? "0" : "") + std::to_string(position);
    s.name = std::string(protocol.name);
    s.meta = "20:00";
    s.rev = "1.0";
    s.tier = "scored programme · reproducible";
    s.note = std::string(protocol.note);
    s.ref = std::string(protocol.id);
    s.minutes = DEFAULT_SEANCE_MINUTES;
    return s;
}

std::optional<DiscoverTags> launchTags(std::string_view id) {
    struct Row {
        std::string_view id;
        DiscoverTags tags;
    };
    // Each row lists its tags in DiscoverTags order: energy, character, space, context. Every id
    // in FEATURED_SESSION_IDS has a row here.
    static const std::vector<Row> ROWS{
        {"cf-aube", {{"MOVING"}, {"NATURAL"}, {"OPEN", "BRIGHT"}, {"REST", "READING"}}},
        {"cf-orage", {{"INTENSE"}, {"NATURAL", "TEXTURAL"}, {"DEEP"}, {"MOVEMENT", "EXPLORATION"}}},
        {"ri-copper-dome",
         {{"MOVING"}, {"NATURAL"}, {"OPEN", "BRIGHT"}, {"READING", "GROUP SESSION"}}},
        {"ri-stone-chapel",
         {{"LOW"}, {"NATURAL", "TEXTURAL"}, {"INTIMATE", "DEEP"}, {"REST", "GROUP SESSION"}}},
        {"ri-glass-glacier",
         {{"LOW"}, {"NATURAL", "TEXTURAL"}, {"OPEN", "BRIGHT"}, {"REST", "EXPLORATION"}}},
        {"ri-rain-atrium",
         {{"MOVING"},
          {"NATURAL", "TEXTURAL"},
          {"INTIMATE", "BRIGHT"},
          {"READING", "GROUP SESSION"}}},
        {"dr-cristal",
         {{"LOW"}, {"HARMONIC", "TEXTURAL"}, {"OPEN", "BRIGHT"}, {"REST", "READING"}}},
        {"np-dormance", {{"STILL"}, {"HARMONIC"}, {"INTIMATE", "DEEP"}, {"REST"}}},
        {"np-halo", {{"STILL"}, {"HARMONIC"}, {"OPEN", "BRIGHT"}, {"REST", "GROUP SESSION"}}},
        {"cf-pink", {{"STILL"}, {"SIGNAL"}, {"INTIMATE"}, {"REST", "READING"}}},
        {"cf-sub", {{"INTENSE"}, {"SIGNAL"}, {"DEEP"}, {"MOVEMENT", "EXPLORATION"}}},
        {"ins-prophet-choir",
         {{"LOW"}, {"INSTRUMENTAL"}, {"DEEP"}, {"GROUP SESSION", "EXPLORATION"}}},
    };
    // A linear scan. Ids without a row get nullopt, so most built-in sessions carry no discovery
    // tags.
    for (const Row& row : ROWS)
        if (row.id == id) return row.tags;
    return std::nullopt;
}

// Sets the category and replaces discover with the launch tags. The spec is filled only while
// still empty, so a preset spec survives. Compose sessions without a config, recipes and unknown
// kinds get no spec here. An experience passes whatever findExperience(ref) returns straight to
// experienceSpec().
void finish(CatalogueSession& s, std::string_view category) {
    s.category = std::string(category);
    s.discover = launchTags(s.id);
    if (!s.spec.empty()) return;
    if (s.kind == "compose" && s.config) {
        s.spec = composeSpec(*s.config);
    } else if (s.kind == "experience") {
        s.spec = experienceSpec(findExperience(s.ref));
    } else if (s.kind == "seance") {
        s.spec = scoredProgrammeSpec();
    }
}

}  // namespace

const std::vector<Experience>& experiences() {
    // Built once on first call. Each entry is positional in the Experience field order: id, name,
    // band, beat, carrier, suite, chamber, pitch, shimmer, lens, note. For example, "flow" is an 8
    // Hz beat over a 141.27 Hz carrier, suite "valse-1", glass chamber, pitch 0, shimmer 0.2, lens
    // 2. This order is not catalogue order; SIGNALS and RESEARCH pick entries by id.
    static const std::vector<Experience> EXPERIENCES{
        {"deep-delta", "DEEP", "Δ 2 Hz", 2, 136.10, "berc-1", "deep", -2, 0, 6,
         "A 2 Hz difference between the ears over a 136.1 Hz carrier, the first berceuse "
         "turning on the breath in the deep room. Headphones required."},
        {"theta", "THETA", "θ 6 Hz", 6, 136.10, "noct-1", "deep", -2, 0, 7,
         "A 6 Hz difference between the ears over a 136.1 Hz carrier, the first nocturne in the "
         "deep room. Headphones required."},
        {"flow", "FLOW", "α·θ 8 Hz", 8, 141.27, "valse-1", "glass", 0, 0.2, 2,
         "An 8 Hz difference between the ears over 141.27 Hz, the first valse in the glass room. "
         "Headphones required."},
        {"schumann", "SCHUMANN", "7.83 Hz", 7.83, 136.10, "organ-1", "grain", 0, 0.15, 5,
         "A 7.83 Hz difference between the ears, the frequency of the lowest Schumann resonance "
         "of the Earth's cavity, over 136.1 Hz in the grain room. Headphones required."},
        {"concentration", "CONCENTRATION", "β 14 Hz", 14, 144.72, "etud-1", "glass", 1, 0.3, 2,
         "A 14 Hz difference between the ears over 144.72 Hz, the first étude in the glass room. "
         "Headphones required."},
        {"alpha", "ALPHA", "α 10 Hz", 10, 141.27, "pedal-1", "glass", 0, 0.15, 0,
         "A 10 Hz difference between the ears over 141.27 Hz, the first pédale in the glass "
         "room. Headphones required."},
        {"focus-beta", "FOCUS", "β 20 Hz", 20, 144.72, "etud-1", "glass", 2, 0.35, 2,
         "A 20 Hz difference between the ears over 144.72 Hz, the first étude raised a tone, in "
         "the glass room. Headphones required."},
        {"gamma-40", "GAMMA", "γ 40 Hz", 40, 183.58, "etud-5", "shimmer", 3, 0.45, 4,
         "A 40 Hz difference between the ears over 183.58 Hz in the shimmer room: a binaural "
         "analog of the 40 Hz sensory line; promising, not proven. Headphones required."},
        {"aigu", "AIGU", "✧ shimmer", 6, 136.10, "organ-1", "shimmer", 0, 0.8, 3,
         "A 6 Hz difference between the ears under a full shimmer register, the first organum "
         "in the shimmer room. Headphones required."},
        {"manifestation", "MANIFESTATION", "MI 528", 6, 528.00, "berc-1", "grain", 0, 0.25, 0,
         "A 6 Hz difference between the ears over 528 Hz, the MI of the solfeggio ladder (an "
         "interpretation of a traditional tuning), in the grain room. Headphones required."},
    };
    return EXPERIENCES;
}

const std::vector<CatalogueSession>& builtinSessions() {
    // A function-local static initialised by an immediately invoked lambda. It runs on the first
    // call only, and the language guarantees a single initialisation. Categories are appended in
    // the same order as the CATEGORIES array, and each name passed must match that array's
    // spelling exactly.
    static const std::vector<CatalogueSession> SESSIONS = [] {
        std::vector<CatalogueSession> out;
        // Takes the list by value, finishes each session, then moves it into out. Every built-in
        // therefore gets its category, tags and, where its kind allows, a spec.
        const auto addAll = [&](std::vector<CatalogueSession> list, std::string_view category) {
            for (CatalogueSession& s : list) {
                finish(s, category);
                out.push_back(std::move(s));
            }
        };
        addAll(naturalFields(), "NATURAL FIELDS");
        addAll(roomIntentions(), "ROOM INTENTIONS");
        {
            struct Signal {
                const char* experience;
                const char* code;
                const char* name;
            };
            // Chooses which experiences become SIGNALS entries, and in what order, each with its
            // own code and display name. The display name may differ from the experience's own
            // ("flow" is shown as "8 HZ"). "gamma-40" is left out here and appears only under
            // RESEARCH.
            const Signal SIGNALS[] = {{"deep-delta", "SIG-01", "DELTA"},
                                      {"theta", "SIG-02", "THETA"},
                                      {"flow", "SIG-03", "8 HZ"},
                                      {"alpha", "SIG-04", "ALPHA"},
                                      {"concentration", "SIG-05", "BETA (14 Hz)"},
                                      {"focus-beta", "SIG-06", "BETA (20 Hz)"},
                                      {"schumann", "SIG-07", "7.83 HZ"},
                                      {"manifestation", "SIG-08", "528 HZ"},
                                      {"aigu", "SIG-09", "AIGU"}};
            std::vector<CatalogueSession> signals;
            for (const Signal& s : SIGNALS)
                signals.push_back(experienceSession(*findExperience(s.experience), s.code, s.name));
            // Masks are appended after the nine experience signals, so the category reads SIG-01
            // through SIG-14 in order.
            for (CatalogueSession& mask : signalMasks()) signals.push_back(std::move(mask));
            addAll(std::move(signals), "SIGNALS");
        }
        {
            std::vector<CatalogueSession> research{genus()};
            // GAMMA is built from the gamma-40 experience, then its tier and sources are
            // overridden. Because its kind stays "experience", finish() still gives it the
            // experience spec sheet.
            CatalogueSession gamma =
                experienceSession(*findExperience("gamma-40"), "RES-02", "GAMMA");
            gamma.tier = "research · binaural analog";
            gamma.sources = {
                "Martorell A. J. et al. (2019). Multi-sensory gamma stimulation ameliorates "
                "Alzheimer’s-associated pathology and improves cognition. Cell 177, 256–271.",
                "Garcia-Argibay M., Santed M. A., Reales J. M. (2019). Efficacy of binaural "
                "auditory beats in cognition, anxiety, and pain perception: a meta-analysis. "
                "Psychological Research 83, 357–372."};
            research.push_back(std::move(gamma));
            addAll(std::move(research), "RESEARCH");
        }
        addAll(expeditions(), "EXPEDITIONS");
        addAll(instruments(), "INSTRUMENTS");
        addAll(drifts(), "DRIFTS");
        addAll(nappes(), "NAPPES");
        {
            std::vector<CatalogueSession> programmes;
            int position = 0;
            for (const auto& protocol : engine::seanceProtocols())
                programmes.push_back(scored(protocol, ++position));
            addAll(std::move(programmes), "COMPOSITIONS");
        }
        // The vector becomes the static list and is never modified afterwards. Callers only ever
        // receive a const reference to it.
        return out;
    }();
    return SESSIONS;
}

}  // namespace tovu::model

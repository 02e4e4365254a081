// The session catalogue: the built-in list (order, codes, categories, launch tags, spec sheets,
// beds that exist in the bank), saved sessions and recent fields over the store, the reference
// series and the preset door.
#include "model/catalogue.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/kv_store.h"
#include "engine/audio_engine.h"
#include "engine/suites.h"
#include "model/presets.h"
#include "webaudio/offline_audio_context.h"

namespace tovu::model {
namespace {

using core::Json;

// Finds a built-in session by id with a linear search. An unknown id throws out_of_range carrying
// the id, so a mistyped id fails the test loudly.
const CatalogueSession& session(std::string_view id) {
    for (const CatalogueSession& s : builtinSessions())
        if (s.id == id) return s;
    throw std::out_of_range(std::string(id));
}

// Returns the value of the first spec line with this name, or "<absent>" when there is none, so a
// test can assert that a line is missing.
std::string specValue(const CatalogueSession& s, std::string_view name) {
    for (const auto& [key, value] : s.spec)
        if (key == name) return value;
    return "<absent>";
}

TEST(Catalogue, TheBuiltInListInItsOrderAndCategories) {
    const auto& list = builtinSessions();
    // The shelf counts below (4, 6, 14, 2, 2, 3, 6, 10 and 6) add up to 53, so the shelves cover
    // the whole list with no gaps.
    ASSERT_EQ(list.size(), 53u);
    // Per category: how many, the first and the last id, the kind of the first.
    struct Shelf {
        const char* category;
        std::size_t count;
        const char* first;
        const char* last;
    };
    const Shelf shelves[] = {{"NATURAL FIELDS", 4, "cf-mars", "cf-orage"},
                             {"ROOM INTENTIONS", 6, "ri-copper-dome", "ri-mars-observatory"},
                             {"SIGNALS", 14, "xp-deep-delta", "cf-sub"},
                             {"RESEARCH", 2, "cf-signal40", "xp-gamma-40"},
                             {"EXPEDITIONS", 2, "cf-observatoire", "cf-glace"},
                             {"INSTRUMENTS", 3, "ins-prophet-c", "ins-prophet-528"},
                             {"DRIFTS", 6, "dr-stone", "dr-voiles"},
                             {"NAPPES", 10, "np-halo", "np-source"},
                             {"COMPOSITIONS", 6, "se-descente", "se-genus"}};
    // at walks the list shelf by shelf; each category must fill one contiguous run that starts
    // where the previous run ended.
    std::size_t at = 0;
    for (const Shelf& shelf : shelves) {
        EXPECT_EQ(list[at].id, shelf.first) << shelf.category;
        EXPECT_EQ(list[at + shelf.count - 1].id, shelf.last) << shelf.category;
        for (std::size_t i = at; i < at + shelf.count; ++i)
            EXPECT_EQ(list[i].category, shelf.category) << list[i].id;
        at += shelf.count;
    }
    // Ids must be unique, and every session must carry a non-empty note, tier and spec.
    std::set<std::string> ids;
    for (const CatalogueSession& s : list) {
        EXPECT_TRUE(ids.insert(s.id).second) << "duplicate " << s.id;
        EXPECT_FALSE(s.note.empty()) << s.id;
        EXPECT_FALSE(s.tier.empty()) << s.id;
        EXPECT_FALSE(s.spec.empty()) << s.id;
    }
    // Codes and names the list fixes.
    EXPECT_EQ(session("xp-flow").code, "SIG-03");
    EXPECT_EQ(session("xp-flow").name, "8 HZ");
    EXPECT_EQ(session("cf-masque").code, "SIG-13");
    EXPECT_EQ(session("ins-prophet-528").name, "MI · PROPHÈTE");
    EXPECT_EQ(session("np-source").code, "NAP-10");
    const CatalogueSession& sommeil = session("se-sommeil");
    EXPECT_EQ(sommeil.code, "CMP-05");
    EXPECT_EQ(sommeil.kind, "seance");
    // The meta text "20:00" agrees with the 20 stored in minutes.
    EXPECT_EQ(sommeil.meta, "20:00");
    EXPECT_EQ(sommeil.minutes, 20);
    EXPECT_EQ(sommeil.tier, "scored programme · reproducible");
    EXPECT_EQ(specValue(sommeil, "CARRIER"), "DRIFT (scored)");
    // Every featured id must be a built-in; an id of the saved form "usr-1" is not.
    for (std::string_view featured : FEATURED_SESSION_IDS) EXPECT_TRUE(isBuiltin(featured));
    EXPECT_FALSE(isBuiltin("usr-1"));
}

TEST(Catalogue, LaunchTagsAndNamedTechniquesAreSober) {
    ASSERT_TRUE(session("cf-orage").discover.has_value());
    EXPECT_EQ(session("cf-orage").discover->character,
              (std::vector<std::string>{"NATURAL", "TEXTURAL"}));
    EXPECT_EQ(session("ins-prophet-choir").discover->context,
              (std::vector<std::string>{"GROUP SESSION", "EXPLORATION"}));
    EXPECT_FALSE(session("cf-mars").discover.has_value());
    int tagged = 0;
    for (const CatalogueSession& s : builtinSessions()) tagged += s.discover ? 1 : 0;
    // Exactly 12 built-ins carry launch tags.
    EXPECT_EQ(tagged, 12);
    // Where a technique is named (the 40 Hz line, the sleep-onset descent), the note says so.
    for (const char* id : {"cf-signal40", "xp-gamma-40", "se-sommeil", "se-genus"})
        EXPECT_NE(session(id).note.find("promising, not proven"), std::string::npos) << id;
    EXPECT_GE(session("cf-signal40").sources.size(), 2u);
    EXPECT_GE(session("xp-gamma-40").sources.size(), 1u);
}

TEST(Catalogue, SpecSheetsAreDerivedFromTheConfiguration) {
    const CatalogueSession& dome = session("ri-copper-dome");
    // A field-only room gets no VOICE line at all, not an empty one.
    EXPECT_EQ(specValue(dome, "CARRIER"), "— (field only)");
    EXPECT_EQ(specValue(dome, "MODE"), "CONTINUOUS");
    EXPECT_EQ(specValue(dome, "ENVIRONMENT"), "GLASS ROOM");
    EXPECT_EQ(specValue(dome, "FIELD"), "DAWN CHORUS · WIND TREES");
    EXPECT_EQ(specValue(dome, "VOICE"), "<absent>");

    EXPECT_EQ(specValue(session("cf-sub"), "LF TACTILE"), "ENABLED · wants a transducer");
    // The LF TACTILE line appears only for sessions that enable it.
    EXPECT_EQ(specValue(session("ri-the-deep"), "LF TACTILE"), "<absent>");

    const CatalogueSession& genus = session("cf-signal40");
    EXPECT_EQ(specValue(genus, "CARRIER"), "183.58 Hz");
    EXPECT_EQ(specValue(genus, "MODE"), "ISOCHRONIC · gated · 40 Hz");
    EXPECT_EQ(specValue(genus, "CLOCK"), "BREATH");
    EXPECT_EQ(specValue(genus, "ENVIRONMENT"), "GRAIN");

    const CatalogueSession& stone = session("dr-stone");
    EXPECT_EQ(specValue(stone, "CARRIER"), "68.05 Hz · root");
    EXPECT_EQ(specValue(stone, "VOICE"), "PROPHET-5 · measured fingerprint");
    // The expected progression is the chord labels of suite "drift-1" joined by " · ".
    std::string labels;
    for (const auto& chord : engine::findSuite("drift-1")->chords)
        labels += (labels.empty() ? "" : " · ") + chord.label;
    EXPECT_EQ(specValue(stone, "PROGRESSION"), labels);
    // The order of the lines.
    std::vector<std::string> names;
    for (const auto& line : stone.spec) names.push_back(line.first);
    EXPECT_EQ(names, (std::vector<std::string>{"CARRIER", "VOICE", "PROGRESSION", "CLOCK", "MODE",
                                               "ENVIRONMENT", "FIELD"}));

    const CatalogueSession& delta = session("xp-deep-delta");
    EXPECT_EQ(delta.spec, (SpecLines{{"CARRIER", "136.1 Hz"},
                                     {"MODE", "BINAURAL · 2 Hz"},
                                     {"BAND", "Δ 2 Hz"},
                                     {"ENVIRONMENT", "DEEP CHAMBER"}}));
    // A null experience yields an empty spec sheet.
    EXPECT_TRUE(experienceSpec(nullptr).empty());

    ComposeConfig sine;
    sine.wave = "sawtooth_wide";
    sine.carrier = 40;
    // composeSpec writes the wave id upper-cased, with the underscore turned into a space, as the
    // second line; with carrier 40 its last line is LF TACTILE.
    EXPECT_EQ(composeSpec(sine)[1],
              (std::pair<std::string, std::string>{"VOICE", "SAWTOOTH WIDE"}));
    EXPECT_EQ(composeSpec(sine).back().first, "LF TACTILE");
}

TEST(Catalogue, EveryConfigurationNamesWhatExists) {
    // TOVU_ASSETS_DIR has to be defined when this test is built; bed files are looked up under its
    // "bank" folder.
    const std::filesystem::path bank = std::filesystem::path(TOVU_ASSETS_DIR) / "bank";
    const std::set<std::string> rooms{"synth", "deep", "glass", "grain", "shimmer"};
    // Compose sessions need a config whose bed files exist, whose named suite can be found, and
    // whose chamber is one of the five rooms. Experience sessions need their ref to resolve to an
    // experience with a known suite and room.
    for (const CatalogueSession& s : builtinSessions()) {
        if (s.kind == "compose") {
            ASSERT_TRUE(s.config.has_value()) << s.id;
            for (const BedLayer& bed : s.config->ambience)
                EXPECT_TRUE(std::filesystem::exists(bank / bed.file)) << s.id << " " << bed.file;
            if (s.config->suiteId) {
                EXPECT_NE(engine::findSuite(*s.config->suiteId), nullptr) << s.id;
            }
            EXPECT_TRUE(rooms.contains(s.config->chamber)) << s.id;
        } else if (s.kind == "experience") {
            const Experience* e = findExperience(s.ref);
            ASSERT_NE(e, nullptr) << s.id;
            EXPECT_NE(engine::findSuite(e->suite), nullptr) << s.id;
            EXPECT_TRUE(rooms.contains(std::string(e->chamber))) << s.id;
        }
    }
    EXPECT_EQ(experiences().size(), 10u);
}

TEST(Catalogue, SavedSessionsLiveAfterTheBuiltIns) {
    core::MemoryKeyValueStore store;
    // Both an empty store and a library that is not JSON give an empty list rather than an error.
    EXPECT_TRUE(savedSessions(store).empty());
    store.setItem(LIBRARY_STORE_KEY, "not json");
    EXPECT_TRUE(savedSessions(store).empty());

    CatalogueSession mine;
    mine.id = "usr-1";
    mine.kind = "recipe";
    mine.name = "EVENING";
    mine.recipe = Json{{"v", 2}, {"voices", Json::array()}};
    saveSession(mine, store);
    CatalogueSession shadow = mine;
    shadow.id = "cf-mars";  // an id the built-ins hold already
    shadow.name = "NOT MARS";
    saveSession(shadow, store);
    ASSERT_EQ(savedSessions(store).size(), 2u);
    EXPECT_EQ(savedSessions(store)[0].id, "cf-mars");  // the new one goes first
    EXPECT_EQ(getSession("usr-1", store)->name, "EVENING");
    // getSession gives precedence to the built-in: "cf-mars" still reads "MARS" although a saved
    // copy named "NOT MARS" exists.
    EXPECT_EQ(getSession("cf-mars", store)->name, "MARS");
    // The 53 built-ins plus both saved entries make 55, so allSessions also counts the saved copy
    // that shadows a built-in.
    EXPECT_EQ(allSessions(store).size(), 55u);
    EXPECT_FALSE(getSession("usr-2", store).has_value());

    mine.name = "EVENING II";
    saveSession(mine, store);  // replaced in place
    ASSERT_EQ(savedSessions(store).size(), 2u);
    // The replaced entry keeps its place behind "cf-mars" and takes the new recipe too.
    EXPECT_EQ(savedSessions(store)[1].name, "EVENING II");
    EXPECT_EQ(savedSessions(store)[1].recipe, mine.recipe);
    // Deleting "cf-mars" removes only the saved copy; the built-in is untouched.
    deleteSession("cf-mars", store);
    ASSERT_EQ(savedSessions(store).size(), 1u);

    core::MemoryKeyValueStore tiny(64);
    // A session that saves into the default store makes saveSession throw LibraryStorageError in a
    // store constructed with 64.
    EXPECT_THROW(saveSession(mine, tiny), LibraryStorageError);
}

TEST(Catalogue, RecentFieldsKeepTheLastEight) {
    core::MemoryKeyValueStore store;
    const auto& list = builtinSessions();
    // Nine fields are remembered at times 0 through 8000. Only eight are kept, newest first, so
    // list[0] drops out: the front is list[8] and the back is list[1].
    for (int i = 0; i < 9; ++i)
        rememberField(list[static_cast<std::size_t>(i)].id, store, 1000.0 * i);
    auto entries = recentFieldEntries(store);
    ASSERT_EQ(entries.size(), 8u);
    EXPECT_EQ(entries.front().id, list[8].id);
    EXPECT_EQ(entries.back().id, list[1].id);
    rememberField(list[4].id, store, 9000);  // again: moves to the front, once
    entries = recentFieldEntries(store);
    // Remembering a field again keeps the count at eight, so the old entry is removed rather than
    // duplicated.
    EXPECT_EQ(entries.size(), 8u);
    EXPECT_EQ(entries.front().id, list[4].id);
    EXPECT_EQ(entries.front().at, 9000);

    // A plain string counts as an id at 0; entries without an id go; unknown ids are dropped.
    store.setItem(RECENT_FIELDS_STORE_KEY,
                  R"(["cf-mars", {"at": 5}, {"id": "gone", "at": 7}, {"id": "np-halo", "at": 9}])");
    entries = recentFieldEntries(store);
    // The entry list keeps "gone" (cf-mars at 0, gone, np-halo) and drops only the object without
    // an id. The unknown id is dropped later, when recentFields resolves entries to sessions,
    // which leaves two.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].at, 0);
    const auto sessions = recentFields(store);
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_EQ(sessions[1].id, "np-halo");

    store.setItem(MOMENT_BANK_STORE_KEY, R"([{"token": "abc"}, {"token": 4}, "x"])");
    // Only an object whose token is a string counts as a moment; the numeric token and the bare
    // string are skipped.
    EXPECT_EQ(savedMoments(store).size(), 1u);
}

TEST(Catalogue, ReferenceSeriesAndThePresetDoor) {
    // The reference series are fixed tables read by index; these entries pin their order and
    // values.
    EXPECT_EQ(PLANETARY[2].label, "TERRA·DIES");
    EXPECT_EQ(PLANETARY[3].freq, 136.10);
    EXPECT_EQ(SOLFEGGIO[4].label, "MI · 528");
    EXPECT_EQ(MERIDIAN.back().freq, 211.73);
    EXPECT_EQ(BREATH_RATIOS[2].hold, 7);
    ASSERT_NE(findProvenance("entrainment"), nullptr);
    EXPECT_EQ(findProvenance("entrainment")->caveat,
              "an experience of rhythmic entrainment · stereo transducers required");

    webaudio::OfflineAudioContext context{2, 128, 48000};
    engine::AudioEngine audio(context);
    engine::VoicePatch off;
    off.on = false;
    // Voice C is switched off before the preset so the test can see whether the preset changes
    // that.
    audio.setVoice(2, off);
    applyPreset(audio, 141.27);
    EXPECT_EQ(audio.voices()[0].freq, 141.27);
    // 211.91 and 282.54 are 1.5 and 2 times 141.27 to two decimals; B also takes the level 0.22.
    EXPECT_EQ(audio.voices()[1].freq, 211.91);
    EXPECT_EQ(audio.voices()[1].level, 0.22);
    EXPECT_EQ(audio.voices()[2].freq, 282.54);
    EXPECT_FALSE(audio.voices()[2].on);  // C keeps whether it sounds
}

}  // namespace
}  // namespace tovu::model

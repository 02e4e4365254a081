// Working documents: the file name of a title, migration and validation with their typed
// failures, the recent list's keys and limits, the recovery decision and its debounce.
#include "model/working_document.h"

#include <gtest/gtest.h>

#include <map>

#include "core/kv_store.h"
#include "engine/recipe.h"
#include "model/recent_sessions.h"
#include "model/recovery.h"

namespace tovu::model {
namespace {

TEST(DocumentFilename, SanitisesTrimsCutsAndAddsTheExtension) {
    const std::string long200(200, 'x');
    const std::vector<std::pair<std::string, std::string>> cases{
        {"Night: one?", "Night- one-.tovu"},
        {"  . .  . ", "untitled.tovu"},
        {"", "untitled.tovu"},
        {"Breath.TOVU", "Breath.TOVU"},
        {"a<b>c\"d/e\\f|g*h", "a-b-c-d-e-f-g-h.tovu"},
        {"tab\there", "tab-here.tovu"},
        {"  padded  ", "padded.tovu"},
        {"ｆｕｌｌ", "full.tovu"},  // NFKC folds the full-width letters
        {"dots...", "dots.tovu"},
        {long200, std::string(90, 'x') + ".tovu"},
    };
    for (const auto& [title, name] : cases) EXPECT_EQ(documentFilename(title), name) << title;
    // A null pointer gives untitled, and a non-string JSON value is named by its text: 42 gives
    // 42.tovu.
    EXPECT_EQ(documentFilename(nullptr), "untitled.tovu");
    const Json number = 42;
    EXPECT_EQ(documentFilename(&number), "42.tovu");
}

// freq is taken as JSON so the refusal cases can pass text or leave out a valid number.
Json voice(Json freq) {
    return Json{
        {"on", true}, {"freq", std::move(freq)}, {"wave", "sine"}, {"level", 0.5}, {"pan", 0}};
}

// A complete, valid version-1 document. Validation returns it unchanged, and each refusal case
// alters just one member of it.
Json versionOne() {
    return Json{{"format", "tovu.session"},
                {"version", 1},
                {"title", "Field"},
                {"createdAt", "2026-01-01T00:00:00.000Z"},
                {"savedAt", "2026-01-02T00:00:00.000Z"},
                {"instrument", Json{{"product", "TOVU Studio"}, {"engine", nullptr}}},
                {"state", Json{{"voices", Json::array({voice(136.1)})}}},
                {"metadata", Json::object()}};
}

// Migration moves the version-0 recipe into state and fills title with Untitled and both
// timestamps with null. The instrument gets only the product, without the engine member that
// versionOne carries.
TEST(WorkingDocument, VersionZeroMigratesToVersionOne) {
    const Json v0{{"format", "tovu.session"},
                  {"version", 0},
                  {"recipe", Json{{"voices", Json::array({voice(110)})}}}};
    const Json migrated = validateTovuDocument(v0);
    EXPECT_EQ(migrated, (Json{{"format", "tovu.session"},
                              {"version", 1},
                              {"title", "Untitled"},
                              {"createdAt", nullptr},
                              {"savedAt", nullptr},
                              {"instrument", Json{{"product", "TOVU Studio"}}},
                              {"state", Json{{"voices", Json::array({voice(110)})}}},
                              {"metadata", Json::object()}}));
    EXPECT_EQ(validateTovuDocument(versionOne()), versionOne());
}

// Version must be an integer: text "1" and 1.5 are invalid, while the integers 2 and -1 are
// reported as unsupported. The voice bank must hold between 1 and 32 voices.
TEST(WorkingDocument, EveryRefusalHasItsCodeAndMessage) {
    struct Case {
        const char* what;
        Json document;
        const char* code;
        std::string message;
    };
    // Returns a copy of versionOne with one member replaced, so each row differs from a valid
    // document in that member alone.
    auto with = [](const char* member, Json value) {
        Json d = versionOne();
        d[member] = std::move(value);
        return d;
    };
    auto voices = [&](Json list) { return with("state", Json{{"voices", std::move(list)}}); };
    Json many = Json::array();
    for (int i = 0; i < 33; ++i) many.push_back(voice(100 + i));
    Json thirtyTwo = many;
    // Dropping the last of the 33 voices leaves exactly 32, which is accepted below.
    thirtyTwo.erase(thirtyTwo.size() - 1);
    const std::vector<Case> cases{
        {"a list", Json::array(), "invalid-document", "This file is not a TOVU session document."},
        {"another format", with("format", "tovu.moment"), "invalid-document",
         "This file is not a TOVU session document."},
        {"no version",
         [&] {
             Json d = versionOne();
             d.erase("version");
             return d;
         }(),
         "invalid-document", "The TOVU document has no valid version."},
        {"a version in text", with("version", "1"), "invalid-document",
         "The TOVU document has no valid version."},
        {"a fractional version", with("version", 1.5), "invalid-document",
         "The TOVU document has no valid version."},
        {"version 2", with("version", 2), "unsupported-version",
         "This document uses version 2; this build supports up to version 1."},
        {"version -1", with("version", -1), "unsupported-version",
         "This document uses version -1; this build supports up to version 1."},
        {"no state", with("state", nullptr), "invalid-document",
         "The TOVU document does not contain an instrument state."},
        {"voices not a list", with("state", Json{{"voices", 3}}), "invalid-document",
         "The TOVU document does not contain an instrument state."},
        {"no voices", voices(Json::array()), "invalid-document",
         "The TOVU document has an invalid voice bank."},
        {"33 voices", voices(many), "invalid-document",
         "The TOVU document has an invalid voice bank."},
        {"a voice whose freq is abc", voices(Json::array({voice("abc")})), "invalid-document",
         "The TOVU document contains an invalid voice."},
        {"a voice without freq", voices(Json::array({Json{{"on", true}}})), "invalid-document",
         "The TOVU document contains an invalid voice."},
        {"a voice that is a number", voices(Json::array({7})), "invalid-document",
         "The TOVU document contains an invalid voice."},
    };
    for (const Case& c : cases) {
        // If validation returns, ADD_FAILURE records the case as wrongly accepted and the loop
        // goes on to the next row.
        try {
            validateTovuDocument(c.document);
            ADD_FAILURE() << c.what << " was accepted";
        } catch (const TovuDocumentError& e) {
            EXPECT_EQ(e.code(), c.code) << c.what;
            EXPECT_EQ(std::string(e.what()), c.message) << c.what;
            EXPECT_EQ(e.errorClass(), "TovuDocumentError");
        }
    }
    EXPECT_NO_THROW(validateTovuDocument(voices(thirtyTwo)));
    EXPECT_NO_THROW(
        validateTovuDocument(voices(Json::array({voice("  220 ")}))));  // text that converts
    try {
        // Truncated JSON raises the same error type, with its own message.
        parseTovuDocument("{\"format\":");
        ADD_FAILURE();
    } catch (const TovuDocumentError& e) {
        EXPECT_EQ(std::string(e.what()), "The TOVU document is not valid JSON.");
    }
    try {
        // Building a document from the current state has its own code, invalid-state, distinct
        // from the file codes above.
        createTovuDocument(Json{{"voices", nullptr}});
        ADD_FAILURE();
    } catch (const TovuDocumentError& e) {
        EXPECT_EQ(e.code(), "invalid-state");
        EXPECT_EQ(std::string(e.what()), "The current instrument state cannot be saved.");
    }
}

// A blank title becomes Untitled, and one now value fills both createdAt and savedAt. The engine
// description lands under instrument.engine, and the state round-trips equal to the recipe.
TEST(WorkingDocument, RoundTripsTheCapturedRecipeAndCleansTitleAndMetadata) {
    const Json recipe = engine::defaultRecipeJson();
    DocumentOptions options;
    options.title = "   ";
    options.now = "2026-03-01T10:00:00.000Z";
    options.engine = Json{{"name", "QX-01"}, {"version", "2.4.0"}, {"hash", "abcd1234"}};
    options.metadata = Json{{"recovery", true}};
    const std::string text = serializeTovuDocument(recipe, options);
    // Matching this exact line checks that the output is pretty-printed with two-space
    // indentation.
    EXPECT_NE(text.find("\n  \"format\": \"tovu.session\",\n"), std::string::npos);
    const Json back = parseTovuDocument(text);
    EXPECT_EQ(back["title"], "Untitled");
    EXPECT_EQ(back["state"], recipe);
    EXPECT_EQ(back["createdAt"], "2026-03-01T10:00:00.000Z");
    EXPECT_EQ(back["savedAt"], "2026-03-01T10:00:00.000Z");
    EXPECT_EQ(back["instrument"]["engine"]["hash"], "abcd1234");
    EXPECT_EQ(back["metadata"], (Json{{"recovery", true}}));
    // A non-string title and non-object metadata are replaced by their defaults instead of being
    // refused.
    Json odd = versionOne();
    odd["title"] = 12;
    odd["metadata"] = Json::array();
    const Json cleaned = validateTovuDocument(odd);
    EXPECT_EQ(cleaned["title"], "Untitled");
    EXPECT_EQ(cleaned["metadata"], Json::object());
}

// No candidate gives None. An autosave no later than the last save (1000 against 1000) is Stale
// whatever the exit flag. A later autosave is OfferNewer after a clean exit and OfferUnclean
// otherwise. Given only the candidate, the result matches the unclean case.
TEST(RecoveryDecision, ComparesTheAutosaveWithTheLastSaveAndTheLastExit) {
    const RecoveryCandidate at{Json{{"format", "tovu.session"}}, 1000, std::nullopt};
    const RecoveryCandidate later{Json{{"format", "tovu.session"}}, 1001, std::nullopt};
    EXPECT_EQ(recoveryDecision(nullptr, 1000, true), RecoveryDecision::None);
    EXPECT_EQ(recoveryDecision(&at, 1000, true), RecoveryDecision::Stale);
    EXPECT_EQ(recoveryDecision(&at, 1000, false), RecoveryDecision::Stale);
    EXPECT_EQ(recoveryDecision(&later, 1000, true), RecoveryDecision::OfferNewer);
    EXPECT_EQ(recoveryDecision(&later, 1000, false), RecoveryDecision::OfferUnclean);
    EXPECT_EQ(recoveryDecision(&later), RecoveryDecision::OfferUnclean);
    EXPECT_EQ(recoveryDecisionName(RecoveryDecision::OfferNewer), "offer-newer");
}

// A hand-driven clock for the debounce.
struct ManualTimers {
    double now = 0;
    // Ids start at 1 and only increase, so each timer gets a distinct id.
    std::uint64_t next = 1;
    std::map<std::uint64_t, std::pair<double, std::function<void()>>> pending;

    DebouncedRecovery::Options options() {
        DebouncedRecovery::Options o;
        o.setTimer = [this](std::function<void()> task, double ms) {
            pending[next] = {now + ms, std::move(task)};
            return next++;
        };
        o.clearTimer = [this](std::uint64_t id) { pending.erase(id); };
        return o;
    }
    void advanceTo(double t) {
        now = t;
        for (auto it = pending.begin(); it != pending.end();) {
            if (it->second.first <= now) {
                auto task = std::move(it->second.second);
                it = pending.erase(it);
                task();
            } else {
                ++it;
            }
        }
    }
};

// Changes at 0, 700 and 1500 produce a single write at 3300, 1800 ms after the last one. Each
// change therefore replaces the pending timer, and 3299 is still too early.
TEST(DebouncedRecovery, WritesOnceOneDelayAfterTheLastChange) {
    ManualTimers timers;
    std::vector<double> writes;
    DebouncedRecovery debounce([&] { writes.push_back(timers.now); }, timers.options());
    // Before any change, flush has nothing pending, returns false and writes nothing.
    EXPECT_FALSE(debounce.flush());
    for (const double t : {0.0, 700.0, 1500.0}) {
        timers.advanceTo(t);
        debounce.markChanged();
    }
    timers.advanceTo(3299);
    EXPECT_TRUE(writes.empty());
    timers.advanceTo(3300);
    EXPECT_EQ(writes, std::vector<double>{3300});
    EXPECT_FALSE(debounce.flush());  // nothing pending: no second write
    EXPECT_EQ(writes.size(), 1u);

    // cancel drops the pending write, so nothing is written even long after the delay.
    debounce.markChanged();
    debounce.cancel();
    timers.advanceTo(10000);
    EXPECT_EQ(writes.size(), 1u);

    // A failed write from the timer goes to onError; a direct flush passes it on.
    auto options = timers.options();
    std::vector<std::string> errors;
    options.onError = [&](const std::exception& e) { errors.push_back(e.what()); };
    // The write throws every time. The timer path reports the error through onError, while a
    // direct flush lets the same exception escape.
    DebouncedRecovery failing([] { throw std::runtime_error("disk full"); }, options);
    failing.markChanged();
    timers.advanceTo(20000);
    EXPECT_EQ(errors, std::vector<std::string>{"disk full"});
    failing.markChanged();
    EXPECT_THROW(failing.flush(), std::runtime_error);
}

// startSession returns whether the last session was marked clean, then stores 0 until markClean
// runs again. lastSavedAt reads 0 when the value is missing or not a number.
TEST(RecoveryFlags, TheCleanExitFlagAndTheLastSave) {
    core::MemoryKeyValueStore store;
    RecoveryFlags flags(store);
    EXPECT_FALSE(flags.startSession());
    EXPECT_EQ(store.getItem(CLEAN_EXIT_STORAGE_KEY), "0");
    flags.markClean();
    EXPECT_TRUE(flags.startSession());
    EXPECT_FALSE(flags.startSession());  // a crash after start leaves "0"
    EXPECT_EQ(flags.lastSavedAt(), 0);
    flags.successfulSave(1769882709042);
    EXPECT_EQ(flags.lastSavedAt(), 1769882709042.0);
    store.setItem(LAST_SAVE_STORAGE_KEY, "not a number");
    EXPECT_EQ(flags.lastSavedAt(), 0);
}

TEST(RecentSessions, KeysIgnoreCaseAndSlashDirectionAndTheListStaysWithinItsLimit) {
    core::MemoryKeyValueStore store;
    std::int64_t now = 100;
    // The clock is a lambda over now, so lastOpened is predictable: the tenth record happens at
    // 110.
    RecentSessions recent(store, RECENT_LIMIT, [&] { return now; });
    EXPECT_EQ(recent.list(), Json::array());
    for (int i = 0; i < 10; ++i) {
        ++now;
        recent.record(Json{{"title", "T" + std::to_string(i)},
                           {"reference", "/data/S" + std::to_string(i) + ".tovu"}});
    }
    // Ten records against a limit of 8 keep the newest first and drop T0 and T1. Each record fills
    // name from title, lastOpened from the clock, lastSaved with null and missing with false.
    Json list = recent.list();
    ASSERT_EQ(list.size(), 8u);
    EXPECT_EQ(list[0]["title"], "T9");
    EXPECT_EQ(list[7]["title"], "T2");
    EXPECT_EQ(list[0], (Json{{"title", "T9"},
                             {"reference", "/data/S9.tovu"},
                             {"name", "T9"},
                             {"lastOpened", 110},
                             {"lastSaved", nullptr},
                             {"missing", false}}));
    // The same file written differently replaces its item at the top.
    ++now;
    // Backslashes fold to slashes and case folds to lower, so this reference keys as
    // /data/s5.tovu, the same as /data/S5.tovu. The list stays at 8 with a single entry for that
    // file.
    list = recent.record(Json{{"title", "again"}, {"reference", "\\DATA\\s5.TOVU"}});
    EXPECT_EQ(list.size(), 8u);
    EXPECT_EQ(list[0]["title"], "again");
    int fives = 0;
    for (const Json& item : list)
        fives += normaliseDocumentReference(&item["reference"]) == "/data/s5.tovu";
    EXPECT_EQ(fives, 1);

    // markMissing and remove match on the same normalised key, so /Data/S7.tovu finds the S7
    // entry.
    const Json reference = "/Data/S7.tovu";
    list = recent.markMissing(reference);
    for (const Json& item : list)
        EXPECT_EQ(item["missing"], item["title"] == "T7") << item["title"];
    list = recent.remove(reference);
    EXPECT_EQ(list.size(), 7u);
    for (const Json& item : list) EXPECT_NE(item["title"], "T7");

    const Json picked{{"name", "A.tovu"}, {"lastModified", 5}, {"size", 10}};
    // A picked file without a path is keyed by its lower-cased name, lastModified and size joined
    // by colons. A null reference gives an empty key.
    EXPECT_EQ(normaliseDocumentReference(&picked), "a.tovu:5:10");
    EXPECT_EQ(normaliseDocumentReference(nullptr), "");
    const Json upper = "ÉTUDE\\İ.tovu";
    // Lowering covers full Unicode: É becomes é, and İ becomes i followed by a combining dot
    // above.
    EXPECT_EQ(normaliseDocumentReference(&upper), "étude/i̇.tovu");

    // Stored text that is not JSON reads as an empty list.
    store.setItem(RECENTS_STORAGE_KEY, "not json");
    EXPECT_EQ(recent.list(), Json::array());
    store.setItem(RECENTS_STORAGE_KEY,
                  R"([{"title":1},{"title":"b","lastOpened":2},{"title":"a"}])");
    // Entries whose title is not a string are dropped, while the rest keep their stored fields and
    // order.
    EXPECT_EQ(recent.list(), Json::parse(R"([{"title":"b","lastOpened":2},{"title":"a"}])"));
}

}  // namespace
}  // namespace tovu::model

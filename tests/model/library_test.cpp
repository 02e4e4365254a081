/*
 * Checks PlayerLibrary, which keeps remembered editions as one JSON array under PLAYER_LIBRARY_KEY
 * in a key-value store and stamps rows with times from a clock function it is given. The Library
 * fixture builds the library over FlakyStore, a memory store whose reads or writes can be switched
 * to fail while it keeps its values. The fixture also exposes the clock as the member now, so
 * tests move time by assigning it. Each test drives remember, find, list, forget, clear, count or
 * grouped, then reads the stored array back through storedValue. The replay tests turn a row into
 * a document with editionDocumentFromEntry and reopen it with parseEdition to see what survives.
 */
#include "model/player_library.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/kv_store.h"

namespace tovu::model {
namespace {

using core::Json;

// Builds a version 2 document whose token is "token-of-edition-n" and parses it as if read from
// "Edition n.tovu". The token alone sets the row id through editionId, so equal n means the same
// row. With no title in the presentation, the row's title comes out as the file name without its
// extension, which is why the cap test expects "Edition 200".
ParsedEdition edition(int n, Json presentation = Json::object()) {
    const Json doc{{"format", "tovu.moment"},
                   {"v", 2},
                   {"token", "token-of-edition-" + std::to_string(n)},
                   {"presentation", presentation}};
    return parseEdition(core::toJsonText(doc), "Edition " + std::to_string(n) + ".tovu");
}

// A store whose reads can be made to fail while it still holds its values.
class FlakyStore final : public core::KeyValueStore {
  public:
    // The quota goes to the inner memory store, so usedBytes, quotaBytes and any refusal for lack
    // of room are the inner store's; only the two flags below change behaviour.
    explicit FlakyStore(std::size_t quota = core::DEFAULT_STORAGE_QUOTA) : inner_(quota) {}
    // While set, getItem answers as if nothing were stored even though inner_ keeps the value, so
    // a test can see whether the library writes over a value it could not read.
    bool failReads = false;
    // While set, setItem reports Failed without reaching inner_, so the previous value stays
    // exactly as it was.
    bool failWrites = false;
    std::optional<std::string> getItem(std::string_view key) override {
        return failReads ? std::nullopt : inner_.getItem(key);
    }
    core::StoreWrite setItem(std::string_view key, std::string_view value) override {
        return failWrites ? core::StoreWrite::Failed : inner_.setItem(key, value);
    }
    bool removeItem(std::string_view key) override { return inner_.removeItem(key); }
    std::vector<std::string> keys() override { return inner_.keys(); }
    std::size_t usedBytes() const override { return inner_.usedBytes(); }
    std::size_t quotaBytes() const override { return inner_.quotaBytes(); }

  private:
    core::MemoryKeyValueStore inner_;
};

class Library : public testing::Test {
  protected:
    double now = 1000;
    FlakyStore store;
    // Members initialise in declaration order, so now and store exist before the library takes a
    // reference to store. The clock lambda reads now on every call rather than copying it once.
    PlayerLibrary library{store, [this] { return now; }};

    // Reads through the store, so it sees nothing while failReads is set; tests clear that flag
    // before comparing. An absent key gives JSON null.
    Json storedValue() {
        const auto text = store.getItem(PLAYER_LIBRARY_KEY);
        return text ? core::parseJson(*text) : Json(nullptr);
    }
    std::vector<std::string> titles(const std::vector<Json>& entries) {
        std::vector<std::string> out;
        for (const Json& e : entries) out.push_back(e["title"]);
        return out;
    }
};

// With the clock at 1000, the row takes addedAt and lastOpened from it, its id from editionId of
// the token, the path passed in, and a null artwork because the presentation has none.
TEST_F(Library, RememberBuildsTheEntryFromThePresentation) {
    const auto entry = library.remember(edition(1, {{"title", "Dusk"},
                                                    {"author", "Ada"},
                                                    {"authorKey", "k"},
                                                    {"edition", "Set"},
                                                    {"sequence", 4},
                                                    {"duration", 600},
                                                    {"description", "Hold still."}}),
                                        "/home/a/Dusk.tovu");
    ASSERT_TRUE(entry.has_value());
    const Json expected{{"id", editionId("token-of-edition-1")},
                        {"token", "token-of-edition-1"},
                        {"title", "Dusk"},
                        {"author", "Ada"},
                        {"authorKey", "k"},
                        {"edition", "Set"},
                        {"sequence", 4},
                        {"duration", 600},
                        {"artwork", nullptr},
                        {"path", "/home/a/Dusk.tovu"},
                        {"addedAt", 1000},
                        {"lastOpened", 1000},
                        {"description", "Hold still."}};
    EXPECT_EQ(core::toJsonText(*entry), core::toJsonText(expected));
    // The stored value is an array holding just this row, the same one remember returned.
    EXPECT_EQ(storedValue(), Json::array({expected}));
}

// A second remember of the same token updates the existing row instead of adding one. Count stays
// 2, addedAt stays 1000, lastOpened moves to 5000, and a call without a path keeps the stored
// path.
TEST_F(Library, RememberingAgainKeepsOneRowItsFirstTimeAndItsPath) {
    library.remember(edition(1), "/first/path.tovu");
    library.remember(edition(2));
    now = 5000;
    const auto again = library.remember(edition(1));
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(library.count(), 2u);
    EXPECT_EQ((*again)["addedAt"], 1000);
    EXPECT_EQ((*again)["lastOpened"], 5000);
    EXPECT_EQ((*again)["path"], "/first/path.tovu");
    // The list is newest first by lastOpened, so edition 1 at 5000 now leads edition 2 at 1000.
    EXPECT_EQ(library.list().front()["id"], editionId("token-of-edition-1"));
    now = 6000;
    // Passing a path replaces the stored one.
    EXPECT_EQ((*library.remember(edition(1), "/moved.tovu"))["path"], "/moved.tovu");
}

// Editions 0 to 200 are remembered at times 1000 to 1200. The 201st row pushes the count past 200,
// and the row dropped is edition 0, the one with the oldest lastOpened at 1000.
TEST_F(Library, HoldsAtMostTwoHundredAndDropsTheLeastRecentlyRemembered) {
    for (int i = 0; i < 201; ++i) {
        now = 1000 + i;
        ASSERT_TRUE(library.remember(edition(i)).has_value());
    }
    EXPECT_EQ(library.count(), 200u);
    EXPECT_FALSE(library.find(editionId("token-of-edition-0")).has_value());
    EXPECT_TRUE(library.find(editionId("token-of-edition-1")).has_value());
    EXPECT_EQ(library.list().front()["title"], "Edition 200");
}

TEST_F(Library, KeepsOnlyThumbnailArtwork) {
    const std::string prefix = "data:image/png;base64,";
    // The thumbnail is exactly MAX_STORED_ARTWORK characters including the data URL prefix, so the
    // limit counts the whole string. With one character more, the artwork is stored as null while
    // the row itself is still kept.
    const std::string thumbnail = prefix + std::string(MAX_STORED_ARTWORK - prefix.size(), 'A');
    EXPECT_EQ((*library.remember(edition(1, {{"artwork", thumbnail}})))["artwork"], thumbnail);
    const auto cover = library.remember(edition(2, {{"artwork", thumbnail + "A"}}));
    ASSERT_TRUE(cover.has_value());
    EXPECT_EQ((*cover)["artwork"], nullptr);
    EXPECT_EQ(library.count(), 2u);
}

TEST(LibraryQuota, AFullStoreKeepsTheStatesAndDropsThePictures) {
    // Room for a few entries without artwork, but not for a 20 000-character thumbnail.
    FlakyStore store(8000);
    // Stands outside the fixture because it needs a store built with a small quota; the clock is
    // fixed at 1.0.
    PlayerLibrary library(store, [] { return 1.0; });
    const std::string artwork = "data:image/png;base64," + std::string(20000, 'A');
    ASSERT_TRUE(library.remember(edition(1)).has_value());
    const auto entry = library.remember(edition(2, {{"artwork", artwork}}));
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(library.count(), 2u);
    // When the list does not fit, remember still returns the new row and keeps both rows. Both
    // rows read back with null artwork.
    for (const Json& stored : library.list()) EXPECT_EQ(stored["artwork"], nullptr);
}

// remember reports a failed write as an empty optional. The stored array afterwards equals the one
// before, so nothing else was written or removed on the way.
TEST_F(Library, AFailedWriteReportsNullAndLeavesTheListAsItWas) {
    library.remember(edition(1));
    const Json before = storedValue();
    store.failWrites = true;
    EXPECT_FALSE(library.remember(edition(2)).has_value());
    store.failWrites = false;
    EXPECT_EQ(storedValue(), before);
}

// Invalid text, an object, a number and JSON null each read as an empty library, and the next
// remember replaces them with a one-row array. Every round writes the bad value again first, so
// each case starts from it.
TEST_F(Library, UnreadableValuesReadAsEmptyAndAreReplaced) {
    for (const char* text : {"not json {", "{\"a\":1}", "42", "null"}) {
        store.setItem(PLAYER_LIBRARY_KEY, text);
        EXPECT_EQ(library.count(), 0u) << text;
        EXPECT_TRUE(library.list().empty());
        ASSERT_TRUE(library.remember(edition(1)).has_value());
        EXPECT_EQ(storedValue().size(), 1u) << text;
    }
}

// Only object elements with a text token count: null, 3, the row without a token and the row with
// a numeric token are all skipped. A kept row keeps members the library does not know, such as
// "extra".
TEST_F(Library, ElementsWithoutATextTokenAreIgnoredAndDropped) {
    store.setItem(PLAYER_LIBRARY_KEY,
                  R"([null, 3, {"id":"x"}, {"id":"y","token":7},
                      {"id":"keep","token":"t","title":"Kept","extra":true}])");
    ASSERT_EQ(library.count(), 1u);
    EXPECT_EQ(library.find("keep").value()["extra"], true);  // valid rows are kept as stored
    // Forgetting an id that is not there still rewrites the value. The rewrite holds only the
    // valid row, so the skipped elements are gone from the store.
    library.forget("unknown");
    EXPECT_EQ(storedValue(),
              Json::array({{{"id", "keep"}, {"token", "t"}, {"title", "Kept"}, {"extra", true}}}));
}

// With reads failing, count reports 0, yet remember returns nothing and forget writes nothing. An
// unreadable value is not treated as an empty list to write over, so both stored rows are back
// once reads work again.
TEST_F(Library, AStoreThatCannotReadItsValueIsNeverOverwritten) {
    library.remember(edition(1));
    library.remember(edition(2));
    const Json before = storedValue();
    store.failReads = true;
    EXPECT_EQ(library.count(), 0u);
    EXPECT_FALSE(library.remember(edition(3)).has_value());
    library.forget(editionId("token-of-edition-1"));
    store.failReads = false;
    EXPECT_EQ(storedValue(), before);
}

// The expected order B, D, A, C traces the sort. B and D both have lastOpened 300, A has only
// addedAt 50, and C has neither and comes last. Between the tied B and D, B comes first.
TEST_F(Library, ListIsNewestFirstAndForgetAndClearRemoveRows) {
    store.setItem(PLAYER_LIBRARY_KEY, R"([
        {"id":"a","token":"ta","title":"A","addedAt":50},
        {"id":"b","token":"tb","title":"B","addedAt":10,"lastOpened":300},
        {"id":"c","token":"tc","title":"C"},
        {"id":"d","token":"td","title":"D","lastOpened":300}])");
    EXPECT_THAT(titles(library.list()), testing::ElementsAre("B", "D", "A", "C"));
    library.forget("b");
    EXPECT_THAT(titles(library.list()), testing::ElementsAre("D", "A", "C"));
    EXPECT_EQ(library.find("b"), std::nullopt);
    // clear removes the key itself rather than storing an empty array.
    library.clear();
    EXPECT_EQ(store.getItem(PLAYER_LIBRARY_KEY), std::nullopt);
    EXPECT_EQ(library.count(), 0u);
}

// Each add moves the clock 10 forward, so editions 1 to 7 are opened at 1010 to 1070 and later
// adds are newer.
TEST_F(Library, GroupsByCollectionThenAuthorThenTheUnnamedGroup) {
    const auto add = [&](int n, Json presentation) {
        now += 10;
        library.remember(edition(n, std::move(presentation)));
    };
    add(1, {{"title", "Loose"}});
    add(2, {{"title", "Two"}, {"edition", "Night Practice"}, {"sequence", 2}});
    add(3, {{"title", "By Ada"}, {"author", "Ada"}});
    add(4, {{"title", "Unsequenced"}, {"edition", "Night Practice"}});
    add(5, {{"title", "One"}, {"edition", "Night Practice"}, {"sequence", 1}});
    add(6, {{"title", "Also loose"}});
    add(7, {{"title", "Another two"}, {"edition", "Night Practice"}, {"sequence", 2}});

    const std::vector<LibraryGroup> groups = library.grouped();
    // The expected group order matches each group's newest row: Night Practice at 1070, the
    // unnamed group at 1060 and Ada at 1030.
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].name, "Night Practice");
    // Sequence first; equal sequences most recently opened first; no sequence last.
    EXPECT_THAT(titles(groups[0].items),
                testing::ElementsAre("One", "Another two", "Two", "Unsequenced"));
    // Rows with neither edition nor author share a group whose name is empty. In it, "Also loose"
    // at 1060 comes before "Loose" at 1010, just as "Another two" at 1070 precedes "Two" at 1020
    // among the sequence 2 rows.
    EXPECT_EQ(groups[1].name, "");
    EXPECT_THAT(titles(groups[1].items), testing::ElementsAre("Also loose", "Loose"));
    EXPECT_EQ(groups[2].name, "Ada");
}

// The row rebuilds a version 2 "tovu.moment" document whose sealed time equals the clock value the
// row was stamped with. Reopening it gives the same id, title and sequence.
TEST(LibraryReplay, AnEntryRebuildsTheDocumentThatReopensIt) {
    core::MemoryKeyValueStore store;
    PlayerLibrary library(store, [] { return 1754265600000.0; });
    const auto entry = library.remember(edition(9, {{"title", "Kept"}, {"sequence", 3}}));
    ASSERT_TRUE(entry.has_value());
    const Json doc = editionDocumentFromEntry(*entry);
    EXPECT_EQ(doc["format"], "tovu.moment");
    EXPECT_EQ(doc["v"], 2);
    EXPECT_EQ(doc["sealed"], 1754265600000.0);
    const ParsedEdition reopened = parseEdition(core::toJsonText(doc), "Kept");
    EXPECT_EQ(reopened.id, (*entry)["id"]);
    EXPECT_EQ(reopened.presentation.title, "Kept");
    EXPECT_EQ(reopened.presentation.sequence, 3);
}

// A row returns as it left: its description and climate are kept with it and come back
// through the document's own normalisation; a row written without them (an older one, or one
// remembered from the presentation alone) reopens without text in the neutral climate.
TEST(LibraryReplay, ARowKeepsItsDescriptionAndClimate) {
    core::MemoryKeyValueStore store;
    PlayerLibrary library(store, [] { return 1754265600000.0; });
    // The climate JSON placed in the document, later compared with what the stored row holds.
    const Json threshold = climateToJson(playerV1Climate("threshold"));
    Json doc{{"format", "tovu.moment"},
             {"v", 2},
             {"token", "token-of-edition-7"},
             {"presentation", {{"title", "Lit"}, {"description", "The opening field."}}},
             {"climate", threshold}};
    const ParsedEdition lit = parseEdition(core::toJsonText(doc), "Lit.tovu");
    // A valid climate parses as Valid, and remember keeps it with the row.
    ASSERT_EQ(lit.climateStatus, ClimateStatus::Valid);
    ASSERT_TRUE(library.remember(lit).has_value());
    // A climate the document refused is not kept: the row reopens neutral, as the file did.
    doc["token"] = "token-of-edition-8";
    // Only the token and climate change, so the description stays, but this climate is refused and
    // parseEdition falls back with InvalidFallback.
    doc["climate"] = {{"v", 1}, {"motion", 9}};
    const ParsedEdition refused = parseEdition(core::toJsonText(doc), "Refused.tovu");
    ASSERT_EQ(refused.climateStatus, ClimateStatus::InvalidFallback);
    ASSERT_TRUE(library.remember(refused).has_value());

    struct Case {
        const char* name;
        Json entry;
        ClimateStatus status;
        Climate climate;
        std::string description;
    };
    // The kept row with its climate and description removed.
    Json older = *library.find(lit.id);
    older.erase("climate");
    older.erase("description");
    // The refused case keeps its description but comes back Absent rather than InvalidFallback,
    // because its row never stored the refused climate. The older row lacks both and reopens with
    // empty text.
    const Case cases[] = {
        {"kept", *library.find(lit.id), ClimateStatus::Valid, playerV1Climate("threshold"),
         "The opening field."},
        {"refused climate", *library.find(refused.id), ClimateStatus::Absent, NEUTRAL_CLIMATE,
         "The opening field."},
        {"older row", older, ClimateStatus::Absent, NEUTRAL_CLIMATE, ""},
    };
    for (const Case& c : cases) {
        const ParsedEdition back =
            parseEdition(core::toJsonText(editionDocumentFromEntry(c.entry)), "x");
        EXPECT_EQ(back.climateStatus, c.status) << c.name;
        EXPECT_EQ(back.climate, c.climate) << c.name;
        EXPECT_EQ(back.presentation.description, c.description) << c.name;
        EXPECT_EQ(back.id, c.entry["id"]) << c.name;
    }
    EXPECT_EQ((*library.find(lit.id))["climate"], threshold);
    EXPECT_FALSE(library.find(refused.id)->contains("climate"));

    // A stored block someone edited is normalised on the way back, never trusted.
    Json edited = *library.find(lit.id);
    // Changing one palette colour in the stored climate makes the rebuilt document fail its
    // climate check on reopen, giving InvalidFallback and the neutral climate.
    edited["climate"]["palette"]["ink"] = "red";
    const ParsedEdition back =
        parseEdition(core::toJsonText(editionDocumentFromEntry(edited)), "x");
    EXPECT_EQ(back.climateStatus, ClimateStatus::InvalidFallback);
    EXPECT_EQ(back.climate, NEUTRAL_CLIMATE);
}

}  // namespace
}  // namespace tovu::model

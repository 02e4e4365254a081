#include "core/storage.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace tovu::core {
namespace {

// A platform store that refuses every write, as a browser's does in a private window.
class RefusingStore final : public KeyValueStore {
  public:
    std::optional<std::string> getItem(std::string_view) override { return std::nullopt; }
    StoreWrite setItem(std::string_view, std::string_view) override { return StoreWrite::Failed; }
    bool removeItem(std::string_view) override { return false; }
    std::vector<std::string> keys() override { return {}; }
    std::size_t usedBytes() const override { return 0; }
    std::size_t quotaBytes() const override { return 0; }
};

class StorageTest : public ::testing::Test {
  protected:
    std::shared_ptr<KeyValueStore> platform = SqliteKeyValueStore::open(":memory:");
    std::vector<std::string> warnings;
    WarningSink sink = [this](std::string_view m) { warnings.emplace_back(m); };
};

TEST_F(StorageTest, KeysAreNamespacedByShelf) {
    EXPECT_EQ(Storage::key("sessions", "usr-1"), "tovu:sessions:usr-1");
    struct Case {
        const char* key;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"tovu:sessions:usr-1", true},
        {"tovu:bank:", true},
        {"tovu:protocols:a:b", true},
        {"tovu:specimens", true},
        {"tovu:recipes:x", false},
        {"tovutone.session", false},
        {"tovu.player.library.v1", false},
        {"TOVU:bank:x", false},
        {"tovu::bank", false},
        {"tovu:__probe__", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(Storage::isValidKey(c.key), c.valid) << c.key;
}

TEST_F(StorageTest, WritesJsonTextAndReadsItBack) {
    Storage storage(platform, sink);
    ASSERT_TRUE(storage.persistent());
    const Json session{
        {"name", "Éclat"}, {"level", 0.1 + 0.2}, {"list", Json::array({1, nullptr})}};
    EXPECT_TRUE(storage.set(Storage::key("sessions", "a"), session));
    EXPECT_EQ(platform->getItem("tovu:sessions:a"),
              R"({"name":"Éclat","level":0.30000000000000004,"list":[1,null]})");
    EXPECT_EQ(storage.get("tovu:sessions:a"), session);
    EXPECT_TRUE(storage.remove("tovu:sessions:a"));
    EXPECT_TRUE(storage.get("tovu:sessions:a").is_null());
    EXPECT_TRUE(warnings.empty());
}

TEST_F(StorageTest, ForeignKeysAreRefusedWithAWarning) {
    Storage storage(platform, sink);
    platform->setItem("tovutone.session", "{}");
    EXPECT_FALSE(storage.set("tovutone.session", Json::object({{"v", 2}})));
    EXPECT_TRUE(storage.get("tovutone.session").is_null());
    EXPECT_FALSE(storage.remove("tovutone.session"));
    EXPECT_EQ(platform->getItem("tovutone.session"), "{}");
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            R"([storage] refused write to foreign key "tovutone.session")",
                            R"([storage] refused read of foreign key "tovutone.session")",
                            R"([storage] refused write to foreign key "tovutone.session")"}));
}

TEST_F(StorageTest, UnreadableValuesReadAsNull) {
    Storage storage(platform, sink);
    platform->setItem("tovu:bank:broken", "{not json");
    EXPECT_TRUE(storage.get("tovu:bank:broken").is_null());
    EXPECT_TRUE(storage.get("tovu:bank:absent").is_null());
    // A value without JSON text is refused rather than written half.
    EXPECT_FALSE(storage.set("tovu:bank:x", Json(Json::value_t::discarded)));
}

TEST_F(StorageTest, ListsAShelfInKeyOrder) {
    Storage storage(platform, sink);
    storage.set("tovu:bank:2", 2);
    storage.set("tovu:sessions:1", 1);
    storage.set("tovu:bank:1", 1);
    platform->setItem("tovu:bank:bad", "?");
    platform->setItem("tovu:banks:other", "3");
    const auto entries = storage.list("bank");
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0], (std::pair<std::string, Json>{"tovu:bank:2", 2}));
    EXPECT_EQ(entries[1], (std::pair<std::string, Json>{"tovu:bank:1", 1}));
    EXPECT_EQ(entries[2], (std::pair<std::string, Json>{"tovu:bank:bad", nullptr}));
}

TEST_F(StorageTest, AFullStoreRefusesTheWriteAndKeepsWhatItHad) {
    // Room for the probe and one small entry.
    auto small = std::shared_ptr<KeyValueStore>(SqliteKeyValueStore::open(":memory:", 80));
    Storage storage(small, sink);
    ASSERT_TRUE(storage.persistent());
    EXPECT_TRUE(storage.set("tovu:bank:a", "x"));
    EXPECT_FALSE(storage.set("tovu:bank:b", std::string(40, 'y')));
    EXPECT_FALSE(storage.set("tovu:bank:a", std::string(40, 'y')));
    EXPECT_EQ(storage.get("tovu:bank:a"), "x");
    EXPECT_TRUE(storage.get("tovu:bank:b").is_null());
}

TEST_F(StorageTest, FallsBackToMemoryWhenThePlatformStoreRefuses) {
    for (std::shared_ptr<KeyValueStore> unusable :
         {std::shared_ptr<KeyValueStore>(),
          std::shared_ptr<KeyValueStore>(std::make_shared<RefusingStore>()),
          std::shared_ptr<KeyValueStore>(SqliteKeyValueStore::open(":memory:", 10))}) {
        Storage storage(unusable, sink);
        EXPECT_FALSE(storage.persistent());
        EXPECT_TRUE(storage.set("tovu:sessions:s", Json{{"v", 2}}));
        EXPECT_EQ(storage.get("tovu:sessions:s"), Json({{"v", 2}}));
    }
}

}  // namespace
}  // namespace tovu::core

#include "core/kv_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/text.h"

namespace tovu::core {
namespace {

namespace fs = std::filesystem;

// A folder of its own under the system temp folder, removed at the end of the test.
class TempFolder {
  public:
    TempFolder() {
        static int counter = 0;
        path_ = fs::temp_directory_path() /
                ("tovu-kv-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
        fs::create_directories(path_);
    }
    ~TempFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    fs::path file(const std::string& name) const { return path_ / name; }

  private:
    fs::path path_;
};

using StoreFactory = std::function<std::unique_ptr<KeyValueStore>(std::size_t quota)>;

struct Backend {
    const char* name;
    StoreFactory make;
};

class KeyValueStores : public ::testing::TestWithParam<Backend> {
  protected:
    std::unique_ptr<KeyValueStore> make(std::size_t quota = DEFAULT_STORAGE_QUOTA) {
        auto store = GetParam().make(quota);
        EXPECT_NE(store, nullptr);
        return store;
    }
};

TEST_P(KeyValueStores, StoresReplacesAndRemoves) {
    auto store = make();
    EXPECT_EQ(store->getItem("a"), std::nullopt);
    EXPECT_EQ(store->setItem("a", "1"), StoreWrite::Stored);
    EXPECT_EQ(store->setItem("b", "2"), StoreWrite::Stored);
    EXPECT_EQ(store->setItem("c", "3"), StoreWrite::Stored);
    EXPECT_EQ(store->setItem("a", "one"), StoreWrite::Stored);
    EXPECT_EQ(store->getItem("a"), "one");
    // A replaced value keeps its key's place.
    EXPECT_EQ(store->keys(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(store->removeItem("b"));
    EXPECT_TRUE(store->removeItem("b"));
    EXPECT_EQ(store->getItem("b"), std::nullopt);
    EXPECT_EQ(store->keys(), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(store->setItem("b", ""), StoreWrite::Stored);
    EXPECT_EQ(store->getItem("b"), "");
    EXPECT_EQ(store->keys(), (std::vector<std::string>{"a", "c", "b"}));
}

TEST_P(KeyValueStores, KeepsEveryByteOfKeysAndValues) {
    auto store = make();
    const std::string loneSurrogate = utf16ToUtf8(u"x\xD800y");
    const std::string withNul("a\0b", 3);
    for (const std::string& text : {std::string("Éclat · 夜 🎵"), loneSurrogate, withNul}) {
        ASSERT_EQ(store->setItem(text, text), StoreWrite::Stored);
        EXPECT_EQ(store->getItem(text), text);
    }
}

TEST_P(KeyValueStores, CountsTwoBytesPerUtf16CodeUnit) {
    auto store = make();
    store->setItem("k", "é🎵");  // 1 + 1 + 2 code units
    EXPECT_EQ(store->usedBytes(), 8u);
    store->setItem("k", "ab");
    EXPECT_EQ(store->usedBytes(), 6u);
    store->removeItem("k");
    EXPECT_EQ(store->usedBytes(), 0u);
}

TEST_P(KeyValueStores, RefusesAWriteBeyondTheQuotaAndKeepsTheOldValue) {
    auto store = make(100);
    EXPECT_EQ(store->setItem("k", std::string(48, 'x')), StoreWrite::Stored);  // 98 bytes
    EXPECT_EQ(store->setItem("a", ""), StoreWrite::Stored);                    // exactly full
    EXPECT_EQ(store->setItem("b", ""), StoreWrite::Full);
    EXPECT_EQ(store->setItem("k", std::string(49, 'y')), StoreWrite::Full);
    EXPECT_EQ(store->getItem("k"), std::string(48, 'x'));
    EXPECT_EQ(store->getItem("b"), std::nullopt);
    EXPECT_EQ(store->usedBytes(), 100u);
    // Shrinking a value makes room again.
    EXPECT_EQ(store->setItem("k", std::string(10, 'z')), StoreWrite::Stored);
    EXPECT_EQ(store->setItem("b", "1"), StoreWrite::Stored);
    EXPECT_EQ(store->usedBytes(), 2u * 11 + 2u * 1 + 2u * 2);
}

INSTANTIATE_TEST_SUITE_P(
    Backends, KeyValueStores,
    ::testing::Values(Backend{"memory",
                              [](std::size_t quota) {
                                  return std::make_unique<MemoryKeyValueStore>(quota);
                              }},
                      Backend{"sqlite",
                              [](std::size_t quota) -> std::unique_ptr<KeyValueStore> {
                                  return SqliteKeyValueStore::open(":memory:", quota);
                              }}),
    [](const ::testing::TestParamInfo<Backend>& backend) {
        return std::string(backend.param.name);
    });

TEST(SqliteKeyValueStore, PersistsAcrossReopen) {
    TempFolder folder;
    const std::string path = folder.file("storage.sqlite").string();
    std::size_t used = 0;
    {
        auto store = SqliteKeyValueStore::open(path);
        ASSERT_NE(store, nullptr);
        store->setItem("tovutone.session", R"({"v":2,"voices":[]})");
        store->setItem("tovu:bank:1", "\"É\"");
        store->setItem("gone", "x");
        store->removeItem("gone");
        used = store->usedBytes();
    }
    auto reopened = SqliteKeyValueStore::open(path, 1000);
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(reopened->getItem("tovutone.session"), R"({"v":2,"voices":[]})");
    EXPECT_EQ(reopened->getItem("tovu:bank:1"), "\"É\"");
    EXPECT_EQ(reopened->keys(), (std::vector<std::string>{"tovutone.session", "tovu:bank:1"}));
    EXPECT_EQ(reopened->usedBytes(), used);
    EXPECT_EQ(reopened->quotaBytes(), 1000u);
}

TEST(SqliteKeyValueStore, TheQuotaCountsWhatAnEarlierRunStored) {
    TempFolder folder;
    const std::string path = folder.file("full.sqlite").string();
    SqliteKeyValueStore::open(path)->setItem("k", std::string(40, 'x'));  // 82 bytes
    auto store = SqliteKeyValueStore::open(path, 100);
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(store->setItem("j", std::string(9, 'y')), StoreWrite::Full);
    EXPECT_EQ(store->setItem("j", std::string(8, 'y')), StoreWrite::Stored);
}

TEST(SqliteKeyValueStore, OpeningSomethingElseFailsWithAReason) {
    TempFolder folder;
    const fs::path notADatabase = folder.file("notes.txt");
    std::ofstream(notADatabase) << std::string(4096, 'n');
    for (const std::string& path :
         {notADatabase.string(), folder.file("missing/deeper/store.sqlite").string()}) {
        std::string error;
        EXPECT_EQ(SqliteKeyValueStore::open(path, DEFAULT_STORAGE_QUOTA, &error), nullptr) << path;
        EXPECT_FALSE(error.empty()) << path;
    }
}

}  // namespace
}  // namespace tovu::core

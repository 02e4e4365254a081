#pragma once
// Local key-value storage with Web Storage semantics: text keys and values, a byte quota, and
// writes that can be refused. Everything the instrument keeps between runs lives here.
//
// The quota counts like a browser's: each entry costs 2 bytes per UTF-16 code unit of its key
// and of its value; a write that would bring the total above the quota is refused and leaves
// the store unchanged. Removal is always allowed.
//
// Thread contract: one thread (the interface thread). Strings are UTF-8; lone surrogates in
// their 3-byte form are stored as they are.
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace tovu::core {

// The program's store file in its per-user application-data folder (the Player and the tool
// share it).
inline constexpr const char* STORE_FILE_NAME = "storage.sqlite";

// 5 MiB, the quota of a browser's local storage.
inline constexpr std::size_t DEFAULT_STORAGE_QUOTA = 5 * 1024 * 1024;

enum class StoreWrite {
    Stored,
    Full,    // the quota would be exceeded
    Failed,  // the store refused or could not write
};

// Bytes one entry counts against the quota.
std::size_t entryCost(std::string_view key, std::string_view value);

class KeyValueStore {
  public:
    virtual ~KeyValueStore() = default;
    // The value, or nullopt when absent or unreadable.
    virtual std::optional<std::string> getItem(std::string_view key) = 0;
    virtual StoreWrite setItem(std::string_view key, std::string_view value) = 0;
    // True when the key is absent afterwards (removing an absent key succeeds).
    virtual bool removeItem(std::string_view key) = 0;
    // Every key in insertion order (a replaced value keeps its key's place); empty on failure.
    virtual std::vector<std::string> keys() = 0;
    virtual std::size_t usedBytes() const = 0;
    virtual std::size_t quotaBytes() const = 0;
};

// Lives only as long as the process: the fallback when nothing persistent is available.
class MemoryKeyValueStore final : public KeyValueStore {
  public:
    explicit MemoryKeyValueStore(std::size_t quota = DEFAULT_STORAGE_QUOTA) : quota_(quota) {}
    std::optional<std::string> getItem(std::string_view key) override;
    StoreWrite setItem(std::string_view key, std::string_view value) override;
    bool removeItem(std::string_view key) override;
    std::vector<std::string> keys() override;
    std::size_t usedBytes() const override { return used_; }
    std::size_t quotaBytes() const override { return quota_; }

  private:
    std::size_t quota_;
    std::size_t used_ = 0;
    std::map<std::string, std::string, std::less<>> values_;
    std::vector<std::string> order_;
};

// One SQLite database with the table kv(key TEXT PRIMARY KEY, value TEXT). The quota total is
// measured when the database opens and then kept in memory: one process writes a database at
// a time (the program runs as a single instance).
class SqliteKeyValueStore final : public KeyValueStore {
  public:
    // Opens or creates the database at `path` (":memory:" for a private in-memory one).
    // Returns nullptr, with a description in `error`, when the file cannot be opened or is not
    // such a database.
    static std::unique_ptr<SqliteKeyValueStore> open(const std::string& path,
                                                     std::size_t quota = DEFAULT_STORAGE_QUOTA,
                                                     std::string* error = nullptr);
    ~SqliteKeyValueStore() override;
    SqliteKeyValueStore(const SqliteKeyValueStore&) = delete;
    SqliteKeyValueStore& operator=(const SqliteKeyValueStore&) = delete;

    std::optional<std::string> getItem(std::string_view key) override;
    StoreWrite setItem(std::string_view key, std::string_view value) override;
    bool removeItem(std::string_view key) override;
    std::vector<std::string> keys() override;
    std::size_t usedBytes() const override { return used_; }
    std::size_t quotaBytes() const override { return quota_; }

  private:
    SqliteKeyValueStore(sqlite3* db, std::size_t quota);
    bool prepare(std::string* error);
    bool measure(std::string* error);
    // The value stored under `key`: nullopt when absent; `ok` false on a read failure.
    std::optional<std::string> read(std::string_view key, bool& ok);

    sqlite3* db_;
    std::size_t quota_;
    std::size_t used_ = 0;
    sqlite3_stmt* select_ = nullptr;
    sqlite3_stmt* upsert_ = nullptr;
    sqlite3_stmt* delete_ = nullptr;
    sqlite3_stmt* keys_ = nullptr;
};

}  // namespace tovu::core

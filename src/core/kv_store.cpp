#include "core/kv_store.h"

#include <sqlite3.h>

#include <algorithm>

#include "core/text.h"

namespace tovu::core {
namespace {

// Another process holding a write lock is waited for this long before a write is refused.
constexpr int BUSY_TIMEOUT_MS = 2000;

bool fits(std::size_t used, std::size_t oldCost, std::size_t newCost, std::size_t quota) {
    return used - oldCost + newCost <= quota;
}

bool bindText(sqlite3_stmt* statement, int index, std::string_view text) {
    return sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()),
                             SQLITE_TRANSIENT) == SQLITE_OK;
}

std::string columnText(sqlite3_stmt* statement, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    if (text == nullptr) return {};
    return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
}

// Resets a prepared statement when a scope ends, whatever path leaves it.
class StatementUse {
  public:
    explicit StatementUse(sqlite3_stmt* statement) : statement_(statement) {}
    ~StatementUse() {
        sqlite3_reset(statement_);
        sqlite3_clear_bindings(statement_);
    }
    StatementUse(const StatementUse&) = delete;
    StatementUse& operator=(const StatementUse&) = delete;

  private:
    sqlite3_stmt* statement_;
};

}  // namespace

std::size_t entryCost(std::string_view key, std::string_view value) {
    return 2 * (utf16Length(key) + utf16Length(value));
}

// ---------------------------------------------------------------------------------------------
// In memory

std::optional<std::string> MemoryKeyValueStore::getItem(std::string_view key) {
    const auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

StoreWrite MemoryKeyValueStore::setItem(std::string_view key, std::string_view value) {
    const auto it = values_.find(key);
    const std::size_t oldCost = it == values_.end() ? 0 : entryCost(key, it->second);
    const std::size_t newCost = entryCost(key, value);
    if (!fits(used_, oldCost, newCost, quota_)) return StoreWrite::Full;
    used_ = used_ - oldCost + newCost;
    if (it == values_.end()) {
        values_.emplace(std::string(key), std::string(value));
        order_.emplace_back(key);
    } else {
        it->second.assign(value);
    }
    return StoreWrite::Stored;
}

bool MemoryKeyValueStore::removeItem(std::string_view key) {
    const auto it = values_.find(key);
    if (it == values_.end()) return true;
    used_ -= entryCost(key, it->second);
    values_.erase(it);
    std::erase(order_, key);
    return true;
}

std::vector<std::string> MemoryKeyValueStore::keys() {
    return order_;
}

// ---------------------------------------------------------------------------------------------
// SQLite

std::unique_ptr<SqliteKeyValueStore> SqliteKeyValueStore::open(const std::string& path,
                                                               std::size_t quota,
                                                               std::string* error) {
    sqlite3* db = nullptr;
    const int rc =
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        if (error != nullptr) *error = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close(db);
        return nullptr;
    }
    std::unique_ptr<SqliteKeyValueStore> store(new SqliteKeyValueStore(db, quota));
    if (!store->prepare(error) || !store->measure(error)) return nullptr;
    return store;
}

SqliteKeyValueStore::SqliteKeyValueStore(sqlite3* db, std::size_t quota) : db_(db), quota_(quota) {}

SqliteKeyValueStore::~SqliteKeyValueStore() {
    for (sqlite3_stmt* statement : {select_, upsert_, delete_, keys_}) sqlite3_finalize(statement);
    sqlite3_close(db_);
}

bool SqliteKeyValueStore::prepare(std::string* error) {
    sqlite3_busy_timeout(db_, BUSY_TIMEOUT_MS);
    const char* schema = "CREATE TABLE IF NOT EXISTS kv(key TEXT PRIMARY KEY, value TEXT)";
    // The upsert keeps the row (and so the key's place in the key order) when a value changes.
    const bool ok = sqlite3_exec(db_, schema, nullptr, nullptr, nullptr) == SQLITE_OK &&
                    sqlite3_prepare_v2(db_, "SELECT value FROM kv WHERE key = ?1", -1, &select_,
                                       nullptr) == SQLITE_OK &&
                    sqlite3_prepare_v2(db_,
                                       "INSERT INTO kv(key, value) VALUES(?1, ?2) "
                                       "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                                       -1, &upsert_, nullptr) == SQLITE_OK &&
                    sqlite3_prepare_v2(db_, "DELETE FROM kv WHERE key = ?1", -1, &delete_,
                                       nullptr) == SQLITE_OK &&
                    sqlite3_prepare_v2(db_, "SELECT key FROM kv ORDER BY rowid", -1, &keys_,
                                       nullptr) == SQLITE_OK;
    if (!ok && error != nullptr) *error = sqlite3_errmsg(db_);
    return ok;
}

bool SqliteKeyValueStore::measure(std::string* error) {
    sqlite3_stmt* all = nullptr;
    if (sqlite3_prepare_v2(db_, "SELECT key, value FROM kv", -1, &all, nullptr) != SQLITE_OK) {
        if (error != nullptr) *error = sqlite3_errmsg(db_);
        return false;
    }
    std::size_t used = 0;
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(all)) == SQLITE_ROW) {
        used += entryCost(columnText(all, 0), columnText(all, 1));
    }
    sqlite3_finalize(all);
    if (rc != SQLITE_DONE) {
        if (error != nullptr) *error = sqlite3_errmsg(db_);
        return false;
    }
    used_ = used;
    return true;
}

std::optional<std::string> SqliteKeyValueStore::read(std::string_view key, bool& ok) {
    StatementUse use(select_);
    ok = bindText(select_, 1, key);
    if (!ok) return std::nullopt;
    const int rc = sqlite3_step(select_);
    if (rc == SQLITE_ROW) return columnText(select_, 0);
    ok = rc == SQLITE_DONE;
    return std::nullopt;
}

std::optional<std::string> SqliteKeyValueStore::getItem(std::string_view key) {
    bool ok = false;
    return read(key, ok);
}

StoreWrite SqliteKeyValueStore::setItem(std::string_view key, std::string_view value) {
    bool ok = false;
    const std::optional<std::string> old = read(key, ok);
    if (!ok) return StoreWrite::Failed;
    const std::size_t oldCost = old ? entryCost(key, *old) : 0;
    const std::size_t newCost = entryCost(key, value);
    if (!fits(used_, oldCost, newCost, quota_)) return StoreWrite::Full;
    StatementUse use(upsert_);
    if (!bindText(upsert_, 1, key) || !bindText(upsert_, 2, value)) return StoreWrite::Failed;
    if (sqlite3_step(upsert_) != SQLITE_DONE) return StoreWrite::Failed;
    used_ = used_ - oldCost + newCost;
    return StoreWrite::Stored;
}

bool SqliteKeyValueStore::removeItem(std::string_view key) {
    bool ok = false;
    const std::optional<std::string> old = read(key, ok);
    if (!ok) return false;
    if (!old) return true;
    StatementUse use(delete_);
    if (!bindText(delete_, 1, key) || sqlite3_step(delete_) != SQLITE_DONE) return false;
    used_ -= std::min(used_, entryCost(key, *old));
    return true;
}

std::vector<std::string> SqliteKeyValueStore::keys() {
    StatementUse use(keys_);
    std::vector<std::string> keys;
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(keys_)) == SQLITE_ROW) keys.push_back(columnText(keys_, 0));
    if (rc != SQLITE_DONE) return {};
    return keys;
}

}  // namespace tovu::core

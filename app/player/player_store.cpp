/*
 * Finds the per-user data folder through Qt's standard paths and opens the Player's SQLite
 * key-value store there. When the folder is empty, cannot be created, or the database fails to
 * open, it warns and returns an in-memory store instead.
 */
#include "player/player_store.h"

#include <QStandardPaths>
#include <system_error>

namespace tovu::app {

std::filesystem::path applicationDataFolder() {
    return std::filesystem::path(
        QStandardPaths::writableLocation(QStandardPaths::AppDataLocation).toStdString());
}

std::shared_ptr<core::KeyValueStore> openPlayerStore(
    const std::filesystem::path& folder, const std::function<void(const std::string&)>& warn) {
    std::error_code failure;
    if (folder.empty()) {
        warn("no per-user application-data folder; nothing is kept past this run");
        return std::make_shared<core::MemoryKeyValueStore>();
    }
    // The error_code overload reports a failure instead of throwing. Its message then becomes the
    // warning text.
    std::filesystem::create_directories(folder, failure);
    std::string error;
    if (!failure) {
        auto store = core::SqliteKeyValueStore::open((folder / STORE_FILE_NAME).string(),
                                                     core::DEFAULT_STORAGE_QUOTA, &error);
        if (store) return store;
    } else {
        error = failure.message();
    }
    warn("could not open the local store in " + folder.string() + ": " + error +
         "; nothing is kept past this run");
    return std::make_shared<core::MemoryKeyValueStore>();
}

}  // namespace tovu::app

#pragma once
// The program's local key-value store: one SQLite database in the per-user application-data
// folder, with the browser-like 5 MiB quota. Everything the Player keeps between runs (its
// library, the daylight choice, the instrument's autosave) lives in it.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/kv_store.h"

namespace tovu::app {

using core::STORE_FILE_NAME;

// The per-user application-data folder (XDG_DATA_HOME/tovu-player on Linux).
std::filesystem::path applicationDataFolder();

// Opens (creating the folder) the store under `folder`. When that fails the diagnostic is
// passed to `warn` and an in-memory store is returned: the Player still works, it only
// remembers nothing past this run.
std::shared_ptr<core::KeyValueStore> openPlayerStore(
    const std::filesystem::path& folder, const std::function<void(const std::string&)>& warn);

}  // namespace tovu::app

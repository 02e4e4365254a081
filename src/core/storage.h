#pragma once
// The namespaced storage adapter: the shelves new persistence must use, over the local
// key-value store. Keys read "tovu:" + shelf + ":" + id; values are JSON text. Reads fall back
// to null and writes report refusal instead of throwing, so a full or refused store only
// means that nothing is kept for this run.
//
// Thread contract: interface thread only.
#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/event_bus.h"
#include "core/json.h"
#include "core/kv_store.h"

namespace tovu::core {

class Storage {
  public:
    static constexpr std::string_view NAMESPACE = "tovu:";
    static constexpr std::array<std::string_view, 4> SHELVES{"protocols", "sessions", "specimens",
                                                             "bank"};
    // Written and removed once to find out whether the platform store accepts writes.
    static constexpr std::string_view PROBE_KEY = "tovu:__probe__";

    // Uses `platform` when a probe write and removal succeed on it; otherwise (no store, a
    // full or refusing one) an in-memory store, so the layer works without persistence.
    explicit Storage(std::shared_ptr<KeyValueStore> platform = nullptr,
                     WarningSink warn = warnOnStderr);

    // The parsed value; null when absent, unreadable or under a foreign key (with a warning).
    Json get(std::string_view key) const;
    // Writes the JSON text; false for a foreign key (with a warning), a value without JSON
    // text, or a refused write. Never throws.
    bool set(std::string_view key, const Json& value);
    // True when removed (or already absent); false for a foreign key or a failure.
    bool remove(std::string_view key);
    // Every [key, parsed value] whose key begins with "tovu:" + shelf + ":", in the backend's
    // key order (an unreadable value is listed as null).
    std::vector<std::pair<std::string, Json>> list(std::string_view shelf) const;

    static std::string key(std::string_view shelf, std::string_view id);
    // Begins with the namespace, and the part up to the next ":" is one of the shelves.
    static bool isValidKey(std::string_view key);

    // False when the layer fell back to memory.
    bool persistent() const { return persistent_; }

  private:
    std::shared_ptr<KeyValueStore> backend_;
    WarningSink warn_;
    bool persistent_ = false;
};

}  // namespace tovu::core

#pragma once
// The remembered list of recent working documents, kept in the local key-value store under
// "tovutone.desktop.recents.v1" as a JSON array, newest opened first. Items are matched by a
// normalised reference key, so the same file reached as C:\A.tovu and c:/a.tovu is one item.
//
// Thread contract: interface thread (the store's).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace tovu::core {
class KeyValueStore;
}

namespace tovu::model {

using Json = core::Json;

inline constexpr std::string_view RECENTS_STORAGE_KEY = "tovutone.desktop.recents.v1";
inline constexpr std::size_t RECENT_LIMIT = 8;

// The comparison key of a document source: a path as it is, a picked file ({name,
// lastModified, size}) as name:lastModified:size (0 for what is absent), nothing as "";
// then NFKC, '\' made '/', lower-cased with English (United States) rules.
std::string normaliseDocumentReference(const Json* source);

// An item is {title, reference (path, "library:" + id, or null), name, lastOpened (ms),
// lastSaved (ms or null), missing}.
class RecentSessions {
  public:
    using Clock = std::function<std::int64_t()>;
    RecentSessions(core::KeyValueStore& store, std::size_t limit = RECENT_LIMIT, Clock now = {});

    // The stored items with a text title, most recently opened first, at most `limit`; empty
    // when nothing is stored or the stored value is not readable.
    Json list() const;
    // Stores the first `limit` items; false when the store refuses.
    bool write(const Json& items);
    // Puts the entry first (dropping items with its key) and returns the list written.
    Json record(const Json& entry);
    // Marks the items of that reference missing / drops them; returns the list written.
    Json markMissing(const Json& reference);
    Json remove(const Json& reference);

  private:
    Json firstItems(const Json& items) const;

    core::KeyValueStore& store_;
    std::size_t limit_;
    Clock now_;
};

}  // namespace tovu::model

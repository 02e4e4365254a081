#pragma once
// The Player library: the listener's list of Editions received on this machine. It indexes,
// never copies: each row keeps the sealed token itself (which is the state), so an Edition in
// the list keeps playing after its file was moved, renamed or deleted. The path is kept for
// display only; removing a row never touches a file.
//
// The list lives under one key of the local key-value store as the JSON text of an array of
// entries, most recently remembered first. Entries are JSON objects:
// {id, token, title, author, authorKey, edition, sequence, duration, artwork, path, addedAt,
// lastOpened}, followed, for an Edition remembered whole, by its `description` when it has one
// and its `climate` block when it carried a valid one. Rows without these two still open. The
// library never throws to its caller: unreadable storage reads as empty and a refused write reports
// failure.
//
// Thread contract: interface thread only.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/kv_store.h"
#include "model/edition.h"

namespace tovu::model {

inline constexpr std::string_view PLAYER_LIBRARY_KEY = "tovu.player.library.v1";
inline constexpr std::size_t MAX_LIBRARY_ENTRIES = 200;
// Only thumbnails are kept: full covers would exhaust the store's quota within about 25 rows.
inline constexpr std::size_t MAX_STORED_ARTWORK = 24 * 1024;
// The sequence an entry without one sorts as, after every real position.
inline constexpr double UNSEQUENCED = 9999;

struct LibraryGroup {
    std::string name;  // the collection, else the author, else empty (the unnamed group)
    std::vector<core::Json> items;
};

class PlayerLibrary {
  public:
    // Milliseconds since the Unix epoch.
    using Clock = std::function<double()>;

    PlayerLibrary(core::KeyValueStore& store, Clock now);

    // Every valid entry, newest first by lastOpened (else addedAt, else 0), stable.
    std::vector<core::Json> list() const;
    std::size_t count() const;
    // The stored entry, or nullopt when persisting failed.
    // Keeps the Edition's description and climate with the row.
    std::optional<core::Json> remember(const ParsedEdition& edition,
                                       std::optional<std::string> path = std::nullopt);
    // From the presentation alone: the row keeps neither description nor climate.
    std::optional<core::Json> remember(std::string_view id, std::string_view token,
                                       const Presentation& presentation,
                                       std::optional<std::string> path = std::nullopt);
    void forget(std::string_view id);
    std::optional<core::Json> find(std::string_view id) const;
    // Groups in the order their key is first met in list(); within a group by sequence, then
    // more recently opened first.
    std::vector<LibraryGroup> grouped() const;
    // Removes the storage key.
    void clear();

  private:
    struct Stored {
        bool readable = true;  // false: the store failed to read a value it holds
        std::vector<core::Json> entries;
    };
    Stored read() const;
    // `looks`: members appended after the fixed ones.
    std::optional<core::Json> rememberEntry(std::string_view id, std::string_view token,
                                            const Presentation& presentation,
                                            std::optional<std::string> path, core::Json looks);
    bool write(std::vector<core::Json> entries);

    core::KeyValueStore& store_;
    Clock now_;
};

// The Edition document a library row replays: format "tovu.moment", version 2, the title as
// name, the first-added time as sealing time, the stored token and presentation, and the
// row's description and climate when it kept them.
core::Json editionDocumentFromEntry(const core::Json& entry);

}  // namespace tovu::model

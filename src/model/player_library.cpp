/*
 * Keeps the Player library as one JSON array under PLAYER_LIBRARY_KEY and rebuilds it on every
 * call, caching nothing but the store and clock references. read() parses the stored text and
 * keeps only elements with a string token. Each change reads the array, edits it in memory and
 * writes it back whole through write(). rememberEntry() puts the renewed row first and drops older
 * rows with the same id. list() and grouped() sort copies for display, and
 * editionDocumentFromEntry() turns a row back into an Edition document the shell can open.
 */
#include "model/player_library.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/json_read.h"
#include "core/text.h"

namespace tovu::model {

using core::Json;

namespace {

// The member's string value, or an empty string when it is missing or not a string, so a null
// author and an absent one read alike.
std::string nonEmptyText(const Json& entry, std::string_view key) {
    const Json* value = core::jsonMember(entry, key);
    return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

// A row counts only when its token is a string, since the token is what replays. Other elements
// are dropped on read and so vanish at the next write.
bool isEntry(const Json& element) {
    const Json* token = core::jsonMember(element, "token");
    return token != nullptr && token->is_string();
}

// Matches only a string id equal to `id`; a numeric id never matches, even one that prints the
// same.
bool hasId(const Json& entry, std::string_view id) {
    const Json* value = core::jsonMember(entry, "id");
    return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == id;
}

// The sort key for list(): a finite lastOpened, else a finite addedAt, else 0. A row with neither
// sorts after every dated one.
double recency(const Json& entry) {
    if (auto opened = core::finiteJsonNumber(core::jsonMember(entry, "lastOpened"))) return *opened;
    return core::finiteJsonNumber(core::jsonMember(entry, "addedAt")).value_or(0);
}

// Only a whole finite number counts as a position. 2.5, a string or null all sort as UNSEQUENCED
// (9999), after a real position such as 3.
double sequenceKey(const Json& entry) {
    const auto sequence = core::finiteJsonNumber(core::jsonMember(entry, "sequence"));
    return sequence && std::trunc(*sequence) == *sequence ? *sequence : UNSEQUENCED;
}

// The edition name when non-empty, else the author, else empty; edition "" with author "A" groups
// under "A".
std::string groupKey(const Json& entry) {
    std::string key = nonEmptyText(entry, "edition");
    return key.empty() ? nonEmptyText(entry, "author") : key;
}

// Writes the whole array as JSON text. True only when the store answers Stored; any other
// StoreWrite result counts as refused.
bool store(core::KeyValueStore& kv, const std::vector<Json>& entries) {
    Json array = Json::array();
    for (const Json& entry : entries) array.push_back(entry);
    return kv.setItem(PLAYER_LIBRARY_KEY, core::toJsonText(array)) == core::StoreWrite::Stored;
}

}  // namespace

PlayerLibrary::PlayerLibrary(core::KeyValueStore& store, Clock now)
    : store_(store), now_(std::move(now)) {}

PlayerLibrary::Stored PlayerLibrary::read() const {
    Stored stored;
    const std::optional<std::string> text = store_.getItem(PLAYER_LIBRARY_KEY);
    if (!text) {
        // The store answers "absent" for a value it could not read; one it still lists is held
        // but unreadable, and writing over it would lose every row.
        const std::vector<std::string> keys = store_.keys();
        // readable stays true only when the key is not listed, that is, the library is really
        // absent and may be started afresh.
        stored.readable = std::find(keys.begin(), keys.end(), PLAYER_LIBRARY_KEY) == keys.end();
        return stored;
    }
    Json parsed;
    // Text that does not parse, or parses to something other than an array, reads as an empty but
    // readable library, so the next write replaces it.
    try {
        parsed = core::parseJson(*text);
    } catch (const std::exception&) {
        return stored;
    }
    if (!parsed.is_array()) return stored;
    // Elements are moved out of the parsed array one by one; an invalid element is skipped without
    // failing the whole read.
    for (Json& element : parsed) {
        if (isEntry(element)) stored.entries.push_back(std::move(element));
    }
    return stored;
}

bool PlayerLibrary::write(std::vector<Json> entries) {
    // Truncates from the back. Rows are stored most recently remembered first, so the oldest
    // beyond 200 are the ones dropped.
    if (entries.size() > MAX_LIBRARY_ENTRIES) entries.resize(MAX_LIBRARY_ENTRIES);
    if (store(store_, entries)) return true;
    // Losing pictures is recoverable, losing states is not.
    for (Json& entry : entries) entry["artwork"] = nullptr;
    // The second attempt nulls every artwork; false when even that is refused.
    return store(store_, entries);
}

std::vector<Json> PlayerLibrary::list() const {
    // Sorts a fresh copy. stable_sort keeps stored order (most recently remembered first) among
    // rows with equal recency.
    std::vector<Json> entries = read().entries;
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Json& a, const Json& b) { return recency(a) > recency(b); });
    return entries;
}

std::size_t PlayerLibrary::count() const {
    return read().entries.size();
}

std::optional<Json> PlayerLibrary::remember(const ParsedEdition& edition,
                                            std::optional<std::string> path) {
    // What the Edition looked like, so a row returns as it left: its text and its climate
    // (only one it carried; an absent or refused block reopens neutral either way).
    Json looks = Json::object();
    // Only a non-empty description is kept, so an empty one reads back as absent.
    if (!edition.presentation.description.empty())
        looks["description"] = edition.presentation.description;
    if (edition.climateStatus == ClimateStatus::Valid)
        looks["climate"] = climateToJson(edition.climate);
    // A signed Edition reopens from its row as signed as it came.
    if (edition.signature) looks["signature"] = *edition.signature;
    return rememberEntry(edition.id, edition.token, edition.presentation, std::move(path),
                         std::move(looks));
}

std::optional<Json> PlayerLibrary::remember(std::string_view id, std::string_view token,
                                            const Presentation& presentation,
                                            std::optional<std::string> path) {
    return rememberEntry(id, token, presentation, std::move(path), Json::object());
}

std::optional<Json> PlayerLibrary::rememberEntry(std::string_view id, std::string_view token,
                                                 const Presentation& p,
                                                 std::optional<std::string> path, Json looks) {
    // An unreadable store returns nullopt before anything is written, so a held but unreadable
    // library is never overwritten.
    Stored stored = read();
    if (!stored.readable) return std::nullopt;
    const auto existing = std::find_if(stored.entries.begin(), stored.entries.end(),
                                       [&](const Json& entry) { return hasId(entry, id); });
    const Json* previous = existing != stored.entries.end() ? &*existing : nullptr;
    const double now = now_();

    // The path is the new one if given, else the previous row's string path, else null. A reopen
    // from the library passes no path and so keeps the old one.
    Json storedPath = nullptr;
    if (path) {
        storedPath = *path;
    } else if (const Json* old = previous ? core::jsonMember(*previous, "path") : nullptr;
               old && old->is_string()) {
        storedPath = *old;
    }
    // addedAt survives re-remembering: only the first remember takes `now`, later ones keep the
    // earlier finite value.
    const std::optional<double> addedAt =
        previous ? core::finiteJsonNumber(core::jsonMember(*previous, "addedAt")) : std::nullopt;
    // Artwork is kept only when its UTF-16 length is at most 24 × 1024 = 24576 units. Anything
    // longer is stored as null rather than cut.
    const bool thumbnail = p.artwork && core::utf16Length(*p.artwork) <= MAX_STORED_ARTWORK;

    Json entry{{"id", id},
               {"token", token},
               {"title", p.title},
               {"author", p.author},
               {"authorKey", p.authorKey},
               {"edition", p.edition},
               {"sequence", p.sequence ? Json(*p.sequence) : Json(nullptr)},
               {"duration", p.duration},
               {"artwork", thumbnail ? Json(*p.artwork) : Json(nullptr)},
               {"path", storedPath},
               {"addedAt", addedAt.value_or(now)},
               {"lastOpened", now}};
    // `looks` members come after the fixed ones and replace any fixed member of the same name.
    for (auto& [key, value] : looks.items()) entry[key] = std::move(value);

    std::vector<Json> next;
    next.reserve(stored.entries.size() + 1);
    // The renewed row goes first and every other row with this id is dropped, so this id appears
    // exactly once and leads the list.
    next.push_back(entry);
    for (Json& other : stored.entries) {
        if (!hasId(other, id)) next.push_back(std::move(other));
    }
    // A refused write returns nullopt; the row is then not stored.
    if (!write(std::move(next))) return std::nullopt;
    return entry;
}

void PlayerLibrary::forget(std::string_view id) {
    Stored stored = read();
    // An unreadable store is left alone. Otherwise every row with this id is removed and the rest
    // rewritten; a refused write is ignored.
    if (!stored.readable) return;
    std::erase_if(stored.entries, [&](const Json& entry) { return hasId(entry, id); });
    write(std::move(stored.entries));
}

std::optional<Json> PlayerLibrary::find(std::string_view id) const {
    // Returns the first row with this id in stored order, not in list() order.
    for (Json& entry : read().entries) {
        if (hasId(entry, id)) return std::move(entry);
    }
    return std::nullopt;
}

std::vector<LibraryGroup> PlayerLibrary::grouped() const {
    std::vector<LibraryGroup> groups;
    for (Json& entry : list()) {
        const std::string key = groupKey(entry);
        auto group = std::find_if(groups.begin(), groups.end(),
                                  [&](const LibraryGroup& g) { return g.name == key; });
        // A linear search keeps groups in the order list() first meets their key, newest first.
        // Rows with an empty key join the unnamed group.
        if (group == groups.end()) group = groups.insert(groups.end(), LibraryGroup{key, {}});
        group->items.push_back(std::move(entry));
    }
    // list() is newest first, so a stable sort leaves equal sequences most recent first.
    for (LibraryGroup& group : groups) {
        std::stable_sort(group.items.begin(), group.items.end(), [](const Json& a, const Json& b) {
            return sequenceKey(a) < sequenceKey(b);
        });
    }
    return groups;
}

void PlayerLibrary::clear() {
    // Removes the key outright rather than writing an empty array.
    store_.removeItem(PLAYER_LIBRARY_KEY);
}

Json editionDocumentFromEntry(const Json& entry) {
    // Rebuilds the presentation from the row's members; a member the row lacks becomes null rather
    // than absent.
    Json presentation = Json::object();
    for (std::string_view key :
         {"title", "author", "authorKey", "edition", "sequence", "duration", "artwork"}) {
        const Json* value = core::jsonMember(entry, key);
        presentation[std::string(key)] = value != nullptr ? *value : Json(nullptr);
    }
    // Rows written before the description and climate were kept have neither: such a row
    // reopens without its text, in the neutral climate.
    if (const Json* description = core::jsonMember(entry, "description");
        description != nullptr && description->is_string())
        presentation["description"] = *description;
    const Json* title = core::jsonMember(entry, "title");
    const Json* addedAt = core::jsonMember(entry, "addedAt");
    const Json* token = core::jsonMember(entry, "token");
    // The first-added time stands as the sealing time. A missing title, addedAt or token becomes
    // null for the Edition parser to judge.
    Json document{{"format", MOMENT_FORMAT},
                  {"v", DOCUMENT_VERSION},
                  {"name", title != nullptr ? *title : Json(nullptr)},
                  {"sealed", addedAt != nullptr ? *addedAt : Json(nullptr)},
                  {"token", token != nullptr ? *token : Json(nullptr)},
                  {"presentation", presentation}};
    // The stored block is read back through the climate's own normalisation like any file's.
    if (const Json* climate = core::jsonMember(entry, "climate");
        climate != nullptr && climate->is_object())
        document["climate"] = *climate;
    if (const Json* signature = core::jsonMember(entry, "signature");
        signature != nullptr && signature->is_string())
        document["signature"] = *signature;
    return document;
}

}  // namespace tovu::model

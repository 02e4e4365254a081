/*
 * Keeps the recent-documents list as JSON text in the key-value store and rebuilds it on every
 * change. Each mutator first reads the stored list through list(). That drops items without a text
 * title, sorts newest opened first and cuts the list to limit_. The mutator then edits a copy and
 * stores it back through write(). Items are told apart by the string normaliseDocumentReference
 * builds from their reference or name, so two spellings of one path collapse into one entry.
 * Storage and parse failures become an empty list or a false write rather than an exception.
 */
#include "model/recent_sessions.h"

#include <algorithm>
#include <cmath>

#include "core/clock.h"
#include "core/js_value.h"
#include "core/json_read.h"
#include "core/kv_store.h"
#include "core/text.h"

namespace tovu::model {
namespace {

// This is the sort key for lastOpened. A missing member, a non-number, NaN or an infinity all sort
// as 0, which places the item last.
double numberOrZero(const Json* value) {
    return value != nullptr && value->is_number() && std::isfinite(value->get<double>())
               ? value->get<double>()
               : 0;
}

// The key of an item: its reference, else its name (else, for a new entry, its title).
const Json* firstTruthy(std::initializer_list<const Json*> candidates) {
    for (const Json* c : candidates)
        if (core::isTruthy(c)) return c;
    return nullptr;
}

}  // namespace

std::string normaliseDocumentReference(const Json* source) {
    std::string key;
    if (source == nullptr || source->is_null()) {
        return {};
    } else if (source->is_string()) {
        key = source->get<std::string>();
    } else if (source->is_object()) {
        auto part = [&](std::string_view name) {
            const Json* value = core::jsonMember(*source, name);
            // An absent or falsy member contributes "0", so {name: "a.tovu"} keys as "a.tovu:0:0".
            return core::isTruthy(value) ? core::toText(value) : std::string("0");
        };
        const Json* name = core::jsonMember(*source, "name");
        key = (name != nullptr ? core::toText(name) : std::string()) + ":" + part("lastModified") +
              ":" + part("size");
    } else {
        return {};
    }
    // NFKC runs before the slash swap and lower-casing, so compatibility forms are folded into
    // plain characters that those two steps then see.
    key = core::nfkc(key);
    std::replace(key.begin(), key.end(), '\\', '/');
    return core::toLowerEnglish(key);
}

// An empty clock is replaced by core::nowMilliseconds, so record() can always call now_.
RecentSessions::RecentSessions(core::KeyValueStore& store, std::size_t limit, Clock now)
    : store_(store), limit_(limit), now_(now ? std::move(now) : Clock(core::nowMilliseconds)) {}

Json RecentSessions::firstItems(const Json& items) const {
    Json out = Json::array();
    for (const Json& item : items) {
        // With limit_ 0 this breaks before the first item, so every list returned or written is
        // empty.
        if (out.size() >= limit_) break;
        out.push_back(item);
    }
    return out;
}

Json RecentSessions::list() const {
    try {
        const auto stored = store_.getItem(RECENTS_STORAGE_KEY);
        if (!stored) return Json::array();
        const Json parsed = core::parseJson(*stored);
        if (!parsed.is_array()) return Json::array();
        std::vector<Json> items;
        for (const Json& item : parsed) {
            const Json* title = core::jsonMember(item, "title");
            if (title != nullptr && title->is_string()) items.push_back(item);
        }
        // stable_sort keeps the stored order among items with equal keys, such as two items that
        // both lack lastOpened.
        std::stable_sort(items.begin(), items.end(), [](const Json& a, const Json& b) {
            return numberOrZero(core::jsonMember(a, "lastOpened")) >
                   numberOrZero(core::jsonMember(b, "lastOpened"));
        });
        return firstItems(Json(items));
    } catch (const std::exception&) {
        return Json::array();
    }
}

bool RecentSessions::write(const Json& items) {
    try {
        // Items are cut to limit_ before serialising, so what this writes never holds more than
        // limit_ entries. Only StoreWrite::Stored counts as success.
        return store_.setItem(RECENTS_STORAGE_KEY, core::toJsonText(firstItems(items))) ==
               core::StoreWrite::Stored;
    } catch (const std::exception&) {
        return false;
    }
}

Json RecentSessions::record(const Json& entry) {
    const Json* reference = core::jsonMember(entry, "reference");
    const Json* name = core::jsonMember(entry, "name");
    const Json* title = core::jsonMember(entry, "title");
    // The new entry falls back to its title when it has neither a truthy reference nor a truthy
    // name; {title: "Song"} keys as "song".
    const std::string key = normaliseDocumentReference(firstTruthy({reference, name, title}));
    Json items = Json::array();
    Json item = Json::object();
    item["title"] = title != nullptr ? *title : Json("");
    item["reference"] = core::isTruthy(reference) ? *reference : Json(nullptr);
    // The title was already defaulted to "" above, so name is never absent.
    item["name"] = core::isTruthy(name) ? *name : item["title"];
    const Json* lastOpened = core::jsonMember(entry, "lastOpened");
    item["lastOpened"] =
        core::isTruthy(lastOpened) ? *lastOpened : Json(static_cast<double>(now_()));
    const Json* lastSaved = core::jsonMember(entry, "lastSaved");
    item["lastSaved"] = core::isTruthy(lastSaved) ? *lastSaved : Json(nullptr);
    item["missing"] = false;
    items.push_back(std::move(item));
    // The stored list is read only after the new item is built. Every stored item with the same
    // key is skipped, so the entry appears once, at the front, whatever its lastOpened.
    for (const Json& listed : list()) {
        const std::string listedKey = normaliseDocumentReference(
            firstTruthy({core::jsonMember(listed, "reference"), core::jsonMember(listed, "name"),
                         core::jsonMember(listed, "title")}));
        if (listedKey != key) items.push_back(listed);
    }
    // The write result is ignored, so the returned list shows the change even when the store
    // refused it.
    write(items);
    return firstItems(items);
}

Json RecentSessions::markMissing(const Json& reference) {
    const std::string key = normaliseDocumentReference(&reference);
    Json items = list();
    for (Json& item : items) {
        const std::string itemKey = normaliseDocumentReference(
            firstTruthy({core::jsonMember(item, "reference"), core::jsonMember(item, "name")}));
        // Every item with the matching key is flagged, not only the first.
        if (itemKey == key) item["missing"] = true;
    }
    write(items);
    return firstItems(items);
}

Json RecentSessions::remove(const Json& reference) {
    const std::string key = normaliseDocumentReference(&reference);
    Json kept = Json::array();
    for (const Json& item : list()) {
        const std::string itemKey = normaliseDocumentReference(
            firstTruthy({core::jsonMember(item, "reference"), core::jsonMember(item, "name")}));
        if (itemKey != key) kept.push_back(item);
    }
    write(kept);
    // kept comes from list(), so it already holds at most limit_ items without another cut.
    return kept;
}

}  // namespace tovu::model

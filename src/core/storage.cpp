#include "core/storage.h"

#include <algorithm>
#include <stdexcept>

namespace tovu::core {
namespace {

bool probe(KeyValueStore& store) {
    return store.setItem(Storage::PROBE_KEY, "1") == StoreWrite::Stored &&
           store.removeItem(Storage::PROBE_KEY);
}

std::string inQuotes(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

Json parseOrNull(const std::optional<std::string>& text) {
    if (!text) return nullptr;
    try {
        return parseJson(*text);
    } catch (const JsonParseError&) {
        return nullptr;
    }
}

}  // namespace

Storage::Storage(std::shared_ptr<KeyValueStore> platform, WarningSink warn)
    : warn_(std::move(warn)) {
    if (!warn_) warn_ = warnOnStderr;
    persistent_ = platform != nullptr && probe(*platform);
    backend_ = persistent_ ? std::move(platform) : std::make_shared<MemoryKeyValueStore>();
}

std::string Storage::key(std::string_view shelf, std::string_view id) {
    std::string out(NAMESPACE);
    out += shelf;
    out += ':';
    out += id;
    return out;
}

bool Storage::isValidKey(std::string_view candidate) {
    if (!candidate.starts_with(NAMESPACE)) return false;
    const std::string_view rest = candidate.substr(NAMESPACE.size());
    const std::string_view shelf = rest.substr(0, rest.find(':'));
    return std::find(SHELVES.begin(), SHELVES.end(), shelf) != SHELVES.end();
}

Json Storage::get(std::string_view candidate) const {
    if (!isValidKey(candidate)) {
        warn_("[storage] refused read of foreign key " + inQuotes(candidate));
        return nullptr;
    }
    return parseOrNull(backend_->getItem(candidate));
}

bool Storage::set(std::string_view candidate, const Json& value) {
    if (!isValidKey(candidate)) {
        warn_("[storage] refused write to foreign key " + inQuotes(candidate));
        return false;
    }
    std::string text;
    try {
        text = toJsonText(value);
    } catch (const std::exception&) {
        return false;
    }
    return backend_->setItem(candidate, text) == StoreWrite::Stored;
}

bool Storage::remove(std::string_view candidate) {
    if (!isValidKey(candidate)) {
        warn_("[storage] refused write to foreign key " + inQuotes(candidate));
        return false;
    }
    return backend_->removeItem(candidate);
}

std::vector<std::pair<std::string, Json>> Storage::list(std::string_view shelf) const {
    const std::string prefix = key(shelf, "");
    std::vector<std::pair<std::string, Json>> entries;
    for (std::string& stored : backend_->keys()) {
        if (!stored.starts_with(prefix)) continue;
        Json value = parseOrNull(backend_->getItem(stored));
        entries.emplace_back(std::move(stored), std::move(value));
    }
    return entries;
}

}  // namespace tovu::core

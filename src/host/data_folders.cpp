#include "host/data_folders.h"

#include <cstdlib>

#include <QStandardPaths>

#include "core/text.h"

namespace tovu::host {
namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

}  // namespace

std::string_view shelfFolder(std::string_view key) {
    for (const Shelf& shelf : SHELVES) {
        if (shelf.key == key) return shelf.folder;
    }
    return {};
}

Result<std::filesystem::path> resolveDataRoot(const DataRootCandidates& candidates) {
    if (!candidates.documents.empty()) {
        return std::filesystem::path(candidates.documents) / "TOVU";
    }
    if (!candidates.home.empty()) {
        return std::filesystem::path(candidates.home) / "Documents" / "TOVU";
    }
    if (!candidates.appData.empty()) {
        return std::filesystem::path(candidates.appData) / APPLICATION_IDENTIFIER / "TOVU";
    }
    return NativeError{codes::NO_DATA_ROOT,
                       "no Documents folder, home folder or application-data folder is known"};
}

DataRootResolver systemDataRoot() {
    return []() -> Result<std::filesystem::path> {
        if (std::string root = environment(DATA_ROOT_ENVIRONMENT); !root.empty()) {
            // The directories answer carries absolute paths, so a relative override is anchored.
            std::error_code ignored;
            return std::filesystem::absolute(root, ignored);
        }
        DataRootCandidates candidates;
        candidates.documents =
            QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation).toStdString();
        candidates.home = environment("HOME");
        candidates.appData =
            QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation).toStdString();
        return resolveDataRoot(candidates);
    };
}

DataRootResolver fixedDataRoot(std::filesystem::path root) {
    return [root = std::move(root)]() -> Result<std::filesystem::path> { return root; };
}

std::string pathText(const std::filesystem::path& path) {
    const std::string& native = path.native();
    if (core::isWellFormedUtf8(native)) return native;
    return core::decodeUtf8Bytes(native);
}

}  // namespace tovu::host

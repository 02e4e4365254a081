#include "host/document_commands.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "core/bounded_read.h"
#include "core/text.h"
#include "platform/shelf_name.h"

namespace tovu::host {
namespace {

namespace fs = std::filesystem;

constexpr const char* TRAVERSAL = "path traversal is not allowed";
constexpr const char* OUTSIDE_FILE =
    "file is outside the TOVU folder \xE2\x80\x94 open it through a dialog first";
constexpr const char* OUTSIDE_FOLDER = "folder is outside the TOVU folder";
constexpr const char* UNAPPROVED_DESTINATION =
    "choose the destination through save_file_dialog before writing to it";
constexpr std::uint64_t MEBIBYTE = 1'048'576;

NativeError tooLargeForRoom(std::uint64_t size) {
    return {codes::TOO_LARGE, "file is " + std::to_string(size / MEBIBYTE) +
                                  " MB; a room accepts up to " +
                                  std::to_string(READ_LIMIT_BYTES / MEBIBYTE) + " MB"};
}

// Text reads share the binary limit so that no single read can exhaust memory.
NativeError tooLargeForText(std::uint64_t size) {
    return {codes::IO, "file is " + std::to_string(size / MEBIBYTE) +
                           " MB; a text document can be up to " +
                           std::to_string(READ_LIMIT_BYTES / MEBIBYTE) + " MB"};
}

struct DirectoryCloser {
    void operator()(DIR* directory) const { ::closedir(directory); }
};

struct RecentRow {
    core::Json entry;
    std::optional<std::int64_t> modified;
};

std::optional<RecentRow> recentRow(const fs::path& folder, const std::string& name) {
    const fs::path path = folder / name;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    std::optional<std::int64_t> modified;
    if (info.st_mtim.tv_sec >= 0) {
        modified = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 +
                   info.st_mtim.tv_nsec / 1'000'000;
    }
    core::Json entry = core::Json::object();
    entry["path"] = pathText(path);
    entry["name"] = pathText(name);
    entry["bytes"] = static_cast<std::uint64_t>(info.st_size);
    entry["modified"] = modified ? core::Json(*modified) : core::Json(nullptr);
    return RecentRow{std::move(entry), modified};
}

std::vector<DialogFilter> filtersFromJson(const core::Json& value) {
    std::vector<DialogFilter> filters;
    for (const core::Json& item : value) {
        filters.push_back({item.at("name").get<std::string>(),
                           item.at("extensions").get<std::vector<std::string>>()});
    }
    return filters;
}

}  // namespace

DocumentCommands::DocumentCommands(std::shared_ptr<TovuState> state, DocumentServices services)
    : state_(std::move(state)), services_(std::move(services)) {}

Result<core::Json> DocumentCommands::directoriesOf(const fs::path& root) const {
    core::Json directories = core::Json::object();
    directories["root"] = pathText(root);
    for (const Shelf& shelf : SHELVES) {
        directories[std::string(shelf.key)] = pathText(root / shelf.folder);
    }
    return directories;
}

Result<core::Json> DocumentCommands::getTovuDirectories() const {
    Result<fs::path> root = services_.dataRoot();
    if (!root.ok()) return root.error();
    return directoriesOf(root.value());
}

Result<core::Json> DocumentCommands::ensureTovuDirectories() const {
    Result<fs::path> root = services_.dataRoot();
    if (!root.ok()) return root.error();
    for (const Shelf& shelf : SHELVES) {
        std::error_code error;
        fs::create_directories(root.value() / shelf.folder, error);
        if (error) return NativeError{codes::IO, error.message()};
        // Prepared at every start: what a killed write left behind goes now.
        removeStaleTemporaries(root.value() / shelf.folder);
    }
    return directoriesOf(root.value());
}

Result<core::Json> DocumentCommands::listRecentDocuments(const std::string& dir,
                                                         std::optional<double> limit) const {
    Result<fs::path> root = services_.dataRoot();
    if (!root.ok()) return root.error();
    const fs::path folder = root.value() / shelfFolder(dir);
    const std::size_t keep =
        !limit ? RECENT_LIMIT_DEFAULT
               : static_cast<std::size_t>(std::min(*limit, static_cast<double>(RECENT_LIMIT_MAX)));

    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) return core::Json::array();
    std::unique_ptr<DIR, DirectoryCloser> listing(::opendir(folder.c_str()));
    if (!listing) return NativeError{codes::IO, std::strerror(errno)};

    std::vector<RecentRow> rows;
    while (true) {
        errno = 0;
        const dirent* item = ::readdir(listing.get());
        if (item == nullptr) {
            if (errno != 0) return NativeError{codes::IO, std::strerror(errno)};
            break;
        }
        const std::string name = item->d_name;
        if (name.starts_with('.')) continue;
        if (std::optional<RecentRow> row = recentRow(folder, name)) rows.push_back(std::move(*row));
    }
    std::stable_sort(rows.begin(), rows.end(), [](const RecentRow& a, const RecentRow& b) {
        if (a.modified && b.modified) return *a.modified > *b.modified;
        return a.modified.has_value() && !b.modified.has_value();
    });

    core::Json entries = core::Json::array();
    for (std::size_t index = 0; index < rows.size() && index < keep; ++index) {
        entries.push_back(std::move(rows[index].entry));
    }
    return entries;
}

Result<fs::path> DocumentCommands::checkReadable(const std::string& path) const {
    if (hasParentReference(path)) return NativeError{codes::DENIED, TRAVERSAL};
    const std::optional<fs::path> canonical = canonicalPath(path);
    if (!canonical) return NativeError{codes::NOT_FOUND, "no file at " + path};
    if (state_->isApproved(path, canonical->native())) return *canonical;

    Result<fs::path> root = services_.dataRoot();
    if (!root.ok()) return root.error();
    const std::optional<fs::path> canonicalRoot = canonicalPath(root.value().native());
    if (canonicalRoot && isInside(*canonical, *canonicalRoot)) return *canonical;
    return NativeError{codes::DENIED, OUTSIDE_FILE};
}

Result<std::string> DocumentCommands::readTextDocument(const std::string& path) const {
    Result<fs::path> readable = checkReadable(path);
    if (!readable.ok()) return readable.error();
    // The same reader as the tool's and the Player's drops: the size is checked before
    // anything is read, and a pipe or device under the path is refused without waiting.
    core::BoundedRead read =
        core::readTextFile(readable.value(), READ_LIMIT_BYTES, {.regularOnly = true});
    switch (read.problem) {
        case core::ReadProblem::None:
            return std::move(read.bytes);
        case core::ReadProblem::TooLarge:
            return tooLargeForText(read.size);
        case core::ReadProblem::NotAFile:
            if (read.errorNumber == 0) return NativeError{codes::IO, "not a regular file"};
            break;
        case core::ReadProblem::NotUtf8:
            return NativeError{codes::IO, core::describeReadProblem(read, READ_LIMIT_BYTES)};
        case core::ReadProblem::NotFound:
        case core::ReadProblem::Io:
            break;
    }
    return NativeError{codes::IO, std::strerror(read.errorNumber)};
}

Result<core::Bytes> DocumentCommands::readBinaryDocument(const std::string& path) const {
    Result<fs::path> readable = checkReadable(path);
    if (!readable.ok()) return readable.error();
    return readWholeFile(readable.value(), READ_LIMIT_BYTES, tooLargeForRoom);
}

Result<core::Json> DocumentCommands::writeToTarget(const core::Json& targetJson,
                                                   std::span<const std::uint8_t> bytes) const {
    const platform::WriteTarget target = platform::WriteTarget::fromJson(targetJson);
    core::Json result = core::Json::object();
    if (target.path) {
        if (!state_->isApproved(*target.path)) {
            return NativeError{codes::DENIED, UNAPPROVED_DESTINATION};
        }
        const fs::path destination(*target.path);
        Result<std::monostate> written = writeAtomically(destination, bytes, services_.rename);
        if (!written.ok()) return written.error();
        const std::string name = pathText(destination.filename());
        result["path"] = *target.path;
        result["name"] = name.empty() ? "untitled" : name;
        result["renamed"] = false;
        return result;
    }
    if (!target.dir) return NativeError{codes::BAD_REQUEST, "either dir+name or path is required"};
    if (!target.name) {
        return NativeError{codes::BAD_REQUEST, "name is required when writing to a shelf"};
    }

    Result<fs::path> root = services_.dataRoot();
    if (!root.ok()) return root.error();
    const fs::path folder = root.value() / shelfFolder(*target.dir);
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return NativeError{codes::IO, error.message()};

    // An entry that cannot be inspected counts as absent; a dangling link still takes a name.
    const auto taken = [&folder](const std::string& name) {
        struct stat info {};
        return ::lstat((folder / name).c_str(), &info) == 0;
    };
    const std::optional<platform::ShelfNameChoice> choice =
        platform::chooseShelfName(*target.name, taken, target.overwrite);
    if (!choice) {
        return NativeError{codes::IO, "every numbered name up to " +
                                          std::to_string(platform::SHELF_NAME_MAX_NUMBER) +
                                          " is already taken for " +
                                          platform::sanitiseShelfName(*target.name)};
    }
    const fs::path destination = folder / choice->name;
    Result<std::monostate> written = writeAtomically(destination, bytes, services_.rename);
    if (!written.ok()) return written.error();
    result["path"] = pathText(destination);
    result["name"] = choice->name;
    result["renamed"] = choice->renamed;
    return result;
}

Result<core::Json> DocumentCommands::saveTextDocument(const core::Json& target,
                                                      const std::string& contents) const {
    const auto* data = reinterpret_cast<const std::uint8_t*>(contents.data());
    return writeToTarget(target, std::span<const std::uint8_t>(data, contents.size()));
}

Result<core::Json> DocumentCommands::saveBinaryDocument(const core::Json& target,
                                                        const std::string& base64Contents) const {
    std::string decoderError;
    const std::optional<core::Bytes> bytes = core::base64Decode(base64Contents, &decoderError);
    if (!bytes) return NativeError{codes::BAD_BASE64, decoderError};
    return writeToTarget(target, *bytes);
}

Result<core::Json> DocumentCommands::revealInFileManager(const std::string& path) const {
    fs::path item;
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        const std::optional<fs::path> folder = canonicalPath(path);
        if (!folder) return NativeError{codes::NOT_FOUND, "no such folder"};
        Result<fs::path> root = services_.dataRoot();
        if (!root.ok()) return root.error();
        const fs::path canonicalRoot = canonicalPath(root.value().native()).value_or(root.value());
        if (!isInside(*folder, canonicalRoot) && !state_->isApproved(folder->native())) {
            return NativeError{codes::DENIED, OUTSIDE_FOLDER};
        }
        item = *folder;
    } else {
        Result<fs::path> readable = checkReadable(path);
        if (!readable.ok()) return readable.error();
        item = readable.value();
    }
    if (!services_.revealer) {
        return NativeError{codes::REVEAL_FAILED, "no file manager is available"};
    }
    if (std::optional<std::string> failure = services_.revealer->reveal(item)) {
        return NativeError{codes::REVEAL_FAILED, *failure};
    }
    return core::Json(nullptr);
}

Result<core::Json> DocumentCommands::openFileDialog(
    const std::optional<std::vector<DialogFilter>>& filters, bool multiple) const {
    if (!services_.dialogs) {
        return NativeError{codes::DIALOG_FAILED, "no dialogs are available"};
    }
    Result<std::vector<std::string>> chosen =
        services_.dialogs->chooseFilesToOpen(filters.value_or(defaultDialogFilters()), multiple);
    if (!chosen.ok()) return chosen.error();
    core::Json paths = core::Json::array();
    for (const std::string& path : chosen.value()) {
        state_->approve(path);
        if (std::optional<fs::path> canonical = canonicalPath(path)) {
            state_->approve(canonical->native());
        }
        paths.push_back(pathText(path));
    }
    return paths;
}

Result<core::Json> DocumentCommands::saveFileDialog(
    const std::optional<std::string>& defaultName,
    const std::optional<std::vector<DialogFilter>>& filters) const {
    if (!services_.dialogs) {
        return NativeError{codes::DIALOG_FAILED, "no dialogs are available"};
    }
    Result<std::optional<std::string>> chosen = services_.dialogs->chooseSaveDestination(
        defaultName.value_or("untitled.tovu"), filters.value_or(defaultDialogFilters()));
    if (!chosen.ok()) return chosen.error();
    if (!chosen.value()) return core::Json(nullptr);
    state_->approve(*chosen.value());
    return core::Json(pathText(*chosen.value()));
}

core::Json DocumentCommands::getLaunchDocument() const {
    const std::optional<std::string> document = state_->takeLaunchDocument();
    return document ? core::Json(pathText(*document)) : core::Json(nullptr);
}

namespace {

template <class T>
platform::CommandResult toCommandResult(Result<T> result) {
    if (!result.ok()) return result.error();
    if constexpr (std::is_same_v<T, std::string>) {
        return core::Json(std::move(result.value()));
    } else {
        return std::move(result.value());
    }
}

std::optional<std::string> optionalText(const core::Json& args, const char* name) {
    return args.contains(name) ? std::optional(args.at(name).get<std::string>()) : std::nullopt;
}

std::optional<std::vector<DialogFilter>> optionalFilters(const core::Json& args) {
    return args.contains("filters") ? std::optional(filtersFromJson(args.at("filters")))
                                    : std::nullopt;
}

}  // namespace

void registerNativeCommands(platform::CommandTable& table,
                            std::shared_ptr<DocumentCommands> commands) {
    using platform::CommandThread;
    const auto& c = commands;
    table.add("get_tovu_directories",
              [c](const core::Json&) { return toCommandResult(c->getTovuDirectories()); });
    table.add("ensure_tovu_directories",
              [c](const core::Json&) { return toCommandResult(c->ensureTovuDirectories()); });
    table.add("list_recent_documents", [c](const core::Json& args) {
        const std::optional<double> limit =
            args.contains("limit") ? std::optional(args.at("limit").get<double>()) : std::nullopt;
        return toCommandResult(c->listRecentDocuments(args.at("dir").get<std::string>(), limit));
    });
    table.add(
        "reveal_in_file_manager",
        [c](const core::Json& args) {
            return toCommandResult(c->revealInFileManager(args.at("path").get<std::string>()));
        },
        CommandThread::Interface);
    table.add("get_launch_document",
              [c](const core::Json&) { return platform::CommandResult(c->getLaunchDocument()); });
    table.add("read_text_document", [c](const core::Json& args) {
        return toCommandResult(c->readTextDocument(args.at("path").get<std::string>()));
    });
    table.add("read_binary_document", [c](const core::Json& args) {
        return toCommandResult(c->readBinaryDocument(args.at("path").get<std::string>()));
    });
    table.add("save_text_document", [c](const core::Json& args) {
        return toCommandResult(
            c->saveTextDocument(args.at("target"), args.at("contents").get<std::string>()));
    });
    table.add("save_binary_document", [c](const core::Json& args) {
        return toCommandResult(
            c->saveBinaryDocument(args.at("target"), args.at("contents").get<std::string>()));
    });
    table.add(
        "open_file_dialog",
        [c](const core::Json& args) {
            const bool multiple = args.contains("multiple") && args.at("multiple").get<bool>();
            return toCommandResult(c->openFileDialog(optionalFilters(args), multiple));
        },
        CommandThread::Interface);
    table.add(
        "save_file_dialog",
        [c](const core::Json& args) {
            return toCommandResult(
                c->saveFileDialog(optionalText(args, "defaultName"), optionalFilters(args)));
        },
        CommandThread::Interface);
}

}  // namespace tovu::host

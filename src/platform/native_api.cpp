#include "platform/native_api.h"

#include "platform/binary.h"

namespace tovu::platform {
namespace {

// A thrown error of the interface side has a message but no code, so normalising it gives
// "unknown" and this message.
core::Json errorObject(const std::string& message) {
    core::Json object = core::Json::object();
    object["message"] = message;
    return object;
}

template <class T, class Convert>
void call(const NativeBridge& bridge, const std::string& command, core::Json args, Reply<T> reply,
          Convert convert) {
    bridge.invoke(
        command, args, [command, reply = std::move(reply), convert](CommandResult result) {
            if (!result.ok()) {
                reply(Outcome<T>::failure(result.rejection()));
                return;
            }
            std::optional<T> value = convert(result);
            if (!value) {
                reply(Outcome<T>::failure(errorObject(
                    "The desktop bridge returned an unexpected result for " + command + ".")));
                return;
            }
            reply(Outcome<T>::success(std::move(*value)));
        });
}

std::optional<std::string> optionalString(const core::Json& object, const char* member) {
    const auto found = object.find(member);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

std::optional<Directories> directoriesOf(const CommandResult& result) {
    return result.isJson() ? directoriesFromJson(result.json()) : std::nullopt;
}

std::optional<WriteResult> writeResultOf(const CommandResult& result) {
    return result.isJson() ? writeResultFromJson(result.json()) : std::nullopt;
}

std::optional<std::vector<std::string>> stringList(const CommandResult& result) {
    if (!result.isJson() || !result.json().is_array()) return std::nullopt;
    std::vector<std::string> items;
    for (const core::Json& item : result.json()) {
        if (!item.is_string()) return std::nullopt;
        items.push_back(item.get<std::string>());
    }
    return items;
}

std::optional<std::optional<std::string>> optionalPath(const CommandResult& result) {
    if (!result.isJson()) return std::nullopt;
    if (result.json().is_null()) return std::optional<std::string>();
    if (!result.json().is_string()) return std::nullopt;
    return std::optional<std::string>(result.json().get<std::string>());
}

}  // namespace

core::Json WriteTarget::toJson() const {
    core::Json object = core::Json::object();
    if (dir) object["dir"] = *dir;
    if (name) object["name"] = *name;
    if (path) object["path"] = *path;
    if (overwrite) object["overwrite"] = true;
    return object;
}

WriteTarget WriteTarget::fromJson(const core::Json& value) {
    WriteTarget target;
    if (!value.is_object()) return target;
    target.dir = optionalString(value, "dir");
    target.name = optionalString(value, "name");
    target.path = optionalString(value, "path");
    const auto overwrite = value.find("overwrite");
    target.overwrite =
        overwrite != value.end() && overwrite->is_boolean() && overwrite->get<bool>();
    return target;
}

core::Json toJson(const std::vector<DialogFilter>& filters) {
    core::Json list = core::Json::array();
    for (const DialogFilter& filter : filters) {
        core::Json item = core::Json::object();
        item["name"] = filter.name;
        item["extensions"] = filter.extensions;
        list.push_back(std::move(item));
    }
    return list;
}

std::optional<Directories> directoriesFromJson(const core::Json& value) {
    if (!value.is_object()) return std::nullopt;
    Directories directories;
    const std::pair<const char*, std::string*> MEMBERS[] = {
        {"root", &directories.root},
        {"sessions", &directories.sessions},
        {"banks", &directories.banks},
        {"roomPrints", &directories.roomPrints},
        {"recordings", &directories.recordings},
        {"exports", &directories.exports},
        {"recovery", &directories.recovery},
    };
    for (const auto& [member, field] : MEMBERS) {
        std::optional<std::string> text = optionalString(value, member);
        if (!text) return std::nullopt;
        *field = std::move(*text);
    }
    return directories;
}

std::optional<RecentEntry> recentEntryFromJson(const core::Json& value) {
    if (!value.is_object()) return std::nullopt;
    RecentEntry entry;
    std::optional<std::string> path = optionalString(value, "path");
    std::optional<std::string> name = optionalString(value, "name");
    const auto bytes = value.find("bytes");
    const auto modified = value.find("modified");
    if (!path || !name || bytes == value.end() || !bytes->is_number()) return std::nullopt;
    entry.path = std::move(*path);
    entry.name = std::move(*name);
    entry.bytes = static_cast<std::uint64_t>(bytes->get<double>());
    if (modified != value.end() && modified->is_number()) {
        entry.modified = static_cast<std::int64_t>(modified->get<double>());
    }
    return entry;
}

std::optional<WriteResult> writeResultFromJson(const core::Json& value) {
    if (!value.is_object()) return std::nullopt;
    WriteResult result;
    std::optional<std::string> name = optionalString(value, "name");
    const auto renamed = value.find("renamed");
    if (!name || renamed == value.end() || !renamed->is_boolean()) return std::nullopt;
    result.path = optionalString(value, "path");
    result.name = std::move(*name);
    result.renamed = renamed->get<bool>();
    return result;
}

void getTovuDirectories(const NativeBridge& bridge, Reply<Directories> reply) {
    call<Directories>(bridge, "get_tovu_directories", core::Json::object(), std::move(reply),
                      directoriesOf);
}

void ensureTovuDirectories(const NativeBridge& bridge, Reply<Directories> reply) {
    call<Directories>(bridge, "ensure_tovu_directories", core::Json::object(), std::move(reply),
                      directoriesOf);
}

void getLaunchDocument(const NativeBridge& bridge, Reply<std::optional<std::string>> reply) {
    call<std::optional<std::string>>(bridge, "get_launch_document", core::Json::object(),
                                     std::move(reply), optionalPath);
}

void listRecentDocuments(const NativeBridge& bridge, const std::string& dir, int limit,
                         Reply<std::vector<RecentEntry>> reply) {
    core::Json args = {{"dir", dir}, {"limit", limit}};
    call<std::vector<RecentEntry>>(
        bridge, "list_recent_documents", std::move(args), std::move(reply),
        [](const CommandResult& result) -> std::optional<std::vector<RecentEntry>> {
            if (!result.isJson() || !result.json().is_array()) return std::nullopt;
            std::vector<RecentEntry> entries;
            for (const core::Json& item : result.json()) {
                std::optional<RecentEntry> entry = recentEntryFromJson(item);
                if (!entry) return std::nullopt;
                entries.push_back(std::move(*entry));
            }
            return entries;
        });
}

void revealInFileManager(const NativeBridge& bridge, const std::string& path,
                         Reply<std::monostate> reply) {
    call<std::monostate>(bridge, "reveal_in_file_manager", {{"path", path}}, std::move(reply),
                         [](const CommandResult&) { return std::optional(std::monostate{}); });
}

void openFileDialog(const NativeBridge& bridge,
                    const std::optional<std::vector<DialogFilter>>& filters, bool multiple,
                    Reply<std::vector<std::string>> reply) {
    core::Json args = core::Json::object();
    if (filters) args["filters"] = toJson(*filters);
    args["multiple"] = multiple;
    call<std::vector<std::string>>(bridge, "open_file_dialog", std::move(args), std::move(reply),
                                   stringList);
}

void saveFileDialog(const NativeBridge& bridge, const std::optional<std::string>& defaultName,
                    const std::optional<std::vector<DialogFilter>>& filters,
                    Reply<std::optional<std::string>> reply) {
    core::Json args = core::Json::object();
    if (defaultName) args["defaultName"] = *defaultName;
    if (filters) args["filters"] = toJson(*filters);
    call<std::optional<std::string>>(bridge, "save_file_dialog", std::move(args), std::move(reply),
                                     optionalPath);
}

void readTextDocument(const NativeBridge& bridge, const std::string& path,
                      Reply<std::string> reply) {
    call<std::string>(bridge, "read_text_document", {{"path", path}}, std::move(reply),
                      [](const CommandResult& result) -> std::optional<std::string> {
                          if (!result.isJson() || !result.json().is_string()) return std::nullopt;
                          return result.json().get<std::string>();
                      });
}

void readBinaryDocument(const NativeBridge& bridge, const std::string& path,
                        Reply<core::Bytes> reply) {
    bridge.invoke("read_binary_document", {{"path", path}},
                  [reply = std::move(reply)](CommandResult result) {
                      if (!result.ok()) {
                          reply(Outcome<core::Bytes>::failure(result.rejection()));
                      } else if (!result.isBytes()) {
                          reply(Outcome<core::Bytes>::failure(
                              errorObject("The desktop bridge returned an invalid audio buffer.")));
                      } else {
                          reply(Outcome<core::Bytes>::success(std::move(result.bytes())));
                      }
                  });
}

void saveTextDocument(const NativeBridge& bridge, const WriteTarget& target,
                      const std::string& contents, Reply<WriteResult> reply) {
    core::Json args = {{"target", target.toJson()}, {"contents", contents}};
    call<WriteResult>(bridge, "save_text_document", std::move(args), std::move(reply),
                      writeResultOf);
}

void saveBinaryDocument(const NativeBridge& bridge, const WriteTarget& target,
                        std::span<const std::uint8_t> contents, Reply<WriteResult> reply) {
    core::Json args = {{"target", target.toJson()}, {"contents", base64FromBytes(contents)}};
    call<WriteResult>(bridge, "save_binary_document", std::move(args), std::move(reply),
                      writeResultOf);
}

Unsubscribe listenForOpenDocument(NativeBridge& bridge,
                                  std::function<void(const std::string& path)> handler) {
    return bridge.listenForOpenDocument(std::move(handler));
}

}  // namespace tovu::platform

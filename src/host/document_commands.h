#pragma once
// The native document commands: data folders, listing, reading, writing, dialogs, reveal
// and the launch document, with the containment rules that keep the interface inside the
// data root and the paths the user handed over.
//
// Threads: every method may run on a worker thread except the dialogs and reveal, which the
// command table marks for the interface thread.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base64.h"
#include "core/json.h"
#include "host/data_folders.h"
#include "host/dialogs.h"
#include "host/file_access.h"
#include "host/result.h"
#include "host/reveal.h"
#include "host/tovu_state.h"
#include "platform/bridge.h"

namespace tovu::host {

inline constexpr int RECENT_LIMIT_DEFAULT = 25;
inline constexpr int RECENT_LIMIT_MAX = 500;

struct DocumentServices {
    DataRootResolver dataRoot = systemDataRoot();
    std::shared_ptr<DocumentDialogs> dialogs;  // null: the dialog commands fail
    std::shared_ptr<FileRevealer> revealer;    // null: reveal fails
    RenameStep rename = systemRename;
};

class DocumentCommands {
  public:
    DocumentCommands(std::shared_ptr<TovuState> state, DocumentServices services);

    Result<core::Json> getTovuDirectories() const;
    Result<core::Json> ensureTovuDirectories() const;
    Result<core::Json> listRecentDocuments(const std::string& dir,
                                           std::optional<double> limit) const;
    Result<std::string> readTextDocument(const std::string& path) const;
    Result<core::Bytes> readBinaryDocument(const std::string& path) const;
    Result<core::Json> saveTextDocument(const core::Json& target,
                                        const std::string& contents) const;
    Result<core::Json> saveBinaryDocument(const core::Json& target,
                                          const std::string& base64Contents) const;
    Result<core::Json> revealInFileManager(const std::string& path) const;
    Result<core::Json> openFileDialog(const std::optional<std::vector<DialogFilter>>& filters,
                                      bool multiple) const;
    Result<core::Json> saveFileDialog(
        const std::optional<std::string>& defaultName,
        const std::optional<std::vector<DialogFilter>>& filters) const;
    core::Json getLaunchDocument() const;

    // The containment check of the read commands: the canonical path to read, or the error.
    Result<std::filesystem::path> checkReadable(const std::string& path) const;

  private:
    Result<core::Json> writeToTarget(const core::Json& target,
                                     std::span<const std::uint8_t> bytes) const;
    Result<core::Json> directoriesOf(const std::filesystem::path& root) const;

    std::shared_ptr<TovuState> state_;
    DocumentServices services_;
};

// Registers every native command by name, each calling `commands`, with the argument checks
// of the bridge. The dialog and reveal commands run on the interface thread.
void registerNativeCommands(platform::CommandTable& table,
                            std::shared_ptr<DocumentCommands> commands);

}  // namespace tovu::host

#pragma once
// Showing a file or folder in the system file manager.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tovu::host {

class FileRevealer {
  public:
    virtual ~FileRevealer() = default;
    // Opens the item's containing folder with the item selected. nullopt on success, else the
    // platform's description of the failure.
    virtual std::optional<std::string> reveal(const std::filesystem::path& item) = 0;
};

// org.freedesktop.FileManager1.ShowItems over the session bus; nullopt on success, else the
// bus's error text.
std::optional<std::string> showItemsOverDbus(const std::filesystem::path& item);
// QDesktopServices::openUrl of a folder; false when nothing could open it.
bool openFolderWithDesktop(const std::filesystem::path& folder);

// Asks the file manager over D-Bus first; when that fails, opens the containing folder.
// Both steps are injectable for tests. Run it on the interface thread.
class DesktopRevealer final : public FileRevealer {
  public:
    using ShowItems = std::function<std::optional<std::string>(const std::filesystem::path&)>;
    using OpenFolder = std::function<bool(const std::filesystem::path&)>;

    explicit DesktopRevealer(ShowItems showItems = showItemsOverDbus,
                             OpenFolder openFolder = openFolderWithDesktop);
    std::optional<std::string> reveal(const std::filesystem::path& item) override;

  private:
    ShowItems showItems_;
    OpenFolder openFolder_;
};

}  // namespace tovu::host

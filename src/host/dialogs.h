#pragma once
// The native open and save dialogs behind open_file_dialog and save_file_dialog.
//
// Threads: the interface thread only (the bridge runs the dialog commands there).
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/result.h"
#include "platform/native_api.h"

class QWidget;

namespace tovu::host {

using platform::DialogFilter;

class DocumentDialogs {
  public:
    virtual ~DocumentDialogs() = default;
    // The chosen files; empty when cancelled.
    virtual Result<std::vector<std::string>> chooseFilesToOpen(
        const std::vector<DialogFilter>& filters, bool multiple) = 0;
    // The chosen destination; nullopt when cancelled.
    virtual Result<std::optional<std::string>> chooseSaveDestination(
        const std::string& suggestedName, const std::vector<DialogFilter>& filters) = 0;
};

// The filter list a dialog offers when the command names none.
std::vector<DialogFilter> defaultDialogFilters();
// QFileDialog's filter text: "Name (*.a *.b);;Other (*.c)"; an extension's leading '.' is
// not doubled, a filter without extensions matches every file.
std::string dialogFilterText(const std::vector<DialogFilter>& filters);

// QFileDialog, modal to the window `parent` returns (may return null). Fails with
// dialog-failed when no widget application exists or when called off its thread.
class QtDocumentDialogs final : public DocumentDialogs {
  public:
    explicit QtDocumentDialogs(std::function<QWidget*()> parent = {},
                               std::function<std::string()> startFolder = {});
    Result<std::vector<std::string>> chooseFilesToOpen(const std::vector<DialogFilter>& filters,
                                                       bool multiple) override;
    Result<std::optional<std::string>> chooseSaveDestination(
        const std::string& suggestedName, const std::vector<DialogFilter>& filters) override;

  private:
    std::function<QWidget*()> parent_;
    std::function<std::string()> startFolder_;
};

}  // namespace tovu::host

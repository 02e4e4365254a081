#pragma once
// The working-document lifecycle over the platform bridge: opening a .tovu file into the
// instrument, saving the captured recipe (first into the Sessions shelf under a fresh numbered
// name, then always into the same file), Save As through the save dialog, the recent list kept
// up to date, and the crash-recovery autosave in the Recovery shelf.
//
// This belongs to the Studio surface. The Player consumes its launch document itself and
// writes nothing to disk, so it never drives these services.
//
// Thread contract: interface thread; every reply arrives on it through the bridge.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/json.h"
#include "model/recent_sessions.h"
#include "model/recovery.h"
#include "model/working_document.h"
#include "platform/native_api.h"

namespace tovu::core {
class KeyValueStore;
}

namespace tovu::instrument {

using core::Json;
using platform::Outcome;
using platform::Reply;

// The dialog filter of working documents: "TOVU document", extension "tovu".
std::vector<platform::DialogFilter> tovuFilters();

struct CurrentDocument {
    std::string title;
    std::string name;                             // the file name
    std::optional<std::string> reference;         // the path, when there is one
    std::optional<platform::WriteTarget> target;  // where the next save goes
    Json createdAt = nullptr;
};

struct OpenResult {
    bool cancelled = true;
    Json document = nullptr;
};

struct SaveResult {
    bool cancelled = true;
    std::optional<platform::WriteResult> saved;
};

// A failure as the caller receives it: a native error object passes through unchanged; a
// document error becomes {name: "TovuDocumentError", code, message}; anything else
// {code: "io", message}.
Json documentRejection(const std::exception& error);

class TovuDocumentService {
  public:
    struct Options {
        std::function<Json()> capture;
        // Makes the engine sound a recipe (the one apply path); may throw.
        std::function<void(const Json& recipe, const Json& document)> apply;
        model::RecentSessions* recent = nullptr;
        Json engine = nullptr;  // the running engine pin written into saved documents
        std::function<std::int64_t()> now;
    };

    TovuDocumentService(const platform::NativeBridge& bridge, Options options);

    void markDirty() { dirty_ = true; }
    // Reads, parses and applies the document at `path`; with `shelf` the next save goes to the
    // Sessions shelf under the file's name, otherwise to the path itself.
    void loadSource(const std::string& path, bool shelf, Reply<Json> reply);
    void open(Reply<OpenResult> reply);
    // `title` empty: the current title, else "Untitled".
    void save(const std::string& title, bool saveAs, Reply<SaveResult> reply);
    void saveAs(const std::string& title, Reply<SaveResult> reply) {
        save(title, true, std::move(reply));
    }

    const std::optional<CurrentDocument>& current() const { return current_; }
    bool dirty() const { return dirty_; }
    std::int64_t lastExplicitSavedAt() const { return lastExplicitSavedAt_; }

  private:
    void write(const std::string& title, const platform::WriteTarget& target,
               Reply<SaveResult> reply);

    const platform::NativeBridge& bridge_;
    Options options_;
    std::optional<CurrentDocument> current_;
    bool dirty_ = false;
    std::int64_t lastExplicitSavedAt_ = 0;
};

// The desktop recovery autosave: "current.tovu" in the Recovery shelf, written one pause after
// the last change, plus the clean-exit flag and the last explicit save time.
class RecoveryService {
  public:
    struct Options {
        std::function<Json()> capture;
        std::function<std::string()> title;  // default "Recovery"
        std::function<std::int64_t()> now;
        model::DebouncedRecovery::Options timer;  // onError hears failed writes too
    };

    RecoveryService(const platform::NativeBridge& bridge, core::KeyValueStore& store,
                    Options options);

    void markChanged() { debounce_->markChanged(); }
    bool flush() { return debounce_->flush(); }
    bool startSession() { return flags_.startSession(); }
    void markClean() { flags_.markClean(); }
    double lastSavedAt() const { return flags_.lastSavedAt(); }
    void successfulSave(std::int64_t at) { flags_.successfulSave(at); }

    // Writes the autosave now.
    void write(Reply<platform::WriteResult> reply);
    // The newest file of the Recovery shelf, parsed; null when the shelf is empty. Read and
    // parse failures are passed on.
    void candidate(Reply<std::optional<model::RecoveryCandidate>> reply);

  private:
    const platform::NativeBridge& bridge_;
    model::RecoveryFlags flags_;
    Options options_;
    std::unique_ptr<model::DebouncedRecovery> debounce_;
};

}  // namespace tovu::instrument

#pragma once
// The small state the native commands share, one instance per process.
//
// Threads: any thread. Each field has its own mutex, held for exactly one operation; no code
// path ever holds both.
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace tovu::host {

class TovuState {
  public:
    // Paths the user (or the command line) handed over explicitly. Compared as exact path
    // text; entries are never removed.
    void approve(const std::string& path);
    // True when either text is an approved path (one lookup under the lock).
    bool isApproved(const std::string& path, const std::string& alternative = {}) const;

    // Sets the launch document; a later call changes nothing (it is set at most once).
    void setLaunchDocument(const std::string& path);
    // Returns the launch document and clears it: only the first call receives it.
    std::optional<std::string> takeLaunchDocument();

  private:
    mutable std::mutex approvedMutex_;
    std::set<std::string> approved_;

    std::mutex launchMutex_;
    std::optional<std::string> launchDocument_;
    bool launchDocumentSet_ = false;
};

}  // namespace tovu::host

#pragma once
// Crash recovery: whether a recovery autosave is worth offering, the debounce that keeps
// autosaves to one per pause in the work, and the two values of the key-value store that
// remember how the last run ended and when the user last saved.
//
// Thread contract: interface thread. The debounce's timer is injected (a QTimer in the
// program, a hand-driven clock in tests).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace tovu::core {
class KeyValueStore;
}

namespace tovu::model {

using Json = core::Json;

inline constexpr std::string_view RECOVERY_STORAGE_KEY = "tovutone.desktop.recovery.v1";
inline constexpr std::string_view CLEAN_EXIT_STORAGE_KEY = "tovutone.desktop.clean-exit.v1";
inline constexpr std::string_view LAST_SAVE_STORAGE_KEY = "tovutone.desktop.last-save.v1";
inline constexpr std::string_view RECOVERY_FILE_NAME = "current.tovu";
inline constexpr double RECOVERY_DELAY_MS = 1800;

// An autosave found at start-up.
struct RecoveryCandidate {
    Json document;                         // the parsed working document
    double modified = 0;                   // ms since the Unix epoch
    std::optional<std::string> reference;  // the file's path on the desktop
};

enum class RecoveryDecision { None, Stale, OfferNewer, OfferUnclean };
// "none", "stale", "offer-newer", "offer-unclean".
std::string_view recoveryDecisionName(RecoveryDecision decision);

// No candidate → None; a candidate not modified after the last explicit save → Stale; else an
// offer, "newer" after a clean exit and "unclean" after a crash.
RecoveryDecision recoveryDecision(const RecoveryCandidate* candidate, double lastSavedAt = 0,
                                  bool wasClean = false);

// Schedules `write` one delay after the last change.
class DebouncedRecovery {
  public:
    using TimerId = std::uint64_t;
    struct Options {
        double delay = RECOVERY_DELAY_MS;
        // Starts a one-shot timer that calls the task after `ms`; returns its id.
        std::function<TimerId(std::function<void()> task, double ms)> setTimer;
        std::function<void(TimerId)> clearTimer;
        std::function<void(const std::exception&)> onError;
    };
    DebouncedRecovery(std::function<void()> write, Options options);
    ~DebouncedRecovery();
    DebouncedRecovery(const DebouncedRecovery&) = delete;
    DebouncedRecovery& operator=(const DebouncedRecovery&) = delete;

    // Marks a change pending and restarts the timer.
    void markChanged();
    // Writes when a change is pending (its failure propagates); false when nothing was.
    bool flush();
    // Stops the timer and forgets the pending change.
    void cancel();
    bool pending() const { return pending_; }

  private:
    void stopTimer();

    std::function<void()> write_;
    Options options_;
    bool pending_ = false;
    std::optional<TimerId> timer_;
};

// The clean-exit flag and the time of the last explicit save; storage failures are swallowed.
class RecoveryFlags {
  public:
    explicit RecoveryFlags(core::KeyValueStore& store) : store_(store) {}
    // Reads whether the previous run ended cleanly ("1"), then stores "0" for this run.
    bool startSession();
    // Stores "1".
    void markClean();
    // Milliseconds of the last explicit save (0 when absent or unreadable).
    double lastSavedAt() const;
    void successfulSave(std::int64_t at);

  private:
    core::KeyValueStore& store_;
};

}  // namespace tovu::model

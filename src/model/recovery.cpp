/*
 * Implements the recovery decision, the autosave debounce and the two stored flags.
 * DebouncedRecovery keeps a pending flag and at most one timer id. Each markChanged replaces the
 * timer; when the timer fires, the callback forgets its id and calls flush, which clears pending
 * before calling write. RecoveryFlags reads and writes string values in the key-value store and
 * swallows any exception.
 */
#include "model/recovery.h"

#include <cmath>
#include <stdexcept>

#include "core/js_value.h"
#include "core/kv_store.h"

namespace tovu::model {

std::string_view recoveryDecisionName(RecoveryDecision decision) {
    switch (decision) {
        case RecoveryDecision::Stale:
            return "stale";
        case RecoveryDecision::OfferNewer:
            return "offer-newer";
        case RecoveryDecision::OfferUnclean:
            return "offer-unclean";
        case RecoveryDecision::None:
            break;
    }
    // None, and any value outside the listed cases, both map to "none".
    return "none";
}

RecoveryDecision recoveryDecision(const RecoveryCandidate* candidate, double lastSavedAt,
                                  bool wasClean) {
    if (candidate == nullptr || candidate->document.is_null()) return RecoveryDecision::None;
    // Equal times count as stale: modified 5000 with lastSavedAt 5000 gives Stale.
    if (candidate->modified <= lastSavedAt) return RecoveryDecision::Stale;
    return wasClean ? RecoveryDecision::OfferNewer : RecoveryDecision::OfferUnclean;
}

DebouncedRecovery::DebouncedRecovery(std::function<void()> write, Options options)
    : write_(std::move(write)), options_(std::move(options)) {
    // Both timer functions are required, so stopTimer and markChanged can call them without
    // checks.
    if (!options_.setTimer || !options_.clearTimer)
        throw std::invalid_argument("DebouncedRecovery needs its timer functions");
}

DebouncedRecovery::~DebouncedRecovery() {
    stopTimer();
}

void DebouncedRecovery::stopTimer() {
    if (timer_) options_.clearTimer(*timer_);
    timer_.reset();
}

void DebouncedRecovery::markChanged() {
    pending_ = true;
    stopTimer();
    timer_ = options_.setTimer(
        [this] {
            // The id is dropped first because the timer has already fired, so a later stopTimer
            // does not clear a finished timer.
            timer_.reset();
            try {
                flush();
            } catch (const std::exception& e) {
                // Failures from the timed write go to onError, or are dropped when no handler is
                // set.
                if (options_.onError) options_.onError(e);
            }
        },
        options_.delay);
}

bool DebouncedRecovery::flush() {
    if (!pending_) return false;
    // pending_ is cleared before write_, so a throwing write does not leave the change pending.
    pending_ = false;
    write_();
    return true;
}

void DebouncedRecovery::cancel() {
    stopTimer();
    pending_ = false;
}

bool RecoveryFlags::startSession() {
    bool wasClean = false;
    try {
        // Only the exact text "1" counts as clean; a missing value or any other text reads as
        // unclean. If the read succeeds but the write of "0" throws, the value already read is
        // still returned.
        wasClean = store_.getItem(CLEAN_EXIT_STORAGE_KEY) == std::optional<std::string>("1");
        store_.setItem(CLEAN_EXIT_STORAGE_KEY, "0");
    } catch (const std::exception&) {
    }
    return wasClean;
}

void RecoveryFlags::markClean() {
    try {
        store_.setItem(CLEAN_EXIT_STORAGE_KEY, "1");
    } catch (const std::exception&) {
    }
}

double RecoveryFlags::lastSavedAt() const {
    try {
        const auto value = store_.getItem(LAST_SAVE_STORAGE_KEY);
        if (!value) return 0;
        const Json text = *value;
        const double at = core::toNumber(&text);
        // A stored value that is not a finite number reads as 0.
        return std::isfinite(at) ? at : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

void RecoveryFlags::successfulSave(std::int64_t at) {
    try {
        store_.setItem(LAST_SAVE_STORAGE_KEY, std::to_string(at));
    } catch (const std::exception&) {
    }
}

}  // namespace tovu::model

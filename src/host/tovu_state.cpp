#include "host/tovu_state.h"

#include <utility>

namespace tovu::host {

void TovuState::approve(const std::string& path) {
    std::lock_guard lock(approvedMutex_);
    approved_.insert(path);
}

bool TovuState::isApproved(const std::string& path, const std::string& alternative) const {
    std::lock_guard lock(approvedMutex_);
    return approved_.count(path) != 0 ||
           (!alternative.empty() && approved_.count(alternative) != 0);
}

void TovuState::setLaunchDocument(const std::string& path) {
    std::lock_guard lock(launchMutex_);
    if (launchDocumentSet_) return;
    launchDocumentSet_ = true;
    launchDocument_ = path;
}

std::optional<std::string> TovuState::takeLaunchDocument() {
    std::lock_guard lock(launchMutex_);
    return std::exchange(launchDocument_, std::nullopt);
}

}  // namespace tovu::host

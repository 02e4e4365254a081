#pragma once
// What the program does with a document named on a command line: its own at start-up, and
// every later one that a second launch hands over.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/single_instance.h"
#include "host/tovu_state.h"

namespace tovu::host {

// Start-up: applies the document rule to this process's own arguments; a document found is
// approved (as written) and becomes the launch document. Returns it.
std::optional<std::string> adoptLaunchDocument(TovuState& state,
                                               const std::vector<std::string>& arguments);

// A second launch: applies the document rule (relative arguments against the second
// process's working directory); a document found is approved and handed to
// `emitOpenDocument`; the window is raised whether or not a document came.
void acceptSecondLaunch(TovuState& state, const SecondLaunch& launch,
                        const std::function<void(const std::string& path)>& emitOpenDocument,
                        const std::function<void()>& raiseWindow);

}  // namespace tovu::host

#include "host/launch.h"

#include "host/document_argument.h"

namespace tovu::host {

std::optional<std::string> adoptLaunchDocument(TovuState& state,
                                               const std::vector<std::string>& arguments) {
    std::optional<std::string> document = documentArgument(arguments);
    if (document) {
        state.approve(*document);
        state.setLaunchDocument(*document);
    }
    return document;
}

void acceptSecondLaunch(TovuState& state, const SecondLaunch& launch,
                        const std::function<void(const std::string& path)>& emitOpenDocument,
                        const std::function<void()>& raiseWindow) {
    if (std::optional<std::string> document =
            documentArgument(launch.arguments, launch.workingDirectory)) {
        state.approve(*document);
        if (emitOpenDocument) emitOpenDocument(*document);
    }
    if (raiseWindow) raiseWindow();
}

}  // namespace tovu::host

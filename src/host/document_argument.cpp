#include "host/document_argument.h"

#include <sys/stat.h>

#include "core/text.h"

namespace tovu::host {

bool hasTovuExtension(std::string_view argument) {
    const std::size_t slash = argument.rfind('/');
    const std::string_view component =
        slash == std::string_view::npos ? argument : argument.substr(slash + 1);
    const std::size_t dot = component.rfind('.');
    if (dot == std::string_view::npos) return false;
    return core::toLowerAscii(component.substr(dot + 1)) == "tovu";
}

bool isExistingRegularFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::optional<std::string> documentArgument(const std::vector<std::string>& arguments,
                                            const std::string& workingDirectory,
                                            const RegularFileCheck& isRegularFile) {
    for (std::size_t index = 1; index < arguments.size(); ++index) {
        const std::string& argument = arguments[index];
        if (argument.starts_with('-') || !hasTovuExtension(argument)) continue;
        // Text with a NUL cannot be a path; the system call would see only its first part.
        if (argument.find('\0') != std::string::npos) continue;
        std::string candidate = argument;
        if (!workingDirectory.empty() && !argument.starts_with('/')) {
            candidate = workingDirectory + (workingDirectory.ends_with('/') ? "" : "/") + argument;
        }
        if (isRegularFile(candidate)) return candidate;
    }
    return std::nullopt;
}

}  // namespace tovu::host

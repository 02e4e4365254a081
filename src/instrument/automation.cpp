#include "instrument/automation.h"

namespace tovu::instrument {

void Automation::add(const std::string& op, Handler handler) {
    handlers_[op] = std::move(handler);
}

Automation::Json Automation::answer(const Json& request) const {
    Json reply = Json::object();
    try {
        if (!request.is_object() || !request.contains("op") || !request["op"].is_string()) {
            reply["error"] = "a request needs a string member \"op\"";
            return reply;
        }
        const auto handler = handlers_.find(request["op"].get<std::string>());
        if (handler == handlers_.end()) {
            reply["error"] = "unknown op: " + request["op"].get<std::string>();
            return reply;
        }
        reply["ok"] = handler->second(request);
    } catch (const std::exception& error) {
        reply = Json::object();
        reply["error"] = error.what();
    }
    return reply;
}

std::vector<std::string> Automation::ops() const {
    std::vector<std::string> names;
    for (const auto& [name, handler] : handlers_) names.push_back(name);
    return names;
}

}  // namespace tovu::instrument

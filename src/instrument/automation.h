#pragma once
// The automation interface: tooling and end-to-end tests drive a running program with JSON
// requests {"op": NAME, ...} and read JSON answers {"ok": RESULT} or {"error": MESSAGE}.
// Requests arrive on the program's private local socket; handlers run on the interface thread.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tovu::instrument {

class Automation {
  public:
    using Json = nlohmann::ordered_json;
    using Handler = std::function<Json(const Json& request)>;

    void add(const std::string& op, Handler handler);
    // Never throws: an unknown op, a malformed request or a failing handler is an error answer.
    Json answer(const Json& request) const;
    std::vector<std::string> ops() const;

  private:
    std::map<std::string, Handler> handlers_;
};

}  // namespace tovu::instrument

#include "cli/eval.h"

#include <cmath>
#include <istream>
#include <limits>
#include <ostream>
#include <stdexcept>

#include "core/errors.h"
#include "core/json.h"
#include "core/text.h"

namespace tovu::cli {
namespace {

class EvalFailure : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

Json decodeTagged(const Json& value);

// A tagged object stands for a value plain JSON cannot carry; returns true when `value`
// was one and stores the plain value in `out`.
bool decodeTag(const Json& value, Json& out) {
    if (!value.is_object() || value.size() != 1) return false;
    const auto first = value.begin();
    const std::string& key = first.key();
    const Json& inner = first.value();
    if (key == "$nonfinite" && inner.is_string()) {
        const std::string name = inner.get<std::string>();
        if (name == "NaN")
            out = std::numeric_limits<double>::quiet_NaN();
        else if (name == "Infinity")
            out = std::numeric_limits<double>::infinity();
        else if (name == "-Infinity")
            out = -std::numeric_limits<double>::infinity();
        else
            throw EvalFailure("unknown $nonfinite value: " + name);
        return true;
    }
    if (key == "$negzero" && inner == true) {
        out = -0.0;
        return true;
    }
    if (key == "$utf16" && inner.is_array()) {
        std::u16string units;
        for (const auto& unit : inner) {
            if (!unit.is_number()) throw EvalFailure("$utf16 expects a list of code units");
            units.push_back(
                static_cast<char16_t>(static_cast<std::uint32_t>(unit.get<double>()) & 0xffff));
        }
        out = core::utf16ToUtf8(units);
        return true;
    }
    return false;
}

bool isUndefinedTag(const Json& value) {
    return value.is_object() && value.size() == 1 && value.contains("$undefined");
}

Json decodeTagged(const Json& value) {
    Json plain;
    if (decodeTag(value, plain)) return plain;
    if (value.is_object()) {
        Json result = Json::object();
        for (const auto& [key, member] : value.items()) {
            if (isUndefinedTag(member)) continue;
            result[key] = decodeTagged(member);
        }
        return result;
    }
    if (value.is_array()) {
        Json result = Json::array();
        for (const auto& element : value) result.push_back(decodeTagged(element));
        return result;
    }
    return value;
}

Json errorAnswer(const std::string& errorClass, const std::string& message,
                 const Json& members = Json::object()) {
    Json error = Json::object();
    error["error"] = errorClass;
    error["message"] = message;
    for (const auto& [key, member] : members.items()) error[key] = member;
    Json answer = Json::object();
    answer["error"] = std::move(error);
    return answer;
}

}  // namespace

void EvalRegistry::add(const std::string& name, EvalOp op) {
    ops_[name] = std::move(op);
}

bool EvalRegistry::has(const std::string& name) const {
    return ops_.count(name) != 0;
}

std::string EvalRegistry::answerLine(const std::string& line) const {
    Json answer;
    try {
        const Json request = core::parseJson(line);
        if (!request.is_object() || !request.contains("fn") || !request["fn"].is_string())
            throw EvalFailure("a request needs a string member \"fn\"");
        const std::string name = request["fn"].get<std::string>();
        const auto op = ops_.find(name);
        if (op == ops_.end()) throw EvalFailure("unknown operation: " + name);
        Json args = request.contains("args") ? decodeTagged(request["args"]) : Json::object();
        if (args.is_null()) args = Json::object();
        if (!args.is_object()) throw EvalFailure("\"args\" must be an object");
        answer = Json::object();
        answer["ok"] = op->second(args);
    } catch (const core::TypedError& error) {
        answer = errorAnswer(error.errorClass(), error.what(), error.members());
    } catch (const std::exception& error) {
        answer = errorAnswer("Error", error.what());
    }
    return core::toJsonText(answer);
}

void EvalRegistry::serve(std::istream& in, std::ostream& out) const {
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        out << answerLine(line) << '\n';
        out.flush();
    }
}

const Json& requireArg(const Json& args, const char* name) {
    const auto member = args.find(name);
    if (member == args.end()) throw EvalFailure(std::string("missing argument: ") + name);
    return *member;
}

Json argOr(const Json& args, const char* name, Json fallback) {
    const auto member = args.find(name);
    return member == args.end() ? std::move(fallback) : *member;
}

double numberValue(const Json& value, const char* name) {
    if (!value.is_number()) throw std::invalid_argument(std::string(name) + " must be a number");
    return value.get<double>();
}

double numberArg(const Json& args, const char* name) {
    return numberValue(requireArg(args, name), name);
}

double numberOr(const Json& args, const char* name, double fallback) {
    return numberValue(argOr(args, name, fallback), name);
}

std::optional<std::vector<std::uint8_t>> parseHex(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    const std::string& hex = value.get_ref<const std::string&>();
    if (hex.size() % 2 != 0) return std::nullopt;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::vector<std::uint8_t> bytes(hex.size() / 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const int high = digit(hex[2 * i]);
        const int low = digit(hex[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return bytes;
}

std::vector<std::uint8_t> hexArg(const Json& args, const char* name) {
    auto bytes = parseHex(requireArg(args, name));
    if (!bytes) throw EvalFailure(std::string(name) + " must be hex text");
    return std::move(*bytes);
}

std::string hexText(std::span<const std::uint8_t> bytes) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        out.push_back(DIGITS[b >> 4]);
        out.push_back(DIGITS[b & 15]);
    }
    return out;
}

EvalRegistry makeEvalRegistry() {
    EvalRegistry registry;
#ifdef TOVU_EVAL_CORE
    registerCoreOps(registry);
#endif
#ifdef TOVU_EVAL_PLATFORM
    registerPlatformOps(registry);
#endif
#ifdef TOVU_EVAL_ENGINE
    registerEngineOps(registry);
#endif
#ifdef TOVU_EVAL_AUDIO
    registerAudioOps(registry);
#endif
#ifdef TOVU_EVAL_RECIPE
    registerRecipeOps(registry);
#endif
#ifdef TOVU_EVAL_PLAYER
    registerPlayerOps(registry);
#endif
#ifdef TOVU_EVAL_ROOM
    registerRoomOps(registry);
#endif
#ifdef TOVU_EVAL_EXPORT
    registerExportOps(registry);
#endif
#ifdef TOVU_EVAL_DOCUMENTS
    registerDocumentOps(registry);
#endif
#ifdef TOVU_EVAL_PLAYED
    registerPlayedOps(registry);
#endif
#ifdef TOVU_EVAL_SEANCE
    registerSeanceOps(registry);
    registerCatalogueOps(registry);
#endif
    return registry;
}

}  // namespace tovu::cli

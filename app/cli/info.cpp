#include "cli/info.h"

#include <fstream>
#include <iostream>
#include <sstream>

#include "core/errors.h"
#include "engine/moment.h"
#include "engine/recipe.h"
#include "model/edition.h"

namespace tovu::cli {
namespace {

using core::Json;

// A token file is rarely larger than a few kilobytes; an Edition with artwork a few megabytes.
constexpr std::streamsize MAX_INFO_BYTES = 64 * 1024 * 1024;

std::string_view trimmed(std::string_view text) {
    return engine::trimText(text);
}

std::optional<Json> parsedObject(std::string_view text) {
    if (!trimmed(text).starts_with('{')) return std::nullopt;
    try {
        Json json = core::parseJson(text);
        if (json.is_object()) return json;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

std::string kindOf(std::string_view text, const std::optional<Json>& document) {
    if (document) {
        const Json* format = engine::member(*document, "format");
        if (format != nullptr && format->is_string()) return "edition";
        return "plate";
    }
    if (engine::momentTokenFromUrl(trimmed(text))) return "link";
    return "token";
}

void recordRefusal(InfoReport& report, const core::TypedError& error) {
    report.strictOk = false;
    report.strictError = error.errorClass();
    report.strictMessage = error.what();
    report.status = INFO_REFUSED;
}

// The Player reads an Edition's wrapper before it opens the token; its refusal is the answer.
bool editionWrapperAccepts(InfoReport& report, std::string_view text) {
    try {
        model::parseEdition(text);
        return true;
    } catch (const model::EditionError& error) {
        recordRefusal(report, error);
        return false;
    }
}

void openStrictly(InfoReport& report, const std::string& token) {
    try {
        report.recipe = engine::openMoment(token, {.strict = true});
        report.strictOk = true;
        report.status = INFO_ACCEPTED;
    } catch (const engine::EngineMismatch& error) {
        recordRefusal(report, error);
    } catch (const engine::DecodeError& error) {
        recordRefusal(report, error);
    }
}

std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error("cannot read " + path);
    std::ostringstream text;
    text << file.rdbuf();
    if (text.tellp() > MAX_INFO_BYTES) throw std::runtime_error(path + " is too large");
    return text.str();
}

void printText(const InfoReport& report, std::ostream& out) {
    out << "kind: " << report.kind << "\n";
    out << "pin: " << (report.pin.is_null() ? "none" : core::toJsonText(report.pin)) << "\n";
    if (report.strictOk) {
        out << "strict open: accepted\n";
    } else {
        out << "strict open: refused (" << report.strictError.get<std::string>()
            << "): " << report.strictMessage << "\n";
    }
    out << "recipe:\n" << core::toJsonText(report.recipe, 2) << "\n";
}

}  // namespace

Json InfoReport::toJson() const {
    Json strict = Json::object();
    strict["ok"] = strictOk;
    strict["error"] = strictError;
    strict["message"] = strictOk ? Json(nullptr) : Json(strictMessage);
    Json out = Json::object();
    out["kind"] = kind;
    out["pin"] = pin;
    out["strict"] = std::move(strict);
    out["recipe"] = recipe;
    return out;
}

InfoReport inspectText(std::string_view text) {
    const std::optional<Json> document = parsedObject(text);
    const std::optional<std::string> token = engine::extractToken(text);
    if (!token) throw engine::DecodeError("no moment token found");

    InfoReport report;
    report.kind = kindOf(text, document);
    // Decoding for inspection accepts any version; it throws for a text that is no token.
    report.recipe = engine::decodeToken(*token, {.allowFuture = true});
    const Json* pin = engine::member(engine::member(report.recipe, "m"), "engine");
    if (pin != nullptr) report.pin = *pin;

    if (report.kind == "edition" && !editionWrapperAccepts(report, text)) return report;
    openStrictly(report, *token);
    return report;
}

int runInfo(const Arguments& args, std::ostream& out, std::ostream& err) {
    bool json = false;
    std::vector<std::string> files;
    for (const std::string& arg : args) {
        if (arg == "--json") {
            json = true;
        } else if (arg.starts_with("--")) {
            err << "tovu info: unknown option " << arg << "\n";
            return INFO_UNREADABLE;
        } else {
            files.push_back(arg);
        }
    }
    if (files.size() != 1) {
        err << "usage: tovu info FILE [--json]\n";
        return INFO_UNREADABLE;
    }
    InfoReport report;
    try {
        report = inspectText(readFile(files[0]));
    } catch (const std::exception& error) {
        err << "tovu info: " << files[0] << ": unreadable: " << error.what() << "\n";
        return INFO_UNREADABLE;
    }
    if (json) {
        out << core::toJsonText(report.toJson()) << "\n";
    } else {
        printText(report, out);
    }
    return report.status;
}

}  // namespace tovu::cli

/*
 * Builds the report behind `tovu info`. It classifies the text as an edition, plate, link or
 * token, decodes any token it holds loosely (future versions allowed) so the recipe and engine pin
 * can be shown, and then judges it with the same strict open the Player uses. Editions go through
 * the wrapper parse and then openEdition. Every other kind needs an extractable token, which is
 * decoded and then opened strictly. recordRefusal is the one place a refusal is written into the
 * report, and the report's status becomes the command's exit status.
 */
#include "cli/info.h"

#include <filesystem>
#include <iostream>

#include "core/errors.h"
#include "core/js_value.h"
#include "engine/moment.h"
#include "engine/recipe.h"
#include "model/climate.h"
#include "model/edition.h"

namespace tovu::cli {
namespace {

using core::Json;

std::string_view trimmed(std::string_view text) {
    return core::trimText(text);
}

// Only text whose trimmed form starts with '{' is parsed, and any parse failure or non-object
// result gives nullopt, so malformed JSON falls through to token extraction.
std::optional<Json> parsedObject(std::string_view text) {
    if (!trimmed(text).starts_with('{')) return std::nullopt;
    try {
        Json json = core::parseJson(text);
        if (json.is_object()) return json;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

// Only a string "format" makes an edition: {"format":"x"} is "edition", while {"format":3} or an
// object without "format" counts as "plate". Non-JSON text is "link" when a token can be pulled
// from it as a URL, else "token".
std::string kindOf(std::string_view text, const std::optional<Json>& document) {
    if (document) {
        const Json* format = core::jsonMember(*document, "format");
        if (format != nullptr && format->is_string()) return "edition";
        return "plate";
    }
    if (engine::momentTokenFromUrl(trimmed(text))) return "link";
    return "token";
}

// strictCode is filled only when the error is a model::EditionError; for other classes it keeps
// its prior value, null in a fresh report.
void recordRefusal(InfoReport& report, const core::TypedError& error) {
    report.strictOk = false;
    report.strictError = error.errorClass();
    if (const auto* edition = dynamic_cast<const model::EditionError*>(&error))
        report.strictCode = edition->code();
    report.strictMessage = error.what();
    report.status = INFO_REFUSED;
}

// Decoding for inspection accepts any version; it throws DecodeError for a text that is no
// token.
void decodeForInspection(InfoReport& report, const std::string& token) {
    // allowFuture lets a token from a newer version still show its recipe; the strict open decides
    // acceptance separately.
    report.recipe = engine::decodeToken(token, {.allowFuture = true});
    // The pin lives at recipe.m.engine; when the lookup finds nothing, report.pin keeps its null
    // and prints as "none".
    const Json* pin = core::jsonMember(core::jsonMember(report.recipe, "m"), "engine");
    if (pin != nullptr) report.pin = *pin;
}

// The wrapper as the Player reads it, {ok, code, message, id, presentation, climate,
// climateStatus}; a refusal is also the strict answer.
std::optional<model::ParsedEdition> readWrapper(InfoReport& report, std::string_view text,
                                                std::string_view filename) {
    // Both branches fill the same seven keys, with nulls where nothing applies, so printText and
    // JSON readers always see one shape.
    Json edition = Json::object();
    try {
        model::ParsedEdition parsed = model::parseEdition(text, filename);
        edition["ok"] = true;
        edition["code"] = nullptr;
        edition["message"] = nullptr;
        edition["id"] = parsed.id;
        edition["presentation"] = model::presentationToJson(parsed.presentation);
        edition["climate"] = model::climateToJson(parsed.climate);
        edition["climateStatus"] = model::climateStatusName(parsed.climateStatus);
        report.edition = std::move(edition);
        return parsed;
    } catch (const model::EditionError& error) {
        edition["ok"] = false;
        edition["code"] = error.code();
        edition["message"] = error.what();
        for (const char* absent : {"id", "presentation", "climate", "climateStatus"})
            edition[absent] = nullptr;
        report.edition = std::move(edition);
        recordRefusal(report, error);
        return std::nullopt;
    }
}

// An Edition is inspected the way the Player opens it: the wrapper first, then the token
// strictly through openEdition, so a refusal carries the Player's code and message.
InfoReport inspectEdition(InfoReport report, std::string_view text, std::string_view filename,
                          const std::optional<std::string>& token) {
    // The token is decoded before the wrapper is read so a refused Edition still shows a recipe; a
    // DecodeError here just leaves the recipe null.
    if (token) {
        try {
            decodeForInspection(report, *token);
        } catch (const engine::DecodeError&) {
            // Shown as no recipe; the strict open below refuses it.
        }
    }
    const auto parsed = readWrapper(report, text, filename);
    // A refused wrapper returns at once: status is already INFO_REFUSED and the recipe is whatever
    // decoding produced.
    if (!parsed) return report;
    try {
        // The strictly opened recipe replaces the loosely decoded one.
        report.recipe = model::openEdition(*parsed).recipe;
        report.strictOk = true;
        report.status = INFO_ACCEPTED;
    } catch (const model::EditionError& error) {
        recordRefusal(report, error);
    }
    return report;
}

// Only EngineMismatch and DecodeError count as refusals; any other exception propagates to
// runInfo, which reports the file as unreadable. On refusal the loosely decoded recipe stays in
// the report.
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

// Reads the wrapper fields exactly as readWrapper writes them: id, presentation.title and
// climateStatus when ok is true, code and message when it is false.
void printText(const InfoReport& report, std::ostream& out) {
    out << "kind: " << report.kind << "\n";
    out << "pin: " << (report.pin.is_null() ? "none" : core::toJsonText(report.pin)) << "\n";
    if (report.edition.is_object()) {
        const Json& edition = report.edition;
        if (edition["ok"].get<bool>()) {
            out << "edition: " << edition["id"].get<std::string>() << ", \""
                << edition["presentation"]["title"].get<std::string>() << "\", climate "
                << edition["climateStatus"].get<std::string>() << "\n";
        } else {
            out << "edition: refused (" << edition["code"].get<std::string>()
                << "): " << edition["message"].get<std::string>() << "\n";
        }
    }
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
    strict["code"] = strictCode;
    // An accepted open gives a null message rather than the empty strictMessage string.
    strict["message"] = strictOk ? Json(nullptr) : Json(strictMessage);
    Json out = Json::object();
    out["kind"] = kind;
    out["pin"] = pin;
    out["edition"] = edition;
    out["strict"] = std::move(strict);
    out["recipe"] = recipe;
    return out;
}

// The kind is settled before anything else, so an Edition needs no extractable token here. Every
// other kind must yield one, or a DecodeError is thrown, with jsonProblem's description appended
// when it has one.
InfoReport inspectText(std::string_view text, std::string_view filename) {
    const std::optional<Json> document = parsedObject(text);
    const std::optional<std::string> token = engine::extractToken(text);
    InfoReport report;
    report.kind = kindOf(text, document);
    if (report.kind == "edition") return inspectEdition(std::move(report), text, filename, token);
    if (!token) {
        const std::string json = jsonProblem(text);
        throw engine::DecodeError("no moment token found" +
                                  (json.empty() ? "" : " (" + json + ")"));
    }

    // This decode throws DecodeError for text that is no token, so openStrictly only runs on a
    // decodable token.
    decodeForInspection(report, *token);
    openStrictly(report, *token);
    return report;
}

// Accepts exactly one file plus an optional --json. Any other "--" option, a wrong file count, an
// unreadable file or an inspection that throws gives INFO_UNREADABLE (2). Otherwise the exit
// status is the report's: 0 accepted, 1 refused.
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
    const DocumentRead read = readDocument(files[0]);
    if (!read.text) {
        err << "tovu info: " << read.problem << "\n";
        return INFO_UNREADABLE;
    }
    InfoReport report;
    try {
        // Only the file's own name is passed, which is what gives an untitled Edition its title.
        report = inspectText(*read.text, std::filesystem::path(files[0]).filename().string());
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

// Working documents on the `tovu eval` door: the file name of a title, validation and parsing
// with their typed failures, the recovery decision, and a replay of the recent list.
#include <stdexcept>
#include <string>

#include "cli/eval.h"
#include "core/js_value.h"
#include "core/json_read.h"
#include "core/kv_store.h"
#include "model/recent_sessions.h"
#include "model/recovery.h"
#include "model/working_document.h"

namespace tovu::cli {
namespace {

Json recoveryDecisionOp(const Json& args) {
    const Json candidate = argOr(args, "candidate", nullptr);
    const Json lastSavedAt = argOr(args, "lastSavedAt", 0);
    const Json wasClean = argOr(args, "wasClean", false);
    std::optional<model::RecoveryCandidate> typed;
    if (const Json* document = core::jsonMember(candidate, "document"); core::isTruthy(document)) {
        typed = model::RecoveryCandidate{
            *document, core::numberOr(core::jsonMember(candidate, "modified"), 0), {}};
    }
    return std::string(model::recoveryDecisionName(model::recoveryDecision(
        typed ? &*typed : nullptr, core::toNumber(&lastSavedAt), core::isTruthy(&wasClean))));
}

Json recentSessionsOp(const Json& args) {
    const double limit = numberOr(args, "limit", static_cast<double>(model::RECENT_LIMIT));
    if (!(limit >= 0 && limit <= 10000)) throw std::invalid_argument("limit must be 0 to 10000");
    core::MemoryKeyValueStore store;
    if (args.contains("initialStore")) {
        const Json& initial = args["initialStore"];
        if (!initial.is_string()) throw std::invalid_argument("initialStore must be text");
        store.setItem(model::RECENTS_STORAGE_KEY, initial.get_ref<const std::string&>());
    }
    std::int64_t now = static_cast<std::int64_t>(numberOr(args, "now", 0));
    model::RecentSessions recent(store, static_cast<std::size_t>(limit), [&] { return now; });
    const Json& ops = requireArg(args, "ops");
    if (!ops.is_array()) throw std::invalid_argument("ops must be a list");
    Json answers = Json::array();
    for (const Json& op : ops) {
        const Json* name = core::jsonMember(op, "op");
        if (name == nullptr || !name->is_string())
            throw std::invalid_argument("each op needs a name");
        if (const Json* at = core::jsonMember(op, "now"); at != nullptr && at->is_number())
            now = static_cast<std::int64_t>(at->get<double>());
        const std::string& which = name->get_ref<const std::string&>();
        const Json reference = argOr(op, "reference", nullptr);
        if (which == "record") {
            answers.push_back(recent.record(requireArg(op, "entry")));
        } else if (which == "markMissing") {
            answers.push_back(recent.markMissing(reference));
        } else if (which == "remove") {
            answers.push_back(recent.remove(reference));
        } else if (which == "list") {
            answers.push_back(recent.list());
        } else if (which == "stored") {
            const auto stored = store.getItem(model::RECENTS_STORAGE_KEY);
            Json value = nullptr;
            if (stored) {
                try {
                    value = core::parseJson(*stored);
                } catch (const core::JsonParseError&) {
                }
            }
            answers.push_back(value);
        } else {
            throw std::invalid_argument("unknown op: " + which);
        }
    }
    return answers;
}

}  // namespace

void registerDocumentOps(EvalRegistry& registry) {
    registry.add("documentFilename", [](const Json& args) -> Json {
        return model::documentFilename(args.contains("title") ? &args["title"] : nullptr);
    });
    registry.add("validateTovuDocument", [](const Json& args) -> Json {
        return model::validateTovuDocument(requireArg(args, "document"));
    });
    registry.add("parseTovuDocument", [](const Json& args) -> Json {
        const Json& text = requireArg(args, "text");
        if (!text.is_string()) throw std::invalid_argument("text must be text");
        return model::parseTovuDocument(text.get_ref<const std::string&>());
    });
    registry.add("recoveryDecision", recoveryDecisionOp);
    registry.add("recentSessions", recentSessionsOp);
}

}  // namespace tovu::cli

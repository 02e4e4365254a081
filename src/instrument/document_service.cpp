#include "instrument/document_service.h"

#include "core/clock.h"
#include "core/js_value.h"
#include "core/json_read.h"
#include "core/kv_store.h"

namespace tovu::instrument {
namespace {

constexpr const char* SESSIONS = "sessions";
constexpr const char* RECOVERY = "recovery";

platform::WriteTarget shelfTarget(const char* dir, std::string name, bool overwrite) {
    platform::WriteTarget target;
    target.dir = dir;
    target.name = std::move(name);
    target.overwrite = overwrite;
    return target;
}

platform::WriteTarget pathTarget(std::string path) {
    platform::WriteTarget target;
    target.path = std::move(path);
    target.overwrite = true;
    return target;
}

std::string lastComponent(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string textOf(const Json& document, const char* member) {
    const Json* value = core::jsonMember(document, member);
    return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

template <class T>
void fail(const Reply<T>& reply, const std::exception& error) {
    reply(Outcome<T>::failure(documentRejection(error)));
}

}  // namespace

std::vector<platform::DialogFilter> tovuFilters() {
    return {{std::string(model::TOVU_FILTER_NAME), {std::string(model::TOVU_EXTENSION)}}};
}

Json documentRejection(const std::exception& error) {
    if (const auto* document = dynamic_cast<const model::TovuDocumentError*>(&error))
        return Json{{"name", "TovuDocumentError"},
                    {"code", document->code()},
                    {"message", document->what()}};
    return Json{{"code", "io"}, {"message", error.what()}};
}

TovuDocumentService::TovuDocumentService(const platform::NativeBridge& bridge, Options options)
    : bridge_(bridge), options_(std::move(options)) {
    if (!options_.now) options_.now = core::nowMilliseconds;
}

void TovuDocumentService::loadSource(const std::string& path, bool shelf, Reply<Json> reply) {
    platform::readTextDocument(
        bridge_, path, [this, path, shelf, reply](Outcome<std::string> read) {
            if (!read.ok()) return reply(Outcome<Json>::failure(read.rejection()));
            Json document;
            try {
                document = model::parseTovuDocument(read.value());
                options_.apply(core::parseJson(core::toJsonText(document["state"])), document);
            } catch (const std::exception& error) {
                return fail(reply, error);
            }
            const std::string title = textOf(document, "title");
            std::string name = lastComponent(path);
            if (name.empty()) name = model::documentFilename(title);
            current_ = CurrentDocument{title, name, path,
                                       shelf ? shelfTarget(SESSIONS, name, true) : pathTarget(path),
                                       document.value("createdAt", Json(nullptr))};
            dirty_ = false;
            if (options_.recent != nullptr)
                options_.recent->record(Json{{"title", title},
                                             {"reference", path},
                                             {"name", name},
                                             {"lastOpened", static_cast<double>(options_.now())}});
            reply(Outcome<Json>::success(std::move(document)));
        });
}

void TovuDocumentService::open(Reply<OpenResult> reply) {
    platform::openFileDialog(
        bridge_, tovuFilters(), false, [this, reply](Outcome<std::vector<std::string>> chosen) {
            if (!chosen.ok()) return reply(Outcome<OpenResult>::failure(chosen.rejection()));
            if (chosen.value().empty()) return reply(Outcome<OpenResult>::success(OpenResult{}));
            loadSource(chosen.value().front(), false, [reply](Outcome<Json> loaded) {
                if (!loaded.ok()) return reply(Outcome<OpenResult>::failure(loaded.rejection()));
                reply(Outcome<OpenResult>::success(OpenResult{false, std::move(loaded.value())}));
            });
        });
}

void TovuDocumentService::save(const std::string& given, bool saveAs, Reply<SaveResult> reply) {
    const std::string title = !given.empty()                         ? given
                              : current_ && !current_->title.empty() ? current_->title
                                                                     : std::string("Untitled");
    const std::string name = model::documentFilename(title);
    if (saveAs) {
        platform::saveFileDialog(
            bridge_, name, tovuFilters(),
            [this, title, reply](Outcome<std::optional<std::string>> chosen) {
                if (!chosen.ok()) return reply(Outcome<SaveResult>::failure(chosen.rejection()));
                if (!chosen.value()) return reply(Outcome<SaveResult>::success(SaveResult{}));
                write(title, pathTarget(*chosen.value()), reply);
            });
        return;
    }
    write(title,
          current_ && current_->target ? *current_->target : shelfTarget(SESSIONS, name, false),
          reply);
}

void TovuDocumentService::write(const std::string& title, const platform::WriteTarget& target,
                                Reply<SaveResult> reply) {
    const std::int64_t now = options_.now();
    std::string contents;
    try {
        model::DocumentOptions document;
        document.title = title;
        if (current_ && current_->createdAt.is_string())
            document.createdAt = current_->createdAt.get<std::string>();
        document.now = core::isoTimestamp(now);
        document.engine = options_.engine;
        contents = model::serializeTovuDocument(options_.capture(), document);
    } catch (const std::exception& error) {
        return fail(reply, error);
    }
    platform::saveTextDocument(
        bridge_, target, contents,
        [this, title, target, now, reply](Outcome<platform::WriteResult> written) {
            if (!written.ok()) return reply(Outcome<SaveResult>::failure(written.rejection()));
            const platform::WriteResult& saved = written.value();
            // A shelf save keeps updating the file it first made, whatever the title becomes.
            const platform::WriteTarget next =
                target.path ? pathTarget(saved.path ? *saved.path : *target.path)
                            : shelfTarget(SESSIONS, saved.name, true);
            const Json createdAt = current_ && !current_->createdAt.is_null()
                                       ? current_->createdAt
                                       : Json(core::isoTimestamp(now));
            current_ = CurrentDocument{title, saved.name, saved.path, next, createdAt};
            dirty_ = false;
            lastExplicitSavedAt_ = now;
            if (options_.recent != nullptr)
                options_.recent->record(
                    Json{{"title", title},
                         {"reference", saved.path ? Json(*saved.path) : Json(nullptr)},
                         {"name", saved.name},
                         {"lastOpened", static_cast<double>(now)},
                         {"lastSaved", static_cast<double>(now)}});
            reply(Outcome<SaveResult>::success(SaveResult{false, saved}));
        });
}

RecoveryService::RecoveryService(const platform::NativeBridge& bridge, core::KeyValueStore& store,
                                 Options options)
    : bridge_(bridge), flags_(store), options_(std::move(options)) {
    if (!options_.title) options_.title = [] { return std::string("Recovery"); };
    if (!options_.now) options_.now = core::nowMilliseconds;
    debounce_ = std::make_unique<model::DebouncedRecovery>(
        [this] {
            write([this](Outcome<platform::WriteResult> written) {
                if (!written.ok() && options_.timer.onError)
                    options_.timer.onError(std::runtime_error(written.error().message));
            });
        },
        options_.timer);
}

void RecoveryService::write(Reply<platform::WriteResult> reply) {
    std::string contents;
    try {
        model::DocumentOptions document;
        document.title = options_.title();
        document.now = core::isoTimestamp(options_.now());
        document.metadata = Json{{"recovery", true}};
        contents = model::serializeTovuDocument(options_.capture(), document);
    } catch (const std::exception& error) {
        return fail(reply, error);
    }
    platform::saveTextDocument(bridge_,
                               shelfTarget(RECOVERY, std::string(model::RECOVERY_FILE_NAME), true),
                               contents, std::move(reply));
}

void RecoveryService::candidate(Reply<std::optional<model::RecoveryCandidate>> reply) {
    using Candidate = std::optional<model::RecoveryCandidate>;
    platform::listRecentDocuments(
        bridge_, RECOVERY, 1, [this, reply](Outcome<std::vector<platform::RecentEntry>> listed) {
            if (!listed.ok()) return reply(Outcome<Candidate>::failure(listed.rejection()));
            if (listed.value().empty()) return reply(Outcome<Candidate>::success(std::nullopt));
            const platform::RecentEntry entry = listed.value().front();
            platform::readTextDocument(
                bridge_, entry.path, [entry, reply](Outcome<std::string> read) {
                    if (!read.ok()) return reply(Outcome<Candidate>::failure(read.rejection()));
                    try {
                        model::RecoveryCandidate found{
                            model::parseTovuDocument(read.value()),
                            static_cast<double>(entry.modified.value_or(0)), entry.path};
                        reply(Outcome<Candidate>::success(std::move(found)));
                    } catch (const std::exception& error) {
                        fail(reply, error);
                    }
                });
        });
}

}  // namespace tovu::instrument

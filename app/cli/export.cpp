/*
 * Implements the `tovu seal`, `tovu export` and `tovu plate` commands. Each command parses its own
 * options and resolves one source: a positional recipe, edition or token, or the default recipe
 * when none is given. `seal` also accepts a working document or a catalogue session. Signing and
 * stem export open the store folder through openKeyStores and build PlateKeys on it. Results are
 * written with writeOut, which replaces the target in one step. Usage, read and write failures
 * return EXIT_UNREADABLE, while content that is read but rejected mostly returns EXIT_REFUSED; an
 * export render failure returns EXIT_UNREADABLE.
 */
#include "cli/export.h"

#include <cstdlib>
#include <ostream>
#include <set>
#include <utility>
#include <vector>

#include "cli/catalogue.h"
#include "cli/render.h"
#include "core/clock.h"
#include "core/files.h"
#include "core/json_read.h"
#include "core/kv_store.h"
#include "core/secret_store.h"
#include "engine/chamber.h"
#include "engine/recipe.h"
#include "model/edition.h"
#include "model/edition_seal.h"
#include "model/plate.h"
#include "model/recipe_apply.h"
#include "model/tape_export.h"
#include "model/working_document.h"
#include "webaudio/offline_audio_context.h"

namespace tovu::cli {
namespace {

// Each usage text is printed after a command's specific error line, never on its own except by
// runPlate.
constexpr const char* EXPORT_USAGE =
    "usage: tovu export --mix|--stems [-o FILE] [--store DIR] [RECIPE|EDITION|TOKEN]\n";
constexpr const char* SEAL_USAGE =
    "usage: tovu seal [--sign] [--store DIR] [--name N] [--title T] [--author A]\n"
    "                 [--description D] [--edition E] [--practice P] [--notes N]\n"
    "                 [--sequence N] [--duration SECONDS] [--climate FILE] [--sealed MS]\n"
    "                 -o FILE  DOCUMENT|RECIPE|EDITION|TOKEN\n"
    "       tovu seal --session ID [options] -o FILE\n";
constexpr const char* PLATE_USAGE =
    "usage: tovu plate file [-o FILE] [--store DIR] [RECIPE|EDITION|TOKEN]\n"
    "       tovu plate verify FILE\n";

// The store and the secret keeper of the key pair, opened from `folder`.
struct KeyStores {
    std::unique_ptr<core::KeyValueStore> store;
    std::unique_ptr<core::SecretStore> secrets;
};

// The folder is created first; if that fails, the store is not opened and the filesystem message
// is reported. Otherwise the store's own `problem` text is reported. Only a store that will not
// open yields nullopt. The secret store's diagnostics go to `err` with a "TOVU: " prefix, and its
// result is passed through unchecked.
std::optional<KeyStores> openKeyStores(const std::filesystem::path& folder, std::ostream& err,
                                       const char* command) {
    std::error_code failure;
    std::filesystem::create_directories(folder, failure);
    std::string problem;
    auto store = failure
                     ? nullptr
                     : core::SqliteKeyValueStore::open((folder / core::STORE_FILE_NAME).string(),
                                                       core::DEFAULT_STORAGE_QUOTA, &problem);
    if (!store) {
        err << command << ": cannot open the store in " << folder.string() << ": "
            << (failure ? failure.message() : problem) << "\n";
        return std::nullopt;
    }
    auto secrets = core::openSecretStore(
        folder, [&](const std::string& line) { err << "TOVU: " << line << "\n"; });
    return KeyStores{std::move(store), std::move(secrets)};
}

// The recipe a command names, or the fresh instrument's when none is named.
std::optional<core::Json> recipeFor(const CommandLine& cl, std::ostream& err, const char* command,
                                    int& status) {
    // With no positional argument the default recipe is used. Only the first positional is read,
    // since each caller rejects more than one before calling this. On failure, `status` carries
    // the reader's exit code for the caller to return.
    if (cl.positional.empty()) return engine::defaultRecipeJson();
    RecipeInput input = readRecipeInput(cl.positional.front());
    if (!input.recipe) {
        err << command << ": " << input.error << "\n";
        status = input.status;
        return std::nullopt;
    }
    return std::move(input.recipe);
}

bool writeOut(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
              std::ostream& err, const char* command) {
    // A non-zero error code from the atomic write is the only failure signal; the message names
    // the command and the path.
    if (const std::error_code failure = core::writeFileAtomically(path, bytes)) {
        err << command << ": cannot write " << path.string() << ": " << failure.message() << "\n";
        return false;
    }
    return true;
}

// What the instrument captures after applying `recipe`: the complete recipe of the current
// version that a seal covers, whatever shape (an older version, missing members) was given.
core::Json capturedRecipe(const core::Json& recipe) {
    webaudio::OfflineAudioContext context{2, 128, 48000};
    model::RecipeRig rig{context};
    rig.apply(recipe);
    return rig.capture();
}

// An explicit --store folder wins over defaultStoreFolder.
std::filesystem::path storeFolder(const CommandLine& cl) {
    return cl.has("--store") ? std::filesystem::path(cl.values.at("--store"))
                             : defaultStoreFolder();
}

// Only a JSON parse failure counts as "not a document". A parsed value counts only when its
// `format` member equals TOVU_FORMAT; any other exception propagates to the caller.
bool isWorkingDocument(const std::string& text) {
    try {
        const core::Json json = core::parseJson(text);
        const core::Json* format = core::jsonMember(json, "format");
        return format != nullptr && *format == model::TOVU_FORMAT;
    } catch (const core::JsonParseError&) {
        return false;
    }
}

// The span aliases the string's buffer, so `text` must stay alive until the write returns; each
// caller keeps it as a local across the call.
std::span<const std::uint8_t> textBytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

int runSeal(const Arguments& args, std::ostream& out, std::ostream& err) {
    // Each free-text flag and the presentation member it fills. These flags also take values, so
    // they are added to `valued` below.
    static const std::vector<std::pair<const char*, const char*>> TEXT_OPTIONS{
        {"--title", "title"},     {"--author", "author"},     {"--description", "description"},
        {"--edition", "edition"}, {"--practice", "practice"}, {"--notes", "notes"}};
    std::set<std::string> valued{"-o",         "--store",   "--name",   "--sequence",
                                 "--duration", "--climate", "--sealed", "--session"};
    for (const auto& [option, member] : TEXT_OPTIONS) valued.insert(option);
    const CommandLine cl = parseCommandLine(args, valued, {"--sign"});
    // Exactly one source is allowed: a positional argument or --session. For example, a DOCUMENT
    // together with --session counts 2 and is rejected.
    const std::size_t sources = cl.positional.size() + (cl.has("--session") ? 1 : 0);
    if (!cl.error.empty() || sources != 1 || !cl.has("-o")) {
        err << "tovu seal: "
            << (!cl.error.empty() ? cl.error
                : sources != 1    ? "name one DOCUMENT or RECIPE, or one --session"
                                  : "-o FILE is needed")
            << "\n"
            << SEAL_USAGE;
        return EXIT_UNREADABLE;
    }
    // A working document gives its state and title; a catalogue session its launched state, name
    // and note; anything else is read as render reads it.
    core::Json recipe;
    std::string title;
    core::Json sessionPresentation = core::Json::object();
    std::optional<DocumentRead> read;
    if (cl.has("--session")) {
        const auto session = findCatalogueSession(cl.values.at("--session"));
        if (!session) {
            err << "tovu seal: no catalogue session '" << cl.values.at("--session")
                << "' (tovu catalogue lists them)\n";
            return EXIT_UNREADABLE;
        }
        recipe = catalogueSessionRecipe(*session);
        title = session->name;
        sessionPresentation = catalogueSessionPresentation(*session);
    } else {
        read = readDocument(cl.positional.front());
    }
    // `read` is empty only on the --session path. A read with no text failed to load. Text whose
    // `format` matches is parsed as a working document. Anything else goes through recipeFor,
    // which reads the same positional again as a recipe, edition or token.
    if (!read) {
        // The session's recipe is complete already.
    } else if (!read->text) {
        err << "tovu seal: cannot read " << read->problem << "\n";
        return EXIT_UNREADABLE;
    } else if (isWorkingDocument(*read->text)) {
        try {
            const core::Json document = model::parseTovuDocument(*read->text);
            recipe = document["state"];
            title = document["title"].get<std::string>();
        } catch (const model::TovuDocumentError& e) {
            err << "tovu seal: " << cl.positional.front() << ": " << e.what() << "\n";
            return EXIT_REFUSED;
        }
    } else {
        int status = 0;
        auto given = recipeFor(cl, err, "tovu seal", status);
        if (!given) return status;
        recipe = std::move(*given);
    }

    model::SealEditionOptions options;
    // With no --name, the name is the document's or session's title, which is empty for a plain
    // recipe.
    options.name = cl.has("--name") ? cl.values.at("--name") : title;
    // Members start from the session's presentation, and flags override members of the same name.
    // `title` is filled from the source only when neither --title nor the session supplied one.
    core::Json presentation = std::move(sessionPresentation);
    for (const auto& [option, member] : TEXT_OPTIONS)
        if (cl.has(option)) presentation[member] = cl.values.at(option);
    if (!presentation.contains("title") && !title.empty()) presentation["title"] = title;
    // `substr(2)` strips the dashes, so --sequence and --duration become the `sequence` and
    // `duration` members. --sealed instead sets the seal time, truncated toward zero; for example,
    // 12.9 becomes 12.
    for (const char* option : {"--sequence", "--duration", "--sealed"}) {
        if (!cl.has(option)) continue;
        const auto number = parseNumber(cl.values.at(option));
        if (!number) {
            err << "tovu seal: " << option << " needs a number\n";
            return EXIT_UNREADABLE;
        }
        if (std::string(option) == "--sealed") {
            options.sealed = static_cast<std::int64_t>(*number);
        } else {
            presentation[std::string(option).substr(2)] = *number;
        }
    }
    // With no --sealed, the seal carries the current time in milliseconds.
    if (!cl.has("--sealed")) options.sealed = core::nowMilliseconds();
    options.presentation = std::move(presentation);
    // A climate file that cannot be read and one that is not JSON share the same message and exit
    // code.
    if (cl.has("--climate")) {
        const DocumentRead climate = readDocument(cl.values.at("--climate"));
        try {
            if (!climate.text) throw std::runtime_error(climate.problem);
            options.climate = core::parseJson(*climate.text);
        } catch (const std::exception& e) {
            err << "tovu seal: the climate is not readable JSON: " << e.what() << "\n";
            return EXIT_UNREADABLE;
        }
    }
    // `keys` is built from the stores' objects and declared after them, so it is destroyed first.
    // `signer` points into `keys`, which stays alive until the function returns.
    std::optional<KeyStores> stores;
    std::optional<model::PlateKeys> keys;
    try {
        if (cl.flags.contains("--sign")) {
            stores = openKeyStores(storeFolder(cl), err, "tovu seal");
            if (!stores) return EXIT_UNREADABLE;
            keys.emplace(*stores->store, *stores->secrets);
            options.signer = &keys->keyPair();
        }
        // The seal covers the recipe as the instrument captures it, not the input as given.
        const core::Json edition = model::sealEdition(capturedRecipe(recipe), options);
        const std::string text = core::toJsonText(edition, 2) + "\n";
        // What a listener's Player will do with it: parse and open it now, before it is filed.
        const auto opened = model::openEdition(model::parseEdition(text, cl.values.at("-o")));
        if (!writeOut(cl.values.at("-o"), textBytes(text), err, "tovu seal"))
            return EXIT_UNREADABLE;
        // The summary line names the target, the edition id from the token and, when signed, the
        // abbreviated key the opened edition reports.
        out << "SEALED · " << cl.values.at("-o") << " · "
            << model::editionId(edition["token"].get<std::string>())
            << (options.signer != nullptr ? " · signed · " + model::abbreviateKey(opened.by)
                                          : std::string(" · unsigned"))
            << "\n";
        return 0;
    } catch (const std::exception& e) {
        err << "tovu seal: " << e.what() << "\n";
        return EXIT_REFUSED;
    }
}

// XDG_DATA_HOME is used only when it is an absolute path. Otherwise the folder is under HOME, or
// under the current directory when HOME is unset.
std::filesystem::path defaultStoreFolder() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg != nullptr && *xdg == '/') return std::filesystem::path(xdg) / "tovu-player";
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home != nullptr ? home : ".") / ".local" / "share" / "tovu-player";
}

int runExport(const Arguments& args, std::ostream& out, std::ostream& err) {
    const CommandLine cl = parseCommandLine(args, {"-o", "--store"}, {"--mix", "--stems"});
    const bool mix = cl.flags.contains("--mix");
    const bool stems = cl.flags.contains("--stems");
    // `mix == stems` rejects both flags given and neither given.
    if (!cl.error.empty() || mix == stems || cl.positional.size() > 1) {
        err << "tovu export: "
            << (!cl.error.empty() ? cl.error
                : mix == stems    ? "choose one of --mix and --stems"
                                  : "one RECIPE at most")
            << "\n"
            << EXPORT_USAGE;
        return EXIT_UNREADABLE;
    }
    int status = 0;
    const auto recipe = recipeFor(cl, err, "tovu export", status);
    if (!recipe) return status;
    // `options` holds a pointer to `rooms`, which therefore has to outlive the render calls below.
    engine::RoomLibrary rooms(shippedAssets(err).chambersDir());
    const engine::OfflineRenderOptions options{&rooms};
    // One timestamp is taken up front and passed to whichever export runs.
    const std::int64_t now = core::nowMilliseconds();
    model::ExportFile file;
    try {
        if (mix) {
            file = model::exportMix(*recipe, now, options);
        } else {
            // Only stems need the key stores; a mix never opens or creates the store folder.
            auto stores = openKeyStores(storeFolder(cl), err, "tovu export");
            if (!stores) return EXIT_UNREADABLE;
            model::PlateKeys keys(*stores->store, *stores->secrets);
            file = model::exportStems(*recipe, keys, now, options);
        }
    } catch (const std::exception& e) {
        err << "tovu export: render failed: " << e.what() << "\n";
        return EXIT_UNREADABLE;
    }
    // Without -o, the file is written under the export's own name, relative to the current
    // directory.
    const std::filesystem::path target =
        cl.has("-o") ? std::filesystem::path(cl.values.at("-o")) : std::filesystem::path(file.name);
    if (!writeOut(target, file.bytes, err, "tovu export")) return EXIT_UNREADABLE;
    // The reported length is loopDuration of the recipe as given, not of a captured copy.
    out << "FILED · " << target.string() << " (" << engine::loopDuration(*recipe) << " s, "
        << file.mime << ")\n";
    return 0;
}

int runPlate(const Arguments& args, std::ostream& out, std::ostream& err) {
    // The first argument picks the subcommand; everything after it is parsed by that subcommand.
    if (args.empty() || (args[0] != "file" && args[0] != "verify")) {
        err << PLATE_USAGE;
        return EXIT_UNREADABLE;
    }
    const Arguments rest(args.begin() + 1, args.end());
    // `verify` takes exactly one path. Text that is not JSON counts as not verified, and only the
    // parse error is swallowed. A failed verification exits EXIT_REFUSED.
    if (args[0] == "verify") {
        if (rest.size() != 1) {
            err << PLATE_USAGE;
            return EXIT_UNREADABLE;
        }
        const DocumentRead read = readDocument(rest[0]);
        if (!read.text) {
            err << "tovu plate verify: cannot read " << read.problem << "\n";
            return EXIT_UNREADABLE;
        }
        bool verified = false;
        try {
            verified = model::verifyPlate(core::parseJson(*read.text));
        } catch (const core::JsonParseError&) {
        }
        out << (verified ? "verified" : "not verified") << "\n";
        return verified ? 0 : EXIT_REFUSED;
    }
    const CommandLine cl = parseCommandLine(rest, {"-o", "--store"}, {});
    if (!cl.error.empty() || cl.positional.size() > 1) {
        err << "tovu plate file: " << (cl.error.empty() ? "one RECIPE at most" : cl.error) << "\n"
            << PLATE_USAGE;
        return EXIT_UNREADABLE;
    }
    int status = 0;
    const auto recipe = recipeFor(cl, err, "tovu plate file", status);
    if (!recipe) return status;
    // The store is opened only after the recipe is read, so a bad recipe never creates the store
    // folder.
    auto stores = openKeyStores(storeFolder(cl), err, "tovu plate file");
    if (!stores) return EXIT_UNREADABLE;
    std::string text;
    std::string name;
    try {
        model::PlateKeys keys(*stores->store, *stores->secrets);
        const core::Json plate = model::filePlate(*recipe, keys, core::nowMilliseconds());
        text = model::plateText(plate);
        // The file name is derived from the plate's `issued` member, which must be text.
        name = model::plateFilename(plate["issued"].get<std::string>());
    } catch (const std::exception& e) {
        err << "tovu plate file: " << model::PLATE_FILE_FAILED << " (" << e.what() << ")\n";
        return EXIT_UNREADABLE;
    }
    // Without -o, the plate text goes to standard output and nothing is written.
    if (!cl.has("-o")) {
        out << text << "\n";
        return 0;
    }
    const std::filesystem::path target = cl.values.at("-o");
    if (!writeOut(target, textBytes(text), err, "tovu plate file")) return EXIT_UNREADABLE;
    out << "PLATE FILED · " << target.string() << "\n";
    return 0;
}

}  // namespace tovu::cli

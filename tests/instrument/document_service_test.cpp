// The working-document lifecycle against the real native document commands on a private data
// root: numbered names on the first save, the same file afterwards, Save As, opening, the
// recent list, and the recovery autosave with its candidate.
#include "instrument/document_service.h"

#include <gtest/gtest.h>

#include <map>

#include "../host/temp_folder.h"
#include "core/kv_store.h"
#include "engine/recipe.h"
#include "host/document_commands.h"
#include "platform/bridge.h"

namespace tovu::instrument {
namespace {

namespace fs = std::filesystem;
using host::testing::readFile;
using host::testing::TempFolder;
using host::testing::writeFile;

class Dialogs : public host::DocumentDialogs {
  public:
    host::Result<std::vector<std::string>> chooseFilesToOpen(
        const std::vector<host::DialogFilter>& filters, bool) override {
        lastFilters = filters;
        return openChoice;
    }
    host::Result<std::optional<std::string>> chooseSaveDestination(
        const std::string& suggested, const std::vector<host::DialogFilter>& filters) override {
        lastSuggested = suggested;
        lastFilters = filters;
        return saveChoice;
    }
    std::vector<std::string> openChoice;
    std::optional<std::string> saveChoice;
    std::string lastSuggested;
    std::vector<host::DialogFilter> lastFilters;
};

// Replies come back synchronously through inline executors; this keeps the last one.
template <class T>
struct Last {
    std::optional<platform::Outcome<T>> outcome;
    platform::Reply<T> reply() {
        return [this](platform::Outcome<T> o) { outcome.emplace(std::move(o)); };
    }
    const T& value() const {
        EXPECT_TRUE(outcome && outcome->ok())
            << (outcome ? core::toJsonText(outcome->rejection()) : "no reply");
        return outcome->value();
    }
};

class DocumentServiceTest : public ::testing::Test {
  protected:
    DocumentServiceTest() {
        host::DocumentServices services;
        services.dataRoot = host::fixedDataRoot(root);
        services.dialogs = dialogs;
        auto commands =
            std::make_shared<host::DocumentCommands>(std::make_shared<host::TovuState>(), services);
        auto table = std::make_shared<platform::CommandTable>();
        host::registerNativeCommands(*table, commands);
        bridge = std::make_unique<platform::NativeBridge>(table, platform::inlineExecutor(),
                                                          platform::inlineExecutor());
        fs::create_directories(root / "Sessions");
        fs::create_directories(root / "Recovery");
        service = std::make_unique<TovuDocumentService>(
            *bridge,
            TovuDocumentService::Options{
                [this] { return state; },
                [this](const core::Json& recipe, const core::Json&) { applied.push_back(recipe); },
                &recent, core::Json{{"name", "QX-01"}}, [this] { return now; }});
    }

    TempFolder temp;
    fs::path root = temp / "TOVU";
    std::shared_ptr<Dialogs> dialogs = std::make_shared<Dialogs>();
    std::unique_ptr<platform::NativeBridge> bridge;
    core::MemoryKeyValueStore store;
    model::RecentSessions recent{store, model::RECENT_LIMIT, [this] { return now; }};
    core::Json state = engine::defaultRecipeJson();
    std::vector<core::Json> applied;
    std::int64_t now = 1769882709042;
    std::unique_ptr<TovuDocumentService> service;
};

TEST_F(DocumentServiceTest, TheFirstSaveTakesAFreeNumberedNameAndLaterSavesUpdateIt) {
    writeFile(root / "Sessions/A.tovu", "someone else's");
    Last<SaveResult> first;
    service->markDirty();
    service->save("A", false, first.reply());
    ASSERT_FALSE(first.value().cancelled);
    EXPECT_EQ(first.value().saved->name, "A-2.tovu");
    EXPECT_TRUE(first.value().saved->renamed);
    EXPECT_EQ(readFile(root / "Sessions/A.tovu"), "someone else's");
    EXPECT_FALSE(service->dirty());
    EXPECT_EQ(service->lastExplicitSavedAt(), now);

    const core::Json saved = model::parseTovuDocument(readFile(root / "Sessions/A-2.tovu"));
    EXPECT_EQ(saved["title"], "A");
    EXPECT_EQ(saved["state"], state);
    EXPECT_EQ(saved["instrument"]["engine"]["name"], "QX-01");
    EXPECT_EQ(saved["createdAt"], "2026-01-31T18:05:09.042Z");

    // The next save, even under another title, updates the same file.
    state["beat"] = 7;
    now += 60000;
    Last<SaveResult> second;
    service->save("A renamed", false, second.reply());
    EXPECT_EQ(second.value().saved->name, "A-2.tovu");
    EXPECT_FALSE(second.value().saved->renamed);
    const core::Json updated = model::parseTovuDocument(readFile(root / "Sessions/A-2.tovu"));
    EXPECT_EQ(updated["state"]["beat"], 7);
    EXPECT_EQ(updated["title"], "A renamed");
    EXPECT_EQ(updated["createdAt"], "2026-01-31T18:05:09.042Z");  // kept from the first save
    EXPECT_FALSE(fs::exists(root / "Sessions/A renamed.tovu"));

    const core::Json list = recent.list();
    ASSERT_EQ(list.size(), 1u);  // the same file: one item
    EXPECT_EQ(list[0]["title"], "A renamed");
    EXPECT_EQ(list[0]["lastSaved"], static_cast<double>(now));
}

TEST_F(DocumentServiceTest, SaveAsGoesThroughTheDialogAndOpenLoadsAndApplies) {
    const fs::path chosen = temp / "elsewhere/Mine.tovu";
    fs::create_directories(chosen.parent_path());
    Last<SaveResult> dismissed;
    service->saveAs("  ", dismissed.reply());
    EXPECT_TRUE(dismissed.value().cancelled);
    EXPECT_EQ(dialogs->lastSuggested, "untitled.tovu");
    ASSERT_EQ(dialogs->lastFilters.size(), 1u);
    EXPECT_EQ(dialogs->lastFilters[0].name, "TOVU document");

    dialogs->saveChoice = chosen.string();
    Last<SaveResult> saved;
    service->saveAs("Mine", saved.reply());
    ASSERT_FALSE(saved.value().cancelled);
    EXPECT_FALSE(saved.value().saved->renamed);
    EXPECT_EQ(model::parseTovuDocument(readFile(chosen))["title"], "Mine");
    ASSERT_TRUE(service->current());
    ASSERT_TRUE(service->current()->target && service->current()->target->path);
    EXPECT_TRUE(fs::equivalent(*service->current()->target->path, chosen));

    // Opening: the state is applied and the next save goes back to the same path.
    state["beat"] = 3;
    dialogs->openChoice = {chosen.string()};
    Last<OpenResult> opened;
    service->open(opened.reply());
    EXPECT_FALSE(opened.value().cancelled);
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied[0], engine::defaultRecipeJson());
    EXPECT_EQ(service->current()->name, "Mine.tovu");
    EXPECT_EQ(*service->current()->target->path, chosen.string());

    dialogs->openChoice = {};
    Last<OpenResult> cancelled;
    service->open(cancelled.reply());
    EXPECT_TRUE(cancelled.value().cancelled);
}

TEST_F(DocumentServiceTest, AnUnreadableDocumentIsRefusedWithItsCode) {
    writeFile(root / "Sessions/bad.tovu", R"({"format":"tovu.session","version":2})");
    Last<core::Json> loaded;
    service->loadSource((root / "Sessions/bad.tovu").string(), true, loaded.reply());
    ASSERT_TRUE(loaded.outcome && !loaded.outcome->ok());
    EXPECT_EQ(loaded.outcome->rejection()["code"], "unsupported-version");
    EXPECT_EQ(loaded.outcome->rejection()["message"],
              "This document uses version 2; this build supports up to version 1.");
    EXPECT_TRUE(applied.empty());
    EXPECT_FALSE(service->current());
}

TEST_F(DocumentServiceTest, TheRecoveryAutosaveIsWrittenAndFoundAgain) {
    std::map<std::uint64_t, std::function<void()>> timers;
    std::uint64_t next = 1;
    RecoveryService::Options options;
    options.capture = [this] { return state; };
    options.title = [] { return std::string("Field"); };
    options.now = [this] { return now; };
    options.timer.setTimer = [&](std::function<void()> task, double ms) {
        EXPECT_EQ(ms, 1800);
        timers[next] = std::move(task);
        return next++;
    };
    options.timer.clearTimer = [&](std::uint64_t id) { timers.erase(id); };
    RecoveryService recovery(*bridge, store, options);
    EXPECT_FALSE(recovery.startSession());

    Last<std::optional<model::RecoveryCandidate>> none;
    recovery.candidate(none.reply());
    EXPECT_FALSE(none.value().has_value());

    recovery.markChanged();
    recovery.markChanged();
    ASSERT_EQ(timers.size(), 1u);
    auto fire = std::move(timers.begin()->second);
    timers.clear();
    fire();
    const core::Json written = model::parseTovuDocument(readFile(root / "Recovery/current.tovu"));
    EXPECT_EQ(written["title"], "Field");
    EXPECT_EQ(written["metadata"], (core::Json{{"recovery", true}}));
    EXPECT_FALSE(recovery.flush());

    Last<std::optional<model::RecoveryCandidate>> found;
    recovery.candidate(found.reply());
    ASSERT_TRUE(found.value().has_value());
    EXPECT_EQ(found.value()->document["state"], state);
    EXPECT_EQ(found.value()->reference, (root / "Recovery/current.tovu").string());
    // Found after a crash and never saved explicitly: offered as unclean.
    EXPECT_EQ(model::recoveryDecision(&*found.value(), recovery.lastSavedAt(), false),
              model::RecoveryDecision::OfferUnclean);
    recovery.successfulSave(static_cast<std::int64_t>(found.value()->modified));
    EXPECT_EQ(model::recoveryDecision(&*found.value(), recovery.lastSavedAt(), true),
              model::RecoveryDecision::Stale);
    recovery.markClean();
    EXPECT_TRUE(recovery.startSession());
}

}  // namespace
}  // namespace tovu::instrument

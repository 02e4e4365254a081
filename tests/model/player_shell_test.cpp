/*
 * Tests for the Player shell's controller, run with fakes that stand in for the audio engine and
 * the platform, a key-value store, and editions built in the test itself. FakeAudio records every
 * level, cutoff, chamber, mode and beat the shell sends. FakePlatform serves documents, a file
 * dialog and a default edition, and keeps a hand-driven clock whose timers fire only when a test
 * advances it. The fixture mounts a PlayerShell over these fakes through hooks that apply a recipe
 * and record lens choices. Each test opens or fails to open an edition, drives frames and timers,
 * then checks the shell's view and what reached the fakes.
 */
#include "model/player_shell.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/moment.h"
#include "engine/recipe.h"
#include "model/edition_seal.h"
#include "model/threshold.h"

namespace tovu::model {
namespace {

using core::Json;

// ---------------------------------------------------------------------------------------------
// Fakes

struct FakeAudio final : PlayerAudio {
    // Each switch decides how a device call turns out: resume() returns resumeWorks, engage()
    // throws when engageThrows is set and otherwise reports engageWorks, and amp() reports
    // amplitude. Each vector below holds every value of its setter in call order, so a test can
    // clear one and check exactly what a later operation sent.
    bool resumeWorks = true;
    bool engageWorks = true;
    bool engageThrows = false;
    bool isEngaged = false;
    double amplitude = 0;
    int standbys = 0;
    std::vector<double> levels;
    std::vector<double> cutoffs;
    std::vector<double> chambers;
    std::vector<std::string> modes;
    std::vector<double> beats;

    bool resume() override { return resumeWorks; }
    bool engaged() const override { return isEngaged; }
    // A throwing engage leaves isEngaged untouched; a refused one sets it false, so engaged()
    // keeps matching the last outcome.
    bool engage() override {
        if (engageThrows) throw std::runtime_error("no device");
        isEngaged = engageWorks;
        return engageWorks;
    }
    void standby() override {
        ++standbys;
        isEngaged = false;
    }
    double amp() const override { return amplitude; }
    void setMasterLevel(double level) override { levels.push_back(level); }
    void setCutoff(double hz) override { cutoffs.push_back(hz); }
    void setChamber(double amount) override { chambers.push_back(amount); }
    void setBeatMode(std::string_view mode) override { modes.emplace_back(mode); }
    void setBeat(double hz) override { beats.push_back(hz); }
};

// The clock starts at an arbitrary non-zero millisecond count, and only advance() moves it.
// takeLaunchDocument uses std::exchange, so the launch document is handed over once and every
// later call gets nullopt. reads counts document reads, which lets a test prove an open never
// touched the file system.
struct FakePlatform final : PlayerPlatform {
    double now = 1'000'000;
    std::optional<std::string> launch;
    std::map<std::string, std::string> files;
    int reads = 0;
    std::optional<std::string> dialogAnswer;
    std::optional<std::string> defaultText;
    bool fullscreenAllowed = true;
    int fullscreenEnters = 0;
    int fullscreenLeaves = 0;
    int remeasures = 0;

    // A timer keeps the absolute time it falls due (the clock at start plus its delay), so
    // advance() can order timers started at different moments.
    struct Timer {
        double due;
        std::function<void()> callback;
    };
    std::map<TimerId, Timer> timers;
    TimerId nextId = 1;

    std::optional<std::string> takeLaunchDocument() override { return std::exchange(launch, {}); }
    // A path missing from files reads as nothing, carrying the "not-found" code and a message, and
    // still counts as a read.
    TextReadResult readTextDocument(const std::string& path) override {
        ++reads;
        const auto found = files.find(path);
        if (found == files.end()) return {std::nullopt, "not-found", "No such document."};
        return {found->second, "", ""};
    }
    std::optional<std::string> openFileDialog() override { return dialogAnswer; }
    std::optional<std::string> defaultEditionText() override { return defaultText; }
    double nowMs() override { return now; }
    TimerId startTimer(double ms, std::function<void()> callback) override {
        timers[nextId] = {now + ms, std::move(callback)};
        return nextId++;
    }
    void cancelTimer(TimerId id) override { timers.erase(id); }
    bool enterFullscreen() override {
        ++fullscreenEnters;
        return fullscreenAllowed;
    }
    void leaveFullscreen() override { ++fullscreenLeaves; }
    void remeasureVisual() override { ++remeasures; }

    // Moves the clock, firing due timers in order at their own time.
    void advance(double ms) {
        // end is fixed before the loop, so a timer started by a callback fires in the same call
        // when it falls due by end. Each callback runs with now already set to its own due time.
        const double end = now + ms;
        for (;;) {
            auto next = timers.end();
            for (auto it = timers.begin(); it != timers.end(); ++it) {
                // The strict < keeps the first match among equal due times. The map is ordered by
                // id and ids only grow, so timers due together fire in the order they were
                // started.
                if (it->second.due <= end &&
                    (next == timers.end() || it->second.due < next->second.due)) {
                    next = it;
                }
            }
            if (next == timers.end()) break;
            now = next->second.due;
            // The callback is moved out and its entry erased before it runs, so a callback that
            // cancels or starts timers never touches the entry being iterated.
            auto callback = std::move(next->second.callback);
            timers.erase(next);
            callback();
        }
        now = end;
    }
    // Reports whether any timer falls due within ms of the current clock. Tests pass 1e9 to ask
    // whether any timer is armed at all.
    bool hasTimerDueWithin(double ms) const {
        for (const auto& [id, timer] : timers) {
            if (timer.due <= now + ms) return true;
        }
        return false;
    }
};

// ---------------------------------------------------------------------------------------------
// Editions

struct EditionSpec {
    // Defaults describe one edition, "Dusk" by "Ada", with no duration (open-ended). A null
    // climate means no climate key is written. Tests override single fields with designated
    // initializers.
    int duration = 0;
    std::string title = "Dusk";
    std::string author = "Ada";
    double cutoff = 2000;
    double chamber = 0.5;
    double beat = 6;
    std::string beatMode = "binaural";
    double level = 0.5;      // a recipe value the runtime state must not take over
    Json climate = nullptr;  // none
};

// Starts from the engine's default recipe and overwrites only the fields the spec controls, so
// every other recipe field stays the engine's default.
Json recipeFor(const EditionSpec& spec) {
    Json recipe = engine::defaultRecipeJson();
    recipe["cutoff"] = spec.cutoff;
    recipe["chamber"] = spec.chamber;
    recipe["beat"] = spec.beat;
    recipe["beatMode"] = spec.beatMode;
    recipe["name"] = spec.title;  // distinct titles make distinct tokens, hence distinct rows
    return recipe;
}

// Builds a version 2 moment document. Its token is sealed from the given recipe, or from
// recipeFor(spec) when that argument is null, which lets a test seal a hand-edited recipe under
// the spec's presentation. The presentation block carries title, author, edition name, sequence
// and duration, and the climate is added only when the spec names one.
std::string editionText(const EditionSpec& spec = {}, const Json& recipe = nullptr) {
    Json doc{{"format", "tovu.moment"},
             {"v", 2},
             {"name", spec.title},
             {"token", engine::sealMoment(recipe.is_null() ? recipeFor(spec) : recipe)},
             {"presentation",
              {{"title", spec.title},
               {"author", spec.author},
               {"edition", "Night Practice"},
               {"sequence", 2},
               {"duration", spec.duration}}}};
    if (!spec.climate.is_null()) doc["climate"] = spec.climate;
    return core::toJsonText(doc);
}

// A token sealed against another engine: readable, but refused by the strict open.
std::string foreignEditionText() {
    // The recipe gets an "m" field naming another engine and is wrapped with encodeToken instead
    // of sealMoment. The document has no name or presentation.
    Json recipe = engine::defaultRecipeJson();
    recipe["m"] = Json{{"engine", {{"name", "QX-01"}, {"version", "9.9.9"}, {"hash", "00000000"}}},
                       {"sealed", 0},
                       {"space", {{"width", 0.5}}},
                       {"by", nullptr}};
    return core::toJsonText(
        Json{{"format", "tovu.moment"}, {"v", 2}, {"token", engine::encodeToken(recipe)}});
}

// ---------------------------------------------------------------------------------------------
// Fixture

class PlayerShellTest : public testing::Test {
  protected:
    // Each test gets fresh fakes, a fresh in-memory store and empty records. store is held through
    // a pointer so a test can swap in another store before mounting again.
    FakeAudio audio;
    FakePlatform platform;
    std::unique_ptr<core::KeyValueStore> store = std::make_unique<core::MemoryKeyValueStore>();
    std::vector<Json> applied;
    std::vector<int> lenses;
    bool applyFails = false;
    PlayerShellOptions options;
    std::unique_ptr<PlayerShell> shell;

    // The apply hook throws when applyFails is set, so an open can fail after parsing. Otherwise
    // it records the recipe and forwards the plan to FakeAudio: the beat every time, and cutoff,
    // chamber and delivery only when the plan carries them. lensNames has four entries, two of
    // them empty.
    PlayerShellHooks hooks() {
        PlayerShellHooks h;
        h.applyRecipe = [this](const Json& recipe) {
            if (applyFails) throw std::runtime_error("apply failed");
            applied.push_back(recipe);
            // What the one apply path gives the engine the Player also drives.
            const engine::ApplyPlan plan = engine::planApply(recipe);
            audio.setBeat(plan.beat);
            if (plan.cutoff) audio.setCutoff(*plan.cutoff);
            if (plan.chamber) audio.setChamber(*plan.chamber);
            if (plan.beatMode) audio.setBeatMode(engine::beatModeName(*plan.beatMode));
            return plan;
        };
        h.setLens = [this](int index) { lenses.push_back(index); };
        h.lensNames = {"L·01 FIELD", "", "", "L·04 CYMATICS"};
        return h;
    }

    // Builds the shell with the current options and hooks, so a test must set options (such as
    // reduceMotion) before mounting. Mounting again replaces the previous shell but keeps the
    // fakes and the store.
    PlayerShell& mount() {
        shell = std::make_unique<PlayerShell>(audio, platform, *store, hooks(), options);
        shell->mount();
        return *shell;
    }

    // Mounted over a non-empty library, so nothing opens by itself.
    PlayerShell& mountQuiet() {
        // The row is remembered through a separate PlayerLibrary over the same store, with a clock
        // that always answers 1.0, before the shell exists. The shell therefore mounts over a
        // non-empty library.
        PlayerLibrary library(*store, [] { return 1.0; });
        library.remember(parseEdition(editionText({.title = "Earlier"})));
        return mount();
    }

    // Opens under the file name "dusk.tovu". The expectation is checked in place rather than
    // asserted, so a failed open still returns the shell.
    PlayerShell& mountWith(const EditionSpec& spec) {
        mountQuiet();
        EXPECT_TRUE(shell->openText(editionText(spec), "dusk.tovu"));
        return *shell;
    }

    const PlayerShellView& view() const { return shell->view(); }

    // One display frame after `ms` milliseconds.
    void frameAfter(double ms) {
        // Timers due within ms fire before the frame runs, so the frame sees whatever they changed
        // (an end, a settle, an arrival).
        platform.advance(ms);
        shell->frame();
    }
};

// ---------------------------------------------------------------------------------------------
// Mount and the arrival of documents

TEST_F(PlayerShellTest, FirstLaunchOpensTheDefaultEditionAndSecondLaunchWaits) {
    // The first mount runs over an empty store, so the default edition opens and is remembered as
    // the only row. The second mount keeps that store, and the remembered row alone keeps the
    // default from opening again.
    platform.defaultText = thresholdEditionText();
    mount();
    ASSERT_TRUE(shell->current().has_value());
    EXPECT_EQ(view().title, "Threshold");
    EXPECT_EQ(view().status, STATUS_READY);
    EXPECT_EQ(shell->library().count(), 1u);

    shell.reset();
    mount();
    EXPECT_FALSE(shell->current().has_value());
    EXPECT_EQ(view().status, STATUS_OPEN_TO_BEGIN);
    EXPECT_EQ(view().title, NO_EDITION_TITLE);
    EXPECT_FALSE(view().playEnabled);
    // The received list groups rows under their edition's name, here the default edition's.
    ASSERT_EQ(view().received.size(), 1u);
    EXPECT_EQ(view().received[0].name, "Night Practice");
}

TEST_F(PlayerShellTest, LaunchDocumentIsOpenedInsteadOfTheDefault) {
    // The default text is also present, so applied.size() of 1 shows that only the launch document
    // was applied. The library row keeps the launch path.
    platform.defaultText = thresholdEditionText();
    const std::string launch = "/home/me/Dusk_piece.tovu";
    platform.launch = launch;
    platform.files[launch] = editionText();
    mount();
    EXPECT_EQ(view().title, "Dusk");
    EXPECT_EQ(applied.size(), 1u);
    EXPECT_EQ(shell->library().list().at(0)["path"], launch);
}

TEST_F(PlayerShellTest, MissingDefaultEditionAsksForAnEdition) {
    // No default text and an empty library: the shell asks for an edition, and as a plain
    // invitation rather than a warning.
    mount();
    EXPECT_EQ(view().status, STATUS_OPEN_TO_BEGIN);
    EXPECT_EQ(view().statusTone, StatusTone::None);
    EXPECT_EQ(view().received.size(), 0u);
}

TEST_F(PlayerShellTest, MountAppliesTheRuntimeDefaultsAndLeavesCutoffAndChamberAlone) {
    // With no edition applied yet, mount sends only the runtime defaults: the home level, beat 0
    // and binaural delivery. Cutoff and chamber stay as the engine has them.
    mountQuiet();
    EXPECT_THAT(audio.levels, testing::ElementsAre(PLAYER_LEVEL_DEFAULT));
    EXPECT_THAT(audio.beats, testing::ElementsAre(0));
    EXPECT_THAT(audio.modes, testing::ElementsAre("binaural"));
    EXPECT_TRUE(audio.cutoffs.empty());
    EXPECT_TRUE(audio.chambers.empty());
}

// The listener leans on exactly what the apply gave the engine, and the apply's values are not
// sent a second time. Numbers written as text are numbers to the apply, so they are to the
// Player too: VEIL moves the cutoff the engine really has and the lit band is the beat heard.
TEST_F(PlayerShellTest, AuthoredValuesAreTheAppliedPlansAndAreSentOnce) {
    mountQuiet();
    // The cutoff and beat are written as strings and beatMode is removed, to check that the Player
    // reads the plan's numbers and not the raw recipe.
    Json recipe = recipeFor({.title = "Written as text"});
    recipe["cutoff"] = "2600";
    recipe["beat"] = "10";
    recipe.erase("beatMode");
    const std::string text = editionText({.title = "Written as text"}, recipe);
    // The mount's calls are cleared so the expectations below count only what the open sent.
    for (auto* calls : {&audio.levels, &audio.cutoffs, &audio.chambers, &audio.beats})
        calls->clear();
    audio.modes.clear();

    ASSERT_TRUE(shell->openText(text, "text.tovu"));
    EXPECT_THAT(audio.cutoffs, testing::ElementsAre(2600));
    EXPECT_THAT(audio.chambers, testing::ElementsAre(0.5));
    EXPECT_THAT(audio.beats, testing::ElementsAre(10));
    EXPECT_THAT(audio.levels, testing::ElementsAre(PLAYER_LEVEL_DEFAULT));
    // The recipe names no delivery: the apply leaves the engine's, the Player sends its home.
    EXPECT_THAT(audio.modes, testing::ElementsAre("binaural"));
    const RuntimeSnapshot snapshot = shell->runtimeSnapshot();
    EXPECT_EQ(snapshot.authored.cutoff, 2600);
    EXPECT_EQ(snapshot.authored.beat, 10);
    EXPECT_EQ(view().faders[1].valueText, "2.6k Hz");
    EXPECT_TRUE(view().bands[4].lit) << view().bands[4].label;

    // VEIL at 1.5 scales the applied cutoff: 2600 × 1.5 = 3900. The 200 frames give the ease time
    // to settle exactly on the target.
    shell->setFader("veil", 1.5);
    for (int i = 0; i < 200; ++i) shell->frame();
    EXPECT_DOUBLE_EQ(audio.cutoffs.back(), 3900);

    audio.cutoffs.clear();
    audio.beats.clear();
    // restart applies the recipe again, so the authored 2600 and 10 are sent once each, with
    // VEIL's lean gone from the engine.
    shell->restart();
    EXPECT_THAT(audio.cutoffs, testing::ElementsAre(2600));
    EXPECT_THAT(audio.beats, testing::ElementsAre(10));
}

TEST_F(PlayerShellTest, CymaticsIsLitAtMountAndSelectedOnTheFirstFrameOnly) {
    // The label names CYMATICS at mount, but the hook is called only on a frame. Two frames still
    // give a single call with index 3.
    mountQuiet();
    EXPECT_EQ(view().portalLabel, "APERTURE · L·04 CYMATICS");
    EXPECT_TRUE(lenses.empty());
    shell->frame();
    shell->frame();
    EXPECT_THAT(lenses, testing::ElementsAre(3));
    ASSERT_EQ(view().lenses.size(), 3u);
    EXPECT_EQ(view().lenses[1].label, "NEURAL");  // the list has no name for lens 4
    EXPECT_TRUE(view().lenses[2].lit);
}

TEST_F(PlayerShellTest, ListenersLensChoiceBeforeTheFirstFrameStands) {
    mountQuiet();
    // Index 5 is ignored, so the listener's choice of lens 0 survives to the first frame and
    // replaces the CYMATICS selection.
    shell->pressLens(0);
    shell->pressLens(5);  // not watchable
    shell->frame();
    EXPECT_THAT(lenses, testing::ElementsAre(0));
    EXPECT_EQ(view().portalLabel, "APERTURE · L·01 FIELD");
    EXPECT_TRUE(view().lenses[0].lit);
    EXPECT_FALSE(view().lenses[2].lit);
}

// Open and restart send the level home; a rise from where the listener had it is spread over
// about two seconds (a smooth step, never overshooting, never going back down), a fall is
// immediate, and the listener's own hand on LEVEL ends a rise at once.
TEST_F(PlayerShellTest, LevelRisesHomeOverTwoSecondsAndFallsAtOnce) {
    // 100 frames of 16 ms (1.6 s) let the eased fader land exactly on 0.3 before each reset.
    mountWith({.duration = 600});
    shell->play();
    shell->setFader("level", 0.3);
    for (int i = 0; i < 100; ++i) frameAfter(16);
    ASSERT_DOUBLE_EQ(audio.levels.back(), 0.3);

    struct Reset {
        const char* name;
        std::function<void()> run;
    };
    // Restart and opening another edition are run through the same checks, since both send the
    // level home.
    const Reset resets[] = {
        {"restart", [this] { shell->pressRestart(); }},
        {"open", [this] { shell->openText(editionText({.title = "Other"}), "other.tovu"); }},
    };
    for (const Reset& reset : resets) {
        SCOPED_TRACE(reset.name);
        shell->setFader("level", 0.3);
        for (int i = 0; i < 100; ++i) frameAfter(16);
        audio.levels.clear();
        reset.run();
        EXPECT_DOUBLE_EQ(shell->runtimeSnapshot().target.level, PLAYER_LEVEL_DEFAULT);
        ASSERT_FALSE(audio.levels.empty());
        // The last level sent at the reset is still 0.3: a rise begins from where the listener was
        // rather than jumping.
        EXPECT_DOUBLE_EQ(audio.levels.back(), 0.3) << "no step at the reset";
        double previous = 0.3;
        double atOneSecond = 0;
        // The frames cover 2.1 s so the rise has finished. Each step must be no lower than the
        // last (within 1e-12) and never above home.
        for (int ms = 16; ms <= 2100; ms += 16) {
            frameAfter(16);
            EXPECT_GE(audio.levels.back(), previous - 1e-12) << ms;
            EXPECT_LE(audio.levels.back(), PLAYER_LEVEL_DEFAULT) << ms;
            previous = audio.levels.back();
            if (ms <= 1000) atOneSecond = previous;
        }
        // A smooth step is at half its span at half its time, so after one second the gain should
        // lie midway between 0.3 and home, within 0.03.
        EXPECT_NEAR(atOneSecond, 0.55, 0.03) << "halfway in gain at half the time";
        EXPECT_DOUBLE_EQ(audio.levels.back(), PLAYER_LEVEL_DEFAULT);
        EXPECT_DOUBLE_EQ(view().faders[0].value, PLAYER_LEVEL_DEFAULT);
    }

    // A fall: from the top of the fader to home in one step.
    shell->setFader("level", 1);
    for (int i = 0; i < 100; ++i) frameAfter(16);
    ASSERT_DOUBLE_EQ(audio.levels.back(), 1);
    shell->pressRestart();
    EXPECT_DOUBLE_EQ(audio.levels.back(), PLAYER_LEVEL_DEFAULT);

    // The listener's hand ends a rise where it is: LEVEL eases to where they asked.
    shell->setFader("level", 0.2);
    for (int i = 0; i < 100; ++i) frameAfter(16);
    shell->pressRestart();
    frameAfter(500);
    shell->setFader("level", 0.25);
    for (int i = 0; i < 200; ++i) frameAfter(16);
    EXPECT_DOUBLE_EQ(audio.levels.back(), 0.25);

    // A beat pressed during a rise applies at once and leaves the rise at its pace.
    shell->setFader("level", 0.3);
    for (int i = 0; i < 100; ++i) frameAfter(16);
    shell->pressRestart();
    // One frame into a rise from 0.3, pressing band 4 sends beat 10 at once, while the level stays
    // below 0.35 because the rise keeps its pace.
    frameAfter(16);
    shell->pressBand(4);
    EXPECT_LT(audio.levels.back(), 0.35);
    EXPECT_DOUBLE_EQ(audio.beats.back(), 10);
}

TEST_F(PlayerShellTest, StatusInvitationGoesOncePlayBegins) {
    // With duration 10, advancing 10 s fires the end timer and shows the completion status.
    // Playing again clears it.
    mountWith({.duration = 10});
    EXPECT_EQ(view().status, STATUS_READY);
    shell->play();
    EXPECT_EQ(view().status, "");
    shell->pause();
    EXPECT_EQ(view().status, "");
    shell->play();
    platform.advance(10'000);
    EXPECT_EQ(view().status, STATUS_COMPLETED);
    shell->play();
    EXPECT_EQ(view().status, "");
    // Forcing isEngaged false makes the next play engage again, and engageWorks false makes that
    // engage fail, which shows the device warning.
    audio.isEngaged = false;
    audio.engageWorks = false;
    shell->pause();
    shell->play();
    EXPECT_EQ(view().status, STATUS_AUDIO_DEVICE);
    EXPECT_EQ(view().statusTone, StatusTone::Warn);
}

// Every open brings the title into view, a failed one too; a return visit that opens nothing
// brings the received list into view; a first launch with an empty list asks for nothing.
TEST_F(PlayerShellTest, OpensAskForTheTitleAndAReturnVisitForTheList) {
    mountQuiet();
    // mountQuiet leaves a remembered row and opens nothing, so focus goes to the received list.
    // pageFocusRequest is a counter that rises on each request, even when the focus stays the
    // same.
    EXPECT_EQ(view().pageFocus, PageFocus::Received);
    auto request = view().pageFocusRequest;
    ASSERT_TRUE(shell->openText(editionText(), "dusk.tovu"));
    EXPECT_EQ(view().pageFocus, PageFocus::Title);
    EXPECT_GT(view().pageFocusRequest, request);
    request = view().pageFocusRequest;
    ASSERT_TRUE(shell->openText(editionText(), "dusk.tovu"));
    EXPECT_GT(view().pageFocusRequest, request) << "the same place, asked again";
    request = view().pageFocusRequest;
    // A path with no file fails, yet it still asks for the title, like a successful open.
    EXPECT_FALSE(shell->openPath("/nowhere.tovu"));
    EXPECT_EQ(view().pageFocus, PageFocus::Title);
    EXPECT_GT(view().pageFocusRequest, request);

    // A fresh empty store with no default text: nothing opens and the list is empty, so no focus
    // is asked for.
    store = std::make_unique<core::MemoryKeyValueStore>();
    mount();
    EXPECT_EQ(view().pageFocus, PageFocus::None);
}

// ---------------------------------------------------------------------------------------------
// The state table

TEST_F(PlayerShellTest, StateTableFromNoEditionThroughReadyAndPlaying) {
    mountQuiet();
    struct Row {
        bool play, restart;
        std::string_view button, word;
        bool veil;
    };
    // Checks one row of the state table: whether play and restart are enabled, the play button's
    // text, the field word, and whether the veil is lifted. SCOPED_TRACE names the state in any
    // failure.
    auto expectRow = [this](const Row& row, const char* state) {
        SCOPED_TRACE(state);
        EXPECT_EQ(view().playEnabled, row.play);
        EXPECT_EQ(view().restartEnabled, row.restart);
        EXPECT_EQ(view().playButtonText, row.button);
        EXPECT_EQ(view().fieldWord, row.word);
        EXPECT_EQ(view().veilLifted, row.veil);
    };
    expectRow({false, false, PLAY_TEXT, "", false}, "no edition");
    // Play with no edition is ignored.
    shell->play();
    EXPECT_FALSE(shell->playing());

    ASSERT_TRUE(shell->openText(editionText(), "dusk.tovu"));
    expectRow({true, true, PLAY_TEXT, FIELD_STANDBY, false}, "ready");
    EXPECT_FALSE(view().openButtonVisible);

    shell->togglePlay();
    expectRow({true, true, PAUSE_TEXT, FIELD_ARRIVING, true}, "playing");
    EXPECT_TRUE(audio.isEngaged);

    shell->togglePlay();
    expectRow({true, true, PLAY_TEXT, FIELD_DISSOLVING, false}, "paused");
    EXPECT_EQ(audio.standbys, 1);
    // Pausing shows the dissolving word. After SETTLE_MS the settle timer fires and the field
    // returns to standby.
    platform.advance(SETTLE_MS);
    expectRow({true, true, PLAY_TEXT, FIELD_STANDBY, false}, "settled");

    // Unparseable text drops the previous edition and returns the table to the no-edition row.
    shell->openText("{", "broken.tovu");
    expectRow({false, false, PLAY_TEXT, "", false}, "failed");
    shell->play();
    EXPECT_FALSE(shell->playing());
}

// The provenance line believes a key only when the Edition's signature verifies with it.
TEST_F(PlayerShellTest, TheProvenanceLineSaysSignedOnlyForAVerifiedSignature) {
    mountWith({});
    // The shown key is the first eight characters of the public key text followed by an ellipsis.
    const KeyPair keys = generateKeyPair(PlateAlgorithm::Ed25519);
    const std::string key = publicKeyText(keys);
    const std::string shown = key.substr(0, 8) + "…";
    const Json signedEdition =
        sealEdition(engine::defaultRecipeJson(), {.name = "Signed", .sealed = 1, .signer = &keys});

    ASSERT_TRUE(shell->openText(core::toJsonText(signedEdition), "signed.tovu"));
    EXPECT_EQ(view().provenance, "signed · " + shown);

    // Another key's signature, or none at all, leaves the named key unverified.
    Json forged = signedEdition;
    // The token stays the same and only the signature is replaced, made with a freshly generated
    // key, so it cannot verify against the key the edition names.
    forged["signature"] =
        signToken(generateKeyPair(PlateAlgorithm::Ed25519), forged["token"].get<std::string>());
    ASSERT_TRUE(shell->openText(core::toJsonText(forged), "forged.tovu"));
    EXPECT_EQ(view().provenance, "unverified key · " + shown);
    Json bare = signedEdition;
    bare.erase("signature");
    ASSERT_TRUE(shell->openText(core::toJsonText(bare), "bare.tovu"));
    EXPECT_EQ(view().provenance, "unverified key · " + shown);
    // A key written only into the presentation proves nothing either.
    Json claimed = core::parseJson(editionText());
    claimed["presentation"]["authorKey"] = key;
    ASSERT_TRUE(shell->openText(core::toJsonText(claimed), "claimed.tovu"));
    EXPECT_EQ(view().provenance, "unverified key · " + shown);
    // An old Edition without a key is unchanged.
    ASSERT_TRUE(shell->openText(editionText(), "old.tovu"));
    EXPECT_EQ(view().provenance, UNSIGNED_PROVENANCE);
    // Reopened from its row, the signed Edition is still signed.
    ASSERT_TRUE(shell->openText(core::toJsonText(signedEdition), "signed.tovu"));
    ASSERT_TRUE(shell->openText(editionText(), "old.tovu"));
    ASSERT_TRUE(shell->openRow(model::editionId(signedEdition["token"].get<std::string>())));
    EXPECT_EQ(view().provenance, "signed · " + shown);
}

TEST_F(PlayerShellTest, PresentsTheEditionsIdentity) {
    // A duration of 95 s is shown as 01:35 after the elapsed time.
    mountWith({.duration = 95});
    EXPECT_EQ(view().title, "Dusk");
    EXPECT_EQ(view().authorLine, "by Ada");
    EXPECT_EQ(view().credit, "Dusk — Ada");
    EXPECT_EQ(view().eyebrow, "Night Practice · 2");
    EXPECT_EQ(view().provenance, UNSIGNED_PROVENANCE);
    EXPECT_EQ(view().clockText, "00:00 / 01:35");

    // With an empty author, the author line shows the not-named text and the credit drops the " —
    // author" part.
    ASSERT_TRUE(shell->openText(editionText({.author = ""}), "x.tovu"));
    EXPECT_EQ(view().authorLine, AUTHOR_NOT_NAMED);
    EXPECT_EQ(view().credit, "Dusk");
}

// name labels the generated test, text is the document to open, and code is the failure whose
// message the view must show.
struct RefusalCase {
    const char* name;
    std::string text;
    std::string_view code;
};

class PlayerShellRefusal : public PlayerShellTest,
                           public testing::WithParamInterface<RefusalCase> {};

TEST_P(PlayerShellRefusal, ShowsTheCodesMessageAndLeavesTheEngineAlone) {
    // Setup before the refused open: a climate, playing, VEIL leaning to 1.5 and five seconds
    // played. The counts taken next let the test prove the failed open sends nothing to the
    // engine.
    mountWith({.duration = 60, .climate = climateToJson(playerV1Climate("threshold"))});
    shell->play();
    shell->setFader("veil", 1.5);
    frameAfter(5'000);
    const std::size_t appliedBefore = applied.size();
    const std::size_t levelsBefore = audio.levels.size();
    const std::size_t cutoffsBefore = audio.cutoffs.size();
    const std::size_t beatsBefore = audio.beats.size();
    const auto focusBefore = view().pageFocusRequest;

    EXPECT_FALSE(shell->openText(GetParam().text, "bad.tovu"));
    EXPECT_FALSE(shell->playing()) << "opening pauses first";
    EXPECT_EQ(applied.size(), appliedBefore);
    EXPECT_EQ(view().status, failureMessage(GetParam().code));
    EXPECT_EQ(view().statusTone, StatusTone::Warn);
    // The failed document is named by its file name, while the credit falls back to the no-edition
    // title.
    EXPECT_EQ(view().title, "bad.tovu");
    EXPECT_EQ(view().credit, NO_EDITION_TITLE);
    EXPECT_TRUE(view().authorLine.empty());
    EXPECT_TRUE(view().eyebrow.empty());
    EXPECT_TRUE(view().openButtonVisible);
    // A night stays night; what belonged to the closed Edition goes from the screen (its clock,
    // its leans) while the engine keeps what the last apply gave it.
    EXPECT_EQ(view().climate.css, createClimateVisualContext(playerV1Climate("threshold")).css);
    EXPECT_EQ(view().clockText, "00:00");
    // Fader leans read 1.00× again and band 0 (no beat) is lit. The engine's record counts are
    // unchanged, so the shown reset is a display change only.
    EXPECT_EQ(view().faders[1].valueText, "1.00×");
    EXPECT_EQ(view().faders[2].valueText, "1.00×");
    EXPECT_TRUE(view().bands[0].lit) << "no Edition: no beat";
    EXPECT_EQ(audio.levels.size(), levelsBefore);
    EXPECT_EQ(audio.cutoffs.size(), cutoffsBefore);
    EXPECT_EQ(audio.beats.size(), beatsBefore);
    EXPECT_EQ(view().pageFocus, PageFocus::Title);
    EXPECT_GT(view().pageFocusRequest, focusBefore);
    EXPECT_FALSE(shell->current().has_value());
    // Waiting twice the settle time lets any settle timer left over from the pause fire before the
    // field word is checked.
    platform.advance(SETTLE_MS * 2);
    EXPECT_EQ(view().fieldWord, "") << "the pause's settle timer must not revive the word";
}

// Each case's name becomes the generated test name through the lambda.
INSTANTIATE_TEST_SUITE_P(
    Codes, PlayerShellRefusal,
    testing::Values(
        RefusalCase{"NotJson", "{not json", "corrupt"},
        RefusalCase{"StudioSession", R"({"format":"tovu.session","token":1})", "studio-session"},
        RefusalCase{"NotTovu", R"({"format":"other"})", "not-tovu"},
        RefusalCase{"Future", R"({"format":"tovu.moment","v":3,"token":"abcdefghijklmnopq"})",
                    "future-document"},
        RefusalCase{"Undecodable", R"({"format":"tovu.moment","token":"abcdefghijklmnop"})",
                    "corrupt"},
        RefusalCase{"OtherEngine", foreignEditionText(), "incompatible"}),
    [](const testing::TestParamInfo<RefusalCase>& param) { return param.param.name; });

TEST_F(PlayerShellTest, FailureMessagesAreTheListenersSentences) {
    // A code with no message of its own gets the corrupt message.
    EXPECT_EQ(failureMessage("studio-session"),
              "This is a TOVU Studio working session, not a published Edition. Ask its author to "
              "seal it.");
    EXPECT_EQ(failureMessage("something-else"), failureMessage("corrupt"));
}

TEST_F(PlayerShellTest, FailingApplyShowsTheCorruptFailure) {
    // The edition parses but the apply hook throws, so the open fails under the corrupt message.
    // The only row is still the one mountQuiet left.
    mountQuiet();
    applyFails = true;
    EXPECT_FALSE(shell->openText(editionText(), "dusk.tovu"));
    EXPECT_EQ(view().status, failureMessage("corrupt"));
    EXPECT_EQ(shell->library().count(), 1u) << "a failed open is not remembered";
}

TEST_F(PlayerShellTest, UnreadablePathFailsUnderItsFileName) {
    mountQuiet();
    // A backslash-separated path still gives the bare file name as the title. The missing file is
    // reported with the corrupt message.
    EXPECT_FALSE(shell->openPath("C:\\Editions\\gone.tovu"));
    EXPECT_EQ(view().title, "gone.tovu");
    EXPECT_EQ(view().status, failureMessage("corrupt"));
}

// ---------------------------------------------------------------------------------------------
// Clock, end and settle timers

TEST_F(PlayerShellTest, OpenEndedEditionShowsElapsedTimeAloneAndArmsNoEnd) {
    // Duration 0 arms no end timer, and the clock shows only elapsed time. 65.9 s is floored to
    // 01:05, and minutes go past two digits (101:05 after a further 100 minutes).
    mountWith({.duration = 0});
    EXPECT_EQ(view().clockText, "00:00");
    shell->play();
    EXPECT_FALSE(platform.hasTimerDueWithin(1e9));
    frameAfter(65'900);
    EXPECT_EQ(view().clockText, "01:05");
    frameAfter(100 * 60'000.0);
    EXPECT_EQ(view().clockText, "101:05");
}

TEST_F(PlayerShellTest, PauseContinuesTheClockAndReArmsTheRemainingTime) {
    mountWith({.duration = 120});
    shell->play();
    // 30 s in, pause holds the clock at 00:30 through 500 s of idle time, even after a frame.
    frameAfter(30'000);
    shell->pause();
    EXPECT_EQ(view().clockText, "00:30 / 02:00");
    platform.advance(500'000);
    shell->frame();
    EXPECT_EQ(view().clockText, "00:30 / 02:00");
    EXPECT_TRUE(shell->playing() == false);

    // After 10 s more (00:40), 80 s remain of 120. Advancing 79.9 s leaves the edition playing;
    // 0.2 s more passes the re-armed end and completes it.
    shell->play();
    frameAfter(10'000);
    EXPECT_EQ(view().clockText, "00:40 / 02:00");
    platform.advance(79'900);
    EXPECT_TRUE(shell->playing());
    platform.advance(200);
    EXPECT_FALSE(shell->playing());
    EXPECT_EQ(view().status, STATUS_COMPLETED);
}

TEST_F(PlayerShellTest, EndTimerCompletesAndTheNextPlayStartsAtZero) {
    // The end timer stands the engine by once and shows the dissolving word until SETTLE_MS later.
    // The next play counts from zero, so one second reads 00:01.
    mountWith({.duration = 10});
    shell->play();
    platform.advance(10'000);
    EXPECT_FALSE(shell->playing());
    EXPECT_EQ(view().status, STATUS_COMPLETED);
    EXPECT_EQ(view().fieldWord, FIELD_DISSOLVING);
    EXPECT_EQ(audio.standbys, 1);
    platform.advance(SETTLE_MS);
    EXPECT_EQ(view().fieldWord, FIELD_STANDBY);

    shell->play();
    frameAfter(1'000);
    EXPECT_EQ(view().clockText, "00:01 / 00:10");
    EXPECT_DOUBLE_EQ(shell->elapsedSeconds(), 1);
}

TEST_F(PlayerShellTest, RestartWhilePlayingReturnsToZeroAndReArmsTheFullDuration) {
    mountWith({.duration = 120});
    shell->play();
    frameAfter(50'000);
    // The fader is moved to 0.3 so the test can check that restart sends the level target home.
    shell->setFader("level", 0.3);
    const std::size_t appliedBefore = applied.size();

    // Restart while playing applies the recipe once more, keeps playing and re-arms the full 120
    // s: still playing at 119 s, ended at 120 s.
    shell->pressRestart();
    EXPECT_TRUE(shell->playing());
    EXPECT_EQ(applied.size(), appliedBefore + 1);
    EXPECT_EQ(view().clockText, "00:00 / 02:00");
    EXPECT_DOUBLE_EQ(shell->runtimeSnapshot().target.level, PLAYER_LEVEL_DEFAULT);

    platform.advance(119'000);
    EXPECT_TRUE(shell->playing());
    platform.advance(1'000);
    EXPECT_FALSE(shell->playing());
}

TEST_F(PlayerShellTest, RestartButtonFromReadyPlays) {
    mountWith({.duration = 0});
    // Restart from the ready state starts playback as well.
    shell->pressRestart();
    EXPECT_TRUE(shell->playing());
    EXPECT_EQ(view().playButtonText, PAUSE_TEXT);
}

TEST_F(PlayerShellTest, ClockFormatFloorsAndPads) {
    // Seconds are floored, both fields are padded to two digits, minutes have no upper limit, and
    // a negative time shows as zero.
    EXPECT_EQ(formatClock(0), "00:00");
    EXPECT_EQ(formatClock(59.999), "00:59");
    EXPECT_EQ(formatClock(600), "10:00");
    EXPECT_EQ(formatClock(6000), "100:00");
    EXPECT_EQ(formatClock(-3), "00:00");
}

// ---------------------------------------------------------------------------------------------
// Field words and the audio device

TEST_F(PlayerShellTest, FieldWordFollowsArrivalThenTheAmplitudeWithAGap) {
    mountWith({});
    shell->play();
    audio.amplitude = 0.2;
    // The arrival word holds for the first second whatever the amplitude is.
    frameAfter(1'000);
    EXPECT_EQ(view().fieldWord, FIELD_ARRIVING);
    struct Step {
        double amp;
        std::string_view word;
    };
    // The steps trace a gap between two thresholds: held stays held down to 0.045 and changes to
    // settling only at 0.01. Settling stays settling at 0.05 and returns to held only at 0.07.
    for (const Step& step :
         {Step{0.2, FIELD_HELD}, Step{0.045, FIELD_HELD}, Step{0.01, FIELD_SETTLING},
          Step{0.05, FIELD_SETTLING}, Step{0.07, FIELD_HELD}}) {
        audio.amplitude = step.amp;
        frameAfter(1'000);
        EXPECT_EQ(view().fieldWord, step.word) << "amp " << step.amp;
        EXPECT_DOUBLE_EQ(view().amp, step.amp);
    }
}

TEST_F(PlayerShellTest, ReducedMotionHoldsAfterArrivalAndNeverSettles) {
    // With reduced motion, the arrival word lasts exactly ARRIVAL_MS. After that the word is held
    // for a whole minute of zero amplitude.
    options.reduceMotion = true;
    mountWith({});
    shell->play();
    audio.amplitude = 0;
    frameAfter(ARRIVAL_MS - 1);
    EXPECT_EQ(view().fieldWord, FIELD_ARRIVING);
    frameAfter(1);
    EXPECT_EQ(view().fieldWord, FIELD_HELD);
    frameAfter(60'000);
    EXPECT_EQ(view().fieldWord, FIELD_HELD);
}

TEST_F(PlayerShellTest, ReducedMotionArrivalTimerDoesNotOutliveAPause) {
    // Pausing before ARRIVAL_MS must cancel the arrival timer; otherwise its firing would turn the
    // dissolving word back to held.
    options.reduceMotion = true;
    mountWith({});
    shell->play();
    shell->pause();
    platform.advance(ARRIVAL_MS);
    EXPECT_EQ(view().fieldWord, FIELD_DISSOLVING);
}

struct DeviceFailure {
    const char* name;
    // Each case makes the device fail in one way: resume refuses, engage refuses, or engage
    // throws.
    bool resume, engage, throws;
};

class PlayerShellDevice : public PlayerShellTest,
                          public testing::WithParamInterface<DeviceFailure> {};

TEST_P(PlayerShellDevice, FailingDeviceKeepsTheShellReady) {
    mountWith({.duration = 60});
    audio.resumeWorks = GetParam().resume;
    audio.engageWorks = GetParam().engage;
    audio.engageThrows = GetParam().throws;
    shell->play();
    EXPECT_FALSE(shell->playing());
    EXPECT_EQ(view().status, STATUS_AUDIO_DEVICE);
    EXPECT_EQ(view().statusTone, StatusTone::Warn);
    EXPECT_EQ(view().playButtonText, PLAY_TEXT);
    EXPECT_FALSE(platform.hasTimerDueWithin(1e9)) << "no end timer without sound";

    // The fake is replaced in place, which also clears its records. The shell keeps the same
    // object, so the next play meets a working device.
    audio = FakeAudio{};
    shell->play();
    EXPECT_TRUE(shell->playing());
    EXPECT_NE(view().status, STATUS_AUDIO_DEVICE);
}

INSTANTIATE_TEST_SUITE_P(Failures, PlayerShellDevice,
                         testing::Values(DeviceFailure{"Resume", false, true, false},
                                         DeviceFailure{"Engage", true, false, false},
                                         DeviceFailure{"EngageThrows", true, true, true}),
                         [](const testing::TestParamInfo<DeviceFailure>& param) {
                             return param.param.name;
                         });

// ---------------------------------------------------------------------------------------------
// Ways an Edition arrives

TEST_F(PlayerShellTest, DroppedFilesOpenOnlyWhenTheFirstIsAnEdition) {
    mountQuiet();
    // Only the first dropped file counts. A .txt name is refused even when its text is an edition,
    // and an empty drop opens nothing.
    EXPECT_FALSE(shell->dropFiles({{"notes.txt", std::nullopt, editionText()}}));
    EXPECT_FALSE(shell->dropFiles({}));
    EXPECT_FALSE(shell->current().has_value());

    // An upper-case extension is accepted, and the second, non-edition file is ignored.
    EXPECT_TRUE(shell->dropFiles({{"NIGHT.TOVU", std::nullopt, editionText()}, {"b.txt", {}, {}}}));
    EXPECT_EQ(view().title, "Dusk");

    platform.files["/d/second.tovu"] = editionText({.title = "Second"});
    // A dropped file that has a path and no text is read from the platform by that path.
    EXPECT_TRUE(shell->dropFiles({{"second.tovu", "/d/second.tovu", std::nullopt}}));
    EXPECT_EQ(view().title, "Second");
}

TEST_F(PlayerShellTest, OpenDialogOpensTheChosenPathAndIgnoresCancel) {
    mountQuiet();
    // With no dialog answer (a cancel), openDialog returns false and the status still invites an
    // open.
    EXPECT_FALSE(shell->openDialog());
    EXPECT_EQ(view().status, STATUS_OPEN_TO_BEGIN);
    platform.files["/d/a.tovu"] = editionText();
    platform.dialogAnswer = "/d/a.tovu";
    EXPECT_TRUE(shell->openDialog());
    EXPECT_EQ(view().status, STATUS_READY);
}

TEST_F(PlayerShellTest, LibraryRowOpensWithoutItsFileAndRemovalNeverOpens) {
    mountQuiet();
    platform.files["/d/dusk.tovu"] = editionText({.duration = 300});
    ASSERT_TRUE(shell->openPath("/d/dusk.tovu"));
    const std::string id = shell->current()->id;
    // Clearing the files and opening another edition means the next openRow can succeed only from
    // what the library stored. The unchanged reads count confirms no file was read.
    platform.files.clear();
    shell->openText(editionText({.title = "Other"}), "other.tovu");

    const int readsBefore = platform.reads;
    EXPECT_TRUE(shell->openRow(id));
    EXPECT_EQ(platform.reads, readsBefore);
    EXPECT_EQ(shell->current()->id, id);
    EXPECT_EQ(view().title, "Dusk");
    EXPECT_EQ(view().clockText, "00:00 / 05:00");
    EXPECT_EQ(shell->library().find(id).value()["path"], "/d/dusk.tovu");

    const std::size_t appliedBefore = applied.size();
    // Removing the row applies nothing, and afterwards openRow for that id fails.
    shell->removeRow(id);
    EXPECT_EQ(applied.size(), appliedBefore);
    EXPECT_FALSE(shell->library().find(id).has_value());
    EXPECT_FALSE(shell->openRow(id));
}

TEST_F(PlayerShellTest, ReceivedListShowsGroupsAndEmptiesAfterTheLastRemoval) {
    // Empty store and no default text: nothing is received until an open, and removing the last
    // row empties the list again.
    mount();
    EXPECT_TRUE(view().received.empty());
    shell->openText(editionText(), "dusk.tovu");
    ASSERT_EQ(view().received.size(), 1u);
    ASSERT_EQ(view().received[0].rows.size(), 1u);
    EXPECT_EQ(view().received[0].rows[0].title, "Dusk");
    EXPECT_EQ(view().received[0].rows[0].author, "Ada");
    shell->removeRow(view().received[0].rows[0].id);
    EXPECT_TRUE(view().received.empty());
    EXPECT_TRUE(shell->current().has_value()) << "the open Edition stays open";
}

TEST_F(PlayerShellTest, SamePathDeliveredAgainReopensAndSendsTheLeansHome) {
    mountQuiet();
    platform.files["/d/dusk.tovu"] = editionText({.beat = 6});
    // Open, play, lean VEIL to 1.5 and press band 6, then deliver the same path again.
    ASSERT_TRUE(shell->openDocumentEvent("/d/dusk.tovu"));
    shell->play();
    shell->setFader("veil", 1.5);
    shell->pressBand(6);
    const std::size_t rows = shell->library().count();

    // The second delivery pauses and applies again (two applies in all). VEIL returns to 1 and the
    // beat to the authored 6, and no new row is added.
    ASSERT_TRUE(shell->openDocumentEvent("/d/dusk.tovu"));
    EXPECT_FALSE(shell->playing());
    EXPECT_EQ(applied.size(), 2u);
    const RuntimeSnapshot snapshot = shell->runtimeSnapshot();
    EXPECT_DOUBLE_EQ(snapshot.applied.veil, 1);
    EXPECT_DOUBLE_EQ(snapshot.applied.beat, 6);
    EXPECT_EQ(shell->library().count(), rows);
    EXPECT_DOUBLE_EQ(audio.beats.back(), 6);
}

// ---------------------------------------------------------------------------------------------
// Listener adjustments

TEST_F(PlayerShellTest, FaderEasesOverFramesAndStopsWhenSettled) {
    mountWith({.cutoff = 2000});
    audio.cutoffs.clear();
    // VEIL 1.5 against a 2000 Hz cutoff targets 3000. The first frame moves DEFAULT_EASE of the
    // 0.5 gap, giving 2000 × (1 + 0.5 × DEFAULT_EASE), and later frames close the rest.
    shell->setFader("veil", 1.5);
    EXPECT_TRUE(audio.cutoffs.empty()) << "nothing moves before the next frame";
    EXPECT_DOUBLE_EQ(view().faders[1].target, 1.5);
    shell->frame();
    ASSERT_EQ(audio.cutoffs.size(), 1u);
    EXPECT_NEAR(audio.cutoffs[0], 2000 * (1 + 0.5 * DEFAULT_EASE), 1e-6);
    for (int i = 0; i < 200; ++i) shell->frame();
    EXPECT_DOUBLE_EQ(audio.cutoffs.back(), 3000);
    const std::size_t settledCount = audio.cutoffs.size();
    shell->frame();
    EXPECT_EQ(audio.cutoffs.size(), settledCount) << "no work once settled";
    EXPECT_EQ(view().faders[1].valueText, "3.0k Hz");
}

TEST_F(PlayerShellTest, ReducedMotionFadersJump) {
    options.reduceMotion = true;
    mountWith({.chamber = 0.7});
    // With reduced motion, ROOM jumps at once. 0.7 × 1.8 would be 1.26, yet the test expects the
    // chamber sent and shown to stop at 1.
    shell->setFader("room", 1.8);
    EXPECT_DOUBLE_EQ(audio.chambers.back(), 1);
    EXPECT_EQ(view().faders[2].valueText, "1.00");
}

TEST_F(PlayerShellTest, FaderKeysStepFromTheTarget) {
    options.reduceMotion = true;
    mountWith({});
    // With the fine flag set, ArrowLeft steps the target down by 1/400. Home sends the level to 0,
    // shown as minus infinity dB with the word "dormant".
    EXPECT_TRUE(shell->faderKey("level", "ArrowLeft", true));
    EXPECT_DOUBLE_EQ(shell->runtimeSnapshot().target.level, PLAYER_LEVEL_DEFAULT - 1.0 / 400);
    EXPECT_TRUE(shell->faderKey("level", "Home", false));
    EXPECT_DOUBLE_EQ(audio.levels.back(), 0);
    EXPECT_EQ(view().faders[0].valueText, "\u2212\u221E dB");
    EXPECT_EQ(view().faders[0].word, "dormant");
    // An unknown key and a fader name with no key handling both return false.
    EXPECT_FALSE(shell->faderKey("level", "a", false));
    EXPECT_FALSE(shell->faderKey("beat", "Home", false));
}

TEST_F(PlayerShellTest, BandsAndModesLightWhatIsApplied) {
    // Beat 7.83 with monaural delivery lights the band labelled "SCHU 7.83" and the second mode.
    mountWith({.beat = 7.83, .beatMode = "monaural"});
    auto litBands = [this] {
        std::vector<std::string> lit;
        for (const BandButtonView& band : view().bands) {
            if (band.lit) lit.push_back(band.label);
        }
        return lit;
    };
    EXPECT_THAT(litBands(), testing::ElementsAre("SCHU 7.83"));
    EXPECT_TRUE(view().modes[1].lit);
    EXPECT_EQ(view().beatNote, BEAT_DELIVERIES[1].note);

    // Isochronic delivery with band 0 sends beat 0 and shows the note specific to isochronic at
    // zero.
    shell->pressMode("isochronic");
    shell->pressBand(0);
    EXPECT_THAT(litBands(), testing::ElementsAre("OFF"));
    EXPECT_EQ(audio.modes.back(), "isochronic");
    EXPECT_DOUBLE_EQ(audio.beats.back(), 0);
    EXPECT_EQ(view().beatNote, ISOCHRONIC_OFF_NOTE);

    // "stereo" is not a mode, so the last mode sent stays isochronic.
    shell->pressMode("stereo");
    EXPECT_EQ(audio.modes.back(), "isochronic");
}

// ---------------------------------------------------------------------------------------------
// Daylight, projection, notifications

TEST_F(PlayerShellTest, DaylightIsReadStoredAndSurvivesARefusedWrite) {
    // A stored "1" mounts in daylight, and toggling writes "0".
    store->setItem(DAYLIGHT_KEY, "1");
    mountQuiet();
    EXPECT_TRUE(view().daylight);
    EXPECT_EQ(view().daylightButtonText, DAYLIGHT_ON_TEXT);
    shell->toggleDaylight();
    EXPECT_EQ(store->getItem(DAYLIGHT_KEY), "0");

    shell.reset();
    // A store constructed with 0 refuses the write, yet the view still toggles daylight on.
    store = std::make_unique<core::MemoryKeyValueStore>(0);
    mount();
    EXPECT_FALSE(view().daylight);
    shell->toggleDaylight();
    EXPECT_TRUE(view().daylight);
    EXPECT_EQ(view().daylightButtonText, DAYLIGHT_ON_TEXT);
}

TEST_F(PlayerShellTest, ProjectionStandsAloneWhenThePlatformRefuses) {
    mountQuiet();
    // Two frames at mount get past the first-frame work before the remeasure count is read.
    shell->frame();
    shell->frame();
    const int remeasuresAtMount = platform.remeasures;
    // The platform refuses fullscreen, but projection still turns on. Turning it off calls
    // leaveFullscreen zero times, since fullscreen was never entered.
    platform.fullscreenAllowed = false;
    shell->setFullscreen(true);
    EXPECT_TRUE(view().projection);
    shell->setFullscreen(false);
    EXPECT_FALSE(view().projection);
    EXPECT_EQ(platform.fullscreenLeaves, 0) << "never entered, nothing to leave";
    // Both changes fall before the next two frames. The remeasure arrives on the second frame, not
    // the first.
    shell->frame();
    EXPECT_EQ(platform.remeasures, remeasuresAtMount);
    shell->frame();
    EXPECT_EQ(platform.remeasures, remeasuresAtMount + 1) << "two changes, one remeasure";

    platform.fullscreenAllowed = true;
    shell->setFullscreen(true);
    // When the platform reports leaving fullscreen, projection turns off, and the later
    // setFullscreen(false) does not call leaveFullscreen again.
    shell->platformLeftFullscreen();
    EXPECT_FALSE(view().projection);
    shell->setFullscreen(false);
    EXPECT_EQ(platform.fullscreenLeaves, 0);
}

TEST_F(PlayerShellTest, ViewChangesAreAnnouncedOncePerOperation) {
    mountQuiet();
    int announcements = 0;
    // The counter is hooked in after mount, so only the open and the frames below are counted.
    shell->onViewChanged = [&] { ++announcements; };
    shell->openText(editionText(), "dusk.tovu");
    EXPECT_EQ(announcements, 1);
    // The first frame after the open may announce, since it selects CYMATICS. The second changes
    // only the amplitude and must not announce.
    audio.amplitude = 0.5;
    shell->frame();  // CYMATICS selection
    const int afterFirstFrame = announcements;
    shell->frame();
    EXPECT_EQ(announcements, afterFirstFrame) << "amplitude alone is not announced";
}

}  // namespace
}  // namespace tovu::model

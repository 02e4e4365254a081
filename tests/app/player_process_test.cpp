// The real tovu-player, started as a user would start it (offscreen, no audio device).
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "host/single_instance.h"
#include "player_folders.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Every launch runs this built binary with --audio=null placed before its own arguments, so none
// of these tests needs a sound device.
const QString PLAYER = QStringLiteral(TOVU_BINARY_DIR "/app/tovu-player");

// Owns every process it starts as a raw pointer in processes_; the pointers stay valid for the
// whole test and are deleted only in TearDown, so a test may keep using one after it has exited.
class PlayerProcess : public PlayerFoldersTest {
  protected:
    PlayerProcess() : PlayerFoldersTest("tovu-player") {}

    // Any player still running is killed and awaited before the base TearDown removes the
    // temporary tree, so a live process never holds the socket or data folders being deleted.
    void TearDown() override {
        for (auto* process : processes_) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(5000);
            }
            delete process;
        }
        PlayerFoldersTest::TearDown();
    }

    // The environment defaults to the private folders of playerEnvironment unless a caller passes
    // its own, and an empty working directory leaves the test's own in place. A failed start is
    // only an EXPECT, so the process is still returned and still tracked for cleanup.
    QProcess* launch(const QStringList& arguments, const fs::path& workingDirectory = {},
                     std::optional<QProcessEnvironment> environment = std::nullopt) {
        auto* process = new QProcess();
        processes_.push_back(process);
        process->setProcessEnvironment(environment.value_or(playerEnvironment()));
        if (!workingDirectory.empty())
            process->setWorkingDirectory(QString::fromStdString(workingDirectory.string()));
        process->start(PLAYER, QStringList{"--audio=null"} + arguments);
        EXPECT_TRUE(process->waitForStarted(10000));
        return process;
    }

    // Waits until the program answers on its socket.
    tovu::core::Json waitForWindow() {
        // 200 tries 50 ms apart give the program about ten seconds to open its socket; on success
        // the "ok" member of the window answer is returned, otherwise an empty Json after
        // recording a failure.
        for (int attempt = 0; attempt < 200; ++attempt) {
            if (auto answer = request({{"op", "window"}})) return (*answer)["ok"];
            std::this_thread::sleep_for(50ms);
        }
        ADD_FAILURE() << "the player never answered";
        return {};
    }

    std::vector<QProcess*> processes_;
};

TEST_F(PlayerProcess, OpensItsWindowPreparesFoldersAndTakesASecondLaunch) {
    QProcess* first = launch({});
    const auto window = waitForWindow();
    EXPECT_EQ(window["title"], "UVRA Player");
    EXPECT_EQ(window["width"], 1440);
    EXPECT_EQ(window["height"], 900);
    for (const char* shelf :
         {"Sessions", "Banks", "Room Prints", "Recordings", "Exports", "Recovery"})
        EXPECT_TRUE(fs::is_directory(dataRoot_ / shelf)) << shelf;

    // The document sits in a folder unknown to the first instance and is named relatively, so the
    // second launch must resolve it against its own working directory before handing it over and
    // exiting 0.
    const fs::path elsewhere = temp_ / "elsewhere";
    fs::create_directories(elsewhere);
    std::ofstream(elsewhere / "Night.TOVU") << "{\"format\":\"tovu.moment\"}";
    QProcess* second = launch({"Night.TOVU"}, elsewhere);
    ASSERT_TRUE(second->waitForFinished(10000));
    EXPECT_EQ(second->exitCode(), 0);
    // The second and third launches both finish because the first instance already holds the
    // socket.
    QProcess* third = launch({});  // no document: nothing emitted, the window is raised
    ASSERT_TRUE(third->waitForFinished(10000));

    // Exactly one event: the third launch, with no document, must add none.
    const auto events = (*request({{"op", "openDocumentEvents"}}))["ok"];
    ASSERT_EQ(events.size(), 1u);
    const std::string path = events[0].get<std::string>();
    EXPECT_EQ(fs::path(path).filename(), "Night.TOVU");
    const auto read = (*request(
        {{"op", "invoke"}, {"command", "read_text_document"}, {"args", {{"path", path}}}}));
    EXPECT_EQ(read["ok"]["ok"], "{\"format\":\"tovu.moment\"}");
    // A positive frame count shows the frame loop was running while the other launches came and
    // went.
    const auto frames = (*request({{"op", "frames"}}))["ok"];
    EXPECT_GT(frames["count"].get<double>(), 0);

    EXPECT_TRUE(request({{"op", "quit"}}).has_value());
    ASSERT_TRUE(first->waitForFinished(10000));
    EXPECT_EQ(first->exitCode(), 0);
    // Its shipped assets were found beside it, whatever folder it was started from.
    const QString errors = QString::fromUtf8(first->readAllStandardError());
    EXPECT_FALSE(errors.contains("synthesized room")) << errors.toStdString();
}

TEST_F(PlayerProcess, SaysSoWhenItsShippedAssetsAreMissing) {
    // TOVU_ASSETS names a folder that is never created, so the player must still open its window,
    // name that folder on stderr and report the synthesized room exactly once.
    QProcessEnvironment environment = playerEnvironment();
    const fs::path nowhere = temp_ / "no-assets";
    environment.insert("TOVU_ASSETS", QString::fromStdString(nowhere.string()));
    QProcess* player = launch({}, temp_, environment);
    EXPECT_EQ(waitForWindow()["title"], "UVRA Player");
    request({{"op", "quit"}});
    ASSERT_TRUE(player->waitForFinished(10000));
    const QString errors = QString::fromUtf8(player->readAllStandardError());
    EXPECT_TRUE(errors.contains(
        QString::fromStdString("TOVU: the shipped assets folder " + nowhere.string())))
        << errors.toStdString();
    EXPECT_EQ(errors.count("synthesized room"), 1) << errors.toStdString();
}

// The desktop's own "no animations" reaches the Player at start as --reduce-motion does; a
// desktop that says nothing leaves motion on.
TEST_F(PlayerProcess, TheDesktopsReducedMotionIsReadAtStart) {
    QProcessEnvironment environment = playerEnvironment();
    // No gsettings to ask: only the private kdeglobals speaks.
    fs::create_directories(temp_ / "bin");
    environment.insert("PATH", QString::fromStdString((temp_ / "bin").string()));
    // The false pass runs first because the kdeglobals written in the true pass stays in the
    // config folder for the rest of the test.
    for (const bool reduced : {false, true}) {
        if (reduced) {
            fs::create_directories(temp_ / "config");
            // An animation duration factor of 0 is the desktop's no-animations setting, which must
            // appear as reduceMotion in the shell view.
            std::ofstream(temp_ / "config/kdeglobals") << "[KDE]\nAnimationDurationFactor=0\n";
        }
        QProcess* player = launch({}, {}, environment);
        waitForWindow();
        const auto shell = request({{"op", "shell"}});
        ASSERT_TRUE(shell.has_value());
        EXPECT_EQ((*shell)["ok"]["reduceMotion"], reduced);
        request({{"op", "quit"}});
        ASSERT_TRUE(player->waitForFinished(10000));
    }
}

TEST_F(PlayerProcess, StillOpensWhenTheDataFoldersCannotBeMade) {
    // A plain file where the data root folder belongs makes creating the folders fail, yet the
    // window must still open and stderr must say why.
    fs::create_directories(temp_ / "Documents");
    std::ofstream(temp_ / "Documents/TOVU") << "a file where the folder should be";
    QProcess* player = launch({});
    EXPECT_EQ(waitForWindow()["title"], "UVRA Player");
    request({{"op", "quit"}});
    ASSERT_TRUE(player->waitForFinished(10000));
    const QString errors = QString::fromUtf8(player->readAllStandardError());
    EXPECT_TRUE(errors.contains("TOVU: could not prepare the data folders: "))
        << errors.toStdString();
}

TEST_F(PlayerProcess, ACrashedFirstInstanceDoesNotBlockTheNextStart) {
    QProcess* crashed = launch({});
    waitForWindow();
    crashed->kill();  // SIGKILL: lock file and socket are left behind
    ASSERT_TRUE(crashed->waitForFinished(10000));
    QProcess* next = launch({});
    EXPECT_EQ(waitForWindow()["title"], "UVRA Player");
    // The new instance must both answer and still be running, so the stale lock and socket were
    // taken over rather than treated as a live first instance.
    EXPECT_EQ(next->state(), QProcess::Running);
}

// --observe=performance: HANDMADE's footer shows the sensing rates instead of its detail.
TEST_F(PlayerProcess, ObservePerformanceShowsHandmadesSensingRates) {
    for (const bool observe : {false, true}) {
        SCOPED_TRACE(observe);
        QProcess* player = launch(observe ? QStringList{"--observe=performance"} : QStringList{});
        waitForWindow();
        // The footer may be empty until the lens has settled, so it is polled up to 100 times at
        // 50 ms intervals.
        ASSERT_TRUE(request({{"op", "setLens"}, {"index", 12}}).has_value());
        std::string footer;
        for (int attempt = 0; attempt < 100 && footer.empty(); ++attempt) {
            std::this_thread::sleep_for(50ms);
            footer = (*request({{"op", "hand"}}))["ok"]["footer"].get<std::string>();
        }
        if (observe) {
            // rfind with position 0 tests for a prefix: only the start of the footer is fixed,
            // while the rates after it vary from run to run.
            EXPECT_EQ(footer.rfind("OBSERVE · RENDER ", 0), 0u) << footer;
        } else {
            EXPECT_EQ(footer, "PRESS INSIDE THE APERTURE TO OPEN THE LOCAL HAND SENSOR");
        }
        request({{"op", "quit"}});
        ASSERT_TRUE(player->waitForFinished(10000));
    }
}

}  // namespace

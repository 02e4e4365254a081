// The real tovu-player on a PulseAudio server (CI: scripts/audio-device.sh) with a sink of the
// test's own standing for headphones: the Player plays there when named at start, follows a
// new choice while playing, and when the headphones go away it stands the Edition by with the
// audio-device message and holds the clock, its stream ended rather than moved to the default
// sink; when they come back, play resumes. Skipped without a server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QProcess>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "core/json.h"
#include "player_folders.h"
#include "support/pulse_server.h"

using namespace std::chrono_literals;
using tovu::core::Json;

namespace {

const QString PLAYER = QStringLiteral(TOVU_BINARY_DIR "/app/tovu-player");
const char* AUDIO_DEVICE_MESSAGE = "The audio device could not be opened.";

using tovu::testing::shellOutput;
using tovu::testing::TestSink;

// The sinks the streams of process `pid` play on.
std::vector<std::string> sinksOfStreams(qint64 pid) {
    std::vector<std::string> sinks;
    for (const auto& stream : tovu::testing::streamsOf(pid)) sinks.push_back(stream.sink);
    return sinks;
}

std::string defaultSinkIndex() {
    const std::string name = shellOutput("pactl get-default-sink");
    return shellOutput("pactl list short sinks | awk '$2 == \"" + name + "\" {print $1}'");
}

class PlayerOutputDevice : public PlayerFoldersTest {
  protected:
    PlayerOutputDevice() : PlayerFoldersTest("tovu-output") {}

    void SetUp() override {
        PlayerFoldersTest::SetUp();
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (!tovu::testing::pulseServerAnswers() || runtime == nullptr)
            GTEST_SKIP() << "no PulseAudio server";
        // The Player gets a runtime folder of its own; the server stays where it is.
        server_ = std::string("unix:") + runtime + "/pulse/native";
        phones_ = std::make_unique<TestSink>("playerphones");
        ASSERT_TRUE(phones_->loaded());
        description_ = phones_->description();
    }
    void TearDown() override {
        if (player_ && player_->state() != QProcess::NotRunning) {
            player_->kill();
            player_->waitForFinished(5000);
        }
        phones_.reset();
        PlayerFoldersTest::TearDown();
    }

    void launch(const std::string& audio) {
        player_ = std::make_unique<QProcess>();
        QProcessEnvironment environment = playerEnvironment();
        environment.insert("PULSE_SERVER", QString::fromStdString(server_));
        player_->setProcessEnvironment(environment);
        player_->start(PLAYER, QStringList{QString::fromStdString("--audio=" + audio)});
        ASSERT_TRUE(player_->waitForStarted(10000));
        for (int attempt = 0; attempt < 200; ++attempt) {
            if (request({{"op", "window"}})) return;
            std::this_thread::sleep_for(50ms);
        }
        FAIL() << "the player never answered";
    }

    template <class Predicate>
    bool waitFor(Predicate done, std::chrono::milliseconds limit) {
        return tovu::testing::waitUntil(done, limit, 50ms);
    }
    bool playing() { return shell()["playText"] == "STANDBY"; }
    std::vector<std::string> streams() { return sinksOfStreams(player_->processId()); }

    std::string server_, description_;
    std::unique_ptr<TestSink> phones_;
    std::unique_ptr<QProcess> player_;
};

TEST_F(PlayerOutputDevice, UnpluggedHeadphonesStandTheEditionByAndTheirReturnResumesIt) {
    ASSERT_NO_FATAL_FAILURE(launch("device:" + description_));
    Json view = shell();
    ASSERT_EQ(view["title"], "Threshold");
    EXPECT_EQ(view["outputDevice"], description_);

    call({{"op", "play"}});
    ASSERT_TRUE(waitFor(
        [&] {
            return call({{"op", "engine"}})["peak"].get<double>() > 0.01;
        },
        10s))
        << "nothing left the limiter";
    EXPECT_EQ(streams(), std::vector<std::string>{phones_->index()}) << "not on the headphones";

    // The headphones go: standby with the message, the clock held, nothing on the other sink.
    phones_->unload();
    ASSERT_TRUE(waitFor([&] { return !playing(); }, 5s));
    view = shell();
    EXPECT_EQ(view["status"], AUDIO_DEVICE_MESSAGE);
    EXPECT_EQ(view["tone"], "warn");
    EXPECT_TRUE(view["outputLost"].get<bool>());
    EXPECT_FALSE(call({{"op", "engine"}})["engaged"].get<bool>());
    EXPECT_TRUE(waitFor([&] { return streams().empty(); }, 2s)) << "the stream was moved";
    const Json heldAt = call({{"op", "engine"}})["currentTime"];
    const std::string clock = view["clock"];
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(shell()["clock"], clock);
    EXPECT_EQ(call({{"op", "engine"}})["currentTime"], heldAt) << "the graph went on rendering";
    EXPECT_TRUE(streams().empty());

    // They come back: play resumes on them by itself.
    phones_->load();
    ASSERT_TRUE(waitFor([&] { return playing(); }, 5s));
    view = shell();
    EXPECT_EQ(view["status"], "");
    EXPECT_FALSE(view["outputLost"].get<bool>());
    EXPECT_TRUE(call({{"op", "engine"}})["engaged"].get<bool>());
    EXPECT_TRUE(
        waitFor([&] { return streams() == std::vector<std::string>{phones_->index()}; }, 3s));
    EXPECT_TRUE(waitFor([&] { return shell()["clock"] != clock; }, 3s));

    // A new choice while playing: the stream re-opens on the system default and plays on.
    view = call({{"op", "outputDevice"}, {"name", ""}});
    EXPECT_EQ(view["outputButton"], "OUTPUT · DEFAULT");
    EXPECT_EQ(view["playText"], "STANDBY");
    EXPECT_TRUE(
        waitFor([&] { return streams() == std::vector<std::string>{defaultSinkIndex()}; }, 3s));
    // And losing the headphones now is no loss: they are not where the sound goes.
    phones_->unload();
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(playing());
    call({{"op", "quit"}});
    EXPECT_TRUE(player_->waitForFinished(10000));
}

TEST_F(PlayerOutputDevice, ARememberedDeviceThatIsNotConnectedFallsBackQuietly) {
    ASSERT_NO_FATAL_FAILURE(launch("device"));
    const Json devices = call({{"op", "outputDevices"}});
    ASSERT_TRUE(devices.is_array() && !devices.empty());
    EXPECT_TRUE(devices[0]["isDefault"].get<bool>());
    bool listed = false;
    for (const Json& device : devices) listed = listed || device["name"] == description_;
    EXPECT_TRUE(listed) << devices.dump();
    call({{"op", "outputDevice"}, {"name", description_}});
    call({{"op", "quit"}});
    ASSERT_TRUE(player_->waitForFinished(10000));

    // Next time the headphones are not there: the default plays, and the status says so calmly.
    phones_->unload();
    ASSERT_NO_FATAL_FAILURE(launch("device"));
    Json view = shell();
    EXPECT_EQ(view["outputDevice"], description_);
    // A second start opens nothing by itself: Threshold again, from its received row.
    const Json rows = call({{"op", "library"}});
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_TRUE(call({{"op", "openRow"}, {"id", rows[0]["id"]}})["opened"].get<bool>());
    call({{"op", "play"}});
    ASSERT_TRUE(waitFor([&] { return shell()["status"] != ""; }, 5s));
    view = shell();
    EXPECT_EQ(view["status"],
              "“" + description_ + "” is not connected — playing on the system default.");
    EXPECT_EQ(view["tone"], "");
    EXPECT_EQ(view["playText"], "STANDBY");
    call({{"op", "quit"}});
    EXPECT_TRUE(player_->waitForFinished(10000));
}

}  // namespace

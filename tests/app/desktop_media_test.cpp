// The real tovu-player on a private session bus (this program runs under dbus-run-session):
// playerctl drives it through MPRIS2 and reads the open Edition's metadata, and a fake screen
// saver on the same bus sees the screen held while it plays and let go on pause, stop, the end
// of the Edition and quit.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDeadlineTimer>
#include <QImage>
#include <QProcess>
#include <QUrl>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/base64.h"
#include "core/json.h"
#include "player_folders.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tovu::core::Json;

const QString PLAYER = QStringLiteral(TOVU_BINARY_DIR "/app/tovu-player");
const fs::path THRESHOLD =
    (fs::path(TOVU_TEST_DATA_DIR) / "../../assets/editions/Threshold.tovu").lexically_normal();

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// org.freedesktop.ScreenSaver as a desktop serves it, keeping a log of what it was asked.
class FakeScreenSaver final : public QDBusVirtualObject {
  public:
    struct Call {
        std::string method;
        std::uint32_t cookie;
        std::string application;
    };

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() != "org.freedesktop.ScreenSaver") return false;
        std::lock_guard lock(mutex_);
        if (message.member() == "Inhibit" && message.arguments().size() == 2) {
            const std::uint32_t cookie = next_++;
            held_.insert(cookie);
            calls_.push_back({"Inhibit", cookie, message.arguments()[0].toString().toStdString()});
            connection.send(message.createReply(QVariant::fromValue(cookie)));
            return true;
        }
        if (message.member() == "UnInhibit" && message.arguments().size() == 1) {
            const std::uint32_t cookie = message.arguments()[0].toUInt();
            held_.erase(cookie);
            calls_.push_back({"UnInhibit", cookie, {}});
            connection.send(message.createReply());
            return true;
        }
        return false;
    }

    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::size_t held() const {
        std::lock_guard lock(mutex_);
        return held_.size();
    }

  private:
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
    std::set<std::uint32_t> held_;
    std::uint32_t next_ = 41;
};

// Lets the bus deliver while waiting for `done`.
bool waitFor(const std::function<bool()>& done, int ms = 10000) {
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

class DesktopMediaTest : public PlayerFoldersTest {
  protected:
    DesktopMediaTest() : PlayerFoldersTest("tovu-media") {}

    void SetUp() override {
        PlayerFoldersTest::SetUp();
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected())
            << "run this program under dbus-run-session";
        bus_.registerVirtualObject("/org/freedesktop/ScreenSaver", &screenSaver_);
        ASSERT_TRUE(bus_.registerService("org.freedesktop.ScreenSaver"));
    }

    void TearDown() override {
        if (player_.state() != QProcess::NotRunning) {
            player_.kill();
            player_.waitForFinished(5000);
        }
        bus_.unregisterService("org.freedesktop.ScreenSaver");
        bus_.unregisterObject("/org/freedesktop/ScreenSaver");
        PlayerFoldersTest::TearDown();
    }

    void launch(const fs::path& edition) {
        player_.setProcessEnvironment(playerEnvironment());
        player_.start(PLAYER, {"--audio=null", QString::fromStdString(edition.string())});
        ASSERT_TRUE(player_.waitForStarted(10000));
        ASSERT_TRUE(waitFor([&] { return shell().value("playEnabled", false); }))
            << "the Edition never opened";
        // The player's name appears once the shell is mounted.
        ASSERT_TRUE(waitFor([&] { return playerctl({"status"}).status == 0; }))
            << "the media controls never appeared";
    }

    Json shell() {
        const auto answer = request({{"op", "shell"}});
        return answer && answer->contains("ok") ? (*answer)["ok"] : Json::object();
    }

    struct Run {
        int status = -1;
        std::string out;
    };
    Run playerctl(const QStringList& arguments) {
        QProcess process;
        process.start("playerctl", QStringList{"--player=tovu"} + arguments);
        if (!process.waitForStarted(5000)) return {};
        // playerctl's own calls are answered by the player, not by this process: no need to
        // let the bus deliver here while it runs.
        if (!process.waitForFinished(10000)) return {};
        std::string out = process.readAllStandardOutput().toStdString();
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return {process.exitCode(), out};
    }

    bool statusBecomes(const std::string& status) {
        return waitFor([&] { return playerctl({"status"}).out == status; });
    }

    // An Edition of `seconds` with a small picture as its artwork.
    fs::path shortEditionWithArtwork(int seconds, std::string& png) {
        QImage picture(8, 8, QImage::Format_RGB32);
        picture.fill(QColor(0xc4, 0xa0, 0x6a));
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "PNG");
        png = bytes.toStdString();
        Json edition = tovu::core::parseJson(readText(THRESHOLD));
        edition["presentation"]["title"] = "Short Threshold";
        edition["presentation"]["duration"] = seconds;
        edition["presentation"]["artwork"] =
            "data:image/png;base64," +
            tovu::core::base64Encode(
                std::span(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()));
        const fs::path path = temp_ / "Short.tovu";
        std::ofstream(path) << tovu::core::toJsonText(edition);
        return path;
    }

    std::vector<std::string> methods() {
        std::vector<std::string> names;
        for (const auto& call : screenSaver_.calls()) names.push_back(call.method);
        return names;
    }

    QDBusConnection bus_ = QDBusConnection::sessionBus();
    FakeScreenSaver screenSaver_;
    QProcess player_;
};

TEST_F(DesktopMediaTest, PlayPauseFromTheDesktopTogglesThePlayerAndHoldsTheScreenWhilePlaying) {
    launch(THRESHOLD);
    EXPECT_EQ(playerctl({"metadata", "title"}).out, "Threshold");
    EXPECT_EQ(playerctl({"metadata", "artist"}).out, "Maren Halloway");
    EXPECT_EQ(playerctl({"status"}).out, "Stopped");
    EXPECT_EQ(screenSaver_.held(), 0u);

    ASSERT_EQ(playerctl({"play-pause"}).status, 0);
    ASSERT_TRUE(statusBecomes("Playing"));
    EXPECT_EQ(shell()["playText"], "STANDBY");
    ASSERT_TRUE(waitFor([&] { return screenSaver_.held() == 1; })) << "no inhibit on play";
    const auto taken = screenSaver_.calls().front();
    EXPECT_EQ(taken.method, "Inhibit");
    EXPECT_EQ(taken.application, "TOVU Player");

    ASSERT_EQ(playerctl({"play-pause"}).status, 0);
    ASSERT_TRUE(statusBecomes("Paused"));
    EXPECT_EQ(shell()["playText"], "ENGAGE");
    ASSERT_TRUE(waitFor([&] { return screenSaver_.held() == 0; })) << "no release on pause";
    EXPECT_EQ(screenSaver_.calls().back().cookie, taken.cookie);

    // Play and Stop: back at the sealed start, the screen let go.
    ASSERT_EQ(playerctl({"play"}).status, 0);
    ASSERT_TRUE(statusBecomes("Playing"));
    ASSERT_TRUE(waitFor([&] { return screenSaver_.held() == 1; }));
    ASSERT_EQ(playerctl({"stop"}).status, 0);
    ASSERT_TRUE(statusBecomes("Stopped"));
    EXPECT_EQ(shell()["clock"], "00:00");
    ASSERT_TRUE(waitFor([&] { return screenSaver_.held() == 0; })) << "no release on stop";

    // Quit while playing: the hold goes with the Player.
    ASSERT_EQ(playerctl({"play"}).status, 0);
    ASSERT_TRUE(waitFor([&] { return screenSaver_.held() == 1; }));
    request({{"op", "quit"}});
    ASSERT_TRUE(waitFor([&] { return player_.state() == QProcess::NotRunning; }));
    EXPECT_EQ(player_.exitCode(), 0);
    EXPECT_EQ(screenSaver_.held(), 0u) << "the hold outlived the Player";
    EXPECT_EQ(methods(), (std::vector<std::string>{"Inhibit", "UnInhibit", "Inhibit", "UnInhibit",
                                                   "Inhibit", "UnInhibit"}));
}

TEST_F(DesktopMediaTest, MetadataCarriesLengthAndArtworkAndTheEndLetsTheScreenGo) {
    std::string png;
    launch(shortEditionWithArtwork(2, png));
    EXPECT_EQ(playerctl({"metadata", "title"}).out, "Short Threshold");
    EXPECT_EQ(playerctl({"metadata", "mpris:length"}).out, "2000000");
    const std::string art = playerctl({"metadata", "mpris:artUrl"}).out;
    const QUrl url(QString::fromStdString(art));
    ASSERT_TRUE(url.isLocalFile()) << art;
    EXPECT_EQ(readText(url.toLocalFile().toStdString()), png);

    ASSERT_EQ(playerctl({"play"}).status, 0);
    ASSERT_TRUE(waitFor([&] { return screenSaver_.held() == 1; }));
    // The Edition ends by itself after two seconds: stopped, completed, the screen let go.
    ASSERT_TRUE(waitFor([&] { return screenSaver_.held() == 0; }, 15000))
        << "no release at the end";
    EXPECT_EQ(shell()["status"], "The session has completed.");
    EXPECT_TRUE(statusBecomes("Stopped"));
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// The whole road of an Edition through the real tovu-player: first launch opens the default
// Edition, ENGAGE sounds it, a refused document leaves the engine alone, and a second launch
// keeps the received list but opens nothing. Audio goes to a WAV file, the window offscreen.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/json.h"
#include "engine/moment.h"
#include "host/single_instance.h"
#include "player_folders.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tovu::core::Json;

namespace {

const QString PLAYER = QStringLiteral(TOVU_BINARY_DIR "/app/tovu-player");
const fs::path THRESHOLD =
    (fs::path(TOVU_TEST_DATA_DIR) / "../../assets/editions/Threshold.tovu").lexically_normal();

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The loudest sample of a finished WAV file.
double wavPeak(const fs::path& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) return -1;
    std::vector<float> block(4096);
    double peak = 0;
    sf_count_t got = 0;
    while ((got = sf_read_float(file, block.data(), static_cast<sf_count_t>(block.size()))) > 0)
        for (sf_count_t i = 0; i < got; ++i) peak = std::max(peak, std::fabs(double(block[i])));
    sf_close(file);
    return peak;
}

// Threshold's sealed state, re-sealed as if by another engine build.
std::string editionFromAnotherEngine() {
    Json edition = tovu::core::parseJson(readFile(THRESHOLD));
    Json recipe = tovu::engine::decodeToken(edition["token"].get<std::string>());
    recipe["m"]["engine"]["hash"] = "00000000";
    edition["token"] = tovu::engine::encodeToken(recipe);
    edition["name"] = "Threshold (elsewhere)";
    return edition.dump();
}

// Threshold's sealed state with a played instrument in chords mode.
std::string editionInChordsMode() {
    Json edition = tovu::core::parseJson(readFile(THRESHOLD));
    Json recipe = tovu::engine::openMoment(edition["token"].get<std::string>());
    recipe["played"]["instrument"] = "sawtooth";
    recipe["played"]["mode"] = "chords";
    edition["token"] = tovu::engine::sealMoment(recipe);
    edition["name"] = "Threshold (chords)";
    return edition.dump();
}

// What the frame loop did over a stretch of wall time: its frames, the frames it drew and the
// seconds its clocks advanced.
struct FrameSpan {
    double frames = 0;
    double drawn = 0;
    double clock = 0;
};

class PlayerEndToEnd : public PlayerFoldersTest {
  protected:
    PlayerEndToEnd() : PlayerFoldersTest("tovu-e2e") {}

    void TearDown() override {
        if (player_ && player_->state() != QProcess::NotRunning) {
            player_->kill();
            player_->waitForFinished(5000);
        }
        PlayerFoldersTest::TearDown();
    }

    void launch(const std::string& audio, const QStringList& more = {}) {
        player_ = std::make_unique<QProcess>();
        player_->setProcessEnvironment(playerEnvironment());
        player_->start(PLAYER, QStringList{QString::fromStdString("--audio=" + audio)} + more);
        ASSERT_TRUE(player_->waitForStarted(10000));
        for (int attempt = 0; attempt < 200; ++attempt) {
            if (request({{"op", "window"}})) return;
            std::this_thread::sleep_for(50ms);
        }
        FAIL() << "the player never answered";
    }

    void quit() {
        request({{"op", "quit"}});
        ASSERT_TRUE(player_->waitForFinished(10000));
        EXPECT_EQ(player_->exitCode(), 0) << player_->readAllStandardError().toStdString();
    }

    FrameSpan framesOver(std::chrono::milliseconds span) {
        const Json before = call({{"op", "frames"}});
        std::this_thread::sleep_for(span);
        const Json after = call({{"op", "frames"}});
        const auto delta = [&](const char* key) {
            return after[key].get<double>() - before[key].get<double>();
        };
        return FrameSpan{delta("count"), delta("drawn"), delta("clock")};
    }

    // Polls the shell view until `done` holds or `limit` passes; answers the last view.
    template <class Predicate>
    Json waitForShell(Predicate done, std::chrono::milliseconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        Json view = shell();
        while (!done(view) && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(100ms);
            view = shell();
        }
        return view;
    }

    std::unique_ptr<QProcess> player_;
};

TEST_F(PlayerEndToEnd, ThresholdOpensSoundsRefusesStrangersAndIsRememberedNotReopened) {
    ASSERT_TRUE(fs::exists(THRESHOLD)) << THRESHOLD;
    const fs::path wav = temp_ / "out.wav";
    ASSERT_NO_FATAL_FAILURE(launch("wav:" + wav.string()));

    // First launch with an empty library: the default Edition, ready and silent.
    Json view = shell();
    EXPECT_EQ(view["title"], "Threshold");
    EXPECT_EQ(view["status"], "Ready. Press ENGAGE when you are.");
    EXPECT_EQ(view["tone"], "");
    EXPECT_EQ(view["playText"], "ENGAGE");
    EXPECT_EQ(view["fieldWord"], "standby");
    EXPECT_TRUE(view["playEnabled"].get<bool>());
    EXPECT_FALSE(call({{"op", "engine"}})["engaged"].get<bool>());

    // ENGAGE: the transport, then sound out of the limiter, the clock and the field word.
    view = call({{"op", "play"}});
    EXPECT_EQ(view["playText"], "STANDBY");
    EXPECT_EQ(view["fieldWord"], "arriving");
    EXPECT_TRUE(view["veilLifted"].get<bool>());
    call({{"op", "engine"}});  // starts a fresh peak reading
    view = waitForShell([](const Json& v) { return v["fieldWord"] != "arriving"; }, 5000ms);
    EXPECT_EQ(view["fieldWord"], "held");
    EXPECT_NE(view["clock"], "00:00");
    const Json sounding = call({{"op", "engine"}});
    EXPECT_TRUE(sounding["engaged"].get<bool>());
    EXPECT_GT(sounding["peak"].get<double>(), 0.01) << "nothing left the limiter";
    EXPECT_GT(sounding["amp"].get<double>(), 0.06);
    // The render thread had nothing to drop while it played.
    const Json audio = call({{"op", "audio"}});
    EXPECT_EQ(audio.value("droppedParamEvents", -1), 0);
    EXPECT_EQ(audio.value("delayedReturns", -1), 0);
    EXPECT_EQ(audio.value("leakedReturns", -1), 0);

    // Refused documents: the listener's message in the warning tone, play disabled, and the
    // engine keeps what Threshold applied.
    const Json before = sounding["recipe"];
    fs::create_directories(dataRoot_ / "Sessions");
    const fs::path session = dataRoot_ / "Sessions/draft.tovu";
    std::ofstream(session) << R"({"format":"tovu.session","v":2,"state":{}})";
    const fs::path stranger = dataRoot_ / "Sessions/elsewhere.tovu";
    std::ofstream(stranger) << editionFromAnotherEngine();
    struct Refusal {
        fs::path path;
        const char* title;
        const char* message;
    };
    const Refusal refusals[] = {
        {session, "draft.tovu",
         "This is a TOVU Studio working session, not a published Edition. Ask its author to "
         "seal it."},
        {stranger, "elsewhere.tovu",
         "This Edition was made for a different version of TOVU. Updating TOVU will let it play "
         "exactly as its author intended."},
    };
    for (const auto& refusal : refusals) {
        const Json answer = call({{"op", "openPath"}, {"path", refusal.path.string()}});
        EXPECT_FALSE(answer["opened"].get<bool>()) << refusal.title;
        EXPECT_EQ(answer["view"]["status"], refusal.message);
        EXPECT_EQ(answer["view"]["tone"], "warn");
        EXPECT_EQ(answer["view"]["title"], refusal.title);
        EXPECT_FALSE(answer["view"]["playEnabled"].get<bool>());
        EXPECT_EQ(answer["view"]["fieldWord"], "");
        const Json after = call({{"op", "engine"}})["recipe"];
        for (const char* field :
             {"voices", "beat", "beatMode", "breath", "suite", "sculpt", "lens", "played"})
            EXPECT_EQ(after[field], before[field]) << refusal.title << ": " << field;
    }
    EXPECT_FALSE(call({{"op", "engine"}})["engaged"].get<bool>()) << "opening pauses first";

    // A drop from anywhere on the disk opens (".TOVU" in any case); other files are ignored.
    const fs::path downloads = temp_ / "Downloads";
    fs::create_directories(downloads);
    fs::copy_file(THRESHOLD, downloads / "Copy.TOVU");
    std::ofstream(downloads / "notes.txt") << "not an Edition";
    view = call({{"op", "drop"}, {"paths", {(downloads / "notes.txt").string()}}});
    EXPECT_EQ(view["title"], "elsewhere.tovu");
    view = call({{"op", "drop"}, {"paths", {(downloads / "Copy.TOVU").string()}}});
    EXPECT_EQ(view["title"], "Threshold");
    EXPECT_EQ(view["status"], "Ready. Press ENGAGE when you are.");
    EXPECT_TRUE(view["playEnabled"].get<bool>());
    const Json rows = call({{"op", "library"}});
    ASSERT_EQ(rows.size(), 1u) << "refused documents are not remembered, a copy keeps its row";
    EXPECT_EQ(rows[0]["title"], "Threshold");
    ASSERT_NO_FATAL_FAILURE(quit());
    EXPECT_GT(wavPeak(wav), 0.01) << "the WAV sink heard nothing";

    // The next start: the received list keeps Threshold, and nothing opens by itself.
    ASSERT_NO_FATAL_FAILURE(launch("null"));
    view = shell();
    EXPECT_EQ(view["title"], "No Edition open");
    EXPECT_EQ(view["status"], "Open an Edition to begin.");
    EXPECT_FALSE(view["playEnabled"].get<bool>());
    ASSERT_EQ(view["received"].size(), 1u);
    ASSERT_EQ(view["received"][0]["rows"].size(), 1u);
    EXPECT_EQ(view["received"][0]["rows"][0]["title"], "Threshold");
    // The instrument itself comes back as it was left (the autosave), at standby. The beat is
    // not compared: with no Edition open the Player's own first application turns it off.
    const Json restored = call({{"op", "engine"}});
    EXPECT_FALSE(restored["engaged"].get<bool>());
    EXPECT_EQ(restored["beat"], 0);
    for (const char* field : {"voices", "breath", "sculpt"})
        EXPECT_EQ(restored["recipe"][field], before[field]) << "restored " << field;

    // A control's intent on the running program's bus reaches the store and the engine; one
    // the store does not know changes neither.
    const Json shaped =
        call({{"op", "intent"}, {"target", "chain"}, {"param", "filterHz"}, {"value", 1234}});
    EXPECT_TRUE(shaped["delivered"].get<bool>());
    EXPECT_EQ(shaped["field"]["chain"]["filterHz"], 1234);
    EXPECT_EQ(call({{"op", "engine"}})["cutoff"], 1234);
    const Json recipeBefore = call({{"op", "engine"}})["recipe"];
    const Json refused =
        call({{"op", "intent"}, {"target", "chain"}, {"param", "colour"}, {"value", 1}});
    EXPECT_EQ(refused["field"], shaped["field"]);
    EXPECT_EQ(call({{"op", "engine"}})["recipe"], recipeBefore);
    ASSERT_NO_FATAL_FAILURE(quit());
}

// A large file is read and checked away from the interface thread: the frames go on while it
// is read (and what plays goes on playing), and the refusal lands when the read is done. A
// file far beyond any Edition is refused from its size without being read.
TEST_F(PlayerEndToEnd, LargeDropNeverStopsTheFrames) {
    ASSERT_NO_FATAL_FAILURE(launch("null"));
    ASSERT_EQ(shell()["title"], "Threshold");
    call({{"op", "play"}});
    // Just under the document limit, and slow to check: one 15 MB name to parse and clean.
    const fs::path large = temp_ / "large.tovu";
    std::ofstream(large) << R"({"format":"tovu.moment","v":2,"name":")"
                         << std::string(15u << 20, 'a') << R"("})";
    // Sparse: 480 MB that costs no disk.
    const fs::path huge = temp_ / "huge.tovu";
    std::ofstream(huge).close();
    fs::resize_file(huge, 480ull << 20);

    for (const fs::path& file : {large, huge}) {
        const std::string name = file.filename().string();
        call({{"op", "frames"}, {"resetGap", true}});
        const auto dropped = std::chrono::steady_clock::now();
        const Json answer = call({{"op", "drop"}, {"paths", {file.string()}}, {"wait", false}});
        EXPECT_NE(answer["title"], name) << "the open lands only once the file is read";
        const Json view = waitForShell([&](const Json& v) { return v["title"] == name; }, 60s);
        const double landedMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - dropped)
                .count();
        EXPECT_EQ(view["tone"], "warn") << name;
        EXPECT_FALSE(view["playEnabled"].get<bool>()) << name;
        const Json frames = call({{"op", "frames"}});
        // At 60 Hz a frame is 17 ms; a busy test machine may delay a few, but a read on the
        // interface thread would hold them for as long as the open took to land.
        EXPECT_LT(frames["longestGapMs"].get<double>(), std::max(120.0, landedMs / 2))
            << name << " landed after " << landedMs << " ms";
    }
    ASSERT_NO_FATAL_FAILURE(quit());
}

// Minimised or hidden, the Player draws nothing, yet its frames (the clocks, the breath, the
// chords) go on at the same pace, and drawing resumes when the window comes back. Shown, the
// aperture draws every frame.
TEST_F(PlayerEndToEnd, HiddenWindowDrawsNothingWhileTheClocksGoOn) {
    ASSERT_NO_FATAL_FAILURE(launch("null"));
    call({{"op", "play"}});
    const FrameSpan shown = framesOver(1s);
    EXPECT_GT(shown.drawn, 10) << "a visible window draws its frames";
    EXPECT_GE(shown.drawn, shown.frames - 1) << "every frame";
    EXPECT_GT(shown.clock, 0.5);
    for (const char* state : {"minimised", "hidden"}) {
        const Json window = call({{"op", "windowState"}, {"state", state}});
        EXPECT_FALSE(window["drawable"].get<bool>()) << state;
        const FrameSpan away = framesOver(1s);
        EXPECT_EQ(away.drawn, 0) << state;
        EXPECT_GT(away.frames, shown.frames * 0.5)
            << state << ": the frames go on at the same pace";
        // Frames without drawing only come more regularly: the clocks lose no time.
        EXPECT_GT(away.clock, shown.clock * 0.8) << state << ": the clocks advance the same";
        EXPECT_TRUE(call({{"op", "engine"}})["engaged"].get<bool>()) << state;
        EXPECT_FALSE(call({{"op", "window"}})["painting"].get<bool>())
            << state << ": the shell paints nothing either";
        call({{"op", "windowState"}, {"state", "shown"}});
        bool resumed = false;
        for (int attempt = 0; attempt < 25 && !resumed; ++attempt)
            resumed = framesOver(200ms).drawn > 0;
        EXPECT_TRUE(resumed) << state << ": drawing resumes";
        EXPECT_TRUE(call({{"op", "window"}})["painting"].get<bool>()) << state;
    }
    ASSERT_NO_FATAL_FAILURE(quit());
}

// Under reduced motion a silent field is a still picture: once its first picture stands the
// Player draws nothing while the clocks go on; a change (another lens) draws again for a while,
// and a playing field draws every frame.
TEST_F(PlayerEndToEnd, ReducedMotionAtStandbyDrawsOnlyWhenSomethingChanges) {
    ASSERT_NO_FATAL_FAILURE(launch("null", {QStringLiteral("--reduce-motion")}));
    const auto waitForRest = [this] {
        for (int attempt = 0; attempt < 100; ++attempt) {
            if (call({{"op", "frames"}})["resting"].get<bool>()) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    };
    ASSERT_TRUE(waitForRest()) << "a silent field comes to rest";
    const FrameSpan still = framesOver(1s);
    EXPECT_EQ(still.drawn, 0);
    EXPECT_GT(still.frames, 10) << "the frames go on";
    EXPECT_GT(still.clock, 0.5) << "the clocks go on";

    call({{"op", "pressLens"}, {"index", 4}});
    EXPECT_GT(framesOver(500ms).drawn, 5) << "another lens is drawn";
    ASSERT_TRUE(waitForRest());

    call({{"op", "play"}});
    const FrameSpan playing = framesOver(1s);
    EXPECT_GT(playing.drawn, 10);
    EXPECT_GE(playing.drawn, playing.frames - 1) << "a sounding field draws every frame";
    ASSERT_NO_FATAL_FAILURE(quit());
}

}  // namespace

// An Edition in chords mode is silent until played: its field gate is closed. MIDI notes (the
// injected path: the build machines have no sequencer) sound the chord of the running suite.
TEST_F(PlayerEndToEnd, AnEditionInChordsModeSoundsWhatIsPlayed) {
    const fs::path wav = temp_ / "out.wav";
    ASSERT_NO_FATAL_FAILURE(launch("wav:" + wav.string()));
    // Inside the data root, where the Player may read.
    fs::create_directories(dataRoot_ / "Sessions");
    const fs::path chords = dataRoot_ / "Sessions/Chords.tovu";
    std::ofstream(chords) << editionInChordsMode();
    Json answer = call({{"op", "openPath"}, {"path", chords.string()}});
    ASSERT_TRUE(answer["opened"].get<bool>()) << answer["view"]["status"];
    Json engine = call({{"op", "engine"}});
    EXPECT_EQ(engine["recipe"]["played"]["instrument"], "sawtooth");
    EXPECT_EQ(engine["recipe"]["played"]["mode"], "chords");
    EXPECT_EQ(call({{"op", "play.midi"}})["count"], "N/A");

    // A note at standby is the gesture that brings the field up, through the Player's play.
    call({{"op", "play.midi"}, {"message", {0x90, 57, 100}}});
    const Json view = waitForShell([](const Json& v) { return v["fieldWord"] == "held"; }, 5000ms);
    EXPECT_EQ(view["playText"], "STANDBY");
    engine = call({{"op", "engine"}});
    EXPECT_TRUE(engine["engaged"].get<bool>());
    EXPECT_GE(engine["played"].size(), 3u) << "one voice per chord tone";
    std::this_thread::sleep_for(500ms);
    call({{"op", "engine"}});  // a fresh peak reading
    std::this_thread::sleep_for(500ms);
    const double chordPeak = call({{"op", "engine"}})["peak"].get<double>();
    EXPECT_GT(chordPeak, 0.01) << "the chord is heard";

    // Velocity 0 is a note-off: the field falls silent again (its gate stays closed).
    call({{"op", "play.midi"}, {"message", {0x90, 57, 0}}});
    EXPECT_TRUE(call({{"op", "engine"}})["played"].empty());
    std::this_thread::sleep_for(4000ms);
    call({{"op", "engine"}});
    std::this_thread::sleep_for(500ms);
    // The room (Threshold's deep chamber and echo) still rings; a held sawtooth would not fall.
    EXPECT_LT(call({{"op", "engine"}})["peak"].get<double>(), chordPeak * 0.25);
    quit();
}

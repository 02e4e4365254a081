// tovu room check and tovu room render, run in-process: what check says of good, clamped and
// refused files, repeatable renders of a recording through a room, a bed that cannot be found,
// and the exit statuses of bad input.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "../engine/audio_measure.h"
#include "cli/render.h"
#include "cli/room.h"
#include "core/json.h"
#include "engine/room/room.h"
#include "webaudio/audio_buffer.h"
#include "webaudio/decode.h"

namespace tovu::cli {
namespace {

namespace fs = std::filesystem;
using core::Json;

// Gives each test its own empty directory under the test framework's temp dir, named from the
// suite and test names; anything left there by an earlier run is removed first, so files from one
// run never satisfy the next run's checks.
fs::path scratchDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    fs::path dir = fs::path(::testing::TempDir()) /
                   (std::string("tovu-room-") + info->test_suite_name() + "-" + info->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// The stream is a temporary, so it is flushed and closed at the end of this statement and the file
// is complete before the path is returned for use as a command argument.
std::string writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
}

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty string rather
// than an error.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// What one in-process run of the command left behind: its exit status and everything it wrote to
// each stream.
struct Outcome {
    int status;
    std::string out, err;
};

// Runs the room command against string streams instead of the console, so tests can compare the
// exact text of its output and its error messages.
Outcome room(const Arguments& args) {
    std::ostringstream out, err;
    const int status = runRoom(args, out, err);
    return {status, out.str(), err.str()};
}

// A 16-bit WAV of a 0.3 s burst of 440 Hz, then silence to one second.
std::string sourceWav(const fs::path& dir) {
    // One channel of 48000 frames at 48000 Hz is one second; the first 14400 frames (0.3 s ×
    // 48000) carry the sine at half amplitude and the rest stay zero.
    webaudio::AudioBuffer buffer(1, 48000, 48000);
    float* data = buffer.getChannelData(0);
    for (int i = 0; i < 14400; ++i)
        data[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 440 * i / 48000));
    const auto bytes = engine::encodeWav(buffer, engine::WavSampleFormat::Pcm16);
    return writeFile(dir / "source.wav", std::string(bytes.begin(), bytes.end()));
}

class RoomCli : public ::testing::Test {
  protected:
    // TOVU_ASSETS points the command at the shipped assets so the room's bed can be found; the
    // room file is written from the built-in COPPER_COAST room, so every test starts from the same
    // known room.
    void SetUp() override {
        dir = scratchDir();
        ::setenv("TOVU_ASSETS", TOVU_ASSETS_DIR, 1);
        coast = writeFile(dir / "copper-coast.room", engine::serializeRoom(engine::COPPER_COAST()));
    }
    // Unsetting the variable keeps the asset location from leaking into tests that run later in
    // the same process.
    void TearDown() override { ::unsetenv("TOVU_ASSETS"); }

    fs::path dir;
    std::string coast;
};

TEST_F(RoomCli, CheckSaysWhatNormalisingChanged) {
    const Outcome plain = room({"check", coast});
    EXPECT_EQ(plain.status, 0) << plain.err;
    // rfind with position 0 only matches at the start, so this checks that the output begins with
    // the name-and-fingerprint line.
    EXPECT_EQ(plain.out.rfind("COPPER COAST (copper-coast), fingerprint room-3d4de9e3\n", 0), 0u)
        << plain.out;

    Json doc = engine::roomToJson(engine::COPPER_COAST());
    // rootHz 5000 is out of range and is clamped, and colour is not a room field and is ignored;
    // both are reported in the result but still accepted.
    doc["body"]["rootHz"] = 5000;
    doc["colour"] = "green";
    doc["space"]["delaysMs"].push_back(80);  // five: refused
    // The five-delay file is written before the extra delay is erased, so the refused file and the
    // clamped file differ only in that fifth delay.
    const std::string refused = writeFile(dir / "five.room", core::toJsonText(doc));
    doc["space"]["delaysMs"].erase(4);
    const std::string clamped = writeFile(dir / "clamped.room", core::toJsonText(doc));

    const Outcome json = room({"check", clamped, "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    const Json answer = core::parseJson(json.out);
    EXPECT_EQ(answer["ok"], true);
    EXPECT_EQ(answer["room"]["body"]["rootHz"], 1200);
    EXPECT_EQ(answer["changes"],
              core::parseJson(R"([{"path":"body.rootHz","given":5000,"normalised":1200,
                                   "note":"changed"},
                                  {"path":"colour","given":"green",
                                   "note":"not part of a room: ignored"}])"));
    // The fingerprint reported is that of the normalised room, not of the document as written.
    EXPECT_EQ(answer["fingerprint"], engine::roomFingerprint(engine::normaliseRoom(doc)));

    const Outcome no = room({"check", refused});
    EXPECT_EQ(no.status, EXIT_REFUSED);
    EXPECT_EQ(no.err,
              "tovu room check: " + refused + ": A room SPACE needs four FDN delay lines.\n");
    // With --json a refusal still exits EXIT_REFUSED, but the verdict goes to standard output as a
    // document with ok set to false.
    const Outcome noJson = room({"check", refused, "--json"});
    EXPECT_EQ(noJson.status, EXIT_REFUSED);
    EXPECT_EQ(core::parseJson(noJson.out)["ok"], false);

    // A missing file, a missing file argument and an unknown subcommand all end with
    // EXIT_UNREADABLE.
    EXPECT_EQ(room({"check", (dir / "missing.room").string()}).status, EXIT_UNREADABLE);
    EXPECT_EQ(room({"check"}).status, EXIT_UNREADABLE);
    EXPECT_EQ(room({"weigh", coast}).status, EXIT_UNREADABLE);
}

TEST_F(RoomCli, RenderPlaysTheRecordingThroughTheRoomTheSameEveryTime) {
    const std::string source = sourceWav(dir);
    const std::string a = (dir / "a.wav").string(), b = (dir / "b.wav").string();
    // The handle is given in both spellings, as a separate argument and joined with an equals
    // sign; -o comes last so each run can append its own output path.
    const Arguments args{
        "render",    coast, "--source", source, "--handle", "wind=0.7", "--handle=brightness=0.2",
        "--seconds", "2",   "-o"};
    Arguments first = args, second = args;
    first.push_back(a);
    second.push_back(b);
    const Outcome run = room(first);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");  // the bed was found among the shipped assets
    EXPECT_NE(run.out.find("room COPPER COAST (room-3d4de9e3), route place, source source.wav"),
              std::string::npos)
        << run.out;
    // A second run with the same arguments must write byte-identical output, so rendering may not
    // depend on time or on any unseeded randomness.
    ASSERT_EQ(room(second).status, 0);
    const std::string bytes = readFile(a);
    EXPECT_EQ(bytes, readFile(b));

    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const webaudio::AudioBufferData audio =
        webaudio::decodeAudioData(std::span(data, bytes.size()), 48000);
    // Two seconds at 48000 Hz gives 96000 frames, written in stereo.
    ASSERT_EQ(audio.length, 96000);
    ASSERT_EQ(audio.channels.size(), 2u);
    // The looped burst (from 1 s on) sounds through the room: 440 Hz well above the wind bed.
    const engine::testing::Spectrum spectrum(std::span(audio.channels[0]).subspan(48000, 14400),
                                             48000);
    EXPECT_GT(spectrum.at(440, 2), 10 * spectrum.at(400, 2));
}

TEST_F(RoomCli, ABedThatCannotBeFoundIsSilentNotAFailure) {
    engine::AuthoredRoom lost = engine::COPPER_COAST();
    // An asset path that does not exist: the render must still succeed, with a warning on standard
    // error and the output file written.
    lost.bed.asset = "assets/bank/nowhere.ogg";
    const std::string file = writeFile(dir / "lost.room", engine::serializeRoom(lost));
    const Outcome run = room({"render", file, "--source", sourceWav(dir), "--seconds", "1", "-o",
                              (dir / "out.wav").string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(
        run.err.find("the bed is silent: Could not open audio asset: assets/bank/nowhere.ogg"),
        std::string::npos)
        << run.err;
    EXPECT_TRUE(fs::exists(dir / "out.wav"));
}

TEST_F(RoomCli, RenderRefusesBadInput) {
    const std::string source = sourceWav(dir);
    const std::string out = (dir / "out.wav").string();
    const std::string text = writeFile(dir / "text.wav", "not audio at all");
    struct Case {
        Arguments args;
        int status;
        std::string message;
    };
    // Each case breaks one rule (no output, no source, zero seconds, a handle without a value, an
    // unknown handle, an unknown route, an undecodable source, an unreadable source), and each
    // must exit with status 2 and a message that contains the expected text.
    const std::vector<Case> cases = {
        {{"render", coast, "--source", source, "--seconds", "1"}, 2, "-o OUT.wav is required"},
        {{"render", coast, "--seconds", "1", "-o", out}, 2, "--source is required"},
        {{"render", coast, "--source", source, "--seconds", "0", "-o", out}, 2, "--seconds must"},
        {{"render", coast, "--source", source, "--handle", "wind", "--seconds", "1", "-o", out},
         2,
         "--handle needs id=value"},
        {{"render", coast, "--source", source, "--handle", "nope=1", "--seconds", "1", "-o", out},
         2,
         "The room does not expose nope."},
        {{"render", coast, "--source", source, "--route", "sideways", "--seconds", "1", "-o", out},
         2,
         "Unknown room route: sideways"},
        {{"render", coast, "--source", text, "--seconds", "1", "-o", out}, 2, "cannot decode"},
        {{"render", coast, "--source", (dir / "none.wav").string(), "--seconds", "1", "-o", out},
         2,
         "cannot read"},
    };
    for (const Case& c : cases) {
        const Outcome run = room(c.args);
        EXPECT_EQ(run.status, c.status) << c.message;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
    EXPECT_FALSE(fs::exists(out));  // nothing left behind by a refused render
}

}  // namespace
}  // namespace tovu::cli

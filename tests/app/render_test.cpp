// tovu render and tovu snapshot, run in-process: repeatable files, a suite's chords in the
// spectrum, standby against engaged, a lens picture of the requested size, and the exit
// statuses of bad input.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QImage>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "../engine/audio_measure.h"
#include "cli/render.h"
#include "cli/snapshot.h"
#include "core/json.h"
#include "engine/arranger.h"
#include "engine/moment.h"
#include "engine/suites.h"
#include "instrument/offline_session.h"
#include "model/edition.h"
#include "support/command_run.h"

namespace tovu::cli {
namespace {

namespace fs = std::filesystem;
using engine::testing::rms;
using engine::testing::Spectrum;

constexpr double CARRIER = 136.10;
constexpr double CHORD_SECONDS = 3;

fs::path scratchDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    fs::path dir = fs::path(::testing::TempDir()) /
                   (std::string("tovu-render-") + info->test_suite_name() + "-" + info->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

std::string writeText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
}

std::vector<char> readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The start-up bank (carrier, fifth, and the octave that stays off), with the carrier and the
// fifth sounding or silent.
core::Json bankVoices(bool sounding) {
    struct Voice {
        double freq, level;
        bool on;
    };
    const Voice bank[] = {{CARRIER, 0.5, sounding}, {204.15, 0.22, sounding}, {272.2, 0.14, false}};
    core::Json voices = core::Json::array();
    for (const Voice& v : bank) {
        voices.push_back(core::Json{
            {"on", v.on}, {"freq", v.freq}, {"wave", "sine"}, {"level", v.level}, {"pan", 0}});
    }
    return voices;
}

// A suite alone on a fixed clock: the bank is silent (voice A still roots the suite), the
// arrangement adds nothing beyond the field.
core::Json suiteRecipe(const std::string& suite) {
    return core::Json{{"v", 2},
                      {"voices", bankVoices(false)},
                      {"beat", 0},
                      {"complexity", 1},
                      {"suite", {{"id", suite}, {"clock", CHORD_SECONDS}, {"chord", 0}}},
                      {"lens", 0}};
}

// The default bank sounding: carrier and fifth.
core::Json bankRecipe() {
    return core::Json{{"v", 2}, {"voices", bankVoices(true)}};
}

using tovu::testing::CommandRun;
using tovu::testing::run;

struct Wav {
    int channels = 0;
    int rate = 0;
    std::vector<float> left, right;
};

// Reads the files this tool writes (44-byte PCM header, or the float header with its fact
// chunk); not a general WAV reader.
Wav readWav(const fs::path& path) {
    const auto bytes = readBytes(path);
    auto u16 = [&](std::size_t at) {
        return static_cast<unsigned>(static_cast<unsigned char>(bytes[at]) |
                                     static_cast<unsigned char>(bytes[at + 1]) << 8);
    };
    auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
    Wav wav;
    const bool pcm = u16(20) == 1;
    wav.channels = static_cast<int>(u16(22));
    wav.rate = static_cast<int>(u32(24));
    const std::size_t data = pcm ? 44 : 58;
    const std::size_t bytesPerSample = pcm ? 2 : 4;
    const std::size_t frames = u32(data - 4) / (bytesPerSample * 2);
    for (std::size_t i = 0; i < frames; ++i) {
        for (int c = 0; c < 2; ++c) {
            const std::size_t at = data + (i * 2 + static_cast<std::size_t>(c)) * bytesPerSample;
            float v = 0;
            if (pcm) {
                const auto q = static_cast<std::int16_t>(u16(at));
                v = static_cast<float>(q) / (q < 0 ? 32768.0f : 32767.0f);
            } else {
                const std::uint32_t bits = u32(at);
                std::memcpy(&v, &bits, sizeof v);
            }
            (c == 0 ? wav.left : wav.right).push_back(v);
        }
    }
    return wav;
}

TEST(RenderCommand, OneRecipeRendersToIdenticalFilesAndAMomentLinkToTheSameFile) {
    const fs::path dir = scratchDir();
    const core::Json recipe = suiteRecipe("noct-1");
    const std::string recipeFile = writeText(dir / "field.json", core::toJsonText(recipe));
    const std::string token = engine::sealMoment(recipe);
    const std::string linkFile =
        writeText(dir / "link.txt", "listen: " + engine::momentLink(token) + "\n");

    for (const auto& [input, output] :
         {std::pair{recipeFile, "a.wav"}, {recipeFile, "b.wav"}, {linkFile, "c.wav"}}) {
        const CommandRun r =
            run(runRender, {"--seconds", "2", "-o", (dir / output).string(), input});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    const auto a = readBytes(dir / "a.wav");
    // 2 s of 16-bit stereo at 44100 Hz after the 44-byte header.
    ASSERT_EQ(a.size(), 44u + 2 * 44100 * 2 * 2);
    EXPECT_EQ(a, readBytes(dir / "b.wav"));
    EXPECT_EQ(a, readBytes(dir / "c.wav"));
    const Wav wav = readWav(dir / "a.wav");
    EXPECT_GT(rms(std::span<const float>(wav.left).last(22050)), 0.005);
}

// Three ambience layers of the bank, each with its own pitch, sound in the render: each stands
// far out of the same bins of a render without them (the field itself is silent).
TEST(RenderCommand, ARecipesAmbienceLayersAreHeard) {
    const fs::path dir = scratchDir();
    struct Layer {
        const char* id;
        const char* file;
        double hz;
    };
    const std::array<Layer, 3> layers{{{"prophet-grave", "prophet_grave.ogg", 65.4167},
                                       {"prophet2-basmed", "prophet2_basmed.ogg", 130.8333},
                                       {"prophet-aigu", "prophet_aigu.ogg", 523.25}}};
    core::Json with = bankRecipe();
    for (auto& voice : with["voices"]) voice["on"] = false;
    core::Json without = with;
    with["ambience"] = core::Json::array();
    for (const Layer& l : layers) {
        with["ambience"].push_back(
            {{"id", l.id}, {"url", std::string("assets/bank/") + l.file}, {"level", 0.8}});
    }
    // The tool finds the bank among its shipped assets, as the player does.
    struct ShippedAssetsHere {
        ShippedAssetsHere() { ::setenv("TOVU_ASSETS", TOVU_ASSETS_DIR, 1); }
        ~ShippedAssetsHere() { ::unsetenv("TOVU_ASSETS"); }
    };
    std::optional<ShippedAssetsHere> assets(std::in_place);
    for (const auto& [recipe, name] : {std::pair{with, "with"}, {without, "without"}}) {
        const std::string file =
            writeText(dir / (std::string(name) + ".json"), core::toJsonText(recipe));
        const CommandRun r = run(runRender, {"--seconds", "6", "--rate", "22050", "--float", "-o",
                                             (dir / (std::string(name) + ".wav")).string(), file});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    assets.reset();
    const Wav a = readWav(dir / "with.wav"), b = readWav(dir / "without.wav");
    // The last 3 s: the layers' 1.2 s fade-in has settled.
    const Spectrum heard(std::span<const float>(a.left).last(3 * 22050), a.rate);
    const Spectrum silent(std::span<const float>(b.left).last(3 * 22050), b.rate);
    for (const Layer& l : layers) {
        EXPECT_GT(heard.at(l.hz, 0.5), 10 * std::max(silent.at(l.hz, 0.5), 1e-5)) << l.id;
    }
}

TEST(RenderCommand, FloatFilesHoldTheSamplesThe16BitFilesRound) {
    const fs::path dir = scratchDir();
    const std::string recipe = writeText(dir / "bank.json", core::toJsonText(bankRecipe()));
    ASSERT_EQ(
        run(runRender, {"--seconds=1", "--rate", "22050", "-o", (dir / "p.wav").string(), recipe})
            .status,
        0);
    ASSERT_EQ(run(runRender, {"--float", "--seconds", "1", "--rate=22050", "-o",
                              (dir / "f.wav").string(), recipe})
                  .status,
              0);
    const Wav pcm = readWav(dir / "p.wav");
    const Wav flt = readWav(dir / "f.wav");
    ASSERT_EQ(flt.rate, 22050);
    ASSERT_EQ(flt.channels, 2);
    ASSERT_EQ(flt.left.size(), 22050u);
    ASSERT_EQ(pcm.left.size(), flt.left.size());
    float worst = 0;
    for (std::size_t i = 0; i < pcm.left.size(); ++i)
        worst = std::max(worst, std::fabs(pcm.left[i] - flt.left[i]));
    // One 16-bit step.
    EXPECT_LE(worst, 1.0f / 32767);
    EXPECT_GT(rms(flt.left), 0.01);
}

// The suite's chord sounds in each chord's stretch: every note of the chord stands out of the
// spectrum, and a note the next chord drops fades there.
TEST(RenderCommand, ASuiteSoundsEachChordsPitchesDuringThatChord) {
    const fs::path dir = scratchDir();
    const engine::Suite* suite = engine::findSuite("noct-1");
    ASSERT_NE(suite, nullptr);
    const int chords = static_cast<int>(suite->chords.size());
    const double seconds = CHORD_SECONDS * chords;
    const std::string recipe =
        writeText(dir / "suite.json", core::toJsonText(suiteRecipe("noct-1")));
    const CommandRun r = run(runRender, {"--seconds", std::to_string(seconds), "--rate", "22050",
                                         "--float", "-o", (dir / "suite.wav").string(), recipe});
    ASSERT_EQ(r.status, 0) << r.err;
    const Wav wav = readWav(dir / "suite.wav");

    // The last second of each chord, when the 0.6 s glide has long settled.
    std::vector<Spectrum> spectra;
    for (int i = 0; i < chords; ++i) {
        const auto from = static_cast<std::size_t>((CHORD_SECONDS * (i + 1) - 1.0) * wav.rate);
        std::vector<float> mono(static_cast<std::size_t>(wav.rate));
        for (std::size_t k = 0; k < mono.size(); ++k)
            mono[k] = 0.5f * (wav.left[from + k] + wav.right[from + k]);
        spectra.emplace_back(mono, wav.rate);
    }
    auto noteHz = [](int offset) { return CARRIER * std::pow(2.0, offset / 12.0); };
    auto holds = [&](const engine::Chord& chord, double hz) {
        return std::any_of(chord.offsets.begin(), chord.offsets.end(), [&](int o) {
            // Within a quarter tone of a note or of its octave or twelfth (the harmonic wave).
            for (double h : {1.0, 2.0, 3.0})
                if (std::abs(std::log2(h * noteHz(o) / hz)) < 1.0 / 24) return true;
            return false;
        });
    };
    for (int i = 0; i < chords; ++i) {
        const engine::Chord& chord = suite->chords[static_cast<std::size_t>(i)];
        const engine::Chord& next = suite->chords[static_cast<std::size_t>((i + 1) % chords)];
        for (int offset : chord.offsets) {
            const double hz = noteHz(offset);
            const double here = spectra[static_cast<std::size_t>(i)].at(hz, 1.5);
            EXPECT_GT(here, 0.004) << chord.label << " offset " << offset;
            if (!holds(next, hz)) {
                const double there =
                    spectra[static_cast<std::size_t>((i + 1) % chords)].at(hz, 1.5);
                EXPECT_GT(here, 4 * there)
                    << chord.label << " offset " << offset << " → " << next.label;
            }
        }
    }
}

// The tool writes the file as the audio is rendered; the bytes are those of the whole render
// kept in memory and encoded at once, for both sample formats and a length that is not a
// whole number of render quanta.
TEST(RenderCommand, TheStreamedFileIsTheKeptRenderEncoded) {
    const fs::path dir = scratchDir();
    const core::Json recipe = suiteRecipe("noct-2");
    const std::string recipeFile = writeText(dir / "field.json", core::toJsonText(recipe));
    constexpr double SECONDS = 1.3;
    instrument::OfflineSessionOptions options;
    options.sampleRate = 22050;
    options.seconds = SECONDS;
    instrument::OfflineSession kept(options,
                                    [&](instrument::Instrument& i) { i.applyRecipe(recipe); });
    const auto audio = kept.finish();
    ASSERT_EQ(audio->length() % 128, 121);  // 28665 frames: the last quantum is partial
    for (const auto format : {WavSampleFormat::Pcm16, WavSampleFormat::Float32}) {
        const bool pcm = format == WavSampleFormat::Pcm16;
        const fs::path wav = dir / (pcm ? "pcm.wav" : "float.wav");
        std::vector<std::string> args{"--seconds", "1.3",        "--rate",  "22050",
                                      "-o",        wav.string(), recipeFile};
        if (!pcm) args.push_back("--float");
        const CommandRun r = run(runRender, args);
        ASSERT_EQ(r.status, 0) << r.err;
        const auto expected = encodeWav(*audio, format);
        EXPECT_TRUE(readBytes(wav) == std::vector<char>(expected.begin(), expected.end()))
            << (pcm ? "16-bit" : "float");
        // Only the finished file is left.
        EXPECT_FALSE(fs::exists(wav.string() + ".part-" + std::to_string(::getpid())));
    }
}

TEST(OfflineSessionRender, StandbyIsSilentAndEngagingSounds) {
    auto render = [](bool engage) {
        instrument::OfflineSessionOptions options;
        options.sampleRate = 22050;
        options.seconds = 1;
        options.engage = engage;
        instrument::OfflineSession session(
            options, [](instrument::Instrument& i) { i.applyRecipe(bankRecipe()); });
        const auto audio = session.finish();
        EXPECT_EQ(session.framesStepped(), 60u);
        return rms(std::span<const float>(audio->channelData(0), 22050).last(11025));
    };
    EXPECT_EQ(render(false), 0.0);
    EXPECT_GT(render(true), 0.02);
}

// Sixty frames per second of audio time: the suite clock advances with the frames, and the
// audio is rendered up to each frame before the clocks move.
TEST(OfflineSessionRender, FramesStepAtSixtyPerSecondOfAudioTime) {
    instrument::OfflineSessionOptions options;
    options.sampleRate = 22050;
    options.seconds = 2;
    instrument::OfflineSession session(options, [](instrument::Instrument& i) {
        i.suite().setClock(engine::SuiteClock::every(0.25));
        i.suite().select("noct-1");
    });
    struct Stop {
        double seconds;
        std::uint64_t frames;  // frames 0 ... 60·seconds
        int chord;             // a chord every 0.25 s, round the four of noct-1
    };
    for (const auto& [seconds, frames, chord] :
         {Stop{0.2, 13, 0}, Stop{0.9, 55, 3}, Stop{1.1, 67, 0}}) {
        session.runUntil(seconds);
        EXPECT_EQ(session.framesStepped(), frames) << seconds;
        EXPECT_EQ(session.instrument().suite().chordIndex(), chord) << seconds;
        // The last frame rendered its audio first, up to the quantum holding its time.
        const double rendered = static_cast<double>(session.context().renderedFrames());
        EXPECT_GE(rendered, seconds * options.sampleRate) << seconds;
        EXPECT_LT(rendered, seconds * options.sampleRate + 128) << seconds;
    }
    EXPECT_EQ(session.finish()->length(), 44100);
    EXPECT_EQ(session.framesStepped(), 120u);
}

TEST(SnapshotCommand, CymaticsWithASoundingVoiceDrawsAtTheRequestedSize) {
    const fs::path dir = scratchDir();
    const std::string recipe = writeText(dir / "bank.json", core::toJsonText(bankRecipe()));
    const fs::path png = dir / "cymatics.png";
    const CommandRun r = run(
        runSnapshot, {"--lens", "3", "--at", "2", "--size", "320x200", "-o", png.string(), recipe});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("CYMATICS"), std::string::npos) << r.out;
    const QImage image(QString::fromStdString(png.string()));
    ASSERT_EQ(image.width(), 320);
    ASSERT_EQ(image.height(), 200);
    const QRgb voidColour = qRgb(0x14, 0x12, 0x18);
    int drawn = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            drawn += (image.pixel(x, y) & 0xffffff) != (voidColour & 0xffffff);
    }
    EXPECT_GT(drawn, 320 * 200 / 100);
}

TEST(SnapshotCommand, SpecimenFindsItsFramesAmongTheShippedAssets) {
    // The test runs in the build folder, where no "assets" folder is: the frames are found
    // only through the shipped assets' root.
    const fs::path dir = scratchDir();
    const fs::path png = dir / "specimen.png";
    ::setenv("TOVU_ASSETS", TOVU_ASSETS_DIR, 1);
    const CommandRun r =
        run(runSnapshot, {"--lens", "7", "--at", "1", "--size", "400x300", "-o", png.string()});
    ::unsetenv("TOVU_ASSETS");
    ASSERT_EQ(r.status, 0) << r.err;
    const QImage image(QString::fromStdString(png.string()));
    ASSERT_EQ(image.width(), 400);
    // The turntable's lattice in the middle of the aperture (the caption is at the bottom).
    const QRgb voidColour = qRgb(0x14, 0x12, 0x18);
    int ink = 0;
    for (int y = 75; y < 225; ++y) {
        for (int x = 125; x < 275; ++x)
            ink += (image.pixel(x, y) & 0xffffff) != (voidColour & 0xffffff);
    }
    EXPECT_GT(ink, 150 * 150 / 20);
}

TEST(SnapshotCommand, HandmadeDrawsItsStationsAtIdle) {
    const fs::path dir = scratchDir();
    const fs::path png = dir / "handmade.png";
    const CommandRun r =
        run(runSnapshot, {"--lens", "12", "--at", "1", "--size", "640x400", "-o", png.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("HANDMADE"), std::string::npos) << r.out;
    const QImage image(QString::fromStdString(png.string()));
    ASSERT_EQ(image.width(), 640);
    // Each station's ring crosses the row through its centre one radius (44 px below a width
    // of 650) to its right, brighter than the ground farther out.
    auto brightest = [&](int x0, int x1, int y) {
        int best = 0;
        for (int x = x0; x <= x1; ++x) best = std::max(best, qGray(image.pixel(x, y)));
        return best;
    };
    for (const auto& [fx, fy] : {std::pair{0.25, 0.36}, {0.5, 0.22}, {0.75, 0.36}, {0.5, 0.68}}) {
        const int cx = static_cast<int>(640 * fx), cy = static_cast<int>(400 * fy);
        EXPECT_GT(brightest(cx + 40, cx + 48, cy), qGray(image.pixel(cx + 75, cy)) + 20)
            << fx << " " << fy;
    }
}

// The shipped Threshold's recipe: suite noct-2 on the breath clock (a first chord of one
// long breath), the bass decided by complexity 2.
core::Json thresholdRecipe() {
    const fs::path path =
        (fs::path(TOVU_TEST_DATA_DIR) / "../../assets/editions/Threshold.tovu").lexically_normal();
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return model::openEdition(model::parseEdition(text, "Threshold.tovu")).recipe;
}

// Where the arrangement puts the bass under a recipe's first chord.
double firstBassHz(const core::Json& recipe) {
    const engine::Suite* suite = engine::findSuite(recipe["suite"]["id"].get<std::string>());
    const double pitch = recipe.contains("pitch") ? recipe["pitch"].get<double>() : 0.0;
    const double root = recipe["voices"][0]["freq"].get<double>() * std::pow(2.0, pitch / 12);
    const int lowest = suite->chords.front().offsets.front();
    return engine::bassRegister(root * std::pow(2.0, lowest / 12.0));
}

struct StereoRender {
    std::vector<float> left, right;
};

// What a bass adds to a field: the magnitude at `hz` of (with − without) between `from` and `to`
// seconds, both ears summed. The renders repeat bit for bit, so apart from the bass the
// difference is silence.
double bassAdded(const StereoRender& with, const StereoRender& without, double rate, double hz,
                 double from, double to) {
    const auto a = static_cast<std::size_t>(from * rate);
    const auto n = static_cast<std::size_t>((to - from) * rate);
    std::vector<float> diff(n);
    for (std::size_t k = 0; k < n; ++k) {
        diff[k] = 0.5f * ((with.left[a + k] + with.right[a + k]) -
                          (without.left[a + k] + without.right[a + k]));
    }
    return Spectrum(diff, rate).at(hz, 1.0);
}

constexpr double BASS_RATE = 22050;
constexpr double BASS_SECONDS = 6;
// After the master's rise and the bass's 0.5 s approach, well inside the first chord.
constexpr double BASS_FROM = 2;
// 0.22 · 0.85 of a sine through the master (0.8), the room and the limiter (with its makeup): about
// a fifth of full scale. A bass that does not sound adds nothing at all.
constexpr double BASS_HEARD = 0.05;

// A bass the arrangement decided while the field was still at standby (an Edition opened
// before the first play) sounds from the first chord: against the same field one complexity
// lower, which has no bass, the first chord carries the bass's pitch in addition (often in
// unison with the chord's lowest note, hence the difference of the two renders).
TEST(RenderCommand, ABassDecidedAtStandbyHoldsFromTheFirstChord) {
    const fs::path dir = scratchDir();
    core::Json suiteField = suiteRecipe("noct-1");
    suiteField["suite"]["clock"] = 30;  // one chord for the whole render
    for (const auto& [name, recipe] :
         {std::pair{"threshold", thresholdRecipe()}, std::pair{"noct-1", suiteField}}) {
        const double hz = firstBassHz(recipe);
        StereoRender renders[2];
        for (int complexity : {1, 2}) {
            core::Json field = recipe;
            field["complexity"] = complexity;
            const std::string stem = std::string(name) + std::to_string(complexity);
            const fs::path wavPath = dir / (stem + ".wav");
            const std::string input = writeText(dir / (stem + ".json"), core::toJsonText(field));
            const CommandRun r =
                run(runRender, {"--seconds", std::to_string(BASS_SECONDS), "--rate",
                                std::to_string(static_cast<int>(BASS_RATE)), "--float", "-o",
                                wavPath.string(), input});
            ASSERT_EQ(r.status, 0) << r.err;
            Wav wav = readWav(wavPath);
            renders[complexity - 1] = {std::move(wav.left), std::move(wav.right)};
        }
        EXPECT_GT(bassAdded(renders[1], renders[0], BASS_RATE, hz, BASS_FROM, BASS_SECONDS),
                  BASS_HEARD)
            << name << " at " << hz << " Hz";
    }
}

// The Player's road: the Edition is opened and applied while the field stands by, the
// listener waits a moment and presses play; the bass is there with the first chord.
TEST(OfflineSessionRender, AnEditionOpenedAtStandbySoundsItsBassOnPlay) {
    const core::Json recipe = thresholdRecipe();
    const double hz = firstBassHz(recipe);
    StereoRender renders[2];
    for (int complexity : {1, 2}) {
        core::Json field = recipe;
        field["complexity"] = complexity;
        instrument::OfflineSessionOptions options;
        options.sampleRate = static_cast<float>(BASS_RATE);
        options.seconds = BASS_SECONDS + 1;
        options.engage = false;
        instrument::OfflineSession session(
            options, [&](instrument::Instrument& i) { i.applyRecipe(field); });
        session.runUntil(1);
        ASSERT_FALSE(session.instrument().audio().engaged());
        session.instrument().toggleEngage();
        const auto audio = session.finish();
        // Still the first chord: the bass heard is the one decided at standby.
        EXPECT_EQ(session.instrument().suite().chordIndex(), 0);
        const float* l = audio->channelData(0);
        const float* r = audio->channelData(1);
        renders[complexity - 1] = {{l, l + audio->length()}, {r, r + audio->length()}};
    }
    EXPECT_GT(bassAdded(renders[1], renders[0], BASS_RATE, hz, 1 + BASS_FROM, BASS_SECONDS + 1),
              BASS_HEARD)
        << hz << " Hz";
}

struct BadInput {
    const char* name;
    std::vector<std::string> args;  // "@" stands for the input file, "%" for the output
    std::string fileText;           // empty: the input file does not exist
    int status;
    const char* message;
};

TEST(RenderCommand, BadInputGivesItsExitStatusAndNoFile) {
    core::Json foreign = engine::decodeToken(engine::sealMoment(bankRecipe()));
    foreign["m"]["engine"]["hash"] = "00000000";
    const std::string foreignToken = engine::encodeToken(foreign);

    const std::vector<BadInput> cases{
        {"missing file", {"--seconds", "1", "-o", "%", "@"}, "", 2, "cannot read"},
        {"no token in the text", {"--seconds", "1", "-o", "%", "@"}, "hello there", 2, "neither"},
        {"malformed token in a link",
         {"--seconds", "1", "-o", "%", "@"},
         "tovu://instrument/index.html?m=AAAAAAAAAAAAAAAAAAAAAAAA",
         1,
         "refused"},
        {"sealed for another engine",
         {"--seconds", "1", "-o", "%", "@"},
         foreignToken,
         1,
         "another engine"},
        {"recipe without voices",
         {"--seconds", "1", "-o", "%", "@"},
         R"({"v":2,"voices":7})",
         2,
         "voices"},
        {"no seconds", {"-o", "%"}, "", 2, "--seconds"},
        {"zero seconds", {"--seconds", "0", "-o", "%"}, "", 2, "--seconds"},
        {"rate out of range", {"--seconds", "1", "--rate", "100", "-o", "%"}, "", 2, "--rate"},
        {"no output", {"--seconds", "1"}, "", 2, "-o"},
        {"unknown option", {"--seconds", "1", "--loud", "-o", "%"}, "", 2, "unknown option"},
    };
    for (const BadInput& c : cases) {
        const fs::path dir = scratchDir() / std::to_string(&c - cases.data());
        fs::create_directories(dir);
        const fs::path input = dir / "input.txt";
        const fs::path output = dir / "out.wav";
        if (!c.fileText.empty()) writeText(input, c.fileText);
        std::vector<std::string> args;
        for (const std::string& a : c.args)
            args.push_back(a == "@" ? input.string() : a == "%" ? output.string() : a);
        const CommandRun r = run(runRender, args);
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
        EXPECT_FALSE(fs::exists(output)) << c.name;
    }
}

TEST(SnapshotCommand, BadArgumentsAreRefusedBeforeAnythingRuns) {
    const fs::path dir = scratchDir();
    const std::string out = (dir / "x.png").string();
    for (const auto& args : std::vector<std::vector<std::string>>{{"--lens", "13", "-o", out},
                                                                  {"--lens", "1.5", "-o", out},
                                                                  {"--size", "320", "-o", out},
                                                                  {"--size", "0x200", "-o", out},
                                                                  {"--at", "-1", "-o", out},
                                                                  {"--at", "2"}}) {
        const CommandRun r = run(runSnapshot, args);
        EXPECT_EQ(r.status, 2) << args.front();
        EXPECT_FALSE(fs::exists(out));
    }
    const CommandRun missing = run(runSnapshot, {"-o", out, (dir / "nothing.json").string()});
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("cannot read"), std::string::npos);
}

}  // namespace
}  // namespace tovu::cli

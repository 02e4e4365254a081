// Ambience layers and the bed, measured where they enter the chain (a tap on the ambience and
// bed buses) in offline renders of the shipped bank; and the compatible decoder's fallback with
// small in-memory fixtures.
#include "engine/ambience.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "engine/audio_asset.h"
#include "engine/audio_engine.h"
#include "webaudio/capture_node.h"
#include "webaudio/decode.h"
#include "webaudio/gain_node.h"
#include "webaudio/offline_audio_context.h"

namespace tovu::engine {
namespace {

namespace fs = std::filesystem;
constexpr float RATE = 48000;
const fs::path BANK = fs::path(TOVU_ASSETS_DIR) / "bank";
const std::string WIND = "assets/bank/wind_trees.ogg";
const std::string LOON = "assets/bank/loon.ogg";

std::vector<std::uint8_t> readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// An engine on an offline context with a tap on one of its source buses. The tap feeds a
// silent gain into the destination, so it is pulled without being heard.
class Rig {
  public:
    explicit Rig(double seconds, bool tapBed = false)
        : ctx_(2, static_cast<int64_t>(seconds * RATE), RATE),
          engine_(ctx_, options()),
          tapBed_(tapBed) {}

    AudioEngine& engine() { return engine_; }

    // Builds the graph (if needed) and taps the bus.
    void tap() {
        engine_.build();
        if (tap_) return;
        tap_ = ctx_.createCapture(2, 4096);
        auto silent = ctx_.createGain();
        silent->gain().setValue(0);
        (tapBed_ ? engine_.bedBus() : engine_.ambienceBus())->connect(*tap_);
        tap_->connect(*silent);
        silent->connect(ctx_.destination());
        tap_->setActive(true);
    }

    // Renders on to `seconds` and returns what the tapped bus carried since the last call.
    std::vector<float> renderTo(double seconds) {
        tap();
        std::vector<float> out;
        const auto end = static_cast<int64_t>(seconds * RATE);
        webaudio::CaptureNode::Block block;
        while (ctx_.renderedFrames() < end) {
            ctx_.renderUntil(std::min(end, ctx_.renderedFrames() + 8192));
            while (tap_->readBlock(block)) out.insert(out.end(), block[0].begin(), block[0].end());
        }
        return out;
    }

  private:
    static AudioEngineOptions options() {
        AudioEngineOptions o;
        o.bankDir = BANK;
        o.noiseSeed = 1;
        return o;
    }
    webaudio::OfflineAudioContext ctx_;
    AudioEngine engine_;
    bool tapBed_;
    std::shared_ptr<webaudio::CaptureNode> tap_;
};

double rmsOf(std::span<const float> x) {
    double s = 0;
    for (float v : x) s += double(v) * v;
    return x.empty() ? 0 : std::sqrt(s / double(x.size()));
}

// The file's own left channel over the same frames, as the bus would carry it at gain 1.
std::vector<float> fileFrames(const std::string& url, std::size_t from, std::size_t count) {
    auto audio = webaudio::decodeAudioData(readBytes(BANK / fs::path(url).filename()), RATE);
    const auto& l = audio.channels[0];
    std::vector<float> out(count);
    for (std::size_t i = 0; i < count; ++i) out[i] = l[(from + i) % l.size()];
    return out;
}

// The bus's level relative to the file over the last second before `seconds`.
double gainAt(Rig& rig, const std::string& url, double seconds) {
    const auto heard = rig.renderTo(seconds);
    const std::size_t n = static_cast<std::size_t>(RATE);
    const std::span<const float> last = std::span<const float>(heard).last(n);
    const auto source = fileFrames(url, heard.size() - n, n);
    return rmsOf(last) / rmsOf(source);
}

TEST(Ambience, AddingTheSameIdTwiceKeepsOneLayerAtTheNewLevel) {
    Rig rig(8);
    rig.engine().ambienceAdd("wind-trees", WIND, 0.5);
    rig.engine().ambienceAdd("wind-trees", WIND, 0.8);
    rig.engine().finishLoads();
    ASSERT_EQ(rig.engine().ambienceList().size(), 1u);
    EXPECT_EQ(rig.engine().ambienceList()[0].level, 0.8);
    // τ 1.2 s: after 7 s the gain is within 0.3 % of 0.7 × 0.8.
    EXPECT_NEAR(gainAt(rig, WIND, 8), 0.56, 0.56 * 0.01);
}

TEST(Ambience, ALayerRemovedWhileItLoadsNeverSounds) {
    Rig rig(3);
    rig.engine().ambienceAdd("wind-trees", WIND, 1);
    rig.engine().ambienceRemove("wind-trees");
    rig.engine().finishLoads();
    EXPECT_TRUE(rig.engine().ambienceList().empty());
    EXPECT_EQ(rmsOf(rig.renderTo(3)), 0.0);
}

TEST(Ambience, ClearingAndAddingAgainDuringALoadSoundsExactlyOneCopy) {
    Rig one(6), twice(10);
    one.engine().ambienceAdd("loon", LOON, 1);
    one.engine().finishLoads();
    twice.engine().ambienceAdd("loon", LOON, 1);
    twice.engine().ambienceClear();
    twice.engine().ambienceAdd("loon", LOON, 1);
    twice.engine().finishLoads();
    const auto a = one.renderTo(6);
    const auto b = twice.renderTo(6);
    // Two copies would start together and sound 6 dB louder.
    EXPECT_NEAR(20 * std::log10(rmsOf(b) / rmsOf(a)), 0, 0.05);
    // Removing the id silences it: τ 0.5 s, stopped after 2.5 s.
    twice.engine().ambienceRemove("loon");
    twice.renderTo(8.6);
    EXPECT_EQ(rmsOf(twice.renderTo(10)), 0.0);
}

TEST(Ambience, LevelsClampAndMoveTheLayersGainUnknownIdsAreIgnored) {
    Rig rig(7);
    rig.engine().ambienceAdd("wind-trees", WIND, 0.2);
    rig.engine().finishLoads();
    rig.engine().ambienceSetLevel("wind-trees", 3);  // clamped to 1
    rig.engine().ambienceSetLevel("nothing", 0.4);
    EXPECT_EQ(rig.engine().ambienceList().size(), 1u);
    EXPECT_EQ(rig.engine().ambienceList()[0].level, 1.0);
    // τ 0.2 s: settled long before the last second.
    EXPECT_NEAR(gainAt(rig, WIND, 7), 0.7, 0.7 * 0.01);
}

TEST(Ambience, AnUnreadableLayerKeepsItsSlotSilentUntilRemoved) {
    Rig rig(2);
    rig.engine().ambienceAdd("ghost", "assets/bank/ghost.ogg", 0.5);
    rig.engine().ambienceAdd("loon", LOON, 0.5);
    rig.engine().finishLoads();
    const auto list = rig.engine().ambienceList();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].id, "ghost");
    EXPECT_EQ(list[1].url, LOON);
    rig.engine().ambienceRemove("loon");
    rig.renderTo(2);
    rig.engine().ambienceClear();
    EXPECT_TRUE(rig.engine().ambienceList().empty());
}

TEST(Bed, ALevelStoredBeforeAnyBedSetsTheNextBedsGain) {
    Rig rig(4, true);
    rig.engine().setBedLevel(0.3);
    EXPECT_EQ(rig.engine().bedLevel(), 0.3);
    EXPECT_FALSE(rig.engine().built());
    auto audio = webaudio::decodeAudioData(readBytes(BANK / "wind_trees.ogg"), RATE);
    auto buffer = std::make_shared<webaudio::AudioBuffer>(std::move(audio));
    rig.engine().bedFromBuffer(buffer, "wind");
    EXPECT_TRUE(rig.engine().bedActive());
    EXPECT_EQ(rig.engine().bedName(), "wind");
    // τ 0.4 s: settled after 3 s.
    EXPECT_NEAR(gainAt(rig, WIND, 4), 0.8 * 0.3, 0.24 * 0.01);
    rig.engine().setBedLevel(7);
    EXPECT_EQ(rig.engine().bedLevel(), 1.0);
}

TEST(Bed, LoadedBytesPlayAndUndecodableBytesLeaveTheBedPlaying) {
    Rig rig(6, true);
    rig.engine().setBedLevel(1);
    std::vector<bool> results;
    rig.engine().loadBed(readBytes(BANK / "loon.ogg"), "loon",
                         [&](bool ok) { results.push_back(ok); });
    rig.engine().finishLoads();
    const std::vector<std::uint8_t> junk(400, 7);
    rig.engine().loadBed(junk, "junk", [&](bool ok) { results.push_back(ok); });
    rig.engine().finishLoads();
    EXPECT_EQ(results, (std::vector<bool>{true, false}));
    EXPECT_EQ(rig.engine().bedName(), "loon");
    EXPECT_NEAR(gainAt(rig, LOON, 4), 0.8, 0.8 * 0.01);
    rig.engine().stopBed();
    EXPECT_FALSE(rig.engine().bedActive());
    rig.renderTo(5.5);
    EXPECT_EQ(rmsOf(rig.renderTo(6)), 0.0);
}

// ---------------------------------------------------------------------------------------------
// The compatible decoder

TEST(AudioFallbackUrl, ReplacesAnOggExtensionOnly) {
    struct Case {
        const char* url;
        const char* expected;
    };
    for (const Case& c :
         {Case{"assets/bank/loon.ogg", "assets/bank/loon.wav"}, Case{"a/B.OGG", "a/B.wav"},
          Case{"x.ogg?v=2", "x.wav?v=2"}, Case{"x.Ogg#t", "x.wav#t"}, Case{"x.oggx", "x.oggx"},
          Case{"x.mp3", "x.mp3"}, Case{"ogg", "ogg"}}) {
        EXPECT_EQ(audioFallbackUrl(c.url), c.expected) << c.url;
    }
}

// A runtime whose decoder reads WAV only: the fixtures are two tiny WAV files standing behind
// an Ogg and a WAV address.
struct WavOnlyRuntime {
    std::map<std::string, std::vector<std::uint8_t>> files;
    std::vector<std::string> fetched;

    static std::vector<std::uint8_t> wav(int frames) {
        std::vector<std::uint8_t> b;
        auto u32 = [&](std::uint32_t v) {
            for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        };
        auto u16 = [&](std::uint16_t v) {
            b.push_back(static_cast<std::uint8_t>(v));
            b.push_back(static_cast<std::uint8_t>(v >> 8));
        };
        b.insert(b.end(), {'R', 'I', 'F', 'F'});
        u32(36 + 2 * frames);
        b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
        u32(16), u16(1), u16(1), u32(48000), u32(96000), u16(2), u16(16);
        b.insert(b.end(), {'d', 'a', 't', 'a'});
        u32(2 * frames);
        for (int i = 0; i < frames; ++i) u16(static_cast<std::uint16_t>(i * 100));
        return b;
    }

    CompatibleAudioDecoder decoder() {
        return CompatibleAudioDecoder(
            [this](std::string_view url) {
                fetched.emplace_back(url);
                auto it = files.find(std::string(url));
                if (it == files.end())
                    throw AudioAssetError("Could not open audio asset: " + std::string(url) +
                                          " (404)");
                return it->second;
            },
            [](std::span<const std::uint8_t> bytes, double rate) {
                if (bytes.size() < 4 || bytes[0] != 'R') throw webaudio::EncodingError("not WAV");
                return webaudio::decodeAudioData(bytes, rate);
            });
    }
};

TEST(CompatibleDecoder, ARuntimeWithoutOggLoadsTheWavCopyThenGoesStraightToWav) {
    WavOnlyRuntime runtime;
    runtime.files["assets/bank/loon.ogg"] = {'O', 'g', 'g', 'S'};
    runtime.files["assets/bank/loon.wav"] = WavOnlyRuntime::wav(480);
    runtime.files["assets/bank/dolphin.wav"] = WavOnlyRuntime::wav(960);
    auto decoder = runtime.decoder();
    EXPECT_EQ(decoder.capability(), CompatibleAudioDecoder::Capability::Unproven);
    EXPECT_EQ(decoder.decode("assets/bank/loon.ogg", 48000).length, 480);
    EXPECT_EQ(decoder.capability(), CompatibleAudioDecoder::Capability::WavRequired);
    EXPECT_EQ(decoder.decode("assets/bank/dolphin.ogg", 48000).length, 960);
    EXPECT_EQ(runtime.fetched,
              (std::vector<std::string>{"assets/bank/loon.ogg", "assets/bank/loon.wav",
                                        "assets/bank/dolphin.wav"}));
}

TEST(CompatibleDecoder, OnceOggIsProvenABadOggFileIsTheAssetsFailure) {
    const fs::path bank = fs::temp_directory_path() / "tovu_bank_fixture";
    fs::create_directories(bank);
    fs::copy_file(BANK / "loon.ogg", bank / "loon.ogg", fs::copy_options::overwrite_existing);
    std::ofstream(bank / "bad.ogg", std::ios::binary) << "OggS but nothing else";
    std::ofstream(bank / "bad.wav", std::ios::binary) << "RIFF but nothing else";
    CompatibleAudioDecoder decoder(fileAssetFetcher(bank));
    EXPECT_GT(decoder.decode("assets/bank/loon.ogg", 48000).length, 0);
    EXPECT_EQ(decoder.capability(), CompatibleAudioDecoder::Capability::OggProven);
    // The WAV copy is not tried: the failure is the file's own.
    EXPECT_THROW(decoder.decode("assets/bank/bad.ogg", 48000), webaudio::EncodingError);
    EXPECT_EQ(decoder.capability(), CompatibleAudioDecoder::Capability::OggProven);
    try {
        decoder.decode("assets/bank/absent.ogg", 48000);
        FAIL() << "a missing file decodes";
    } catch (const AudioAssetError& e) {
        EXPECT_STREQ(e.what(), "Could not open audio asset: assets/bank/absent.ogg (404)");
    }
    fs::remove_all(bank);
}

// A recipe's address is outside data: only the bank's own files can be reached through it.
TEST(FileAssetFetcher, ReachesTheBankOnly) {
    const auto fetch = fileAssetFetcher(BANK);
    EXPECT_GT(fetch("assets/bank/loon.ogg?v=1").size(), 1000u);
    for (const char* url :
         {"assets/bank/../chambers/deep.mp3", "/etc/passwd", "assets/bank/",
          "assets/bank//etc/passwd", "../assets/bank/loon.ogg", "assets/chambers/deep.mp3"}) {
        try {
            fetch(url);
            ADD_FAILURE() << url << " was read";
        } catch (const AudioAssetError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Could not open audio asset: " + std::string(url) + " (404)");
        }
    }
    EXPECT_THROW(fileAssetFetcher({})("assets/bank/loon.ogg"), AudioAssetError);
}

}  // namespace
}  // namespace tovu::engine

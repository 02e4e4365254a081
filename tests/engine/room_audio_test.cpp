// The room engine rendered offline and measured: the modal body's frequencies and ring times,
// the feedback-delay space's decay, repeatability and the seed, the bed, and the engine's
// operations and refusals.
#include "engine/room/mood_audio.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio_measure.h"
#include "engine/room/mood_audio_graph.h"
#include "test_capture.h"
#include "webaudio/offline_audio_context.h"

namespace tovu::engine {
namespace {

using testing::rms;
using testing::Spectrum;
using testing::StereoRender;
namespace wa = tovu::webaudio;

constexpr float RATE = 48000;
// Material starts this late, so the master's engage ramp (τ 0.18 s) has settled to 1e-4.
constexpr double SETTLED = 1.7;

std::shared_ptr<wa::AudioBuffer> silentBuffer(double seconds, float rate = RATE) {
    return std::make_shared<wa::AudioBuffer>(2, static_cast<int64_t>(seconds * rate), rate);
}

// A Hann-shaped pulse of `width` frames at `at` seconds in both channels (width 1: an impulse),
// in a buffer of `length` seconds, so the loop does not come round within a test.
std::shared_ptr<wa::AudioBuffer> pulse(double at, double length, double amplitude, int width) {
    auto buffer = silentBuffer(length);
    const auto start = static_cast<int64_t>(at * RATE);
    for (int c = 0; c < 2; ++c) {
        float* data = buffer->getChannelData(c);
        for (int i = 0; i < width; ++i) {
            const double w =
                width == 1 ? 1 : 0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / (width - 1));
            data[start + i] = static_cast<float>(amplitude * w);
        }
    }
    return buffer;
}

// Seeded noise for `burst` seconds at the start of a buffer of `length` seconds.
std::shared_ptr<wa::AudioBuffer> noiseBurst(double burst, double length, std::uint32_t seed) {
    auto buffer = silentBuffer(length);
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> uniform(-0.2f, 0.2f);
    const auto frames = static_cast<int64_t>(burst * RATE);
    for (int c = 0; c < 2; ++c) {
        float* data = buffer->getChannelData(c);
        for (int64_t i = 0; i < frames; ++i) data[i] = uniform(random);
    }
    return buffer;
}

// A stereo sine of `hz` as a bed decodes it.
wa::AudioBufferData sineBed(double hz, double rate, double seconds = 2) {
    wa::AudioBufferData data;
    data.sampleRate = static_cast<float>(rate);
    data.length = static_cast<int64_t>(seconds * rate);
    for (int c = 0; c < 2; ++c) {
        std::vector<float> channel(static_cast<std::size_t>(data.length));
        for (std::size_t i = 0; i < channel.size(); ++i)
            channel[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * hz * i / rate));
        data.channels.push_back(std::move(channel));
    }
    return data;
}

template <typename Setup>
StereoRender renderRoom(const AuthoredRoom& room, double seconds, Setup setup,
                        RoomBedLoader bed = {}, float rate = RATE) {
    auto ctx =
        std::make_shared<wa::OfflineAudioContext>(2, static_cast<int64_t>(seconds * rate), rate);
    MoodAudio mood({[ctx] { return ctx; }, std::move(bed)}, room);
    setup(mood);
    const auto out = ctx->startRendering();
    const float* l = out->channelData(0);
    const float* r = out->channelData(1);
    return {{l, l + out->length()}, {r, r + out->length()}};
}

std::vector<float> mono(const StereoRender& render, double from = 0) {
    const auto start = static_cast<std::size_t>(from * RATE);
    std::vector<float> out;
    for (std::size_t i = start; i < render.left.size(); ++i)
        out.push_back(0.5f * (render.left[i] + render.right[i]));
    return out;
}

// The −60 dB time of a decaying signal from its Schroeder energy decay curve, fitted by least
// squares between −5 and `floorDb` (the fit skips the onset and stops before the curve's
// truncation at the end of the render bends it).
double decayTime(std::span<const float> x, double rate, double floorDb = -35) {
    std::vector<double> edc(x.size() + 1, 0.0);
    for (std::size_t i = x.size(); i-- > 0;) edc[i] = edc[i + 1] + double(x[i]) * x[i];
    double n = 0, st = 0, sd = 0, stt = 0, std_ = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double db = 10 * std::log10(edc[i] / edc[0]);
        if (db > -5) continue;
        if (db < floorDb) break;
        const double t = double(i) / rate;
        n += 1, st += t, sd += db, stt += t * t, std_ += t * db;
    }
    const double slope = (n * std_ - st * sd) / (n * stt - st * st);  // dB per second
    return -60 / slope;
}

// COPPER_COAST with the space silenced (wet 0, dry 1), so only the modal body is heard.
AuthoredRoom bodyOnly(const AuthoredRoom& room) {
    AuthoredRoom out = room;
    out.space.wet = 0;
    out.space.dry = 1;
    out.bed.enabled = false;
    return out;
}

TEST(RoomBody, EachModeRingsAtItsFrequencyWithTheDecayItsQAsks) {
    const AuthoredRoom coast = bodyOnly(COPPER_COAST());
    const RoomBlueprint blueprint = compileRoom(coast);
    for (std::size_t k = 0; k < coast.body.modes.size(); ++k) {
        AuthoredRoom one = coast;  // every other mode silenced
        for (std::size_t j = 0; j < one.body.modes.size(); ++j)
            if (j != k) one.body.modes[j].gain = 0;
        const StereoRender out = renderRoom(one, SETTLED + 2, [](MoodAudio& mood) {
            mood.setRoute(RoomRoute::Ring, true);
            mood.playMaterial(pulse(SETTLED, 4, 0.5, 1), "impulse");
        });
        const std::vector<float> tail = mono(out, SETTLED);
        const CompiledMode& mode = blueprint.modes[k];
        const double nominal = coast.body.rootHz * coast.body.modes[k].ratio;

        // The peak sits on the compiled frequency (within 0.05 %: a decaying ring under the
        // analysis window reads a little low), within the seed's ±1.5 % of root × ratio.
        const double peak = Spectrum(tail, RATE).peakHz(nominal * 0.9, nominal * 1.1);
        EXPECT_NEAR(peak, mode.frequency, mode.frequency * 5e-4) << "mode " << k;
        EXPECT_NEAR(peak / nominal, 1, 0.016) << "mode " << k;

        // A bandpass of quality Q rings down 60 dB in Q·ln(1000)/(π·f) seconds. Within 15 %:
        // the digital filter's poles sit slightly off the analog formula's at high f/Q.
        const double asked = mode.q * std::log(1000.0) / (std::numbers::pi * mode.frequency);
        EXPECT_NEAR(decayTime(tail, RATE), asked, asked * 0.15) << "mode " << k;
    }
}

TEST(RoomBody, TheRingRouteColoursWhatThePlaceRouteLeavesFlat) {
    const AuthoredRoom coast = bodyOnly(COPPER_COAST());
    const RoomBlueprint blueprint = compileRoom(coast);
    auto render = [&](RoomRoute route) {
        return mono(renderRoom(coast, SETTLED + 1.5,
                               [&](MoodAudio& mood) {
                                   mood.setRoute(route, true);
                                   mood.playMaterial(pulse(SETTLED, 4, 0.5, 1), "impulse");
                               }),
                    SETTLED);
    };
    const Spectrum ring(render(RoomRoute::Ring), RATE);
    const Spectrum place(render(RoomRoute::Place), RATE);
    // Between the first two modes (173 and 237 Hz) the body passes far less than at them.
    const double between = (blueprint.modes[0].frequency + blueprint.modes[1].frequency) / 2;
    EXPECT_GT(ring.at(blueprint.modes[0].frequency, 0.5), 10 * ring.at(between, 0.5));
    EXPECT_NEAR(place.at(between, 0.5) / place.at(blueprint.modes[0].frequency, 0.5), 1, 0.2);
}

// The space alone (dry 0, no motion, damping as open as the room allows), excited by a 10 ms
// pulse whose energy sits below 200 Hz, where the damping lowpass takes almost nothing; each
// pass through a line then keeps 0.98 × feedback of its level.
TEST(RoomSpace, DecayTimeFollowsSpaceDecay) {
    std::vector<double> measured;
    for (double decay : {0.3, 0.6, 0.79, 0.94}) {
        AuthoredRoom room = COPPER_COAST();
        room.space.decay = decay;
        room.space.dry = 0;
        room.space.wet = 1;
        room.space.dampingHz = 16000;
        room.spatial.motionDepth = 0;
        room.bed.enabled = false;
        const RoomBlueprint blueprint = compileRoom(room);
        double meanDelay = 0;
        for (double ms : blueprint.delaysMs) meanDelay += ms / 4000;
        const double predicted = 60 * meanDelay / (-20 * std::log10(0.98 * decay));
        const StereoRender out =
            renderRoom(room, SETTLED + 0.2 + 2.5 * predicted, [](MoodAudio& m) {
                m.setHandle("brightness", 1);
                m.playMaterial(pulse(SETTLED, 30, 0.2, 480), "pulse");
            });
        const double t60 = decayTime(mono(out, SETTLED), RATE, -25);
        EXPECT_NEAR(t60, predicted, predicted * 0.15) << "decay " << decay;
        measured.push_back(t60);
    }
    EXPECT_TRUE(std::is_sorted(measured.begin(), measured.end()));
}

// At the longest decay and the most open damping, a burst of white noise dies away: no band of
// the loop gains level on a pass, wherever the damping filter puts its corner.
TEST(RoomSpace, TheLongestDecayStillDiesAway) {
    for (double damping : {500.0, 6400.0, 16000.0}) {
        AuthoredRoom room = COPPER_COAST();
        room.space.decay = 0.94;
        room.space.dampingHz = damping;
        room.bed.enabled = false;
        const StereoRender out = renderRoom(
            room, 16, [](MoodAudio& mood) { mood.playMaterial(noiseBurst(0.5, 30, 11), "noise"); });
        const std::vector<float> x = mono(out);
        const double early = rms(std::span(x).subspan(48000, 48000));
        const double late = rms(std::span(x).last(48000));
        EXPECT_LT(late, early * 0.01) << "damping " << damping;
    }
}

TEST(RoomSpace, DampingIsHeldBelowNyquist) {
    EXPECT_EQ(room_detail::dampingFor(16000, 22050), 10525);
    EXPECT_EQ(room_detail::dampingFor(6436, 48000), 6436);
}

StereoRender coastWithNoise(const AuthoredRoom& room, std::uint32_t noiseSeed = 7) {
    return renderRoom(room, 3, [&](MoodAudio& mood) {
        mood.playMaterial(noiseBurst(0.4, 10, noiseSeed), "noise");
    });
}

TEST(RoomRender, SameRoomAndInputRenderSampleIdentical) {
    const StereoRender a = coastWithNoise(COPPER_COAST());
    const StereoRender b = coastWithNoise(COPPER_COAST());
    EXPECT_GT(rms(a.left), 0.01);
    EXPECT_EQ(a.left, b.left);
    EXPECT_EQ(a.right, b.right);
}

TEST(RoomRender, ChangingTheSeedChangesTheDiffusion) {
    AuthoredRoom reseeded = COPPER_COAST();
    reseeded.seed += 1;
    const std::vector<float> a = mono(coastWithNoise(COPPER_COAST()), 1.0);
    const std::vector<float> b = mono(coastWithNoise(reseeded), 1.0);
    // After the burst only the tail sounds: other delays, another tail.
    std::vector<float> difference(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) difference[i] = a[i] - b[i];
    EXPECT_GT(rms(difference), 0.5 * rms(a));
    EXPECT_NEAR(rms(b) / rms(a), 1, 0.5);  // the same kind of room, not another
}

TEST(RoomRender, RealTimeRendersWhatOfflineRenders) {
    const StereoRender offline = coastWithNoise(COPPER_COAST());
    testing::SteppedContext stepped;
    {
        std::shared_ptr<wa::BaseAudioContext> shared(std::shared_ptr<void>(), &stepped.ctx);
        MoodAudio mood({[shared] { return shared; }, {}});
        mood.playMaterial(noiseBurst(0.4, 10, 7), "noise");
        stepped.render(3);
    }
    ASSERT_EQ(stepped.left.size(), offline.left.size());
    EXPECT_EQ(stepped.left, offline.left);
    EXPECT_EQ(stepped.right, offline.right);
}

TEST(RoomBed, LoopsThroughItsFilterAtTheWindsLevel) {
    int decodes = 0;
    RoomBedLoader loader = [&](std::string_view asset, double rate) {
        ++decodes;
        EXPECT_EQ(asset, "assets/bank/wind_trees.ogg");
        return sineBed(440, rate);
    };
    AuthoredRoom still = COPPER_COAST();
    still.spatial.motionDepth = 0;  // the motion would swing the bed between the ears
    auto level = [&](double wind, bool enabled) {
        const StereoRender out = renderRoom(
            still, 3,
            [&](MoodAudio& mood) {
                mood.setHandle("wind", wind);
                mood.setBed(enabled);
                mood.engage();
                EXPECT_EQ(mood.bedPlaying(), enabled);
                EXPECT_EQ(mood.bedError(), "");
            },
            loader);
        return Spectrum(mono(out, 2), RATE).at(440, 2);
    };
    const double windy = level(0.78, true), calm = level(0.08, true);
    // Bed gain 0.30 × (0.18 + 1.28 × wind): 0.3534 against 0.0847.
    EXPECT_NEAR(windy / calm, 0.3534 / 0.0847, 0.02 * 0.3534 / 0.0847);
    EXPECT_GT(calm, 0.005);
    EXPECT_LT(level(0.78, false), windy * 1e-3);
    EXPECT_EQ(decodes, 2);  // a disabled bed is never decoded
}

TEST(RoomBed, ABedThatCannotBeLoadedLeavesTheRoomSounding) {
    struct Case {
        RoomBedLoader loader;
        std::string error;
    };
    const std::vector<Case> cases = {
        {{}, "the bed could not be opened"},
        {[](std::string_view, double) -> wa::AudioBufferData {
             throw std::runtime_error("Could not open audio asset: assets/bank/x.ogg (404)");
         },
         "Could not open audio asset: assets/bank/x.ogg (404)"},
        {[](std::string_view, double) -> wa::AudioBufferData { throw std::runtime_error(""); },
         "the bed could not be opened"},
    };
    for (const Case& c : cases) {
        std::string error;
        const StereoRender out = renderRoom(
            COPPER_COAST(), 2,
            [&](MoodAudio& mood) {
                mood.playMaterial(noiseBurst(0.4, 10, 3), "noise");
                error = mood.bedError();
                EXPECT_TRUE(mood.engaged());
                EXPECT_FALSE(mood.bedPlaying());
            },
            c.loader);
        EXPECT_EQ(error, c.error);
        EXPECT_GT(rms(out.left), 0.01);
    }
}

TEST(RoomEngine, OperationsAndRefusals) {
    auto ctx = std::make_shared<wa::OfflineAudioContext>(2, 48000, RATE);
    MoodAudio mood({[ctx] { return ctx; }, {}});
    EXPECT_EQ(mood.meter(), 0);
    EXPECT_TRUE(mood.spectrum().empty());
    EXPECT_FALSE(mood.built());

    EXPECT_EQ(mood.setHandle("brightness", 2), 0.82);
    EXPECT_EQ(mood.setHandle("wind", -1), 0.08);
    EXPECT_EQ(mood.blueprint().handles, (HandleValues{{"brightness", 0.82}, {"wind", 0.08}}));
    EXPECT_EQ(mood.setMaster(3), 1);
    EXPECT_EQ(mood.route(), RoomRoute::Place);
    mood.setRoute("ring");
    EXPECT_EQ(mood.route(), RoomRoute::Ring);

    auto message = [](auto action) {
        try {
            action();
        } catch (const RoomError& e) {
            return std::string(e.what());
        }
        return std::string("no refusal");
    };
    EXPECT_EQ(message([&] { mood.setRoute("sideways"); }), "Unknown room route: sideways");
    EXPECT_EQ(message([&] { mood.setHandle("nope", 0.5); }), "The room does not expose nope.");
    MoodAudio mute(MoodAudioOptions{});
    EXPECT_EQ(message([&] { mute.engage(); }), "Web Audio is unavailable.");
    MoodAudio nothing({[] { return std::shared_ptr<wa::BaseAudioContext>(); }, {}});
    EXPECT_EQ(message([&] { nothing.engage(); }), "Web Audio is unavailable.");

    const MaterialInfo info = mood.playMaterial(noiseBurst(0.4, 1.5, 5), "burst");
    EXPECT_EQ(info.name, "burst");
    EXPECT_DOUBLE_EQ(info.duration, 1.5);
    EXPECT_EQ(info.channels, 2);
    EXPECT_TRUE(mood.engaged());
    ctx->renderUntil(24000);
    EXPECT_GT(mood.meter(), 0);
    EXPECT_EQ(mood.spectrum().size(), 512u);

    mood.stopMaterial();
    EXPECT_EQ(mood.materialName(), "");
    mood.close();
    EXPECT_FALSE(mood.built());
    EXPECT_FALSE(mood.engaged());
}

std::string inputRefusal(MoodAudio& mood, std::string_view device) {
    try {
        mood.useLiveInput(device);
    } catch (const wa::InputOpenError& e) {
        return e.errorClass();
    }
    return "opened";
}

TEST(RoomEngine, LiveInputPlaysTheChosenDeviceThroughTheRoom) {
    auto capture = std::make_shared<testing::TestCapture>();
    auto ctx = std::make_shared<wa::OfflineAudioContext>(2, 48000, RATE);
    MoodAudio mood({[ctx] { return ctx; }, {}, capture});
    mood.useLiveInput("line");
    EXPECT_EQ(mood.materialName(), "LIVE INPUT");
    EXPECT_EQ(capture->opened, std::vector<std::string>{"line"});

    const auto out = ctx->startRendering();
    const float* l = out->channelData(0);
    const std::vector<float> tail(l + 24000, l + out->length());
    // "line" is the 440 Hz device; the default "mic" would sound at 220 Hz.
    EXPECT_NEAR(Spectrum(tail, RATE).peakHz(100, 1000), 440, 3);
    EXPECT_GT(rms(tail), 0.01);
}

TEST(RoomEngine, LiveInputFollowsTheRoomAndClosesWithTheMaterial) {
    auto capture = std::make_shared<testing::TestCapture>();
    auto ctx = std::make_shared<wa::OfflineAudioContext>(2, 48000, RATE);
    MoodAudio mood({[ctx] { return ctx; }, {}, capture});
    mood.useLiveInput("line");
    mood.replaceRoom(COPPER_COAST());  // the new room listens to the same device
    EXPECT_EQ(capture->opened, (std::vector<std::string>{"line", "line"}));
    EXPECT_TRUE(capture->streams[0]->stopped);
    EXPECT_FALSE(capture->streams[1]->stopped);
    EXPECT_EQ(mood.materialName(), "LIVE INPUT");

    mood.playMaterial(silentBuffer(0.5), "recording");  // another material closes the line
    EXPECT_TRUE(capture->streams[1]->stopped);
    mood.useLiveInput("");
    EXPECT_EQ(capture->opened.back(), "mic");
    mood.close();
    EXPECT_TRUE(capture->streams[2]->stopped);

    // Refused opens play nothing and say why, as the media-capture standard names it.
    EXPECT_EQ(inputRefusal(mood, "usb-9"), "NotFoundError");
    EXPECT_EQ(mood.materialName(), "");
    capture->refuse = "NotAllowedError";
    EXPECT_EQ(inputRefusal(mood, "mic"), "NotAllowedError");
    MoodAudio deaf({[ctx] { return ctx; }, {}});
    EXPECT_EQ(inputRefusal(deaf, "mic"), "NotFoundError");
}

// A 16-bit mono WAV of a short click train, as a recording arrives.
std::vector<std::uint8_t> clickWav() {
    std::vector<std::int16_t> samples(48000, 0);
    for (std::size_t i = 0; i < samples.size(); i += 4800) samples[i] = 20000;
    const auto data = static_cast<std::uint32_t>(samples.size() * 2);
    std::vector<std::uint8_t> out;
    out.reserve(44 + data);
    auto put = [&](std::uint32_t v, int bytes) {
        for (int b = 0; b < bytes; ++b) out.push_back(static_cast<std::uint8_t>(v >> (8 * b)));
    };
    // Byte by byte: a range insert into the empty vector trips gcc 12's overflow warning at -O1.
    auto tag = [&](const char* t) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(t[i]));
    };
    tag("RIFF"), put(36 + data, 4), tag("WAVE"), tag("fmt "), put(16, 4), put(1, 2), put(1, 2);
    put(48000, 4), put(96000, 4), put(2, 2), put(16, 2), tag("data"), put(data, 4);
    for (std::int16_t s : samples) put(static_cast<std::uint16_t>(s), 2);
    return out;
}

TEST(RoomEngine, ReplacingTheRoomKeepsPlayingTheRecording) {
    auto ctx = std::make_shared<wa::OfflineAudioContext>(2, 96000, RATE);
    int contexts = 0;
    MoodAudio mood({[&] {
                        ++contexts;
                        return ctx;
                    },
                    {}});
    const MaterialInfo info = mood.loadMaterial(clickWav(), "clicks");
    EXPECT_DOUBLE_EQ(info.duration, 1);
    EXPECT_EQ(info.channels, 1);

    AuthoredRoom other = COPPER_COAST();
    other.id = "other";
    other.bed.enabled = false;
    mood.setHandle("wind", 0.7);
    mood.replaceRoom(roomToJson(other));
    EXPECT_EQ(mood.room().id, "other");
    EXPECT_EQ(mood.handles(), defaultHandleValues(other));
    EXPECT_FALSE(mood.bedEnabled());
    EXPECT_TRUE(mood.engaged());
    EXPECT_EQ(mood.materialName(), "clicks");
    EXPECT_EQ(contexts, 2);
    const auto out = ctx->startRendering();
    EXPECT_GT(rms({out->channelData(0) + 48000, 48000}), 0.001);
}

}  // namespace
}  // namespace tovu::engine

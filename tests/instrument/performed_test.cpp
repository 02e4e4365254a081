// The instrument performed over time, rendered offline through the real engine and measured:
// a painted cycle on the eighth notes of the tempo, its release, capture during a cycle, a
// séance's arcs, every built-in session sounding, and a sealed catalogue session sounding as
// its launch does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <vector>

#include "../engine/audio_measure.h"
#include "core/json.h"
#include "engine/recipe.h"
#include "engine/seance.h"
#include "instrument/offline_session.h"
#include "instrument/session_launcher.h"
#include "model/catalogue.h"
#include "model/edition.h"
#include "model/edition_seal.h"

namespace tovu::instrument {
namespace {

using core::Json;
using engine::testing::rms;

const std::filesystem::path ASSETS = TOVU_ASSETS_DIR;

struct Channels {
    std::vector<float> left, right;
    float rate = 0;
    std::span<const float> window(double from, double to) const {
        const auto a = static_cast<std::size_t>(std::max(0.0, from) * rate);
        const auto b = std::min(left.size(), static_cast<std::size_t>(to * rate));
        return std::span<const float>(left).subspan(a, b > a ? b - a : 0);
    }
};

Channels channelsOf(const std::shared_ptr<webaudio::AudioBuffer>& buffer, float rate) {
    const float* l = buffer->channelData(0);
    const float* r = buffer->channelData(1);
    return {{l, l + buffer->length()}, {r, r + buffer->length()}, rate};
}

// A dry carrier with nothing else moving: no suite, no beat, no echo, no room, no detune.
Json plainCarrier(const char* wave) {
    Json r = engine::defaultRecipeJson();
    r["voices"][0]["wave"] = wave;
    r["voices"][1]["on"] = false;
    r["echo"] = 0;
    r["chamber"] = 0;
    r["detune"] = 0;  // one steady wave, no unison beating
    r["bpm"] = 100;   // 0.3 s steps, a 4.8 s loop
    r["breath"] = Json{{"inhale", 4}, {"hold", 0}, {"exhale", 6}};
    return r;
}

// The cycle starts with the render (engaged at once); step n is applied on the frame whose
// clock first reaches (n + 1) steps, at that frame's audio time.
double stepTime(int n) {
    return (n + 1) * 0.3 - 1.0 / OFFLINE_FRAMES_PER_SECOND;
}

// The deepest 6 ms dip in [t − 20 ms, t + 150 ms] relative to the level around it (6 ms is six
// periods of the 1 kHz carrier, so the window does not ripple with the wave).
double dipAt(const Channels& c, double t) {
    const std::size_t win = static_cast<std::size_t>(0.006 * c.rate);
    const auto env = engine::testing::envelope(c.window(t - 0.02, t + 0.28), win);
    const std::size_t head = static_cast<std::size_t>(0.17 / 0.006);
    double low = 1e9, high = 0;
    for (std::size_t i = 0; i < env.size(); ++i) {
        if (i < head) low = std::min(low, env[i]);
        high = std::max(high, env[i]);
    }
    return low / high;
}

TEST(PerformedCycle, APaintedStutterDipsOnTheEighthNotesAndReleasesWhenUnpainted) {
    Json recipe = plainCarrier("sine");
    recipe["voices"][0]["freq"] = 1000;
    std::vector<double> grid(96, 0.0);
    for (int c = 0; c < 16; c += 2) grid[static_cast<std::size_t>(c)] = 1;  // stutter, even steps
    recipe["cycle"] = Json{{"on", true}, {"grid", grid}};
    const float rate = 16000;
    OfflineSession session({.sampleRate = rate, .seconds = 12, .chambersDir = "none"},
                           [&](Instrument& i) { i.applyRecipe(recipe); });
    session.runUntil(7.5);
    ASSERT_TRUE(session.instrument().cycle().on());
    session.instrument().cycle().clearRow(0);  // unpainted from here on
    const Channels c = channelsOf(session.finish(), rate);

    int dips = 0;
    for (int n = 6; n < 23; ++n) {  // after the engage ramp, before the lane is cleared
        const double dip = dipAt(c, stepTime(n));
        if (n % 2 == 0) {
            // 1 − 0.94 at once: the level falls to about 6 % for a third of the step.
            EXPECT_LT(dip, 0.15) << "step " << n;
            ++dips;
        } else {
            EXPECT_GT(dip, 0.8) << "step " << n;
        }
    }
    EXPECT_GT(dips, 7);
    for (int n = 26; n < 36; ++n) EXPECT_GT(dipAt(c, stepTime(n)), 0.8) << "cleared, step " << n;
}

TEST(PerformedCycle, ThePaintedApertureDarkensItsStepsAndTheCaptureKeepsTheOperatorsValues) {
    Json recipe = plainCarrier("sawtooth");
    recipe["cutoff"] = 3000;
    recipe["drive"] = 1.3;
    recipe["shimmer"] = 0.2;
    std::vector<double> grid(96, 0.0);
    for (int c = 0; c < 8; ++c) {
        grid[static_cast<std::size_t>(16 + c)] = 1;  // aperture, first half of the loop
        // Echo, room, drive and shimmer press the second half.
        for (int lane : {2, 3, 4, 5}) grid[static_cast<std::size_t>(lane * 16 + 8 + c)] = 0.8;
    }
    recipe["cycle"] = Json{{"on", true}, {"grid", grid}};
    const float rate = 16000;
    OfflineSession session({.sampleRate = rate, .seconds = 11, .chambersDir = "none"},
                           [&](Instrument& i) { i.applyRecipe(recipe); });
    // Mid-step of the pressed half: the chain is modulated, the operator's values are not.
    session.runUntil(stepTime(16 + 4) + 0.15);
    Instrument& instrument = session.instrument();
    const auto reading = instrument.audio().chainReading();
    ASSERT_TRUE(reading.has_value());
    EXPECT_LT(reading->lowpassHz, 3000 * 0.5);  // × 0.18 of a breath-opened aperture
    EXPECT_NEAR(instrument.audio().perfCutoffMul(), 0.18, 1e-9);
    const auto capturedValues = [&](const char* when) {
        const Json captured = instrument.captureRecipe();
        for (const char* key : {"cutoff", "drive", "shimmer", "echo", "chamber"})
            EXPECT_EQ(captured[key], recipe[key]) << key << " " << when;
        EXPECT_EQ(captured["cycle"]["grid"], recipe["cycle"]["grid"]) << when;
        EXPECT_EQ(captured["cycle"]["on"], true) << when;
    };
    capturedValues("aperture pressed");
    // Mid-step of the other half: echo, room and shimmer are up on the chain, not in the recipe.
    session.runUntil(stepTime(16 + 12) + 0.15);
    const auto pressed = instrument.audio().chainReading();
    ASSERT_TRUE(pressed.has_value());
    EXPECT_NEAR(pressed->echo, 0.35 * 0.8, 0.02);  // from the operator's dry echo
    capturedValues("echo, room, drive and shimmer pressed");

    const Channels c = channelsOf(session.finish(), rate);
    // High-band energy (above 2 kHz) of each half of the second loop: the pressed half is dark.
    const auto highBand = [&](double from, double to) {
        const engine::testing::Spectrum s(c.window(from, to), rate);
        double sum = 0;
        for (double hz = 2000; hz < 6000; hz += 25) sum += s.at(hz, 12.5);
        return sum;
    };
    const double pressedHf = highBand(stepTime(16) + 0.1, stepTime(16 + 7) + 0.25);
    // The open half of the same loop (steps 8 to 15 also press echo, room, drive and shimmer,
    // which only brighten it further).
    const double openHf = highBand(stepTime(16 + 8) + 0.1, stepTime(16 + 15) + 0.25);
    EXPECT_LT(pressedHf, openHf * 0.25) << "pressed " << pressedHf << " open " << openHf;
}

TEST(PerformedCycle, StoppingAtStandbyOrByRecipeReleasesEveryStage) {
    Json recipe = plainCarrier("sine");
    std::vector<double> grid(96, 1.0);
    recipe["cycle"] = Json{{"on", true}, {"grid", grid}};
    OfflineSession session({.sampleRate = 8000, .seconds = 6, .chambersDir = "none"},
                           [&](Instrument& i) { i.applyRecipe(recipe); });
    session.runUntil(2);
    Instrument& instrument = session.instrument();
    EXPECT_LT(instrument.audio().perfCutoffMul(), 1);
    Json off = recipe;
    off["cycle"]["on"] = false;
    instrument.applyRecipe(off);
    session.runUntil(3.5);
    EXPECT_EQ(instrument.audio().perfCutoffMul(), 1);
    EXPECT_EQ(instrument.cycle().step(), -1);
    const auto reading = instrument.audio().chainReading();
    ASSERT_TRUE(reading.has_value());
    EXPECT_NEAR(reading->echo, 0, 1e-3);  // back to the operator's dry echo
    EXPECT_NEAR(reading->sum, 1, 1e-3);
}

// A séance rendered whole (ten minutes at a low rate): the conductor's arcs as the engine holds
// them and as the lowpass runs at 10, 50 and 100 % of the programme.
TEST(PerformedSeance, TheArcsReachTheirEndValuesOverTheProgramme) {
    const engine::SeancePlan plan = engine::composeSeance("sommeil", 10);
    OfflineSession session(
        {.sampleRate = 4000, .seconds = 606, .engage = false, .chambersDir = "none"},
        [&](Instrument& i) { i.startSeance("sommeil", 10); });
    Instrument& instrument = session.instrument();
    ASSERT_TRUE(instrument.seance().active());
    for (double fraction : {0.1, 0.5, 0.999}) {
        const double t = fraction * 600;
        session.runUntil(t);
        const double cutoff = engine::interpolateStations(plan.cutoff, t);
        const double beat = engine::interpolateStations(plan.beat, t);
        // The arcs land once a second: within a second's slope of the score.
        EXPECT_NEAR(instrument.audio().cutoff(), cutoff, 4) << fraction;
        EXPECT_NEAR(instrument.audio().beat(), beat, 0.03) << fraction;
        EXPECT_NEAR(instrument.suite().bpm(), engine::interpolateStations(plan.bpm, t), 1)
            << fraction;
        // The lowpass the render runs: cutoff × (0.72 + 0.6·breath), within the breath's reach.
        const auto reading = instrument.audio().chainReading();
        ASSERT_TRUE(reading.has_value());
        EXPECT_GE(reading->lowpassHz, std::max(80.0, cutoff * 0.70)) << fraction;
        EXPECT_LE(reading->lowpassHz, cutoff * 1.34) << fraction;
        const auto status = instrument.seance().status();
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(status->rfind("SOMMEIL · ", 0), 0u);
    }
    EXPECT_NEAR(instrument.audio().cutoff(), 560, 4);
    EXPECT_NEAR(instrument.audio().beat(), 2, 0.02);
    session.runUntil(601);
    EXPECT_FALSE(instrument.seance().active());
    EXPECT_EQ(instrument.suite().suite(), nullptr);
    EXPECT_FALSE(instrument.audio().engaged());
}

// Every built-in session launches and sounds: a few seconds each, non-silent, finite, under the
// ceiling.
TEST(PerformedCatalogue, EveryBuiltInSessionSounds) {
    const float rate = 11025;
    for (const model::CatalogueSession& entry : model::builtinSessions()) {
        OfflineSession session({.sampleRate = rate,
                                .seconds = 4,
                                .engage = false,
                                .chambersDir = ASSETS / "chambers",
                                .bankDir = ASSETS / "bank"},
                               [&](Instrument& i) { ASSERT_TRUE(launchSession(i, entry)); });
        EXPECT_TRUE(session.instrument().audio().engaged()) << entry.id;
        EXPECT_EQ(session.instrument().namedSession().name, entry.name);
        const Channels c = channelsOf(session.finish(), rate);
        double peak = 0;
        bool finite = true;
        for (const auto* channel : {&c.left, &c.right}) {
            for (float s : *channel) {
                finite = finite && std::isfinite(s);
                peak = std::max(peak, static_cast<double>(std::abs(s)));
            }
        }
        EXPECT_TRUE(finite) << entry.id;
        EXPECT_LT(peak, 0.95) << entry.id;
        EXPECT_GT(rms(c.window(2, 4)), 1e-3) << entry.id;
    }
}

// Energy per third of an octave from 31.5 Hz up to `top`, in dB.
std::vector<double> bandLevels(std::span<const float> x, double rate, double top) {
    const engine::testing::Spectrum s(x, rate);
    std::vector<double> bands;
    for (double centre = 31.5; centre * 1.12 < top; centre *= std::pow(2.0, 1.0 / 3)) {
        double energy = 1e-12;
        for (double hz = centre / 1.12; hz < centre * 1.12; hz += 0.5) {
            const double m = s.at(hz, 0.25);
            energy += m * m;
        }
        bands.push_back(10 * std::log10(energy));
    }
    return bands;
}

// The same field two ways: launched from the catalogue, and sealed, opened strictly and applied
// as the Player applies an Edition. After the swell they sound alike.
TEST(PerformedCatalogue, ASealedSessionSoundsAsItsLaunch) {
    for (const char* id : {"dr-stone", "cf-signal40", "xp-theta", "ri-copper-dome"}) {
        model::CatalogueSession entry;
        for (const auto& s : model::builtinSessions())
            if (s.id == id) entry = s;
        const float rate = 11025;
        const OfflineSessionOptions options{.sampleRate = rate,
                                            .seconds = 30,
                                            .engage = false,
                                            .chambersDir = ASSETS / "chambers",
                                            .bankDir = ASSETS / "bank"};
        OfflineSession launched(options, [&](Instrument& i) { launchSession(i, entry); });
        launched.runUntil(1.0 / OFFLINE_FRAMES_PER_SECOND);
        Json recipe = launched.instrument().captureRecipe();
        recipe["name"] = entry.name;
        model::SealEditionOptions seal;
        seal.name = entry.name;
        seal.sealed = 1700000000000;
        seal.presentation = Json{{"title", entry.name}, {"description", entry.note}};
        const std::string text = core::toJsonText(model::sealEdition(recipe, seal), 2);
        const auto opened =
            model::openEdition(model::parseEdition(text, std::string(id) + ".tovu"));
        OfflineSessionOptions played = options;
        played.engage = true;
        OfflineSession edition(played, [&](Instrument& i) { i.applyRecipe(opened.recipe); });

        const Channels a = channelsOf(launched.finish(), rate);
        const Channels b = channelsOf(edition.finish(), rate);
        // Long windows: the unison pairs beat slowly (8 cents at 34 Hz is a 6 s beat) and the two
        // paths start their oscillators on different glides, so only averages compare.
        const double levelA = rms(a.window(10, 30));
        const double levelB = rms(b.window(10, 30));
        EXPECT_NEAR(20 * std::log10(levelA / levelB), 0, 1.0) << id;
        const auto ba = bandLevels(a.window(10, 30), rate, 4000);
        const auto bb = bandLevels(b.window(10, 30), rate, 4000);
        // Every third of an octave within 40 dB of the loudest matches within 3 dB (the launch's
        // slower swell is still 0.2 dB short at 10 s; the rest is the same field).
        const double loudest = *std::max_element(ba.begin(), ba.end());
        for (std::size_t i = 0; i < ba.size(); ++i) {
            if (ba[i] < loudest - 40) continue;
            EXPECT_NEAR(ba[i], bb[i], 3.0) << id << " band " << i;
        }
    }
}

}  // namespace
}  // namespace tovu::instrument

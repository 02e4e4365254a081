#include "engine/chamber.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/hash.h"
#include "webaudio/decode.h"

namespace tovu::engine {
namespace {

double rms(const std::vector<float>& x, std::size_t from, std::size_t to) {
    double sum = 0;
    for (std::size_t i = from; i < to; ++i) sum += double(x[i]) * x[i];
    return std::sqrt(sum / static_cast<double>(to - from));
}

TEST(SynthRoom, SeedSequencesAreTheDoublePrecisionLcg) {
    const SynthRoom room = buildImpulse(48000, 0.05);
    const std::uint32_t left[] = {700520560, 1934210944, 2035044864};
    const std::uint32_t right[] = {1537337202, 1285584896, 1424181248};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(room.seeds[0][i], left[i]) << i;
        EXPECT_EQ(room.seeds[1][i], right[i]) << i;
    }
    // The trace continues the same chain.
    for (std::size_t c = 0; c < 2; ++c) {
        for (std::size_t i = 1; i < 8; ++i) {
            EXPECT_EQ(room.seeds[c][i], core::lcgNext(room.seeds[c][i - 1])) << c << " " << i;
        }
    }
}

TEST(SynthRoom, ShapeAtFortyEightKilohertz) {
    const SynthRoom room = buildImpulse(48000);
    ASSERT_EQ(room.impulse.length(), 249600u);  // floor(5.2 × 48000)
    EXPECT_EQ(room.preDelay, 480);
    const auto& left = room.impulse.channels[0];
    const auto& right = room.impulse.channels[1];
    ASSERT_EQ(right.size(), left.size());

    // Quiet through the pre-delay: the build ramp holds the noise below 6 %.
    for (std::size_t i = 0; i < 480; ++i) ASSERT_LE(std::abs(left[i]), 0.06f) << i;
    EXPECT_EQ(left[0], 0.0f);
    // The tail dies: e^(−1.85·t) over four seconds is about 55 dB.
    EXPECT_LT(rms(left, 216000, 240000), rms(left, 4800, 28800) * 0.01);
    // The two ears hear different rooms.
    EXPECT_NE(left, right);

    // Early reflections: +, −, + … on the left; mirrored on the right.
    const std::vector<std::int64_t> leftTaps{528, 912, 1392, 1968, 2688, 3504, 4368};
    const std::vector<std::int64_t> rightTaps{624, 1104, 1632, 2256, 2928, 3792, 4656};
    EXPECT_EQ(room.taps[0], leftTaps);
    EXPECT_EQ(room.taps[1], rightTaps);
    // The first taps land early in the swell, so the noise under them is bounded by the swell
    // times the undulation peak: (528 − 480)/1680 · 1.16 on the left, (624 − 480)/1680 · 1.16
    // on the right.
    EXPECT_NEAR(left[528], 0.5 * std::exp(-9 * 0.011), 48.0 / 1680 * 1.16);
    EXPECT_NEAR(right[624], -0.5 * std::exp(-9 * 0.013), 144.0 / 1680 * 1.16);
}

TEST(SynthRoom, DeterministicPerRateAndCutToTheBuffer) {
    const SynthRoom a = buildImpulse(44100, 0.2);
    const SynthRoom b = buildImpulse(44100, 0.2);
    EXPECT_EQ(a.impulse.channels, b.impulse.channels);
    EXPECT_EQ(a.impulse.length(), 8820u);

    // A 50 ms room keeps only the reflections that fall inside it.
    const SynthRoom shortRoom = buildImpulse(48000, 0.05);
    EXPECT_EQ(shortRoom.taps[0].size(), 4u);  // 11, 19, 29 and 41 ms
    EXPECT_EQ(shortRoom.taps[1].size(), 4u);  // 13, 23, 34 and 47 ms

    EXPECT_THROW(buildImpulse(48000, 0), core::RangeError);
    EXPECT_THROW(buildImpulse(48000, 100), core::RangeError);
    EXPECT_THROW(buildImpulse(0, 1), core::RangeError);
}

TEST(ShapeImpulse, MonoBecomesStereoCutFadedAndScaled) {
    const double rate = 8000;
    std::vector<float> mono(static_cast<std::size_t>(7 * rate));
    for (std::size_t i = 0; i < mono.size(); ++i) mono[i] = (i % 2 ? -2.0f : 2.0f);
    const std::vector<std::vector<float>> source{mono};
    const Impulse shaped = shapeImpulse(rate, source);
    ASSERT_EQ(shaped.length(), 48000u);  // cut to 6 s
    EXPECT_EQ(shaped.channels[0], shaped.channels[1]);
    float peak = 0;
    for (float s : shaped.channels[0]) peak = std::max(peak, std::abs(s));
    EXPECT_FLOAT_EQ(peak, 0.5f);
    EXPECT_EQ(shaped.channels[0][0], 0.0f);            // fade-in from silence
    EXPECT_NEAR(shaped.channels[0][32], 0.25f, 1e-6);  // halfway up the 64-frame fade
    const std::size_t fadeLen = 16800;                 // 35 % of the length
    const std::size_t i = 48000 - fadeLen / 2;         // halfway down: (1/2)² of full
    EXPECT_NEAR(std::abs(shaped.channels[0][i]), 0.5 * 0.25, 1e-3);
    EXPECT_LT(std::abs(shaped.channels[0].back()), 1e-6);
}

TEST(ShapeImpulse, StereoKeepsItsChannelsAndRefusesEmptiness) {
    const std::vector<std::vector<float>> stereo{std::vector<float>(200, 0.1f),
                                                 std::vector<float>(200, -0.4f)};
    const Impulse shaped = shapeImpulse(48000, stereo);
    EXPECT_EQ(shaped.length(), 200u);
    // The right channel holds the peak; the left keeps its quarter of it.
    EXPECT_NEAR(shaped.channels[1][100], -0.5f, 1e-6);
    EXPECT_NEAR(shaped.channels[0][100], 0.125f, 1e-6);

    EXPECT_THROW(shapeImpulse(48000, {}), core::RangeError);
    const std::vector<std::vector<float>> empty{std::vector<float>{}};
    EXPECT_THROW(shapeImpulse(48000, empty), core::RangeError);
}

// A minimal 16-bit mono PCM WAV file.
std::vector<std::uint8_t> wavBytes(int rate, const std::vector<float>& samples) {
    const auto dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
    std::vector<std::uint8_t> out(44 + dataBytes, 0);
    std::size_t at = 0;
    auto put = [&](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out[at++] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    auto text = [&](const char* s) {
        for (int i = 0; i < 4; ++i) out[at++] = static_cast<std::uint8_t>(s[i]);
    };
    text("RIFF");
    put(36 + dataBytes, 4);
    text("WAVE");
    text("fmt ");
    put(16, 4);
    put(1, 2);  // PCM
    put(1, 2);  // mono
    put(static_cast<std::uint32_t>(rate), 4);
    put(static_cast<std::uint32_t>(rate * 2), 4);
    put(2, 2);
    put(16, 2);
    text("data");
    put(dataBytes, 4);
    for (float s : samples) {
        put(static_cast<std::uint16_t>(static_cast<std::int16_t>(s * 32767)), 2);
    }
    return out;
}

class RoomLibraryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("tovu_rooms_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    void write(const char* name, const std::vector<std::uint8_t>& bytes) {
        std::ofstream(dir_ / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
    std::filesystem::path dir_;
};

TEST_F(RoomLibraryTest, MissingAndUnknownRoomsAreTheSynthesizedRoom) {
    RoomLibrary rooms(dir_);
    const Impulse synth = buildImpulse(22050).impulse;
    for (const char* id : {"synth", "glass", "deep", "grain", "shimmer", "custom", "attic"}) {
        EXPECT_EQ(rooms.resolveRoom(id, 22050).channels, synth.channels) << id;
    }
    EXPECT_EQ(findRoom("deep").label, "DEEP");
    EXPECT_EQ(findRoom("attic").id, "synth");
}

TEST_F(RoomLibraryTest, RecordedRoomIsDecodedAtTheContextRateAndShaped) {
    std::vector<float> ring(16000);
    for (std::size_t i = 0; i < ring.size(); ++i) {
        ring[i] =
            static_cast<float>(0.8 * std::sin(0.05 * double(i)) * std::exp(-double(i) / 4000));
    }
    write("deep.wav.tmp", wavBytes(16000, ring));
    std::filesystem::rename(dir_ / "deep.wav.tmp", dir_ / "deep.mp3");
    RoomLibrary rooms(dir_);
    const Impulse deep = rooms.resolveRoom("deep", 32000);
    EXPECT_EQ(deep.sampleRate, 32000);
    EXPECT_EQ(deep.length(), 32000u);  // 1 s of the file at the context rate
    EXPECT_EQ(deep.channels[0], deep.channels[1]);
    float peak = 0;
    for (float s : deep.channels[0]) peak = std::max(peak, std::abs(s));
    EXPECT_FLOAT_EQ(peak, 0.5f);

    // The bytes are cached: removing the file does not change the room within this run.
    std::filesystem::remove(dir_ / "deep.mp3");
    EXPECT_EQ(rooms.resolveRoom("deep", 32000).channels, deep.channels);
}

TEST_F(RoomLibraryTest, UndecodableRoomFails) {
    write("grain.mp3", std::vector<std::uint8_t>(300, 0x5a));
    RoomLibrary rooms(dir_);
    EXPECT_THROW(rooms.resolveRoom("grain", 48000), webaudio::EncodingError);
}

}  // namespace
}  // namespace tovu::engine

namespace tovu::engine {
namespace {

// The rooms the program ships: each decodes, is stereo and neither silent nor the synthesized
// room, and stays within the room length limit.
TEST(ShippedRooms, EachRecordedRoomDecodesIntoItsOwnImpulse) {
    RoomLibrary library(std::filesystem::path(TOVU_ASSETS_DIR) / "chambers");
    const Impulse synth = library.resolveRoom("synth", 48000);
    for (const std::string_view id : {"glass", "deep", "grain", "shimmer"}) {
        SCOPED_TRACE(std::string(id));
        const Impulse room = library.resolveRoom(id, 48000);
        ASSERT_GT(room.length(), 48000u);
        EXPECT_LE(room.length(), static_cast<std::size_t>(6 * 48000));
        EXPECT_NE(room.channels[0], synth.channels[0]);
        EXPECT_NE(room.channels[0], room.channels[1]);
        double energy = 0;
        for (const float v : room.channels[0]) energy += static_cast<double>(v) * v;
        EXPECT_GT(energy, 1.0);
    }
}

}  // namespace
}  // namespace tovu::engine

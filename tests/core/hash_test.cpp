/*
 * Pins numeric helpers to the exact values a JavaScript engine produces. It covers FNV-1a over
 * UTF-16 code units, eight-digit hex formatting, a linear congruential step done in doubles, the
 * Mulberry32 generator and Math.round-style rounding. Each test is a table of inputs and expected
 * outputs, so any change in arithmetic or text decoding fails on a named case.
 */
#include "core/hash.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace tovu::core {
namespace {

// The UTF-8 text is decoded to UTF-16 units before hashing. The empty case returns the standard
// FNV-1a 32-bit offset basis 811c9dc5 unchanged, and a lone surrogate in its 3-byte form still
// hashes as a single unit.
TEST(Fnv1a, KnownVectorsOverUtf16Units) {
    struct Case {
        const char* name;
        std::string text;
        const char* hex;
    };
    const Case cases[] = {
        {"empty", "", "811c9dc5"},
        {"a", "a", "e40c292c"},
        {"foobar", "foobar", "bf9cf968"},
        {"the neutral reading text", "30|50|0|0|1200", "98533192"},
        // One unit 0x00E9, not the two UTF-8 bytes (those would give 1e9de8c1).
        {"e acute", "\xC3\xA9", "6c0b6c44"},
        // Outside the BMP: two units, D83D DE00.
        {"emoji", "\xF0\x9F\x98\x80", "cb31c4b8"},
        {"mixed", "\xC3\x89lan\xC2\xB7", "8cb57da8"},
        {"lone surrogate", "\xED\xA0\x80", "0481d51f"},
    };
    for (const Case& c : cases) EXPECT_EQ(hex8(fnv1a(c.text)), c.hex) << c.name;
}

TEST(Hex8, ZeroPaddedLowerCase) {
    EXPECT_EQ(hex8(0), "00000000");
    EXPECT_EQ(hex8(0xABCDEF), "00abcdef");
    EXPECT_EQ(hex8(0xFFFFFFFFu), "ffffffff");
}

// The step is seed * 1103515245 + 12345, reduced to uint32 and cut to 31 bits. For seed 1,
// 1103515245 + 12345 = 1103527590, which is below 2^31 and so comes back unchanged.
TEST(LcgNext, RoundsProductAndSumToDoubles) {
    struct Case {
        double seed;
        std::uint32_t next;
    };
    // The last three products pass 2^53; exact integer arithmetic would give 1043980748,
    // 231794730 and 1108779926.
    const Case cases[] = {
        {0, 12345},
        {1, 1103527590},
        {0x9e37, 100814756},
        {2147483647, 1043980800},
        {123456789, 231794736},
        {0x2F6E2B1, 1108779928},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lcgNext(c.seed), c.next) << c.seed;
        EXPECT_LE(lcgNext(c.seed), 0x7fffffffu);
    }
}

TEST(LcgNext, OddSeedsAreReducedAsEcmascriptToUint32) {
    // -1 * 1103515245 + 12345 = -1103502900, which wraps to 3191464396, masked to 31 bits.
    EXPECT_EQ(lcgNext(-1), 3191464396u & 0x7fffffffu);
    EXPECT_EQ(lcgNext(0.5), lcgNext(0) + 551757622u);  // 551769967.5 truncates
    // NaN and infinity stay non-finite through the multiply and add, and conversion to uint32 maps
    // any non-finite value to 0.
    EXPECT_EQ(lcgNext(std::numeric_limits<double>::quiet_NaN()), 0u);
    EXPECT_EQ(lcgNext(std::numeric_limits<double>::infinity()), 0u);
}

// EXPECT_EQ on doubles means every draw must match bit for bit, not just approximately.
TEST(Mulberry32, StandardSequences) {
    struct Case {
        std::uint32_t seed;
        std::array<double, 4> draws;
    };
    // First draws of the published algorithm, as a JavaScript engine computes them.
    const Case cases[] = {
        {0, {0.26642920868471265, 0.0003297457005828619, 0.2232720274478197, 0.1462021479383111}},
        {1, {0.6270739405881613, 0.002735721180215478, 0.5274470399599522, 0.9810509674716741}},
        {0xdeadbeef,
         {0.9413696140982211, 0.26719574979506433, 0.772033357527107, 0.35816076025366783}},
    };
    for (const Case& c : cases) {
        Mulberry32 random(c.seed);
        for (double expected : c.draws) EXPECT_EQ(random.next(), expected) << c.seed;
    }
}

// Two generators start from the same seed, so next() must equal the matching nextUint32() divided
// by 2^32. That keeps every draw below 1, since the largest uint32 over 2^32 is less than 1.
TEST(Mulberry32, NextIsTheUint32OverTwoToThe32) {
    Mulberry32 a(0x6d2b79f5);
    Mulberry32 b(0x6d2b79f5);
    for (int i = 0; i < 1000; ++i) {
        const double draw = a.next();
        EXPECT_EQ(draw, b.nextUint32() / 4294967296.0);
        EXPECT_GE(draw, 0.0);
        EXPECT_LT(draw, 1.0);
    }
}

// Halves round toward positive infinity (-2.5 gives -2), negative inputs down to -0.5 give
// negative zero, and odd integers above 2^52 come back unchanged. 0.49999999999999994 + 0.5 rounds
// to exactly 1.0 in doubles, so floor(x + 0.5) would give 1 where 0 is expected. The signbit check
// catches +0 in place of -0, which EXPECT_EQ alone treats as equal.
TEST(RoundHalfUp, MathRoundSemantics) {
    struct Case {
        double value;
        double rounded;
    };
    const Case cases[] = {
        {2.5, 3},
        {-2.5, -2},
        {0.5, 1},
        {1.5, 2},
        {-1.5, -1},
        {0.49999999999999994, 0},
        {1.4999999999999998, 1},
        {-0.4, -0.0},
        {-0.5, -0.0},
        {-0.0, -0.0},
        {0.4, 0},
        {4503599627370497.0, 4503599627370497.0},
        {-4503599627370497.0, -4503599627370497.0},
        {1e300, 1e300},
        {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()},
    };
    for (const Case& c : cases) {
        const double result = roundHalfUp(c.value);
        EXPECT_EQ(result, c.rounded) << c.value;
        EXPECT_EQ(std::signbit(result), std::signbit(c.rounded)) << "sign of " << c.value;
    }
    EXPECT_TRUE(std::isnan(roundHalfUp(std::numeric_limits<double>::quiet_NaN())));
}

}  // namespace
}  // namespace tovu::core

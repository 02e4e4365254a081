#include "core/text.h"

#include <gtest/gtest.h>

#include <string>

namespace tovu::core {
namespace {

struct Utf16Case {
    const char* name;
    std::string utf8;
    std::u16string units;
};

// Decoding tables: what a JavaScript string built from the same text would hold.
TEST(Utf8ToUtf16, DecodesWellFormedAndWtf8Text) {
    const Utf16Case cases[] = {
        {"empty", "", u""},
        {"ASCII", "abc", u"abc"},
        {"two-byte", "\xC3\xA9", u"\u00e9"},
        {"three-byte", "\xE2\x80\xA8", u"\u2028"},
        {"outside the BMP is a pair", "\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
        {"lone high surrogate", "\xED\xA0\x80", std::u16string(1, char16_t{0xD800})},
        {"lone low surrogate", "x\xED\xBF\xBF", std::u16string{u'x', char16_t{0xDFFF}}},
    };
    for (const Utf16Case& c : cases) {
        EXPECT_EQ(utf8ToUtf16(c.utf8), c.units) << c.name;
        EXPECT_EQ(utf16ToUtf8(c.units), c.utf8) << c.name;
        EXPECT_EQ(utf16Length(c.utf8), c.units.size()) << c.name;
    }
}

TEST(Utf8ToUtf16, EachMaximalIllFormedSubpartBecomesOneReplacement) {
    const Utf16Case cases[] = {
        {"stray continuation", "a\x80z", u"a\uFFFDz"},
        {"truncated three-byte at end", "a\xE2\x82", u"a\uFFFD"},
        {"truncated sequence before ASCII", "\xE2\x82z", u"\uFFFDz"},
        {"overlong two-byte", "\xC0\xAF", u"\uFFFD\uFFFD"},
        {"overlong three-byte", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"invalid lead bytes", "\xF5\xFF", u"\uFFFD\uFFFD"},
        {"truncated surrogate encoding", "\xED\xA0", u"\uFFFD\uFFFD"},
    };
    for (const Utf16Case& c : cases) {
        EXPECT_EQ(utf8ToUtf16(c.utf8), c.units) << c.name;
        EXPECT_EQ(utf16Length(c.utf8), c.units.size()) << c.name;
    }
}

TEST(Utf16ToUtf8, PairsJoinAndLoneSurrogatesKeepTheirUnit) {
    const std::u16string units{char16_t{0xDC00}, char16_t{0xD83D}, char16_t{0xDE00},
                               char16_t{0xD83D}};
    const std::string text = utf16ToUtf8(units);
    EXPECT_EQ(text, "\xED\xB0\x80\xF0\x9F\x98\x80\xED\xA0\xBD");
    EXPECT_EQ(utf8ToUtf16(text), units);
}

TEST(IsWellFormedUtf8, RefusesSurrogatesOverlongsAndTruncation) {
    EXPECT_TRUE(isWellFormedUtf8(""));
    EXPECT_TRUE(isWellFormedUtf8("plain \xC3\xA9 \xF0\x9F\x98\x80 \xEF\xBF\xBF"));
    EXPECT_TRUE(isWellFormedUtf8("\xF4\x8F\xBF\xBF"));  // U+10FFFF
    for (const char* bad : {"\xED\xA0\x80", "\xC0\x80", "\xE0\x9F\xBF", "\xF4\x90\x80\x80",
                            "\xE2\x82", "\x80", "\xFE"}) {
        EXPECT_FALSE(isWellFormedUtf8(bad)) << bad;
    }
}

// Long ASCII runs are skipped a word at a time: a bad or good sequence is still seen at every
// offset around the word boundaries, and a sequence cut by the end of the text is refused.
TEST(IsWellFormedUtf8, SeesEverySequenceInsideLongAsciiRuns) {
    for (std::size_t at = 0; at < 20; ++at) {
        std::string text(24, 'a');
        EXPECT_FALSE(isWellFormedUtf8(std::string(text).insert(at, "\x80"))) << at;
        EXPECT_FALSE(isWellFormedUtf8(std::string(text).insert(at, "\xED\xA0\x80"))) << at;
        EXPECT_TRUE(isWellFormedUtf8(std::string(text).insert(at, "\xF0\x9F\x98\x80"))) << at;
        EXPECT_FALSE(isWellFormedUtf8(text.substr(0, at) + "\xF0\x9F\x98")) << at;
    }
}

TEST(DecodeUtf8Bytes, ReadsBytesAsTextDecoderDoes) {
    EXPECT_EQ(decodeUtf8Bytes("\xEF\xBB\xBF{\"a\":1}"), "{\"a\":1}");
    EXPECT_EQ(decodeUtf8Bytes("a\xEF\xBB\xBF"), "a\xEF\xBB\xBF");  // only a leading mark goes
    // A surrogate's encoding is three ill-formed subparts for a strict decoder.
    EXPECT_EQ(decodeUtf8Bytes("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(decodeUtf8Bytes("\xE2\x82z"), "\xEF\xBF\xBDz");
    EXPECT_TRUE(isWellFormedUtf8(decodeUtf8Bytes("\xC0\xAF\xF5\xED\xBF\xBF\xE2")));
}

TEST(Nfkc, NormalisesCompatibilityForms) {
    struct Case {
        const char* name;
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {"ligature", "\xEF\xAC\x81", "fi"},
        {"full-width letters", "\xEF\xBC\xA1\xEF\xBC\xA2", "AB"},
        {"decomposed e acute composes", "e\xCC\x81", "\xC3\xA9"},
        {"superscript two", "x\xC2\xB2", "x2"},
        {"no-break space",
         "a\xC2\xA0"
         "b",
         "a b"},
        {"roman numeral", "\xE2\x85\xA8", "IX"},
        {"already normal", "Threshold \xC2\xB7 \xC3\x89", "Threshold \xC2\xB7 \xC3\x89"},
        {"lone surrogate passes through", "a\xED\xA0\x80", "a\xED\xA0\x80"},
        {"invalid byte repaired", "a\xFF", "a\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) EXPECT_EQ(nfkc(c.input), c.expected) << c.name;
}

TEST(AsciiCase, MapsOnlyAsciiLetters) {
    EXPECT_EQ(toLowerAscii("A.TOVU \xC3\x89Z@[`{"), "a.tovu \xC3\x89z@[`{");
    EXPECT_EQ(toUpperAscii("a.tovu \xC3\xA9z@[`{"), "A.TOVU \xC3\xA9Z@[`{");
}

}  // namespace
}  // namespace tovu::core

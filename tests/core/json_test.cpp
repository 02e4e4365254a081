/*
 * Tests the JSON text layer against the behaviour of JSON.stringify and JSON.parse. numberToString
 * writes doubles in ECMAScript layout, toJsonText serializes Json compactly or indented with
 * JavaScript's key order and escaping, and parseJson reads text into Json with every number stored
 * as a double. NUMBER_CASES and sampleDocument feed several tests, and a round-trip test checks
 * the parser and serializer together. The last test covers jsonMember, which returns nullptr
 * unless it finds a present member of an object.
 */
#include "core/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

#include "core/errors.h"
#include "core/json_read.h"

namespace tovu::core {
namespace {

struct NumberCase {
    double value;
    const char* text;
};

// Expected texts are what ECMAScript's Number::toString gives for the same doubles.
constexpr NumberCase NUMBER_CASES[] = {
    {0.1 + 0.2, "0.30000000000000004"},
    {1e21, "1e+21"},
    {1e20, "100000000000000000000"},
    {1.2345678901234568e20, "123456789012345680000"},
    {1.1e21, "1.1e+21"},
    {123e-20, "1.23e-18"},
    {1e-7, "1e-7"},
    {-1e-7, "-1e-7"},
    {1.5e-7, "1.5e-7"},
    {1e-6, "0.000001"},
    {0.000001234, "0.000001234"},
    {5e-324, "5e-324"},
    {-5e-324, "-5e-324"},
    {1.7976931348623157e308, "1.7976931348623157e+308"},
    {0.0, "0"},
    {-0.0, "0"},
    {100, "100"},
    {-1.5, "-1.5"},
    {123.456, "123.456"},
    {4.35, "4.35"},
    {12345678.9, "12345678.9"},
    {1.0 / 3.0, "0.3333333333333333"},
    {9007199254740992.0, "9007199254740992"},
    {18446744073709551616.0, "18446744073709552000"},
    {std::numeric_limits<double>::quiet_NaN(), "NaN"},
    {std::numeric_limits<double>::infinity(), "Infinity"},
    {-std::numeric_limits<double>::infinity(), "-Infinity"},
};

// The cases show plain decimal layout from 1e-6 up to below 1e21 and exponent form outside that
// range, with -0 written as "0". Large integers use their shortest digits padded with zeros, so
// 2^64 is written as 18446744073709552000.
TEST(NumberToString, MatchesEcmascriptLayout) {
    for (const NumberCase& c : NUMBER_CASES) {
        EXPECT_EQ(numberToString(c.value), c.text) << "value " << c.text;
    }
}

// Multiplying by 7.77 starting at 1e-310 walks from subnormals up to near 1e300. The neighbouring
// double from nextafter must also read back exactly, which shows the shortest digits still tell
// the two apart.
TEST(NumberToString, EveryTextReadsBackToTheSameDouble) {
    // A sweep across magnitudes: the shortest digits must still identify the double.
    for (double value = 1e-310; value < 1e300; value *= 7.77) {
        const std::string text = numberToString(value);
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
        const double above = std::nextafter(value, 2 * value);
        EXPECT_EQ(std::strtod(numberToString(above).c_str(), nullptr), above);
    }
}

// Integer-typed values are written as doubles. NaN and the infinities become null, as
// JSON.stringify writes them, and -0 becomes 0.
TEST(ToJsonText, NumbersIncludingIntegerTypesAndNonFinite) {
    Json value = Json::array();
    value.push_back(std::int64_t{-42});
    value.push_back(std::uint64_t{9007199254740993ULL});  // not a double: written as 2^53
    value.push_back(0.1 + 0.2);
    value.push_back(-0.0);
    value.push_back(std::numeric_limits<double>::quiet_NaN());
    value.push_back(std::numeric_limits<double>::infinity());
    value.push_back(1e21);
    EXPECT_EQ(toJsonText(value), "[-42,9007199254740992,0.30000000000000004,0,null,null,1e+21]");
}

struct StringCase {
    const char* name;
    std::string input;
    std::string expected;
};

TEST(ToJsonText, EscapesOnlyWhatJsonStringifyEscapes) {
    const StringCase cases[] = {
        {"named escapes", "\b\f\n\r\t\"\\", R"("\b\f\n\r\t\"\\")"},
        {"other controls in lower-case hex", std::string("\x00\x01\x1f", 3),
         R"("\u0000\u0001\u001f")"},
        {"DEL, slash and line separator stay literal", "\x7f/\xE2\x80\xA8",
         "\"\x7f/\xE2\x80\xA8\""},
        {"non-ASCII stays literal", "\xC3\x89lan\xC2\xB7\xF0\x9F\x98\x80",
         "\"\xC3\x89lan\xC2\xB7\xF0\x9F\x98\x80\""},
        {"lone high surrogate", "a\xED\xA0\x80z", R"("a\ud800z")"},
        {"lone low surrogate", "\xED\xBF\xBF", R"("\udfff")"},
        {"surrogates encoded apart still form a pair", "\xED\xA0\xBD\xED\xB8\x80",
         "\"\xF0\x9F\x98\x80\""},
        {"invalid byte becomes U+FFFD", "a\xFFz", "\"a\xEF\xBF\xBDz\""},
    };
    for (const StringCase& c : cases) {
        EXPECT_EQ(toJsonText(Json(c.input)), c.expected) << c.name;
        Json object = Json::object();
        object[c.input] = 1;
        EXPECT_EQ(toJsonText(object), "{" + c.expected + ":1}") << c.name << " as a key";
    }
}

// Nested arrays and objects, empty containers, null and a boolean, shared by the compact and
// indented tests.
Json sampleDocument() {
    Json doc = Json::object();
    doc["a"] = Json::array({1, Json::object({{"b", 2}, {"c", Json::array()}}), Json::object()});
    doc["d"] = "x";
    doc["e"] = nullptr;
    doc["f"] = true;
    return doc;
}

// Keys are written in the order they were inserted, not sorted.
TEST(ToJsonText, CompactKeepsInsertionOrder) {
    Json doc = Json::object();
    doc["zeta"] = 1;
    doc["alpha"] = 2;
    doc["mid"] = Json::array({false, nullptr, "s"});
    EXPECT_EQ(toJsonText(doc), R"({"zeta":1,"alpha":2,"mid":[false,null,"s"]})");
    EXPECT_EQ(toJsonText(sampleDocument()),
              R"({"a":[1,{"b":2,"c":[]},{}],"d":"x","e":null,"f":true})");
}

TEST(ToJsonText, IndentedLikeStringifyWithSpace) {
    const std::string expected =
        "{\n"
        "  \"a\": [\n"
        "    1,\n"
        "    {\n"
        "      \"b\": 2,\n"
        "      \"c\": []\n"
        "    },\n"
        "    {}\n"
        "  ],\n"
        "  \"d\": \"x\",\n"
        "  \"e\": null,\n"
        "  \"f\": true\n"
        "}";
    EXPECT_EQ(toJsonText(sampleDocument(), 2), expected);
    // The indentation is capped at ten spaces; a non-positive one means compact.
    EXPECT_EQ(toJsonText(Json::array({1}), 20), "[\n          1\n]");
    EXPECT_EQ(toJsonText(sampleDocument(), -3), toJsonText(sampleDocument()));
    EXPECT_EQ(toJsonText(Json::object(), 4), "{}");
    EXPECT_EQ(toJsonText(Json("text"), 4), "\"text\"");
}

// Canonical decimal keys up to 4294967294 are written first in numeric order, as JavaScript orders
// integer-like property names. "01" and "4294967295" are ordinary keys and keep their insertion
// order after "b".
TEST(ToJsonText, ArrayIndexKeysComeFirstInAscendingOrder) {
    Json object = Json::object();
    object["b"] = 1;
    object["2"] = 2;
    object["1"] = 3;
    object["01"] = 4;          // not canonical: an ordinary key
    object["4294967295"] = 5;  // beyond the largest array index
    object["4294967294"] = 6;
    EXPECT_EQ(toJsonText(object), R"({"1":3,"2":2,"4294967294":6,"b":1,"01":4,"4294967295":5})");
}

// A discarded Json plays undefined: as an object member it is dropped, and as an array element it
// prints as null. At top level it throws TypeError, and so does binary data.
TEST(ToJsonText, DiscardedValuesActAsUndefined) {
    Json object = Json::object();
    object["kept"] = 1;
    object["gone"] = Json(Json::value_t::discarded);
    EXPECT_EQ(toJsonText(object), R"({"kept":1})");
    Json onlyUndefined = Json::object();
    onlyUndefined["gone"] = Json(Json::value_t::discarded);
    EXPECT_EQ(toJsonText(onlyUndefined, 2), "{}");
    EXPECT_EQ(toJsonText(Json::array({Json(Json::value_t::discarded)})), "[null]");
    EXPECT_THROW(toJsonText(Json(Json::value_t::discarded)), TypeError);
    EXPECT_THROW(toJsonText(Json::binary({1, 2})), TypeError);
}

// Every number, integer literals included, is stored as a float. 9007199254740993 rounds to 2^53
// and 1e400 becomes infinity without an error. 2e-324 rounds to 0 and 3e-324 to the smallest
// subnormal.
TEST(ParseJson, NumbersBecomeDoubles) {
    const Json value = parseJson("[9007199254740993, 1, -0, 1e400, -1e400, 2e-324, 3e-324, 0.5]");
    for (const Json& element : value) EXPECT_TRUE(element.is_number_float()) << element;
    EXPECT_EQ(value[0].get<double>(), 9007199254740992.0);
    EXPECT_EQ(value[1].get<double>(), 1.0);
    EXPECT_TRUE(std::signbit(value[2].get<double>()));
    EXPECT_EQ(value[3].get<double>(), std::numeric_limits<double>::infinity());
    EXPECT_EQ(value[4].get<double>(), -std::numeric_limits<double>::infinity());
    EXPECT_EQ(value[5].get<double>(), 0.0);
    EXPECT_EQ(value[6].get<double>(), 5e-324);
    EXPECT_EQ(value[7].get<double>(), 0.5);
}

// Escaped surrogate pairs become 4-byte UTF-8, while a lone one is kept as 3 bytes. An escaped
// high surrogate followed by a raw 3-byte low surrogate still joins into a pair.
TEST(ParseJson, StringsAndEscapes) {
    const Json value =
        parseJson(R"(["\u00e9\n\/", "\ud83d\ude00", "\ud800", "\uDC00x", "é😀", "\ud83d)"
                  "\xED\xB8\x80\"]");
    EXPECT_EQ(value[0], "\xC3\xA9\n/");
    EXPECT_EQ(value[1], "\xF0\x9F\x98\x80");
    EXPECT_EQ(value[2], "\xED\xA0\x80");  // a lone surrogate kept in its 3-byte form
    EXPECT_EQ(value[3], "\xED\xB0\x80x");
    EXPECT_EQ(value[4], "é😀");
    EXPECT_EQ(value[5], "\xF0\x9F\x98\x80");
}

// A duplicate key keeps the position of its first appearance but takes the last value. Index-like
// keys move to the front when the object is written.
TEST(ParseJson, KeyOrderAndDuplicates) {
    const Json value = parseJson(R"({"b":1,"a":2,"b":3,"10":4,"9":5})");
    EXPECT_EQ(toJsonText(value), R"({"9":5,"10":4,"b":3,"a":2})");
}

// Number layout, non-ASCII text, a lone surrogate escape and key order must all survive together,
// byte for byte.
TEST(ParseJson, RoundTripsThroughTheSerializer) {
    const std::string text =
        R"({"name":"Threshold · É","v":2,"voices":[{"id":"a","freq":136.1,"on":true}],)"
        R"("pan":-0.25,"tiny":1e-7,"big":1e+21,"nothing":null,"lone":"\ud800"})";
    EXPECT_EQ(toJsonText(parseJson(text)), text);
}

// Only strict JSON is accepted. Trailing commas, leading zeros, bare decimal points, NaN,
// Infinity, single quotes, raw newlines in strings, trailing content, a vertical tab and a
// byte-order mark are all refused.
TEST(ParseJson, MalformedTextThrows) {
    const char* cases[] = {
        "",         "   ",      "{",        "[1,]",       "{\"a\":1,}", "01",
        "1.",       ".5",       "-",        "1e",         "+1",         "NaN",
        "Infinity", "'single'", "\"a\nb\"", "\"\\x\"",    "\"\\u12\"",  "[1 2]",
        "{a:1}",    "true x",   "nul",      "\"unclosed", "[1]\x0b",    "\xEF\xBB\xBF{}",
    };
    for (const char* text : cases) {
        EXPECT_THROW(parseJson(text), JsonParseError) << "text: " << text;
    }
}

// Nesting 500 deep parses normally, while nesting 100000 deep throws JsonParseError rather than
// crashing.
TEST(ParseJson, RefusesRunawayNestingWithoutCrashing) {
    EXPECT_NO_THROW(parseJson(std::string(500, '[') + std::string(500, ']')));
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_THROW(parseJson(deep), JsonParseError);
}

// A missing key, a value that is not an object (an array is not indexed by "0") and an absent
// argument all give nullptr, so lookups can be chained without checks in between.
TEST(JsonRead, MemberLooksOnlyIntoObjectsAndChainsThroughAbsence) {
    const Json object{{"a", Json{{"b", 2}}}};
    EXPECT_EQ(*jsonMember(jsonMember(object, "a"), "b"), 2);
    EXPECT_EQ(jsonMember(object, "missing"), nullptr);
    EXPECT_EQ(jsonMember(jsonMember(object, "missing"), "b"), nullptr);
    EXPECT_EQ(jsonMember(Json::array({1}), "0"), nullptr);
    EXPECT_EQ(jsonMember(Json("a"), "a"), nullptr);
}

}  // namespace
}  // namespace tovu::core

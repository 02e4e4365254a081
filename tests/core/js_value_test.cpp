/*
 * Checks helpers that read a Json value by ECMAScript rules: conversion to number, truthiness,
 * integer and finiteness tests, numeric fallbacks, whitespace trimming and conversion to text.
 * Each helper takes a pointer, so nullptr stands for JavaScript undefined and stays distinct from
 * a Json null. Tables mix strings, arrays and objects with plain numbers.
 */
#include "core/js_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace tovu::core {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

struct NumberCase {
    Json value;
    double expected;
};

// Strings are trimmed and then read as decimals, or in 0x, 0b or 0o form only when unsigned; empty
// text gives 0. Exponents past the double range give infinity or 0. Arrays convert through their
// text, so [] gives 0, ["7"] gives 7 and [1,2] ("1,2") gives NaN.
TEST(JsValue, ConvertLikeEcmascriptToNumber) {
    const std::vector<NumberCase> cases = {
        {16, 16},
        {"16", 16},
        {" \n16\t", 16},
        {"\u00a012\u3000", 12},
        {"", 0},
        {"   ", 0},
        {"abc", NaN},
        {"16px", NaN},
        {"0x10", 16},
        {"0b101", 5},
        {"0o17", 15},
        {"-0x10", NaN},
        {"0x", NaN},
        {"1e3", 1000},
        {".5", 0.5},
        {"5.", 5},
        {"+5", 5},
        {"-2.5e-1", -0.25},
        {"1_000", NaN},
        {"Infinity", INF},
        {"-Infinity", -INF},
        {"infinity", NaN},
        {"NaN", NaN},
        {"1e400", INF},
        {"-1e400", -INF},
        {"1e-400", 0},
        {"0.0000e999", 0},
        {nullptr, 0},
        {true, 1},
        {false, 0},
        {Json::array(), 0},
        {Json::array({"7"}), 7},
        {Json::array({1, 2}), NaN},
        {Json::object(), NaN},
    };
    for (const NumberCase& c : cases) {
        // The comparison splits on NaN because NaN never compares equal, not even to itself.
        const double n = toNumber(&c.value);
        if (std::isnan(c.expected)) {
            EXPECT_TRUE(std::isnan(n)) << c.value.dump();
        } else {
            EXPECT_EQ(n, c.expected) << c.value.dump();
        }
    }
    // A null pointer means undefined and converts to NaN, whereas a Json null converts to 0.
    EXPECT_TRUE(std::isnan(toNumber(nullptr)));
}

TEST(JsValue, TruthinessAndIntegers) {
    // -0.0 is falsy just like 0. The strings "0" and "false" are truthy because they are not
    // empty, and so are empty arrays and objects.
    for (const Json& falsy : {Json(false), Json(0), Json(-0.0), Json(""), Json(nullptr)}) {
        EXPECT_FALSE(isTruthy(&falsy)) << falsy.dump();
    }
    for (const Json& truthy :
         {Json(true), Json(0.1), Json("0"), Json("false"), Json::array(), Json::object()}) {
        EXPECT_TRUE(isTruthy(&truthy)) << truthy.dump();
    }
    EXPECT_FALSE(isTruthy(nullptr));
    const Json three = 3.0, half = 2.5, text = "3";
    EXPECT_TRUE(isIntegerNumber(&three));
    EXPECT_FALSE(isIntegerNumber(&half));
    EXPECT_FALSE(isIntegerNumber(&text));
    // convertsToFinite converts the value first, while isFiniteNumber accepts only an actual
    // number, so "3" passes the first test and fails the second.
    EXPECT_TRUE(convertsToFinite(&text));
    EXPECT_FALSE(isFiniteNumber(&text));
}

TEST(JsValue, NumberFallbacks) {
    // numberOr falls back only when the value is absent, so 0 and Infinity come back as they are.
    // nonZeroNumberOr also replaces 0 and NaN, and finiteOr replaces any non-finite result,
    // including the Infinity that "1e400" produces.
    const Json zero = 0, word = "abc", huge = "1e400";
    EXPECT_EQ(numberOr(nullptr, 8), 8);
    EXPECT_EQ(numberOr(&zero, 8), 0);
    EXPECT_EQ(numberOr(&huge, 8), INF);  // kept for the clamp that follows
    EXPECT_EQ(nonZeroNumberOr(&zero, 136.1), 136.1);
    EXPECT_EQ(nonZeroNumberOr(&word, 1.15), 1.15);
    EXPECT_EQ(finiteOr(&huge, 3), 3);
    EXPECT_EQ(finiteOr(&word, 3), 3);
}

TEST(JsValue, TrimTextStripsEcmascriptWhitespaceOnly) {
    // Removes the byte-order mark, tab, U+2028, no-break space, ideographic space and CR LF from
    // both ends.
    EXPECT_EQ(trimText("\xEF\xBB\xBF \t\u2028abc\u00a0\u3000\r\n"), "abc");
    EXPECT_EQ(trimText("\u200Babc"), "\u200Babc");  // zero width space is not white space
    EXPECT_EQ(trimText("  "), "");
    // Trimming stops at the first byte on each side that is not white space. The invalid bytes at
    // both ends therefore protect the inner spaces.
    EXPECT_EQ(trimText("\xFF x \xC3"), "\xFF x \xC3");
}

TEST(JsValue, ToTextWritesWhatConcatenationWould) {
    const Json number = 0.1, list = Json::array({1, nullptr, "a"}), object = Json::object();
    const Json yes = true, none = nullptr, text = "x";
    // undefined and null print differently. An array joins its elements with commas and writes
    // null as nothing, and an object prints as [object Object].
    EXPECT_EQ(toText(nullptr), "undefined");
    EXPECT_EQ(toText(&none), "null");
    EXPECT_EQ(toText(&yes), "true");
    EXPECT_EQ(toText(&number), "0.1");
    EXPECT_EQ(toText(&text), "x");
    EXPECT_EQ(toText(&list), "1,,a");
    EXPECT_EQ(toText(&object), "[object Object]");
}

}  // namespace
}  // namespace tovu::core

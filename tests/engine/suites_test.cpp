#include "engine/suites.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

namespace tovu::engine {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

std::vector<std::vector<int>> offsetsOf(const Suite& suite) {
    std::vector<std::vector<int>> all;
    for (const Chord& chord : suite.chords) all.push_back(chord.offsets);
    return all;
}

TEST(EngineHash, MatchesThePinnedHashesOfBothVersions) {
    EXPECT_EQ(computeEngineHash(suiteLibrary(), "2.4.0"), "101c9e3e");
    EXPECT_EQ(computeEngineHash(suiteLibrary(), "2.3.0"), LEGACY_ENGINE_HASH);
    EXPECT_EQ(computeEngineHash(suiteLibrary()), "101c9e3e");
    const EnginePin& pin = currentEnginePin();
    EXPECT_EQ(pin.name, "QX-01");
    EXPECT_EQ(pin.version, "2.4.0");
    EXPECT_EQ(pin.hash, "101c9e3e");
}

struct Mutation {
    const char* what;
    std::function<void(std::vector<Suite>&)> apply;
    bool movesHash;
};

void PrintTo(const Mutation& m, std::ostream* os) {
    *os << m.what;
}

class HashMaterial : public ::testing::TestWithParam<Mutation> {};

TEST_P(HashMaterial, OnlyChordsBloomAndDwellEnterTheHash) {
    std::vector<Suite> suites = compileSuiteLibrary();
    GetParam().apply(suites);
    const bool moved = computeEngineHash(suites, "2.4.0") != "101c9e3e";
    EXPECT_EQ(moved, GetParam().movesHash) << GetParam().what;
    EXPECT_EQ(computeEngineHash(suites, "2.3.0") != "ec828b4d", GetParam().movesHash);
}

INSTANTIATE_TEST_SUITE_P(
    Mutations, HashMaterial,
    ::testing::Values(Mutation{"rename", [](auto& s) { s[3].name = "ELSEWHERE"; }, false},
                      Mutation{"note", [](auto& s) { s[0].note = "another note"; }, false},
                      Mutation{"label", [](auto& s) { s[5].chords[1].label = "?"; }, false},
                      Mutation{"reorder", [](auto& s) { std::reverse(s.begin(), s.end()); }, false},
                      Mutation{"offset", [](auto& s) { s[7].chords[2].offsets[1] += 1; }, true},
                      Mutation{"bloom", [](auto& s) { s.back().bloom = false; }, true},
                      Mutation{"dwell", [](auto& s) { s.back().dwell[0] = 4; }, true},
                      Mutation{"drop a suite", [](auto& s) { s.pop_back(); }, true}));

TEST(SuiteMaterial, WritesEntriesSortedByCodeUnits) {
    const std::string material = suiteMaterial(suiteLibrary());
    EXPECT_THAT(material, HasSubstr("nappe-1=-12,7,11,14,18|-12,11,14,18,19#1@2.2;"));
    EXPECT_THAT(material,
                HasSubstr("noct-1=-12,0,3,7,14|-16,-4,0,3,7|-19,-7,-4,0,3|-17,-1,2,5,8#0@"));
    EXPECT_LT(material.find("noct-10="), material.find("noct-1="));
    EXPECT_EQ(material.rfind("ball-1=", 0), 0u);
    EXPECT_EQ(std::count(material.begin(), material.end(), ';'), 111);
}

TEST(SuiteLibrary, HoldsTheThirteenFamiliesInOrder) {
    const auto& suites = suiteLibrary();
    ASSERT_EQ(suites.size(), SUITE_COUNT);
    std::size_t at = 0;
    for (const SuiteFamily& family : SUITE_FAMILIES) {
        for (int position = 1; position <= family.suites; ++position, ++at) {
            ASSERT_LT(at, suites.size());
            EXPECT_EQ(suites[at].family, family.id);
            EXPECT_EQ(suites[at].id, std::string(family.id) + "-" + std::to_string(position));
        }
    }
    EXPECT_EQ(at, suites.size());
}

TEST(SuiteLibrary, EveryChordHasFourOrFiveRisingOffsets) {
    for (const Suite& suite : suiteLibrary()) {
        EXPECT_GE(suite.chords.size(), 2u) << suite.id;
        EXPECT_LE(suite.chords.size(), 8u) << suite.id;
        for (const Chord& chord : suite.chords) {
            EXPECT_GE(chord.offsets.size(), 4u) << suite.id << " " << chord.label;
            EXPECT_LE(chord.offsets.size(), 5u) << suite.id << " " << chord.label;
            EXPECT_TRUE(std::is_sorted(chord.offsets.begin(), chord.offsets.end()) &&
                        std::adjacent_find(chord.offsets.begin(), chord.offsets.end()) ==
                            chord.offsets.end())
                << suite.id << " " << chord.label;
        }
    }
}

TEST(SuiteLibrary, CompilesTheDocumentedSuites) {
    const Suite* noct1 = findSuite("noct-1");
    ASSERT_NE(noct1, nullptr);
    EXPECT_EQ(noct1->name, "NOCTURNE I");
    EXPECT_THAT(offsetsOf(*noct1),
                ElementsAre(ElementsAre(-12, 0, 3, 7, 14), ElementsAre(-16, -4, 0, 3, 7),
                            ElementsAre(-19, -7, -4, 0, 3), ElementsAre(-17, -1, 2, 5, 8)));

    const Suite* organ1 = findSuite("organ-1");
    ASSERT_NE(organ1, nullptr);
    for (const Chord& chord : organ1->chords) EXPECT_EQ(chord.offsets.size(), 4u) << chord.label;

    const Suite* prel12 = findSuite("prel-12");
    ASSERT_NE(prel12, nullptr);
    EXPECT_EQ(prel12->name, "PRÉLUDE XII");
    EXPECT_THAT(offsetsOf(*prel12),
                ElementsAre(ElementsAre(-12, 0, 4, 7, 12), ElementsAre(-12, -7, -3, 0, 5),
                            ElementsAre(-12, 0, 4, 7, 12), ElementsAre(-12, -5, -1, 2, 7)));
    EXPECT_EQ(prel12->chords[0].label, "I·P");
}

TEST(SuiteLibrary, OnlyTheNappeSuitesBloomAndDwell) {
    for (const Suite& suite : suiteLibrary()) {
        const bool nappe = suite.family == "nappe";
        EXPECT_EQ(suite.bloom, nappe) << suite.id;
        EXPECT_EQ(suite.dwell.empty(), !nappe) << suite.id;
    }
    const Suite* lichen = findSuite("nappe-6");
    ASSERT_NE(lichen, nullptr);
    EXPECT_EQ(lichen->name, "LICHEN");
    EXPECT_THAT(lichen->dwell, ElementsAre(4, 7, 5, 8));
    const Suite* horizon = findSuite("nappe-5");
    ASSERT_NE(horizon, nullptr);
    EXPECT_EQ(horizon->chords[1].label, "E♭∆7/B♭");
    EXPECT_THAT(horizon->chords[1].offsets, ElementsAre(-12, 5, 12, 16));
}

TEST(SuiteLibrary, ShowsTheQuotedNotesAndNamesEverySuite) {
    EXPECT_EQ(findSuite("noct-1")->note, "the night piece");
    EXPECT_EQ(findSuite("prel-1")->note, "op. 28 № 4 lineage — the chromatic descent");
    EXPECT_EQ(findSuite("chrom-1")->note, "lamento — the bass sinks by semitone");
    EXPECT_EQ(findSuite("noct-12")->name, "NOCTURNE XII");
    std::set<std::string> names;
    for (const Suite& suite : suiteLibrary()) {
        EXPECT_FALSE(suite.note.empty()) << suite.id;
        names.insert(suite.name);
    }
    EXPECT_EQ(names.size(), SUITE_COUNT);
    EXPECT_EQ(findSuite("noct-13"), nullptr);
    EXPECT_EQ(findSuite(""), nullptr);
}

struct ChordCase {
    const char* symbol;
    ChordKey key;
    const char* label;
    std::vector<int> offsets;
};

void PrintTo(const ChordCase& c, std::ostream* os) {
    *os << c.symbol << " in " << chordKeyName(c.key);
}

class CompileChord : public ::testing::TestWithParam<ChordCase> {};

TEST_P(CompileChord, VoicesTheSymbol) {
    const ChordCase& c = GetParam();
    const Chord chord = compileChord(c.symbol, c.key);
    EXPECT_EQ(chord.label, c.label);
    EXPECT_THAT(chord.offsets, ElementsAreArray(c.offsets));
}

INSTANTIATE_TEST_SUITE_P(
    Symbols, CompileChord,
    ::testing::Values(ChordCase{"i9", ChordKey::Minor, "i9", {-12, 0, 3, 7, 14}},
                      ChordCase{"V7b9", ChordKey::Minor, "V7b9", {-17, -1, 2, 5, 8}},
                      ChordCase{"iv5", ChordKey::Minor, "iv5", {-19, -7, 0, 5}},
                      ChordCase{"V9/P", ChordKey::Major, "V9·P", {-12, -5, -1, 2, 9}},
                      ChordCase{"i", ChordKey::Minor, "i", {-12, 0, 3, 7, 12}},
                      ChordCase{"ii°", ChordKey::Minor, "ii°", {-10, 2, 5, 8, 14}},
                      ChordCase{"Vsus", ChordKey::Major, "Vsus", {-17, -5, 0, 2, 7}},
                      ChordCase{"bVII", ChordKey::Major, "bVII", {-14, -2, 2, 5, 10}},
                      ChordCase{"N", ChordKey::Minor, "N", {-11, 1, 5, 8, 13}},
                      ChordCase{"I∆", ChordKey::Major, "I∆", {-12, 0, 4, 7, 11}},
                      ChordCase{"I6", ChordKey::Major, "I6", {-12, 0, 4, 7, 9}},
                      ChordCase{"iv7", ChordKey::Minor, "iv7", {-19, -7, -4, 0, 3}},
                      ChordCase{"I/P", ChordKey::Major, "I·P", {-12, 0, 4, 7, 12}}));

TEST(CompileChordErrors, NameTheSymbolOrTheMissingDegree) {
    for (const char* symbol : {"", "x9", "b", "9", "/P"}) {
        try {
            compileChord(symbol, ChordKey::Major);
            ADD_FAILURE() << "accepted " << symbol;
        } catch (const ChordSymbolError& error) {
            EXPECT_EQ(std::string(error.what()), "bad chord symbol: " + std::string(symbol));
        }
    }
    try {
        compileChord("III7", ChordKey::Major);
        ADD_FAILURE() << "accepted III in major";
    } catch (const ChordSymbolError& error) {
        EXPECT_THAT(error.what(), HasSubstr("III"));
        EXPECT_THAT(error.what(), HasSubstr("major"));
        EXPECT_THAT(error.what(), HasSubstr("III7"));
    }
    EXPECT_THROW(compileChord("bIII", ChordKey::Minor), ChordSymbolError);
    EXPECT_THROW(parseChordKey("dorian"), std::invalid_argument);
}

}  // namespace
}  // namespace tovu::engine

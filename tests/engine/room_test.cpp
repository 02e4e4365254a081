// The room document and its compiler: ranges, defaults, sanitising, the seed rule, refusals
// and their order, the file's key order, and what the compiler makes of COPPER_COAST.
#include "engine/room/room.h"

#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/hash.h"
#include "engine/room/room_compile.h"

namespace tovu::engine {
namespace {

using core::Json;

// The smallest document that normalises: three modes, four delays, two handles.
Json minimalRoom() {
    // Parses fresh text on every call, so each helper and test starts from an unshared copy and no
    // mutation carries over to the next row.
    return core::parseJson(R"({
      "format": "tovu-room", "version": 1,
      "body": {"kind": "modal", "modes": [{}, {}, {}]},
      "space": {"kind": "fdn", "delaysMs": [40, 50, 60, 70]},
      "handles": [{"id": "brightness"}, {"id": "wind"}]
    })");
}

// Writing through a JSON pointer creates any missing parent objects, so "/bed/kind" yields a "bed"
// object holding only "kind", and every other bed member is left to its default.
Json with(const std::string& pointer, const Json& value) {
    Json room = minimalRoom();
    room[Json::json_pointer(pointer)] = value;
    return room;
}

// The member is erased by key from its parent, so the pointer must end in an object member; a
// pointer that reaches nothing (such as "/bed/asset", with no bed in the minimal room) leaves the
// room untouched.
Json without(const std::string& pointer) {
    Json room = minimalRoom();
    const Json::json_pointer p(pointer);
    if (room.contains(p)) room[p.parent_pointer()].erase(p.back());
    return room;
}

// Reads back through roomToJson, so every expectation checks normalising and serialising together,
// in the file's own spelling of each member.
Json read(const AuthoredRoom& room, const std::string& pointer) {
    return roomToJson(room)[Json::json_pointer(pointer)];
}

// Ratios run 1, 2, 3, …, so a mode's ratio names its position and shows which modes survive a cut.
Json modes(std::size_t count) {
    Json list = Json::array();
    for (std::size_t i = 0; i < count; ++i) list.push_back(Json{{"ratio", 1.0 + double(i)}});
    return list;
}

// Values start at 40 and step by one, inside the delay range that the field table shows (17 to
// 120), so only the count of entries can matter.
Json numbers(std::size_t count) {
    Json list = Json::array();
    for (std::size_t i = 0; i < count; ++i) list.push_back(40.0 + double(i));
    return list;
}

// One row: a pointer into the room, the value written there, and the value expected after
// normalising.
struct FieldCase {
    const char* pointer;
    Json given;  // a discarded value stands for "absent"
    Json expected;
};

// Each row sets one member of the minimal room (or removes it) and reads it back normalised.
TEST(RoomNormalise, RangesDefaultsAndConversions) {
    // A discarded value cannot be confused with null, which is a case of its own: a null rootHz
    // converts to 0 and clamps to 30, while a removed one takes the default 180.
    const Json absent = Json::value_t::discarded;
    // Rows come in groups per member: the low and high clamps give the range ends (rootHz 30 to
    // 1200), and the absent row gives the default. Text that does not convert to a finite number
    // falls back to the default rather than to a clamp. Text members are trimmed, and ids are
    // lower-cased and hyphenated, while names and labels are upper-cased.
    const std::vector<FieldCase> cases = {
        {"/body/rootHz", 5, 30},
        {"/body/rootHz", 5000, 1200},
        {"/body/rootHz", "440", 440},  // a numeric text converts
        {"/body/rootHz", "abc", 180},
        {"/body/rootHz", "Infinity", 180},  // converts, but not to a finite number
        {"/body/rootHz", absent, 180},
        {"/body/rootHz", nullptr, 30},  // null converts to 0, then clamps
        {"/body/mix", 2, 1},
        {"/body/mix", absent, 0.8},
        {"/body/modes/0/ratio", 0.1, 0.25},
        {"/body/modes/0/ratio", 40, 32},
        {"/body/modes/0/ratio", absent, 1},
        {"/body/modes/0/gain", 2, 1.5},
        {"/body/modes/0/gain", absent, 0.25},
        {"/body/modes/0/decay", 0, 0.08},
        {"/body/modes/0/decay", 10, 8},
        {"/body/modes/0/decay", absent, 1},
        {"/body/modes/1", "not a mode", Json{{"ratio", 1}, {"gain", 0.25}, {"decay", 1}}},
        {"/body/kind", "spring", "modal"},
        {"/space/kind", "plate", "fdn"},
        {"/space/preDelayMs", 500, 160},
        {"/space/preDelayMs", absent, 20},
        {"/space/decay", 1, 0.94},
        {"/space/decay", 0, 0.05},
        {"/space/decay", absent, 0.74},
        {"/space/diffusion", 0, 0.1},
        {"/space/diffusion", 1, 0.92},
        {"/space/diffusion", absent, 0.68},
        {"/space/dampingHz", 100, 500},
        {"/space/dampingHz", 20000, 16000},
        {"/space/dampingHz", absent, 5200},
        {"/space/wet", 2, 1},
        {"/space/wet", absent, 0.6},
        {"/space/dry", -3, 0},
        {"/space/dry", absent, 0.55},
        {"/space/delaysMs/0", 5, 17},
        {"/space/delaysMs/1", 500, 120},
        {"/space/delaysMs/2", "x", 50},
        {"/bed/kind", "one-shot", "loop"},
        {"/bed/asset", absent, ""},
        {"/bed/asset", "  assets/bank/loon.ogg ", "assets/bank/loon.ogg"},
        {"/bed/label", "front wind", "FRONT WIND"},
        {"/bed/label", absent, "AMBIENCE"},
        {"/bed/gain", 3, 1},
        {"/bed/gain", absent, 0.25},
        {"/bed/filterHz", 10, 300},
        {"/bed/filterHz", absent, 3200},
        {"/bed/enabled", false, false},
        {"/bed/enabled", 0, true},  // false only when given as false
        {"/bed/enabled", "false", true},
        {"/bed/enabled", absent, true},
        {"/spatial/width", 5, 1},
        {"/spatial/width", absent, 0.7},
        {"/spatial/motionHz", 1, 0.3},
        {"/spatial/motionHz", absent, 0.04},
        {"/spatial/motionDepth", -1, 0},
        {"/spatial/motionDepth", absent, 0.4},
        {"/id", "  My Room! ", "my-room-"},
        {"/id", "   ", "untitled-room"},
        {"/id", 42, "untitled-room"},         // only text is text
        {"/id", "K\u212a", "kk"},             // the Kelvin sign lower-cases to an ASCII k
        {"/id", "\xf0\x9f\x8e\xb5x", "--x"},  // one hyphen per UTF-16 code unit
        {"/name", "  cave ", "CAVE"},
        {"/name", "stra\u00dfe", "STRASSE"},
        {"/name", absent, "UNTITLED ROOM"},
        {"/image", "", "An authored place."},
        {"/intention", absent, "This is an imagined acoustic stance, not a measurement."},
        {"/handles/0/id", "Copper Light!", "copper-light-"},
        {"/handles/0/id", absent, "handle-1"},
        {"/handles/1/id", absent, "handle-2"},
        {"/handles/1/label", absent, "WIND"},  // the id upper-cased
        {"/handles/1/label", "  Wind at the front ", "Wind at the front"},
        {"/handles/0/min", -1, 0},
        {"/handles/0/max", 3, 1},
        {"/handles/0/default", absent, 0.5},
    };
    for (const FieldCase& c : cases) {
        // Absent rows remove the member so the default shows through; every other row writes the
        // given value into an otherwise minimal room.
        const Json room = c.given.is_discarded() ? without(c.pointer) : with(c.pointer, c.given);
        // The pointer and the dumped input name the failing row, because the loop runs all rows in
        // one test.
        EXPECT_EQ(read(normaliseRoom(room), c.pointer), c.expected)
            << c.pointer << " given " << c.given.dump();
    }
}

TEST(RoomNormalise, HandleRangesNestInsideEachOther) {
    Json room = minimalRoom();
    // Min 0.6 lies above max 0.2, so max is raised to min and the range collapses to [0.6, 0.6]. A
    // default of 5 is then clamped into it.
    room["handles"][0] = Json{{"min", 0.6}, {"max", 0.2}, {"default", 5}};
    room["handles"][1] = Json{{"min", 0.2}, {"max", 0.6}};
    const AuthoredRoom normalised = normaliseRoom(room);
    EXPECT_EQ(normalised.handles[0].max, 0.6);  // max is held at min or above
    EXPECT_EQ(normalised.handles[0].defaultValue, 0.6);
    EXPECT_DOUBLE_EQ(normalised.handles[1].defaultValue, 0.4);  // (min + max) / 2
}

TEST(RoomNormalise, ListsAreCutBeforeTheyAreCounted) {
    // Fourteen modes are cut to the first twelve before the body is counted, so too many modes is
    // no refusal. Delays differ: five or nine are refused in the Refusals test.
    const AuthoredRoom fourteen = normaliseRoom(with("/body/modes", modes(14)));
    ASSERT_EQ(fourteen.body.modes.size(), 12u);
    EXPECT_EQ(fourteen.body.modes.back().ratio, 12);  // the first twelve, in order

    Json fourHandles = minimalRoom();
    // Four handles are cut to three, and the first three are kept in order. Two or three handles
    // are allowed, so the cut list still passes the count.
    fourHandles["handles"] =
        Json::array({Json{{"id", "a"}}, Json{{"id", "b"}}, Json{{"id", "c"}}, Json{{"id", "d"}}});
    const AuthoredRoom three = normaliseRoom(fourHandles);
    ASSERT_EQ(three.handles.size(), 3u);
    EXPECT_EQ(three.handles[2].id, "c");

    // Exactly four delays pass unchanged in count.
    EXPECT_EQ(normaliseRoom(with("/space/delaysMs", numbers(4))).space.delaysMs.size(), 4u);
}

// A seed as written in the document, and the 32-bit seed expected after normalising.
struct SeedCase {
    Json given;
    std::uint32_t expected;
};

// Only non-negative whole numbers are used as numbers, reduced modulo 2^32: 4294967298 is 2^32 +
// 2, so it gives 2. Negatives, fractions, text and null are hashed from their text form with
// fnv1a, and a missing seed hashes "tovu-room".
TEST(RoomNormalise, SeedRule) {
    const std::vector<SeedCase> cases = {
        {42, 42},
        {0, 0},
        {4294967298.0, 2},  // modulo 2^32
        {1e21, static_cast<std::uint32_t>(std::fmod(1e21, 4294967296.0))},
        {-1, core::fnv1a("-1")},  // negative: hashed
        {1.5, core::fnv1a("1.5")},
        {"42", core::fnv1a("42")},  // text is hashed even when it reads as a number
        {nullptr, core::fnv1a("null")},
        {Json::value_t::discarded, core::fnv1a("tovu-room")},
    };
    for (const SeedCase& c : cases) {
        // The absent case uses the minimal room as it stands, which has no seed member.
        const Json room = c.given.is_discarded() ? minimalRoom() : with("/seed", c.given);
        EXPECT_EQ(normaliseRoom(room).seed, c.expected) << c.given.dump();
    }
}

// The typeError flag tells a core::TypeError (the candidate is not an object) apart from a
// RoomError (an object that breaks a room rule).
struct Refusal {
    Json candidate;
    std::string message;
    bool typeError = false;
};

// Each refusal, and the order they are checked in: a document with several faults reports the
// first in the list.
TEST(RoomNormalise, Refusals) {
    // Too few modes and too few delays at once: the body is checked before the space, so the body
    // message wins.
    Json twoFaults = with("/body/modes", modes(2));
    twoFaults["space"]["delaysMs"] = numbers(3);
    Json duplicate = minimalRoom();
    // Ids are compared after sanitising, so "Wind" and "wind" both become "wind" and collide. The
    // message names the sanitised id.
    duplicate["handles"] = Json::array({Json{{"id", "Wind"}}, Json{{"id", "wind"}}});
    Json unsanitisedDuplicate = minimalRoom();
    // "a b" and "a!b" are different as written, but each non-alphanumeric character becomes a
    // hyphen, so both become "a-b".
    unsanitisedDuplicate["handles"] = Json::array({Json{{"id", "a b"}}, Json{{"id", "a!b"}}});
    Json noFormat = minimalRoom();
    noFormat.erase("format");
    // Both the version and the body are wrong here; the version is checked first, so its message
    // is the one reported.
    Json versionAndBody = with("/version", 2);
    versionAndBody.erase("body");

    // The rows run in the order the checks are made: object, format, version, at least three
    // modes, exactly four delays, two or three handles, then duplicates. The version must be the
    // number 1, so the text "1" is refused, and a missing version is reported as "undefined".
    const std::vector<Refusal> cases = {
        {42, "A room must be an object.", true},
        {Json::array(), "A room must be an object.", true},
        {nullptr, "A room must be an object.", true},
        {Json::object(), "This is not a TOVU room."},
        {noFormat, "This is not a TOVU room."},
        {with("/format", "tovu-rooms"), "This is not a TOVU room."},
        {with("/version", 2), "Unsupported room version: 2"},
        {with("/version", "1"), "Unsupported room version: 1"},
        {without("/version"), "Unsupported room version: undefined"},
        {with("/body/modes", modes(2)), "A room BODY needs at least three modal resonances."},
        {without("/body"), "A room BODY needs at least three modal resonances."},
        {with("/space/delaysMs", numbers(3)), "A room SPACE needs four FDN delay lines."},
        {with("/space/delaysMs", numbers(5)), "A room SPACE needs four FDN delay lines."},
        {with("/space/delaysMs", numbers(9)), "A room SPACE needs four FDN delay lines."},
        {with("/handles", Json::array({Json::object()})),
         "A room needs two or three exposed handles."},
        {without("/handles"), "A room needs two or three exposed handles."},
        {duplicate, "Duplicate room handle: wind"},
        {unsanitisedDuplicate, "Duplicate room handle: a-b"},
        {twoFaults, "A room BODY needs at least three modal resonances."},
        {versionAndBody, "Unsupported room version: 2"},
    };
    // ADD_FAILURE records an accepted candidate and lets the loop go on to the remaining rows. An
    // exception of any other type escapes both handlers and fails the test.
    for (const Refusal& c : cases) {
        try {
            normaliseRoom(c.candidate);
            ADD_FAILURE() << "accepted " << c.candidate.dump();
        } catch (const core::TypeError& e) {
            EXPECT_TRUE(c.typeError) << c.candidate.dump();
            EXPECT_EQ(e.what(), c.message);
        } catch (const RoomError& e) {
            EXPECT_FALSE(c.typeError) << c.candidate.dump();
            EXPECT_EQ(e.what(), c.message) << c.candidate.dump();
        }
    }
}

TEST(RoomParse, TextThatIsNotJsonIsRefusedInTheParsersWords) {
    try {
        parseRoom("{\"format\": ");
        FAIL() << "accepted";
    } catch (const RoomError& e) {
        // rfind with position 0 tests for a prefix: the message must begin with the room's own
        // wording.
        EXPECT_EQ(std::string(e.what()).rfind("The room file is not valid JSON: ", 0), 0u)
            << e.what();
        // The length check requires the parser's own message to follow the prefix, so the prefix
        // alone is not enough.
        EXPECT_GT(std::string(e.what()).size(), 34u);  // the parser's message follows
    }
    // "[1, 2]" is valid JSON but not an object, so it gets past the parser and is refused by
    // normalising as a TypeError rather than as a RoomError.
    EXPECT_THROW(parseRoom("[1, 2]"), core::TypeError);
}

// Returns the keys in iteration order. The order tests below depend on the Json type keeping
// insertion order, which their non-alphabetical expected lists show it does.
std::vector<std::string> keys(const Json& object) {
    std::vector<std::string> out;
    for (const auto& [key, value] : object.items()) out.push_back(key);
    return out;
}

TEST(RoomFile, KeyOrderIndentAndRoundTrip) {
    // Members in a scrambled order come out in the file's order.
    Json scrambled = minimalRoom();
    Json reversed = Json::object();
    const auto order = keys(scrambled);
    // Rebuilds the room with its members inserted in reverse, so any order in the output must come
    // from roomToJson and not from the input.
    for (auto it = order.rbegin(); it != order.rend(); ++it) reversed[*it] = scrambled[*it];
    const Json doc = roomToJson(normaliseRoom(reversed));

    using V = std::vector<std::string>;
    // Members missing from the input (id, name, image, intention, seed, bed, spatial) appear too,
    // filled with their defaults, each in its fixed place.
    EXPECT_EQ(keys(doc), (V{"format", "version", "id", "name", "image", "intention", "seed", "body",
                            "space", "bed", "spatial", "handles"}));
    EXPECT_EQ(keys(doc["body"]), (V{"kind", "rootHz", "mix", "modes"}));
    EXPECT_EQ(keys(doc["body"]["modes"][0]), (V{"ratio", "gain", "decay"}));
    EXPECT_EQ(keys(doc["space"]), (V{"kind", "preDelayMs", "decay", "diffusion", "dampingHz", "wet",
                                     "dry", "delaysMs"}));
    EXPECT_EQ(keys(doc["bed"]), (V{"kind", "asset", "label", "gain", "filterHz", "enabled"}));
    EXPECT_EQ(keys(doc["spatial"]), (V{"width", "motionHz", "motionDepth"}));
    EXPECT_EQ(keys(doc["handles"][0]), (V{"id", "label", "min", "max", "default"}));

    const std::string text = serializeRoom(COPPER_COAST());
    // The file uses a two-space indent. Nested members sit at four spaces, and whole numbers such
    // as 173 are written without a decimal point.
    EXPECT_EQ(text.rfind("{\n  \"format\": \"tovu-room\",\n  \"version\": 1,\n", 0), 0u) << text;
    EXPECT_NE(text.find("\n    \"rootHz\": 173,\n"), std::string::npos) << text;
    // The text ends with the closing brace and a newline.
    EXPECT_EQ(text.substr(text.size() - 2), "}\n");
    // Parsing the written text gives back the same room, and writing that room again gives the
    // same text byte for byte.
    EXPECT_EQ(parseRoom(text), COPPER_COAST());
    EXPECT_EQ(serializeRoom(parseRoom(text)), text);
    // The file name is the room's id followed by ".room".
    EXPECT_EQ(roomFileName(COPPER_COAST()), "copper-coast.room");
}

TEST(RoomFile, CopperCoastIsItsOwnNormalForm) {
    const AuthoredRoom& coast = COPPER_COAST();
    // The built-in room is a fixed point: normalising its own JSON changes nothing.
    EXPECT_EQ(normaliseRoom(roomToJson(coast)), coast);
    EXPECT_EQ(coast.seed, 0x43a91e27u);
    // The fingerprint of the built-in room as its file (fuzz/corpus/fuzz_room/copper-coast.room,
    // written by hand from the same values) normalises: a changed value or key shows here.
    EXPECT_EQ(roomFingerprint(coast), "room-3d4de9e3");
    EXPECT_EQ(coast.body.modes.size(), 7u);
    EXPECT_EQ(coast.bed.asset, "assets/bank/wind_trees.ogg");
    ASSERT_EQ(coast.handles.size(), 2u);
    EXPECT_EQ(coast.handles[0].label, "COPPER LIGHT");
    // Changing the copy must leave the built-in room's name as it was, which shows that cloneRoom
    // hands out a separate value.
    AuthoredRoom copy = cloneRoom();
    copy.name = "CHANGED";
    EXPECT_EQ(COPPER_COAST().name, "COPPER COAST");
}

TEST(RoomHandles, BoundValues) {
    const AuthoredRoom& coast = COPPER_COAST();
    // The brightness handle of the coast room spans 0.08 to 0.82 at most in the rows below (5
    // clamps to 0.82), and wind bottoms out at 0.08 (-2 clamps there).
    const auto bound = [&](const Json& values) { return boundHandleValues(coast, values); };
    EXPECT_EQ(defaultHandleValues(), (HandleValues{{"brightness", 0.56}, {"wind", 0.42}}));
    EXPECT_EQ(bound(Json{{"brightness", 5}}), (HandleValues{{"brightness", 0.82}, {"wind", 0.42}}));
    EXPECT_EQ(bound(Json{{"brightness", "0.3"}, {"wind", -2}}),
              (HandleValues{{"brightness", 0.3}, {"wind", 0.08}}));
    // Text that does not convert, such as "dim", keeps the handle's default of 0.56. Null converts
    // to 0, which then clamps to wind's minimum of 0.08.
    EXPECT_EQ(bound(Json{{"brightness", "dim"}, {"wind", nullptr}}),
              (HandleValues{{"brightness", 0.56}, {"wind", 0.08}}));  // null reads as 0
    // Values that are not an object are ignored as a whole, and every handle takes its default.
    EXPECT_EQ(bound(Json::array()), defaultHandleValues());
}

TEST(RoomCompile, CopperCoastAtItsDefaultHandles) {
    const RoomBlueprint b = compileRoom(COPPER_COAST());
    EXPECT_EQ(b.space.feedback, 0.79);
    EXPECT_EQ(b.space.dampingHz, 6436);
    EXPECT_EQ(b.space.preDelayMs, 24);
    EXPECT_EQ(b.bed.gain, 0.2153);
    EXPECT_EQ(b.bed.filterHz, 3288);
    EXPECT_EQ(b.spatial.motionDepth, 0.3277);
    EXPECT_EQ(b.spatial.width, 0.82);
    EXPECT_EQ(b.mix, 0.86);
    EXPECT_EQ(b.seed, 0x43a91e27u);
    EXPECT_TRUE(std::regex_match(b.fingerprint, std::regex("room-[0-9a-f]{8}")));
    ASSERT_EQ(b.modes.size(), 7u);
    for (std::size_t i = 0; i < b.modes.size(); ++i) {
        const RoomMode& asked = COPPER_COAST().body.modes[i];
        // Each mode's nominal frequency is the coast root, 173, times its ratio. The seeded jitter
        // may move it by at most ±1.5%, with 0.001 of slack for rounding.
        const double nominal = 173 * asked.ratio;
        EXPECT_GE(b.modes[i].frequency, nominal * 0.985 - 0.001) << i;
        EXPECT_LE(b.modes[i].frequency, nominal * 1.015 + 0.001) << i;
        // Q is not jittered: it is 5 + 18 × decay, rounded to three decimals, so a decay of 1
        // gives 23.
        EXPECT_DOUBLE_EQ(b.modes[i].q, std::round((5 + 18 * asked.decay) * 1000) / 1000) << i;
    }
    // The expected delay lengths. Compiling jitters each one by at most ±0.8%.
    const std::vector<double> asked{43.7, 53.1, 61.7, 71.9};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_GE(b.delaysMs[i], asked[i] * 0.992 - 0.001) << i;
        EXPECT_LE(b.delaysMs[i], asked[i] * 1.008 + 0.001) << i;
    }
}

TEST(RoomCompile, SameInputSameBlueprintHandlesMoveItNotTheFingerprint) {
    const AuthoredRoom& coast = COPPER_COAST();
    EXPECT_EQ(compileRoom(coast), compileRoom(coast));
    // compileRoom also accepts a room document with a values object; an empty object means every
    // handle at its default.
    EXPECT_EQ(compileRoom(roomToJson(coast), Json::object()), compileRoom(coast));

    // Brightness at its maximum changes the blueprint. The fingerprint comes from the authored
    // room, so it stays the same.
    const RoomBlueprint bright = compileRoom(coast, {{"brightness", 0.82}, {"wind", 0.42}});
    EXPECT_NE(bright, compileRoom(coast));
    EXPECT_EQ(bright.fingerprint, compileRoom(coast).fingerprint);
    EXPECT_GT(bright.space.dampingHz, 6436);
    EXPECT_EQ(bright.delaysMs, compileRoom(coast).delaysMs);  // delays do not follow handles
    // Feedback does not follow brightness: only damping moves here.
    EXPECT_EQ(bright.space.feedback, 0.79);

    AuthoredRoom renamed = coast;
    renamed.name = "ANOTHER COAST";
    // The name is part of what the fingerprint covers, so renaming the room changes it.
    EXPECT_NE(roomFingerprint(renamed), roomFingerprint(coast));
}

TEST(RoomCompile, TheSeedDrivesEveryDraw) {
    AuthoredRoom a = normaliseRoom(minimalRoom());
    AuthoredRoom b = a;
    a.seed = 1;
    b.seed = 2;
    // Seeds 1 and 2 must give different jitter for both the delays and the modes, and different
    // fingerprints.
    const RoomBlueprint ba = compileRoom(a), bb = compileRoom(b);
    EXPECT_NE(ba.delaysMs, bb.delaysMs);
    EXPECT_NE(ba.modes, bb.modes);
    EXPECT_NE(ba.fingerprint, bb.fingerprint);

    // A seed of 0 draws from 0x6d2b79f5: the same jitter as that seed, another fingerprint.
    AuthoredRoom zero = a, standIn = a;
    zero.seed = 0;
    standIn.seed = 0x6d2b79f5u;
    const RoomBlueprint bz = compileRoom(zero), bs = compileRoom(standIn);
    EXPECT_EQ(bz.modes, bs.modes);
    EXPECT_EQ(bz.delaysMs, bs.delaysMs);
    EXPECT_NE(bz.fingerprint, bs.fingerprint);
    // Reproduces the first draw. The minimal room has the default root, 180, and its first mode
    // has the default ratio, 1, so its frequency is 180 × (0.985 + 0.03 × the first draw).
    core::Mulberry32 draws(0x6d2b79f5u);
    const double first = 180 * (0.985 + 0.03 * draws.next());
    EXPECT_NEAR(bz.modes[0].frequency, first, 0.0005);

    // A seed written as text is hashed, and compiles like that hash.
    AuthoredRoom hashed = normaliseRoom(with("/seed", "copper"));
    EXPECT_EQ(hashed.seed, core::fnv1a("copper"));
}

// Brightness and wind are read by handle id; a room without them uses its first and second
// handles' defaults, whatever values those handles are given.
TEST(RoomCompile, RoomsWithoutBrightnessOrWindUseTheirHandleDefaults) {
    Json doc = minimalRoom();
    doc["handles"] =
        Json::array({Json{{"id", "glow"}, {"default", 1}}, Json{{"id", "air"}, {"default", 0}}});
    const AuthoredRoom room = normaliseRoom(doc);
    // The values are keyed by the room's own handle ids. They are recorded in the blueprint's
    // handles, but nothing else reads them, because only the ids "brightness" and "wind" drive the
    // sound.
    const RoomBlueprint moved = compileRoom(room, {{"glow", 0}, {"air", 1}});
    const RoomBlueprint still = compileRoom(room);
    EXPECT_EQ(moved.modes, still.modes);
    EXPECT_EQ(moved.space, still.space);
    EXPECT_EQ(moved.bed.gain, still.bed.gain);
    // Only the recorded handle values differ between the two blueprints.
    EXPECT_NE(moved.handles, still.handles);
    // Brightness 1: damping 5200 × 1.34 = 6968; wind 0: bed 0.25 × 0.18 = 0.045.
    EXPECT_EQ(still.space.dampingHz, 6968);
    EXPECT_EQ(still.bed.gain, 0.045);
}

TEST(RoomCompile, BlueprintJsonShape) {
    const Json b = blueprintToJson(compileRoom(COPPER_COAST()));
    using V = std::vector<std::string>;
    // The blueprint's keys come out in a fixed order, just as the room file's do.
    EXPECT_EQ(keys(b), (V{"seed", "fingerprint", "handles", "mix", "modes", "delaysMs", "space",
                          "bed", "spatial"}));
    EXPECT_EQ(keys(b["modes"][0]), (V{"frequency", "gain", "q"}));
    EXPECT_EQ(keys(b["space"]), (V{"preDelayMs", "feedback", "dampingHz", "wet", "dry"}));
    EXPECT_EQ(b["handles"], (Json{{"brightness", 0.56}, {"wind", 0.42}}));
    EXPECT_EQ(b["bed"]["gain"], 0.2153);
    // toJsonText writes compact JSON, with no spaces and with whole numbers carrying no decimal
    // point, in the same key order.
    EXPECT_EQ(core::toJsonText(b["space"]),
              R"({"preDelayMs":24,"feedback":0.79,"dampingHz":6436,"wet":0.66,"dry":0.54})");
}

}  // namespace
}  // namespace tovu::engine

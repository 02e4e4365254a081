// The tool's export, plate and seal commands, and the eval door's operations for prints,
// archives, plates and working documents.
#include "cli/export.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/eval.h"
#include "cli/render.h"
#include "core/json.h"
#include "core/zip.h"
#include "engine/recipe.h"
#include "model/edition.h"
#include "model/plate.h"
#include "support/command_run.h"

namespace tovu::cli {
namespace {

namespace fs = std::filesystem;

using tovu::testing::CommandRun;
using tovu::testing::run;

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ExportCommands : public ::testing::Test {
  protected:
    ExportCommands() {
        fs::create_directories(dir);
        // Private keys go to files in the store folder, never to a desktop keyring in tests.
        ::setenv("TOVU_SECRET_STORE", "file", 1);
        core::Json recipe = engine::defaultRecipeJson();
        recipe["suite"] = core::Json{{"id", "noct-2"}, {"clock", "bpm"}, {"chord", 0}};
        recipe["bpm"] = 180;  // a short loop: 8 s
        std::ofstream(dir / "field.json") << core::toJsonText(recipe);
    }
    ~ExportCommands() override { fs::remove_all(dir); }

    fs::path dir = fs::temp_directory_path() / ("tovu-export-" + std::to_string(::getpid()));
    std::string store = (dir / "store").string();
};

TEST_F(ExportCommands, StemsArchiveHoldsTheMixTheStemsAndAVerifiedPlate) {
    const fs::path zip = dir / "stems.zip";
    const CommandRun r = run(runExport, {"--stems", "-o", zip.string(), "--store", store,
                                         (dir / "field.json").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("FILED · "), std::string::npos);
    if (std::system("command -v unzip >/dev/null 2>&1") == 0) {
        EXPECT_EQ(std::system(("unzip -tq '" + zip.string() + "' >/dev/null").c_str()), 0);
        const fs::path out = dir / "unpacked";
        ASSERT_EQ(
            std::system(("unzip -q '" + zip.string() + "' -d '" + out.string() + "'").c_str()), 0);
        for (const char* name : {"mix.wav", "stems/field.wav", "stems/bass.wav", "stems/figure.wav",
                                 "stems/pedal.wav", "stems/air.wav"})
            EXPECT_EQ(fs::file_size(out / name), 44u + 8 * 44100 * 4) << name;
        const core::Json plate = core::parseJson(readText(out / "plate.json"));
        EXPECT_TRUE(model::verifyPlate(plate));
        EXPECT_EQ(plate["record"]["bpm"], 180);
    }
    // The key rests in an owner-only file, and the store keeps only the public half.
    const fs::path secret = fs::path(store) / "secret-tovutone.plate.keys.v1";
    ASSERT_TRUE(fs::exists(secret));
    EXPECT_EQ(fs::status(secret).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(r.out.find("\"d\""), std::string::npos);
    EXPECT_EQ(r.err.find("\"d\""), std::string::npos);
}

TEST_F(ExportCommands, MixIsTheLoopAsSixteenBitStereo) {
    const fs::path wav = dir / "mix.wav";
    const CommandRun r =
        run(runExport, {"--mix", "-o", wav.string(), (dir / "field.json").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fs::file_size(wav), 44u + 8 * 44100 * 4);
    EXPECT_EQ(run(runExport, {"-o", wav.string()}).status, EXIT_UNREADABLE);
    EXPECT_EQ(run(runExport, {"--mix", "--stems"}).status, EXIT_UNREADABLE);
}

TEST_F(ExportCommands, PlatesAreFiledAndVerifiedAndATamperedOneIsNot) {
    const fs::path plate = dir / "plate.json";
    CommandRun r = run(
        runPlate, {"file", "-o", plate.string(), "--store", store, (dir / "field.json").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    r = run(runPlate, {"verify", plate.string()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "verified\n");
    core::Json tampered = core::parseJson(readText(plate));
    std::string token = tampered["token"].get<std::string>();
    token[10] = token[10] == 'A' ? 'B' : 'A';
    tampered["token"] = token;
    std::ofstream(dir / "tampered.json") << core::toJsonText(tampered, 2);
    r = run(runPlate, {"verify", (dir / "tampered.json").string()});
    EXPECT_EQ(r.status, EXIT_REFUSED);
    EXPECT_EQ(r.out, "not verified\n");
    std::ofstream(dir / "junk.json") << "{not json";
    EXPECT_EQ(run(runPlate, {"verify", (dir / "junk.json").string()}).out, "not verified\n");
}

TEST_F(ExportCommands, SealMakesAnEditionThatOpensSignedFromAWorkingDocument) {
    const core::Json document{{"format", "tovu.session"},
                              {"version", 1},
                              {"title", "Evening field"},
                              {"state", engine::defaultRecipeJson()}};
    std::ofstream(dir / "evening.tovu") << core::toJsonText(document, 2);
    const fs::path edition = dir / "Evening.tovu";
    const CommandRun r =
        run(runSeal, {"--sign", "--store", store, "--author", "Ada", "--duration", "600", "-o",
                      edition.string(), (dir / "evening.tovu").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("· signed · "), std::string::npos) << r.out;
    const model::ParsedEdition parsed = model::parseEdition(readText(edition), "Evening.tovu");
    EXPECT_EQ(parsed.presentation.title, "Evening field");
    EXPECT_EQ(parsed.presentation.author, "Ada");
    EXPECT_EQ(parsed.presentation.duration, 600);
    EXPECT_TRUE(model::openEdition(parsed).signatureVerified);

    const fs::path unsignedEdition = dir / "Plain.tovu";
    ASSERT_EQ(run(runSeal, {"-o", unsignedEdition.string(), (dir / "field.json").string()}).status,
              0);
    const model::OpenedEdition plain =
        model::openEdition(model::parseEdition(readText(unsignedEdition)));
    EXPECT_EQ(plain.by, "");
    EXPECT_FALSE(plain.signatureVerified);
}

TEST(ExportEval, TheDoorAnswersTheTapeMachinesOperations) {
    const EvalRegistry registry = makeEvalRegistry();
    const auto ok = [&](const std::string& line) {
        const core::Json answer = core::parseJson(registry.answerLine(line));
        EXPECT_TRUE(answer.contains("ok")) << line << " → " << core::toJsonText(answer);
        return answer.value("ok", core::Json(nullptr));
    };
    EXPECT_EQ(ok(R"({"fn":"loopDuration","args":{"recipe":{"voices":[]}}})"), 16);
    EXPECT_EQ(ok(R"({"fn":"crc32","args":{"dataHex":"313233343536373839"}})"), "cbf43926");
    // 1 frame of stereo: −1 → 0x8000, +1 → 0x7fff; 0.5 → 16383 = 0x3fff.
    const std::string wav =
        ok(R"({"fn":"encodeWav","args":{"sampleRate":44100,"channels":[[-1,0.5],[1,0]]}})");
    EXPECT_EQ(wav.substr(0, 8), "52494646");
    EXPECT_EQ(wav.substr(88), "0080ff7fff3f0000");
    const std::string zip =
        ok(R"({"fn":"makeZip","args":{"files":[{"name":"a","dataHex":"00ff"}]}})");
    EXPECT_EQ(zip.substr(0, 8), "504b0304");
    EXPECT_EQ(ok(R"({"fn":"plateFilename","args":{"issued":"2026-01-31T18:05:09.042Z"}})"),
              "tovutone-plate-2026-01-31T18-05-09.json");
    EXPECT_EQ(ok(R"({"fn":"verifyPlate","args":{"plate":{"token":"x"}}})"), false);
    EXPECT_EQ(ok(R"({"fn":"verifyPlate","args":{"plate":7}})"), false);
    EXPECT_EQ(ok(R"({"fn":"documentFilename","args":{"title":"Night: one?"}})"),
              "Night- one-.tovu");
    EXPECT_EQ(ok(R"({"fn":"documentFilename","args":{}})"), "untitled.tovu");
    EXPECT_EQ(
        ok(R"({"fn":"recoveryDecision","args":{"candidate":{"document":{},"modified":5},"lastSavedAt":5}})"),
        "stale");
    EXPECT_EQ(
        ok(R"({"fn":"recoveryDecision","args":{"candidate":{"document":{},"modified":6},"lastSavedAt":5,"wasClean":true}})"),
        "offer-newer");
    EXPECT_EQ(ok(R"({"fn":"recoveryDecision","args":{"candidate":null}})"), "none");
    const core::Json recent = ok(
        R"({"fn":"recentSessions","args":{"now":7,"ops":[{"op":"record","entry":{"title":"A","reference":"C:\\X\\A.tovu"}},{"op":"record","entry":{"title":"B","reference":"c:/x/a.TOVU"}},{"op":"stored"}]}})");
    ASSERT_EQ(recent.size(), 3u);
    EXPECT_EQ(recent[1].size(), 1u);
    EXPECT_EQ(recent[2][0]["title"], "B");
    EXPECT_EQ(recent[2][0]["lastOpened"], 7);

    const core::Json failure = core::parseJson(registry.answerLine(
        R"({"fn":"validateTovuDocument","args":{"document":{"format":"tovu.session","version":2}}})"));
    EXPECT_EQ(failure["error"]["error"], "TovuDocumentError");
    EXPECT_EQ(failure["error"]["code"], "unsupported-version");
    EXPECT_EQ(failure["error"]["message"],
              "This document uses version 2; this build supports up to version 1.");
}

}  // namespace
}  // namespace tovu::cli

// `tovu info` run as a program: each kind of file, the strict open's answer and the exit status
// a script relies on (0 accepted, 1 refused, 2 unreadable).
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/json.h"
#include "engine/moment.h"
#include "engine/recipe.h"
#include "model/edition.h"

namespace tovu::cli {
namespace {

namespace fs = std::filesystem;
using core::Json;

// The program is started as a separate process from its build-tree path, so each case checks the
// real exit status and standard output a script would see, not a function's return value.
const std::string TOVU = TOVU_BINARY_DIR "/app/tovu";

// status stays -1 when popen fails or the child does not exit normally, so a program that never
// ran or was killed cannot match an expected 0, 1 or 2.
struct ProgramRun {
    int status = -1;
    std::string out;
};

// The program path and the file are wrapped in single quotes so a space in either stays inside one
// argument. Standard error goes to /dev/null, so out holds only standard output: JSON mode can
// then be parsed whole, and the unreadable-input case can require an empty string.
ProgramRun runInfo(const std::string& file, bool json) {
    const std::string command =
        "'" + TOVU + "' info '" + file + "'" + (json ? " --json" : "") + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    ProgramRun run;
    if (pipe == nullptr) return run;
    std::array<char, 4096> buffer{};
    // Reads 4096-byte chunks until fread returns 0 and appends exactly n bytes each time, so a
    // short final chunk is kept whole.
    for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) {
        run.out.append(buffer.data(), n);
    }
    // pclose waits for the child and returns its wait status. WIFEXITED and WEXITSTATUS turn that
    // into the plain exit code, and a child ended by a signal is recorded as -1.
    const int raw = pclose(pipe);
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return run;
}

class InfoCommand : public ::testing::Test {
  protected:
    void SetUp() override {
        // The folder name joins the run's random seed with the current test's name, so tests in
        // one run write to separate folders. TearDown removes the folder with everything written
        // into it.
        folder_ =
            fs::temp_directory_path() /
            ("tovu-info-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    std::string write(const std::string& name, const std::string& text) {
        const fs::path path = folder_ / name;
        // The stream is a temporary destroyed at the end of this statement, so the file is flushed
        // and closed before the path is handed to the program. Binary mode writes the bytes with
        // no newline translation.
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }

    fs::path folder_;
};

// A default recipe renamed DUSK and sealed with a fixed timestamp, so every call gives the same
// token. TheReadableFormSaysTheSame looks for that name in the printed recipe.
std::string sealedToken() {
    Json recipe = engine::defaultRecipeJson();
    recipe["name"] = "DUSK";
    return engine::sealMoment(recipe, {.sealed = 1700000000000.0});
}

// The m member claims engine QX-01 at 9.9.9 and the token is only encoded, never passed through
// sealMoment. The strict open is expected to refuse it with EngineMismatch and a message naming
// that engine, while the report still carries its pin.
std::string foreignToken() {
    Json recipe = engine::defaultRecipeJson();
    recipe["m"] = Json{{"engine", {{"name", "QX-01"}, {"version", "9.9.9"}, {"hash", "deadbeef"}}},
                       {"sealed", 0}};
    return engine::encodeToken(recipe);
}

TEST_F(InfoCommand, EachKindReportsWhatItsTokenHolds) {
    const std::string token = sealedToken();
    struct Case {
        const char* file;
        std::string text;
        const char* kind;
    };
    // One sealed token in four wrappers: a bare line with a trailing newline, a link, an
    // observation plate and a v2 tovu.moment document. Every wrapper must be accepted and yield
    // the same recipe as opening the token directly.
    const Case cases[] = {
        {"moment.txt", token + "\n", "token"},
        {"link.txt", engine::momentLink(token), "link"},
        {"plate.json", core::toJsonText(Json{{"kind", "observation plate"}, {"token", token}}, 2),
         "plate"},
        {"dusk.tovu", core::toJsonText(Json{{"format", "tovu.moment"}, {"v", 2}, {"token", token}}),
         "edition"},
    };
    for (const Case& c : cases) {
        const ProgramRun run = runInfo(write(c.file, c.text), true);
        // The assertion stops the test at the first case that does not exit 0, because parsing the
        // output below would fail on it. The file name and raw output are printed to show which
        // case it was.
        ASSERT_EQ(run.status, 0) << c.file << "\n" << run.out;
        const Json report = core::parseJson(run.out);
        EXPECT_EQ(report["kind"], c.kind);
        EXPECT_EQ(report["pin"], engine::enginePinJson());
        // On acceptance the error, code and message members are present with null values, so a
        // reader finds the same keys in every report.
        EXPECT_EQ(
            report["strict"],
            (Json{{"ok", true}, {"error", nullptr}, {"code", nullptr}, {"message", nullptr}}));
        EXPECT_EQ(report["recipe"], engine::openMoment(token)) << c.file;
    }
}

TEST_F(InfoCommand, RefusalsNameTheErrorAndExitOne) {
    Json unsealed = engine::defaultRecipeJson();
    struct Case {
        const char* file;
        std::string text;
        const char* error;
        std::string messageStart;
        bool pinned;
    };
    // The unsealed default recipe carries no engine contract, so its report has no pin object;
    // pinned is false for it alone. The session case leaves messageStart empty, which matches any
    // message; its exact code and message are checked in the refused-Edition test.
    const Case cases[] = {
        {"foreign.txt", foreignToken(), "EngineMismatch", "sealed against QX-01@9.9.9 (deadbeef)",
         true},
        {"unsealed.txt", engine::encodeToken(unsealed), "EngineMismatch",
         "this token carries no engine contract - refuse", false},
        {"session.tovu",
         core::toJsonText(Json{{"format", "tovu.session"}, {"v", 1}, {"token", sealedToken()}}),
         "EditionError", "", true},
    };
    for (const Case& c : cases) {
        const ProgramRun run = runInfo(write(c.file, c.text), true);
        ASSERT_EQ(run.status, 1) << c.file << "\n" << run.out;
        const Json report = core::parseJson(run.out);
        EXPECT_EQ(report["strict"]["ok"], false);
        EXPECT_EQ(report["strict"]["error"], c.error) << c.file;
        EXPECT_TRUE(report["strict"]["message"].get<std::string>().starts_with(c.messageStart))
            << report["strict"]["message"];
        // The foreign token is refused but still reports its pin, so a pin object does not by
        // itself mean acceptance.
        EXPECT_EQ(report["pin"].is_object(), c.pinned) << c.file;
        // The refused recipe is still shown for inspection.
        EXPECT_TRUE(report["recipe"]["voices"].is_array()) << c.file;
    }
}

// The shipped Threshold Edition, found two folders above the test data folder. lexically_normal
// removes the .. steps on the path text alone, without touching the disk.
const fs::path THRESHOLD =
    (fs::path(TOVU_TEST_DATA_DIR) / "../../assets/editions/Threshold.tovu").lexically_normal();

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The wrapper as the Player reads it sits beside the strict answer, which for an Edition is the
// Player's own open.
TEST_F(InfoCommand, AnEditionReportsItsWrapperBesideTheStrictOpen) {
    // The real shipped asset is opened, so its presentation and climate values below must match
    // Threshold.tovu as it is stored.
    const ProgramRun run = runInfo(THRESHOLD.string(), true);
    ASSERT_EQ(run.status, 0) << run.out;
    const Json report = core::parseJson(run.out);
    EXPECT_EQ(report["kind"], "edition");
    const Json& edition = report["edition"];
    ASSERT_TRUE(edition.is_object()) << run.out;
    std::vector<std::string> keys;
    // The keys are collected in the order the report yields them and compared with an ordered
    // list, so the check fixes both which members appear and their order.
    for (const auto& [key, value] : edition.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"ok", "code", "message", "id", "presentation",
                                              "climate", "climateStatus"}));
    EXPECT_EQ(edition["ok"], true);
    EXPECT_TRUE(edition["code"].is_null());
    EXPECT_TRUE(edition["message"].is_null());
    // The token is taken from the file text with the same extractor, so the reported id must equal
    // what editionId computes for that token.
    const std::string token = *engine::extractToken(readText(THRESHOLD));
    EXPECT_EQ(edition["id"], model::editionId(token));
    EXPECT_EQ(edition["presentation"]["title"], "Threshold");
    EXPECT_FALSE(edition["presentation"]["description"].get<std::string>().empty());
    EXPECT_EQ(edition["presentation"]["edition"], "Night Practice");
    EXPECT_EQ(edition["presentation"]["practice"], "yoga-nidra");
    EXPECT_EQ(edition["presentation"]["sequence"], 1);
    EXPECT_EQ(edition["climateStatus"], "valid");
    EXPECT_EQ(edition["climate"]["palette"]["vessel"], "#100A06");
    EXPECT_EQ(edition["climate"]["motion"], 0.9);
    EXPECT_EQ(report["strict"],
              (Json{{"ok", true}, {"error", nullptr}, {"code", nullptr}, {"message", nullptr}}));
    EXPECT_EQ(report["recipe"]["chamberIR"], "deep");

    // Other kinds carry no wrapper.
    const ProgramRun bare = runInfo(write("moment.txt", token), true);
    // A bare token taken from the same Edition gives a report whose edition member is null.
    EXPECT_TRUE(core::parseJson(bare.out)["edition"].is_null()) << bare.out;
}

TEST_F(InfoCommand, ARefusedEditionCarriesThePlayersCodeAndMessage) {
    const std::string token = sealedToken();
    // Starts from an accepted v2 tovu.moment document and overwrites only the given members, so
    // each case departs from a valid Edition in just the fields it names.
    auto wrapper = [&](Json members) {
        Json document{{"format", "tovu.moment"}, {"v", 2}, {"token", token}};
        for (const auto& [key, value] : members.items()) document[key] = value;
        return core::toJsonText(document);
    };
    struct Case {
        const char* file;
        std::string text;
        const char* code;
        const char* message;
        bool wrapperAccepts = false;  // refused by the strict open, not by the wrapper
    };
    // The first five cases are refused by the wrapper itself. The foreign and 40-A tokens pass the
    // wrapper and fail only the strict open, so their wrapper reports ok with climateStatus
    // absent.
    const Case cases[] = {
        {"session.tovu", wrapper({{"format", "tovu.session"}}), "studio-session",
         "This is a TOVU Studio working session, not a published Edition."},
        {"other.tovu", wrapper({{"format", "tovu.other"}}), "not-tovu",
         "This file is not a TOVU Edition."},
        {"future.tovu", wrapper({{"v", 3}}), "future-document",
         "This Edition was made with a newer version of TOVU."},
        {"short.tovu", wrapper({{"token", "eyJ2IjoyfQ"}}), "corrupt",
         "This Edition is missing its sealed state."},
        {"tokenless.tovu", R"({"format": "tovu.moment", "v": 2})", "corrupt",
         "This Edition is missing its sealed state."},
        {"foreign.tovu", wrapper({{"token", foreignToken()}}), "incompatible",
         "This Edition needs a different version of TOVU to play exactly as it was made.", true},
        {"garbled.tovu", wrapper({{"token", std::string(40, 'A')}}), "corrupt",
         "This Edition could not be opened safely.", true},
    };
    for (const Case& c : cases) {
        const ProgramRun run = runInfo(write(c.file, c.text), true);
        ASSERT_EQ(run.status, 1) << c.file << "\n" << run.out;
        const Json report = core::parseJson(run.out);
        EXPECT_EQ(report["kind"], "edition") << c.file;
        EXPECT_EQ(report["strict"]["ok"], false) << c.file;
        EXPECT_EQ(report["strict"]["error"], "EditionError") << c.file;
        EXPECT_EQ(report["strict"]["code"], c.code) << c.file;
        EXPECT_EQ(report["strict"]["message"], c.message) << c.file;
        const Json& edition = report["edition"];
        // When the wrapper refuses, its code and message must equal the strict answer exactly, and
        // id, presentation and climate are null.
        if (!c.wrapperAccepts) {
            EXPECT_EQ(edition, (Json{{"ok", false},
                                     {"code", c.code},
                                     {"message", c.message},
                                     {"id", nullptr},
                                     {"presentation", nullptr},
                                     {"climate", nullptr},
                                     {"climateStatus", nullptr}}))
                << c.file;
        } else {
            EXPECT_EQ(edition["ok"], true) << c.file;
            EXPECT_EQ(edition["climateStatus"], "absent") << c.file;
        }
    }
}

// Without --json the report is plain text, so only substrings are checked. The recipe is printed
// as JSON text, hence the quoted name search. The exit statuses are the same as in JSON mode.
TEST_F(InfoCommand, TheReadableFormSaysTheSame) {
    ProgramRun run = runInfo(write("moment.txt", sealedToken()), false);
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("kind: token"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("strict open: accepted"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\"name\": \"DUSK\""), std::string::npos) << run.out;

    run = runInfo(write("foreign.txt", foreignToken()), false);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("strict open: refused (EngineMismatch): sealed against"),
              std::string::npos)
        << run.out;
}

TEST_F(InfoCommand, UnreadableInputExitsTwo) {
    const std::string notAToken = engine::encodeToken(Json{{"v", 2}, {"voices", "none"}});
    // Inputs that must exit 2: an empty file, plain words, 40 exclamation marks, a token whose
    // voices member is a string, a plate whose token is a number, and a path never written.
    const std::string files[] = {
        write("empty.txt", ""),
        write("words.txt", "a field at dusk"),
        write("broken.txt", std::string(40, '!')),
        write("shape.txt", notAToken),
        write("plate.json", R"({"kind": "observation plate", "token": 17})"),
        (folder_ / "missing.tovu").string(),
    };
    for (const std::string& file : files) {
        const ProgramRun run = runInfo(file, true);
        EXPECT_EQ(run.status, 2) << file;
        // Nothing may reach standard output (standard error is discarded), so a script reading the
        // report gets no partial text.
        EXPECT_EQ(run.out, "") << file;
    }
}

}  // namespace
}  // namespace tovu::cli

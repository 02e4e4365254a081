/*
 * Tests the host's document commands by calling them by name through a command table, the same
 * table the commands register into, with JSON arguments. Each fixture test builds a
 * DocumentCommands over a data root inside a temporary folder that is named but not created,
 * scripted dialogs, a revealer that only records, and a rename hook that logs every rename and can
 * fail on demand. The fixture shares one TovuState with the commands, so approving a path or
 * setting a launch document in a test changes what the commands allow or return. Free tests cover
 * data-root resolution, dialog filter text, containment helpers and the desktop revealer's
 * fallback.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <deque>

#include <gtest/gtest.h>

#include "host/document_commands.h"
#include "temp_folder.h"

namespace tovu::host {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TempFolder;
using testing::writeFile;

// Expected wording when a file outside the data root has not been approved; read and reveal tests
// both compare against it, so both commands must produce exactly this text.
constexpr const char* OUTSIDE_FILE =
    "file is outside the TOVU folder \xE2\x80\x94 open it through a dialog first";

// Dialog double: returns preset answers and records the last filters, the multiple flag and the
// suggested name so tests can check what each command passed in. When failure is set, both methods
// return it instead of their choice.
class ScriptedDialogs : public DocumentDialogs {
  public:
    Result<std::vector<std::string>> chooseFilesToOpen(const std::vector<DialogFilter>& filters,
                                                       bool multiple) override {
        // Recorded before the failure check, so the arguments are captured even for a call that
        // fails.
        lastFilters = filters;
        lastMultiple = multiple;
        if (failure) return *failure;
        return openChoice;
    }
    // A saveChoice left empty plays the part of a cancelled dialog; save_file_dialog then answers
    // JSON null.
    Result<std::optional<std::string>> chooseSaveDestination(
        const std::string& suggestedName, const std::vector<DialogFilter>& filters) override {
        lastSuggestedName = suggestedName;
        lastFilters = filters;
        if (failure) return *failure;
        return saveChoice;
    }
    std::vector<std::string> openChoice;
    std::optional<std::string> saveChoice;
    std::optional<NativeError> failure;
    std::vector<DialogFilter> lastFilters;
    bool lastMultiple = false;
    std::string lastSuggestedName;
};

// Revealer double: records every item asked for, in order, and returns failure as is, where an
// empty optional means the reveal worked and a string becomes the reveal-failed message.
class RecordingRevealer : public FileRevealer {
  public:
    std::optional<std::string> reveal(const fs::path& item) override {
        revealed.push_back(item);
        return failure;
    }
    std::vector<fs::path> revealed;
    std::optional<std::string> failure;
};

class DocumentCommandsTest : public ::testing::Test {
  protected:
    // Member initializers, including root, state and table, all run before this body, so the
    // services can capture them and the table exists when the commands register.
    DocumentCommandsTest() {
        DocumentServices services;
        services.dataRoot = fixedDataRoot(root);
        services.dialogs = dialogs;
        services.revealer = revealer;
        // Every rename is logged before deciding its outcome. A nonzero failRename is returned as
        // the error number without touching the disk, so the write must clean up after a rename
        // that never happened; zero lets the real rename run.
        services.rename = [this](const fs::path& from, const fs::path& to) {
            renames.emplace_back(from, to);
            return failRename != 0 ? failRename : systemRename(from, to);
        };
        // The commands hold the same state object as the fixture, which is what lets tests approve
        // paths or set the launch document directly.
        commands = std::make_shared<DocumentCommands>(state, services);
        registerNativeCommands(*table, commands);
    }

    // Goes through the table's invoke rather than calling DocumentCommands methods, so argument
    // parsing and dispatch by command name are exercised as well.
    platform::CommandResult call(const std::string& command, const core::Json& args) {
        return table->invoke(command, args);
    }
    // The ASSERT stops only this helper, so the code and message are compared only when the result
    // really is an error.
    static void expectError(const platform::CommandResult& result, const char* code,
                            const std::string& message) {
        ASSERT_TRUE(result.isNativeError());
        EXPECT_EQ(result.nativeError().code, code);
        EXPECT_EQ(result.nativeError().message, message);
    }
    // The target is either dir plus name (a shelf) or a path, optionally with overwrite.
    platform::CommandResult saveText(const core::Json& target, const std::string& contents) {
        return call("save_text_document", {{"target", target}, {"contents", contents}});
    }
    // Lists one level, hidden names included, sorted so comparisons do not depend on directory
    // order; tests use it to prove no temporary file was left behind.
    static std::vector<std::string> namesIn(const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    TempFolder temp;
    // Never created by the fixture; the directory tests rely on it being absent at the start.
    fs::path root = temp / "Documents/TOVU";
    fs::path outside = temp / "outside";
    std::shared_ptr<TovuState> state = std::make_shared<TovuState>();
    std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();
    std::shared_ptr<RecordingRevealer> revealer = std::make_shared<RecordingRevealer>();
    std::vector<std::pair<fs::path, fs::path>> renames;
    // Zero means the real rename runs; any other value is returned by the rename hook as its
    // failure.
    int failRename = 0;
    std::shared_ptr<DocumentCommands> commands;
    std::shared_ptr<platform::CommandTable> table = std::make_shared<platform::CommandTable>();
};

// Every signature the platform declares must have a handler here; the dialogs and reveal are bound
// to the interface thread, while reads run on a worker.
TEST_F(DocumentCommandsTest, EveryCommandIsRegisteredDialogsAndRevealOnTheInterfaceThread) {
    for (const platform::CommandSignature& signature : platform::commandSignatures()) {
        EXPECT_TRUE(table->has(signature.name)) << signature.name;
    }
    for (const char* name : {"open_file_dialog", "save_file_dialog", "reveal_in_file_manager"}) {
        EXPECT_EQ(table->threadOf(name), platform::CommandThread::Interface) << name;
    }
    EXPECT_EQ(table->threadOf("read_binary_document"), platform::CommandThread::Worker);
}

// get_tovu_directories only names the folders, so the root must still be missing afterwards;
// ensure_tovu_directories then answers the same JSON and creates them.
TEST_F(DocumentCommandsTest, DirectoriesAreNamedWithoutCreatingThenCreatedInOrder) {
    const platform::CommandResult named = call("get_tovu_directories", nullptr);
    ASSERT_TRUE(named.isJson());
    EXPECT_EQ(core::toJsonText(named.json()),
              core::toJsonText(core::Json{{"root", root.string()},
                                          {"sessions", (root / "Sessions").string()},
                                          {"banks", (root / "Banks").string()},
                                          {"roomPrints", (root / "Room Prints").string()},
                                          {"recordings", (root / "Recordings").string()},
                                          {"exports", (root / "Exports").string()},
                                          {"recovery", (root / "Recovery").string()}}));
    EXPECT_FALSE(fs::exists(root));

    const platform::CommandResult ensured = call("ensure_tovu_directories", nullptr);
    ASSERT_TRUE(ensured.isJson());
    EXPECT_EQ(ensured.json(), named.json());
    // namesIn sorts, so this checks which six folders exist, not the order they were made in; the
    // next test checks the order.
    EXPECT_EQ(namesIn(root), (std::vector<std::string>{"Banks", "Exports", "Recordings", "Recovery",
                                                       "Room Prints", "Sessions"}));
}

// A plain file named Banks blocks that folder. Sessions existing and Room Prints missing shows
// that Sessions is made before Banks, Room Prints after it, and that the command stops at the
// first failure instead of continuing.
TEST_F(DocumentCommandsTest, EnsureReportsIoWhenAFolderCannotBeMade) {
    writeFile(root / "Banks", "a file where a folder belongs");
    const platform::CommandResult result = call("ensure_tovu_directories", nullptr);
    ASSERT_TRUE(result.isNativeError());
    EXPECT_EQ(result.nativeError().code, "io");
    EXPECT_TRUE(fs::is_directory(root / "Sessions")) << "folders before the failure are made";
    EXPECT_FALSE(fs::exists(root / "Room Prints")) << "it stops at the first failure";
}

// The first non-empty candidate decides: a documents folder gets TOVU appended, a home folder gets
// Documents/TOVU, and the third candidate gets an application folder plus TOVU. With all three
// empty the result is the no-data-root error.
TEST(DataRoot, FirstKnownCandidateWins) {
    EXPECT_EQ(resolveDataRoot({"/u/Docs", "/u", "/u/.local/share"}).value(), "/u/Docs/TOVU");
    EXPECT_EQ(resolveDataRoot({"", "/u", "/u/.local/share"}).value(), "/u/Documents/TOVU");
    EXPECT_EQ(resolveDataRoot({"", "", "/u/.local/share"}).value(),
              "/u/.local/share/org.tovu.player/TOVU");
    const Result<fs::path> none = resolveDataRoot({"", "", ""});
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().code, "no-data-root");
}

// systemDataRoot returns a resolver; the second call runs it. The override is the root itself,
// with nothing appended, and is removed at once so later tests see the normal environment.
TEST(DataRoot, EnvironmentOverrideNamesTheRootItself) {
    ::setenv(DATA_ROOT_ENVIRONMENT, "/tmp/private-root", 1);
    const Result<fs::path> resolved = systemDataRoot()();
    ::unsetenv(DATA_ROOT_ENVIRONMENT);
    EXPECT_EQ(resolved.value(), "/tmp/private-root");
}

// A separate table is built around a resolver that always fails. Every root-dependent command,
// even reading or revealing a path outside the root, passes that error through unchanged, so the
// root is resolved before existence or containment checks; a.tovu exists, so not-found cannot be
// the cause.
TEST_F(DocumentCommandsTest, WithoutADataRootTheRootCommandsFail) {
    DocumentServices services;
    services.dataRoot = []() -> Result<fs::path> { return NativeError{"no-data-root", "no home"}; };
    platform::CommandTable rootless;
    registerNativeCommands(rootless, std::make_shared<DocumentCommands>(state, services));
    writeFile(outside / "a.tovu", "{}");
    const std::pair<const char*, core::Json> CALLS[] = {
        {"get_tovu_directories", nullptr},
        {"ensure_tovu_directories", nullptr},
        {"list_recent_documents", {{"dir", "sessions"}}},
        {"read_text_document", {{"path", (outside / "a.tovu").string()}}},
        {"save_text_document",
         {{"target", {{"dir", "sessions"}, {"name", "a.tovu"}}}, {"contents", ""}}},
        {"reveal_in_file_manager", {{"path", outside.string()}}},
    };
    for (const auto& [command, args] : CALLS) {
        expectError(rootless.invoke(command, args), "no-data-root", "no home");
    }
}

// Seven entries go in and five come out: the hidden temporary file and the folder are dropped, the
// symbolic link is kept, and middle.txt shows the listing does not filter by extension.
TEST_F(DocumentCommandsTest, ListingIsNewestFirstWithHiddenFilesAndFoldersLeftOut) {
    const fs::path sessions = root / "Sessions";
    // from_sys fixes each time as seconds since the Unix epoch, independent of the file clock's
    // own epoch, so the expected milliseconds below are exact.
    const auto at = [](int seconds) {
        return fs::file_time_type::clock::from_sys(std::chrono::sys_seconds{} +
                                                   std::chrono::seconds(seconds));
    };
    writeFile(sessions / "old.tovu", "1");
    writeFile(sessions / "new.tovu", "22");
    writeFile(sessions / "middle.txt", "333");
    writeFile(sessions / "ancient.tovu", "4444");
    writeFile(sessions / ".x.tovu.123.tmp", "hidden");
    fs::create_directory(sessions / "folder.tovu");
    fs::create_symlink(sessions / "new.tovu", sessions / "link.tovu");
    fs::last_write_time(sessions / "old.tovu", at(1'600'000'000));
    fs::last_write_time(sessions / "new.tovu", at(1'700'000'000));
    fs::last_write_time(sessions / "middle.txt", at(1'650'000'000));
    fs::last_write_time(sessions / "ancient.tovu", at(-86'400));  // before the epoch

    const platform::CommandResult result = call("list_recent_documents", {{"dir", "sessions"}});
    ASSERT_TRUE(result.isJson());
    std::vector<std::string> names;
    for (const core::Json& entry : result.json()) names.push_back(entry.at("name"));
    // The link follows its target's time; ties keep enumeration order, so compare as a set.
    ASSERT_EQ(names.size(), 5u);
    // new.tovu and link.tovu share one time, so only their set is checked.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.begin() + 2),
              (std::set<std::string>{"new.tovu", "link.tovu"}));
    EXPECT_EQ(std::vector<std::string>(names.begin() + 2, names.end()),
              (std::vector<std::string>{"middle.txt", "old.tovu", "ancient.tovu"}));

    const core::Json& middle = result.json()[2];
    EXPECT_EQ(middle.at("path"), (sessions / "middle.txt").string());
    EXPECT_EQ(middle.at("bytes"), 3);
    // 1,650,000,000 seconds times 1000 gives 1,650,000,000,000 milliseconds, reported as a number.
    EXPECT_EQ(middle.at("modified"), 1'650'000'000'000.0);
    // The entry dated one day before the epoch sorts last and reports its time as null.
    EXPECT_TRUE(result.json()[4].at("modified").is_null());
}

// 501 files make the cap visible. No limit gives 25, zero gives none, 7 gives 7, and 10000 or
// 1e300 are both held to 500.
TEST_F(DocumentCommandsTest, ListingLimits) {
    // A shelf folder that has not been created lists as an empty array.
    EXPECT_EQ(call("list_recent_documents", {{"dir", "exports"}}).json(), core::Json::array())
        << "a shelf that does not exist yet is empty, not an error";
    const fs::path exports = root / "Exports";
    fs::create_directories(exports);
    for (int i = 0; i < 501; ++i) writeFile(exports / ("take-" + std::to_string(i) + ".wav"), "");

    const std::pair<core::Json, std::size_t> CASES[] = {{nullptr, 25}, {0, 0},       {7, 7},
                                                        {500, 500},    {10000, 500}, {1e300, 500}};
    for (const auto& [limit, expected] : CASES) {
        core::Json args = {{"dir", "exports"}};
        if (!limit.is_null()) args["limit"] = limit;
        EXPECT_EQ(call("list_recent_documents", args).json().size(), expected) << limit;
    }
}

// Unlike a missing shelf, a plain file where the shelf belongs is reported as an io error.
TEST_F(DocumentCommandsTest, ListingAShelfThatIsNotAFolderIsAnIoError) {
    writeFile(root / "Recovery", "not a folder");
    const platform::CommandResult result = call("list_recent_documents", {{"dir", "recovery"}});
    ASSERT_TRUE(result.isNativeError());
    EXPECT_EQ(result.nativeError().code, "io");
}

TEST_F(DocumentCommandsTest, ReadsInsideTheRootAndRefusesEverythingElse) {
    writeFile(root / "Sessions/a.tovu", "{\"format\":\"tovu.session\"}");
    writeFile(outside / "b.tovu", "outside");
    fs::create_symlink(outside / "b.tovu", root / "Sessions/escape.tovu");
    // This path would resolve to a.tovu inside the root, so its refusal shows any parent reference
    // is rejected outright, before resolving.
    const std::string traversal = (root / "Sessions/../Sessions/a.tovu").string();
    const std::string missing = (root / "Sessions/none.tovu").string();

    const platform::CommandResult inside =
        call("read_text_document", {{"path", (root / "Sessions/a.tovu").string()}});
    ASSERT_TRUE(inside.isJson());
    EXPECT_EQ(inside.json(), "{\"format\":\"tovu.session\"}");

    // Binary reads apply the same traversal rule as text reads.
    expectError(call("read_text_document", {{"path", traversal}}), "denied",
                "path traversal is not allowed");
    expectError(call("read_binary_document", {{"path", traversal}}), "denied",
                "path traversal is not allowed");
    expectError(call("read_text_document", {{"path", missing}}), "not-found",
                "no file at " + missing);
    // The link escape.tovu sits inside the root but points outside, so containment is judged on
    // the resolved target.
    expectError(call("read_text_document", {{"path", (outside / "b.tovu").string()}}), "denied",
                OUTSIDE_FILE);
    expectError(call("read_text_document", {{"path", (root / "Sessions/escape.tovu").string()}}),
                "denied", OUTSIDE_FILE);
    // A relative path is reported as not found, with the path as given, rather than denied.
    expectError(call("read_text_document", {{"path", "relative.tovu"}}), "not-found",
                "no file at relative.tovu");
}

// The chosen path goes through a symbolic folder link; it is refused before the dialog and
// readable after it.
TEST_F(DocumentCommandsTest, AFileFromTheOpenDialogBecomesReadable) {
    writeFile(outside / "real/b.tovu", "chosen");
    fs::create_symlink(outside / "real", outside / "via");
    const std::string chosen = (outside / "via/b.tovu").string();
    expectError(call("read_text_document", {{"path", chosen}}), "denied", OUTSIDE_FILE);

    // An empty argument object leaves multiple false and gives the dialog a single TOVU filter.
    dialogs->openChoice = {chosen};
    const platform::CommandResult picked = call("open_file_dialog", core::Json::object());
    ASSERT_TRUE(picked.isJson());
    EXPECT_EQ(picked.json(), core::Json::array({chosen}));
    EXPECT_FALSE(dialogs->lastMultiple);
    ASSERT_EQ(dialogs->lastFilters.size(), 1u);
    EXPECT_EQ(dialogs->lastFilters[0].name, "TOVU document");
    EXPECT_EQ(dialogs->lastFilters[0].extensions, std::vector<std::string>{"tovu"});

    EXPECT_EQ(call("read_text_document", {{"path", chosen}}).json(), "chosen");
    // Its canonical form was approved too.
    EXPECT_EQ(call("read_text_document", {{"path", (outside / "real/b.tovu").string()}}).json(),
              "chosen");
    // Approval does not lift the traversal rule: the same file named with a parent reference stays
    // denied, so that check comes first.
    expectError(call("read_text_document", {{"path", (outside / "via/../via/b.tovu").string()}}),
                "denied", "path traversal is not allowed");
}

// A byte that is not valid UTF-8 and a directory named like a document both fail as io errors.
TEST_F(DocumentCommandsTest, TextReadsRefuseBytesThatAreNotUtf8) {
    writeFile(root / "Sessions/latin1.tovu", "caf\xE9");
    fs::create_directories(root / "Sessions/folder.tovu");
    for (const char* name : {"latin1.tovu", "folder.tovu"}) {
        const platform::CommandResult result =
            call("read_text_document", {{"path", (root / "Sessions" / name).string()}});
        ASSERT_TRUE(result.isNativeError()) << name;
        EXPECT_EQ(result.nativeError().code, "io") << name;
    }
}

// A text read checks the size before reading and never waits on a pipe or reads a device.
TEST_F(DocumentCommandsTest, TextReadsRefuseHugeFilesPipesAndDevicesWithoutReadingThem) {
    // truncate makes a sparse file of 2 << 30 = 2,147,483,648 bytes, reported as 2048 MB against
    // the 512 MB limit, without using disk space or being read.
    const fs::path sparse = root / "Sessions/huge.tovu";
    writeFile(sparse, "");
    ASSERT_EQ(::truncate(sparse.c_str(), static_cast<off_t>(2ull << 30)), 0);
    expectError(call("read_text_document", {{"path", sparse.string()}}), "io",
                "file is 2048 MB; a text document can be up to 512 MB");

    const fs::path fifo = root / "Sessions/pipe.tovu";
    // Checking the file type first keeps the read from blocking on the pipe.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);  // no writer: a blocking open would hang
    expectError(call("read_text_document", {{"path", fifo.string()}}), "io", "not a regular file");
    // Approval gets /dev/zero past containment, so the regular-file check is what refuses it;
    // reading it would never reach an end.
    state->approve("/dev/zero");
    expectError(call("read_text_document", {{"path", "/dev/zero"}}), "io", "not a regular file");
}

TEST_F(DocumentCommandsTest, BinaryReadsReturnBytesUpTo512MiB) {
    // The explicit length keeps the embedded zero byte, which must survive the binary round trip
    // together with 0xFF.
    writeFile(root / "Recordings/take.wav", std::string("RIFF\0\x01\xFF", 7));
    const platform::CommandResult bytes =
        call("read_binary_document", {{"path", (root / "Recordings/take.wav").string()}});
    ASSERT_TRUE(bytes.isBytes());
    EXPECT_EQ(bytes.bytes(), (core::Bytes{'R', 'I', 'F', 'F', 0, 1, 0xFF}));

    // Sparse files: the size is real, the disk use is not.
    const std::pair<std::uint64_t, const char*> CASES[] = {
        {600ull << 20, "file is 600 MB; a room accepts up to 512 MB"},
        {(512ull << 20) + 1, "file is 512 MB; a room accepts up to 512 MB"},
    };
    // (512 << 20) + 1 is 536,870,913 bytes: the message rounds down to 512 MB, yet the file is
    // still too large, so the limit is strictly 512 MiB. 600 << 20 is reported as 600 MB.
    for (const auto& [size, message] : CASES) {
        const fs::path big = root / "Recordings/big.wav";
        writeFile(big, "");
        ASSERT_EQ(::truncate(big.c_str(), static_cast<off_t>(size)), 0);
        expectError(call("read_binary_document", {{"path", big.string()}}), "too-large", message);
    }
}

TEST_F(DocumentCommandsTest, ShelfWritesSanitiseAndNumberNames) {
    // The slash in the name cannot reach another folder: the file lands directly in Sessions as
    // 2-.tovu, and sanitising alone is not reported as a rename.
    const platform::CommandResult night =
        saveText({{"dir", "sessions"}, {"name", "Night: 1/2?.tovu"}}, "one");
    ASSERT_TRUE(night.isJson());
    EXPECT_EQ(core::toJsonText(night.json()),
              core::toJsonText(core::Json{{"path", (root / "Sessions/2-.tovu").string()},
                                          {"name", "2-.tovu"},
                                          {"renamed", false}}));
    EXPECT_EQ(readFile(root / "Sessions/2-.tovu"), "one");

    const core::Json target = {{"dir", "banks"}, {"name", "x.tovu"}};
    EXPECT_EQ(saveText(target, "first").json().at("name"), "x.tovu");
    // A taken name gets -2 before the extension, is reported as renamed, and leaves the first file
    // untouched.
    const platform::CommandResult second = saveText(target, "second");
    EXPECT_EQ(second.json().at("name"), "x-2.tovu");
    EXPECT_EQ(second.json().at("renamed"), true);
    EXPECT_EQ(readFile(root / "Banks/x.tovu"), "first");

    core::Json replacing = target;
    replacing["overwrite"] = true;
    // With overwrite set the original name is reused and replaced in place; the listing after it
    // shows both files and no temporary one.
    const platform::CommandResult replaced = saveText(replacing, "third");
    EXPECT_EQ(replaced.json().at("name"), "x.tovu");
    EXPECT_EQ(replaced.json().at("renamed"), false);
    EXPECT_EQ(readFile(root / "Banks/x.tovu"), "third");
    EXPECT_EQ(namesIn(root / "Banks"), (std::vector<std::string>{"x-2.tovu", "x.tovu"}))
        << "no temporary file may remain";
}

TEST_F(DocumentCommandsTest, ShelfWriteFailsRatherThanReplaceWhenEveryNumberIsTaken) {
    const fs::path exports = root / "Exports";
    writeFile(exports / "mix.wav", "keep");
    // Numbers 2 through 9999 are all taken, so no free name remains.
    for (int n = 2; n <= 9999; ++n) writeFile(exports / ("mix-" + std::to_string(n) + ".wav"), "");
    const platform::CommandResult result = saveText({{"dir", "exports"}, {"name", "mix.wav"}}, "x");
    ASSERT_TRUE(result.isNativeError());
    EXPECT_EQ(result.nativeError().code, "io");
    EXPECT_EQ(readFile(exports / "mix.wav"), "keep");
    // No rename was attempted, so running out of numbers is found before anything is written over
    // mix.wav.
    EXPECT_TRUE(renames.empty());
}

TEST_F(DocumentCommandsTest, WriteTargetErrors) {
    expectError(saveText(core::Json::object(), "x"), "bad-request",
                "either dir+name or path is required");
    expectError(saveText({{"name", "x.tovu"}}, "x"), "bad-request",
                "either dir+name or path is required");
    expectError(saveText({{"dir", "sessions"}}, "x"), "bad-request",
                "name is required when writing to a shelf");
    // A path target must first come from save_file_dialog or another approval; a shelf name needs
    // none.
    expectError(saveText({{"path", (outside / "x.tovu").string()}}, "x"), "denied",
                "choose the destination through save_file_dialog before writing to it");
    // Approving the bare name gets it past the approval check, so the missing parent folder is
    // what gets reported.
    state->approve("bare.tovu");
    expectError(saveText({{"path", "bare.tovu"}}, "x"), "bad-path",
                "target has no parent directory");

    const platform::CommandResult badBase64 =
        call("save_binary_document",
             {{"target", {{"dir", "recordings"}, {"name", "a.wav"}}}, {"contents", "AAE=x"}});
    ASSERT_TRUE(badBase64.isNativeError());
    EXPECT_EQ(badBase64.nativeError().code, "bad-base64");
    EXPECT_FALSE(badBase64.nativeError().message.empty());

    writeFile(root / "Sessions", "a file where the shelf belongs");
    const platform::CommandResult blocked = saveText({{"dir", "sessions"}, {"name", "a.tovu"}}, "");
    ASSERT_TRUE(blocked.isNativeError());
    EXPECT_EQ(blocked.nativeError().code, "io");
    // The failed shelf write creates nothing at the unrelated outside path.
    EXPECT_FALSE(fs::exists(outside));
}

TEST_F(DocumentCommandsTest, SaveDialogApprovesTheDestinationEvenOutsideTheRoot) {
    // Neither deep nor new exists beforehand, yet the approved save below succeeds.
    const std::string destination = (outside / "deep/new/Mix.tovu").string();
    dialogs->saveChoice = destination;
    const platform::CommandResult chosen = call("save_file_dialog", core::Json::object());
    EXPECT_EQ(chosen.json(), destination);
    // Without defaultName the dialog is offered untitled.tovu.
    EXPECT_EQ(dialogs->lastSuggestedName, "untitled.tovu");

    const platform::CommandResult saved =
        saveText({{"path", destination}, {"overwrite", false}}, "hello");
    ASSERT_TRUE(saved.isJson());
    EXPECT_EQ(core::toJsonText(saved.json()),
              core::toJsonText(
                  core::Json{{"path", destination}, {"name", "Mix.tovu"}, {"renamed", false}}));
    EXPECT_EQ(readFile(destination), "hello");
    // A path write replaces whatever `overwrite` says.
    EXPECT_EQ(saveText({{"path", destination}}, "again").json().at("renamed"), false);
    EXPECT_EQ(readFile(destination), "again");

    const platform::CommandResult binary =
        call("save_binary_document", {{"target", {{"path", destination}}}, {"contents", "AAH/"}});
    ASSERT_TRUE(binary.isJson());
    EXPECT_EQ(readFile(destination), std::string("\0\x01\xFF", 3));

    // Cancelling answers null, and a given defaultName is passed to the dialog.
    dialogs->saveChoice.reset();
    EXPECT_TRUE(call("save_file_dialog", {{"defaultName", "Room.tovu"}}).json().is_null());
    EXPECT_EQ(dialogs->lastSuggestedName, "Room.tovu");
}

TEST_F(DocumentCommandsTest, DialogFailuresAndCancel) {
    dialogs->openChoice = {};
    // An empty pick is an empty array, not an error, and multiple reaches the dialog.
    EXPECT_EQ(call("open_file_dialog", {{"multiple", true}}).json(), core::Json::array());
    EXPECT_TRUE(dialogs->lastMultiple);

    // The dialog's error code and message pass through unchanged for both dialogs.
    dialogs->failure = NativeError{"dialog-failed", "no display"};
    expectError(call("open_file_dialog", core::Json::object()), "dialog-failed", "no display");
    expectError(call("save_file_dialog", core::Json::object()), "dialog-failed", "no display");

    // The real dialogs refuse cleanly when there is no window application.
    QtDocumentDialogs qtDialogs;
    // The real dialogs are called with no window application running; they must return an error
    // result.
    const Result<std::vector<std::string>> noApplication =
        qtDialogs.chooseFilesToOpen(defaultDialogFilters(), false);
    ASSERT_FALSE(noApplication.ok());
    EXPECT_EQ(noApplication.error().code, "dialog-failed");
}

// Each filter becomes a name followed by its patterns in parentheses, filters joined by two
// semicolons. A leading dot is dropped and no extensions give a star. In the last case the
// parentheses and semicolons in the name become spaces, the space inside a b is removed, and the
// extensions * and ) are dropped entirely.
TEST(DialogFilterText, BuildsQtFilterSyntax) {
    EXPECT_EQ(dialogFilterText(defaultDialogFilters()), "TOVU document (*.tovu)");
    EXPECT_EQ(dialogFilterText({{"Editions", {"tovu", ".room"}}, {"All", {}}}),
              "Editions (*.tovu *.room);;All (*)");
    EXPECT_EQ(dialogFilterText({{"Odd (x);;y", {"a b", "*", ")"}}}), "Odd  x   y (*.ab)");
}

// Folders and files inside the root are revealed; an outside folder gets its own message, distinct
// from the one for files.
TEST_F(DocumentCommandsTest, RevealChecksContainmentBeforeAskingTheFileManager) {
    writeFile(root / "Exports/mix.wav", "");
    writeFile(outside / "b.tovu", "");
    const std::string outsideFile = (outside / "b.tovu").string();

    EXPECT_TRUE(
        call("reveal_in_file_manager", {{"path", (root / "Exports").string()}}).json().is_null());
    EXPECT_TRUE(call("reveal_in_file_manager", {{"path", (root / "Exports/mix.wav").string()}})
                    .json()
                    .is_null());
    expectError(call("reveal_in_file_manager", {{"path", outside.string()}}), "denied",
                "folder is outside the TOVU folder");
    expectError(call("reveal_in_file_manager", {{"path", outsideFile}}), "denied", OUTSIDE_FILE);
    expectError(
        call("reveal_in_file_manager", {{"path", (root / "Exports/../Exports/mix.wav").string()}}),
        "denied", "path traversal is not allowed");
    expectError(call("reveal_in_file_manager", {{"path", (root / "none.wav").string()}}),
                "not-found", "no file at " + (root / "none.wav").string());
    // Only the two accepted paths reached the revealer, so every check runs before the file
    // manager is asked.
    EXPECT_EQ(revealer->revealed,
              (std::vector<fs::path>{root / "Exports", root / "Exports/mix.wav"}));

    state->approve(outside.string());
    // An approved outside folder may be revealed.
    EXPECT_TRUE(call("reveal_in_file_manager", {{"path", outside.string()}}).json().is_null());

    revealer->failure = "no file manager answered";
    // The revealer's own message becomes the reveal-failed message.
    expectError(call("reveal_in_file_manager", {{"path", (root / "Exports").string()}}),
                "reveal-failed", "no file manager answered");
}

// The first callable tries the reveal and returns an error text or nothing; the second opens a
// folder and reports success. When the first fails the parent folder is opened instead, and only
// if that also fails is the first error returned.
TEST(DesktopRevealerTest, FallsBackToOpeningTheFolderAndFailsWhenBothFail) {
    std::vector<fs::path> opened;
    bool folderOpens = true;
    DesktopRevealer revealer([](const fs::path&) { return std::optional<std::string>("no bus"); },
                             [&](const fs::path& folder) {
                                 opened.push_back(folder);
                                 return folderOpens;
                             });
    EXPECT_EQ(revealer.reveal("/data/TOVU/Exports/mix.wav"), std::nullopt);
    EXPECT_EQ(opened, std::vector<fs::path>{"/data/TOVU/Exports"});
    folderOpens = false;
    const std::optional<std::string> failure = revealer.reveal("/data/TOVU/Exports/mix.wav");
    ASSERT_TRUE(failure);
    EXPECT_NE(failure->find("no bus"), std::string::npos);

    // When the first callable succeeds, the folder fallback must not run at all.
    DesktopRevealer busWorks([](const fs::path&) { return std::optional<std::string>(); },
                             [](const fs::path&) -> bool {
                                 ADD_FAILURE() << "the folder must not open when the bus works";
                                 return false;
                             });
    EXPECT_EQ(busWorks.reveal("/x/y"), std::nullopt);
}

// The launch document is cleared once read, so a second request gets null.
TEST_F(DocumentCommandsTest, LaunchDocumentIsHandedOutOnce) {
    state->setLaunchDocument("/media/usb/Threshold.tovu");
    EXPECT_EQ(call("get_launch_document", nullptr).json(), "/media/usb/Threshold.tovu");
    EXPECT_TRUE(call("get_launch_document", nullptr).json().is_null());
}

// Same fixture, grouped under its own name for the write tests.
class AtomicWrite : public DocumentCommandsTest {};

// One rename from a temporary file in the target's own folder to the target; rename replaces
// atomically only within one file system.
TEST_F(AtomicWrite, GoesThroughAHiddenTemporaryFileInTheSameFolder) {
    const std::string target = (outside / "a.tovu").string();
    state->approve(target);
    ASSERT_TRUE(saveText({{"path", target}}, "complete contents").isJson());
    ASSERT_EQ(renames.size(), 1u);
    const auto& [from, to] = renames[0];
    EXPECT_EQ(to, fs::path(target));
    EXPECT_EQ(from.parent_path(), outside);
    const std::string temporary = from.filename().string();
    EXPECT_TRUE(temporary.starts_with(".a.tovu.")) << temporary;
    EXPECT_TRUE(temporary.ends_with(".tmp")) << temporary;
    // The prefix .a.tovu. is 8 characters and .tmp is 4, so removing 8 + 4 = 12 leaves the middle,
    // which must be at least 18 digits.
    const std::string nanoseconds = temporary.substr(8, temporary.size() - 12);
    EXPECT_GE(nanoseconds.size(), 18u);
    EXPECT_EQ(nanoseconds.find_first_not_of("0123456789"), std::string::npos) << nanoseconds;
}

TEST_F(AtomicWrite, AFailingRenameLeavesTheOldFileAndNoTemporaryFile) {
    const std::string target = (outside / "keep.tovu").string();
    writeFile(target, "previous");
    state->approve(target);
    // The hook returns EIO without renaming, so the command must remove its temporary file itself
    // and leave the old contents.
    failRename = EIO;
    const platform::CommandResult result = saveText({{"path", target}}, "new contents");
    ASSERT_TRUE(result.isNativeError());
    EXPECT_EQ(result.nativeError().code, "io");
    EXPECT_EQ(readFile(target), "previous");
    EXPECT_EQ(namesIn(outside), std::vector<std::string>{"keep.tovu"});

    // A real rename onto a folder that has contents fails; the folder, what it holds and the other
    // file stay, and no temporary file remains.
    failRename = 0;  // the real rename, provoked: the target is a folder with contents
    writeFile(outside / "folder.tovu/inside", "x");
    state->approve((outside / "folder.tovu").string());
    const platform::CommandResult onFolder =
        saveText({{"path", (outside / "folder.tovu").string()}}, "y");
    ASSERT_TRUE(onFolder.isNativeError());
    EXPECT_EQ(onFolder.nativeError().code, "io");
    EXPECT_EQ(namesIn(outside), (std::vector<std::string>{"folder.tovu", "keep.tovu"}));
    EXPECT_EQ(readFile(outside / "folder.tovu/inside"), "x");
}

// The replacement is a new file; without copying the mode it would get default permissions instead
// of 0600.
TEST_F(AtomicWrite, ReplacingAFileKeepsItsPermissions) {
    const fs::path target = outside / "private.tovu";
    writeFile(target, "secret");
    ::chmod(target.c_str(), 0600);
    state->approve(target.string());
    ASSERT_TRUE(saveText({{"path", target.string()}}, "still secret").isJson());
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// A write killed between writing and renaming leaves a complete temporary file; the next write
// to that folder (or the next start, which prepares the folders) removes it, unless a live
// writer still holds it or it is too fresh to tell.
TEST_F(AtomicWrite, StaleTemporaryFilesAreRemovedWhenTheFolderIsNextWritten) {
    // Five minutes back counts as stale; a file left at the current time is too fresh to remove.
    const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(5);
    auto leftover = [&](const std::string& name, bool aged = true) {
        writeFile(outside / name, "complete contents");
        if (aged) fs::last_write_time(outside / name, old);
    };
    leftover(".kill.tovu.1765650000123456789.tmp");
    // The count need not be long: any digits between the name and .tmp match.
    leftover(".Night.tovu.17.tmp");
    leftover(".fresh.tovu.1765650000123456790.tmp", false);  // a writer may be about to rename
    leftover(".held.tovu.1765650000123456791.tmp");
    // Names that are not ours stay whatever their age.
    for (const char* name : {".hidden", ".x.tmp", "a.tovu.17.tmp", ".a.tovu.17x.tmp", "..17.tmp",
                             ".a.tovu.17.tmp.bak"})
        leftover(name);
    // A live writer holds its temporary file locked.
    const int held = ::open((outside / ".held.tovu.1765650000123456791.tmp").c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    // An exclusive flock on this open file marks a live writer; the sweep's own lock attempt on a
    // separate open fails while it is held, so the file stays.
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    const std::string target = (outside / "next.tovu").string();
    state->approve(target);
    ASSERT_TRUE(saveText({{"path", target}}, "next").isJson());
    ::close(held);
    EXPECT_EQ(namesIn(outside),
              (std::vector<std::string>{"..17.tmp", ".a.tovu.17.tmp.bak", ".a.tovu.17x.tmp",
                                        ".fresh.tovu.1765650000123456790.tmp",
                                        ".held.tovu.1765650000123456791.tmp", ".hidden", ".x.tmp",
                                        "a.tovu.17.tmp", "next.tovu"}));

    // Preparing the data folders at start sweeps each shelf.
    writeFile(root / "Sessions/.kill.tovu.5.tmp", "complete");
    fs::last_write_time(root / "Sessions/.kill.tovu.5.tmp", old);
    // Preparing the folders sweeps each shelf the same way a write sweeps its own folder.
    ASSERT_TRUE(call("ensure_tovu_directories", core::Json::object()).isJson());
    EXPECT_FALSE(fs::exists(root / "Sessions/.kill.tovu.5.tmp"));
}

// Containment compares whole path components, so /a/bc is not inside /a/b, and only a component
// that is exactly two dots counts as a parent reference.
TEST(Containment, IsAComponentWisePrefix) {
    EXPECT_TRUE(isInside("/a/b/c", "/a/b"));
    EXPECT_TRUE(isInside("/a/b", "/a/b"));
    EXPECT_FALSE(isInside("/a/bc", "/a/b"));
    EXPECT_FALSE(isInside("/a", "/a/b"));
    EXPECT_TRUE(hasParentReference("/a/../b"));
    EXPECT_TRUE(hasParentReference(".."));
    EXPECT_TRUE(hasParentReference("a/.."));
    EXPECT_FALSE(hasParentReference("/a/..b/c.."));
    EXPECT_FALSE(hasParentReference("/a/./b"));
}

}  // namespace
}  // namespace tovu::host

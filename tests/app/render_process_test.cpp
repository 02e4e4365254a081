// `tovu render` run as a program, as a user runs it: the folder it is started from does not
// change what is heard (the recorded rooms are found from the program's own location), and a
// program whose shipped assets are missing says so on a "TOVU: " line and sounds the
// synthesized room instead.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "../host/temp_folder.h"

namespace {

namespace fs = std::filesystem;

const fs::path TOVU = TOVU_BINARY_DIR "/app/tovu";
const fs::path THRESHOLD =
    (fs::path(TOVU_TEST_DATA_DIR) / "../../assets/editions/Threshold.tovu").lexically_normal();

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string shellQuoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

class RenderProgram : public ::testing::Test {
  protected:
    struct Run {
        int status = -1;
        std::string wav;  // the file's bytes
        std::string err;
    };

    // Threshold opens on the deep room with a wet chamber, so its first seconds already ring in
    // the room; a low rate keeps the run short.
    Run render(const fs::path& program, const fs::path& folder, const std::string& name,
               const std::string& assets = {}) {
        const fs::path wav = temp_ / (name + ".wav");
        const fs::path err = temp_ / (name + ".err");
        const std::string environment =
            assets.empty() ? "env -u TOVU_ASSETS "
                           : "env TOVU_ASSETS=" + shellQuoted(fs::path(assets)) + " ";
        const std::string command = "cd " + shellQuoted(folder) + " && " + environment +
                                    shellQuoted(program) + " render --seconds 4 --rate 8000 -o " +
                                    shellQuoted(wav) + " " + shellQuoted(THRESHOLD) +
                                    " >/dev/null 2>" + shellQuoted(err);
        const int raw = std::system(command.c_str());
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, readText(wav), readText(err)};
    }

    tovu::host::testing::TempFolder folder_;
    const fs::path& temp_ = folder_.path();
};

TEST_F(RenderProgram, TheWorkingFolderDoesNotChangeTheSound) {
    fs::create_directories(temp_ / "elsewhere/assets/chambers");  // a decoy a cwd lookup would take
    const Run fromTemp = render(TOVU, temp_, "temp");
    const Run fromRoot = render(TOVU, "/", "root");
    const Run fromDecoy = render(TOVU, temp_ / "elsewhere", "decoy");
    for (const Run* run : {&fromTemp, &fromRoot, &fromDecoy}) {
        ASSERT_EQ(run->status, 0) << run->err;
        // Nothing to report, and no progress bar when standard error is not a terminal.
        EXPECT_EQ(run->err, "");
    }
    ASSERT_GT(fromTemp.wav.size(), 44u);
    EXPECT_TRUE(fromTemp.wav == fromRoot.wav);
    EXPECT_TRUE(fromTemp.wav == fromDecoy.wav);

    // The room was really the recorded one: without the assets the same render differs.
    const Run synthesized = render(TOVU, temp_, "synth", (temp_ / "no-assets").string());
    ASSERT_EQ(synthesized.status, 0) << synthesized.err;
    EXPECT_EQ(synthesized.wav.size(), fromTemp.wav.size());
    EXPECT_FALSE(synthesized.wav == fromTemp.wav);
}

TEST_F(RenderProgram, MissingAssetsAreReportedOnceAndTheSynthesizedRoomSounds) {
    const Run overridden = render(TOVU, temp_, "override", (temp_ / "no-assets").string());
    ASSERT_EQ(overridden.status, 0) << overridden.err;
    EXPECT_NE(overridden.err.find("TOVU: the shipped assets folder " +
                                  (temp_ / "no-assets").string() + " named by TOVU_ASSETS"),
              std::string::npos)
        << overridden.err;

    // A program copied away from its build or install folder has no assets beside it.
    const fs::path copy = temp_ / "copied/tovu";
    fs::create_directories(copy.parent_path());
    std::error_code linked;
    fs::create_hard_link(TOVU, copy, linked);
    if (linked) fs::copy_file(TOVU, copy);
    const Run copied = render(copy, temp_, "copied");
    ASSERT_EQ(copied.status, 0) << copied.err;
    const std::string line = "TOVU: shipped assets not found (looked in " +
                             (temp_ / "copied/assets").string() + " and " +
                             (temp_ / "share/tovu").string() + ")";
    EXPECT_NE(copied.err.find(line), std::string::npos) << copied.err;
    // Said once, not once per room.
    EXPECT_EQ(copied.err.find("TOVU: ", copied.err.find("TOVU: ") + 1), std::string::npos)
        << copied.err;
    EXPECT_TRUE(copied.wav == overridden.wav);
}

// Runs the tool with `args` (standard output and error to /dev/null) and gives its exit
// status and peak resident memory in KiB. `whileRunning` runs once the child has started.
struct Finished {
    int status = -1;  // exit status, or -signal
    long peakKiB = 0;
};
Finished runTool(const std::vector<std::string>& args,
                 const std::function<void(pid_t)>& whileRunning = {}) {
    std::vector<char*> argv{const_cast<char*>(TOVU.c_str())};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    const int spawned = posix_spawn(&child, TOVU.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    Finished finished;
    if (spawned != 0) return finished;
    if (whileRunning) whileRunning(child);
    int raw = 0;
    struct rusage usage {};
    if (::wait4(child, &raw, 0, &usage) != child) return finished;
    finished.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -WTERMSIG(raw);
    finished.peakKiB = usage.ru_maxrss;
    return finished;
}

// The render streams to its file: ten times the length costs no more memory. Kept whole, the
// longer render would hold 300 s of float samples (18 MiB) and their encoding on top.
TEST_F(RenderProgram, MemoryDoesNotGrowWithTheLength) {
    auto peak = [&](const char* seconds) {
        const fs::path wav = temp_ / (std::string(seconds) + ".wav");
        const Finished run = runTool({"render", "--seconds", seconds, "--rate", "8000", "--float",
                                      "-o", wav.string(), THRESHOLD.string()});
        EXPECT_EQ(run.status, 0) << seconds;
        EXPECT_EQ(fs::file_size(wav), 58 + std::stoul(seconds) * 8000 * 2 * 4) << seconds;
        return run.peakKiB;
    };
    const long shortRun = peak("30");
    const long longRun = peak("300");
    RecordProperty("peak_kib_30s", std::to_string(shortRun));
    RecordProperty("peak_kib_300s", std::to_string(longRun));
    EXPECT_LT(longRun - shortRun, 6 * 1024)
        << shortRun << " KiB for 30 s, " << longRun << " KiB for 300 s";
}

// Ctrl-C while rendering leaves nothing behind: no file under the requested name and no
// temporary file beside it.
TEST_F(RenderProgram, AnInterruptedRenderLeavesNoFile) {
    const fs::path wav = temp_ / "long.wav";
    const Finished run = runTool(
        {"render", "--seconds", "600", "--rate", "8000", "-o", wav.string(), THRESHOLD.string()},
        [&](pid_t child) {
            // Interrupt once it is writing.
            for (int i = 0;
                 i < 600 && !fs::exists(temp_ / ("long.wav.part-" + std::to_string(child))); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            ::kill(child, SIGINT);
        });
    EXPECT_EQ(run.status, -SIGINT);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(temp_)) left.push_back(entry.path().filename());
    EXPECT_TRUE(left.empty()) << left.front();
}

}  // namespace

#include <sys/stat.h>

#include <set>

#include <QCoreApplication>
#include <QProcess>

#include <gtest/gtest.h>

#include "host/single_instance.h"
#include "temp_folder.h"

namespace tovu::host {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;
using testing::writeFile;

constexpr int PROCESS_TIMEOUT_MS = 15000;

// One peer process and the lines it printed.
class Peer {
  public:
    Peer(const fs::path& runtime, const fs::path& dataRoot, const QStringList& arguments = {}) {
        process_.setProgram(TOVU_INSTANCE_PEER);
        process_.setArguments(QStringList{QString::fromStdString(runtime.string()),
                                          QString::fromStdString(dataRoot.string())} +
                              arguments);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start();
    }
    ~Peer() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(PROCESS_TIMEOUT_MS);
        }
    }
    // Waits for the next line; empty when the process ends or times out first.
    std::string nextLine() {
        while (!process_.canReadLine()) {
            if (!process_.waitForReadyRead(PROCESS_TIMEOUT_MS)) return {};
        }
        return process_.readLine().trimmed().toStdString();
    }
    std::vector<std::string> linesUntil(const std::string& last) {
        std::vector<std::string> lines;
        for (std::string line = nextLine(); !line.empty(); line = nextLine()) {
            lines.push_back(line);
            if (line == last) break;
        }
        return lines;
    }
    int exitCode() {
        process_.waitForFinished(PROCESS_TIMEOUT_MS);
        return process_.exitCode();
    }
    void crash() {
        process_.kill();  // SIGKILL: no clean-up runs
        process_.waitForFinished(PROCESS_TIMEOUT_MS);
    }
    bool finished() { return process_.state() == QProcess::NotRunning; }

  private:
    QProcess process_;
};

class SingleInstanceProcesses : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "single_instance_tests";
        static char* argv[] = {name, nullptr};
        if (QCoreApplication::instance() == nullptr) new QCoreApplication(argc, argv);
    }

    core::Json invoke(const std::string& command, const core::Json& args) {
        std::string error;
        std::optional<core::Json> answer =
            requestInstance((runtime / "tovu.sock").string(),
                            {{"op", "invoke"}, {"command", command}, {"args", args}},
                            std::chrono::milliseconds(PROCESS_TIMEOUT_MS), &error);
        EXPECT_TRUE(answer) << error;
        return answer.value_or(core::Json());
    }
    void quit() {
        requestInstance((runtime / "tovu.sock").string(), {{"op", "quit"}},
                        std::chrono::milliseconds(PROCESS_TIMEOUT_MS));
    }

    TempFolder temp;
    fs::path runtime = temp / "runtime";
    fs::path dataRoot = temp / "data/TOVU";
};

TEST_F(SingleInstanceProcesses, SecondLaunchHandsItsDocumentToTheFirst) {
    const fs::path document = temp / "elsewhere/Song.tovu";
    writeFile(document, "{\"format\":\"tovu.moment\"}");
    Peer primary(runtime, dataRoot);
    ASSERT_EQ(primary.nextLine(), "role primary");
    ASSERT_EQ(primary.nextLine(), "listening");
    EXPECT_EQ(invoke("read_text_document", {{"path", document.string()}})["error"]["code"],
              "denied");

    Peer second(runtime, dataRoot, {"--reduce-motion", QString::fromStdString(document.string())});
    EXPECT_EQ(second.nextLine(), "role secondary");
    EXPECT_EQ(second.exitCode(), 0);
    // The event travels through the interface thread's queue, so it may print after "raise".
    const std::string lines[] = {primary.nextLine(), primary.nextLine()};
    EXPECT_EQ(std::multiset<std::string>(std::begin(lines), std::end(lines)),
              (std::multiset<std::string>{"open-document " + core::toJsonText(document.string()),
                                          "raise"}));

    EXPECT_EQ(invoke("read_text_document", {{"path", document.string()}})["ok"],
              "{\"format\":\"tovu.moment\"}");

    Peer empty(runtime, dataRoot);
    EXPECT_EQ(empty.nextLine(), "role secondary");
    EXPECT_EQ(primary.nextLine(), "raise") << "no event, but the window is still raised";
    quit();
    EXPECT_EQ(primary.exitCode(), 0);
}

TEST_F(SingleInstanceProcesses, ACrashedPrimaryDoesNotBlockTheNextStart) {
    {
        Peer crashed(runtime, dataRoot);
        ASSERT_EQ(crashed.nextLine(), "role primary");
        ASSERT_EQ(crashed.nextLine(), "listening");
        crashed.crash();
    }
    ASSERT_TRUE(fs::exists(runtime / "tovu.sock")) << "the crash leaves its socket behind";
    ASSERT_TRUE(fs::exists(runtime / "tovu.lock")) << "and its lock file";

    Peer next(runtime, dataRoot);
    EXPECT_EQ(next.nextLine(), "role primary");
    EXPECT_EQ(next.nextLine(), "listening");
    Peer second(runtime, dataRoot);
    EXPECT_EQ(second.nextLine(), "role secondary");
    EXPECT_EQ(next.nextLine(), "raise");
    quit();
}

TEST_F(SingleInstanceProcesses, SimultaneousLaunchesMakeExactlyOnePrimary) {
    for (int round = 0; round < 3; ++round) {
        Peer a(runtime, dataRoot);
        Peer b(runtime, dataRoot);
        const std::string roles[] = {a.nextLine(), b.nextLine()};
        const std::multiset<std::string> seen(std::begin(roles), std::end(roles));
        EXPECT_EQ(seen, (std::multiset<std::string>{"role primary", "role secondary"}))
            << "round " << round;
        Peer& primary = roles[0] == "role primary" ? a : b;
        EXPECT_EQ(primary.linesUntil("raise"), (std::vector<std::string>{"listening", "raise"}));
        quit();
        EXPECT_EQ(primary.exitCode(), 0);
    }
}

TEST_F(SingleInstanceProcesses, SocketAndFolderAreOwnerOnly) {
    Peer primary(runtime, dataRoot);
    ASSERT_EQ(primary.nextLine(), "role primary");
    ASSERT_EQ(primary.nextLine(), "listening");
    struct stat folder {
    }, socket{};
    ASSERT_EQ(::stat(runtime.c_str(), &folder), 0);
    ASSERT_EQ(::stat((runtime / "tovu.sock").c_str(), &socket), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    EXPECT_TRUE(S_ISSOCK(socket.st_mode));
    EXPECT_EQ(socket.st_mode & 077, 0u);

    std::string error;
    const std::optional<core::Json> malformed = requestInstance(
        (runtime / "tovu.sock").string(), {{"op", "second-launch"}, {"args", "not a list"}},
        std::chrono::milliseconds(PROCESS_TIMEOUT_MS), &error);
    ASSERT_TRUE(malformed) << error;
    EXPECT_EQ((*malformed)["error"]["error"], "Error");
    quit();
}

TEST(RuntimeFolder, IsCreatedPrivateAndRefusedWhenNotARealFolder) {
    TempFolder temp;
    const fs::path fresh = temp / "tovu";
    EXPECT_EQ(prepareRuntimeFolder(fresh.string()), std::nullopt);
    struct stat info {};
    ASSERT_EQ(::stat(fresh.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    const fs::path open = temp / "open";
    fs::create_directory(open);
    ::chmod(open.c_str(), 0755);
    EXPECT_EQ(prepareRuntimeFolder(open.string()), std::nullopt);
    ASSERT_EQ(::stat(open.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u) << "an existing folder is closed to others";

    fs::create_directory_symlink(fresh, temp / "link");
    EXPECT_NE(prepareRuntimeFolder((temp / "link").string()), std::nullopt);
    writeFile(temp / "file", "");
    EXPECT_NE(prepareRuntimeFolder((temp / "file").string()), std::nullopt);
}

TEST(SingleInstanceClaim, UnusableRuntimeFolderRunsStandalone) {
    TempFolder temp;
    writeFile(temp / "taken", "a file, not a folder");
    SingleInstance instance((temp / "taken").string());
    EXPECT_EQ(instance.claim({"tovu-player"}, "/").role, SingleInstance::Role::Standalone);
}

}  // namespace
}  // namespace tovu::host

// `cmake --install` into a temporary prefix, checked the way a desktop reads it: the entry is
// valid and names the installed Player, an Edition is known by its name and by its content and
// opens in the Player by default, the installed tool renders Threshold in its recorded room from
// any folder, and the entry's command line opens a second Edition in the running Player.
//
// The prefix holds a space, so the entry's quoting is exercised too.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "host/single_instance.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tovu::core::Json;

// The folder two levels above TOVU_TEST_DATA_DIR, from which the shipped Threshold Edition is
// read.
const fs::path SOURCE = fs::path(TOVU_TEST_DATA_DIR).parent_path().parent_path();
const fs::path THRESHOLD = SOURCE / "assets/editions/Threshold.tovu";
// The MIME type and desktop entry name the install must register. xdg-mime answers and the entry's
// MimeType line are compared with these exactly.
constexpr const char* EDITION_TYPE = "application/x-tovu-edition";
constexpr const char* ENTRY = "org.tovu.player.desktop";

// status is -1 when the program did not start, ran past its timeout or crashed, and err then says
// which.
struct Finished {
    int status = -1;
    std::string out;
    std::string err;
};

// The program is started directly, without a shell, so arguments with spaces need no quoting. The
// default timeout of 300000 ms is five minutes, long enough for the install run in SetUpTestSuite.
Finished run(const QString& program, const QStringList& arguments,
             const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
             const fs::path& folder = "/", int timeoutMs = 300000) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(QString::fromStdString(folder.string()));
    process.start(program, arguments);
    Finished result;
    if (!process.waitForStarted(10000)) {
        result.err = "could not start " + program.toStdString();
        return result;
    }
    // On timeout the process is killed and given 5 s to end, so no child outlives the test.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(5000);
        result.err = program.toStdString() + " did not finish";
        return result;
    }
    // A crash reports -1 rather than its exit code, so it never equals an expected 0. Both output
    // channels are read only after exit, from what QProcess has buffered.
    result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput().toStdString();
    result.err = process.readAllStandardError().toStdString();
    return result;
}

// Removes trailing newlines and spaces only; xdg-mime ends its answer with a newline.
std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The value of `key` in the [Desktop Entry] group, string escapes undone.
std::optional<std::string> entryValue(const std::string& entry, const std::string& key) {
    std::size_t at = 0;
    while (at < entry.size()) {
        const std::size_t end = entry.find('\n', at);
        const std::string line = entry.substr(at, end == std::string::npos ? end : end - at);
        at = end == std::string::npos ? entry.size() : end + 1;
        if (line.rfind(key + "=", 0) != 0) continue;
        std::string value;
        const std::string raw = line.substr(key.size() + 1);
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '\\' && i + 1 < raw.size()) {
                const char next = raw[++i];
                value += next == 's' ? ' ' : next == 'n' ? '\n' : next == 't' ? '\t' : next;
            } else {
                value += raw[i];
            }
        }
        return value;
    }
    return std::nullopt;
}

// An Exec value split into arguments as a launcher splits it (quoted arguments with their
// backslash escapes), `%f` replaced by `file`.
std::vector<std::string> execArguments(const std::string& exec, const std::string& file) {
    // Outside quotes a space ends an argument, and repeated spaces add no empty argument. Inside
    // quotes a backslash takes the next character literally. An opening quote marks an argument as
    // started, so "" still yields an empty argument. Only an argument that is exactly %f is
    // replaced. Example: "/t/a prefix/bin/tovu-player" %f with file /x/y.tovu gives two arguments,
    // /t/a prefix/bin/tovu-player and /x/y.tovu.
    std::vector<std::string> arguments;
    std::string current;
    bool inArgument = false;
    bool quoted = false;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (quoted) {
            if (c == '\\' && i + 1 < exec.size()) {
                current += exec[++i];
            } else if (c == '"') {
                quoted = false;
            } else {
                current += c;
            }
        } else if (c == '"') {
            quoted = inArgument = true;
        } else if (c == ' ') {
            if (inArgument) arguments.push_back(current);
            current.clear();
            inArgument = false;
        } else {
            current += c;
            inArgument = true;
        }
    }
    if (inArgument) arguments.push_back(current);
    for (std::string& argument : arguments) {
        if (argument == "%f") argument = file;
        std::string::size_type percent;
        while ((percent = argument.find("%%")) != std::string::npos)
            argument.replace(percent, 2, "%");
    }
    return arguments;
}

class Installed : public ::testing::Test {
  protected:
    // The install runs once per suite into a fresh mkdtemp folder. The prefix is the subfolder "a
    // prefix", so every installed path holds a space.
    static void SetUpTestSuite() {
        std::string pattern = (fs::temp_directory_path() / "tovu-install-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in the buffer in place and creates the folder, so temp_
        // names a folder no other run uses.
        temp_ = ::mkdtemp(pattern.data());
        prefix_ = temp_ / "a prefix";
        installed_ = run(TOVU_CMAKE_COMMAND, {"--install", TOVU_BINARY_DIR, "--prefix",
                                              QString::fromStdString(prefix_.string())});
        // temp_/data points at the prefix's share folder through a path without a space;
        // desktopEnvironment uses it as XDG_DATA_HOME.
        fs::create_directory_symlink(prefix_ / "share", temp_ / "data");
    }
    static void TearDownTestSuite() { fs::remove_all(temp_); }

    // Each test first asserts the suite's install succeeded, so a failed install fails every test
    // with the install's own output.
    void SetUp() override { ASSERT_EQ(installed_.status, 0) << installed_.out << installed_.err; }

    // A desktop that knows only the system's own types and what the prefix installed, with no
    // choices of the user's own. The data folder is reached through a link without a space:
    // xdg-mime splits its search path at spaces.
    static QProcessEnvironment desktopEnvironment() {
        // The config folders name paths under temp_ that nothing creates, so no saved default
        // applications apply. With the desktop-session variables removed, xdg-mime finds no
        // desktop to hand off to. TOVU_ASSETS is removed so the installed tool must find its
        // assets from its own location.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_DATA_HOME", QString::fromStdString((temp_ / "data").string()));
        environment.insert("XDG_DATA_DIRS", "/usr/share");
        environment.insert("XDG_CONFIG_HOME", QString::fromStdString((temp_ / "config").string()));
        environment.insert("XDG_CONFIG_DIRS", QString::fromStdString((temp_ / "xdg").string()));
        environment.remove("XDG_CURRENT_DESKTOP");
        environment.remove("DESKTOP_SESSION");
        environment.remove("KDE_FULL_SESSION");
        environment.remove("GNOME_DESKTOP_SESSION_ID");
        environment.remove("TOVU_ASSETS");
        return environment;
    }

    // Set once in SetUpTestSuite and shared by every test in the suite; TearDownTestSuite removes
    // all of temp_.
    static fs::path temp_, prefix_;
    static Finished installed_;
};

fs::path Installed::temp_;
fs::path Installed::prefix_;
Finished Installed::installed_;

TEST_F(Installed, PutsTheProgramsAssetsAndDesktopFilesUnderThePrefix) {
    for (const char* file :
         {"bin/tovu", "bin/tovu-player", "share/tovu/chambers/deep.mp3",
          "share/tovu/bank/manifest.json", "share/tovu/editions/Threshold.tovu",
          "share/tovu/specimen/frame_0001.png", "share/tovu/hand/hand_landmark_full.tflite",
          "share/tovu/hand/palm_detection_full.tflite", "share/tovu/hand/LICENSE",
          "share/applications/org.tovu.player.desktop", "share/mime/packages/org.tovu.player.xml",
          "share/icons/hicolor/scalable/apps/org.tovu.player.svg",
          "share/icons/hicolor/16x16/apps/org.tovu.player.png",
          "share/icons/hicolor/256x256/apps/org.tovu.player.png"})
        EXPECT_TRUE(fs::is_regular_file(prefix_ / file)) << file;
    // The caches a desktop reads were refreshed for the live prefix.
    EXPECT_TRUE(fs::is_regular_file(prefix_ / "share/mime/mime.cache"));
    // Without these caches a desktop could not find the type or the entry under a new prefix.
    EXPECT_TRUE(fs::is_regular_file(prefix_ / "share/applications/mimeinfo.cache"));

    const fs::path entryPath = prefix_ / "share/applications" / ENTRY;
    // Both must be empty, so a warning fails the test just as an error does.
    const Finished validated =
        run("desktop-file-validate", {QString::fromStdString(entryPath.string())});
    EXPECT_EQ(validated.status, 0) << validated.out << validated.err;
    EXPECT_EQ(validated.out + validated.err, "");

    // The entry starts the installed Player by its full path (the prefix's bin is often not on
    // the PATH a file manager launches with), quoted because the path holds a space.
    const std::string entry = readText(entryPath);
    const auto exec = entryValue(entry, "Exec");
    ASSERT_TRUE(exec.has_value());
    // A sample file path stands in for %f. Exactly two arguments must result, so the quoted
    // program path with its space stays a single argument.
    const auto arguments = execArguments(*exec, "/x/y.tovu");
    ASSERT_EQ(arguments.size(), 2u) << *exec;
    EXPECT_EQ(arguments[0], (prefix_ / "bin/tovu-player").string());
    EXPECT_EQ(arguments[1], "/x/y.tovu");
    // Compared exactly, so the entry claims this one type and nothing else.
    EXPECT_EQ(entryValue(entry, "MimeType"), std::string(EDITION_TYPE) + ";");
    EXPECT_EQ(entryValue(entry, "Icon"), "org.tovu.player");
}

TEST_F(Installed, AnEditionIsKnownByItsNameAndItsContentAndOpensInThePlayer) {
    const fs::path samples = temp_ / "samples";
    fs::create_directories(samples);
    fs::copy_file(THRESHOLD, samples / "Night.tovu", fs::copy_options::overwrite_existing);
    fs::copy_file(THRESHOLD, samples / "LOUD.TOVU", fs::copy_options::overwrite_existing);
    // Saved without its extension: known by the format text.
    fs::copy_file(THRESHOLD, samples / "edition", fs::copy_options::overwrite_existing);
    // Samples: a lower-case name, an upper-case extension, a copy with no extension that can be
    // known only by its content, and a text file that must not be taken for an Edition.
    std::ofstream(samples / "notes.txt") << "a note, not an Edition\n";

    struct Case {
        const char* file;
        bool edition;
    };
    for (const Case& c : {Case{"Night.tovu", true}, Case{"LOUD.TOVU", true}, Case{"edition", true},
                          Case{"notes.txt", false}}) {
        const Finished query = run(
            "xdg-mime", {"query", "filetype", QString::fromStdString((samples / c.file).string())},
            desktopEnvironment());
        EXPECT_EQ(query.status, 0) << c.file << ": " << query.err;
        if (c.edition) {
            EXPECT_EQ(trimmed(query.out), EDITION_TYPE) << c.file;
        } else {
            EXPECT_NE(trimmed(query.out), EDITION_TYPE) << c.file;
        }
    }
    const Finished fallback =
        run("xdg-mime", {"query", "default", EDITION_TYPE}, desktopEnvironment());
    EXPECT_EQ(fallback.status, 0) << fallback.err;
    EXPECT_EQ(trimmed(fallback.out), ENTRY);
}

TEST_F(Installed, TheInstalledToolRendersThresholdInItsRoomsFromAnyFolder) {
    const fs::path out = temp_ / "renders";
    // An empty assets/chambers in the working folder; a program that looked for rooms relative to
    // its working folder would take it and find none.
    fs::create_directories(out / "elsewhere/assets/chambers");  // a decoy a cwd lookup would take
    const auto render = [&](const fs::path& program, const fs::path& folder,
                            const std::string& name,
                            const std::optional<std::string>& assets = std::nullopt) {
        QProcessEnvironment environment = desktopEnvironment();
        if (assets) environment.insert("TOVU_ASSETS", QString::fromStdString(*assets));
        const fs::path wav = out / (name + ".wav");
        Finished result =
            run(QString::fromStdString(program.string()),
                {"render", "--seconds", "4", "--rate", "8000", "-o",
                 QString::fromStdString(wav.string()),
                 QString::fromStdString((prefix_ / "share/tovu/editions/Threshold.tovu").string())},
                environment, folder);
        // out is replaced with the bytes of the written WAV file, so every comparison below is on
        // the rendered audio. A render that wrote nothing leaves it empty.
        result.out = readText(wav);
        return result;
    };
    const Finished installed = render(prefix_ / "bin/tovu", "/", "installed");
    const Finished decoyed = render(prefix_ / "bin/tovu", out / "elsewhere", "decoyed");
    const Finished built = render(fs::path(TOVU_BINARY_DIR) / "app/tovu", out, "built");
    const Finished roomless =
        render(prefix_ / "bin/tovu", "/", "roomless", (temp_ / "none").string());
    for (const Finished* r : {&installed, &decoyed, &built, &roomless})
        ASSERT_EQ(r->status, 0) << r->err;
    // Nothing missing: the recorded rooms were found under the prefix.
    EXPECT_EQ(installed.err, "");
    EXPECT_EQ(decoyed.err, "");
    // 44 + 4 × 8000 × 2 × 2 = 128044, so the file must hold at least that many bytes: a 44-byte
    // header plus four seconds at 8000 frames of two 2-byte samples.
    ASSERT_GT(installed.out.size(), 44u + 4 * 8000 * 2 * 2 - 1);
    // The same sound as the build tree's program, which reads the source's assets ...
    EXPECT_TRUE(installed.out == built.out) << "the installed render differs from the built one";
    EXPECT_TRUE(decoyed.out == installed.out);
    // ... and not the synthesized room that stands in when the assets are missing.
    EXPECT_NE(roomless.err.find("synthesized room"), std::string::npos) << roomless.err;
    // The room used without assets must sound different, which shows the equal renders above came
    // from the installed rooms.
    EXPECT_FALSE(roomless.out == installed.out);
}

// What a file manager does on a double click: run the entry's command line with the file.
TEST_F(Installed, TheEntrysCommandOpensEditionsInTheRunningPlayer) {
    // runtime gets owner-only permissions and holds the single-instance socket. The data root,
    // data home and offscreen platform keep the Player out of the user's own files and let it run
    // without a display.
    const fs::path home = temp_ / "double-click";
    const fs::path runtime = home / "runtime";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    QProcessEnvironment environment = desktopEnvironment();
    environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime.string()));
    environment.insert("TOVU_DATA_ROOT",
                       QString::fromStdString((home / "Documents/TOVU").string()));
    environment.insert("XDG_DATA_HOME", QString::fromStdString((home / "data-home").string()));
    environment.insert("QT_QPA_PLATFORM", "offscreen");

    // A copy of Threshold whose only change is its title, so the shell title shows which Edition
    // the Player has open.
    Json second = tovu::core::parseJson(readText(THRESHOLD));
    second["presentation"]["title"] = "Threshold Again";
    const fs::path first = home / "files/Threshold.tovu";
    const fs::path other = home / "files/Again.tovu";
    fs::create_directories(first.parent_path());
    fs::copy_file(THRESHOLD, first);
    std::ofstream(other) << tovu::core::toJsonText(second);

    const std::string entry = readText(prefix_ / "share/applications" / ENTRY);
    // Launches the way a file manager does: splits Exec with the file, starts the first argument
    // with the rest in home, and reports whether it started within 10 s.
    const auto launch = [&](const fs::path& file, QProcess& process) {
        const auto arguments = execArguments(*entryValue(entry, "Exec"), file.string());
        QStringList rest;
        for (std::size_t i = 1; i < arguments.size(); ++i)
            rest << QString::fromStdString(arguments[i]);
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(QString::fromStdString(home.string()));
        process.start(QString::fromStdString(arguments.at(0)), rest);
        return process.waitForStarted(10000);
    };
    const std::string socket = (runtime / "tovu/tovu.sock").string();
    // An empty string when there is no answer or no ok member. Before the Player is listening this
    // reads as having no title yet.
    const auto shellTitle = [&]() -> std::string {
        const auto answer = tovu::host::requestInstance(socket, {{"op", "shell"}}, 5000ms);
        if (!answer || !answer->contains("ok")) return {};
        return (*answer)["ok"].value("title", "");
    };
    const auto waitForTitle = [&](const std::string& title) {
        // Polls up to 300 times at 50 ms, about 15 s, then asks once more, so a failed expectation
        // shows the last title seen.
        for (int attempt = 0; attempt < 300 && shellTitle() != title; ++attempt)
            std::this_thread::sleep_for(50ms);
        return shellTitle();
    };

    QProcess player;
    ASSERT_TRUE(launch(first, player));
    EXPECT_EQ(waitForTitle("Threshold"), "Threshold");

    QProcess handover;
    // The second launch must pass its file to the running Player and exit 0 itself; the running
    // Player's title then changes.
    ASSERT_TRUE(launch(other, handover));
    ASSERT_TRUE(handover.waitForFinished(10000));
    EXPECT_EQ(handover.exitCode(), 0);
    EXPECT_EQ(waitForTitle("Threshold Again"), "Threshold Again");

    // After a quit request the Player must exit 0. Its standard error must not mention the
    // synthesized room, which shows the installed Player found its recorded rooms.
    tovu::host::requestInstance(socket, {{"op", "quit"}}, 5000ms);
    ASSERT_TRUE(player.waitForFinished(10000));
    EXPECT_EQ(player.exitCode(), 0);
    const std::string errors = player.readAllStandardError().toStdString();
    EXPECT_EQ(errors.find("synthesized room"), std::string::npos) << errors;
}

}  // namespace

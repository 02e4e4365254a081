// The desktop's own reduced-motion setting: the decision from what GNOME and KDE answer, and
// the reading itself against a private PATH and configuration folders (a stand-in gsettings,
// a kdeglobals), including a gsettings that never answers.
#include "host/desktop_motion.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "temp_folder.h"

namespace tovu::host {
namespace {

using testing::TempFolder;
using testing::writeFile;

TEST(DesktopMotion, KdeFactorIsReadFromTheKdeGroupOnly) {
    const std::pair<const char*, std::optional<double>> CASES[] = {
        {"[KDE]\nAnimationDurationFactor=0\n", 0.0},
        {"[General]\nfoo=1\n\n[KDE]\nLookAndFeelPackage=x\nAnimationDurationFactor=0.5\n", 0.5},
        {"[KDE]\r\nAnimationDurationFactor = 0\r\n", 0.0},
        {"[KDE]\nAnimationDurationFactor[$i]=0\n", 0.0},
        // Another group, a nested group, a comment: not the setting.
        {"[General]\nAnimationDurationFactor=0\n", std::nullopt},
        {"[KDE][Something]\nAnimationDurationFactor=0\n", std::nullopt},
        {"[KDE]\n# AnimationDurationFactor=0\n", std::nullopt},
        {"[KDE]\nAnimationDurationFactorX=0\n", std::nullopt},
        {"[KDE]\nAnimationDurationFactor=slow\n", std::nullopt},
        {"", std::nullopt},
        // The last entry in a file wins.
        {"[KDE]\nAnimationDurationFactor=0\n[KDE]\nAnimationDurationFactor=1\n", 1.0},
    };
    for (const auto& [text, expected] : CASES) {
        EXPECT_EQ(kdeAnimationDurationFactor(text), expected) << text;
    }
}

TEST(DesktopMotion, DecisionFollowsWhicheverDesktopSpeaks) {
    const std::string kdeOff = "[KDE]\nAnimationDurationFactor=0\n";
    const std::string kdeOn = "[KDE]\nAnimationDurationFactor=1\n";
    const std::string kdeSilent = "[General]\nColorScheme=Breeze\n";
    struct Case {
        std::optional<std::string> gnome;
        std::vector<std::string> kde;
        bool reduced;
    };
    const Case CASES[] = {
        // Absence means "not reduced".
        {std::nullopt, {}, false},
        {"", {}, false},
        {"true\n", {}, false},
        {"false\n", {}, true},
        {" false ", {}, true},
        // Not a boolean answer (an error text, a quoted string): nothing said.
        {"'false'\n", {}, false},
        {std::nullopt, {kdeOff}, true},
        {std::nullopt, {kdeOn}, false},
        {std::nullopt, {kdeSilent}, false},
        // The user's file overrides the system's; a user file that says nothing does not.
        {std::nullopt, {kdeOn, kdeOff}, false},
        {std::nullopt, {kdeSilent, kdeOff}, true},
        {"true\n", {kdeOff}, true},
        {"false\n", {kdeOn}, true},
    };
    for (const Case& c : CASES) {
        EXPECT_EQ(desktopPrefersReducedMotion({c.gnome, c.kde}), c.reduced)
            << c.gnome.value_or("(none)") << " / " << c.kde.size() << " kdeglobals";
    }
}

// Points PATH and the configuration folders at private ones for the life of the object.
class PrivateDesktop {
  public:
    PrivateDesktop() {
        // Child processes need an application object; one for the program, never destroyed.
        static int argc = 1;
        static char program[] = "desktop_motion_test";
        static char* argv[] = {program, nullptr};
        if (QCoreApplication::instance() == nullptr) new QCoreApplication(argc, argv);
        for (const char* name : {"PATH", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"}) {
            const char* value = std::getenv(name);
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        std::filesystem::create_directories(bin());
        std::filesystem::create_directories(home());
        std::filesystem::create_directories(system());
        ::setenv("PATH", bin().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", home().c_str(), 1);
        ::setenv("XDG_CONFIG_DIRS", system().c_str(), 1);
    }
    ~PrivateDesktop() {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

    std::filesystem::path bin() const { return folder_ / "bin"; }
    std::filesystem::path home() const { return folder_ / "home"; }
    std::filesystem::path system() const { return folder_ / "xdg"; }

    void gsettings(const std::string& body) const {
        const auto path = bin() / "gsettings";
        writeFile(path, "#!/bin/sh\n" + body + "\n");
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    }

  private:
    TempFolder folder_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(DesktopMotion, ANeutralDesktopAnswersNothing) {
    PrivateDesktop desktop;
    const DesktopMotionAnswers answers = readDesktopMotionAnswers();
    EXPECT_FALSE(answers.gnomeEnableAnimations.has_value());
    EXPECT_TRUE(answers.kdeglobals.empty());
    EXPECT_FALSE(desktopPrefersReducedMotion(answers));
}

TEST(DesktopMotion, GsettingsIsAskedForTheInterfaceKeyWithoutAShell) {
    PrivateDesktop desktop;
    // Answers "false" only to exactly the expected arguments, as separate words.
    desktop.gsettings(
        R"(if [ "$#" = 3 ] && [ "$1" = get ] && [ "$2" = org.gnome.desktop.interface ] &&)"
        R"( [ "$3" = enable-animations ]; then echo false; else echo true; fi)");
    const DesktopMotionAnswers answers = readDesktopMotionAnswers();
    ASSERT_TRUE(answers.gnomeEnableAnimations.has_value());
    EXPECT_EQ(*answers.gnomeEnableAnimations, "false\n");
    EXPECT_TRUE(desktopPrefersReducedMotion(answers));
}

TEST(DesktopMotion, AFailingGsettingsSaysNothing) {
    PrivateDesktop desktop;
    desktop.gsettings("echo 'No such schema' >&2; echo false; exit 1");
    EXPECT_FALSE(readDesktopMotionAnswers().gnomeEnableAnimations.has_value());
}

TEST(DesktopMotion, AHangingGsettingsIsAbandonedAtTheTimeout) {
    PrivateDesktop desktop;
    desktop.gsettings("exec /bin/sleep 30");
    QElapsedTimer clock;
    clock.start();
    const DesktopMotionAnswers answers = readDesktopMotionAnswers(std::chrono::milliseconds(150));
    EXPECT_FALSE(answers.gnomeEnableAnimations.has_value());
    // Start-up waits for the timeout (twice at most: the answer, then the kill), not 30 s.
    EXPECT_LT(clock.elapsed(), 5000);
}

TEST(DesktopMotion, KdeglobalsAreReadUserFirst) {
    PrivateDesktop desktop;
    writeFile(desktop.system() / "kdeglobals", "[KDE]\nAnimationDurationFactor=0\n");
    EXPECT_TRUE(desktopPrefersReducedMotion(readDesktopMotionAnswers()));
    writeFile(desktop.home() / "kdeglobals", "[KDE]\nAnimationDurationFactor=1\n");
    const DesktopMotionAnswers answers = readDesktopMotionAnswers();
    ASSERT_EQ(answers.kdeglobals.size(), 2u);
    EXPECT_FALSE(desktopPrefersReducedMotion(answers));
}

}  // namespace
}  // namespace tovu::host

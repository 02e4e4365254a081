// The listener's comforts, driven through the Player shell's controller with a fake clock: the
// sleep timer (its choices, countdown, the fade's curve, the standby at its end, nothing
// stored), the headphone check (the status line naming each ear as its tone sounds) and the
// output device (the choice kept on this machine, the fallback, the pause on its loss and the
// resume on its return).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/kv_store.h"
#include "engine/headphone_check.h"
#include "engine/recipe.h"
#include "model/player_shell.h"
#include "model/sleep_timer.h"
#include "model/threshold.h"

namespace tovu::model {
namespace {

struct FakeAudio final : PlayerAudio {
    bool isEngaged = false;
    bool checkWorks = true;
    int standbys = 0;
    int checks = 0;
    std::vector<double> levels;  // every master level sent, in order

    // Opening the audio again finds a device, as the engine's side does after a loss.
    bool resume() override {
        output.lost = false;
        return true;
    }
    bool engaged() const override { return isEngaged; }
    bool engage() override { return isEngaged = true; }
    void standby() override {
        ++standbys;
        isEngaged = false;
    }
    double amp() const override { return 0.1; }
    void setMasterLevel(double level) override { levels.push_back(level); }
    void setCutoff(double) override {}
    void setChamber(double) override {}
    void setBeatMode(std::string_view) override {}
    void setBeat(double) override {}
    bool headphoneCheck() override {
        ++checks;
        return checkWorks;
    }

    // The output device: what the engine's side would list, open and report.
    std::vector<OutputDeviceView> devices{{"Built-in Audio Analog Stereo", true},
                                          {"Phones", false}};
    std::vector<std::string> refused;  // names that cannot be opened
    std::vector<std::string> used;     // every name asked for, in order
    OutputState output;

    std::vector<OutputDeviceView> outputDevices() override { return devices; }
    bool useOutputDevice(const std::string& name) override {
        used.push_back(name);
        if (std::find(refused.begin(), refused.end(), name) != refused.end()) return false;
        output.lost = false;  // another device answers
        return true;
    }
    OutputState followOutput() override { return output; }
};

struct FakePlatform final : PlayerPlatform {
    double now = 5'000'000;
    std::map<TimerId, std::pair<double, std::function<void()>>> timers;
    TimerId next = 1;

    std::optional<std::string> takeLaunchDocument() override { return std::nullopt; }
    TextReadResult readTextDocument(const std::string&) override { return {}; }
    std::optional<std::string> openFileDialog() override { return std::nullopt; }
    std::optional<std::string> defaultEditionText() override { return std::nullopt; }
    double nowMs() override { return now; }
    TimerId startTimer(double ms, std::function<void()> callback) override {
        timers[next] = {now + ms, std::move(callback)};
        return next++;
    }
    void cancelTimer(TimerId id) override { timers.erase(id); }
    bool enterFullscreen() override { return false; }
    void leaveFullscreen() override {}

    // Moves the clock to `end`, firing due timers at their own time.
    void advanceTo(double end) {
        for (;;) {
            auto due = timers.end();
            for (auto it = timers.begin(); it != timers.end(); ++it)
                if (it->second.first <= end &&
                    (due == timers.end() || it->second.first < due->second.first))
                    due = it;
            if (due == timers.end()) break;
            now = due->second.first;
            auto callback = std::move(due->second.second);
            timers.erase(due);
            callback();
        }
        now = end;
    }
};

class Comforts : public ::testing::Test {
  protected:
    void SetUp() override {
        PlayerShellHooks hooks;
        hooks.applyRecipe = [](const core::Json& recipe) { return engine::planApply(recipe); };
        hooks.setLens = [](int) {};
        shell = std::make_unique<PlayerShell>(audio, platform, store, hooks);
        shell->mount();
        ASSERT_TRUE(shell->openText(thresholdEditionText(), "Threshold.tovu"));
        storedBefore = stored();
    }

    // Runs display frames every 50 ms for `seconds`.
    void play(double seconds) {
        const double end = platform.now + seconds * 1000;
        while (platform.now < end) {
            platform.advanceTo(std::min(end, platform.now + 50));
            shell->frame();
        }
    }

    std::map<std::string, std::string> stored() {
        std::map<std::string, std::string> all;
        for (const auto& key : store.keys()) all[key] = store.getItem(key).value_or("");
        return all;
    }

    // The level the listener set (the fader's value), against which the fade is measured.
    double listenerLevel() const { return shell->view().faders[0].value; }

    FakeAudio audio;
    FakePlatform platform;
    core::MemoryKeyValueStore store;
    std::unique_ptr<PlayerShell> shell;
    std::map<std::string, std::string> storedBefore;
};

TEST_F(Comforts, APressStepsThroughTheChoicesAndShowsTheTimeLeft) {
    struct Step {
        int minutes;
        const char* button;
        const char* remaining;
    };
    EXPECT_EQ(shell->view().sleepButtonText, "SLEEP · OFF");
    EXPECT_EQ(shell->view().sleepRemaining, "");
    for (const Step& step : {Step{15, "SLEEP · 15", "15:00"}, Step{30, "SLEEP · 30", "30:00"},
                             Step{45, "SLEEP · 45", "45:00"}, Step{60, "SLEEP · 60", "60:00"},
                             Step{90, "SLEEP · 90", "90:00"}, Step{0, "SLEEP · OFF", ""}}) {
        shell->pressSleep();
        EXPECT_EQ(shell->view().sleepMinutes, step.minutes);
        EXPECT_EQ(shell->view().sleepButtonText, step.button);
        EXPECT_EQ(shell->view().sleepRemaining, step.remaining);
    }
    // The countdown runs with the clock, rounded up to the second.
    shell->setSleepTimer(30);
    platform.advanceTo(platform.now + 19'500);
    shell->frame();
    EXPECT_EQ(shell->view().sleepRemaining, "29:41");
    shell->setSleepTimer(7);  // not a choice: off
    EXPECT_EQ(shell->view().sleepMinutes, 0);
}

TEST_F(Comforts, TheFieldFadesEvenlyInDecibelsOverTheLastMinutesThenStandsBy) {
    shell->setSleepTimer(15);
    shell->play();
    ASSERT_TRUE(shell->playing());
    const double level = listenerLevel();

    // Twelve minutes untouched: nothing sent below the listener's level.
    audio.levels.clear();
    play(12 * 60 - 1);
    for (const double sent : audio.levels) EXPECT_DOUBLE_EQ(sent, level);

    // The last three minutes: the level sent follows a straight line in decibels, from 0 dB to
    // the floor. Checked once a second against the line (0.5 dB: a frame's worth of slope).
    const double fadeStart = platform.now + 1000;
    play(1);
    for (int second = 0; second < 180; ++second) {
        play(1);
        const double elapsed = (platform.now - fadeStart) / 1000;
        if (elapsed >= SLEEP_FADE_SECONDS) break;
        ASSERT_FALSE(audio.levels.empty());
        const double db = 20 * std::log10(audio.levels.back() / level);
        EXPECT_NEAR(db, SLEEP_FADE_FLOOR_DB * elapsed / SLEEP_FADE_SECONDS, 0.5) << elapsed;
        ASSERT_TRUE(shell->playing()) << elapsed;
    }
    // Even: each minute takes the same 20 dB away.
    EXPECT_NEAR(20 * std::log10(sleepFadeGain(120) / sleepFadeGain(180)), -20, 1e-9);
    EXPECT_NEAR(20 * std::log10(sleepFadeGain(0) / sleepFadeGain(60)), -20, 1e-9);

    // At the end: paused, the engine stood by, the timer off, a word on the status line.
    play(1);
    EXPECT_FALSE(shell->playing());
    EXPECT_EQ(audio.standbys, 1);
    EXPECT_EQ(shell->view().playButtonText, PLAY_TEXT);
    EXPECT_EQ(shell->view().sleepMinutes, 0);
    EXPECT_EQ(shell->view().sleepRemaining, "");
    EXPECT_EQ(shell->view().status, STATUS_SLEEP_ENDED);
    // The standby's own fade is never lifted: no level above the floor until the next play.
    const std::size_t atEnd = audio.levels.size();
    play(5);
    for (std::size_t i = atEnd; i < audio.levels.size(); ++i)
        EXPECT_LT(audio.levels[i], level * 0.01);
    // The next play is at the listener's level again.
    shell->play();
    ASSERT_FALSE(audio.levels.empty());
    EXPECT_DOUBLE_EQ(audio.levels.back(), level);
    // Nothing of the timer was written anywhere.
    EXPECT_EQ(stored(), storedBefore);
}

TEST_F(Comforts, TurningTheTimerOffDuringTheFadeGivesTheLevelBack) {
    shell->setSleepTimer(15);
    shell->play();
    const double level = listenerLevel();
    play(14 * 60);
    ASSERT_LT(audio.levels.back(), level * 0.5);
    shell->setSleepTimer(0);
    EXPECT_DOUBLE_EQ(audio.levels.back(), level);
    play(5 * 60);
    EXPECT_TRUE(shell->playing());
    EXPECT_DOUBLE_EQ(audio.levels.back(), level);
    EXPECT_EQ(stored(), storedBefore);
}

TEST_F(Comforts, ATimerThatRunsOutWhilePausedOnlyTurnsItselfOff) {
    shell->setSleepTimer(15);
    play(16 * 60);
    EXPECT_EQ(shell->view().sleepMinutes, 0);
    EXPECT_EQ(audio.standbys, 0);
    EXPECT_NE(shell->view().status, STATUS_SLEEP_ENDED);
}

TEST_F(Comforts, TheHeadphoneCheckNamesEachEarAsItsToneSounds) {
    const std::string before = shell->view().status;
    shell->pressHeadphoneCheck();
    EXPECT_EQ(audio.checks, 1);
    EXPECT_EQ(shell->view().status, STATUS_LEFT_EAR);
    EXPECT_EQ(shell->view().headphoneCheck, "left");
    // A second press while it sounds is not a second check.
    shell->pressHeadphoneCheck();
    EXPECT_EQ(audio.checks, 1);

    const double start = platform.now;
    platform.advanceTo(start + engine::HEADPHONE_TONE_SPACING_SECONDS * 1000 - 1);
    EXPECT_EQ(shell->view().status, STATUS_LEFT_EAR);
    platform.advanceTo(start + engine::HEADPHONE_TONE_SPACING_SECONDS * 1000);
    EXPECT_EQ(shell->view().status, STATUS_RIGHT_EAR);
    EXPECT_EQ(shell->view().headphoneCheck, "right");
    platform.advanceTo(start + engine::HEADPHONE_CHECK_SECONDS * 1000);
    EXPECT_EQ(shell->view().headphoneCheck, "");
    EXPECT_EQ(shell->view().status, before);
    EXPECT_FALSE(shell->playing());

    shell->pressHeadphoneCheck();
    EXPECT_EQ(audio.checks, 2);
    EXPECT_EQ(stored(), storedBefore);
}

TEST_F(Comforts, AHeadphoneCheckThatCannotSoundSaysSo) {
    audio.checkWorks = false;
    shell->pressHeadphoneCheck();
    EXPECT_EQ(shell->view().status, STATUS_AUDIO_DEVICE);
    EXPECT_EQ(shell->view().statusTone, StatusTone::Warn);
    EXPECT_EQ(shell->view().headphoneCheck, "");
    // And names no ear later on.
    platform.advanceTo(platform.now + engine::HEADPHONE_CHECK_SECONDS * 1000);
    EXPECT_EQ(shell->view().status, STATUS_AUDIO_DEVICE);
}

TEST_F(Comforts, TheOutputDeviceChoiceIsKeptOnThisMachineAndNamedOnItsButton) {
    EXPECT_EQ(shell->view().outputButtonText, "OUTPUT · DEFAULT");
    shell->refreshOutputDevices();
    ASSERT_EQ(shell->view().outputDevices.size(), 2u);
    EXPECT_TRUE(shell->view().outputDevices.front().isDefault);

    struct Step {
        const char* device;
        const char* button;
    };
    for (const Step& step : {Step{"Phones", "OUTPUT · PHONES"},
                             Step{"Built-in Audio Analog Stereo", "OUTPUT · BUILT-IN AUDIO ANA…"},
                             Step{"", "OUTPUT · DEFAULT"}}) {
        shell->chooseOutputDevice(step.device);
        EXPECT_EQ(audio.used.back(), step.device);
        EXPECT_EQ(shell->view().outputDevice, step.device);
        EXPECT_EQ(shell->view().outputButtonText, step.button);
        // Only the choice itself is written: no Edition, no library row, nothing else.
        auto expected = storedBefore;
        expected[std::string(OUTPUT_DEVICE_KEY)] = step.device;
        EXPECT_EQ(stored(), expected);
    }
}

TEST_F(Comforts, AnOutputDeviceThatCannotOpenChangesNothing) {
    shell->chooseOutputDevice("Phones");
    audio.refused = {"HDMI"};
    shell->chooseOutputDevice("HDMI");
    EXPECT_EQ(shell->view().status, STATUS_AUDIO_DEVICE);
    EXPECT_EQ(shell->view().statusTone, StatusTone::Warn);
    EXPECT_EQ(shell->view().outputDevice, "Phones");
    EXPECT_EQ(store.getItem(OUTPUT_DEVICE_KEY).value_or(""), "Phones");
}

TEST_F(Comforts, ARememberedDeviceIsAskedForAtMountAndAnAbsentOneFallsBackQuietly) {
    store.setItem(OUTPUT_DEVICE_KEY, "Phones");
    FakeAudio fresh;
    PlayerShellHooks hooks;
    hooks.applyRecipe = [](const core::Json& recipe) { return engine::planApply(recipe); };
    hooks.setLens = [](int) {};
    PlayerShell remembered(fresh, platform, store, hooks);
    remembered.mount();
    // Asked for before anything opens the audio.
    ASSERT_EQ(fresh.used, std::vector<std::string>{"Phones"});
    EXPECT_EQ(remembered.view().outputButtonText, "OUTPUT · PHONES");
    ASSERT_TRUE(remembered.openText(thresholdEditionText(), "Threshold.tovu"));

    // The headphones are not plugged in: the default plays, and the status says so calmly.
    fresh.output.fellBack = true;
    remembered.play();
    remembered.frame();
    EXPECT_TRUE(remembered.playing());
    EXPECT_EQ(remembered.view().status, outputFallbackStatus("Phones"));
    EXPECT_EQ(remembered.view().statusTone, StatusTone::None);
    EXPECT_EQ(remembered.view().status,
              "“Phones” is not connected — playing on the system default.");
    // The choice itself is kept for the day they are.
    EXPECT_EQ(store.getItem(OUTPUT_DEVICE_KEY).value_or(""), "Phones");
}

TEST_F(Comforts, ALostDevicePausesWithTheAudioDeviceMessageAndItsReturnResumes) {
    shell->play();
    play(2);
    const int standbysBefore = audio.standbys;
    audio.output.lost = true;
    play(0.05);
    EXPECT_FALSE(shell->playing());
    EXPECT_EQ(audio.standbys, standbysBefore + 1);
    EXPECT_TRUE(shell->view().outputLost);
    EXPECT_EQ(shell->view().status, STATUS_AUDIO_DEVICE);
    EXPECT_EQ(shell->view().statusTone, StatusTone::Warn);
    // The clock holds while the device is gone.
    const double held = shell->elapsedSeconds();
    play(30);
    EXPECT_EQ(shell->elapsedSeconds(), held);
    EXPECT_EQ(shell->view().clockText.substr(0, 5), formatClock(held));

    audio.output.lost = false;
    play(0.05);
    EXPECT_TRUE(shell->playing());
    EXPECT_FALSE(shell->view().outputLost);
    EXPECT_EQ(shell->view().status, "");
    EXPECT_NEAR(shell->elapsedSeconds(), held + 0.05, 0.06);
}

TEST_F(Comforts, OnlyAPauseTheLossMadeIsUndoneWhenADeviceAnswers) {
    struct Case {
        const char* name;
        bool playingAtLoss;
        std::function<void(PlayerShell&)> meanwhile;
        bool resumes;
    };
    const std::vector<Case> cases{
        {"the device returns", true, [](PlayerShell&) {}, true},
        {"the listener picks another device", true,
         [](PlayerShell& s) { s.chooseOutputDevice("Phones"); }, true},
        {"lost while paused", false, [](PlayerShell&) {}, false},
        {"the listener pressed pause", true, [](PlayerShell& s) { s.pause(); }, false},
        {"the listener pressed restart", true,
         [](PlayerShell& s) {
             s.pressRestart();
             s.pause();
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        audio.output.lost = false;
        play(0.05);
        if (c.playingAtLoss) shell->play();
        play(1);
        audio.output.lost = true;
        play(0.05);
        EXPECT_FALSE(shell->playing());
        c.meanwhile(*shell);
        audio.output.lost = false;
        play(0.05);
        EXPECT_EQ(shell->playing(), c.resumes);
        shell->pause();
    }
}

}  // namespace
}  // namespace tovu::model

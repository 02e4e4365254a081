// What the listener's comforts add to each display frame and to the audio: the Player shell's
// frame with the sleep timer fading (against the same frame with it off), the desktop's media
// controls and screen-saver hold looking at an unchanged shell, and rendering the headphone
// check's tones offline (real-time factor).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "core/kv_store.h"
#include "engine/headphone_check.h"
#include "engine/recipe.h"
#include "model/player_shell.h"
#include "model/threshold.h"
#include "player/desktop_media.h"
#include "webaudio/offline_audio_context.h"

namespace {

using namespace tovu;

class QuietAudio final : public model::PlayerAudio {
  public:
    bool resume() override { return true; }
    bool engaged() const override { return engaged_; }
    bool engage() override { return engaged_ = true; }
    void standby() override { engaged_ = false; }
    double amp() const override { return 0.1; }
    void setMasterLevel(double level) override { benchmark::DoNotOptimize(level); }
    void setCutoff(double) override {}
    void setChamber(double) override {}
    void setBeatMode(std::string_view) override {}
    void setBeat(double) override {}

  private:
    bool engaged_ = false;
};

// A clock the benchmark moves by one display frame per iteration.
class FrameClock final : public model::PlayerPlatform {
  public:
    double now = 1'000'000;
    std::optional<std::string> takeLaunchDocument() override { return std::nullopt; }
    model::TextReadResult readTextDocument(const std::string&) override { return {}; }
    std::optional<std::string> openFileDialog() override { return std::nullopt; }
    std::optional<std::string> defaultEditionText() override { return std::nullopt; }
    double nowMs() override { return now; }
    model::TimerId startTimer(double, std::function<void()>) override { return next_++; }
    void cancelTimer(model::TimerId) override {}
    bool enterFullscreen() override { return false; }
    void leaveFullscreen() override {}

  private:
    model::TimerId next_ = 1;
};

struct PlayingShell {
    QuietAudio audio;
    FrameClock clock;
    core::MemoryKeyValueStore store;
    std::unique_ptr<model::PlayerShell> shell;

    PlayingShell() {
        model::PlayerShellHooks hooks;
        hooks.applyRecipe = [](const core::Json& recipe) { return engine::planApply(recipe); };
        hooks.setLens = [](int) {};
        shell = std::make_unique<model::PlayerShell>(audio, clock, store, hooks);
        shell->mount();
        shell->openText(model::thresholdEditionText(), "Threshold.tovu");
        shell->play();
    }
};

constexpr double FRAME_MS = 1000.0 / 60;

// The shell's frame while playing, with the timer off (state.range(0) == 0) or deep in its
// fade (1): the fade's cost is the difference.
void BM_ShellFrameWithSleepFade(benchmark::State& state) {
    PlayingShell p;
    if (state.range(0) != 0) {
        p.shell->setSleepTimer(90);
        // Into the last minutes, where every frame sends a new level.
        p.clock.now += (90 * 60 - 120) * 1000.0;
    }
    for (auto _ : state) {
        // A step small enough that millions of iterations stay inside the two-minute window.
        p.clock.now += FRAME_MS / 1000;
        p.shell->frame();
    }
}
BENCHMARK(BM_ShellFrameWithSleepFade)->Arg(0)->Arg(1);

// The desktop glue on a frame where the shell has not changed: what nearly every frame costs.
void BM_DesktopMediaIdleFrame(benchmark::State& state) {
    PlayingShell p;
    app::DesktopMedia media(
        *p.shell, [] {}, [] {});
    media.frame();
    for (auto _ : state) media.frame();
}
BENCHMARK(BM_DesktopMediaIdleFrame);

// The headphone check's 1.6 s rendered offline at 48 kHz; the counter is the real-time factor.
void BM_HeadphoneCheckRender(benchmark::State& state) {
    constexpr float RATE = 48000;
    const double seconds = engine::HEADPHONE_CHECK_SECONDS;
    for (auto _ : state) {
        webaudio::OfflineAudioContext context(2, static_cast<std::int64_t>(seconds * RATE), RATE);
        engine::scheduleHeadphoneCheck(context, context.destination(), 0);
        const auto started = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(context.startRendering());
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        state.counters["realtime_x"] = seconds / took;
    }
}
BENCHMARK(BM_HeadphoneCheckRender)->Unit(benchmark::kMillisecond);

}  // namespace

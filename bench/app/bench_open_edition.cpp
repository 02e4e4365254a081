// Opening an Edition to hearing it: the Player shell reads Threshold, parses the wrapper,
// opens the token strictly, applies the recipe to the instrument, resets the listener's
// leans, and ENGAGE resumes and engages the engine. Goal: under 50 ms.
//
// Two cases: the first open of a session, when ENGAGE also builds the engine's audio graph,
// and a later open on an instrument that has sounded before.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "core/kv_store.h"
#include "instrument/instrument.h"
#include "lenses/lens_list.h"
#include "model/edition.h"
#include "model/player_shell.h"
#include "player/engine_player_audio.h"
#include "webaudio/offline_audio_context.h"

namespace {

using namespace tovu;

std::string thresholdText() {
    std::ifstream in(TOVU_DEFAULT_EDITION, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " TOVU_DEFAULT_EDITION);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The desktop reduced to a clock: timers are kept but never fire within one open.
class BenchPlatform final : public model::PlayerPlatform {
  public:
    std::optional<std::string> takeLaunchDocument() override { return std::nullopt; }
    model::TextReadResult readTextDocument(const std::string&) override {
        return {std::nullopt, "not-found", "no files here"};
    }
    std::optional<std::string> openFileDialog() override { return std::nullopt; }
    std::optional<std::string> defaultEditionText() override { return std::nullopt; }
    double nowMs() override {
        using namespace std::chrono;
        return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
    }
    model::TimerId startTimer(double, std::function<void()>) override { return next_++; }
    void cancelTimer(model::TimerId) override {}
    bool enterFullscreen() override { return false; }
    void leaveFullscreen() override {}

  private:
    model::TimerId next_ = 1;
};

constexpr float SAMPLE_RATE = 48000;

// One listener's Player over an instrument rendering offline.
struct OfflinePlayer {
    webaudio::OfflineAudioContext context{2, static_cast<int64_t>(SAMPLE_RATE) * 2, SAMPLE_RATE};
    instrument::Instrument instrument{
        [this]() -> webaudio::BaseAudioContext& { return context; },
        engine::AudioEngineOptions{.chambersDir = TOVU_CHAMBERS_DIR, .noiseSeed = 7u}};
    app::EnginePlayerAudio audio{instrument.audio()};
    BenchPlatform platform;
    core::MemoryKeyValueStore store;
    model::PlayerShell shell{audio, platform, store, hooks(), {}};

    model::PlayerShellHooks hooks() {
        model::PlayerShellHooks result;
        result.applyRecipe = [this](const core::Json& recipe) {
            return instrument.applyRecipe(recipe);
        };
        result.setLens = [this](int index) { instrument.setLens(index); };
        for (const auto& lens : lenses::LENSES) result.lensNames.emplace_back(lens.name);
        return result;
    }

    void openAndPlay(const std::string& text) {
        if (!shell.openText(text, "Threshold.tovu")) throw std::runtime_error(shell.view().status);
        shell.play();
        if (!shell.playing()) throw std::runtime_error("ENGAGE did not play");
    }
};

// The first open of a session: ENGAGE builds the audio graph; the first render quantum is
// the first sound.
void BM_OpenEditionToSound_FirstOpen(benchmark::State& state) {
    const std::string text = thresholdText();
    for (auto _ : state) {
        state.PauseTiming();
        auto player = std::make_unique<OfflinePlayer>();
        player->shell.mount();
        state.ResumeTiming();
        player->openAndPlay(text);
        player->context.renderUntil(webaudio::RENDER_QUANTUM_FRAMES);
        state.PauseTiming();
        player.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenEditionToSound_FirstOpen)->Unit(benchmark::kMillisecond)->Iterations(20);

// A later open on an instrument that has already sounded (the graph exists).
void BM_OpenEditionToSound_AgainWhilePlaying(benchmark::State& state) {
    const std::string text = thresholdText();
    OfflinePlayer player;
    player.shell.mount();
    player.openAndPlay(text);
    for (auto _ : state) {
        player.openAndPlay(text);
        // A room still loading from the previous open would compete for the cores; a
        // listener's frames would have installed it long before the next open.
        state.PauseTiming();
        player.instrument.audio().finishRoomLoads();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenEditionToSound_AgainWhilePlaying)->Unit(benchmark::kMillisecond);

// Where the first open's time goes, stage by stage.
void BM_Stage_ParseAndOpen(benchmark::State& state) {
    const std::string text = thresholdText();
    for (auto _ : state) {
        const auto edition = model::parseEdition(text, "Threshold.tovu");
        benchmark::DoNotOptimize(model::openEdition(edition));
    }
}
BENCHMARK(BM_Stage_ParseAndOpen)->Unit(benchmark::kMillisecond);

void BM_Stage_ApplyToBuiltEngine(benchmark::State& state) {
    const auto recipe =
        model::openEdition(model::parseEdition(thresholdText(), "Threshold.tovu")).recipe;
    OfflinePlayer player;
    player.instrument.audio().build();
    for (auto _ : state) {
        player.instrument.applyRecipe(recipe);
        state.PauseTiming();
        player.instrument.audio().finishRoomLoads();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Stage_ApplyToBuiltEngine)->Unit(benchmark::kMillisecond);

void BM_Stage_BuildGraph(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto player = std::make_unique<OfflinePlayer>();
        state.ResumeTiming();
        player->instrument.audio().build();
        state.PauseTiming();
        player.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Stage_BuildGraph)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

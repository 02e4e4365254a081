#pragma once
// The engine as the Player shell sees it: the instrument's AudioEngine, whose context (and so
// the audio device) opens lazily on the first resume. Qt-free, so the benchmarks drive the
// same adapter over an offline context.
//
// Thread contract: interface thread only.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/audio_engine.h"
#include "model/player_shell.h"

namespace tovu::app {

class OutputRouting;

class EnginePlayerAudio final : public model::PlayerAudio {
  public:
    // `diagnostic` receives one line when the device cannot be opened. `routing` is where the
    // engine's context sends its sound (null: a context of its own, no device to choose).
    explicit EnginePlayerAudio(engine::AudioEngine& engine,
                               std::function<void(const std::string&)> diagnostic = {},
                               OutputRouting* routing = nullptr);

    // Builds the graph (which opens the sink) and resumes a suspended real-time context.
    bool resume() override;
    bool engaged() const override { return engine_.engaged(); }
    bool engage() override;
    void standby() override { engine_.standby(); }
    double amp() const override { return engine_.amp(); }
    void setMasterLevel(double level) override { engine_.setMasterLevel(level); }
    void setCutoff(double hz) override { engine_.setCutoff(hz); }
    void setChamber(double amount) override { engine_.setChamber(amount); }
    void setBeatMode(std::string_view mode) override {
        if (const auto parsed = engine::parseBeatMode(mode)) engine_.setBeatMode(*parsed);
    }
    void setBeat(double hz) override { engine_.setBeat(hz); }
    // The two tones straight to the destination of the running context.
    bool headphoneCheck() override;
    std::vector<model::OutputDeviceView> outputDevices() override;
    bool useOutputDevice(const std::string& name) override;
    model::OutputState followOutput() override;

  private:
    bool attempt(const std::function<void()>& step);

    engine::AudioEngine& engine_;
    std::function<void(const std::string&)> diagnostic_;
    OutputRouting* routing_;
};

}  // namespace tovu::app

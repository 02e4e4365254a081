#pragma once
// The hands that perform the instrument over time (the cycle's sweep, the séance's conductor)
// and the breath-field starter, reaching the one AudioEngine through the narrow interfaces
// those engines are written against. The engines themselves stay testable on stand-ins.
//
// Thread contract: interface thread only.
#include <functional>
#include <string>
#include <string_view>

#include "engine/audio_engine.h"
#include "engine/breath_plans.h"
#include "engine/cycle.h"
#include "engine/seance.h"

namespace tovu::instrument {

class EngineHands final : public engine::CycleTarget, public engine::SeanceTarget {
  public:
    explicit EngineHands(engine::AudioEngine& audio) : audio_(audio) {}

    // CycleTarget
    void applyPerf(const std::optional<engine::PerfStep>& step, double stepDur) override {
        audio_.applyPerf(step, stepDur);
    }
    bool built() const override { return audio_.built(); }
    bool engaged() const override { return audio_.engaged(); }

    // SeanceTarget
    void engage(double ramp) override { audio_.engage(ramp); }
    void standby(double ramp) override { audio_.standby(ramp); }
    void bell(double freq, double delay, double level) override { audio_.bell(freq, delay, level); }
    void setBeat(double hz) override { audio_.setBeat(hz); }
    double beat() const override { return audio_.beat(); }
    void setChamber(double amount) override { audio_.setChamber(amount); }
    void setCutoff(double hz) override { audio_.setCutoff(hz); }
    void setChamberIR(std::string_view room) override { audio_.setChamberIR(room); }

  private:
    engine::AudioEngine& audio_;
};

// The named-session state of the instrument: the free instrument, or a named field (a
// catalogue session, an experience, a breath field) with its display code and meta.
struct NamedSession {
    bool active = false;
    std::string name;
    std::string code;
    std::string meta;
    // The observation stance's title ("BREATH · COHERENCE"), empty when none is shown.
    std::string stance;
};

// The breath-field starter's way to the instrument: the engine's setters plus the instrument's
// own session state, cycle switch and lens.
class BreathFieldOnInstrument final : public engine::BreathFieldHost {
  public:
    BreathFieldOnInstrument(engine::AudioEngine& audio, engine::CycleEngine& cycle,
                            NamedSession& session, std::function<void(int)> showLens)
        : audio_(audio), cycle_(cycle), session_(session), showLens_(std::move(showLens)) {}

    void enterNamedSession(std::string_view name, std::string_view code) override {
        session_ = NamedSession{true, std::string(name), std::string(code), {}, {}};
    }
    void setCycleOn(bool on) override { cycle_.setOn(on); }
    void showLens(int index) override {
        if (showLens_) showLens_(index);
    }
    void showStance(std::string_view title) override { session_.stance = std::string(title); }
    void setMasterTune(double semitones) override { audio_.setMasterTune(semitones); }
    void setVoice(int index, const engine::VoicePatch& patch) override {
        audio_.setVoice(index, patch);
    }
    void setDetune(double cents) override { audio_.setDetune(cents); }
    void setDrive(double drive) override { audio_.setDrive(drive); }
    void setCutoff(double hz) override { audio_.setCutoff(hz); }
    void setSuiteWave(std::string_view wave) override { audio_.setSuiteWave(wave); }
    void setStemVolume(engine::Stem stem, double volume) override {
        audio_.setStemVolume(stem, volume);
    }
    void setBeat(double hz) override { audio_.setBeat(hz); }
    void setSuiteSpread(double spread) override { audio_.setSuiteSpread(spread); }
    void setChamber(std::string_view room) override { audio_.setChamberIR(room); }
    void clearAmbienceLayers() override { audio_.ambienceClear(); }

  private:
    engine::AudioEngine& audio_;
    engine::CycleEngine& cycle_;
    NamedSession& session_;
    std::function<void(int)> showLens_;
};

}  // namespace tovu::instrument

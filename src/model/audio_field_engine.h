#pragma once
// The field store's view of the real AudioEngine, so a FieldStore bound to the instrument
// drives the same engine that apply and capture reach.
//
// Thread contract: interface thread only, like the store and the engine.
#include "engine/audio_engine.h"
#include "model/field_engine.h"

namespace tovu::model {

class AudioFieldEngine final : public FieldEngine {
  public:
    // `audio` must outlive the adapter.
    explicit AudioFieldEngine(engine::AudioEngine& audio) : audio_(audio) {}

    std::vector<BankVoice> bankVoices() const override;
    // An index outside the bank changes nothing.
    void patchVoice(std::size_t index, const VoicePatch& patch) override;

    double cutoff() const override { return audio_.cutoff(); }
    void setCutoff(double hz) override { audio_.setCutoff(hz); }
    double resonance() const override { return audio_.resonance(); }
    void setResonance(double q) override { audio_.setResonance(q); }
    double drive() const override { return audio_.drive(); }
    void setDrive(double drive) override { audio_.setDrive(drive); }
    double chamber() const override { return audio_.chamber(); }
    void setChamber(double amount) override { audio_.setChamber(amount); }
    double echo() const override { return audio_.echo(); }
    void setEcho(double level) override { audio_.setEcho(level); }
    double suiteSpread() const override { return audio_.suiteSpread(); }
    void setSuiteSpread(double spread) override { audio_.setSuiteSpread(spread); }

  private:
    engine::AudioEngine& audio_;
};

}  // namespace tovu::model

#pragma once
// OscillatorNode: a band-limited wavetable oscillator (see periodic_wave.h) with a-rate
// `frequency` (Hz) and `detune` (cents); computed frequency = frequency · 2^(detune/1200),
// limited to ±Nyquist.
#include <memory>
#include <string>

#include "webaudio/periodic_wave.h"
#include "webaudio/scheduled_source.h"

namespace tovu::webaudio {

class OscillatorNode final : public AudioScheduledSourceNode {
  public:
    AudioParam& frequency() { return *frequency_; }
    AudioParam& detune() { return *detune_; }
    OscillatorType type() const { return type_; }
    // InvalidStateError for Custom (use setPeriodicWave).
    void setType(OscillatorType type);
    // Sets the type by its standard name ("sine", "square", "sawtooth", "triangle"); TypeError
    // for any other name.
    void setType(const std::string& name);
    void setPeriodicWave(const PeriodicWave& wave);

  private:
    friend class BaseAudioContext;
    explicit OscillatorNode(BaseAudioContext& context);
    void sendTables(std::shared_ptr<const WaveTables> tables);

    std::unique_ptr<AudioParam> frequency_;
    std::unique_ptr<AudioParam> detune_;
    OscillatorType type_ = OscillatorType::Sine;
};

}  // namespace tovu::webaudio

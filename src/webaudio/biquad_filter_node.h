#pragma once
// BiquadFilterNode with the coefficient formulas of the W3C Web Audio API (the Audio EQ
// Cookbook, with Q in dB for lowpass/highpass and shelf slope S = 1). All four parameters are
// a-rate: while any of them moves, coefficients are recomputed every frame; while they hold,
// once per quantum.
#include <memory>
#include <span>
#include <string>

#include "webaudio/audio_node.h"

namespace tovu::webaudio {

enum class BiquadFilterType : uint8_t {
    Lowpass,
    Highpass,
    Bandpass,
    Lowshelf,
    Highshelf,
    Peaking,
    Notch,
    Allpass
};

// Normalised coefficients (a0 = 1) of y = b0·x + b1·x1 + b2·x2 − a1·y1 − a2·y2.
struct BiquadCoefficients {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};

// The factors that depend on Q and gain alone: while those hold still and the frequency
// moves, only the frequency's part is recomputed per frame.
struct BiquadShape {
    double q = 1;
    double A = 1;        // 10^(gain/40)
    double sqrtA = 1;    // √A, for the shelves
    double qLinear = 1;  // 10^(Q/20), for lowpass and highpass
};
BiquadShape biquadShape(double q, double gainDb);

// frequency in Hz (already detuned), Q, gain in dB.
BiquadCoefficients biquadCoefficients(BiquadFilterType type, double sampleRate, double frequency,
                                      double q, double gainDb);
BiquadCoefficients biquadCoefficients(BiquadFilterType type, double sampleRate, double frequency,
                                      const BiquadShape& shape);

class BiquadFilterNode final : public AudioNode {
  public:
    AudioParam& frequency() { return *frequency_; }
    AudioParam& detune() { return *detune_; }
    AudioParam& Q() { return *q_; }
    AudioParam& gain() { return *gain_; }
    BiquadFilterType type() const { return type_; }
    void setType(BiquadFilterType type);
    // "lowpass", "highpass", "bandpass", "lowshelf", "highshelf", "peaking", "notch",
    // "allpass"; TypeError otherwise.
    void setType(const std::string& name);

    // The response at the parameters' current values; InvalidAccessError when the three
    // arrays differ in length. Frequencies outside 0..Nyquist give NaN.
    void getFrequencyResponse(std::span<const float> frequencyHz, std::span<float> magResponse,
                              std::span<float> phaseResponse) const;

  private:
    friend class BaseAudioContext;
    explicit BiquadFilterNode(BaseAudioContext& context);

    std::unique_ptr<AudioParam> frequency_;
    std::unique_ptr<AudioParam> detune_;
    std::unique_ptr<AudioParam> q_;
    std::unique_ptr<AudioParam> gain_;
    BiquadFilterType type_ = BiquadFilterType::Lowpass;
    double sampleRate_;
};

}  // namespace tovu::webaudio

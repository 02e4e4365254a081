#pragma once
// WaveShaperNode: maps each sample through a curve as the W3C Web Audio API defines it
// (input −1..1 spread over the curve's points, linear interpolation, input beyond ±1 takes
// the end values), optionally at 2x or 4x the sample rate. A new curve replaces the old one
// by pointer at a quantum boundary; the old one is freed on the control thread.
#include <memory>
#include <span>
#include <vector>

#include "webaudio/audio_node.h"

namespace tovu::webaudio {

enum class OverSampleType : uint8_t { None, X2, X4 };

class WaveShaperNode final : public AudioNode {
  public:
    // InvalidStateError for fewer than 2 points; an empty span removes the curve (the node
    // then passes its input through).
    void setCurve(std::span<const float> curve);
    const std::vector<float>& curve() const { return curve_; }
    void setOversample(OverSampleType type);
    OverSampleType oversample() const { return oversample_; }

  private:
    friend class BaseAudioContext;
    explicit WaveShaperNode(BaseAudioContext& context);
    std::vector<float> curve_;
    OverSampleType oversample_ = OverSampleType::None;
};

}  // namespace tovu::webaudio

#pragma once
// AnalyserNode: passes its input through and lets the control thread read the latest
// time-domain frame and the smoothed spectrum (dsp::AnalyserKernel: Blackman window, the
// standard's smoothing and decibel scaling). Reads never block the render thread.
#include <cstdint>
#include <memory>
#include <span>

#include "webaudio/audio_node.h"

namespace tovu::webaudio {

namespace dsp {
class AnalyserKernel;
}

class AnalyserNode final : public AudioNode {
  public:
    ~AnalyserNode() override;
    // IndexSizeError as the standard's attributes.
    void setFftSize(int fftSize);
    int fftSize() const;
    int frequencyBinCount() const;
    void setMinDecibels(double value);
    void setMaxDecibels(double value);
    double minDecibels() const;
    double maxDecibels() const;
    void setSmoothingTimeConstant(double value);
    double smoothingTimeConstant() const;

    void getFloatTimeDomainData(std::span<float> destination);
    void getByteTimeDomainData(std::span<std::uint8_t> destination);
    void getFloatFrequencyData(std::span<float> destination);
    void getByteFrequencyData(std::span<std::uint8_t> destination);

  private:
    friend class BaseAudioContext;
    explicit AnalyserNode(BaseAudioContext& context);
    std::shared_ptr<dsp::AnalyserKernel> kernel_;
};

}  // namespace tovu::webaudio

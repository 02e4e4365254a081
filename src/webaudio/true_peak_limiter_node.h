#pragma once
// TruePeakLimiterNode: a stereo look-ahead true-peak limiter (dsp::TruePeakLimiterKernel) as a
// node of the graph, for the very end of a signal path. Not a W3C Web Audio node: the standard
// has no true-peak stage, and its DynamicsCompressorNode lets fast transients through.
//
// The input is always mixed to two channels (speaker rules: a mono input feeds both); the
// output is two channels, delayed by latencyFrames(). The ceiling, look-ahead and release are
// fixed at creation.
#include <memory>

#include "webaudio/audio_node.h"
#include "webaudio/dsp/true_peak_limiter.h"

namespace tovu::webaudio {

class TruePeakLimiterNode final : public AudioNode {
  public:
    ~TruePeakLimiterNode() override;
    int latencyFrames() const;
    // The deepest reduction of the last rendered quantum in dB (≤ 0; 0 when untouched).
    float reduction() const;

  protected:
    void checkChannelCount(int count) const override;
    void checkChannelCountMode(ChannelCountMode mode) const override;

  private:
    friend class BaseAudioContext;
    TruePeakLimiterNode(BaseAudioContext& context, const dsp::TruePeakLimiterSettings& settings);
    std::shared_ptr<dsp::TruePeakLimiterKernel> kernel_;
};

}  // namespace tovu::webaudio

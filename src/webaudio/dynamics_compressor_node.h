#pragma once
// DynamicsCompressorNode: the W3C Web Audio API's compressor (dsp::CompressorKernel, linked
// stereo detection with look-ahead). All five parameters are k-rate; reduction() is the
// current gain reduction in dB.
#include <memory>

#include "webaudio/audio_node.h"

namespace tovu::webaudio {

namespace dsp {
class CompressorKernel;
}

class DynamicsCompressorNode final : public AudioNode {
  public:
    ~DynamicsCompressorNode() override;
    AudioParam& threshold() { return *threshold_; }
    AudioParam& knee() { return *knee_; }
    AudioParam& ratio() { return *ratio_; }
    AudioParam& attack() { return *attack_; }
    AudioParam& release() { return *release_; }
    float reduction() const;

  protected:
    void checkChannelCount(int count) const override;
    void checkChannelCountMode(ChannelCountMode mode) const override;

  private:
    friend class BaseAudioContext;
    explicit DynamicsCompressorNode(BaseAudioContext& context);
    std::shared_ptr<dsp::CompressorKernel> kernel_;
    std::unique_ptr<AudioParam> threshold_, knee_, ratio_, attack_, release_;
};

}  // namespace tovu::webaudio

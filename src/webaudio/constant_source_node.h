#pragma once
// ConstantSourceNode: outputs its `offset` parameter (a-rate) while playing.
#include "webaudio/scheduled_source.h"

namespace tovu::webaudio {

class ConstantSourceNode final : public AudioScheduledSourceNode {
  public:
    AudioParam& offset() { return *offset_; }

  private:
    friend class BaseAudioContext;
    explicit ConstantSourceNode(BaseAudioContext& context);
    std::unique_ptr<AudioParam> offset_;
};

}  // namespace tovu::webaudio

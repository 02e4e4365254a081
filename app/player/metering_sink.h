#pragma once
// A sink wrapper that measures what leaves the signal path: the largest absolute sample
// written to the output (after the safety limiter, which is the last stage before the
// destination) since the previous reading. The wrapped sink does the delivering.
//
// Threading: as AudioSink. The peak is an atomic written by the audio thread and exchanged by
// the reader, so no reading is lost or counted twice.
#include <atomic>
#include <memory>

#include "webaudio/sinks/audio_sink.h"

namespace tovu::app {

class MeteringSink final : public webaudio::AudioSink {
  public:
    explicit MeteringSink(std::unique_ptr<webaudio::AudioSink> inner);

    void start(webaudio::RenderCallback render) override;
    void stop() override { inner_->stop(); }
    bool running() const override { return inner_->running(); }
    double sampleRate() const override { return inner_->sampleRate(); }
    int outputChannels() const override { return inner_->outputChannels(); }
    int inputChannels() const override { return inner_->inputChannels(); }
    std::uint64_t underruns() const override { return inner_->underruns(); }
    std::uint64_t framesRendered() const override { return inner_->framesRendered(); }

    // The peak absolute output sample since the last call (0 when nothing sounded).
    float takePeak();

  private:
    std::unique_ptr<webaudio::AudioSink> inner_;
    std::shared_ptr<std::atomic<float>> peak_ = std::make_shared<std::atomic<float>>(0.0f);
};

}  // namespace tovu::app

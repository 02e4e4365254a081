#include "player/output_routing.h"

#include "core/errors.h"
#include "player/metering_sink.h"
#include "webaudio/sinks/audio_sink.h"
#include "webaudio/sinks/device_sink.h"
#include "webaudio/sinks/pulse_sink_watcher.h"

namespace tovu::app {

OutputRouting::OutputRouting(std::string spec) : spec_(std::move(spec)) {
    try {
        const webaudio::SinkSpec parsed = webaudio::parseSinkSpec(spec_);
        kind_ = parsed.kind;
        if (toDevice()) named_ = choice_ = parsed.argument;
    } catch (const core::TypeError&) {
        // Refused when the audio first opens, like a device that is not there.
        kind_.clear();
    }
}

OutputRouting::~OutputRouting() {
    watcher_.reset();
    if (context_) context_->close();
}

webaudio::AudioContext& OutputRouting::context() {
    if (context_) return *context_;
    auto sink = openSink(choice_, 0.0);
    auto context = std::make_unique<webaudio::AudioContext>(static_cast<float>(sink->sampleRate()),
                                                            sink->outputChannels());
    context->attachSink(std::move(sink));
    context_ = std::move(context);
    watch();
    return *context_;
}

std::unique_ptr<MeteringSink> OutputRouting::openSink(const std::string& device,
                                                      double sampleRate) {
    webaudio::SinkOptions options;
    options.sampleRate = sampleRate;
    options.outputDevice = device;
    auto sink = webaudio::makeSink(toDevice() ? "device" : spec_, options);
    auto* opened = dynamic_cast<webaudio::DeviceSink*>(sink.get());
    auto meter = std::make_unique<MeteringSink>(std::move(sink));
    // Only once the new sink is certain to replace the old one are these taken over.
    meter_ = meter.get();
    device_ = opened;
    fellBack_ = opened != nullptr && opened->fellBack();
    return meter;
}

std::vector<webaudio::OutputDevice> OutputRouting::devices() const {
    return toDevice() ? webaudio::listOutputDevices() : std::vector<webaudio::OutputDevice>{};
}

void OutputRouting::choose(const std::string& device) {
    if (context_ && toDevice()) switchTo(device);
    choice_ = device;
}

// The new stream is opened before the old one stops, so a device that refuses leaves the sound
// where it was; the old stream falls to silence before the new one rises from it.
void OutputRouting::switchTo(const std::string& device) {
    MeteringSink* oldMeter = meter_;
    webaudio::DeviceSink* oldDevice = device_;
    const bool oldFellBack = fellBack_;
    std::unique_ptr<MeteringSink> sink;
    try {
        sink = openSink(device, context_->sampleRate());
    } catch (...) {
        meter_ = oldMeter;
        device_ = oldDevice;
        fellBack_ = oldFellBack;
        throw;
    }
    watcher_.reset();
    context_->attachSink(std::move(sink));
    lost_ = false;
    watch();
}

void OutputRouting::watch() {
    watcher_.reset();
    if (device_ == nullptr || device_->apiName() != "pulse") return;
    webaudio::PulseSinkWatcher::Options options;
    webaudio::DeviceSink* sink = device_;
    options.onLost = [sink] { sink->abandon(); };
    try {
        watcher_ = std::make_unique<webaudio::PulseSinkWatcher>(std::move(options));
    } catch (const webaudio::AudioDeviceError&) {
        // A server that plays but cannot be watched: the server's own moves apply.
    }
}

OutputStatus OutputRouting::follow() {
    if (watcher_) {
        const auto output = watcher_->output();
        if (output == webaudio::PulseSinkWatcher::Output::Lost && !lost_) {
            lost_ = true;
            if (auto* sink = context_->sink()) sink->stop();
        } else if (output == webaudio::PulseSinkWatcher::Output::Returned && lost_) {
            // The device that was lost, by the name it came back under.
            const std::string returned = watcher_->deviceName();
            try {
                switchTo(returned);
            } catch (const std::exception&) {
                // It answered but refused the stream: only a play or a choice tries again.
                watcher_.reset();
            }
        }
    }
    return OutputStatus{lost_, fellBack_};
}

void OutputRouting::reopenIfLost() {
    if (lost_) switchTo(choice_);
}

}  // namespace tovu::app

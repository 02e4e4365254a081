// The media-capture service on RtAudio: input-only streams on a device chosen by name.
#include <RtAudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>

#include "webaudio/sinks/media_capture.h"

namespace tovu::webaudio {
namespace {

// Half a second of stereo at the highest rate we run: room for the device's periods while
// the render thread takes its quanta.
constexpr int RING_FRAMES = 48000;
// A request only: openStream takes the period by pointer and may change it.
constexpr unsigned int PERIOD_FRAMES = 256;
// A stream whose device stops delivering for this long has lost its device.
constexpr auto SILENT_DEVICE = std::chrono::milliseconds(1500);

// steady_clock, so wall-clock changes cannot make a device look silent.
std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The first API of the sound server, JACK and ALSA that this RtAudio was built with and that
// sees a device.
std::unique_ptr<RtAudio> openApi() {
    // Tried in this order; an API missing from the build is skipped, and so is one that throws or
    // lists no devices.
    const RtAudio::Api apis[] = {RtAudio::LINUX_PULSE, RtAudio::UNIX_JACK, RtAudio::LINUX_ALSA};
    std::vector<RtAudio::Api> compiled;
    RtAudio::getCompiledApi(compiled);
    for (RtAudio::Api api : apis) {
        if (std::find(compiled.begin(), compiled.end(), api) == compiled.end()) continue;
        try {
            auto audio = std::make_unique<RtAudio>(api);
            audio->showWarnings(false);
            if (audio->getDeviceCount() > 0) return audio;
        } catch (const RtAudioError&) {
            // The next API.
        }
    }
    return nullptr;
}

// Pairs RtAudio's device index, which is valid only for this RtAudio instance, with its info.
struct Found {
    unsigned int index = 0;
    RtAudio::DeviceInfo info;
};

std::vector<Found> inputsOf(RtAudio& audio) {
    std::vector<Found> out;
    const unsigned int count = audio.getDeviceCount();
    for (unsigned int i = 0; i < count; ++i) {
        RtAudio::DeviceInfo info;
        try {
            // A device whose info cannot be read is skipped, not fatal.
            info = audio.getDeviceInfo(i);
        } catch (const RtAudioError&) {
            continue;
        }
        if (info.probed && info.inputChannels > 0) out.push_back({i, info});
    }
    return out;
}

class DeviceStream final : public CaptureStream {
  public:
    DeviceStream(std::unique_ptr<RtAudio> audio, std::string deviceId)
        : audio_(std::move(audio)),
          deviceId_(std::move(deviceId)),
          feed_(std::make_shared<RingInputFeed>(RING_FRAMES)) {
        // Seeded with the current time, so ended() does not report a silent device before the
        // first callback.
        lastDelivery_.store(nowMs());
    }
    ~DeviceStream() override { stop(); }

    void start(unsigned int deviceIndex, unsigned int channels, double rate) {
        RtAudio::StreamParameters input;
        input.deviceId = deviceIndex;
        input.nChannels = channels;
        channels_ = static_cast<int>(channels);
        unsigned int period = PERIOD_FRAMES;
        RtAudio::StreamOptions options;
        options.streamName = "TOVU line input";
        // A null output parameter makes the stream input-only; the callback gets `this` as its
        // user pointer.
        audio_->openStream(nullptr, &input, RTAUDIO_FLOAT32, static_cast<unsigned int>(rate),
                           &period, &DeviceStream::onAudio, this, &options);
        audio_->startStream();
    }

    std::shared_ptr<InputFeed> feed() const override { return feed_; }
    std::string deviceId() const override { return deviceId_; }
    bool ended() const override {
        // A stream stopped on purpose never counts as ended.
        if (stopped_) return false;
        if (!audio_->isStreamRunning()) return true;
        // Ended when no callback has run for more than 1500 ms, e.g. 1600 ms since the last
        // delivery.
        return nowMs() - lastDelivery_.load() > SILENT_DEVICE.count();
    }
    void stop() override {
        // Repeated calls do nothing, so the destructor can call stop() after an explicit stop.
        if (stopped_) return;
        stopped_ = true;
        try {
            if (audio_->isStreamRunning()) audio_->stopStream();
            if (audio_->isStreamOpen()) audio_->closeStream();
        } catch (const RtAudioError&) {
            // A device that vanished has nothing left to release.
        }
    }

  private:
    static int onAudio(void*, void* input, unsigned int frames, double, RtAudioStreamStatus,
                       void* self) {
        auto* stream = static_cast<DeviceStream*>(self);
        // A callback without input still refreshes lastDelivery_, so the device still counts as
        // alive.
        if (input != nullptr)
            stream->feed_->write(static_cast<const float*>(input), stream->channels_,
                                 static_cast<int>(frames));
        stream->lastDelivery_.store(nowMs(), std::memory_order_relaxed);
        return 0;
    }

    std::unique_ptr<RtAudio> audio_;
    std::string deviceId_;
    std::shared_ptr<RingInputFeed> feed_;
    int channels_ = 2;
    bool stopped_ = false;
    std::atomic<std::int64_t> lastDelivery_{0};
};

class DeviceCapture final : public MediaCapture {
  public:
    std::vector<InputDevice> devices() override {
        auto audio = openApi();
        if (!audio) throw InputOpenError("NotFoundError", "No audio input is available.");
        std::vector<InputDevice> out;
        // The device name serves as both id and label, because RtAudio's indices change when
        // devices come and go.
        for (const Found& f : inputsOf(*audio)) out.push_back({f.info.name, f.info.name});
        return out;
    }

    std::unique_ptr<CaptureStream> open(std::string_view deviceId, double sampleRate) override {
        auto audio = openApi();
        if (!audio) throw InputOpenError("NotFoundError", "No audio input is available.");
        const std::vector<Found> inputs = inputsOf(*audio);
        const Found* chosen = nullptr;
        for (const Found& f : inputs) {
            // An empty id picks the default input; otherwise the first input whose name matches
            // exactly.
            if (deviceId.empty() ? f.info.isDefaultInput : f.info.name == deviceId) chosen = &f;
            if (chosen != nullptr) break;
        }
        // With no default input marked, an empty id falls back to the first input found.
        if (chosen == nullptr && deviceId.empty() && !inputs.empty()) chosen = &inputs.front();
        if (chosen == nullptr)
            throw InputOpenError("NotFoundError", deviceId.empty()
                                                      ? "No audio input is available."
                                                      : "The audio input " + std::string(deviceId) +
                                                            " is not available.");
        const unsigned int index = chosen->index;
        // At most two channels; a mono device opens with one.
        const unsigned int channels = std::min(2u, chosen->info.inputChannels);
        // The RtAudio instance moves into the stream, which owns it from here on.
        auto stream = std::make_unique<DeviceStream>(std::move(audio), chosen->info.name);
        try {
            // If start throws, the unique_ptr destroys the stream, and its destructor's stop()
            // closes whatever was opened.
            stream->start(index, channels, sampleRate);
        } catch (const RtAudioError& e) {
            // RtAudio failures become NotReadableError: the device exists but would not start.
            throw InputOpenError("NotReadableError", e.getMessage());
        }
        return stream;
    }
};

}  // namespace

std::unique_ptr<MediaCapture> makeDeviceCapture() {
    return std::make_unique<DeviceCapture>();
}

}  // namespace tovu::webaudio

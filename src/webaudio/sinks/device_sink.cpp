#include "webaudio/sinks/device_sink.h"

#include <RtAudio.h>

#include <algorithm>
#include <array>

namespace tovu::webaudio {

namespace {

constexpr int MAX_DEVICE_CHANNELS = 32;
constexpr double FALLBACK_RATE = 48000.0;

}  // namespace

DeviceSink::DeviceSink(const SinkOptions& options) {
    const RtAudio::Api apis[] = {RtAudio::LINUX_PULSE, RtAudio::UNIX_JACK, RtAudio::LINUX_ALSA};
    std::vector<RtAudio::Api> compiled;
    RtAudio::getCompiledApi(compiled);
    for (RtAudio::Api api : apis) {
        if (std::find(compiled.begin(), compiled.end(), api) == compiled.end()) continue;
        if (options.inputChannels > 0 && tryOpen(api, options, true)) return;
        if (tryOpen(api, options, false)) return;
    }
    throw AudioDeviceError("No audio output device is available");
}

DeviceSink::~DeviceSink() {
    if (!audio_) return;
    try {
        if (audio_->isStreamRunning()) audio_->stopStream();
        if (audio_->isStreamOpen()) audio_->closeStream();
    } catch (const RtAudioError&) {
        // Closing a device that vanished: nothing left to release.
    }
}

bool DeviceSink::tryOpen(int apiValue, const SinkOptions& options, bool withInput) {
    const auto api = static_cast<RtAudio::Api>(apiValue);
    try {
        auto audio = std::make_unique<RtAudio>(api);
        audio->showWarnings(false);
        if (audio->getDeviceCount() == 0) return false;
        const unsigned int outputDevice = audio->getDefaultOutputDevice();
        const RtAudio::DeviceInfo info = audio->getDeviceInfo(outputDevice);
        if (!info.probed || info.outputChannels == 0) return false;

        RtAudio::StreamParameters output;
        output.deviceId = outputDevice;
        output.nChannels = unsigned(std::clamp(options.outputChannels, 1, MAX_DEVICE_CHANNELS));
        RtAudio::StreamParameters input;
        if (withInput) {
            input.deviceId = audio->getDefaultInputDevice();
            input.nChannels = unsigned(std::clamp(options.inputChannels, 1, MAX_DEVICE_CHANNELS));
        }
        unsigned int rate =
            options.sampleRate > 0 ? unsigned(options.sampleRate) : info.preferredSampleRate;
        if (rate == 0) rate = unsigned(FALLBACK_RATE);
        unsigned int period = unsigned(std::max(16, options.periodFrames));
        RtAudio::StreamOptions streamOptions;
        streamOptions.flags = RTAUDIO_NONINTERLEAVED;
        streamOptions.streamName = "TOVU";
        audio->openStream(&output, withInput ? &input : nullptr, RTAUDIO_FLOAT32, rate, &period,
                          &DeviceSink::onAudio, this, &streamOptions);
        audio_ = std::move(audio);
        apiName_ = RtAudio::getApiName(api);
        sampleRate_ = double(audio_->getStreamSampleRate());
        if (sampleRate_ <= 0) sampleRate_ = rate;
        outputChannels_ = int(output.nChannels);
        inputChannels_ = withInput ? int(input.nChannels) : 0;
        periodFrames_ = int(period);
        return true;
    } catch (const RtAudioError&) {
        return false;
    }
}

void DeviceSink::start(RenderCallback render) {
    if (running()) throw core::TypeError("the audio sink is already running");
    render_ = std::move(render);
    try {
        audio_->startStream();
    } catch (const RtAudioError& e) {
        throw AudioDeviceError(std::string("The audio device did not start: ") + e.what());
    }
}

void DeviceSink::stop() {
    try {
        if (audio_ && audio_->isStreamRunning()) audio_->stopStream();
    } catch (const RtAudioError&) {
        // A device that disappeared is stopped already.
    }
}

bool DeviceSink::running() const {
    return audio_ && audio_->isStreamRunning();
}

int DeviceSink::onAudio(void* output, void* input, unsigned int frames, double, unsigned int status,
                        void* user) {
    auto* self = static_cast<DeviceSink*>(user);
    if (status & RTAUDIO_OUTPUT_UNDERFLOW) self->underruns_.fetch_add(1, std::memory_order_relaxed);
    if (status & RTAUDIO_INPUT_OVERFLOW) self->overruns_.fetch_add(1, std::memory_order_relaxed);

    // Non-interleaved buffers: channel c starts c·frames samples in.
    std::array<float*, MAX_DEVICE_CHANNELS> out{};
    std::array<const float*, MAX_DEVICE_CHANNELS> in{};
    auto* outBase = static_cast<float*>(output);
    const auto* inBase = static_cast<const float*>(input);
    for (int c = 0; c < self->outputChannels_; ++c) {
        out[std::size_t(c)] = outBase + std::size_t(c) * frames;
        std::fill_n(out[std::size_t(c)], frames, 0.0f);
    }
    const int inChannels = inBase ? self->inputChannels_ : 0;
    for (int c = 0; c < inChannels; ++c) in[std::size_t(c)] = inBase + std::size_t(c) * frames;
    try {
        self->render_(out.data(), self->outputChannels_, inChannels ? in.data() : nullptr,
                      inChannels, int(frames));
    } catch (...) {
        // The callback must not throw; if it does, this period is silence.
        for (int c = 0; c < self->outputChannels_; ++c)
            std::fill_n(out[std::size_t(c)], frames, 0.0f);
    }
    self->framesRendered_.fetch_add(frames, std::memory_order_relaxed);
    return 0;
}

}  // namespace tovu::webaudio

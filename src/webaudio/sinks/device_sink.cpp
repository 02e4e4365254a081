#include "webaudio/sinks/device_sink.h"

#include <RtAudio.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <thread>

#include "webaudio/sinks/output_devices.h"

namespace tovu::webaudio {

namespace {

constexpr int MAX_DEVICE_CHANNELS = 32;
constexpr double FALLBACK_RATE = 48000.0;
// On PulseAudio the server would otherwise queue up to two seconds of ours. When a device
// vanishes the server moves its streams to another sink, and a long queue lets it play some of
// ours there before the output watcher can end the stream (measured: 8 to 40 ms of it with the
// default queue, some with 16 periods, none with 8 or 12). Fewer periods leave the render thread
// less slack on a loaded machine (with 8, a machine running four compilers on two cores dropped
// out; with 12 and 16 it did not): twelve periods, 64 ms at 256 frames and 48 kHz.
constexpr unsigned int PULSE_QUEUED_PERIODS = 12;
// The callback runs at most a few periods ahead of the device, so the fall is rendered within
// a few tens of milliseconds; a stream that stalls is stopped anyway after this long.
constexpr auto FALL_WAIT_LIMIT = std::chrono::milliseconds(250);

struct PickedOutput {
    unsigned int id = 0;
    bool fellBack = false;
};

// The device the listener named, by RtAudio's name for it, else the API's default.
std::optional<PickedOutput> pickOutput(RtAudio& audio, const std::string& wanted) {
    std::vector<OutputDevice> devices;
    std::vector<unsigned int> ids;
    const unsigned int count = audio.getDeviceCount();
    for (unsigned int id = 0; id < count; ++id) {
        const RtAudio::DeviceInfo info = audio.getDeviceInfo(id);
        if (!info.probed || info.outputChannels == 0) continue;
        devices.push_back(OutputDevice{info.name, info.isDefaultOutput});
        ids.push_back(id);
    }
    if (devices.empty()) return std::nullopt;
    const OutputChoice choice = resolveOutputDevice(devices, wanted);
    for (std::size_t i = 0; i < devices.size() && !choice.device.empty(); ++i)
        if (devices[i].name == choice.device) return PickedOutput{ids[i], false};
    return PickedOutput{audio.getDefaultOutputDevice(), choice.fellBack};
}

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
        const std::optional<PickedOutput> picked = pickOutput(*audio, options.outputDevice);
        if (!picked) return false;
        const unsigned int outputDevice = picked->id;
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
        if (api == RtAudio::LINUX_PULSE) streamOptions.numberOfBuffers = PULSE_QUEUED_PERIODS;
        audio->openStream(&output, withInput ? &input : nullptr, RTAUDIO_FLOAT32, rate, &period,
                          &DeviceSink::onAudio, this, &streamOptions);
        audio_ = std::move(audio);
        apiName_ = RtAudio::getApiName(api);
        deviceName_ = info.name;
        fellBack_ = picked->fellBack;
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
    ramp_.reset(DEVICE_RAMP_SECONDS * sampleRate_);
    try {
        audio_->startStream();
    } catch (const RtAudioError& e) {
        throw AudioDeviceError(std::string("The audio device did not start: ") + e.what());
    }
}

void DeviceSink::stop() {
    try {
        if (!audio_ || !audio_->isStreamRunning()) return;
        if (abandoned()) {
            audio_->abortStream();
            return;
        }
        fadeOut();
        audio_->stopStream();
    } catch (const RtAudioError&) {
        // A device that disappeared is stopped already.
    }
}

void DeviceSink::fadeOut() {
    ramp_.requestFall();
    const auto until = std::chrono::steady_clock::now() + FALL_WAIT_LIMIT;
    while (!ramp_.silent() && !abandoned() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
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
    if (self->abandoned()) {
        // The server ended the stream and every write now fails at once: without this wait the
        // API's loop would spin, and the graph's clock would race ahead of the room.
        std::this_thread::sleep_for(std::chrono::duration<double>(frames / self->sampleRate_));
        return 0;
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
    self->ramp_.apply(out.data(), self->outputChannels_, int(frames));
    self->framesRendered_.fetch_add(frames, std::memory_order_relaxed);
    return 0;
}

}  // namespace tovu::webaudio

#include "webaudio/audio_buffer.h"

#include <algorithm>
#include <string>

#include "webaudio/errors.h"

namespace tovu::webaudio {

namespace {

void checkShape(int numberOfChannels, int64_t length, float sampleRate) {
    if (numberOfChannels < 1 || numberOfChannels > 32) {
        throw NotSupportedError("AudioBuffer: numberOfChannels " +
                                std::to_string(numberOfChannels) + " is outside 1..32");
    }
    if (length < 1) throw NotSupportedError("AudioBuffer: length must be at least 1");
    if (!(sampleRate >= 3000.0f && sampleRate <= 768000.0f)) {
        throw NotSupportedError("AudioBuffer: sampleRate is outside 3000..768000");
    }
}

}  // namespace

AudioBuffer::AudioBuffer(AudioBufferData&& data) : data_(std::make_shared<AudioBufferData>()) {
    checkShape(static_cast<int>(data.channels.size()), data.length, data.sampleRate);
    for (const auto& channel : data.channels) {
        if (static_cast<int64_t>(channel.size()) != data.length) {
            throw NotSupportedError("AudioBuffer: a channel does not hold length frames");
        }
    }
    *data_ = std::move(data);
}

AudioBuffer::AudioBuffer(int numberOfChannels, int64_t length, float sampleRate)
    : data_(std::make_shared<AudioBufferData>()) {
    checkShape(numberOfChannels, length, sampleRate);
    data_->sampleRate = sampleRate;
    data_->length = length;
    // Each channel zeroed in place: filling from a zeroed prototype would write every sample
    // twice, which for a long print is a measurable part of it.
    data_->channels.resize(static_cast<size_t>(numberOfChannels));
    for (auto& channel : data_->channels) channel.resize(static_cast<size_t>(length));
}

void AudioBuffer::checkChannel(int channel) const {
    if (channel < 0 || channel >= numberOfChannels()) {
        throw IndexSizeError("AudioBuffer: channel " + std::to_string(channel) +
                             " is out of range");
    }
}

float* AudioBuffer::getChannelData(int channel) {
    checkChannel(channel);
    if (data_.use_count() > 1) data_ = std::make_shared<AudioBufferData>(*data_);
    return data_->channels[static_cast<size_t>(channel)].data();
}

const float* AudioBuffer::channelData(int channel) const {
    checkChannel(channel);
    return data_->channels[static_cast<size_t>(channel)].data();
}

void AudioBuffer::copyFromChannel(float* destination, int64_t frames, int channel,
                                  int64_t startInChannel) const {
    checkChannel(channel);
    if (startInChannel < 0 || startInChannel >= length() || frames <= 0) return;
    const int64_t n = std::min(frames, length() - startInChannel);
    const float* src = data_->channels[static_cast<size_t>(channel)].data() + startInChannel;
    std::copy(src, src + n, destination);
}

void AudioBuffer::copyToChannel(const float* source, int64_t frames, int channel,
                                int64_t startInChannel) {
    checkChannel(channel);
    if (startInChannel < 0 || startInChannel >= length() || frames <= 0) return;
    const int64_t n = std::min(frames, length() - startInChannel);
    float* dst = getChannelData(channel) + startInChannel;
    std::copy(source, source + n, dst);
}

}  // namespace tovu::webaudio

#pragma once
// AudioBuffer: planar float32 audio held in memory, as in the W3C Web Audio API.
//
// A node that plays or convolves a buffer acquires its contents: it keeps a shared, read-only
// snapshot. Writing through getChannelData() afterwards copies the samples first (copy on
// write), so the render thread never sees a buffer change under it. Threads: realtime.h
// (control side).
#include <cstdint>
#include <memory>
#include <vector>

namespace tovu::webaudio {

// The acquired, immutable contents of a buffer.
struct AudioBufferData {
    float sampleRate = 0;
    int64_t length = 0;
    std::vector<std::vector<float>> channels;
};

class AudioBuffer {
  public:
    // Throws NotSupportedError for 0 or more than 32 channels, a length below 1 or a rate
    // outside 3000..768000 Hz, as the standard's createBuffer does.
    AudioBuffer(int numberOfChannels, int64_t length, float sampleRate);

    int numberOfChannels() const { return static_cast<int>(data_->channels.size()); }
    int64_t length() const { return data_->length; }
    float sampleRate() const { return data_->sampleRate; }
    double duration() const { return static_cast<double>(data_->length) / data_->sampleRate; }

    // Writable samples of one channel (IndexSizeError when out of range).
    float* getChannelData(int channel);
    const float* channelData(int channel) const;

    // Copies up to `frames` samples; IndexSizeError for a bad channel.
    void copyFromChannel(float* destination, int64_t frames, int channel,
                         int64_t startInChannel = 0) const;
    void copyToChannel(const float* source, int64_t frames, int channel,
                       int64_t startInChannel = 0);

    // The snapshot a node keeps.
    std::shared_ptr<const AudioBufferData> acquireContents() const { return data_; }

  private:
    void checkChannel(int channel) const;
    std::shared_ptr<AudioBufferData> data_;
};

}  // namespace tovu::webaudio

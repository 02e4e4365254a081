#pragma once
// The live line input.
//
// LineInput: a capture stream (webaudio::MediaCapture) opened on a device feeds a line-input
// source into the input gain and a private analyser (the raw meter); a fixed-length capture
// records the raw line into a held two-channel buffer. A stream whose device went away closes
// the line at the next poll.
//
// It records through capture taps of 4096 frames whose blocks reach the interface thread when
// the context dispatches its events; they only append copies there.
//
// Thread contract: interface thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "webaudio/sinks/media_capture.h"

namespace tovu::webaudio {
class AnalyserNode;
class AudioBuffer;
class AudioBufferSourceNode;
class AudioNode;
class BaseAudioContext;
class CaptureNode;
class GainNode;
class LineInputNode;
}  // namespace tovu::webaudio

namespace tovu::engine {

inline constexpr double DEFAULT_INPUT_LEVEL = 0.7;
inline constexpr double MAX_INPUT_LEVEL = 1.5;
inline constexpr int CAPTURE_BLOCK_FRAMES = 4096;
inline constexpr int INPUT_METER_SIZE = 1024;
inline constexpr const char* INPUT_PERMISSION_MESSAGE =
    "Input permission is required before listing devices.";

using HeldBuffer = std::shared_ptr<webaudio::AudioBuffer>;

// Blocks of a capture tap gathered into one buffer at the context's rate (null for none).
class BlockRecorder {
  public:
    // `limit` > 0: blocks stop being taken once at least that many frames are held.
    BlockRecorder(webaudio::BaseAudioContext& context, webaudio::AudioNode& from,
                  std::int64_t limit = 0);
    ~BlockRecorder();
    BlockRecorder(const BlockRecorder&) = delete;
    BlockRecorder& operator=(const BlockRecorder&) = delete;

    std::int64_t frames() const { return frames_; }
    bool full() const { return limit_ > 0 && frames_ >= limit_; }
    // Takes the blocks still waiting in the tap, stops it and assembles what was held.
    HeldBuffer finish();

  private:
    webaudio::BaseAudioContext& context_;
    webaudio::AudioNode& from_;
    std::shared_ptr<webaudio::CaptureNode> tap_;
    std::shared_ptr<webaudio::GainNode> sink_;
    std::vector<std::vector<float>> left_, right_;
    std::int64_t frames_ = 0;
    std::int64_t limit_ = 0;

    void take(const std::vector<std::vector<float>>& block);
};

class LineInput {
  public:
    explicit LineInput(std::shared_ptr<webaudio::MediaCapture> capture);
    ~LineInput();
    LineInput(const LineInput&) = delete;
    LineInput& operator=(const LineInput&) = delete;

    void attach(webaudio::BaseAudioContext& context, webaudio::GainNode& inputGain);

    // Opens the line on `deviceId` (empty: the default input). Nothing when already open on
    // it or when no device is asked for. Throws webaudio::InputOpenError.
    void open(std::string_view deviceId);
    // The input gain approaches 0 (τ 0.2); the source is disconnected and the stream stopped.
    void close();
    bool isOpen() const { return stream_ != nullptr; }
    const std::string& deviceId() const { return deviceId_; }
    // Throws core::TypeError with INPUT_PERMISSION_MESSAGE while the line is closed.
    std::vector<webaudio::InputDevice> devices();

    // Clamped to 0..1.5 and stored; with `sound`, an open line's gain approaches it (τ 0.1).
    double setLevel(double level, bool sound);
    // An open line's gain approaches 0 (τ 0.1); the stored level is kept.
    void silence();
    double level() const { return level_; }
    // RMS of the raw input's current 1024-sample frame; 0 while closed.
    double meter();

    // Records ceil(seconds × rate) frames or more of the raw line (opening the default input
    // when closed; that may throw) and hands the buffer to `done` from a later poll; the
    // buffer is also kept as the last capture. Closing the line ends a capture early with what
    // it held (null for nothing).
    void capture(double seconds, std::function<void(HeldBuffer)> done);
    bool capturing() const { return recorder_ != nullptr; }
    const HeldBuffer& lastCapture() const { return lastCapture_; }

    // Closes a line whose device went away; finishes a capture that holds enough frames.
    void poll();

  private:
    void finishCapture();

    std::shared_ptr<webaudio::MediaCapture> service_;
    webaudio::BaseAudioContext* context_ = nullptr;
    webaudio::GainNode* gain_ = nullptr;
    std::unique_ptr<webaudio::CaptureStream> stream_;
    std::shared_ptr<webaudio::LineInputNode> source_;
    std::shared_ptr<webaudio::AnalyserNode> analyser_;
    std::vector<float> meterFrame_ = std::vector<float>(INPUT_METER_SIZE);
    std::string deviceId_;
    double level_ = DEFAULT_INPUT_LEVEL;
    std::unique_ptr<BlockRecorder> recorder_;
    std::function<void(HeldBuffer)> done_;
    HeldBuffer lastCapture_;
};

// Plays a held buffer once into the master at a level, stopping any earlier preview.
class Preview {
  public:
    bool play(webaudio::BaseAudioContext& context, webaudio::GainNode& master,
              const HeldBuffer& buffer, double level);
    void stop();
    bool previewing() const;

  private:
    std::shared_ptr<webaudio::AudioBufferSourceNode> source_;
    std::shared_ptr<webaudio::GainNode> gain_;
    double endsAt_ = 0;
    webaudio::BaseAudioContext* context_ = nullptr;
};

}  // namespace tovu::engine

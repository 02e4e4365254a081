#pragma once
// A capture service for tests: devices "mic" (the default, a 220 Hz sine) and "line" (440 Hz),
// both at amplitude 0.5 on both channels; it records what was opened, can refuse with an error
// name, and can make its streams' devices vanish.
#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <string_view>
#include <vector>

#include "webaudio/base_audio_context.h"
#include "webaudio/capture_node.h"
#include "webaudio/gain_node.h"
#include "webaudio/sinks/media_capture.h"

namespace tovu::engine::testing {

namespace wa = webaudio;
constexpr float RATE = 48000;

// A sine of fixed amplitude, the same on both channels, continuous from block to block.
class SineFeed final : public wa::InputFeed {
  public:
    SineFeed(double hz, double amplitude) : step_(hz / RATE), amplitude_(amplitude) {}
    void read(float* const* out, int channels, int frames) noexcept override {
        for (int i = 0; i < frames; ++i) {
            const auto v = static_cast<float>(amplitude_ * std::sin(2 * std::numbers::pi * phase_));
            phase_ = std::fmod(phase_ + step_, 1.0);
            for (int c = 0; c < channels; ++c) out[c][i] = v;
        }
    }

  private:
    double step_, amplitude_, phase_ = 0;
};

// What a test reads of a stream after the engine has let it go (the engine owns the stream
// and destroys it when the line closes).
struct StreamRecord {
    bool stopped = false;
};

struct TestStream final : wa::CaptureStream {
    std::shared_ptr<wa::InputFeed> feed_;
    std::string id;
    bool* endedFlag;
    std::shared_ptr<StreamRecord> record = std::make_shared<StreamRecord>();
    ~TestStream() override { record->stopped = true; }  // a destroyed stream is closed
    std::shared_ptr<wa::InputFeed> feed() const override { return feed_; }
    std::string deviceId() const override { return id; }
    bool ended() const override { return *endedFlag; }
    void stop() override { record->stopped = true; }
};

// Devices "mic" (220 Hz) and "line" (440 Hz), amplitude 0.5; "mic" is the default.
struct TestCapture final : wa::MediaCapture {
    std::vector<wa::InputDevice> list{{"mic", "Microphone"}, {"line", "Line in"}};
    std::vector<std::string> opened;
    std::vector<std::shared_ptr<StreamRecord>> streams;
    std::string refuse;  // an error name every open throws
    bool ended = false;

    std::vector<wa::InputDevice> devices() override { return list; }
    std::unique_ptr<wa::CaptureStream> open(std::string_view deviceId, double) override {
        if (!refuse.empty()) throw wa::InputOpenError(refuse, "refused");
        const std::string id = deviceId.empty() ? "mic" : std::string(deviceId);
        if (id != "mic" && id != "line") throw wa::InputOpenError("NotFoundError", "no " + id);
        opened.push_back(id);
        auto stream = std::make_unique<TestStream>();
        stream->feed_ = std::make_shared<SineFeed>(id == "mic" ? 220 : 440, 0.5);
        stream->id = id;
        stream->endedFlag = &ended;
        streams.push_back(stream->record);
        return stream;
    }
};

// A tap on `bus` that is pulled without being heard (it feeds a silent gain into the
// destination): what the bus carries, in blocks of 4800 frames of its first channel.
inline std::shared_ptr<wa::CaptureNode> tapBus(wa::BaseAudioContext& ctx, wa::AudioNode& bus) {
    auto tap = ctx.createCapture(1, 4800);
    auto silent = ctx.createGain();
    silent->gain().setValue(0);
    bus.connect(*tap);
    tap->connect(*silent);
    silent->connect(ctx.destination());
    tap->setActive(true);
    return tap;
}

}  // namespace tovu::engine::testing

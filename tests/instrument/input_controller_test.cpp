// The input controller on an offline engine with a test capture service: every status text
// through arm, monitor, record, stop and disarm, the misuse messages, the open failures and
// the device removals; the monitor measured on the input bus and the filed take decoded.
#include "instrument/input_controller.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "../engine/test_capture.h"
#include "engine/audio_engine.h"
#include "webaudio/audio_buffer.h"
#include "webaudio/capture_node.h"
#include "webaudio/decode.h"
#include "webaudio/gain_node.h"
#include "webaudio/offline_audio_context.h"

namespace tovu::instrument {
namespace {

namespace wa = webaudio;
using engine::testing::RATE;
using engine::testing::TestCapture;

double rmsOf(std::span<const float> x) {
    double s = 0;
    for (float v : x) s += double(v) * v;
    return x.empty() ? 0 : std::sqrt(s / double(x.size()));
}

// 2026-12-14T01:02:03.456Z
const auto WHEN = std::chrono::system_clock::time_point(std::chrono::milliseconds(1797210123456));

class Rig {
  public:
    explicit Rig(double inputLevel = 0.7)
        : capture_(std::make_shared<TestCapture>()),
          ctx_(2, static_cast<int64_t>(20 * RATE), RATE),
          engine_(ctx_, engine::AudioEngineOptions{.mediaCapture = capture_, .noiseSeed = 1}) {
        engine_.setInputLevel(inputLevel);
        engine_.engage();
        engine_.build();
        tap_ = engine::testing::tapBus(ctx_, *engine_.inputBus());
        controller_ = std::make_unique<AudioInputController>(
            engine_, InputControllerOptions{
                         .storage = &store,
                         .watchDevices =
                             [this](std::function<void()> handler) {
                                 onChange = std::move(handler);
                                 return std::function<void()>([this] { unwatched = true; });
                             },
                         .deliver =
                             [this](const std::string& name, std::vector<std::uint8_t> bytes,
                                    std::function<void(Filing)> filed) {
                                 delivered.emplace_back(name, std::move(bytes));
                                 if (holdDelivery)
                                     pendingFiling = std::move(filed);
                                 else
                                     filed(answer ? *answer : Filing{.filedName = name});
                             },
                         .now = [] { return WHEN; }});
        controller_->setListener([this](const InputSnapshot& s) { seen.push_back(s); });
    }

    AudioInputController& controller() { return *controller_; }
    engine::AudioEngine& engine() { return engine_; }
    TestCapture& capture() { return *capture_; }

    // Renders on by `seconds`; the input bus's RMS over the last half second.
    double renderFor(double seconds) {
        std::vector<float> heard;
        const auto end = ctx_.renderedFrames() + static_cast<int64_t>(seconds * RATE);
        wa::CaptureNode::Block block;
        while (ctx_.renderedFrames() < end) {
            ctx_.renderUntil(std::min(end, ctx_.renderedFrames() + 800));
            engine_.update();
            while (tap_->readBlock(block))
                heard.insert(heard.end(), block[0].begin(), block[0].end());
        }
        return rmsOf(std::span<const float>(heard).last(24000));
    }
    std::vector<std::string> statuses() const {
        std::vector<std::string> out;
        for (const auto& s : seen) out.push_back(s.status);
        return out;
    }

    core::MemoryKeyValueStore store;
    std::function<void()> onChange;
    bool unwatched = false;
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> delivered;
    std::optional<Filing> answer;
    bool holdDelivery = false;
    std::function<void(Filing)> pendingFiling;
    std::vector<InputSnapshot> seen;

  private:
    std::shared_ptr<TestCapture> capture_;
    wa::OfflineAudioContext ctx_;
    engine::AudioEngine engine_;
    std::shared_ptr<wa::CaptureNode> tap_;
    std::unique_ptr<AudioInputController> controller_;
};

const double SINE = 0.5 / std::sqrt(2.0);

// One whole session, step by step: what the listener hears, and what the input bus carries.
TEST(InputController, ASessionFromArmToFiledTake) {
    Rig rig;
    EXPECT_EQ(rig.controller().snapshot().status, "INPUT IDLE");
    EXPECT_EQ(rig.controller().monitorLevel(), 0.7);

    rig.controller().arm();
    EXPECT_EQ(rig.statuses(),
              (std::vector<std::string>{"REQUESTING INPUT…",
                                        "ARMED · MONITOR OFF · HEADPHONES BEFORE MONITOR"}));
    EXPECT_TRUE(rig.seen[0].busy);
    InputSnapshot s = rig.controller().snapshot();
    EXPECT_TRUE(s.armed);
    EXPECT_FALSE(s.busy);
    EXPECT_EQ(s.devices, rig.capture().list);
    // Armed, the line is open and silent, and the stored level is the monitor's.
    EXPECT_TRUE(rig.engine().inputOpen());
    EXPECT_EQ(rig.renderFor(1), 0.0);
    EXPECT_EQ(rig.engine().inputLevel(), 0.7);

    rig.controller().toggleMonitor();
    EXPECT_EQ(rig.controller().snapshot().status, "MONITOR ON · USE HEADPHONES — FEEDBACK RISK");
    EXPECT_NEAR(rig.renderFor(1.5) / SINE, 0.7, 0.01);
    rig.controller().toggleMonitor();
    EXPECT_EQ(rig.controller().snapshot().status, "ARMED · MONITOR OFF");
    EXPECT_LT(rig.renderFor(1.5), 1e-4);
    EXPECT_EQ(rig.engine().inputLevel(), 0.7);

    rig.controller().toggleMonitor();
    rig.controller().record();
    EXPECT_TRUE(rig.controller().snapshot().recording);
    EXPECT_EQ(rig.controller().snapshot().status,
              "RECORDING · PROCESSED TOVU OUTPUT · LOSSLESS PCM");
    rig.renderFor(2);
    std::optional<Filing> filed;
    rig.seen.clear();
    EXPECT_TRUE(rig.controller().stop([&](const Filing& f) { filed = f; }));
    EXPECT_EQ(rig.seen.front().status, "ENCODING LOSSLESS WAV…");
    EXPECT_TRUE(rig.seen.front().busy);
    const std::string name = "tovutone-input-2026-12-14T01-02-03.wav";
    EXPECT_EQ(rig.controller().snapshot().status, "FILED · " + name);
    ASSERT_TRUE(filed && filed->filedName);
    EXPECT_FALSE(rig.controller().snapshot().recording);
    EXPECT_FALSE(rig.controller().snapshot().busy);
    ASSERT_EQ(rig.delivered.size(), 1u);
    EXPECT_EQ(rig.delivered[0].first, name);
    // A 16-bit stereo WAV of the processed output: the monitored line is in it.
    const auto& bytes = rig.delivered[0].second;
    EXPECT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 12), "WAVE");
    EXPECT_EQ(bytes[34], 16);
    const wa::AudioBufferData take = wa::decodeAudioData(bytes, RATE);
    EXPECT_EQ(take.channels.size(), 2u);
    EXPECT_GE(take.length, static_cast<int64_t>(1.5 * RATE));
    EXPECT_GT(rmsOf(take.channels[0]), 0.01);
    EXPECT_FALSE(rig.engine().taping());
    EXPECT_FALSE(rig.controller().stop());

    rig.controller().disarm();
    s = rig.controller().snapshot();
    EXPECT_EQ(s.status, "INPUT DISARMED · TRACKS RELEASED");
    EXPECT_FALSE(s.armed);
    EXPECT_TRUE(s.devices.empty());
    EXPECT_FALSE(rig.engine().inputOpen());
    EXPECT_EQ(rig.engine().inputLevel(), 0.7);
    EXPECT_LT(rig.renderFor(1.5), 1e-4);
}

TEST(InputController, MisuseThrowsItsMessage) {
    Rig rig;
    auto message = [](const std::function<void()>& f) {
        try {
            f();
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
        return std::string("nothing thrown");
    };
    EXPECT_EQ(message([&] { rig.controller().toggleMonitor(); }),
              "Arm an input before monitoring.");
    EXPECT_EQ(message([&] { rig.controller().record(); }), "Arm an input before recording.");
    rig.controller().arm();
    rig.controller().arm();  // ignored while armed
    EXPECT_EQ(rig.capture().opened.size(), 1u);
    ASSERT_TRUE(rig.engine().startTape());
    EXPECT_EQ(message([&] { rig.controller().record(); }), "The tape head is already in use.");
    rig.engine().stopTape();
    rig.controller().record();
    EXPECT_EQ(message([&] { rig.controller().disarm(); }), "Stop the recording before disarming.");
    // Stopped before the tape caught a block.
    EXPECT_EQ(message([&] { rig.controller().stop(); }), "The recorder captured no audio.");
    EXPECT_EQ(rig.controller().snapshot().status, "RECORDING DELIVERY FAILED");
    EXPECT_EQ(rig.controller().snapshot().error, "The recorder captured no audio.");
    EXPECT_FALSE(rig.controller().snapshot().recording);
    EXPECT_TRUE(rig.delivered.empty());
}

TEST(InputController, OpenFailuresSayWhy) {
    struct Case {
        const char* refusal;
        const char* status;
    };
    for (const Case& c : {Case{"NotAllowedError", "MICROPHONE PERMISSION DENIED"},
                          Case{"NotReadableError", "INPUT COULD NOT OPEN"}}) {
        Rig rig;
        rig.capture().refuse = c.refusal;
        EXPECT_THROW(rig.controller().arm(), wa::InputOpenError);
        const InputSnapshot s = rig.controller().snapshot();
        EXPECT_EQ(s.status, c.status);
        EXPECT_EQ(s.error, c.refusal);
        EXPECT_FALSE(s.armed);
        EXPECT_FALSE(s.busy);
        EXPECT_FALSE(rig.engine().inputOpen());
        // The stored level is the monitor's, not the silent arming level.
        EXPECT_EQ(rig.engine().inputLevel(), 0.7);
    }
}

TEST(InputController, AChosenDevicePersistsAndOneThatFailsIsForgotten) {
    Rig rig(0.2);
    EXPECT_EQ(rig.controller().monitorLevel(), MIN_MONITOR_LEVEL);
    rig.controller().selectDevice("line");
    EXPECT_EQ(rig.store.getItem(INPUT_DEVICE_KEY), "line");
    rig.controller().arm();
    EXPECT_EQ(rig.engine().inputDeviceId(), "line");
    // Choosing another device while armed re-arms on it.
    rig.controller().selectDevice("mic");
    EXPECT_EQ(rig.capture().opened, (std::vector<std::string>{"line", "mic"}));
    EXPECT_TRUE(rig.controller().snapshot().armed);
    rig.controller().disarm();

    rig.controller().selectDevice("gone");
    rig.controller().arm();
    EXPECT_EQ(rig.engine().inputDeviceId(), "mic");
    EXPECT_EQ(rig.controller().snapshot().selectedDeviceId, "");
    EXPECT_FALSE(rig.store.getItem(INPUT_DEVICE_KEY).has_value());
}

TEST(InputController, DeviceChangesThatTakeTheLineDisarm) {
    {
        Rig rig;
        rig.controller().arm();
        rig.controller().toggleMonitor();
        rig.capture().ended = true;  // the device went away; the engine closes the line
        rig.renderFor(0.5);
        rig.onChange();
        const InputSnapshot s = rig.controller().snapshot();
        EXPECT_EQ(s.status, "ACTIVE INPUT REMOVED");
        EXPECT_EQ(s.error, "input-device-removed");
        EXPECT_FALSE(s.armed);
        EXPECT_TRUE(s.devices.empty());
        EXPECT_LT(rig.renderFor(1.5), 1e-4);
    }
    {
        Rig rig;
        rig.controller().selectDevice("line");
        rig.controller().arm();
        rig.controller().toggleMonitor();
        rig.capture().list.pop_back();  // "line" is unplugged
        rig.onChange();
        const InputSnapshot s = rig.controller().snapshot();
        EXPECT_EQ(s.status, "SELECTED INPUT REMOVED");
        EXPECT_EQ(s.error, "selected-device-removed");
        EXPECT_FALSE(rig.engine().inputOpen());
        EXPECT_LT(rig.renderFor(1.5), 1e-4);
    }
    {
        // A change that keeps the chosen device refreshes the list only; unarmed, nothing.
        Rig rig;
        rig.onChange();
        EXPECT_EQ(rig.controller().snapshot().status, "INPUT IDLE");
        rig.controller().arm();
        rig.capture().list.push_back({"usb", "USB interface"});
        rig.onChange();
        EXPECT_EQ(rig.controller().snapshot().devices.size(), 3u);
        EXPECT_TRUE(rig.controller().snapshot().armed);
        rig.controller().teardown();
        EXPECT_TRUE(rig.unwatched);
        EXPECT_FALSE(rig.engine().inputOpen());
    }
}

TEST(InputController, TheFilingIsReported) {
    struct Case {
        Filing answer;
        std::string status, error;
    };
    const std::string name = "tovutone-input-2026-12-14T01-02-03.wav";
    const Case cases[] = {{Filing{.filedName = "tovutone-input-2026-12-14T01-02-03 (2).wav"},
                           "FILED AS tovutone-input-2026-12-14T01-02-03 (2).wav", ""},
                          {Filing{.error = "disk full"}, "RECORDING DELIVERY FAILED", "disk full"},
                          {Filing{}, "RECORDING DELIVERY FAILED", "recording-failed"}};
    for (const Case& c : cases) {
        Rig rig;
        rig.answer = c.answer;
        rig.controller().arm();
        rig.controller().record();
        rig.renderFor(0.5);
        rig.controller().stop();
        EXPECT_EQ(rig.controller().snapshot().status, c.status);
        EXPECT_EQ(rig.controller().snapshot().error, c.error);
        EXPECT_FALSE(rig.controller().snapshot().busy);
    }
    EXPECT_EQ(AudioInputController::recordingName(WHEN), name);
}

}  // namespace
}  // namespace tovu::instrument

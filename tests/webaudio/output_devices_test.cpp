// The choice of an output device without a server: how a sink spec names one, where a stream
// opens for a remembered name, and the order the listener sees.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.h"
#include "webaudio/sinks/audio_sink.h"
#include "webaudio/sinks/output_devices.h"

namespace tovu::webaudio {
namespace {

TEST(SinkSpec, NamesTheKindAndItsArgument) {
    struct Case {
        const char* spec;
        const char* kind;
        const char* argument;
    };
    for (const Case& c :
         {Case{"device", "device", ""}, Case{"null", "null", ""},
          Case{"device:Phones", "device", "Phones"},
          Case{"device:Built-in Audio: Analog Stereo", "device", "Built-in Audio: Analog Stereo"},
          Case{"wav:/tmp/a.wav", "wav", "/tmp/a.wav"}, Case{"wav32:out.wav", "wav32", "out.wav"}}) {
        const SinkSpec parsed = parseSinkSpec(c.spec);
        EXPECT_EQ(parsed.kind, c.kind) << c.spec;
        EXPECT_EQ(parsed.argument, c.argument) << c.spec;
    }
    for (const char* refused : {"", "speaker", "device:", "wav:", "null:x", "jack:system"})
        EXPECT_THROW(parseSinkSpec(refused), core::TypeError) << refused;
}

const std::vector<OutputDevice> DEVICES{
    {"Built-in Audio Analog Stereo", true}, {"Phones", false}, {"phones", false}};

TEST(OutputChoice, FollowsTheDefaultUsesAConnectedNameAndFallsBackFromAnAbsentOne) {
    struct Case {
        const char* wanted;
        const char* device;
        bool fellBack;
    };
    for (const Case& c :
         {Case{"", "", false}, Case{"Phones", "Phones", false}, Case{"phones", "phones", false},
          Case{"Built-in Audio Analog Stereo", "Built-in Audio Analog Stereo", false},
          Case{"PHONES", "", true}, Case{"USB Headset", "", true}, Case{"Phones ", "", true}}) {
        const OutputChoice choice = resolveOutputDevice(DEVICES, c.wanted);
        EXPECT_EQ(choice.device, c.device) << '"' << c.wanted << '"';
        EXPECT_EQ(choice.fellBack, c.fellBack) << '"' << c.wanted << '"';
    }
    // No devices at all: a remembered name falls back, the default stays the default.
    EXPECT_TRUE(resolveOutputDevice({}, "Phones").fellBack);
    EXPECT_FALSE(resolveOutputDevice({}, "").fellBack);
}

TEST(OutputChoice, TheDefaultComesFirstAndTheOthersKeepTheirOrder) {
    const std::vector<OutputDevice> listed{
        {"HDMI", false}, {"Phones", false}, {"Speakers", true}, {"USB", false}};
    const std::vector<OutputDevice> shown = defaultFirst(listed);
    std::vector<std::string> names;
    for (const OutputDevice& device : shown) names.push_back(device.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Speakers", "HDMI", "Phones", "USB"}));
    EXPECT_TRUE(shown.front().isDefault);
    EXPECT_FALSE(shown[1].isDefault);
}

}  // namespace
}  // namespace tovu::webaudio

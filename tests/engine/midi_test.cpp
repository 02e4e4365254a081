// MIDI input through an injected backend: note-on and note-off by status byte, velocity 0 as a
// note-off, the engage gesture, device changes and the count text.
#include "engine/midi.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "engine/audio_engine.h"
#include "webaudio/offline_audio_context.h"

namespace tovu::engine {
namespace {

// Inputs and queued messages the test controls.
class FakeBackend final : public MidiBackend {
  public:
    std::vector<std::string>* names;
    std::deque<std::vector<std::uint8_t>>* queue;
    int* attaches;
    FakeBackend(std::vector<std::string>* n, std::deque<std::vector<std::uint8_t>>* q, int* a)
        : names(n), queue(q), attaches(a) {}
    std::vector<std::string> inputs() override { return *names; }
    void attach(const std::vector<std::string>&) override { ++*attaches; }
    bool take(MidiMessage& message) override {
        if (queue->empty()) return false;
        message.bytes = queue->front();
        queue->pop_front();
        return true;
    }
};

struct Heard {
    std::vector<std::string> events;
};

TEST(Midi, MessagesPlayReleaseAndEngage) {
    webaudio::OfflineAudioContext ctx(2, 4800, 48000);
    AudioEngine engine(ctx, {});
    Heard heard;
    std::vector<std::string> names{"keys"};
    std::deque<std::vector<std::uint8_t>> queue;
    int attaches = 0;
    std::vector<int> states;
    MidiInput midi(
        engine,
        {.onNote = [&](int n, double) { heard.events.push_back("note " + std::to_string(n)); },
         .onNoteOn = {},
         .onNoteOff = {},
         .onState = [&](int n) { states.push_back(n); },
         .onEngage = [&] { engine.engage(); }});
    EXPECT_EQ(midi.countText(), "N/A");
    const MidiInit init = midi.start(std::make_unique<FakeBackend>(&names, &queue, &attaches));
    EXPECT_TRUE(init.supported);
    EXPECT_EQ(attaches, 1);
    EXPECT_EQ(midi.countText(), "1 IN");

    // A note at standby engages first, then sounds under "legacy:" + note.
    queue.push_back({0x91, 60, 100});
    midi.poll();
    EXPECT_TRUE(engine.engaged());
    ASSERT_EQ(engine.playedVoices().held(), 1u);
    EXPECT_EQ(engine.playedVoices().voices()[0].id, "legacy:60");
    EXPECT_EQ(heard.events, std::vector<std::string>{"note 60"});
    // Velocity 0 is a note-off; 0x80 too; other messages are ignored.
    queue.push_back({0x91, 60, 0});
    queue.push_back({0x90, 62, 1});
    queue.push_back({0xB0, 64, 127});
    queue.push_back({0x80, 62, 64});
    queue.push_back({0x90, 64});
    midi.poll();
    EXPECT_EQ(engine.playedVoices().held(), 0u);
    EXPECT_EQ(heard.events.size(), 2u);

    // A device change re-attaches and reports the count.
    names = {};
    midi.poll(0.5);
    EXPECT_EQ(attaches, 1);
    midi.poll(0.6);
    EXPECT_EQ(attaches, 2);
    EXPECT_EQ(midi.countText(), "—");
    EXPECT_EQ(states, (std::vector<int>{1, 0}));
}

TEST(Midi, HooksTakeTheNotesAndNothingPlaysWithoutAGraph) {
    webaudio::OfflineAudioContext ctx(2, 4800, 48000);
    AudioEngine engine(ctx, {});
    std::vector<std::string> calls;
    MidiInput midi(engine,
                   {.onNote = {},
                    .onNoteOn =
                        [&](int n, double v, int ch) {
                            calls.push_back("on " + std::to_string(ch) + ":" + std::to_string(n) +
                                            " " + std::to_string(int(v * 127 + 0.5)));
                        },
                    .onNoteOff =
                        [&](int n, int ch) {
                            calls.push_back("off " + std::to_string(ch) + ":" + std::to_string(n));
                        },
                    .onState = {},
                    .onEngage = {}});
    // Nobody engages: the graph does not exist and the note is dropped.
    const std::uint8_t on[] = {0x93, 48, 64};
    midi.handle(on);
    EXPECT_TRUE(calls.empty());
    engine.build();
    midi.handle(on);
    const std::uint8_t off[] = {0x93, 48, 0};
    midi.handle(off);
    EXPECT_EQ(calls, (std::vector<std::string>{"on 3:48 64", "off 3:48"}));
    EXPECT_EQ(midiCountText(true, 0), "—");
    EXPECT_EQ(midiCountText(true, 2), "2 IN");
    EXPECT_EQ(midiCountText(false, 2), "N/A");
}

}  // namespace
}  // namespace tovu::engine

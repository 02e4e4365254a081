// update() and setBreath() run every display frame on the interface thread; they must not
// allocate. A counting global operator new guards that, so this test lives in its own program.
#include <gtest/gtest.h>

#include "audio_measure.h"
#include "engine/audio_engine.h"
#include "engine/breath.h"
#include "engine/suite_engine.h"

#include "support/counting_new.h"

using tovu::counting_new::allocations;

namespace tovu::engine {
namespace {

TEST(AudioEngineFrame, UpdateAndBreathCouplingDoNotAllocate) {
    testing::SteppedContext stepped;
    AudioEngine engine(stepped.ctx);
    BreathClock breath;
    SuiteEngine suite(engine);
    suite.select("noct-1");
    engine.engage();
    auto frame = [&] {
        breath.update(1.0 / 60);
        engine.update();
        engine.setBreath(breath.value());
        (void)engine.visualVoices();
        (void)engine.getWaveform();
    };
    // Warm-up: the parameters' bookkeeping reaches its steady size.
    for (int i = 0; i < 240; ++i) {
        frame();
        stepped.render(1.0 / 60);
    }
    long during = 0;
    for (int i = 0; i < 240; ++i) {
        const long before = allocations.load();
        frame();
        during += allocations.load() - before;
        stepped.render(1.0 / 60);
    }
    EXPECT_EQ(during, 0);
}

// With the audio clock standing still (a suspended device), frames keep coming; the
// per-frame targets replace each other instead of piling up.
TEST(AudioEngineFrame, AStalledClockDoesNotGrowTheTimeline) {
    testing::SteppedContext stepped;
    AudioEngine engine(stepped.ctx);
    engine.engage();
    stepped.render(0.1);
    stepped.ctx.suspend();
    for (int i = 0; i < 60; ++i) {
        engine.update();
        engine.setBreath(i % 2);
        stepped.render(1.0 / 60);
    }
    long during = 0;
    for (int i = 0; i < 600; ++i) {
        const long before = allocations.load();
        engine.update();
        engine.setBreath((i % 10) / 10.0);
        during += allocations.load() - before;
        stepped.render(1.0 / 60);
    }
    EXPECT_EQ(during, 0);
}

}  // namespace
}  // namespace tovu::engine

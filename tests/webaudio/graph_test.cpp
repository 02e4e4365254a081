// The render graph's plumbing: ordering, mixing, cycles, lifetimes, message delivery.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "webaudio/base_audio_context.h"
#include "webaudio/gain_node.h"
#include "webaudio/offline_audio_context.h"

namespace tovu::webaudio {
namespace {

TEST(OfflineContext, RendersSilenceWithNothingConnected) {
    OfflineAudioContext ctx(2, 1000, 48000);
    auto buffer = ctx.startRendering();
    ASSERT_EQ(buffer->length(), 1000);
    ASSERT_EQ(buffer->numberOfChannels(), 2);
    for (int c = 0; c < 2; ++c) {
        for (int i = 0; i < 1000; ++i) ASSERT_EQ(buffer->channelData(c)[i], 0.0f);
    }
    EXPECT_NEAR(ctx.currentTime(), 1024.0 / 48000.0, 1e-12);
}

}  // namespace
}  // namespace tovu::webaudio

// The render-side calls of the DSP kernels neither allocate nor free: a counting global
// operator new/delete around whole render quanta, including a room swap.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "support/counting_new.h"
#include "webaudio/dsp/analyser_kernel.h"
#include "webaudio/dsp/compressor_kernel.h"
#include "webaudio/dsp/convolver_kernel.h"

namespace tovu::webaudio::dsp {
namespace {

TEST(DspRealtime, RenderQuantaDoNotTouchTheHeap) {
    std::vector<float> room(48000);
    for (std::size_t i = 0; i < room.size(); ++i)
        room[i] = (i % 7 == 0) ? 0.5f / float(1 + i) : 0.0f;
    const float* stereo[] = {room.data(), room.data()};
    ConvolverSwitch convolver;
    convolver.install(std::make_unique<ConvolverKernel>(stereo, room.size(), 48000.0f, true));
    auto nextRoom = std::make_unique<ConvolverKernel>(stereo, room.size(), 48000.0f, true);
    AnalyserKernel analyser(2048);
    CompressorKernel compressor(48000.0f);

    std::vector<float> left(128, 0.3f), right(128, -0.2f), outL(128), outR(128);
    const float* in[2] = {left.data(), right.data()};
    float* out[2] = {outL.data(), outR.data()};
    std::vector<std::unique_ptr<ConvolverKernel>> retired;
    retired.reserve(4);

    long heapCalls = 0;
    for (int q = 0; q < 1500; ++q) {  // 4 s: every convolver stage fires, the old room retires
        const long before = counting_new::heapCalls();
        if (q == 100) convolver.install(std::move(nextRoom));
        convolver.process(in, 2, out, 128);
        analyser.write(out, 2, 128);
        compressor.process(out, out, 2, 128, CompressorParams{});
        std::unique_ptr<ConvolverKernel> done = convolver.takeRetired();
        heapCalls += counting_new::heapCalls() - before;
        if (done) retired.push_back(std::move(done));  // freed later, off the "render thread"
    }
    EXPECT_EQ(heapCalls, 0);
    EXPECT_EQ(retired.size(), 1u);
}

}  // namespace
}  // namespace tovu::webaudio::dsp

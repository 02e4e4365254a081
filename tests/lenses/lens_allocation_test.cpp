// A lens frame must not allocate in the lenses' own code: the grains, pulses and geometry are
// preallocated. The frames run on a canvas that draws nothing, so only lens code is counted.
#include <gtest/gtest.h>

#include <filesystem>

#include "lens_test_support.h"
#include "lenses/lens_list.h"
#include "lenses/specimen_lens.h"
#include "support/counting_new.h"

namespace tovu::lenses {
namespace {

TEST(LensAllocation, DrawnLensesAllocateNothingPerFrame) {
    auto lenses = createLenses(LensOptions{5, 5, 5});
    for (auto& lens : lenses) lens->init();
    testing::NullCanvas canvas;
    std::vector<Poke> pokes{{300, 200, 0.1, 0}, {600, 400, 1.2, 0}};
    auto state = testing::sounding(testing::fifth(), 0.6, 0.5);
    state.pokes = pokes;
    state.engine = testing::defaultEngine();
    const std::vector<double> chord{136.10, 170.1, 204.15, 255.2, 272.2};
    const std::vector<std::uint8_t> spectrum(1024, 100);
    state.engine.suiteActive = true;
    state.engine.suiteFreqs = chord;
    state.engine.spectrum = spectrum;
    state.engine.beat = 6;
    for (const int index : {FIELD_LENS, TOPOLOGY_LENS, ORBITAL_LENS, CYMATICS_LENS, NEURAL_LENS,
                            MAGNETIC_LENS, BREATH_LENS, CONSOLE_LENS, CHAIN_LENS, SPATIAL_LENS}) {
        Lens& lens = *lenses[static_cast<std::size_t>(index)];
        for (int i = 0; i < 120; ++i) {  // warm up: pulses launched, grains settling
            state.t += state.dt;
            lens.render(canvas, 1440, 900, state);
        }
        const long before = counting_new::allocations.load();
        for (int i = 0; i < 60; ++i) {
            state.t += state.dt;
            lens.render(canvas, 1440, 900, state);
        }
        EXPECT_EQ(counting_new::allocations.load() - before, 0)
            << LENSES[static_cast<std::size_t>(index)].name;
    }
}

// SPECIMEN reads its frames while they arrive; once they are in, turning, retinting and
// blurring the bloom all reuse their buffers.
TEST(LensAllocation, SpecimenAllocatesNothingOnceItsFramesAreIn) {
    testing::ensureGuiApplication();
    SpecimenLens lens(std::filesystem::path(TOVU_TEST_DATA_DIR).parent_path().parent_path() /
                      "assets");
    lens.init();
    testing::NullCanvas canvas;
    std::vector<Poke> pokes{{300, 200, 0.01, 0}};
    auto state = testing::sounding(testing::fifth(), 0.9, 0.5);
    state.pokes = pokes;
    for (int i = 0; i < 60 && lens.loaded() < SPECIMEN_FRAMES; ++i) {
        state.t += state.dt;
        lens.render(canvas, 1440, 900, state);
    }
    ASSERT_EQ(lens.loaded(), SPECIMEN_FRAMES);
    const int firstFrame = lens.frameIndex();
    const long before = counting_new::allocations.load();
    for (int i = 0; i < 120; ++i) {
        state.t += state.dt;
        state.amp = i % 40 < 20 ? 0.9 : 0.3;  // the pigment turns between amber and iron
        lens.render(canvas, 1440, 900, state);
    }
    EXPECT_EQ(counting_new::allocations.load() - before, 0);
    EXPECT_NE(lens.frameIndex(), firstFrame);  // frames changed, so the tint was rebuilt
}

}  // namespace
}  // namespace tovu::lenses

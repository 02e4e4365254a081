// A lens frame must not allocate in the lenses' own code: the grains, pulses and geometry are
// preallocated. The frames run on a canvas that draws nothing, so only lens code is counted.
#include <gtest/gtest.h>

#include "lens_test_support.h"
#include "lenses/lens_list.h"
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
    for (const int index : {FIELD_LENS, NEURAL_LENS, CYMATICS_LENS}) {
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

}  // namespace
}  // namespace tovu::lenses

#pragma once
// Turns the control thread's picture of the graph into a RenderPlan: render order, cycles
// broken at delays (a delay inside a cycle is split into its writer and its reader, so the
// reader yields the previous quanta's input), and cycles without a delay muted.
#include <cstdint>
#include <memory>
#include <vector>

#include "webaudio/render_graph.h"

namespace tovu::webaudio {

struct TopologyVertex {
    int32_t slot;
    uint32_t generation;
    int32_t inputs;            // node inputs of this slot's processor
    int32_t delayReader = -1;  // for a delay's writer: the slot of its reader
};

struct TopologyEdge {
    int32_t fromSlot;
    int32_t output;
    int32_t toSlot;
    int32_t input;  // node input index, or -1 for a parameter
    int32_t param;  // parameter index when input is -1
};

std::unique_ptr<RenderPlan> buildRenderPlan(const std::vector<TopologyVertex>& vertices,
                                            const std::vector<TopologyEdge>& edges);

}  // namespace tovu::webaudio

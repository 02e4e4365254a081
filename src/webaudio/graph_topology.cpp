#include "webaudio/graph_topology.h"

#include <algorithm>
#include <unordered_map>

namespace tovu::webaudio {
namespace {

struct Components {
    std::vector<int> component;  // per vertex
    std::vector<int> size;       // per component
    std::vector<int> emitted;    // components in Tarjan's emission order (sinks first)
};

// Tarjan's strongly connected components, iterative so a long chain cannot exhaust the stack.
Components findComponents(const std::vector<std::vector<int>>& adjacency) {
    const int n = static_cast<int>(adjacency.size());
    Components out;
    out.component.assign(static_cast<size_t>(n), -1);
    std::vector<int> index(static_cast<size_t>(n), -1), low(static_cast<size_t>(n), 0);
    std::vector<char> onStack(static_cast<size_t>(n), 0);
    std::vector<int> stack;
    std::vector<std::pair<int, size_t>> call;
    int counter = 0;
    for (int root = 0; root < n; ++root) {
        if (index[static_cast<size_t>(root)] >= 0) continue;
        call.emplace_back(root, 0);
        while (!call.empty()) {
            auto& [v, next] = call.back();
            const auto uv = static_cast<size_t>(v);
            if (next == 0 && index[uv] < 0) {
                index[uv] = low[uv] = counter++;
                stack.push_back(v);
                onStack[uv] = 1;
            }
            if (next < adjacency[uv].size()) {
                const int w = adjacency[uv][next++];
                const auto uw = static_cast<size_t>(w);
                if (index[uw] < 0) {
                    call.emplace_back(w, 0);
                } else if (onStack[uw]) {
                    low[uv] = std::min(low[uv], index[uw]);
                }
                continue;
            }
            if (low[uv] == index[uv]) {
                const int id = static_cast<int>(out.size.size());
                int count = 0;
                int w = -1;
                do {
                    w = stack.back();
                    stack.pop_back();
                    onStack[static_cast<size_t>(w)] = 0;
                    out.component[static_cast<size_t>(w)] = id;
                    ++count;
                } while (w != v);
                out.size.push_back(count);
                out.emitted.push_back(id);
            }
            const int finished = v;
            call.pop_back();
            if (!call.empty()) {
                const auto parent = static_cast<size_t>(call.back().first);
                low[parent] = std::min(low[parent], low[static_cast<size_t>(finished)]);
            }
        }
    }
    return out;
}

}  // namespace

std::unique_ptr<RenderPlan> buildRenderPlan(const std::vector<TopologyVertex>& vertices,
                                            const std::vector<TopologyEdge>& edges) {
    const int n = static_cast<int>(vertices.size());
    std::unordered_map<int32_t, int> vertexOf;
    for (int i = 0; i < n; ++i) vertexOf[vertices[static_cast<size_t>(i)].slot] = i;

    std::vector<std::vector<int>> adjacency(static_cast<size_t>(n));
    std::vector<char> selfLoop(static_cast<size_t>(n), 0);
    for (const TopologyEdge& e : edges) {
        const int from = vertexOf.at(e.fromSlot), to = vertexOf.at(e.toSlot);
        adjacency[static_cast<size_t>(from)].push_back(to);
        if (from == to) selfLoop[static_cast<size_t>(from)] = 1;
    }
    // A delay orders its writer before its reader unless that closes a cycle.
    std::vector<std::pair<int, int>> delays;
    for (int i = 0; i < n; ++i) {
        const TopologyVertex& v = vertices[static_cast<size_t>(i)];
        if (v.delayReader < 0) continue;
        const int reader = vertexOf.at(v.delayReader);
        delays.emplace_back(i, reader);
        adjacency[static_cast<size_t>(i)].push_back(reader);
    }
    Components comps = findComponents(adjacency);
    std::vector<char> readerInCycle(static_cast<size_t>(n), 0);
    bool split = false;
    for (auto [writer, reader] : delays) {
        if (comps.component[static_cast<size_t>(writer)] !=
            comps.component[static_cast<size_t>(reader)]) {
            continue;
        }
        auto& list = adjacency[static_cast<size_t>(writer)];
        list.erase(std::find(list.begin(), list.end(), reader));
        readerInCycle[static_cast<size_t>(reader)] = 1;
        split = true;
    }
    if (split) comps = findComponents(adjacency);

    // Render order: components from sources to sinks, the reverse of Tarjan's emission.
    std::vector<std::vector<int>> members(comps.size.size());
    for (int v = 0; v < n; ++v)
        members[static_cast<size_t>(comps.component[static_cast<size_t>(v)])].push_back(v);
    std::vector<int> order;
    order.reserve(static_cast<size_t>(n));
    for (auto it = comps.emitted.rbegin(); it != comps.emitted.rend(); ++it) {
        for (int v : members[static_cast<size_t>(*it)]) order.push_back(v);
    }

    // Group incoming edges by target vertex.
    std::vector<std::vector<const TopologyEdge*>> incoming(static_cast<size_t>(n));
    for (const TopologyEdge& e : edges)
        incoming[static_cast<size_t>(vertexOf.at(e.toSlot))].push_back(&e);

    auto plan = std::make_unique<RenderPlan>();
    plan->nodes.reserve(static_cast<size_t>(n));
    for (int v : order) {
        const TopologyVertex& vertex = vertices[static_cast<size_t>(v)];
        const int comp = comps.component[static_cast<size_t>(v)];
        RenderPlan::Node node{};
        node.slot = vertex.slot;
        node.generation = vertex.generation;
        node.muted = comps.size[static_cast<size_t>(comp)] > 1 || selfLoop[static_cast<size_t>(v)];
        node.inCycle = readerInCycle[static_cast<size_t>(v)] != 0;
        node.inputBegin = static_cast<int32_t>(plan->inputs.size());
        node.inputCount = vertex.inputs;
        auto& in = incoming[static_cast<size_t>(v)];
        auto addConnection = [&](const TopologyEdge& e) {
            const TopologyVertex& src = vertices[static_cast<size_t>(vertexOf.at(e.fromSlot))];
            plan->connections.push_back({src.slot, src.generation, e.output});
        };
        for (int i = 0; i < vertex.inputs; ++i) {
            RenderPlan::Input input{static_cast<int32_t>(plan->connections.size()), 0};
            for (const TopologyEdge* e : in) {
                if (e->input != i) continue;
                addConnection(*e);
                ++input.connectionCount;
            }
            plan->inputs.push_back(input);
        }
        std::vector<int32_t> params;
        for (const TopologyEdge* e : in) {
            if (e->input < 0) params.push_back(e->param);
        }
        std::sort(params.begin(), params.end());
        params.erase(std::unique(params.begin(), params.end()), params.end());
        node.paramBegin = static_cast<int32_t>(plan->params.size());
        node.paramCount = static_cast<int32_t>(params.size());
        for (int32_t p : params) {
            RenderPlan::ParamInput input{p, static_cast<int32_t>(plan->connections.size()), 0};
            for (const TopologyEdge* e : in) {
                if (e->input >= 0 || e->param != p) continue;
                addConnection(*e);
                ++input.connectionCount;
            }
            plan->params.push_back(input);
        }
        plan->nodes.push_back(node);
    }
    return plan;
}

}  // namespace tovu::webaudio

/*
 * Runs the cycle: a lane-major grid of cell intensities swept one step per eighth note, each step
 * turned by cycleStepPatch into a PerfStep handed to the CycleTarget. update() accumulates frame
 * time and applies every step boundary it crosses; release() sends an empty step exactly once
 * after a step was applied, when the loop stops, or the target is not engaged or not built. The
 * grid and the on switch live in the caller's CycleState, so edits, serialization and loading all
 * act on that shared state, while the step index, timer and applied flag stay private to the
 * sweep.
 */
#include "engine/cycle.h"

#include <algorithm>
#include <cmath>

#include "core/hash.h"
#include "core/js_value.h"
#include "core/json_read.h"
#include "engine/suite_engine.h"

namespace tovu::engine {
namespace {

constexpr int STEPS = static_cast<int>(CYCLE_STEPS);
constexpr int LANES = static_cast<int>(CYCLE_LANES);

// Not a number reads as 0; infinities clamp like any other number.
double clamp01(double v) {
    // std::clamp alone would pass NaN through, so it is mapped to 0 first.
    return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0);
}

bool inGrid(int r, int c) {
    return r >= 0 && r < LANES && c >= 0 && c < STEPS;
}

std::size_t index(int r, int c) {
    // Lane-major: lane 3, step 5 is cell 3·16 + 5 = 53.
    return static_cast<std::size_t>(r * STEPS + c);
}

}  // namespace

double cycleStepDur(double bpm) {
    // At 120 bpm a step lasts 60/120/2 = 0.25 s.
    return 60 / bpm / 2;
}

PerfStep cycleStepPatch(const std::vector<double>& grid, int c) {
    const auto lane = [&](int r) {
        const std::size_t i = index(r, c);
        // A grid shorter than expected reads as unpainted instead of out of bounds.
        return i < grid.size() ? grid[i] : 0.0;
    };
    PerfStep p;
    p.gateDip = lane(0);
    // A fully painted aperture cell leaves 1 − 0.82 = 0.18 of the cutoff; an unpainted one leaves
    // it at 1.
    p.cutoffMul = 1 - CYCLE_APERTURE_DEPTH * lane(1);
    p.echoAdd = CYCLE_ECHO_ADD * lane(2);
    p.chamberAdd = CYCLE_CHAMBER_ADD * lane(3);
    p.driveDelta = CYCLE_DRIVE_ADD * lane(4);
    p.shimmerAdd = CYCLE_SHIMMER_ADD * lane(5);
    return p;
}

CycleEngine::CycleEngine(CycleState& state, CycleTarget& target, const SuiteEngine& tempo)
    : state_(state), target_(target), tempo_(tempo) {
    // A grid of the wrong size is replaced by an empty one, so the index arithmetic below always
    // stays inside the vector.
    if (state_.grid.size() != CYCLE_GRID_SIZE) state_.grid.assign(CYCLE_GRID_SIZE, 0.0);
}

double CycleEngine::cell(int r, int c) const {
    return inGrid(r, c) ? state_.grid[index(r, c)] : 0.0;
}

void CycleEngine::setCell(int r, int c, double v) {
    if (inGrid(r, c)) state_.grid[index(r, c)] = clamp01(v);
}

void CycleEngine::clearRow(int r) {
    if (r < 0 || r >= LANES) return;
    std::fill_n(state_.grid.begin() + r * STEPS, STEPS, 0.0);
}

void CycleEngine::clear() {
    std::fill(state_.grid.begin(), state_.grid.end(), 0.0);
}

void CycleEngine::setOn(bool on) {
    state_.on = on;
    if (!on) {
        // −1 makes the first step after restarting step 0.
        step_ = -1;
        timer_ = 0;
        release();
    }
}

double CycleEngine::stepDur() const {
    return cycleStepDur(tempo_.bpm());
}

void CycleEngine::release() {
    // The flag keeps a stopped or idle loop from sending an empty step on every frame.
    if (!applied_) return;
    applied_ = false;
    target_.applyPerf(std::nullopt, stepDur());
}

void CycleEngine::update(double dt) {
    if (!state_.on) {
        // The switch may also have been thrown by a recipe, which writes the state directly.
        step_ = -1;
        timer_ = 0;
        release();
        return;
    }
    // Without a sounding chain the modulation is let go, but the step and timer keep their values.
    if (!target_.engaged() || !target_.built()) {
        release();
        return;
    }
    if (!std::isfinite(dt) || dt <= 0) return;
    const double dur = stepDur();
    timer_ += dt;
    // A long frame applies each step it crossed in turn; at 0.25 s steps, a timer of 0.2 plus dt
    // 0.1 advances one step and leaves 0.05.
    while (timer_ >= dur) {
        timer_ -= dur;
        step_ = (step_ + 1) % STEPS;
        target_.applyPerf(cycleStepPatch(state_.grid, step_), dur);
        applied_ = true;
    }
}

CycleState serializeCycle(const CycleState& state) {
    CycleState out;
    out.on = state.on;
    for (std::size_t i = 0; i < out.grid.size() && i < state.grid.size(); ++i)
        out.grid[i] = core::roundHalfUp(state.grid[i] * 100) / 100;
    return out;
}

void loadCycleState(CycleState& state, const std::optional<std::vector<double>>& grid, bool on) {
    // A grid of any other size leaves the current grid untouched; only the switch is written.
    if (grid && grid->size() == CYCLE_GRID_SIZE) {
        state.grid.resize(CYCLE_GRID_SIZE);
        for (std::size_t i = 0; i < CYCLE_GRID_SIZE; ++i) state.grid[i] = clamp01((*grid)[i]);
    }
    state.on = on;
}

CycleState CycleEngine::serialized() const {
    return serializeCycle(state_);
}

core::Json CycleEngine::serialize() const {
    const CycleState s = serialized();
    core::Json grid = core::Json::array();
    for (double v : s.grid) grid.push_back(v);
    return core::Json{{"on", s.on}, {"grid", std::move(grid)}};
}

void CycleEngine::load(const core::Json* data) {
    if (data == nullptr) return;
    std::optional<std::vector<double>> grid;
    const core::Json* cells = core::jsonMember(*data, "grid");
    if (cells != nullptr && cells->is_array() && cells->size() == CYCLE_GRID_SIZE) {
        grid.emplace();
        // Each element is converted with toNumber; loadCycleState clamps it.
        for (const core::Json& cell : *cells) grid->push_back(core::toNumber(&cell));
    }
    load(grid, core::isTruthy(core::jsonMember(*data, "on")));
}

void CycleEngine::load(const std::optional<std::vector<double>>& grid, bool on) {
    loadCycleState(state_, grid, on);
    // setOn resets the sweep and releases the modulation when the loaded switch is off.
    setOn(on);
}

}  // namespace tovu::engine

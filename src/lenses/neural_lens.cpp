#include "lenses/neural_lens.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "lenses/common.h"
#include "lenses/lens_list.h"
#include "lenses/noise.h"

namespace tovu::lenses {
namespace {

constexpr double TAU = 2 * std::numbers::pi;
constexpr int TRUNKS = 7;
constexpr int STEPS_PER_BRANCH = 6;
constexpr int MAX_DEPTH = 5;
constexpr double MIN_BRANCH_LENGTH = 0.03;
constexpr double WAKE_LENGTH = 0.05;
constexpr int WAKE_POINTS = 6;
// Pulses alive at once stay far below this in practice (a few per second, ~3 s of life); the
// reserve keeps launching from allocating during a frame.
constexpr std::size_t PULSE_RESERVE = 1024;
constexpr std::uint32_t NEURAL_BIT = 1u << NEURAL_LENS;
constexpr canvas::Font LABEL_FONT{9, canvas::FontFamily::Monospace, false};

std::uint32_t randomDeviceSeed() {
    std::random_device device;
    return device();
}

}  // namespace

NeuralLens::NeuralLens(std::optional<int> seed, std::optional<std::uint32_t> randomSeed)
    : Lens(LENSES[NEURAL_LENS]),
      seed_(seed ? std::clamp(*seed, 0, 999) : static_cast<int>(randomDeviceSeed() % 1000)),
      random_(randomSeed ? *randomSeed : randomDeviceSeed()) {}

void NeuralLens::init() {
    paths_.clear();
    branches_.clear();
    pulses_.clear();
    pulses_.reserve(PULSE_RESERVE);
    counter_ = 0;
    const double s = seed_;
    for (int t = 0; t < TRUNKS; ++t) {
        const double angle = t / static_cast<double>(TRUNKS) * TAU + 0.7 * rand(t, s);
        const double length = 0.16 + 0.06 * rand(t + 40, s);
        grow(Point{0, 0}, angle, length, 0, {Point{0, 0}});
    }
    for (Branch& branch : branches_) {
        branch.path.moveTo(branch.points[0].x, branch.points[0].y);
        for (std::size_t i = 1; i < branch.points.size(); ++i) {
            branch.path.lineTo(branch.points[i].x, branch.points[i].y);
        }
    }
    for (auto& path : paths_) {
        path.cum.assign(1, 0.0);
        for (std::size_t i = 1; i < path.points.size(); ++i) {
            const double dx = path.points[i].x - path.points[i - 1].x;
            const double dy = path.points[i].y - path.points[i - 1].y;
            path.cum.push_back(path.cum.back() + std::hypot(dx, dy));
        }
        path.total = path.cum.back();
    }
}

// Depth first: each child's whole subtree draws its random numbers before the next sibling.
int NeuralLens::grow(Point from, double angle, double length, int depth,
                     const std::vector<Point>& trail) {
    std::vector<Point> points = trail;
    const std::size_t branch = branches_.size();
    branches_.push_back(Branch{});
    branches_[branch].points[0] = from;
    Point p = from;
    for (int step = 0; step < STEPS_PER_BRANCH; ++step) {
        angle += (rand(counter_++, seed_) - 0.5) * 0.55;
        p.x += std::cos(angle) * length / STEPS_PER_BRANCH;
        p.y += std::sin(angle) * length / STEPS_PER_BRANCH;
        points.push_back(p);
        branches_[branch].points[static_cast<std::size_t>(step) + 1] = p;
    }
    int terminals = 0;
    if (depth >= MAX_DEPTH || length < MIN_BRANCH_LENGTH) {
        paths_.push_back(ArborPath{std::move(points), {}, 0});
        terminals = 1;
    } else {
        const int children = rand(counter_++, seed_) > 0.72 ? 3 : 2;
        for (int k = 0; k < children; ++k) {
            const double spread = 0.5 + 0.5 * rand(counter_++, seed_);
            const double factor = 0.62 + 0.16 * rand(counter_++, seed_);
            terminals += grow(p, angle + (k - (children - 1) / 2.0) * spread, length * factor,
                              depth + 1, points);
        }
    }
    branches_[branch].paths = terminals;
    return terminals;
}

// The resting arbor is every path stroked at `alpha`; paths share their trunks, so a branch
// under k paths is covered k times: 1 − (1 − alpha)^k. Stroking each branch once at that
// opacity gives the same picture for a quarter of the segments. The branches are kept paths in
// arbor units: the arbor never changes shape, so the canvas can keep their coverage.
void NeuralLens::drawArbor(canvas::Canvas2D& ctx, double cx, double cy, double scale,
                           double alpha) {
    ctx.save();
    ctx.translate(cx, cy);
    ctx.scale(scale, scale);
    ctx.setLineWidth(1 / scale);
    for (const Branch& branch : branches_) {
        ctx.setStrokeStyle(wash(PIG.sage, 1 - std::pow(1 - alpha, branch.paths)));
        ctx.stroke(branch.path);
    }
    ctx.restore();
}

NeuralLens::Point NeuralLens::positionAt(const ArborPath& path, double dist) {
    if (path.points.empty()) return {};
    if (dist <= 0 || path.points.size() == 1) return path.points.front();
    if (dist >= path.total) return path.points.back();
    // The segment whose start lies below dist and whose end is at or above it.
    const auto it = std::lower_bound(path.cum.begin() + 1, path.cum.end(), dist);
    const auto i = static_cast<std::size_t>(it - path.cum.begin());
    const double span = std::max(1e-6, path.cum[i] - path.cum[i - 1]);
    const double u = (dist - path.cum[i - 1]) / span;
    const Point& a = path.points[i - 1];
    const Point& b = path.points[i];
    return {a.x + (b.x - a.x) * u, a.y + (b.y - a.y) * u};
}

double NeuralLens::firingRate(const LiveState& state) {
    for (const auto& voice : state.voices) {
        if (!voice.on) continue;
        return state.amp * (2 + 3 * voice.freq / DEFAULT_CARRIER_HZ) *
               (0.6 + 0.6 * state.breath.value);
    }
    return 0;
}

void NeuralLens::launch(double speed) {
    if (paths_.empty()) return;
    std::uniform_int_distribution<std::size_t> pick(0, paths_.size() - 1);
    pulses_.push_back(Pulse{pick(random_), 0, speed, 1});
}

void NeuralLens::render(canvas::Canvas2D& ctx, double w, double h, const LiveState& state) {
    const double b = state.breath.value;
    const double scale = 0.92 * std::min(w, h);
    const double cx = w / 2;
    const double cy = h / 2;

    dissolve(ctx, w, h, 0.10);

    drawArbor(ctx, cx, cy, scale, 0.10 + 0.05 * b);

    emitAccum_ += firingRate(state) * state.dt;
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    while (emitAccum_ > 1) {
        emitAccum_ -= 1;
        launch(0.10 + 0.06 * unit(random_));
    }
    for (Poke& poke : state.pokes) {
        if ((poke.answered & NEURAL_BIT) != 0) continue;
        poke.answered |= NEURAL_BIT;
        launch(0.18);
    }

    drawPulses(ctx, cx, cy, scale, state.dt);

    star(ctx, cx, cy, 6 + 3 * b, PIG.sage, 0.3 + 0.6 * state.amp);

    char label[64];
    std::snprintf(label, sizeof label, "ARBOR %zu · PULSES %zu", paths_.size(), pulses_.size());
    ctx.setFillStyle(wash(PIG.ash, 0.6));
    ctx.setFont(LABEL_FONT);
    ctx.setTextAlign(canvas::TextAlign::Left);
    ctx.fillText(label, 16, h - 14);
}

void NeuralLens::drawPulses(canvas::Canvas2D& ctx, double cx, double cy, double scale, double dt) {
    const double decay = std::pow(0.35, dt);
    for (std::size_t i = pulses_.size(); i-- > 0;) {
        Pulse& pulse = pulses_[i];
        pulse.dist += pulse.speed * dt;
        pulse.energy *= decay;
        const ArborPath& path = paths_[pulse.path];
        if (pulse.dist > path.total || pulse.energy < 0.03) {
            pulses_.erase(pulses_.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        const double from = std::max(0.0, pulse.dist - WAKE_LENGTH);
        ctx.setLineWidth(1.5);
        ctx.setStrokeStyle(wash(PIG.sage, 0.7 * pulse.energy));
        ctx.beginPath();
        for (int k = 0; k < WAKE_POINTS; ++k) {
            const double d = from + (pulse.dist - from) * k / (WAKE_POINTS - 1);
            const Point p = positionAt(path, d);
            if (k == 0) {
                ctx.moveTo(cx + p.x * scale, cy + p.y * scale);
            } else {
                ctx.lineTo(cx + p.x * scale, cy + p.y * scale);
            }
        }
        ctx.stroke();
        const Point head = positionAt(path, pulse.dist);
        star(ctx, cx + head.x * scale, cy + head.y * scale, 2.5, PIG.sage, pulse.energy);
    }
}

}  // namespace tovu::lenses

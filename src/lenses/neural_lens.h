#pragma once
// NEURAL: the sound as propagation through a living network. A dendritic arbor grown once at
// start-up around one cell body; the sounding field launches pulses that travel outward and
// fade, and every poke injects one fast pulse.
#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "lenses/lens.h"

namespace tovu::lenses {

class NeuralLens final : public Lens {
  public:
    struct Point {
        double x = 0;
        double y = 0;
    };
    // One polyline from the cell body through its ancestors' segments to one terminal.
    struct ArborPath {
        std::vector<Point> points;
        std::vector<double> cum;  // cumulative lengths, starting at 0
        double total = 0;
    };
    struct Pulse {
        std::size_t path = 0;
        double dist = 0;   // arbor units travelled
        double speed = 0;  // arbor units per second
        double energy = 1;
    };

    // seed: the arbor's seed (0 ... 999), drawn from the random device when unset;
    // randomSeed: path choice and pulse speeds.
    explicit NeuralLens(std::optional<int> seed = std::nullopt,
                        std::optional<std::uint32_t> randomSeed = std::nullopt);

    void init() override;
    void render(canvas::Canvas2D& ctx, double w, double h, const LiveState& state) override;

    // One grown branch: its start and six steps, and how many paths (terminals) run along it.
    struct Branch {
        std::array<Point, 7> points;
        int paths = 0;
        canvas::Path2D path;  // the points in arbor units, kept for drawing every frame
    };

    int seed() const { return seed_; }
    const std::vector<Branch>& branches() const { return branches_; }
    const std::vector<ArborPath>& paths() const { return paths_; }
    const std::vector<Pulse>& pulses() const { return pulses_; }

    // The point at distance `dist` along a path (clamped to its ends).
    static Point positionAt(const ArborPath& path, double dist);
    // Pulses per second for this frame's state (0 when no voice sounds).
    static double firingRate(const LiveState& state);

  private:
    // Grows one branch and its subtree; returns the number of terminals below it.
    int grow(Point from, double angle, double length, int depth, const std::vector<Point>& trail);
    void drawArbor(canvas::Canvas2D& ctx, double cx, double cy, double scale, double alpha);
    void launch(double speed);
    void drawPulses(canvas::Canvas2D& ctx, double cx, double cy, double scale, double dt);

    int seed_ = 0;
    int counter_ = 0;
    std::vector<ArborPath> paths_;
    std::vector<Branch> branches_;
    std::vector<Pulse> pulses_;
    double emitAccum_ = 0;
    std::mt19937 random_;
};

}  // namespace tovu::lenses

#pragma once
// CYMATICS: sand on a vibrating circular plate. Each of the strongest sounding voices adds
// its own mode, Φ(r, θ) = Σ w·cos(k·π·r)·cos(m·θ), with the ring count k read from its pitch
// and the petal count m from its ratio to the loudest voice; grains jump where the plate moves
// and settle on the nodal lines.
//
// A frame allocates nothing: positions live in flat float arrays, grains at rest are listed by
// index in a preallocated array, and the marks go out in two batched fills.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/hash.h"
#include "lenses/lens.h"

namespace tovu::lenses {

class CymaticsLens final : public Lens {
  public:
    static constexpr std::size_t N = 5600;
    static constexpr double FMIN = 40;
    static constexpr double FMAX = 1600;
    static constexpr std::size_t VOICES = 3;
    static constexpr double SETTLED = 0.12;

    struct Slot {
        double w = 0;
        double k = 3;
        int m = 0;
        int mPrev = 0;
        double mix = 1;
        double freq = 0;
        bool hasFreq = false;  // has read a frequency at least once
    };
    struct Mode {
        double k = 0;
        int m = 0;
    };

    explicit CymaticsLens(std::optional<std::uint32_t> randomSeed = std::nullopt);

    void init() override;
    void render(canvas::Canvas2D& ctx, double w, double h, const LiveState& state) override;

    // The mode a voice at freq aims for, beside the loudest voice at `carrier`.
    static Mode modeFor(double freq, double carrier);
    // Reads this frame's voices into the slots; true when at least one voice is live.
    bool readModes(std::span<const VoiceRecord> voices, double dt);
    // The plate displacement at (x, y) in plate units (the unit disc).
    double plate(double x, double y) const;

    const std::array<Slot, VOICES>& modeSlots() const { return slots_; }
    double drive() const { return drive_; }
    std::span<const float> grainX() const { return xs_; }
    std::span<const float> grainY() const { return ys_; }
    // Grains counted at rest on a nodal line in the last frame.
    std::size_t restingCount() const { return restingCount_; }

  private:
    // The slots that weigh in (w ≥ 0.005), flattened for the grain loop.
    struct ActiveMode {
        float w;
        float kPi;
        int m;
        int mPrev;
        float mix;
    };
    void prepareModes();
    float plateFast(float x, float y) const;
    void placeOnDisc(std::size_t i, double u1, double u2);
    float jitter(float amount);
    void moveGrains(bool field);
    void shakeAtPokes(std::span<const Poke> pokes, double cx, double cy, double radius);
    void drawReadings(canvas::Canvas2D& ctx, double w, double h);
    const canvas::Path2D& rim(double cx, double cy, double radius);

    std::vector<float> xs_;
    std::vector<float> ys_;
    std::vector<std::uint32_t> resting_;
    std::vector<canvas::Rect> marks_;
    std::size_t restingCount_ = 0;
    std::array<Slot, VOICES> slots_{};
    std::array<ActiveMode, VOICES> active_{};
    std::size_t activeCount_ = 0;
    int maxM_ = 0;
    double drive_ = 0;
    core::Mulberry32 random_;
    canvas::Path2D rim_;
    std::array<double, 3> rimAt_{-1, -1, -1};  // centre and radius the rim was made for
};

}  // namespace tovu::lenses

#pragma once
// SPATIAL: the field as a room around the head, top-down and head-centred. Every sounding
// voice is a source placed by its interaural balance (up to 60° either side of front) and its
// level (the louder, the closer); echoes trail down each ray, the chamber inks the wall and a
// binaural beat is engraved between the ears. Dragging a bank voice sets its pan, dragging a
// chord note sets the suite's spread.
#include <array>
#include <numbers>
#include <optional>

#include "lenses/lens.h"

namespace tovu::lenses {

class SpatialLens final : public Lens {
  public:
    static constexpr double AZ = std::numbers::pi / 3;  // pan ±1 is ±60°
    static constexpr double GRAB = 26;
    static constexpr std::size_t BANK = 3;
    static constexpr std::size_t SUITE = 5;
    static constexpr std::size_t NOTES = 24;  // played notes placed; more share the centre
    static constexpr std::size_t MAX_SOURCES = BANK + SUITE + NOTES;

    enum class Kind { Bank, Suite, Note };
    struct Source {
        Kind kind = Kind::Bank;
        std::size_t index = 0;  // bank index, chord note or played note
        double freq = 0;
        double level = 0;
        double pan = 0;     // placed pan (with drift)
        double setPan = 0;  // as set, for the label
        double x = 0, y = 0;
        double distance = 0;
    };

    SpatialLens();

    void bind(LensBindings& bindings) override;
    void init() override;
    void render(canvas::Canvas2D& ctx, double w, double h, const LiveState& state) override;
    bool onPointer(PointerType type, double x, double y, double w, double h) override;

    // The placed position relative to the head (front is up), and the distance from it.
    struct Placement {
        double dx = 0, dy = 0, distance = 0;
    };
    static Placement place(double pan, double level, double radius);
    // "C", "L.35", "R1.00".
    static int panText(double pan, char* out, std::size_t size);

    // The sources of the last frame, in drawing order.
    std::size_t sourceCount() const { return count_; }
    const Source& source(std::size_t i) const { return sources_[i]; }
    double headX() const { return cx_; }
    double headY() const { return cy_; }
    double radius() const { return radius_; }

  private:
    struct Smoothed {
        bool seen = false;
        double x = 0, y = 0;
    };
    Smoothed& smoothed(Kind kind, std::size_t index);
    void gatherSources(const LiveState& state);
    // The walls and the room texts; the top text stays below the host's overlays.
    void drawRoom(canvas::Canvas2D& ctx, double w, double h, const EngineView& engine,
                  double overlayTop);

    LensShaping* shaping_ = nullptr;
    std::array<Source, MAX_SOURCES> sources_{};
    std::size_t count_ = 0;
    std::array<Smoothed, MAX_SOURCES> smoothed_{};
    std::array<bool, MAX_SOURCES> present_{};
    // Grab spots: the bank and suite sources of the last frame.
    std::array<Source, BANK + SUITE> spots_{};
    std::size_t spotCount_ = 0;
    std::optional<Source> drag_;
    bool geometry_ = false;
    double cx_ = 0, cy_ = 0, radius_ = 0;
};

}  // namespace tovu::lenses

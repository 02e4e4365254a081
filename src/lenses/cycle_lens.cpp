/*
 * Shows the cycle sequencer as a grid of lanes by steps, with RUN and CLEAR buttons above it, and
 * lets the hand paint intensities into the cells. layout places buttons, lane labels and grid from
 * the layer size and the host's overlay height; render stores that layout for onPointer, which
 * falls back to computing it when no frame has been drawn. Each cell's value in 0 … 1 is read and
 * written through the bound cycle object, and on screen a cell is a block of twelve dots, as many
 * lit as the value's share of twelve.
 */
#include "lenses/cycle_lens.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "core/hash.h"
#include "lenses/common.h"
#include "lenses/lens_list.h"

namespace tovu::lenses {
namespace {

constexpr double TAU = 2 * std::numbers::pi;
constexpr canvas::Font TEXT_FONT{9, canvas::FontFamily::Monospace, false};
constexpr int STEPS = static_cast<int>(engine::CYCLE_STEPS);
constexpr int LANES = static_cast<int>(engine::CYCLE_LANES);
constexpr int DOT_COLUMNS = 4;
constexpr int DOT_ROWS = 3;

// STUTTER, APERTURE, ECHO, CHAMBER, DRIVE, SHIMMER.
constexpr std::array<canvas::Colour, 6> LANE_COLOURS{PIG.iron,  PIG.dust,  PIG.copper,
                                                     PIG.smoke, PIG.amber, PIG.ivory};

}  // namespace

CycleLens::CycleLens() : Lens(LENSES[CYCLE_LENS]) {}

void CycleLens::bind(LensBindings& bindings) {
    cycle_ = bindings.cycle;
}

CycleLens::Layout CycleLens::layout(double w, double h, double overlayTop) {
    Layout l;
    const double m = MARGIN;
    // The controls stay at least one margin from the top edge and move down below any overlays.
    const double top = std::max(m, overlayTop);
    l.labelWidth = std::min(120.0, 0.16 * w);
    l.run = {m, top, BUTTON_W, BUTTON_H};
    l.clear = {m + 82, top, BUTTON_W, BUTTON_H};
    // The grid starts 44 px below the buttons and right of the lane labels, and stops 30 px above
    // the bottom margin to leave room for the beat ticks.
    l.grid = {m + l.labelWidth, top + 44, w - (m + l.labelWidth) - m, h - (top + 44) - m - 30};
    return l;
}

double CycleLens::pressValue(double f) {
    // Heights snap to thirds with a floor of 0.34, so a press always paints something visible: f =
    // 0.1 gives round(0.3) = 0 and so 0.34, f = 0.6 gives 2/3 and f = 0.9 gives 1.
    return std::max(0.34, core::roundHalfUp(3 * f) / 3);
}

void CycleLens::render(canvas::Canvas2D& ctx, double w, double h, const LiveState& state) {
    ctx.setFillStyle(PIG.voidColour);
    ctx.fillRect(0, 0, w, h);
    if (cycle_ == nullptr) return;
    overlayTop_ = state.overlayTop;
    layout_ = layout(w, h, overlayTop_);
    laidOut_ = true;
    const Layout& l = layout_;
    ctx.setFont(TEXT_FONT);
    ctx.setTextAlign(canvas::TextAlign::Left);
    ctx.setLineWidth(1);

    const bool running = cycle_->on();
    ctx.setStrokeStyle(running ? wash(PIG.amber, 0.9) : wash(PIG.ash, 0.4));
    ctx.strokeRect(l.run.x, l.run.y, l.run.w, l.run.h);
    ctx.setFillStyle(running ? wash(PIG.amber, 0.9) : wash(PIG.ash, 0.6));
    ctx.fillText(running ? "RUNNING" : "RUN", l.run.x + 12, l.run.y + 17);
    ctx.setStrokeStyle(wash(PIG.ash, 0.4));
    ctx.strokeRect(l.clear.x, l.clear.y, l.clear.w, l.clear.h);
    ctx.setFillStyle(wash(PIG.ash, 0.6));
    ctx.fillText("CLEAR", l.clear.x + 16, l.clear.y + 17);
    char info[128];
    std::snprintf(info, sizeof info,
                  "16 STEPS · 1/8 @ %d BPM · paint with the hand — height is intensity",
                  static_cast<int>(state.engine.bpm));
    ctx.setFillStyle(wash(PIG.ash, 0.55));
    ctx.fillText(info, l.clear.x + l.clear.w + 14, l.clear.y + 17);

    // −1 when stopped, so no column is treated as the playhead and no highlight band is drawn.
    const int current = running ? cycle_->step() : -1;
    const double cw = l.cellW();
    const double ch = l.cellH();
    if (current >= 0) {
        ctx.setFillStyle(wash(PIG.dust, 0.06));
        ctx.fillRect(l.grid.x + current * cw, l.grid.y, cw, l.grid.h);
    }
    for (int r = 0; r < LANES; ++r) {
        const double top = l.grid.y + r * ch;
        const canvas::Colour& colour = LANE_COLOURS[static_cast<std::size_t>(r)];
        ctx.setFillStyle(wash(colour, 0.55));
        ctx.fillText(engine::CYCLE_ROWS[static_cast<std::size_t>(r)].label, MARGIN,
                     top + ch / 2 + 3);
        for (int c = 0; c < STEPS; ++c) {
            const double v = cycle_->cell(r, c);
            const bool head = c == current;
            // A value of 0.5 lights 6 of the 12 dots: the whole bottom row of four and two on the
            // middle row.
            const int lit = static_cast<int>(core::roundHalfUp(12 * v));
            const double x0 = l.grid.x + c * cw;
            int n = 0;
            // Lit dots count from the bottom row upward, left to right within a row.
            for (int row = DOT_ROWS - 1; row >= 0; --row) {
                for (int col = 0; col < DOT_COLUMNS; ++col, ++n) {
                    // Four dot columns at fifths of the cell width and three rows at quarters of
                    // its height, leaving a gap at each edge.
                    const double x = x0 + (cw / 5) * (col + 1);
                    const double y = top + (ch / 4) * (row + 1);
                    ctx.beginPath();
                    if (n < lit) {
                        // Dots under the playhead are boosted by 1.25, capped at full opacity.
                        const double a = std::min(1.0, (0.35 + 0.55 * v) * (head ? 1.25 : 1));
                        ctx.setFillStyle(wash(colour, a));
                        ctx.arc(x, y, 1.6 + 0.8 * v, 0, TAU);
                    } else {
                        ctx.setFillStyle(wash(PIG.ash, head ? 0.22 : 0.10));
                        ctx.arc(x, y, 1, 0, TAU);
                    }
                    ctx.fill();
                }
            }
        }
    }
    // Beat ticks: every second step boundary, longer on the bars of four.
    ctx.setStrokeStyle(wash(PIG.ash, 0.25));
    ctx.beginPath();
    const double below = l.grid.y + l.grid.h;
    // Ticks stand at steps 0, 2, … 16; those at multiples of four are longer.
    for (int c = 0; c <= STEPS; c += 2) {
        const double x = l.grid.x + c * cw;
        ctx.moveTo(x, below + 4);
        ctx.lineTo(x, below + (c % 4 == 0 ? 12 : 8));
    }
    ctx.stroke();
}

bool CycleLens::onPointer(PointerType type, double x, double y, double w, double h) {
    if (cycle_ == nullptr) return false;
    if (!laidOut_) {
        layout_ = layout(w, h, overlayTop_);
        laidOut_ = true;
    }
    const Layout& l = layout_;
    if (type == PointerType::Down) {
        if (l.run.contains(x, y)) {
            cycle_->setOn(!cycle_->on());
            return true;
        }
        if (l.clear.contains(x, y)) {
            cycle_->clear();
            return true;
        }
        // A press in the label column beside a lane clears that whole lane.
        if (x >= MARGIN && x < l.grid.x && y >= l.grid.y && y <= l.grid.y + l.grid.h) {
            const int r = std::clamp(static_cast<int>((y - l.grid.y) / l.cellH()), 0, LANES - 1);
            cycle_->clearRow(r);
            return true;
        }
    }
    // Outside the grid an Up still ends painting, and moves are consumed while painting but change
    // no cell.
    if (!l.grid.contains(x, y)) {
        if (type == PointerType::Up) painting_ = false;
        return type == PointerType::Move && painting_;
    }
    const int c = std::clamp(static_cast<int>((x - l.grid.x) / l.cellW()), 0, STEPS - 1);
    const int r = std::clamp(static_cast<int>((y - l.grid.y) / l.cellH()), 0, LANES - 1);
    switch (type) {
        case PointerType::Down: {
            // The value chosen at press holds for the whole stroke, so a stroke that starts on a
            // painted cell erases every cell it crosses.
            if (cycle_->cell(r, c) > 0) {
                paintValue_ = 0;  // a press on a painted cell erases
            } else {
                // Intensity is the press's height within its cell, measured up from the cell's
                // bottom edge and snapped by pressValue.
                const double bottom = l.grid.y + (r + 1) * l.cellH();
                paintValue_ = pressValue((bottom - y) / l.cellH());
            }
            painting_ = true;
            cycle_->setCell(r, c, paintValue_);
            return true;
        }
        case PointerType::Move:
            if (!painting_) return false;
            cycle_->setCell(r, c, paintValue_);
            return true;
        case PointerType::Up:
            painting_ = false;
            return true;
    }
    // Reached only for a pointer type outside the three handled above.
    return false;
}

}  // namespace tovu::lenses

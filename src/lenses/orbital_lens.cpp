#include "lenses/orbital_lens.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "core/hash.h"
#include "lenses/common.h"
#include "lenses/lens_list.h"

namespace tovu::lenses {
namespace {

constexpr double TAU = 2 * std::numbers::pi;
// Room for every voice the live list can hold (bank, suite chord, played notes) before the
// slot lists must grow.
constexpr std::size_t SLOTS_RESERVED = 32;
constexpr std::size_t MAX_LABELLED = 4;
constexpr canvas::Font LABEL_FONT{9, canvas::FontFamily::Monospace, false};

}  // namespace

OrbitalLens::OrbitalLens() : Lens(LENSES[ORBITAL_LENS]) {
    theta_.reserve(SLOTS_RESERVED);
    precession_.reserve(SLOTS_RESERVED);
    bodies_.reserve(SLOTS_RESERVED);
}

void OrbitalLens::init() {
    theta_.clear();
    precession_.clear();
    bodies_.clear();
}

OrbitalLens::Rational OrbitalLens::bestRational(double ratio) {
    Rational best{1, 1, INFINITY};
    for (int q = 1; q <= 8; ++q) {
        const double p = core::roundHalfUp(ratio * q);
        if (p < 1) continue;
        const double error = std::fabs(ratio - p / q) / ratio;
        if (error < best.error) best = Rational{static_cast<int>(p), q, error};
    }
    return best;
}

void OrbitalLens::render(canvas::Canvas2D& ctx, double w, double h, const LiveState& state) {
    dissolve(ctx, w, h, 0.045);
    reticle(ctx, w, h);
    bodies_.clear();
    const auto& voices = state.voices;
    if (voices.empty()) return;

    const double amp = state.amp;
    const double carrier = voices.front().freq;
    const double velocity = 0.6 + 0.8 * state.breath.value;
    const double maxR = 0.40 * std::min(w, h);
    const double cx = w / 2;
    const double cy = h / 2;
    star(ctx, cx, cy, 4, PIG.ivory, 0.25 + 0.5 * amp);

    while (theta_.size() < voices.size()) {
        theta_.push_back(2.1 * static_cast<double>(theta_.size()));
        precession_.push_back(0);
    }
    const bool labelled = voices.size() <= MAX_LABELLED;
    char text[32];
    ctx.setFont(LABEL_FONT);
    ctx.setTextAlign(canvas::TextAlign::Left);
    for (std::size_t i = 0; i < voices.size(); ++i) {
        const VoiceRecord& voice = voices[i];
        const double di = static_cast<double>(i);
        const double ratio = voice.freq / carrier;
        const double e = i == 0 ? 0 : 0.12;
        const double r = maxR * (0.18 + 0.5 * std::min(1.6, std::fabs(std::log2(ratio)) + e));
        theta_[i] += state.dt * 0.5 * ratio * velocity;
        precession_[i] += state.dt * bestRational(ratio).error * 3.5;

        const double a = r;
        const double b = r * (0.94 - 0.05 * std::sin(2.4 * di));
        const double rot = precession_[i] + 0.7 * di;
        const double ex = a * std::cos(theta_[i]);
        const double ey = b * std::sin(theta_[i]);
        const Body body{cx + ex * std::cos(rot) - ey * std::sin(rot),
                        cy + ex * std::sin(rot) + ey * std::cos(rot)};
        bodies_.push_back(body);

        ctx.setStrokeStyle(wash(PIG.smoke, 0.14));
        ctx.setLineWidth(1);
        ctx.beginPath();
        ctx.ellipse(cx, cy, a, b, rot, 0, TAU);
        ctx.stroke();
        star(ctx, body.x, body.y, 3.5, i == 0 ? PIG.ivory : PIG.smoke,
             0.35 + 1.1 * amp * voice.level);
        if (labelled) {
            std::snprintf(text, sizeof text, "%.2f Hz", voice.freq);
            ctx.setFillStyle(wash(PIG.ash, 0.7));
            ctx.fillText(text, body.x + 8, body.y - 6);
        }
    }

    for (std::size_t i = 0; i < voices.size(); ++i) {
        for (std::size_t j = i + 1; j < voices.size(); ++j) {
            const double hi = std::max(voices[i].freq, voices[j].freq);
            const double lo = std::min(voices[i].freq, voices[j].freq);
            const Rational rational = bestRational(hi / lo);
            if (!(rational.error < 0.01) || rational.q > 6) continue;
            ctx.setStrokeStyle(wash(PIG.ivory, 0.10 + 0.20 * (1 - 100 * rational.error) * amp));
            ctx.setLineWidth(1);
            ctx.beginPath();
            ctx.moveTo(bodies_[i].x, bodies_[i].y);
            ctx.lineTo(bodies_[j].x, bodies_[j].y);
            ctx.stroke();
            if (labelled) {
                std::snprintf(text, sizeof text, "%d:%d", rational.p, rational.q);
                ctx.setFillStyle(wash(PIG.ivory, 0.45));
                ctx.fillText(text, (bodies_[i].x + bodies_[j].x) / 2 + 5,
                             (bodies_[i].y + bodies_[j].y) / 2 - 4);
            }
        }
    }
}

}  // namespace tovu::lenses

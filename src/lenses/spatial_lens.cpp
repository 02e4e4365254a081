#include "lenses/spatial_lens.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "core/hash.h"
#include "lenses/common.h"
#include "lenses/lens_list.h"

namespace tovu::lenses {
namespace {

constexpr double TAU = 2 * std::numbers::pi;
constexpr std::size_t MAX_LABELLED = 8;
constexpr canvas::Font TEXT_FONT{9, canvas::FontFamily::Monospace, false};
// The bank's level under a sounding suite, as the engine ducks it.
constexpr double PEDAL_DUCK = 0.3;
// The chord note's level when the live list lacks it.
constexpr double ABSENT_NOTE_LEVEL = 0.2;

double round2(double v) {
    return core::roundHalfUp(v * 100) / 100;
}

}  // namespace

SpatialLens::SpatialLens() : Lens(LENSES[SPATIAL_LENS]) {}

void SpatialLens::bind(LensBindings& bindings) {
    shaping_ = bindings.shaping;
}

void SpatialLens::init() {
    smoothed_.fill(Smoothed{});
    count_ = 0;
    spotCount_ = 0;
    drag_.reset();
    geometry_ = false;
}

SpatialLens::Placement SpatialLens::place(double pan, double level, double radius) {
    const double az = std::clamp(pan, -1.0, 1.0) * AZ;
    const double d = radius * (0.18 + 0.82 * std::pow(1 - std::min(1.0, 1.5 * level), 0.8));
    return {std::sin(az) * d, -std::cos(az) * d, d};
}

int SpatialLens::panText(double pan, char* out, std::size_t size) {
    const double magnitude = std::fabs(pan);
    if (magnitude < 0.05) return std::snprintf(out, size, "C");
    char digits[16];
    std::snprintf(digits, sizeof digits, "%.2f", magnitude);
    // A leading zero is left out: 0.35 reads .35.
    const char* shown = digits[0] == '0' ? digits + 1 : digits;
    return std::snprintf(out, size, "%c%s", pan < 0 ? 'L' : 'R', shown);
}

SpatialLens::Smoothed& SpatialLens::smoothed(Kind kind, std::size_t index) {
    switch (kind) {
        case Kind::Bank:
            return smoothed_[index];
        case Kind::Suite:
            return smoothed_[BANK + index];
        case Kind::Note:
            break;
    }
    return smoothed_[BANK + SUITE + std::min(index, NOTES - 1)];
}

void SpatialLens::gatherSources(const LiveState& state) {
    const EngineView& engine = state.engine;
    const double t = state.t;
    count_ = 0;
    std::size_t bankOn = 0;
    for (std::size_t i = 0; i < BANK; ++i) {
        const BankVoiceView& v = engine.bank[i];
        if (!v.on) continue;
        ++bankOn;
        const double drift =
            i == 0 ? 0 : 0.14 * std::sin(TAU * t * (0.27 + 0.037 * static_cast<double>(i)));
        sources_[count_++] =
            Source{Kind::Bank,    i,    v.freq, v.level * (engine.suiteActive ? PEDAL_DUCK : 1),
                   v.pan + drift, v.pan};
    }
    const std::size_t notes = std::min(SUITE, engine.suiteFreqs.size());
    for (std::size_t i = 0; i < notes; ++i) {
        const std::size_t live = bankOn + i;
        const double level =
            live < state.voices.size() ? state.voices[live].level : ABSENT_NOTE_LEVEL;
        const double pan = engine.suiteSpread * (2 * static_cast<double>(i) / 4 - 1);
        sources_[count_++] = Source{Kind::Suite, i, engine.suiteFreqs[i], level, pan, pan};
    }
    for (std::size_t i = bankOn + notes, n = 0; i < state.voices.size() && count_ < MAX_SOURCES;
         ++i, ++n) {
        sources_[count_++] =
            Source{Kind::Note, n, state.voices[i].freq, state.voices[i].level, 0, 0};
    }
}

void SpatialLens::drawRoom(canvas::Canvas2D& ctx, double w, double h, const EngineView& engine,
                           double overlayTop) {
    if (engine.chamber <= 0.01) return;
    const double ink = 0.04 + 0.22 * engine.chamber;
    const double wallW = w - 32;
    const double wallH = h - 52;
    ctx.setStrokeStyle(wash(PIG.smoke, ink));
    ctx.setLineWidth(1);
    ctx.strokeRect(16, 16, wallW, wallH);

    ctx.setFillStyle(wash(PIG.smoke, std::min(0.6, ink + 0.18)));
    ctx.setTextAlign(canvas::TextAlign::Right);
    char name[48];
    std::size_t n = 0;
    const std::string_view ir =
        engine.chamberIR.empty() ? std::string_view("synth") : engine.chamberIR;
    for (const char c : ir) {
        if (n + 1 >= sizeof name) break;
        name[n++] = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    name[n] = 0;
    char text[96];
    const int roomLength =
        std::snprintf(text, sizeof text, "%s ROOM · WET %.2f", name, engine.chamber);
    if (monoTextWidth({text, static_cast<std::size_t>(std::max(0, roomLength))},
                      TEXT_FONT.pixelSize) < wallW - 20)
        ctx.fillText(text, 16 + wallW - 10, std::max(16.0, overlayTop) + 14);
    if (engine.echo > 0.01) {
        const int echoLength = std::snprintf(text, sizeof text, "ECHO %.2f · %.0f MS", engine.echo,
                                             core::roundHalfUp(engine.echoTime * 1000));
        if (monoTextWidth({text, static_cast<std::size_t>(std::max(0, echoLength))},
                          TEXT_FONT.pixelSize) < wallW - 20)
            ctx.fillText(text, 16 + wallW - 10, 16 + wallH - 8);
    }
}

void SpatialLens::render(canvas::Canvas2D& ctx, double w, double h, const LiveState& state) {
    const EngineView& engine = state.engine;
    if (!engine.present) return;
    const double glow = std::min(1.0, 2.8 * state.amp);
    const double t = state.t;
    dissolve(ctx, w, h, 0.13);
    ctx.setFont(TEXT_FONT);
    drawRoom(ctx, w, h, engine, state.overlayTop);

    cx_ = w / 2;
    cy_ = 0.60 * h;
    radius_ = std::min(0.44 * w, 0.46 * h);
    geometry_ = true;
    const double cx = cx_;
    const double cy = cy_;
    const double R = radius_;

    ctx.setLineWidth(1);
    for (int k = 1; k <= 3; ++k) {
        ctx.setStrokeStyle(wash(PIG.ash, 0.10 - 0.02 * k));
        ctx.beginPath();
        ctx.arc(cx, cy, R * k / 3 + 2.5 * state.breath.value, 0, TAU);
        ctx.stroke();
    }
    ctx.setStrokeStyle(wash(PIG.ash, 0.22));
    ctx.beginPath();
    ctx.moveTo(cx - R, cy);
    ctx.lineTo(cx + R, cy);
    ctx.stroke();
    ctx.setFillStyle(wash(PIG.ash, 0.55));
    ctx.setTextAlign(canvas::TextAlign::Right);
    ctx.fillText("L", cx - R - 8, cy + 3);
    ctx.setTextAlign(canvas::TextAlign::Left);
    ctx.fillText("R", cx + R + 8, cy + 3);
    ctx.setFillStyle(wash(PIG.ash, 0.3));
    ctx.setTextAlign(canvas::TextAlign::Center);
    ctx.fillText("FRONT", cx, cy - R - 10);

    ctx.setStrokeStyle(wash(PIG.ivory, 0.25));
    ctx.beginPath();
    ctx.arc(cx, cy, 9, 0, TAU);
    ctx.moveTo(cx, cy - 9);
    ctx.lineTo(cx, cy - 14);
    ctx.stroke();
    ctx.setStrokeStyle(wash(PIG.ivory, 0.35));
    ctx.beginPath();
    ctx.moveTo(cx - 12, cy - 3);
    ctx.lineTo(cx - 12, cy + 3);
    ctx.moveTo(cx + 12, cy - 3);
    ctx.lineTo(cx + 12, cy + 3);
    ctx.stroke();

    gatherSources(state);
    present_.fill(false);
    spotCount_ = 0;
    const bool labelled = count_ <= MAX_LABELLED;
    const bool echoes = engine.echo > 0.01;
    const double echoStep = 26 * engine.echoTime / 0.375;
    char text[64];
    char pan[16];
    for (std::size_t i = 0; i < count_; ++i) {
        Source& s = sources_[i];
        const Placement placed = place(s.pan, s.level, R);
        Smoothed& at = smoothed(s.kind, s.index);
        const std::size_t slot = static_cast<std::size_t>(&at - smoothed_.data());
        if (!at.seen) {
            at = Smoothed{true, cx + placed.dx, cy + placed.dy};
        } else {
            at.x = approach(at.x, cx + placed.dx, 0.12);
            at.y = approach(at.y, cy + placed.dy, 0.12);
        }
        present_[slot] = true;
        s.x = at.x;
        s.y = at.y + 1.2 * std::sin(TAU * t * (0.4 + 0.6 * s.freq / DEFAULT_CARRIER_HZ));
        s.distance = placed.distance;

        const canvas::Colour colour = s.kind == Kind::Bank
                                          ? (s.index == 0 ? PIG.amber : PIG.copper)
                                          : (s.kind == Kind::Suite ? PIG.dust : PIG.sage);
        const double near = std::min(1.0, 1.5 * s.level);
        ctx.setStrokeStyle(wash(colour, 0.05 + 0.10 * near * glow));
        ctx.beginPath();
        ctx.moveTo(cx, cy);
        ctx.lineTo(s.x, s.y);
        ctx.stroke();
        ctx.setStrokeStyle(wash(colour, 0.30));
        ctx.beginPath();
        ctx.arc(s.x, s.y, 4.5, 0, TAU);
        ctx.stroke();
        const double size = 2.5 + 2.5 * std::clamp((420 - s.freq) / 380, 0.0, 1.0);
        star(ctx, s.x, s.y, size, colour, (0.25 + 0.75 * std::min(1.0, 1.6 * s.level)) * glow);
        if (echoes && s.level > 0.02) {
            const double rx = s.x - cx;
            const double ry = s.y - cy;
            const double ray = std::max(1e-9, std::hypot(rx, ry));
            for (int k = 1; k <= 2; ++k) {
                const double along = ray + echoStep * k;
                star(ctx, cx + rx / ray * along, cy + ry / ray * along, size * 0.7, colour,
                     (0.2 + 0.6 * near) * glow * std::pow(engine.echo / 0.6, 0.7) *
                         std::pow(0.55, k - 1) * 0.5);
            }
        }
        if (labelled && !(s.kind == Kind::Suite && !engine.suiteActive)) {
            panText(s.setPan, pan, sizeof pan);
            std::snprintf(text, sizeof text, "%.2f · %s", s.freq, pan);
            ctx.setFillStyle(wash(colour, 0.35 + 0.3 * glow));
            ctx.setTextAlign(canvas::TextAlign::Left);
            ctx.fillText(text, s.x + 10, s.y - 8);
        }
        if (s.kind != Kind::Note && spotCount_ < spots_.size()) spots_[spotCount_++] = s;
    }
    // A source that stopped sounding starts afresh where it is placed when it returns.
    for (std::size_t i = 0; i < smoothed_.size(); ++i) {
        if (!present_[i]) smoothed_[i].seen = false;
    }

    ctx.setTextAlign(canvas::TextAlign::Center);
    if (engine.beat > 0 && engine.binaural) {
        star(ctx, cx - R, cy, 2.5, PIG.amber, 0.35 + 0.45 * glow);
        star(ctx, cx + R, cy, 2.5, PIG.amber, 0.35 + 0.45 * glow);
        std::snprintf(text, sizeof text, "Δ %g Hz between the ears", engine.beat);
        ctx.setFillStyle(wash(PIG.amber, 0.5));
        ctx.fillText(text, cx, cy + 9 + 16);
    }
    if (engine.suiteActive) {
        std::snprintf(text, sizeof text, "SPREAD %.2f", engine.suiteSpread);
        ctx.setFillStyle(wash(PIG.dust, 0.55));
        ctx.fillText(text, cx, cy + 0.5 * R + 26);
    }
    ctx.setFillStyle(wash(PIG.ash, 0.5));
    ctx.fillText("drag a voice to place it · pan and spread live in the recipe", cx, h - 18);
    ctx.setTextAlign(canvas::TextAlign::Left);
}

bool SpatialLens::onPointer(PointerType type, double x, double y, double /*w*/, double /*h*/) {
    if (shaping_ == nullptr || !geometry_) return false;
    if (type == PointerType::Up) {
        const bool dragging = drag_.has_value();
        drag_.reset();
        return dragging;
    }
    if (type == PointerType::Down) {
        drag_.reset();
        for (std::size_t i = 0; i < spotCount_; ++i) {
            if (std::hypot(x - spots_[i].x, y - spots_[i].y) <= GRAB) {
                drag_ = spots_[i];
                break;
            }
        }
    }
    if (!drag_) return false;
    const double u = std::clamp((x - cx_) / std::max(40.0, drag_->distance), -1.0, 1.0);
    const double pan = round2(std::clamp(std::asin(u) / AZ, -1.0, 1.0));
    if (drag_->kind == Kind::Bank) {
        shaping_->setVoicePan(static_cast<int>(drag_->index), pan, std::nullopt);
    } else {
        const double c = 2 * static_cast<double>(drag_->index) / 4 - 1;
        if (std::fabs(c) > 0.1) shaping_->setSuiteSpread(round2(std::clamp(pan / c, 0.0, 1.0)));
    }
    return true;
}

}  // namespace tovu::lenses

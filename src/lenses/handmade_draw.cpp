#include "lenses/handmade_draw.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/hand/hand_text.h"
#include "lenses/common.h"

namespace tovu::lenses {
namespace {

namespace eh = engine::hand;
using canvas::TextAlign;

constexpr double TAU = 2 * std::numbers::pi;
constexpr canvas::Font SMALL{9, canvas::FontFamily::Monospace, false};
constexpr canvas::Font TEXT{10, canvas::FontFamily::Monospace, false};
constexpr canvas::Font TITLE{15, canvas::FontFamily::Serif, true};

void label(canvas::Canvas2D& ctx, std::string_view text, double x, double y,
           const canvas::Colour& colour, TextAlign align = TextAlign::Left,
           const canvas::Font& font = SMALL) {
    ctx.setFont(font);
    ctx.setTextAlign(align);
    ctx.setFillStyle(colour);
    ctx.fillText(text, x, y);
}

void ring(canvas::Canvas2D& ctx, double x, double y, double r, const canvas::Colour& colour,
          double width = 1) {
    ctx.setLineWidth(width);
    ctx.setStrokeStyle(colour);
    ctx.beginPath();
    ctx.arc(x, y, r, 0, TAU);
    ctx.stroke();
}

void disc(canvas::Canvas2D& ctx, double x, double y, double r, const canvas::Colour& colour) {
    ctx.setFillStyle(colour);
    ctx.beginPath();
    ctx.arc(x, y, r, 0, TAU);
    ctx.fill();
}

void button(canvas::Canvas2D& ctx, const HandBox& b, std::string_view text, bool on) {
    ctx.setFillStyle(wash(PIG.voidColour, 0.7));
    ctx.fillRect(b.x, b.y, b.w, b.h);
    ctx.setLineWidth(1);
    ctx.setStrokeStyle(on ? wash(PIG.amber, 0.85) : wash(PIG.ash, 0.5));
    ctx.strokeRect(b.x, b.y, b.w, b.h);
    label(ctx, text, b.x + b.w / 2, b.y + b.h / 2 + 3,
          on ? wash(PIG.amber, 0.95) : wash(PIG.ivoryDim, 0.8), TextAlign::Center);
}

// The grammar's mirrored hand position on the aperture.
double screenX(double sx, double w) {
    return sx * w;
}

void background(canvas::Canvas2D& ctx, double w, double h) {
    ctx.setFillStyle(PIG.voidColour);
    ctx.fillRect(0, 0, w, h);
}

void homeTarget(canvas::Canvas2D& ctx, const HandScene& s) {
    const auto& l = s.layout;
    const bool playing = s.protocol.phase() == eh::Phase::Playing;
    ring(ctx, l.homeX, l.homeY, 16, wash(PIG.ivoryDim, playing ? 0.55 : 0.25));
    if (const auto progress = s.protocol.homeReleaseProgress()) {
        ctx.setLineWidth(2);
        ctx.setStrokeStyle(wash(PIG.ivory, 0.8));
        ctx.beginPath();
        ctx.arc(l.homeX, l.homeY, 20, -TAU / 4, -TAU / 4 + TAU * *progress);
        ctx.stroke();
    }
    label(ctx, "HOME", l.homeX, l.homeY + 3, wash(PIG.ivoryDim, 0.7), TextAlign::Center);
}

void marks(canvas::Canvas2D& ctx, double w, double h, const HandScene& s) {
    for (const auto& mark : s.protocol.marks()) {
        const double x = screenX(mark.sx, w), y = mark.py * h;
        ctx.setFillStyle(wash(stationColour(eh::stationIndex(mark.station)), 0.6));
        ctx.beginPath();
        ctx.moveTo(x, y - 5);
        ctx.lineTo(x + 5, y);
        ctx.lineTo(x, y + 5);
        ctx.lineTo(x - 5, y);
        ctx.closePath();
        ctx.fill();
    }
}

// The afterimage: the trace's older half as faint dots, one path for all of them.
void afterimage(canvas::Canvas2D& ctx, double w, double h, const HandScene& s) {
    const auto& trace = s.protocol.recorder().trace();
    ctx.setFillStyle(wash(PIG.dust, 0.12));
    ctx.beginPath();
    for (std::size_t i = 0; i < trace.size() / 2; i += 3) {
        const double x = screenX(trace[i].x, w), y = trace[i].y * h;
        ctx.moveTo(x + 2, y);
        ctx.arc(x, y, 2, 0, TAU);
    }
    ctx.fill();
}

void constellation(canvas::Canvas2D& ctx, double w, double h, const HandScene& s) {
    const double r = s.layout.stationRadius;
    for (std::size_t i = 0; i < eh::STATIONS.size(); ++i) {
        const auto& st = eh::STATIONS[i];
        const auto colour = stationColour(static_cast<int>(i));
        const double x = w * st.x, y = h * st.y;
        const bool hover = s.protocol.hoverIndex() == static_cast<int>(i);
        disc(ctx, x, y, r, wash(colour, hover ? 0.12 : 0.05));
        ring(ctx, x, y, r, wash(colour, hover ? 0.8 : 0.4));
        if (hover) {
            ctx.setLineWidth(2.5);
            ctx.setStrokeStyle(wash(colour, 0.95));
            ctx.beginPath();
            ctx.arc(x, y, r + 5, -TAU / 4, -TAU / 4 + TAU * s.protocol.hoverProgress());
            ctx.stroke();
        }
        label(ctx, st.label, x, y - 2, wash(colour, 0.9), TextAlign::Center, TEXT);
        label(ctx, st.object, x, y + 11, wash(PIG.ivoryDim, 0.6), TextAlign::Center);
        label(ctx, st.fingerLabel, x, y + r + 14, wash(PIG.ash, 0.7), TextAlign::Center);
    }
}

void irisObject(canvas::Canvas2D& ctx, double cx, double cy, double size, const HandScene& s) {
    const auto& v = s.protocol.values().aperture;
    const double open = std::log(std::max(180.0, v.cutoff) / 180) / std::log(23.0);
    const double r = size * (0.25 + 0.75 * std::clamp(open, 0.0, 1.0));
    const auto colour = stationColour(eh::APERTURE_STATION);
    ring(ctx, cx, cy, size, wash(colour, 0.2));
    for (int blade = 0; blade < 8; ++blade) {
        const double a = TAU * blade / 8 + 0.05 * v.resonance;
        ctx.setLineWidth(1);
        ctx.setStrokeStyle(wash(colour, 0.5));
        ctx.beginPath();
        ctx.moveTo(cx + std::cos(a) * size, cy + std::sin(a) * size);
        ctx.lineTo(cx + std::cos(a + 1.2) * r, cy + std::sin(a + 1.2) * r);
        ctx.stroke();
    }
    ring(ctx, cx, cy, r, wash(colour, 0.9), 1.5);
}

void roomObject(canvas::Canvas2D& ctx, double cx, double cy, double size, const HandScene& s) {
    const auto& v = s.protocol.values().space;
    const auto colour = stationColour(eh::SPACE_STATION);
    const double half = size * (0.35 + 0.65 * v.chamber);
    const double shift = (v.spread - 0.5) * size;
    ctx.setLineWidth(1.2);
    ctx.setStrokeStyle(wash(colour, 0.85));
    ctx.strokeRect(cx - half + shift, cy - half * 0.7, 2 * half, 1.4 * half);
    for (int echo = 1; echo <= 3; ++echo) {
        const double e = half * (1 + 0.18 * echo);
        ctx.setStrokeStyle(wash(colour, v.echo * 1.2 / echo));
        ctx.strokeRect(cx - e + shift, cy - e * 0.7, 2 * e, 1.4 * e);
    }
}

void combObject(canvas::Canvas2D& ctx, double cx, double cy, double size, const HandScene& s) {
    const auto& partials = s.protocol.sculpt();
    const auto colour = stationColour(eh::SPECTRUM_STATION);
    const double barW = 2 * size / 12;
    for (std::size_t i = 0; i < partials.size() && i < 12; ++i) {
        const bool chosen = static_cast<int>(i) + 1 == s.protocol.values().spectrum.partial;
        const double hgt = 1.4 * size * partials[i];
        ctx.setFillStyle(wash(colour, chosen ? 0.9 : 0.45));
        ctx.fillRect(cx - size + barW * static_cast<double>(i) + 2, cy + 0.7 * size - hgt, barW - 4,
                     hgt);
    }
}

void nodesObject(canvas::Canvas2D& ctx, double w, double h, const HandScene& s) {
    const auto& nodes = s.protocol.nodes();
    const auto colour = stationColour(eh::NODES_STATION);
    ctx.setLineWidth(1);
    ctx.setStrokeStyle(wash(colour, 0.25));
    ctx.beginPath();
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const double x = nodes[i].x * w, y = nodes[i].y * h;
        if (i == 0) {
            ctx.moveTo(x, y);
        } else {
            ctx.lineTo(x, y);
        }
    }
    ctx.closePath();
    ctx.stroke();
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const bool chosen = static_cast<int>(i) == s.protocol.selectedNode();
        star(ctx, nodes[i].x * w, nodes[i].y * h, 6 + 10 * nodes[i].level, colour,
             chosen ? 1 : 0.55);
        label(ctx, "N" + std::to_string(i + 1), nodes[i].x * w, nodes[i].y * h + 26,
              wash(colour, 0.7), TextAlign::Center);
    }
}

void activeObject(canvas::Canvas2D& ctx, double w, double h, const HandScene& s) {
    const int i = s.protocol.stationIndex();
    const double cx = w / 2, cy = h * 0.44, size = 0.13 * std::min(w, h) + 20;
    switch (i) {
        case eh::APERTURE_STATION:
            irisObject(ctx, cx, cy, size, s);
            break;
        case eh::SPACE_STATION:
            roomObject(ctx, cx, cy, size, s);
            break;
        case eh::SPECTRUM_STATION:
            combObject(ctx, cx, cy, size, s);
            break;
        case eh::NODES_STATION:
            nodesObject(ctx, w, h, s);
            break;
        default:
            break;
    }
    const auto& st = eh::STATIONS[static_cast<std::size_t>(i)];
    label(ctx, std::string(st.label) + " · " + std::string(st.object), cx, cy + size + 30,
          wash(stationColour(i), 0.85), TextAlign::Center, TEXT);
}

void stationStrip(canvas::Canvas2D& ctx, const HandScene& s) {
    for (std::size_t i = 0; i < s.layout.strip.size(); ++i) {
        const auto& b = s.layout.strip[i];
        const bool on = s.protocol.stationIndex() == static_cast<int>(i);
        const auto colour = stationColour(static_cast<int>(i));
        ctx.setFillStyle(wash(colour, on ? 0.16 : 0.04));
        ctx.fillRect(b.x, b.y, b.w, b.h);
        ctx.setLineWidth(1);
        ctx.setStrokeStyle(wash(colour, on ? 0.8 : 0.3));
        ctx.strokeRect(b.x, b.y, b.w, b.h);
        label(ctx, eh::STATIONS[i].label, b.x + b.w / 2, b.y + 15, wash(colour, on ? 0.95 : 0.55),
              TextAlign::Center);
    }
}

void ghostLayer(canvas::Canvas2D& ctx, double w, double h, const HandScene& s) {
    const auto& trace = s.protocol.recorder().trace();
    if (trace.size() > 1) {
        ctx.setLineWidth(1);
        ctx.setStrokeStyle(wash(PIG.dust, 0.45));
        ctx.beginPath();
        ctx.moveTo(screenX(trace.front().x, w), trace.front().y * h);
        for (const auto& p : trace) ctx.lineTo(screenX(p.x, w), p.y * h);
        ctx.stroke();
    }
    if (s.replay) {
        const auto& p = s.replay->point;
        star(ctx, screenX(p.x, w), p.y * h, 10, PIG.ivory, 0.9);
        label(ctx, "REPLAY " + eh::percentText(s.replay->progress) + "%", screenX(p.x, w),
              p.y * h - 18, wash(PIG.ivory, 0.7), TextAlign::Center);
    }
    if (s.follow) {
        const auto& f = *s.follow;
        const double x = screenX(f.targetX, w), y = f.targetY * h;
        ring(ctx, x, y, 0.16 * h, wash(f.onPath ? PIG.sage : PIG.iron, 0.35 + 0.5 * f.closeness),
             1.5);
        std::string text = "FOLLOW " + eh::percentText(f.progress) + "% · ACCURACY " +
                           eh::percentText(f.accuracy) + "%";
        if (f.verdict == eh::Verdict::Traced)
            text = "TRACED · " + eh::percentText(f.accuracy) + "% — THE PHRASE DEVELOPS";
        if (f.verdict == eh::Verdict::Drifted)
            text = "DRIFTED · " + eh::percentText(f.accuracy) + "%";
        label(ctx, text, x, y - 0.16 * h - 8, wash(PIG.ivory, 0.8), TextAlign::Center);
    }
}

// A schematic hand opening and closing with the tutor's demonstration amount.
void ghostHand(canvas::Canvas2D& ctx, double cx, double cy, double size, double amount) {
    ctx.setLineWidth(1.2);
    ctx.setStrokeStyle(wash(PIG.ivory, 0.35 + 0.3 * amount));
    ctx.beginPath();
    for (int f = 0; f < 5; ++f) {
        const double a = -TAU / 4 + (f - 2) * 0.32;
        const double reach = size * (1 - 0.55 * amount);
        ctx.moveTo(cx, cy);
        ctx.lineTo(cx + std::cos(a) * reach, cy + std::sin(a) * reach);
    }
    ctx.stroke();
    ring(ctx, cx, cy, size * 0.3, wash(PIG.ivory, 0.3));
}

void tutorScene(canvas::Canvas2D& ctx, double w, double h, const HandScene& s) {
    const auto& tutor = s.tutor;
    const double cx = w / 2, cy = h * 0.44;
    ghostHand(ctx, cx, cy, 0.12 * std::min(w, h), tutor.demoAmt());
    const auto& etude = tutor.etude();
    label(ctx,
          "ÉTUDE " + std::to_string(tutor.index() + 1) + "/" + std::to_string(tutor.total()) +
              " · " + std::string(etude.name) + " · " + std::string(etude.title),
          cx, cy - 0.16 * std::min(w, h) - 10, wash(PIG.amber, 0.9), TextAlign::Center, TEXT);
    label(ctx, tutor.instruction(), cx, cy + 0.16 * std::min(w, h) + 18, wash(PIG.ivory, 0.85),
          TextAlign::Center, TEXT);
    const double barW = 220;
    ctx.setFillStyle(wash(PIG.ash, 0.3));
    ctx.fillRect(cx - barW / 2, cy + 0.16 * std::min(w, h) + 28, barW, 2);
    ctx.setFillStyle(wash(PIG.amber, 0.9));
    ctx.fillRect(cx - barW / 2, cy + 0.16 * std::min(w, h) + 28, barW * tutor.progress(), 2);
}

void skeletons(canvas::Canvas2D& ctx, double w, double h, const HandScene& s) {
    for (const auto& hand : s.hands) {
        ctx.setLineWidth(1.4);
        ctx.setStrokeStyle(wash(PIG.ivory, 0.75));
        ctx.beginPath();
        for (const auto& [a, b] : eh::HAND_CONNECTIONS) {
            const auto& p = hand[static_cast<std::size_t>(a)];
            const auto& q = hand[static_cast<std::size_t>(b)];
            ctx.moveTo((1 - p.x) * w, p.y * h);
            ctx.lineTo((1 - q.x) * w, q.y * h);
        }
        ctx.stroke();
        ctx.setFillStyle(wash(PIG.amber, 0.9));
        ctx.beginPath();
        for (const int tip : eh::FINGER_TIPS) {
            const auto& p = hand[static_cast<std::size_t>(tip)];
            ctx.moveTo((1 - p.x) * w + 2.5, p.y * h);
            ctx.arc((1 - p.x) * w, p.y * h, 2.5, 0, TAU);
        }
        ctx.fill();
    }
}

void relationBridge(canvas::Canvas2D& ctx, double w, double h, const HandScene& s) {
    const auto& observed = s.protocol.observed();
    if (s.protocol.relation() == eh::Relation::Solo || observed.size() < 2) return;
    const auto& a = observed[0].metrics;
    const auto& b = observed[1].metrics;
    ctx.setLineWidth(1);
    ctx.setStrokeStyle(wash(PIG.copper, 0.6));
    ctx.beginPath();
    ctx.moveTo(screenX(a.sx, w), a.py * h);
    ctx.quadraticCurveTo(w * (a.sx + b.sx) / 2, h * std::min(a.py, b.py) - 40, screenX(b.sx, w),
                         b.py * h);
    ctx.stroke();
    label(ctx, eh::relationName(s.protocol.relation()), w * (a.sx + b.sx) / 2,
          h * std::min(a.py, b.py) - 26, wash(PIG.copper, 0.85), TextAlign::Center);
}

void header(canvas::Canvas2D& ctx, double h, const HandScene& s) {
    // Under a host's overlays the host's own label names the lens; the title would sit under it.
    if (s.layout.shift == 0) {
        label(ctx, "HANDMADE", 14, 26, wash(PIG.ivory, 0.9), TextAlign::Left, TITLE);
        label(ctx, "L·13 · GRAMMAR " + std::string(eh::HAND_GRAMMAR_VERSION), 124, 25,
              wash(PIG.ash, 0.75));
    }
    // The two status lines sit above the readout, clear of the HOME mark in the corner.
    label(ctx, s.protocol.intention(), 14, h - 96, wash(PIG.amber, 0.9), TextAlign::Left, TEXT);
    label(ctx, s.protocol.phrase(), 14, h - 80, wash(PIG.ivoryDim, 0.75));
}

void footer(canvas::Canvas2D& ctx, double w, double h, const HandScene& s) {
    // The readout reads the hand's gesture; without a hand the phrase line already says that
    // the last state holds, so the readout would only repeat it.
    if (s.protocol.feedback().hands > 0)
        label(ctx, s.protocol.readout(), 14, h - 62, wash(PIG.ivoryDim, 0.8));
    label(ctx, s.status, 14, h - 42, wash(s.failed ? PIG.iron : PIG.ivory, 0.9), TextAlign::Left,
          TEXT);
    label(ctx, s.detail, 14, h - 26, wash(PIG.ash, 0.85));
    label(ctx, "CAMERA FRAMES STAY ON THIS MACHINE", w - 14, h - 26, wash(PIG.ash, 0.55),
          TextAlign::Right);
}

void sensorLamp(canvas::Canvas2D& ctx, double w, double h, const HandScene& s) {
    if (s.calibrating) {
        const double pulse = 0.5 + 0.5 * std::sin(s.t * 4);
        ring(ctx, w / 2, h * 0.44, 0.13 * std::min(w, h) + 10 * pulse,
             wash(PIG.amber, 0.2 + 0.3 * pulse), 1.5);
        label(ctx, "OPENING THE LOCAL HAND SENSOR", w / 2, h * 0.44 + 4, wash(PIG.amber, 0.8),
              TextAlign::Center);
    }
    const bool lit = s.lamp == "TRACKING" || s.lamp == "SEARCHING" || s.lamp == "OPENING";
    disc(ctx, w - 110, h - 45, 4, wash(lit ? PIG.sage : PIG.ash, lit ? 0.9 : 0.5));
    label(ctx, "SENSOR · " + std::string(s.lamp), w - 100, h - 42, wash(PIG.ivoryDim, 0.8));
}

void breadcrumbTrail(canvas::Canvas2D& ctx, const HandScene& s) {
    std::string trail;
    for (const auto& crumb : s.breadcrumb) {
        if (!trail.empty()) trail += " › ";
        trail += crumb;
    }
    if (s.breadcrumb.size() > 1) trail = "‹ " + trail;
    const auto& b = s.layout.breadcrumb;
    label(ctx, trail, b.x, b.y + 11, wash(PIG.ivoryDim, s.breadcrumb.size() > 1 ? 0.9 : 0.5));
}

void codex(canvas::Canvas2D& ctx, double w, double h) {
    const double x0 = std::max(14.0, w / 2 - 360), y0 = 110, pw = std::min(w - 28, 720.0);
    ctx.setFillStyle(wash(PIG.voidColour, 0.92));
    ctx.fillRect(x0, y0, pw, h - y0 - 90);
    ctx.setLineWidth(1);
    ctx.setStrokeStyle(wash(PIG.ash, 0.5));
    ctx.strokeRect(x0, y0, pw, h - y0 - 90);
    double y = y0 + 22;
    for (const auto& section : eh::grammarCodex()) {
        label(ctx, section.title, x0 + 16, y, wash(PIG.amber, 0.95), TextAlign::Left, TEXT);
        label(ctx, section.note, x0 + 16, y + 13, wash(PIG.ash, 0.8), TextAlign::Left, SMALL);
        y += 28;
        for (const auto& row : section.rows) {
            label(ctx, row.name, x0 + 24, y, wash(PIG.ivory, 0.9));
            label(ctx, row.meaning, x0 + 170, y, wash(PIG.ivoryDim, 0.8));
            y += 13;
        }
        y += 10;
    }
}

void tabs(canvas::Canvas2D& ctx, const HandScene& s) {
    const auto& l = s.layout;
    button(ctx, l.ghost, "GHOST", s.ghostOn);
    button(ctx, l.full, "FULL", s.fullOn);
    button(ctx, l.tutor, "TUTOR", s.tutor.active());
    button(ctx, l.codex, "CODEX", s.codexOpen);
    if (!s.ghostOn) return;
    const auto& recorder = s.protocol.recorder();
    const bool phrase = recorder.lastPhrase() != nullptr;
    button(ctx, l.replay, recorder.isReplaying() ? "STOP REPLAY" : "REPLAY",
           recorder.isReplaying() && phrase);
    button(ctx, l.follow,
           s.follow && s.follow->verdict == eh::Verdict::None ? "STOP FOLLOW" : "FOLLOW", false);
    button(ctx, l.clearTrace, "CLEAR TRACE", false);
}

}  // namespace

canvas::Colour stationColour(int station) {
    switch (station) {
        case eh::APERTURE_STATION:
            return PIG.amber;
        case eh::SPACE_STATION:
            return PIG.copper;
        case eh::SPECTRUM_STATION:
            return PIG.sage;
        default:
            return PIG.ivory;
    }
}

void drawHandmade(canvas::Canvas2D& ctx, double w, double h, const HandScene& s) {
    background(ctx, w, h);
    homeTarget(ctx, s);
    marks(ctx, w, h, s);
    if (s.ghostOn) afterimage(ctx, w, h, s);
    const bool playing = s.protocol.phase() == eh::Phase::Playing && s.protocol.stationIndex() >= 0;
    if (playing) {
        activeObject(ctx, w, h, s);
    } else {
        constellation(ctx, w, h, s);
    }
    if (playing && !s.codexOpen && !s.tutor.active()) stationStrip(ctx, s);
    if (s.ghostOn) ghostLayer(ctx, w, h, s);
    if (s.tutor.active()) tutorScene(ctx, w, h, s);
    skeletons(ctx, w, h, s);
    relationBridge(ctx, w, h, s);
    header(ctx, h, s);
    footer(ctx, w, h, s);
    sensorLamp(ctx, w, h, s);
    breadcrumbTrail(ctx, s);
    if (s.codexOpen) codex(ctx, w, h);
    tabs(ctx, s);
    if (s.failed) button(ctx, s.layout.copyDiagnostic, "COPY DIAGNOSTIC", true);
}

}  // namespace tovu::lenses

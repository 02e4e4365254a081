/*
 * Shared fixtures for the lens tests. `sounding`, `carrier`, `fifth` and `defaultEngine` build the
 * `LiveState` and `EngineView` a lens reads. `NullCanvas` turns every drawing call into nothing.
 * `RecordingCanvas` builds on it and keeps the strokes, texts and rectangle fills a lens produced.
 * `RecordingShaping` keeps the last value of each shaping call. `BoundLens` ties these together:
 * it binds a lens to the recording seam, initialises it, then gives the state the default engine,
 * and each `frame` clears the canvas first so the records hold one render only.
 */
#pragma once
// Live states and canvases shared by the lens tests.
#include <QColor>
#include <QImage>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "../canvas/offscreen_app.h"
#include "canvas/canvas2d.h"
#include "lenses/lens.h"
#include "lenses/live_state.h"

namespace tovu::lenses::testing {

using tovu::testing::ensureGuiApplication;

// One sixtieth of a second; `sounding` uses it as `dt`, and the tests advance `t` by that `dt`
// before each render.
inline constexpr double FRAME = 1.0 / 60;

// The default carrier alone, or with its fifth, sounding at a moderate amplitude.
inline LiveState sounding(std::vector<VoiceRecord> voices, double amp = 0.3, double breath = 0.5) {
    LiveState s;
    s.dt = FRAME;
    s.amp = amp;
    s.breath.value = breath;
    s.voices = std::move(voices);
    // Every state built here is marked engaged; a test wanting otherwise must reset the flag
    // itself.
    s.engaged = true;
    return s;
}
inline std::vector<VoiceRecord> carrier() {
    return {{true, 136.10, "sine", 0.5}};
}
// The second voice, 204.15 Hz, is 1.5 times the carrier's 136.10 Hz, a fifth above it, at a lower
// level (0.2 against 0.5).
inline std::vector<VoiceRecord> fifth() {
    return {{true, 136.10, "sine", 0.5}, {true, 204.15, "sine", 0.2}};
}

inline bool sameColour(const QColor& a, const QColor& b, int tolerance) {
    // Each channel, alpha included, may differ by up to `tolerance` inclusive: with 2, red 100
    // against 102 passes and against 103 fails.
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance &&
           std::abs(a.alpha() - b.alpha()) <= tolerance;
}

// Every pixel equal to one colour.
inline bool uniform(const QImage& image, QColor colour) {
    // Exact comparison with no tolerance; an image with no pixels counts as uniform.
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixelColor(x, y) != colour) return false;
        }
    }
    return true;
}

// A canvas that draws nothing: lets a test run a lens's own code without the painter's.
class NullCanvas : public canvas::Canvas2D {
  public:
    // The size is fixed at 1440×900 whatever width and height the lens is rendered with.
    int width() const override { return 1440; }
    int height() const override { return 900; }
    void save() override {}
    void restore() override {}
    // The transform is only stored so `getTransform` returns the last one set; `save` and
    // `restore` do not stack it.
    void setTransform(const canvas::Matrix& m) override { m_ = m; }
    canvas::Matrix getTransform() const override { return m_; }
    void setGlobalAlpha(double) override {}
    double globalAlpha() const override { return 1; }
    void setGlobalCompositeOperation(canvas::CompositeOp) override {}
    void setFillStyle(const canvas::Colour&) override {}
    void setFillStyle(const canvas::Gradient&) override {}
    void setStrokeStyle(const canvas::Colour&) override {}
    void setStrokeStyle(const canvas::Gradient&) override {}
    void setLineWidth(double) override {}
    void setLineCap(canvas::LineCap) override {}
    void setLineJoin(canvas::LineJoin) override {}
    void setFont(const canvas::Font&) override {}
    void setTextAlign(canvas::TextAlign) override {}
    void setTextBaseline(canvas::TextBaseline) override {}
    void beginPath() override {}
    void moveTo(double, double) override {}
    void lineTo(double, double) override {}
    void quadraticCurveTo(double, double, double, double) override {}
    void bezierCurveTo(double, double, double, double, double, double) override {}
    void arc(double, double, double, double, double, bool) override {}
    void ellipse(double, double, double, double, double, double, double, bool) override {}
    void rect(double, double, double, double) override {}
    void closePath() override {}
    void fill() override {}
    void stroke() override {}
    using canvas::Canvas2D::stroke;  // kept paths replay into the (ignored) current path
    void fillRect(double, double, double, double) override {}
    void strokeRect(double, double, double, double) override {}
    void clearRect(double, double, double, double) override {}
    void fillRects(std::span<const canvas::Rect>) override {}
    void fillText(std::string_view, double, double) override {}
    void drawCanvas(const Canvas2D&, double, double) override {}

  private:
    canvas::Matrix m_;
};

// A canvas that remembers what a lens drew in CSS pixels (the transform is ignored): every
// stroked path with its colour and width, every text with its fill colour, every rectangle
// filled with a flat colour or a gradient. Lets a test read the geometry a lens means.
class RecordingCanvas final : public NullCanvas {
  public:
    struct Point {
        double x = 0, y = 0;
    };
    using Subpath = std::vector<Point>;
    struct Stroke {
        canvas::Colour colour;
        double width = 1;
        std::vector<Subpath> subpaths;
    };
    struct Text {
        std::string text;
        double x = 0, y = 0;
        canvas::Colour colour;
        canvas::TextAlign align = canvas::TextAlign::Start;
    };
    struct Fill {
        double x = 0, y = 0, w = 0, h = 0;
        bool gradient = false;
        canvas::Colour colour;
    };

    std::vector<Stroke> strokes;
    std::vector<Text> texts;
    std::vector<Fill> fills;

    void clear() {
        strokes.clear();
        texts.clear();
        fills.clear();
    }
    // The texts drawn, in order.
    std::vector<std::string> textList() const {
        std::vector<std::string> out;
        for (const auto& t : texts) out.push_back(t.text);
        return out;
    }
    const Text* findText(const std::string& text) const {
        for (const auto& t : texts) {
            if (t.text == text) return &t;
        }
        return nullptr;
    }
    bool hasText(const std::string& text) const { return findText(text) != nullptr; }
    std::size_t gradientFills() const {
        std::size_t n = 0;
        for (const auto& f : fills) n += f.gradient ? 1 : 0;
        return n;
    }

    // A flat colour clears the gradient flag; a gradient sets it but leaves the last flat colour
    // in `fill_`.
    void setFillStyle(const canvas::Colour& c) override {
        fill_ = c;
        fillGradient_ = false;
    }
    void setFillStyle(const canvas::Gradient&) override { fillGradient_ = true; }
    void setStrokeStyle(const canvas::Colour& c) override { stroke_ = c; }
    void setLineWidth(double w) override { lineWidth_ = w; }
    void setTextAlign(canvas::TextAlign a) override { align_ = a; }
    // Clearing here means a stroke records only the subpaths since the last `beginPath`; stroking
    // twice without it records the same path twice.
    void beginPath() override { path_.clear(); }
    void moveTo(double x, double y) override { path_.push_back({{x, y}}); }
    void lineTo(double x, double y) override {
        // A `lineTo` with no prior `moveTo` opens an empty subpath first, so the point is still
        // kept.
        if (path_.empty()) path_.emplace_back();
        path_.back().push_back({x, y});
    }
    // Curves are kept as their end point only; control points are dropped, so a curve reads as a
    // straight segment.
    void quadraticCurveTo(double, double, double x, double y) override { lineTo(x, y); }
    void bezierCurveTo(double, double, double, double, double x, double y) override {
        lineTo(x, y);
    }
    void arc(double x, double y, double r, double, double, bool) override {
        // An arc is kept as a closed diamond of its four compass points, whatever its angles:
        // centre (10,10), r 5 gives (15,10), (10,15), (5,10), (10,5), (15,10).
        path_.push_back({{x + r, y}, {x, y + r}, {x - r, y}, {x, y - r}, {x + r, y}});
    }
    void ellipse(double x, double y, double rx, double ry, double rot, double, double,
                 bool) override {
        Subpath ring;
        // 65 samples from angle 0 to 2π, so the first and last points coincide and close the ring;
        // each point is rotated by `rot` about the centre.
        for (int i = 0; i <= 64; ++i) {
            const double a = i * 2 * 3.14159265358979 / 64;
            const double ex = rx * std::cos(a);
            const double ey = ry * std::sin(a);
            ring.push_back({x + ex * std::cos(rot) - ey * std::sin(rot),
                            y + ex * std::sin(rot) + ey * std::cos(rot)});
        }
        path_.push_back(std::move(ring));
    }
    void rect(double x, double y, double w, double h) override {
        // Five points, the last repeating the first, so a rectangle reads as a closed subpath like
        // the arc.
        path_.push_back({{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}, {x, y}});
    }
    // The current path is copied with the current stroke colour and width; path `fill` and
    // `closePath` leave no record.
    void stroke() override { strokes.push_back({stroke_, lineWidth_, path_}); }
    using canvas::Canvas2D::stroke;
    void fillRect(double x, double y, double w, double h) override {
        fills.push_back({x, y, w, h, fillGradient_, fill_});
    }
    // Recorded directly as its own closed subpath without touching `path_`, so a pending path is
    // unaffected.
    void strokeRect(double x, double y, double w, double h) override {
        strokes.push_back(
            {stroke_, lineWidth_, {{{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}, {x, y}}}});
    }
    void fillRects(std::span<const canvas::Rect> rects) override {
        for (const auto& r : rects) fills.push_back({r.x, r.y, r.w, r.h, fillGradient_, fill_});
    }
    void fillText(std::string_view utf8, double x, double y) override {
        // The text is kept with the current fill colour and alignment; a gradient fill still
        // records the last flat colour.
        texts.push_back({std::string(utf8), x, y, fill_, align_});
    }

  private:
    canvas::Colour fill_;
    bool fillGradient_ = false;
    canvas::Colour stroke_;
    double lineWidth_ = 1;
    canvas::TextAlign align_ = canvas::TextAlign::Start;
    std::vector<Subpath> path_;
};

// A recording shaping seam: every value a lens set, last one wins.
struct RecordingShaping final : LensShaping {
    // An empty optional means the lens never made that call.
    std::optional<double> cutoff, resonance, drive, chamber, echo, spread;
    std::vector<double> sculpt;
    struct VoiceSet {
        int index;
        double pan;
        std::optional<double> level;
    };
    std::vector<VoiceSet> voices;
    // Counts every setter call, repeats included, so a test can tell "set to the same value" from
    // "not set".
    int calls = 0;
    // The comma keeps assignment and count in one statement.
    void setCutoff(double v) override { cutoff = v, ++calls; }
    void setResonance(double v) override { resonance = v, ++calls; }
    void setDrive(double v) override { drive = v, ++calls; }
    void setChamber(double v) override { chamber = v, ++calls; }
    void setEcho(double v) override { echo = v, ++calls; }
    void setSculpt(std::span<const double> p) override {
        sculpt.assign(p.begin(), p.end());
        ++calls;
    }
    void setVoicePan(int index, double pan, std::optional<double> level) override {
        // Voice pans are appended rather than overwritten, so every call and its order stay
        // visible.
        voices.push_back({index, pan, level});
        ++calls;
    }
    void setSuiteSpread(double v) override { spread = v, ++calls; }
};

// The engine's default values as the instrument would hand them over.
inline EngineView defaultEngine() {
    // Static, so it outlives every `EngineView` returned.
    static const std::vector<double> sculpt{1, 0.5, 0.33, 0.25};
    EngineView e;
    e.present = true;
    e.built = true;
    e.chamberIR = "synth";
    e.sculpt = sculpt;
    // Three bank voices: A and B match the carrier and its fifth; C, at twice the carrier's
    // frequency, is off.
    e.bank = {BankVoiceView{"A", true, 136.10, 0.5, 0}, BankVoiceView{"B", true, 204.15, 0.2, 0},
              BankVoiceView{"C", false, 272.20, 0.2, 0}};
    return e;
}

// A shaping lens bound to a recording seam, over a sounding fifth and the engine's defaults.
template <class Lens>
struct BoundLens {
    RecordingShaping shaping;
    int voicesChanged = 0;
    // The callback and the shaping pointer both refer to this object, so a `BoundLens` must stay
    // where it was built and not be copied or moved.
    LensBindings bindings{&shaping, [this] { ++voicesChanged; }};
    Lens lens;
    RecordingCanvas canvas;
    LiveState state = sounding(fifth(), 0.3);
    BoundLens() {
        // Bound before `init`, and the engine view set after it, so the lens starts with its seam
        // in place.
        lens.bind(bindings);
        lens.init();
        state.engine = defaultEngine();
    }
    void frame(double width, double height) {
        // Cleared first so strokes, texts and fills belong to this render alone.
        canvas.clear();
        lens.render(canvas, width, height, state);
    }
};

}  // namespace tovu::lenses::testing

#pragma once
// Live states and canvases shared by the lens tests.
#include <QColor>
#include <QImage>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "../canvas/offscreen_app.h"
#include "canvas/canvas2d.h"
#include "lenses/live_state.h"

namespace tovu::lenses::testing {

using tovu::testing::ensureGuiApplication;

inline constexpr double FRAME = 1.0 / 60;

// The default carrier alone, or with its fifth, sounding at a moderate amplitude.
inline LiveState sounding(std::vector<VoiceRecord> voices, double amp = 0.3, double breath = 0.5) {
    LiveState s;
    s.dt = FRAME;
    s.amp = amp;
    s.breath.value = breath;
    s.voices = std::move(voices);
    s.engaged = true;
    return s;
}
inline std::vector<VoiceRecord> carrier() {
    return {{true, 136.10, "sine", 0.5}};
}
inline std::vector<VoiceRecord> fifth() {
    return {{true, 136.10, "sine", 0.5}, {true, 204.15, "sine", 0.2}};
}

inline bool sameColour(const QColor& a, const QColor& b, int tolerance) {
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance &&
           std::abs(a.alpha() - b.alpha()) <= tolerance;
}

// Every pixel equal to one colour.
inline bool uniform(const QImage& image, QColor colour) {
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixelColor(x, y) != colour) return false;
        }
    }
    return true;
}

// A canvas that draws nothing: lets a test run a lens's own code without the painter's.
class NullCanvas final : public canvas::Canvas2D {
  public:
    int width() const override { return 1440; }
    int height() const override { return 900; }
    void save() override {}
    void restore() override {}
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

}  // namespace tovu::lenses::testing

#include "ui/scope_view.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "instrument/scope.h"
#include "ui/palette.h"

namespace tovu::ui {
namespace {
// A twentieth of a pixel is below what antialiasing can show.
constexpr double VISIBLE = 0.05;
}  // namespace

ScopeView::ScopeView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumHeight(48);
}

std::vector<instrument::ScopePoint> ScopeView::trace() const {
    const double w = width();
    const double h = height();
    const std::span<const float> samples = waveform ? waveform() : std::span<const float>{};
    return samples.empty() ? instrument::idleScopeTrace(w, h, lastMs ? lastMs() : 0,
                                                        breathValue ? breathValue() : 0)
                           : instrument::waveformScopeTrace(w, h, samples);
}

void ScopeView::refresh() {
    const auto points = trace();
    const bool same =
        points.size() == painted_.size() &&
        std::equal(points.begin(), points.end(), painted_.begin(),
                   [](const auto& a, const auto& b) {
                       return std::abs(a.x - b.x) < VISIBLE && std::abs(a.y - b.y) < VISIBLE;
                   });
    if (!same) update();
}

void ScopeView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), VOID_COLOUR);
    const auto points = trace();
    painted_ = points;
    QPainterPath path;
    path.moveTo(points.front().x, points.front().y);
    for (std::size_t i = 1; i < points.size(); ++i) path.lineTo(points[i].x, points[i].y);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(0.7);
    painter.setPen(QPen(AMBER, 1));
    painter.drawPath(path);
}

}  // namespace tovu::ui

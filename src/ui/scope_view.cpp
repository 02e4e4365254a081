#include "ui/scope_view.h"

#include <QPainter>
#include <QPainterPath>

#include "instrument/scope.h"
#include "ui/palette.h"

namespace tovu::ui {

ScopeView::ScopeView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumHeight(48);
}

void ScopeView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), VOID_COLOUR);
    const double w = width();
    const double h = height();
    const std::span<const float> samples = waveform ? waveform() : std::span<const float>{};
    const auto points = samples.empty()
                            ? instrument::idleScopeTrace(w, h, lastMs ? lastMs() : 0,
                                                         breathValue ? breathValue() : 0)
                            : instrument::waveformScopeTrace(w, h, samples);
    QPainterPath path;
    path.moveTo(points.front().x, points.front().y);
    for (std::size_t i = 1; i < points.size(); ++i) path.lineTo(points[i].x, points[i].y);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(0.7);
    painter.setPen(QPen(AMBER, 1));
    painter.drawPath(path);
}

}  // namespace tovu::ui

/*
 * Builds the scope trace: a fixed count of points spread evenly from x = 0 to width about
 * mid-height, offset either by a time-and-breath sine or by the analyser waveform.
 */
#include "instrument/scope.h"

#include <cmath>

namespace tovu::instrument {

std::vector<ScopePoint> idleScopeTrace(double width, double height, double lastMs, double breath) {
    constexpr int POINTS = 64;
    std::vector<ScopePoint> points(POINTS);
    for (int i = 0; i < POINTS; ++i) {
        points[i] = {i / double(POINTS - 1) * width,
                     height / 2 + std::sin(0.5 * i + lastMs / 900.0) * breath * 1.5};
    }
    return points;
}

std::vector<ScopePoint> waveformScopeTrace(double width, double height,
                                           std::span<const float> waveform) {
    constexpr int POINTS = 512;
    std::vector<ScopePoint> points(POINTS);
    for (int i = 0; i < POINTS; ++i) {
        // Every second sample is read; past the end of a short waveform the point sits on the
        // midline.
        const std::size_t sample = static_cast<std::size_t>(2 * i);
        const double value = sample < waveform.size() ? waveform[sample] : 0.0;
        points[i] = {i / double(POINTS - 1) * width, height / 2 - value * height * 0.42};
    }
    return points;
}

}  // namespace tovu::instrument

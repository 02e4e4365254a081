#pragma once
// The scope strip's trace: the analyser waveform once the engine sounds, and before that a
// quiet line that breathes with the breath clock.
#include <span>
#include <vector>

namespace tovu::instrument {

struct ScopePoint {
    double x;
    double y;
};

// 64 points: x = i/63 * width, y = height/2 + sin(0.5 i + lastMs/900) * breath * 1.5.
std::vector<ScopePoint> idleScopeTrace(double width, double height, double lastMs, double breath);

// 512 points from a 2048-sample waveform: x = i/511 * width, y = height/2 - s[2i] * height * 0.42.
std::vector<ScopePoint> waveformScopeTrace(double width, double height,
                                           std::span<const float> waveform);

}  // namespace tovu::instrument

/*
 * Keeps the rolling trace and the phrase list. sample appends to the trace and trims it by age,
 * markSegment sets where the next inscription starts, and inscribe freezes the trace since then
 * into a rebased phrase, either growing the station's existing phrase or adding a new one at the
 * front. sampleAt interpolates a phrase at a local time and drives both replay here and
 * HandFollow's target.
 */
#include "engine/hand/hand_phrase.h"

#include <algorithm>
#include <cmath>

#include "core/hash.h"

namespace tovu::engine::hand {
namespace {

double lerp(double a, double b, double k) {
    return a + (b - a) * k;
}

TraceParams lerp(const TraceParams& a, const TraceParams& b, double k) {
    return {lerp(a.cutoff, b.cutoff, k), lerp(a.resonance, b.resonance, k),
            lerp(a.drive, b.drive, k),   lerp(a.chamber, b.chamber, k),
            lerp(a.echo, b.echo, k),     lerp(a.spread, b.spread, k)};
}

TraceSample between(const TraceSample& a, const TraceSample& b, double t) {
    const double span = b.t - a.t;
    // Coincident times take the later point.
    const double k = span == 0 ? 1 : (t - a.t) / span;
    // Discrete fields such as pose, station, note and held come from the nearer point; shape
    // always comes from the later one.
    TraceSample s = k < 0.5 ? a : b;
    s.t = t;
    s.x = lerp(a.x, b.x, k);
    s.y = lerp(a.y, b.y, k);
    s.pinch = lerp(a.pinch, b.pinch, k);
    s.intensity = lerp(a.intensity, b.intensity, k);
    s.params = lerp(a.params, b.params, k);
    s.shape = b.shape;
    return s;
}

}  // namespace

std::optional<TraceSample> sampleAt(std::span<const TraceSample> points, double t) {
    if (points.empty()) return std::nullopt;
    // Points must be sorted by t; times outside the range clamp to the first or last point.
    if (t <= points.front().t) return points.front();
    if (t >= points.back().t) return points.back();
    // The first point after t; its predecessor is at or before t.
    const auto b = std::upper_bound(points.begin(), points.end(), t,
                                    [](double time, const TraceSample& p) { return time < p.t; });
    // Because t lies strictly inside the range, b is never the first element and never the end.
    return between(*(b - 1), *b, t);
}

PhraseRecorder::PhraseRecorder(Options options) : options_(options) {}

void PhraseRecorder::sample(const TraceSample& s) {
    trace_.push_back(s);
    while (!trace_.empty() && trace_.front().t < s.t - options_.maxSeconds) trace_.pop_front();
}

PhraseRecorder::Inscription PhraseRecorder::inscribe(double t, std::string_view station) {
    std::vector<TraceSample> points;
    for (const auto& s : trace_) {
        if (s.t >= segmentStart_) points.push_back(s);
    }
    // Fewer than minPoints samples since the segment mark yield no phrase.
    if (points.size() < options_.minPoints) return {};
    const double t0 = points.front().t;
    for (auto& p : points) p.t -= t0;
    const double duration = points.back().t;
    const auto same = std::find_if(phrases_.begin(), phrases_.end(),
                                   [&](const Phrase& p) { return p.station == station; });
    // The station's existing phrase keeps its id but takes the new points and moves to the front,
    // so the list length is unchanged.
    if (same != phrases_.end()) {
        Phrase grown = std::move(*same);
        phrases_.erase(same);
        grown.generations += 1;
        grown.points = std::move(points);
        grown.duration = duration;
        phrases_.push_front(std::move(grown));
        return {&phrases_.front(), true};
    }
    Phrase phrase;
    // For example, t = 12.3456 s gives "ph-12346".
    phrase.id = "ph-" + std::to_string(static_cast<long long>(core::roundHalfUp(t * 1000)));
    phrase.station = std::string(station);
    phrase.duration = duration;
    phrase.points = std::move(points);
    phrases_.push_front(std::move(phrase));
    while (phrases_.size() > options_.maxPhrases) phrases_.pop_back();
    return {&phrases_.front(), false};
}

bool PhraseRecorder::develop(std::string_view phraseId) {
    const auto it = std::find_if(phrases_.begin(), phrases_.end(),
                                 [&](const Phrase& p) { return p.id == phraseId; });
    if (it == phrases_.end()) return false;
    Phrase grown = std::move(*it);
    phrases_.erase(it);
    grown.generations += 1;
    phrases_.push_front(std::move(grown));
    return true;
}

bool PhraseRecorder::startReplay(const Phrase& phrase, double now) {
    if (phrase.points.empty()) return false;
    // The phrase is copied, so the replay is unaffected by later changes to the list; a running
    // replay is replaced.
    replaying_ = Replay{phrase, now};
    return true;
}

std::optional<ReplayFrame> PhraseRecorder::replayState(double now) {
    if (!replaying_) return std::nullopt;
    const Phrase& phrase = replaying_->phrase;
    const double t = now - replaying_->startedAt;
    // The replay ends only past the duration, so a frame at exactly the duration still returns the
    // last point with progress 1.
    if (t > phrase.duration) {
        replaying_.reset();
        return std::nullopt;
    }
    const auto point = sampleAt(phrase.points, t);
    if (!point) return std::nullopt;
    return ReplayFrame{*point, phrase.duration > 0 ? t / phrase.duration : 1, phrase.id};
}

}  // namespace tovu::engine::hand

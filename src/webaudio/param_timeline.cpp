#include "webaudio/param_timeline.h"

#include <algorithm>
#include <cmath>

namespace tovu::webaudio {
namespace {

bool isRamp(const ParamEvent& e) noexcept {
    return e.type == ParamEventType::LinearRamp || e.type == ParamEventType::ExponentialRamp;
}

// The standard's setValueCurveAtTime interpolation: k = floor((N−1)/D·(t−T0)), linear
// between V[k] and V[k+1]; the last value from T0 + D on.
double curveValue(const float* curve, int32_t n, double t0, double duration, double t) noexcept {
    if (t >= t0 + duration) return curve[n - 1];
    if (t <= t0) return curve[0];
    const double pos = (n - 1) / duration * (t - t0);
    const auto k = static_cast<int32_t>(pos);
    if (k >= n - 1) return curve[n - 1];
    return curve[k] + (curve[k + 1] - curve[k]) * (pos - k);
}

}  // namespace

ParamTimeline::ParamTimeline(const ParamDescriptor& descriptor, std::shared_ptr<ParamMirror> mirror)
    : descriptor_(descriptor), aRate_(descriptor.aRate), mirror_(std::move(mirror)) {
    state_.hold = descriptor.defaultValue;
    state_.segValue = descriptor.defaultValue;
    values_.fill(descriptor.defaultValue);
}

ParamTimeline::~ParamTimeline() {
    activeCurveOwner_.release();
    for (int i = 0; i < count_; ++i) events_[i].curveOwner.release();
}

double ParamTimeline::activeValue(const State& s, double t) noexcept {
    switch (s.kind) {
        case Active::Hold:
            return s.hold;
        case Active::Target:
            return s.target + (s.v0 - s.target) * std::exp(-(t - s.t0) / s.tau);
        case Active::Curve:
            return curveValue(s.curve, s.curveLength, s.t0, s.duration, t);
    }
    return s.hold;
}

// Where a ramp begins: the previous event's time and value; after a setTarget the ramp takes
// over from the later of the target's start and the moment the ramp was scheduled.
void ParamTimeline::rampOrigin(const State& s, const ParamEvent& ramp, double& t0,
                               double& v0) noexcept {
    if (s.kind == Active::Target) {
        t0 = std::max(s.t0, ramp.insertTime);
        v0 = activeValue(s, t0);
    } else if (s.segTime < 0) {
        t0 = ramp.insertTime;
        v0 = s.hold;
    } else {
        t0 = s.segTime;
        v0 = s.segValue;
    }
}

double ParamTimeline::segmentValue(const State& s, const ParamEvent* next, double t) noexcept {
    if (next == nullptr || !isRamp(*next)) return activeValue(s, t);
    double t0 = 0, v0 = 0;
    rampOrigin(s, *next, t0, v0);
    const double t1 = next->time, v1 = next->value;
    if (t1 <= t0) return v1;
    const double x = (t - t0) / (t1 - t0);
    if (next->type == ParamEventType::LinearRamp) return v0 + (v1 - v0) * x;
    if (v0 == 0 || v0 * v1 < 0) return v0;
    return v0 * std::pow(v1 / v0, x);
}

void ParamTimeline::startEvent(State& s, const ParamEvent& e) noexcept {
    const double before = activeValue(s, e.time);
    switch (e.type) {
        case ParamEventType::SetValue:
        case ParamEventType::LinearRamp:
        case ParamEventType::ExponentialRamp:
            s.kind = Active::Hold;
            s.hold = e.value;
            s.segTime = e.time;
            s.segValue = e.value;
            break;
        case ParamEventType::SetTarget:
            if (e.timeConstant <= 0) {
                s.kind = Active::Hold;
                s.hold = e.value;
                s.segTime = e.time;
                s.segValue = e.value;
            } else {
                s.kind = Active::Target;
                s.t0 = e.time;
                s.v0 = before;
                s.target = e.value;
                s.tau = e.timeConstant;
                s.segTime = e.time;
                s.segValue = before;
            }
            break;
        case ParamEventType::SetValueCurve:
            s.kind = Active::Curve;
            s.curve = e.curve;
            s.curveLength = e.curveLength;
            s.t0 = e.time;
            s.duration = e.duration;
            s.segTime = e.time + e.duration;
            s.segValue = e.curve[e.curveLength - 1];
            break;
    }
}

double ParamTimeline::evaluateAt(double frame) const noexcept {
    State s = state_;
    int i = 0;
    while (i < count_ && events_[i].time <= frame) startEvent(s, events_[i++]);
    return segmentValue(s, i < count_ ? &events_[i] : nullptr, frame);
}

void ParamTimeline::popFront() noexcept {
    std::move(events_.begin() + 1, events_.begin() + count_, events_.begin());
    --count_;
}

void ParamTimeline::advance(double frame, RenderServices& services) noexcept {
    while (count_ > 0 && events_[0].time <= frame) {
        ParamEvent e = events_[0];
        popFront();
        if (activeCurveOwner_) services.dispose(activeCurveOwner_);
        activeCurveOwner_ = Disposable{};
        startEvent(state_, e);
        if (e.type == ParamEventType::SetValueCurve) activeCurveOwner_ = e.curveOwner;
    }
    if (state_.kind == Active::Curve && frame >= state_.t0 + state_.duration) {
        state_.kind = Active::Hold;
        state_.hold = state_.curve[state_.curveLength - 1];
        state_.curve = nullptr;
        if (activeCurveOwner_) services.dispose(activeCurveOwner_);
        activeCurveOwner_ = Disposable{};
    }
}

bool ParamTimeline::insert(const ParamEvent& event, double nowFrame,
                           RenderServices& services) noexcept {
    steady_ = false;
    advance(nowFrame, services);
    // A value set directly with nothing automating is the intrinsic value from now on: a
    // cancel that follows must leave the parameter there, not at its default.
    if (event.intrinsic && count_ == 0 && state_.kind == Active::Hold) {
        state_.hold = event.value;
        state_.segTime = event.time;
        state_.segValue = event.value;
    }
    if (count_ == CAPACITY) {
        if (event.curveOwner) services.dispose(event.curveOwner);
        return false;
    }
    int at = count_;
    while (at > 0 && events_[at - 1].time > event.time) --at;
    std::move_backward(events_.begin() + at, events_.begin() + count_,
                       events_.begin() + count_ + 1);
    events_[at] = event;
    ++count_;
    return true;
}

void ParamTimeline::cancelScheduledValues(double frame, RenderServices& services) noexcept {
    steady_ = false;
    // Events at or after the cancel time go, and so do curves that would still run then.
    int keep = 0;
    for (int i = 0; i < count_; ++i) {
        const ParamEvent& e = events_[i];
        const bool spans = e.type == ParamEventType::SetValueCurve && e.time + e.duration > frame;
        if (e.time < frame && !spans) {
            events_[keep++] = e;
        } else if (e.curveOwner) {
            services.dispose(e.curveOwner);
        }
    }
    count_ = keep;
    // A value curve still running at the cancel time is cancelled too; the parameter holds
    // the value the curve had reached rather than jumping back.
    if (state_.kind == Active::Curve && state_.t0 + state_.duration > frame) {
        state_.hold = activeValue(state_, std::max(frame, state_.t0));
        state_.kind = Active::Hold;
        state_.curve = nullptr;
        state_.segTime = frame;
        state_.segValue = state_.hold;
        if (activeCurveOwner_) services.dispose(activeCurveOwner_);
        activeCurveOwner_ = Disposable{};
        return;
    }
    // An automation that already started at or after the cancel time (the message arrived
    // late) cannot be undone any more; hold where it got to.
    if (state_.kind != Active::Hold && state_.t0 >= frame) {
        state_.hold = values_[RENDER_QUANTUM_FRAMES - 1];
        state_.kind = Active::Hold;
        state_.segTime = frame;
        state_.segValue = state_.hold;
    }
}

bool ParamTimeline::cancelAndHold(double frame, RenderServices& services) noexcept {
    steady_ = false;
    const double held = evaluateAt(frame);
    int first = 0;
    while (first < count_ && events_[first].time <= frame) ++first;
    const bool rampAcross = first < count_ && isRamp(events_[first]);
    const int keep = rampAcross ? first + 1 : first;
    for (int i = keep; i < count_; ++i) {
        if (events_[i].curveOwner) services.dispose(events_[i].curveOwner);
    }
    count_ = keep;
    if (rampAcross) {
        // The same curve, ending at the cut: linear and exponential segments between two of
        // their own points are the original segment.
        events_[first].time = frame;
        events_[first].value = held;
        return true;
    }
    ParamEvent hold;
    hold.type = ParamEventType::SetValue;
    hold.time = frame;
    hold.value = held;
    hold.insertTime = frame;
    return insert(hold, -1, services);
}

void ParamTimeline::fill(int from, int to, int64_t frame0, const ParamEvent* next) noexcept {
    float* out = values_.data();
    const double tStart = static_cast<double>(frame0 + from);
    if (next != nullptr && isRamp(*next)) {
        double t0 = 0, v0 = 0;
        rampOrigin(state_, *next, t0, v0);
        const double t1 = next->time, v1 = next->value;
        constant_ = false;
        if (next->type == ParamEventType::LinearRamp) {
            const double slope = (v1 - v0) / (t1 - t0);
            for (int i = from; i < to; ++i) {
                out[i] = static_cast<float>(v0 + slope * (static_cast<double>(frame0 + i) - t0));
            }
            return;
        }
        if (v0 == 0 || v0 * v1 < 0) {
            std::fill(out + from, out + to, static_cast<float>(v0));
            return;
        }
        const double ratio = v1 / v0;
        double v = v0 * std::pow(ratio, (tStart - t0) / (t1 - t0));
        const double step = std::pow(ratio, 1.0 / (t1 - t0));
        for (int i = from; i < to; ++i, v *= step) out[i] = static_cast<float>(v);
        return;
    }
    switch (state_.kind) {
        case Active::Hold:
            std::fill(out + from, out + to, static_cast<float>(state_.hold));
            if (from > 0 && out[0] != out[from]) constant_ = false;
            return;
        case Active::Target: {
            constant_ = false;
            double d = activeValue(state_, tStart) - state_.target;
            const double decay = std::exp(-1.0 / state_.tau);
            for (int i = from; i < to; ++i, d *= decay) {
                out[i] = static_cast<float>(state_.target + d);
            }
            // Settled: the value rounds to the target's float and, approaching it monotonically,
            // rounds there from now on. Holding the target gives the same samples by the fast
            // path (and a source reading it, such as an oscillator's pitch, goes constant).
            const auto target = static_cast<float>(state_.target);
            if (static_cast<float>(state_.target + d) == target ||
                std::fabs(d) <= 1e-9 * std::max(1.0, std::fabs(state_.target))) {
                state_.kind = Active::Hold;
                state_.hold = state_.target;
                state_.segTime = static_cast<double>(frame0 + to);
                state_.segValue = state_.target;
            }
            return;
        }
        case Active::Curve:
            constant_ = false;
            for (int i = from; i < to; ++i) {
                out[i] = static_cast<float>(curveValue(state_.curve, state_.curveLength, state_.t0,
                                                       state_.duration,
                                                       static_cast<double>(frame0 + i)));
            }
            return;
    }
}

void ParamTimeline::process(int64_t frame0, int frames, const float* modulation,
                            RenderServices& services) noexcept {
    // A parameter resting at a value with nothing scheduled and nothing connected: the
    // values of the last quantum still hold.
    if (steady_ && modulation == nullptr && frames == RENDER_QUANTUM_FRAMES) return;
    constant_ = true;
    if (!aRate_) {
        advance(static_cast<double>(frame0), services);
        const float v = static_cast<float>(
            segmentValue(state_, count_ > 0 ? &events_[0] : nullptr, static_cast<double>(frame0)));
        std::fill(values_.begin(), values_.begin() + frames, v);
    } else {
        int k = 0;
        while (k < frames) {
            const double t = static_cast<double>(frame0 + k);
            advance(t, services);
            const ParamEvent* next = count_ > 0 ? &events_[0] : nullptr;
            int end = frames;
            if (next != nullptr) {
                const double boundary = std::ceil(next->time) - static_cast<double>(frame0);
                if (boundary < end) end = std::max(static_cast<int>(boundary), k + 1);
            }
            if (state_.kind == Active::Curve) {
                const double boundary =
                    std::ceil(state_.t0 + state_.duration) - static_cast<double>(frame0);
                if (boundary < end) end = std::max(static_cast<int>(boundary), k + 1);
            }
            fill(k, end, frame0, next);
            k = end;
        }
    }
    finish(frames, modulation);
    steady_ = constant_ && modulation == nullptr && count_ == 0 && state_.kind == Active::Hold &&
              frames == RENDER_QUANTUM_FRAMES;
}

void ParamTimeline::finish(int frames, const float* modulation) noexcept {
    float* out = values_.data();
    if (modulation != nullptr) {
        if (aRate_) {
            for (int i = 0; i < frames; ++i) out[i] += modulation[i];
            constant_ = false;
        } else {
            const float m = modulation[0];
            for (int i = 0; i < frames; ++i) out[i] += m;
        }
    }
    const float lo = descriptor_.minValue, hi = descriptor_.maxValue;
    if (constant_) {
        const float v = std::clamp(out[0], lo, hi);
        if (v != out[0]) std::fill(out, out + frames, v);
    } else {
        for (int i = 0; i < frames; ++i) out[i] = std::clamp(out[i], lo, hi);
    }
    mirror_->value.store(out[frames - 1], std::memory_order_relaxed);
}

}  // namespace tovu::webaudio

#include "webaudio/audio_param.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/errors.h"
#include "webaudio/audio_node.h"
#include "webaudio/base_audio_context.h"
#include "webaudio/errors.h"

namespace tovu::webaudio {
namespace {

void requireFinite(double v, const char* method, const char* what) {
    if (!std::isfinite(v)) {
        throw core::TypeError(std::string("AudioParam.") + method + ": " + what +
                              " is not a finite number");
    }
}

void requireNonNegative(double v, const char* method, const char* what) {
    requireFinite(v, method, what);
    if (v < 0) {
        throw core::RangeError(std::string("AudioParam.") + method + ": " + what +
                               " must not be negative");
    }
}

}  // namespace

AudioParam::AudioParam(AudioNode& owner, int32_t slot, uint32_t generation, int index,
                       const ParamDescriptor& descriptor, std::shared_ptr<ParamMirror> mirror,
                       bool rateFixed)
    : owner_(owner),
      slot_(slot),
      generation_(generation),
      index_(index),
      descriptor_(descriptor),
      mirror_(std::move(mirror)),
      rate_(descriptor.aRate ? AutomationRate::ARate : AutomationRate::KRate),
      rateFixed_(rateFixed) {
    mirror_->value.store(descriptor.defaultValue, std::memory_order_relaxed);
}

// Every automation call comes through here, so this is where a call from the wrong thread is
// caught (debug builds).
BaseAudioContext& AudioParam::context() const {
    BaseAudioContext& ctx = owner_.context();
    ctx.assertControlThread();
    return ctx;
}

float AudioParam::value() const {
    return mirror_->value.load(std::memory_order_relaxed);
}

void AudioParam::setValue(float value) {
    requireFinite(value, "value", "value");
    scheduleValue(value, context().currentTime(), "value", /*intrinsic=*/true);
    mirror_->value.store(std::clamp(value, descriptor_.minValue, descriptor_.maxValue),
                         std::memory_order_relaxed);
}

void AudioParam::setAutomationRate(AutomationRate rate) {
    if (rate == rate_) return;
    if (rateFixed_) throw InvalidStateError("AudioParam: this parameter's automationRate is fixed");
    rate_ = rate;
    RenderMessage m;
    m.kind = MessageKind::ParamRate;
    m.slot = slot_;
    m.generation = generation_;
    m.index = index_;
    m.op = rate == AutomationRate::ARate ? 1 : 0;
    context().send(m);
}

double AudioParam::clampTime(double t) const {
    return std::max(t, context().currentTime());
}

void AudioParam::checkNotInsideCurve(double t, const char* method) const {
    for (const Span& s : scheduled_) {
        if (s.end > s.start && t >= s.start && t < s.end) {
            throw NotSupportedError(std::string("AudioParam.") + method +
                                    ": the time falls inside a scheduled value curve");
        }
    }
}

void AudioParam::remember(double time, double end) {
    const double now = context().currentTime();
    if (scheduled_.size() >= 64) {
        std::erase_if(scheduled_, [now](const Span& s) { return s.end < now; });
    }
    scheduled_.push_back({time, end});
}

void AudioParam::send(ParamEvent event) {
    const double rate = context().sampleRate();
    event.time *= rate;
    event.duration *= rate;
    event.timeConstant *= rate;
    event.insertTime = context().currentTime() * rate;
    RenderMessage m;
    m.kind = MessageKind::ParamEvent;
    m.slot = slot_;
    m.generation = generation_;
    m.index = index_;
    m.event = event;
    context().send(m);
}

AudioParam& AudioParam::setValueAtTime(float value, double startTime) {
    requireFinite(value, "setValueAtTime", "value");
    requireNonNegative(startTime, "setValueAtTime", "startTime");
    scheduleValue(value, startTime, "setValueAtTime", /*intrinsic=*/false);
    return *this;
}

void AudioParam::scheduleValue(float value, double startTime, const char* method, bool intrinsic) {
    const double t = clampTime(startTime);
    checkNotInsideCurve(t, method);
    remember(t, t);
    ParamEvent e;
    e.type = ParamEventType::SetValue;
    e.time = t;
    e.value = value;
    e.intrinsic = intrinsic;
    send(e);
}

AudioParam& AudioParam::linearRampToValueAtTime(float value, double endTime) {
    requireFinite(value, "linearRampToValueAtTime", "value");
    requireNonNegative(endTime, "linearRampToValueAtTime", "endTime");
    const double t = clampTime(endTime);
    checkNotInsideCurve(t, "linearRampToValueAtTime");
    remember(t, t);
    ParamEvent e;
    e.type = ParamEventType::LinearRamp;
    e.time = t;
    e.value = value;
    send(e);
    return *this;
}

AudioParam& AudioParam::exponentialRampToValueAtTime(float value, double endTime) {
    requireFinite(value, "exponentialRampToValueAtTime", "value");
    if (value == 0.0f) {
        throw core::RangeError("AudioParam.exponentialRampToValueAtTime: value must not be 0");
    }
    requireNonNegative(endTime, "exponentialRampToValueAtTime", "endTime");
    const double t = clampTime(endTime);
    checkNotInsideCurve(t, "exponentialRampToValueAtTime");
    remember(t, t);
    ParamEvent e;
    e.type = ParamEventType::ExponentialRamp;
    e.time = t;
    e.value = value;
    send(e);
    return *this;
}

AudioParam& AudioParam::setTargetAtTime(float target, double startTime, double timeConstant) {
    requireFinite(target, "setTargetAtTime", "target");
    requireNonNegative(startTime, "setTargetAtTime", "startTime");
    requireNonNegative(timeConstant, "setTargetAtTime", "timeConstant");
    const double t = clampTime(startTime);
    checkNotInsideCurve(t, "setTargetAtTime");
    remember(t, t);
    ParamEvent e;
    e.type = ParamEventType::SetTarget;
    e.time = t;
    e.value = target;
    e.timeConstant = timeConstant;
    send(e);
    return *this;
}

AudioParam& AudioParam::setValueCurveAtTime(std::span<const float> values, double startTime,
                                            double duration) {
    requireNonNegative(startTime, "setValueCurveAtTime", "startTime");
    requireFinite(duration, "setValueCurveAtTime", "duration");
    if (duration <= 0) {
        throw core::RangeError("AudioParam.setValueCurveAtTime: duration must be positive");
    }
    if (values.size() < 2) {
        throw InvalidStateError(
            "AudioParam.setValueCurveAtTime: the curve needs at least 2 values");
    }
    for (float v : values) requireFinite(v, "setValueCurveAtTime", "a curve value");
    const double t = clampTime(startTime);
    checkNotInsideCurve(t, "setValueCurveAtTime");
    for (const Span& s : scheduled_) {
        if (s.start > t && s.start < t + duration) {
            throw NotSupportedError(
                "AudioParam.setValueCurveAtTime: another event lies inside the curve");
        }
    }
    remember(t, t + duration);
    auto* copy = new std::vector<float>(values.begin(), values.end());
    ParamEvent e;
    e.type = ParamEventType::SetValueCurve;
    e.time = t;
    e.duration = duration;
    e.curve = copy->data();
    e.curveLength = static_cast<int32_t>(copy->size());
    e.curveOwner = makeDisposable(copy);
    send(e);
    return *this;
}

AudioParam& AudioParam::cancelScheduledValues(double cancelTime) {
    requireNonNegative(cancelTime, "cancelScheduledValues", "cancelTime");
    const double t = clampTime(cancelTime);
    std::erase_if(scheduled_, [t](const Span& s) { return s.start >= t || s.end > t; });
    RenderMessage m;
    m.kind = MessageKind::ParamCancel;
    m.slot = slot_;
    m.generation = generation_;
    m.index = index_;
    m.args[0] = t * context().sampleRate();
    context().send(m);
    return *this;
}

AudioParam& AudioParam::cancelAndHoldAtTime(double cancelTime) {
    requireNonNegative(cancelTime, "cancelAndHoldAtTime", "cancelTime");
    const double t = clampTime(cancelTime);
    std::erase_if(scheduled_, [t](const Span& s) { return s.start > t; });
    for (Span& s : scheduled_) s.end = std::min(s.end, t);
    RenderMessage m;
    m.kind = MessageKind::ParamCancelAndHold;
    m.slot = slot_;
    m.generation = generation_;
    m.index = index_;
    m.args[0] = t * context().sampleRate();
    context().send(m);
    return *this;
}

}  // namespace tovu::webaudio

#pragma once
// AudioParam, control side. Every automation call is validated here and throws as the W3C
// Web Audio API does (TypeError for non-finite numbers, RangeError for negative times or a
// zero exponential target, InvalidStateError for a short curve, NotSupportedError for events
// overlapping a value curve); the event then travels to the render thread, which keeps the
// timeline in sample frames. Times before currentTime are clamped to it.
// Threads: realtime.h (control side).
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "webaudio/param_timeline.h"

namespace tovu::webaudio {

class AudioNode;
class BaseAudioContext;

enum class AutomationRate : uint8_t { ARate, KRate };

class AudioParam {
  public:
    AudioParam(AudioNode& owner, int32_t slot, uint32_t generation, int index,
               const ParamDescriptor& descriptor, std::shared_ptr<ParamMirror> mirror,
               bool rateFixed = false);
    AudioParam(const AudioParam&) = delete;
    AudioParam& operator=(const AudioParam&) = delete;

    // The value computed in the last render quantum (or the last value set here).
    float value() const;
    // The standard's value setter: setValueAtTime(value, currentTime).
    void setValue(float value);
    float defaultValue() const { return descriptor_.defaultValue; }
    float minValue() const { return descriptor_.minValue; }
    float maxValue() const { return descriptor_.maxValue; }
    AutomationRate automationRate() const { return rate_; }
    // InvalidStateError for parameters whose rate the standard fixes.
    void setAutomationRate(AutomationRate rate);

    AudioParam& setValueAtTime(float value, double startTime);
    AudioParam& linearRampToValueAtTime(float value, double endTime);
    AudioParam& exponentialRampToValueAtTime(float value, double endTime);
    AudioParam& setTargetAtTime(float target, double startTime, double timeConstant);
    AudioParam& setValueCurveAtTime(std::span<const float> values, double startTime,
                                    double duration);
    AudioParam& cancelScheduledValues(double cancelTime);
    AudioParam& cancelAndHoldAtTime(double cancelTime);

    AudioNode& owner() const { return owner_; }
    int32_t slot() const { return slot_; }
    int index() const { return index_; }

  private:
    BaseAudioContext& context() const;
    double clampTime(double t) const;
    void checkNotInsideCurve(double t, const char* method) const;
    void remember(double time, double end);
    // A SetValue event at `startTime`; `intrinsic` when it comes from the value attribute.
    void scheduleValue(float value, double startTime, const char* method, bool intrinsic);
    void send(ParamEvent event);

    struct Span {
        double start, end;  // end == start for a point event
    };

    AudioNode& owner_;
    int32_t slot_;
    uint32_t generation_;
    int index_;
    ParamDescriptor descriptor_;
    std::shared_ptr<ParamMirror> mirror_;
    AutomationRate rate_;
    bool rateFixed_;
    std::vector<Span> scheduled_;  // what the render side holds, for overlap checks
};

}  // namespace tovu::webaudio

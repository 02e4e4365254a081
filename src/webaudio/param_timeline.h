#pragma once
// The render-side half of an AudioParam: its automation events in sample frames and the
// per-quantum computation of its values, following the W3C Web Audio "computation of value"
// rules. Threads: realtime.h (the render thread's, built and destroyed on the control thread).
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "webaudio/audio_bus.h"
#include "webaudio/render_messages.h"

namespace tovu::webaudio {

struct ParamDescriptor {
    float defaultValue = 0;
    float minValue = -3.4028235e38f;
    float maxValue = 3.4028235e38f;
    bool aRate = true;
};

// Shared between the control handle and the render side: the last computed value, written
// once per quantum by the render thread, read by AudioParam::value().
struct ParamMirror {
    std::atomic<float> value{0};
};

class ParamTimeline {
  public:
    // Pending events held at once; a further event is dropped (insert() returns false and the
    // render graph counts it). Started events leave the list, so only events scheduled ahead
    // of time occupy it.
    static constexpr int CAPACITY = 128;

    ParamTimeline(const ParamDescriptor& descriptor, std::shared_ptr<ParamMirror> mirror);
    ~ParamTimeline();
    ParamTimeline(const ParamTimeline&) = delete;
    ParamTimeline& operator=(const ParamTimeline&) = delete;

    // False when the timeline was full and the event was dropped (its curve handed back).
    bool insert(const ParamEvent& event, double nowFrame, RenderServices& services) noexcept;
    void cancelScheduledValues(double frame, RenderServices& services) noexcept;
    // False when the held value could not be inserted (the timeline was full).
    bool cancelAndHold(double frame, RenderServices& services) noexcept;
    void setARate(bool aRate) noexcept {
        aRate_ = aRate;
        steady_ = false;
    }
    bool isARate() const { return aRate_; }

    // Computes the values of frames [frame0, frame0 + frames). `modulation` (nullable) is the
    // mono sum of the audio connected to the parameter, added before clamping.
    void process(int64_t frame0, int frames, const float* modulation,
                 RenderServices& services) noexcept;

    // Valid after process(): one value per frame (all equal when isConstant()).
    const float* values() const noexcept { return values_.data(); }
    bool isConstant() const noexcept { return constant_; }
    float firstValue() const noexcept { return values_[0]; }

  private:
    enum class Active : uint8_t { Hold, Target, Curve };
    struct State {
        Active kind = Active::Hold;
        double hold = 0;
        double t0 = 0, v0 = 0, target = 0, tau = 1;  // setTarget
        const float* curve = nullptr;                // setValueCurve
        int32_t curveLength = 0;
        double duration = 0;
        double segTime = -1, segValue = 0;  // where a following ramp starts; -1: no history
    };

    static double activeValue(const State& s, double t) noexcept;
    static void rampOrigin(const State& s, const ParamEvent& ramp, double& t0, double& v0) noexcept;
    static double segmentValue(const State& s, const ParamEvent* next, double t) noexcept;
    static void startEvent(State& s, const ParamEvent& e) noexcept;
    double evaluateAt(double frame) const noexcept;

    void advance(double frame, RenderServices& services) noexcept;
    void popFront() noexcept;
    void fill(int from, int to, int64_t frame0, const ParamEvent* next) noexcept;
    void finish(int frames, const float* modulation) noexcept;

    ParamDescriptor descriptor_;
    bool aRate_;
    std::shared_ptr<ParamMirror> mirror_;
    State state_;
    Disposable activeCurveOwner_;
    std::array<ParamEvent, CAPACITY> events_{};
    int count_ = 0;
    bool constant_ = true;
    bool steady_ = false;
    alignas(64) std::array<float, RENDER_QUANTUM_FRAMES> values_{};
};

}  // namespace tovu::webaudio

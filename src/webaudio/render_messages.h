#pragma once
// The plain messages that travel between the control thread and the render thread on the two
// queues of realtime.h.
//
// Control → render: RenderMessage (add/remove a processor, a parameter event, a node command
// with an optional owned payload). Render → control: ReturnItem (an object to free on the
// control thread, or a notification such as a source's `ended`). Both are trivially copyable
// so the lock-free queues can carry them.
#include <cstdint>

namespace tovu::webaudio {

// An owned object handed across threads: the receiver either keeps it or disposes of it on
// the control thread. `dispose` frees `object`.
struct Disposable {
    void* object = nullptr;
    void (*dispose)(void*) = nullptr;

    explicit operator bool() const { return object != nullptr; }
    void release() {
        if (object != nullptr && dispose != nullptr) dispose(object);
        object = nullptr;
    }
};

template <typename T>
Disposable makeDisposable(T* object) {
    return Disposable{object, [](void* p) { delete static_cast<T*>(p); }};
}

enum class ParamEventType : uint8_t {
    SetValue,
    LinearRamp,
    ExponentialRamp,
    SetTarget,
    SetValueCurve
};

// One automation event as the render side keeps it: every time in sample frames (double, so
// ramps keep sub-frame end points), measured from the context's frame 0.
struct ParamEvent {
    ParamEventType type = ParamEventType::SetValue;
    double time = 0;          // start (set, target, curve) or end (ramps)
    double value = 0;         // value, ramp end value or target
    double timeConstant = 0;  // setTarget, frames
    double duration = 0;      // setValueCurve, frames
    double insertTime = 0;    // the context frame when the call was made
    const float* curve = nullptr;
    int32_t curveLength = 0;
    Disposable curveOwner;
    // Set through the `value` attribute: it also becomes the parameter's intrinsic value,
    // which the parameter keeps when its events are later cancelled.
    bool intrinsic = false;
};

enum class MessageKind : uint8_t {
    AddProcessor,     // payload: the processor
    RemoveProcessor,  // slot
    ParamEvent,       // slot, index, event
    ParamCancel,      // slot, index, args[0] = frame
    ParamCancelAndHold,
    ParamRate,    // slot, index, op = 1 for a-rate
    NodeCommand,  // slot, op, args, payload; interpreted by the processor
};

struct RenderMessage {
    MessageKind kind = MessageKind::NodeCommand;
    int32_t slot = -1;
    uint32_t generation = 0;
    int32_t index = 0;
    int32_t op = 0;
    double args[4] = {0, 0, 0, 0};
    ParamEvent event;
    Disposable payload;
};

enum class ReturnKind : uint8_t { Dispose, Ended, CaptureBlock };

struct ReturnItem {
    ReturnKind kind = ReturnKind::Dispose;
    int32_t slot = -1;
    uint32_t generation = 0;
    Disposable garbage;
};

// What a processor may ask of the render loop: hand an object back for freeing, or post a
// notification. Neither allocates; when the return queue is full the item waits in a fixed
// backlog.
class RenderServices {
  public:
    virtual ~RenderServices() = default;
    virtual void dispose(Disposable garbage) noexcept = 0;
    virtual void notify(ReturnKind kind, int32_t slot, uint32_t generation) noexcept = 0;
};

}  // namespace tovu::webaudio

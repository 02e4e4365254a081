#pragma once
// The instrument module: one instance of each engine object per window, constructed in a
// fixed order and advanced by the frame loop in the order the field depends on (breath first,
// so every later clock sees this frame's breath).
//
// Thread contract: interface thread only.
#include "engine/breath.h"
#include "instrument/frame_loop.h"

namespace tovu::instrument {

class Instrument {
public:
    Instrument();
    Instrument(const Instrument&) = delete;
    Instrument& operator=(const Instrument&) = delete;

    FrameLoop& loop() { return loop_; }
    const FrameLoop& loop() const { return loop_; }
    engine::BreathClock& breath() { return breath_; }
    const engine::BreathClock& breath() const { return breath_; }

private:
    void advanceClocks(double dt);

    engine::BreathClock breath_;
    FrameLoop loop_;
};

}  // namespace tovu::instrument

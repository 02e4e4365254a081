#include "instrument/frame_loop.h"

#include <algorithm>

namespace tovu::instrument {

void FrameLoop::frame(double nowMs, bool visible) {
    const double dt = lastMs_ ? std::max(0.0, (nowMs - *lastMs_) / 1000.0) : 0.0;
    longestGapMs_ = std::max(longestGapMs_, dt * 1000.0);
    lastMs_ = nowMs;
    t_ = nowMs / 1000.0;
    advance(std::min(MAX_FRAME_SECONDS, dt), visible);
}

void FrameLoop::step(double dt, bool visible) {
    const double capped = std::clamp(dt, 0.0, MAX_FRAME_SECONDS);
    lastMs_ = lastMs_.value_or(0) + capped * 1000.0;
    t_ = *lastMs_ / 1000.0;
    advance(capped, visible);
}

void FrameLoop::advance(double dt, bool visible) {
    dt_ = dt;
    clockSeconds_ += dt;
    if (advanceClocks) advanceClocks(dt);
    agePokes(dt);
    if (fade_ < 1) fade_ = std::min(1.0, fade_ + dt / LENS_CROSSFADE_SECONDS);
    const bool drawing = visible && !rests(dt);
    if (drawing && draw) {
        draw();
        ++drawnFrames_;
    }
    if (drawing && frames_ % 6 == 0 && refreshReadouts) refreshReadouts();
    ++frames_;
}

bool FrameLoop::rests(double dt) {
    const bool settling = unsettled_ > 0;
    unsettled_ = std::max(0.0, unsettled_ - dt);
    resting_ = !settling && pokes_.empty() && !crossfading() && mayRest && mayRest();
    return resting_;
}

void FrameLoop::agePokes(double dt) {
    for (auto i = pokes_.size(); i-- > 0;) {
        pokes_[i].age += dt;
        if (pokes_[i].age > POKE_LIFETIME) pokes_.erase(pokes_.begin() + static_cast<long>(i));
    }
}

void FrameLoop::setLens(int index) {
    disturb();
    if (index == active_) {
        if (alternateLens) alternateLens(index);
        return;
    }
    if (deactivateLens) deactivateLens(active_);
    previous_ = active_;
    active_ = index;
    fade_ = 0;
}

}  // namespace tovu::instrument

/*
 * Turns start and stop calls on the control thread into frame-stamped commands for the render-side
 * processor. The processor uses them to clip each render quantum to the frames that sound, and
 * posts an `ended` notification once. The control side then sets its own ended flag and runs the
 * callback. start() may succeed only once, and stop() needs a prior start().
 */
#include "webaudio/scheduled_source.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/errors.h"
#include "webaudio/base_audio_context.h"
#include "webaudio/errors.h"

namespace tovu::webaudio {
namespace {

// Rounds up to the first whole frame at or after a fractional one: 10.3 gives 11. The 1e-9 slack
// keeps a product that lands a hair above 24000 at 24000 rather than 24001.
int64_t firstFrameAtOrAfter(double frame) {
    return static_cast<int64_t>(std::ceil(frame - 1e-9));
}

// NaN and infinities are tested first, so they give TypeError and never RangeError; zero passes.
void requireTime(double when, const char* method) {
    if (!std::isfinite(when)) {
        throw core::TypeError(std::string("AudioScheduledSourceNode.") + method +
                              ": the time is not a finite number");
    }
    if (when < 0) {
        throw core::RangeError(std::string("AudioScheduledSourceNode.") + method +
                               ": the time must not be negative");
    }
}

}  // namespace

void ScheduledSourceProcessor::handleCommand(const RenderMessage& message,
                                             RenderServices& services) noexcept {
    if (message.op == COMMAND_START) {
        // args[0] is already a frame position, because the control side multiplied it by the
        // sample rate.
        startFrame_ = firstFrameAtOrAfter(message.args[0]);
        onStart(message.args[1], message.args[2]);
    } else if (message.op == COMMAND_STOP) {
        // A later stop overwrites the earlier stop frame.
        stopFrame_ = firstFrameAtOrAfter(message.args[0]);
    }
    if (message.payload) services.dispose(message.payload);
}

bool ScheduledSourceProcessor::playingRange(const RenderQuantum& q, int& from,
                                            int& to) const noexcept {
    if (ended_) return false;
    // Example: frame0 128, frames 128, startFrame_ 200, no stop gives begin 200, end 256, so from
    // 72 to 128. Before start, begin is NEVER and the result is false.
    const int64_t begin = std::max(q.frame0, startFrame_);
    const int64_t end = std::min(q.frame0 + q.frames, stopFrame_);
    if (begin >= end) return false;
    from = static_cast<int>(begin - q.frame0);
    to = static_cast<int>(end - q.frame0);
    return true;
}

void ScheduledSourceProcessor::checkEnded(const RenderQuantum& q) noexcept {
    if (ended_ || startFrame_ == NEVER) return;
    // Ends in the quantum whose end reaches the stop frame.
    if (q.frame0 + q.frames >= stopFrame_) endNow(q);
}

void ScheduledSourceProcessor::endNow(const RenderQuantum& q) noexcept {
    if (ended_) return;
    ended_ = true;
    q.services->notify(ReturnKind::Ended, slot(), generation());
}

void AudioScheduledSourceNode::start(double when) {
    startWith(when, 0, -1);
}

void AudioScheduledSourceNode::startWith(double when, double offset, double duration) {
    requireTime(when, "start");
    // started_ is set only after the time check, so a rejected time leaves the node startable.
    if (started_) throw InvalidStateError("AudioScheduledSourceNode.start: already started");
    started_ = true;
    const double rate = context().sampleRate();
    // A duration of -1 means no duration.
    sendCommand(COMMAND_START, {when * rate, offset, duration});
}

void AudioScheduledSourceNode::stop(double when) {
    requireTime(when, "stop");
    if (!started_) throw InvalidStateError("AudioScheduledSourceNode.stop: not started");
    sendCommand(COMMAND_STOP, {when * context().sampleRate()});
}

void AudioScheduledSourceNode::handleNotification(ReturnKind kind) {
    if (kind != ReturnKind::Ended || ended_) return;
    ended_ = true;
    if (onEnded_) onEnded_();
}

}  // namespace tovu::webaudio

/*
 * Schedules a headphone check on a Web Audio graph: two tones at HEADPHONE_TONE_HZ, the first
 * panned fully left and the second fully right, each with a linear fade in and out. Each tone gets
 * its own oscillator, gain and panner, chained into the caller's output node, and runs only
 * between its scheduled start and end times.
 */
#include "engine/headphone_check.h"

#include "webaudio/gain_node.h"
#include "webaudio/oscillator_node.h"
#include "webaudio/stereo_panner_node.h"

namespace tovu::engine {
namespace {

void scheduleTone(webaudio::BaseAudioContext& context, webaudio::AudioNode& output, double start,
                  float pan) {
    const double end = start + HEADPHONE_TONE_SECONDS;
    const auto peak = static_cast<float>(HEADPHONE_TONE_PEAK);
    auto tone = context.createOscillator();
    tone->frequency().setValueAtTime(static_cast<float>(HEADPHONE_TONE_HZ), start);
    auto envelope = context.createGain();
    // The gain starts at 0, ramps to the peak over the edge time, holds until the edge time before
    // the end, then ramps back to 0, so the tone starts and stops without a click.
    envelope->gain().setValueAtTime(0, start);
    envelope->gain().linearRampToValueAtTime(peak, start + HEADPHONE_TONE_EDGE_SECONDS);
    envelope->gain().setValueAtTime(peak, end - HEADPHONE_TONE_EDGE_SECONDS);
    envelope->gain().linearRampToValueAtTime(0, end);
    // Equal-power panning at ±1 puts all of a mono tone in one channel and nothing in the other.
    auto side = context.createStereoPanner();
    side->pan().setValueAtTime(pan, start);
    tone->connect(*envelope).connect(*side).connect(output);
    tone->start(start);
    // The oscillator stops at the same moment the envelope reaches zero.
    tone->stop(end);
}

}  // namespace

void scheduleHeadphoneCheck(webaudio::BaseAudioContext& context, webaudio::AudioNode& output,
                            double when) {
    // The second tone starts HEADPHONE_TONE_SPACING_SECONDS after the first one starts, not after
    // it ends.
    scheduleTone(context, output, when, -1);
    scheduleTone(context, output, when + HEADPHONE_TONE_SPACING_SECONDS, 1);
}

}  // namespace tovu::engine

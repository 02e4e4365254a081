#pragma once
// The headphone check: a short, soft tone in the left ear, then one in the right, so that a
// listener can hear that binaural delivery (one tone per ear) reaches the ears it is meant for.
// Each tone is a sine panned hard to its side and shaped by short linear ramps so it starts and
// ends without a click. It goes straight to the destination, beside the field: the check must
// sound the same whatever the Edition, the level fader or the room.
//
// Thread contract: control thread (it only creates nodes and schedules their automation).
#include "webaudio/audio_node.h"
#include "webaudio/base_audio_context.h"

namespace tovu::engine {

// A4: plainly a test tone, far from the carriers and chords an Edition sounds around.
inline constexpr double HEADPHONE_TONE_HZ = 440;
// Long enough to place in the head, short enough to be a check and not a sound of its own.
inline constexpr double HEADPHONE_TONE_SECONDS = 0.6;
// The right tone starts this long after the left one; the gap between them is silence.
inline constexpr double HEADPHONE_TONE_SPACING_SECONDS = 1.0;
// −20 dBFS: soft beside the field, clear in a quiet room.
inline constexpr double HEADPHONE_TONE_PEAK = 0.1;
// Rise and fall of each tone: 40 ms is below what reads as a fade and above a click.
inline constexpr double HEADPHONE_TONE_EDGE_SECONDS = 0.04;
// The whole check, from its start to the end of the right tone.
inline constexpr double HEADPHONE_CHECK_SECONDS =
    HEADPHONE_TONE_SPACING_SECONDS + HEADPHONE_TONE_SECONDS;

// Schedules the two tones on `context` into `output`, the left one starting at `when`
// (context seconds). The nodes let themselves go once the tones have ended.
void scheduleHeadphoneCheck(webaudio::BaseAudioContext& context, webaudio::AudioNode& output,
                            double when);

}  // namespace tovu::engine

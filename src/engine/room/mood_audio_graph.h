#pragma once
// The room engine's private view of its graph: the nodes MoodAudio's operations move. Included
// only by the room engine's own sources.
#include <array>
#include <memory>
#include <vector>

#include "engine/room/mood_audio.h"
#include "webaudio/analyser_node.h"
#include "webaudio/audio_buffer_source_node.h"
#include "webaudio/base_audio_context.h"
#include "webaudio/biquad_filter_node.h"
#include "webaudio/delay_node.h"
#include "webaudio/dynamics_compressor_node.h"
#include "webaudio/gain_node.h"
#include "webaudio/oscillator_node.h"
#include "webaudio/stereo_panner_node.h"

namespace tovu::engine {

namespace room_detail {

// Where each delay line sits in the stereo image, before the room's width scales it: two lines
// on each side at unequal distances, so the tail is wide without a hole in the middle.
inline constexpr std::array<double, 4> LINE_PANS = {-0.82, 0.68, -0.34, 0.88};
// The 4×4 Hadamard pattern; H/2 is orthogonal, so feedback × 0.49 × H keeps the loop gain at
// 0.98 × feedback < 1 for every allowed decay (at most 0.94).
inline constexpr std::array<std::array<double, 4>, 4> HADAMARD = {
    {{1, 1, 1, 1}, {1, -1, 1, -1}, {1, 1, -1, -1}, {1, -1, -1, 1}}};
inline constexpr double FEEDBACK_SCALE = 0.49;
inline constexpr double MAX_DELAY_SECONDS = 0.25;
// A damping lowpass this far below Nyquist at most: the standard's lowpass near Nyquist turns
// into a shelf, and the lines would stop losing their top at all.
inline constexpr double DAMPING_NYQUIST_MARGIN = 500;
// The damping lowpass must never lift a band, or a line would gain level on each pass and the
// loop would run away at long decays. The standard reads a lowpass's Q in decibels, where 0.28
// (linear 1.03) puts a 1.4 dB bump at the corner: with feedback 0.94 that band gains 0.7 dB a
// pass. −3.0103 dB is linear 1/√2, the Butterworth response: flat, then falling, never above 1.
inline constexpr double DAMPING_Q_DB = -3.0103;
// How far the motion clock swings the wet tail and the bed, per unit of depth.
inline constexpr double WET_MOTION = 0.34;
inline constexpr double BED_MOTION = 0.72;

// The damping frequency a context can hold: at most half its rate minus the margin.
double dampingFor(double dampingHz, double sampleRate);

}  // namespace room_detail

namespace wa = tovu::webaudio;

struct MoodAudio::Graph {
    struct Mode {
        std::shared_ptr<wa::BiquadFilterNode> filter;
        std::shared_ptr<wa::GainNode> gain;
    };
    struct Line {
        std::shared_ptr<wa::DelayNode> delay;
        std::shared_ptr<wa::BiquadFilterNode> damping;
        std::shared_ptr<wa::StereoPannerNode> panner;
    };

    Graph(wa::BaseAudioContext& context, const RoomBlueprint& blueprint);

    wa::BaseAudioContext& ctx;
    std::shared_ptr<wa::GainNode> master, sourceBus, placeGain, ringGain, bodySum, spaceInput,
        dryGain, wetSum, bedGain, wetMotion, bedMotion;
    std::shared_ptr<wa::AnalyserNode> analyser;
    std::shared_ptr<wa::DynamicsCompressorNode> limiter;
    std::vector<Mode> modes;
    std::shared_ptr<wa::DelayNode> preDelay;
    std::array<Line, 4> lines;
    std::array<std::array<std::shared_ptr<wa::GainNode>, 4>, 4> feedback;
    std::shared_ptr<wa::StereoPannerNode> wetPanner, bedPanner;
    std::shared_ptr<wa::BiquadFilterNode> bedFilter;
    std::shared_ptr<wa::OscillatorNode> motion;
    std::shared_ptr<wa::AudioBufferSourceNode> bed;
    // The sounding material: a looping buffer source or the line input.
    std::shared_ptr<wa::AudioNode> material;

  private:
    std::shared_ptr<wa::GainNode> gain(double value);
    void buildOutput();
    void buildBody(const RoomBlueprint& blueprint);
    void buildSpace(const RoomBlueprint& blueprint);
    void buildFeedback(double feedback);
    void buildBed(const RoomBlueprint& blueprint);
    void buildMotion(const RoomBlueprint& blueprint);
};

}  // namespace tovu::engine

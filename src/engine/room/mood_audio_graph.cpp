#include "engine/room/mood_audio_graph.h"

#include <algorithm>
#include <cmath>

namespace tovu::engine {

namespace room_detail {

double dampingFor(double dampingHz, double sampleRate) {
    return std::min(dampingHz, sampleRate / 2 - DAMPING_NYQUIST_MARGIN);
}

}  // namespace room_detail

using namespace room_detail;

namespace {

float f32(double value) {
    return static_cast<float>(value);
}

}  // namespace

MoodAudio::Graph::Graph(wa::BaseAudioContext& context, const RoomBlueprint& blueprint)
    : ctx(context) {
    buildOutput();
    sourceBus = gain(ROOM_SOURCE_LEVEL);
    placeGain = gain(0);
    ringGain = gain(0);
    sourceBus->connect(*placeGain);
    sourceBus->connect(*ringGain);
    spaceInput = gain(1);
    placeGain->connect(*spaceInput);
    buildBody(blueprint);
    dryGain = gain(blueprint.space.dry);
    spaceInput->connect(*dryGain).connect(*master);
    buildSpace(blueprint);
    buildBed(blueprint);
    buildMotion(blueprint);
}

std::shared_ptr<wa::GainNode> MoodAudio::Graph::gain(double value) {
    auto node = ctx.createGain();
    node->gain().setValue(f32(value));
    return node;
}

// master (0) → analyser → limiter → destination: dry, wet and bed all sum into the master, so
// the limiter is the one safety for everything the room sounds.
void MoodAudio::Graph::buildOutput() {
    master = gain(0);
    analyser = ctx.createAnalyser();
    analyser->setFftSize(ROOM_ANALYSER_FFT);
    analyser->setSmoothingTimeConstant(ROOM_ANALYSER_SMOOTHING);
    limiter = ctx.createDynamicsCompressor();
    limiter->threshold().setValue(-1.5f);
    limiter->knee().setValue(0);
    limiter->ratio().setValue(20);
    limiter->attack().setValue(0.002f);
    limiter->release().setValue(0.18f);
    master->connect(*analyser).connect(*limiter).connect(ctx.destination());
}

// Each mode a bandpass at its frequency and Q, then its gain; the sum is scaled by
// mix / √modes so a room with more modes does not ring louder.
void MoodAudio::Graph::buildBody(const RoomBlueprint& blueprint) {
    const double count = static_cast<double>(std::max<std::size_t>(1, blueprint.modes.size()));
    bodySum = gain(blueprint.mix / std::sqrt(count));
    for (const CompiledMode& compiled : blueprint.modes) {
        Mode mode{ctx.createBiquadFilter(), gain(compiled.gain)};
        mode.filter->setType(wa::BiquadFilterType::Bandpass);
        mode.filter->frequency().setValue(f32(compiled.frequency));
        mode.filter->Q().setValue(f32(compiled.q));
        ringGain->connect(*mode.filter).connect(*mode.gain).connect(*bodySum);
        modes.push_back(std::move(mode));
    }
    bodySum->connect(*spaceInput);
}

void MoodAudio::Graph::buildSpace(const RoomBlueprint& blueprint) {
    preDelay = ctx.createDelay(MAX_DELAY_SECONDS);
    preDelay->delayTime().setValue(f32(blueprint.space.preDelayMs / 1000));
    spaceInput->connect(*preDelay);
    wetSum = gain(blueprint.space.wet / 2);
    const double damping = dampingFor(blueprint.space.dampingHz, ctx.sampleRate());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        Line& line = lines[i];
        line.delay = ctx.createDelay(MAX_DELAY_SECONDS);
        line.delay->delayTime().setValue(f32(blueprint.delaysMs[i] / 1000));
        line.damping = ctx.createBiquadFilter();
        line.damping->setType(wa::BiquadFilterType::Lowpass);
        line.damping->frequency().setValue(f32(damping));
        line.damping->Q().setValue(f32(DAMPING_Q_DB));
        line.panner = ctx.createStereoPanner();
        line.panner->pan().setValue(f32(blueprint.spatial.width * LINE_PANS[i]));
        preDelay->connect(*line.delay);
        line.delay->connect(*line.damping).connect(*line.panner).connect(*wetSum);
    }
    buildFeedback(blueprint.space.feedback);
    wetPanner = ctx.createStereoPanner();
    wetSum->connect(*wetPanner).connect(*master);
}

// Every line's damped output back into every line's delay input (the loop closes through the
// delays, which the graph allows).
void MoodAudio::Graph::buildFeedback(double feedback) {
    for (std::size_t row = 0; row < lines.size(); ++row) {
        for (std::size_t column = 0; column < lines.size(); ++column) {
            auto& g = this->feedback[row][column];
            g = gain(HADAMARD[row][column] * feedback * FEEDBACK_SCALE);
            lines[column].damping->connect(*g).connect(*lines[row].delay);
        }
    }
}

// The bed's path waits for its recording: bedGain starts at 0 and opens once a bed plays.
void MoodAudio::Graph::buildBed(const RoomBlueprint& blueprint) {
    bedFilter = ctx.createBiquadFilter();
    bedFilter->setType(wa::BiquadFilterType::Lowpass);
    bedFilter->frequency().setValue(f32(blueprint.bed.filterHz));
    bedPanner = ctx.createStereoPanner();
    bedGain = gain(0);
    bedFilter->connect(*bedPanner).connect(*bedGain).connect(*master);
}

void MoodAudio::Graph::buildMotion(const RoomBlueprint& blueprint) {
    motion = ctx.createOscillator();
    motion->frequency().setValue(f32(blueprint.spatial.motionHz));
    wetMotion = gain(blueprint.spatial.motionDepth * WET_MOTION);
    bedMotion = gain(blueprint.spatial.motionDepth * BED_MOTION);
    motion->connect(*wetMotion);
    wetMotion->connect(wetPanner->pan());
    motion->connect(*bedMotion);
    bedMotion->connect(bedPanner->pan());
    motion->start();
}

}  // namespace tovu::engine

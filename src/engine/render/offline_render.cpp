/*
 * Turns a recipe's JSON into a fixed, repeatable audio print by reading settings, building a Web
 * Audio graph offline and rendering it to a buffer. renderSettings reads every recipe value with
 * its default and clamp, and derives the loop length, chord frequencies and figuration notes from
 * them. roomFor picks the impulse response and airNoise makes the seeded noise. Each RenderPass
 * builds the shared effect chain in its constructor, then render adds the sources of one stem or
 * all stems. RenderPass holds the settings and noise by reference, so the caller's copies must
 * outlive it.
 */
#include "engine/render/offline_render.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "core/errors.h"
#include "core/hash.h"
#include "core/js_value.h"
#include "engine/chamber.h"
#include "engine/suite_pool.h"
#include "engine/suites.h"
#include "engine/timbre.h"
#include "webaudio/audio_buffer.h"
#include "webaudio/audio_buffer_source_node.h"
#include "webaudio/audio_bus.h"
#include "webaudio/biquad_filter_node.h"
#include "webaudio/convolver_node.h"
#include "webaudio/delay_node.h"
#include "webaudio/dynamics_compressor_node.h"
#include "webaudio/gain_node.h"
#include "webaudio/offline_audio_context.h"
#include "webaudio/oscillator_node.h"
#include "webaudio/periodic_wave.h"
#include "webaudio/stereo_panner_node.h"
#include "webaudio/wave_shaper_node.h"

namespace tovu::engine {
namespace {

namespace wa = webaudio;
using core::finiteOr;
using core::jsonMember;

// The sculpt wave when the recipe's spectrum is silent.
constexpr std::array<double, 4> PLAIN_SCULPT{1, 0.5, 0.33, 0.25};
// A sculpt counts as silent unless at least one partial is above this level; recipeSculpt then
// swaps in PLAIN_SCULPT.
constexpr double SCULPT_AUDIBLE = 0.01;
// A figuration note needs this much loop left to be worth starting.
constexpr double FIGURE_TAIL = 0.1;
// The figuration envelope: a 30 ms linear attack, a decay that starts 50 ms after the note begins,
// and 0.4 s of ring kept after the note's duration before the oscillator stops.
constexpr double FIGURE_ATTACK = 0.03;
constexpr double FIGURE_DECAY_FROM = 0.05;
constexpr double FIGURE_RING = 0.4;
// The suite root when the recipe's first voice has no finite, nonzero freq.
constexpr double DEFAULT_VOICE_A = 136.10;
constexpr double DEFAULT_BPM = 100;
// The chord length when the suite clock is neither "bpm", "breath" nor a positive number of
// seconds.
constexpr double DEFAULT_CLOCK_SECONDS = 8;
// The figuration is made one stretch of 4096 frames (a multiple of the render quantum) ahead.
constexpr std::int64_t FIGURE_STRETCH_FRAMES = 32 * webaudio::RENDER_QUANTUM_FRAMES;

// Narrows to float because audio params, curves and buffers take float samples.
float f32(double v) {
    return static_cast<float>(v);
}

// Returns null when recipe.suite.id is missing or not a string, and otherwise whatever findSuite
// gives for that id; a null result means "no suite" to loopDuration and renderSettings.
const Suite* recipeSuite(const Json& recipe) {
    const Json* id = jsonMember(jsonMember(recipe, "suite"), "id");
    if (id == nullptr || !id->is_string()) return nullptr;
    return findSuite(id->get_ref<const std::string&>());
}

// Any breath value that is not an object gives the default BreathRatio.
BreathRatio recipeBreath(const Json& recipe) {
    const Json* breath = jsonMember(recipe, "breath");
    return breath != nullptr && breath->is_object() ? breathRatio(*breath) : BreathRatio{};
}

// bpm, 100 when missing, zero or not a number.
double recipeBpm(const Json& recipe) {
    return core::nonZeroNumberOr(jsonMember(recipe, "bpm"), DEFAULT_BPM);
}

// A missing or non-finite value takes the fallback before clamping, so the fallback is held to the
// range as well.
double clampedOr(const Json& recipe, std::string_view key, double fallback, Range range) {
    return clampTo(finiteOr(jsonMember(recipe, key), fallback), range);
}

// A value that is present but not a string, such as a number, still gives the fallback.
std::string textOr(const Json& recipe, std::string_view key, std::string fallback) {
    const Json* value = jsonMember(recipe, key);
    return value != nullptr && value->is_string() ? value->get<std::string>() : fallback;
}

// Starts from DEFAULT_ARP and overrides each field on its own, so a bad field leaves only that
// field at its default.
Arp recipeArp(const Json& recipe) {
    Arp arp = DEFAULT_ARP;
    const Json* given = jsonMember(recipe, "arp");
    if (given == nullptr || !given->is_object()) return arp;
    if (const Json* dir = jsonMember(*given, "dir"); dir != nullptr && dir->is_string()) {
        try {
            // parseArpDir throws invalid_argument on a direction it does not know; the empty catch
            // keeps the default direction.
            arp.dir = parseArpDir(dir->get_ref<const std::string&>());
        } catch (const std::invalid_argument&) {
        }
    }
    const double subdiv = core::toNumber(jsonMember(*given, "subdiv"));
    if (std::isfinite(subdiv))
        arp.subdiv = static_cast<int>(std::clamp(core::roundHalfUp(subdiv), 1.0, 4.0));
    const double span = core::toNumber(jsonMember(*given, "span"));
    if (std::isfinite(span))
        arp.span = static_cast<int>(std::clamp(core::roundHalfUp(span), 1.0, 2.0));
    const double gate = core::toNumber(jsonMember(*given, "gate"));
    if (std::isfinite(gate)) arp.gate = std::clamp(gate, ARP_GATE_RANGE.min, ARP_GATE_RANGE.max);
    return arp;
}

// A missing stem key reads as 1 before clamping; a non-object stems value gives default
// StemVolumes for every stem.
StemVolumes recipeStems(const Json& recipe) {
    const Json* stems = jsonMember(recipe, "stems");
    if (stems == nullptr || !stems->is_object()) return StemVolumes{};
    StemVolumes volumes;
    for (std::size_t i = 0; i < STEM_KEYS.size(); ++i) {
        volumes[static_cast<Stem>(i)] =
            clampTo(finiteOr(jsonMember(*stems, STEM_KEYS[i]), 1), STEM_RANGE);
    }
    return volumes;
}

std::vector<double> recipeSculpt(const Json& recipe) {
    std::vector<double> partials;
    if (const Json* sculpt = jsonMember(recipe, "sculpt");
        sculpt != nullptr && sculpt->is_array()) {
        for (const Json& entry : *sculpt) {
            // At most MAX_SCULPT partials are read, and later entries are ignored.
            if (partials.size() == MAX_SCULPT) break;
            const double v = core::toNumber(&entry);
            // A non-numeric entry keeps its slot as 0, so the partials after it keep their
            // harmonic positions.
            partials.push_back(std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0);
        }
    }
    // An empty array or one whose partials are all at or below 0.01 counts as silent.
    const bool audible =
        std::any_of(partials.begin(), partials.end(), [](double p) { return p > SCULPT_AUDIBLE; });
    if (!audible) partials.assign(PLAIN_SCULPT.begin(), PLAIN_SCULPT.end());
    return partials;
}

// The breath's shape at each curve point: the smoothstep of the raw phase (rising through the
// inhale, 1 through the hold, falling through the exhale).
std::vector<double> breathShape(const BreathRatio& breath, double duration) {
    // The cycle length; the phase wraps modulo it, so a loop longer than one breath repeats the
    // shape.
    const double total = breath.inhale + breath.hold + breath.exhale;
    // One point per 50 ms step and never fewer than two, so a 16 s loop gets about 320 points.
    const auto n = static_cast<std::size_t>(std::max(2.0, std::ceil(duration / BREATH_CURVE_STEP)));
    std::vector<double> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Point i sits at i/(n−1) × duration, so the first and last points fall on 0 and duration,
        // the span that setValueCurveAtTime is given.
        const double tt =
            std::fmod(static_cast<double>(i) / static_cast<double>(n - 1) * duration, total);
        double raw;
        if (tt < breath.inhale) {
            raw = tt / breath.inhale;
        } else if (tt < breath.inhale + breath.hold) {
            raw = 1;
        } else {
            raw = 1 - (tt - breath.inhale - breath.hold) / breath.exhale;
        }
        // Smoothstep 3r² − 2r³ eases each end of the movement: raw 0.5 stays 0.5, and raw 0.25
        // becomes 0.15625.
        v[i] = raw * raw * (3 - 2 * raw);
    }
    return v;
}

// Maps the 0..1 shape linearly onto offset..offset+scale; the breath gain curve (0.79, 0.47), for
// example, swings from 0.79 to 1.26.
std::vector<float> curveOf(const std::vector<double>& shape, double offset, double scale) {
    std::vector<float> curve(shape.size());
    for (std::size_t i = 0; i < shape.size(); ++i) curve[i] = f32(offset + scale * shape[i]);
    return curve;
}

// Walks the loop one arp interval at a time: at 100 bpm with subdiv 2 a note starts every 0.3 s,
// and gate 0.5 gives each note a 0.3 s duration. Returns nothing without chords or below
// FIGURE_COMPLEXITY.
std::vector<FigureNote> figureNotes(const Json& recipe, const RenderSettings& s) {
    std::vector<FigureNote> notes;
    if (s.chords.empty() || s.complexity < FIGURE_COMPLEXITY) return notes;
    const Arp arp = recipeArp(recipe);
    double bpm = recipeBpm(recipe);
    if (!std::isfinite(bpm) || bpm <= 0) bpm = DEFAULT_BPM;
    // The live figuration cannot run outside the tempo range either; it also bounds the count.
    bpm = clampTo(bpm, BPM_RANGE);
    const double interval = 60 / bpm / arp.subdiv;
    const double noteDuration = interval * 2 * arp.gate;
    const int last = static_cast<int>(s.chords.size()) - 1;
    int previous = -1;
    std::size_t step = 0;
    std::vector<ArpStep> steps;
    for (double t = 0; t + FIGURE_TAIL < s.duration; t += interval) {
        // The chord index follows time and is capped at the last chord, so a step near the loop's
        // end cannot index past the progression.
        const int index = std::min(last, static_cast<int>(std::floor(t / s.chordDuration)));
        const std::vector<double>& tones = s.chords[static_cast<std::size_t>(index)];
        const int count = static_cast<int>(tones.size());
        // A new chord restarts the pattern at step 0, with steps rebuilt from its tone count and
        // index.
        if (index != previous) {
            step = 0;
            steps = arpSteps(count, arp.dir, arp.span, index);
            previous = index;
        }
        if (!steps.empty()) {
            // The pattern repeats within a chord, and the first step of each repeat is accented.
            const std::size_t position = step % steps.size();
            const ArpStep pair = steps[position];
            // A step tone beyond the chord's tone count reuses the top tone, and the note is then
            // shifted by pair.octaves octaves.
            const double freq = tones[static_cast<std::size_t>(std::min(pair.tone, count - 1))] *
                                std::pow(2.0, pair.octaves);
            const double level = position == 0 ? ACCENT_LEVEL : FIGURE_LEVEL;
            notes.push_back({t, freq, RENDER_FIGURE_GAIN * level * s.stems[Stem::Figure],
                             noteDuration, std::min(s.duration, t + noteDuration + FIGURE_RING)});
        }
        // The step advances even when the pattern is empty, so the timing grid stays regular.
        ++step;
    }
    return notes;
}

// One print: the chain, then the sources of the stems it includes.
class RenderPass {
  public:
    // The chain is built before any source, because every source connects into sum_.
    RenderPass(const RenderSettings& s, const Impulse& room, const std::vector<float>& noise)
        : s_(s), ctx_(RENDER_CHANNELS, s.frames, f32(RENDER_SAMPLE_RATE)), noise_(noise) {
        buildChain(room);
    }

    // With `only` empty every stem's sources are made; with a stem given, only that stem's sources
    // exist, but the full chain with reverb and echo is still built.
    std::shared_ptr<wa::AudioBuffer> render(std::optional<Stem> only) {
        auto includes = [&](Stem stem) { return !only || *only == stem; };
        if (includes(Stem::Field)) field();
        if (includes(Stem::Bass)) bass();
        if (includes(Stem::Pedal)) pedal();
        if (includes(Stem::Air)) air();
        // The figuration's hundreds of notes are made just before the stretch they start in:
        // a note waiting for its start still costs the graph a visit every quantum, and one
        // that has ended is released. Making a node early changes nothing it plays, so the
        // stretches are only a matter of cost.
        const std::vector<FigureNote> none;
        const std::vector<FigureNote>& notes = includes(Stem::Figure) ? s_.figure : none;
        // Notes come from figureNotes in start-time order, so one forward index is enough.
        std::size_t next = 0;
        while (!ctx_.finished()) {
            // Each loop renders 4096 more frames; the notes starting before that point plus one
            // quantum are created first.
            const std::int64_t until = ctx_.renderedFrames() + FIGURE_STRETCH_FRAMES;
            // One quantum of margin: a note made early is harmless, one made late would start late.
            const double horizon =
                static_cast<double>(until + wa::RENDER_QUANTUM_FRAMES) / RENDER_SAMPLE_RATE;
            for (; next < notes.size() && notes[next].at < horizon; ++next) figureNote(notes[next]);
            ctx_.renderUntil(until);
        }
        // Read only after the context reports it has finished.
        return ctx_.result();
    }

  private:
    // Dry path: sum_ → lowpass → soft clip → breath gain → master → limiter → output. The breath
    // gain also feeds the convolver and the echo, and both return to master, so they pass the
    // limiter but not the filter again.
    void buildChain(const Impulse& room) {
        const double d = s_.duration;
        // One shape drives the air level, cutoff and breath gain, so all three move in step.
        const std::vector<double> shape = breathShape(s_.breath, d);
        // The air level swings between 0.002 and 0.014, times the air stem volume.
        airCurve_ = curveOf(shape, 0.002 * s_.stems[Stem::Air], 0.012 * s_.stems[Stem::Air]);

        sum_ = ctx_.createGain();
        auto filter = ctx_.createBiquadFilter();
        filter->setType(wa::BiquadFilterType::Lowpass);
        filter->Q().setValue(f32(s_.resonance));
        // The cutoff swings from 0.55 to 1.30 times cutoff: 2600 Hz gives 1430..3380 Hz.
        const auto cutoffCurve = curveOf(shape, s_.cutoff * 0.55, s_.cutoff * 0.75);
        filter->frequency().setValueCurveAtTime(cutoffCurve, 0, d);
        auto shaper = ctx_.createWaveShaper();
        shaper->setCurve(softClipCurve(s_.drive));
        shaper->setOversample(wa::OverSampleType::X2);
        auto breath = ctx_.createGain();
        breath->gain().setValueCurveAtTime(curveOf(shape, 0.79, 0.47), 0, d);
        auto master = gain(RENDER_MASTER_GAIN);
        auto limiter = ctx_.createDynamicsCompressor();
        limiter->threshold().setValue(-6);
        limiter->knee().setValue(4);
        limiter->ratio().setValue(16);
        limiter->attack().setValue(0.003f);
        limiter->release().setValue(0.25f);
        sum_->connect(*filter).connect(*shaper).connect(*breath).connect(*master).connect(*limiter);
        limiter->connect(ctx_.destination());

        auto convolver = ctx_.createConvolver();
        // Both room channels are copied whole, so the impulse needs two channels of length()
        // samples.
        auto impulse =
            ctx_.createBuffer(2, static_cast<std::int64_t>(room.length()), f32(room.sampleRate));
        for (int c = 0; c < 2; ++c)
            impulse->copyToChannel(room.channels[static_cast<std::size_t>(c)].data(),
                                   static_cast<std::int64_t>(room.length()), c);
        convolver->setBuffer(impulse);
        breath->connect(*convolver).connect(*gain(s_.chamber)).connect(*master);

        // The delay line is sized for RENDER_MAX_ECHO_SECONDS.
        auto delay = ctx_.createDelay(RENDER_MAX_ECHO_SECONDS);
        delay->delayTime().setValue(f32(s_.echoTime));
        auto echoFilter = ctx_.createBiquadFilter();
        echoFilter->setType(wa::BiquadFilterType::Lowpass);
        echoFilter->frequency().setValue(f32(RENDER_ECHO_LOWPASS_HZ));
        breath->connect(*delay).connect(*echoFilter);
        // Feedback loop: each repeat passes the delay again, is lowpassed again and comes back at
        // 0.38 of the level before it. The cycle is allowed because it contains a DelayNode.
        echoFilter->connect(*gain(RENDER_ECHO_FEEDBACK)).connect(*delay);
        // Only the echo send reaches master; the feedback gain returns to the delay and nowhere
        // else.
        echoFilter->connect(*gain(s_.echo)).connect(*master);
    }

    std::shared_ptr<wa::GainNode> gain(double value) {
        auto g = ctx_.createGain();
        g->gain().setValue(f32(value));
        return g;
    }

    std::shared_ptr<wa::StereoPannerNode> panner(double pan) {
        auto p = ctx_.createStereoPanner();
        p->pan().setValue(f32(pan));
        return p;
    }

    // Index 0 is the DC term and stays 0; partial k goes to imag[k+1], the sine term of harmonic
    // k+1.
    std::shared_ptr<wa::PeriodicWave> periodicWave(std::span<const double> partials) {
        std::vector<float> real(partials.size() + 1, 0.0f);
        std::vector<float> imag(partials.size() + 1, 0.0f);
        for (std::size_t k = 0; k < partials.size(); ++k) imag[k + 1] = f32(partials[k]);
        return ctx_.createPeriodicWave(real, imag);
    }

    std::shared_ptr<wa::OscillatorNode> oscillator(const std::string& wave, double freq) {
        auto osc = ctx_.createOscillator();
        osc->frequency().setValue(f32(freq));
        if (wave == "triangle") {
            osc->setType(wa::OscillatorType::Triangle);
        } else if (wave == "sawtooth") {
            osc->setType(wa::OscillatorType::Sawtooth);
        } else if (wave == "square") {
            osc->setType(wa::OscillatorType::Square);
        } else if (wave == "harmonic" || wave == "glass" || wave == "vox") {
            osc->setPeriodicWave(*periodicWave(customWavePartials(wave)));
        } else if (wave == "sculpt") {
            osc->setPeriodicWave(*periodicWave(s_.sculpt));
        }
        // Any other wave, the recorded pad's "prophet" included, prints as a sine.
        return osc;
    }

    // A voice stack into the summing stage; returns its oscillators that carry the pitch.
    std::vector<std::shared_ptr<wa::OscillatorNode>> stack(const RenderVoice& v,
                                                           std::optional<double> binauralBeat) {
        // Only oscillators that should follow chord glides are returned; the binaural pair is left
        // out.
        std::vector<std::shared_ptr<wa::OscillatorNode>> pitched;
        auto stackGain = gain(v.level);
        stackGain->connect(*panner(v.pan)).connect(*sum_);
        // Binaural pair: two half-gain copies panned hard left and right, with the right one
        // raised by the beat in Hz.
        if (binauralBeat) {
            for (const double side : {-1.0, 1.0}) {
                auto osc = oscillator(v.wave, side < 0 ? v.freq : v.freq + *binauralBeat);
                osc->connect(*gain(0.5)).connect(*panner(side)).connect(*stackGain);
                run(*osc);
            }
        } else {
            auto osc = oscillator(v.wave, v.freq);
            osc->connect(*stackGain);
            run(*osc);
            pitched.push_back(osc);
        }
        // The unison pair at ±detune cents is added in both branches, through a shared 0.35 gain.
        auto unison = gain(RENDER_UNISON_GAIN);
        unison->connect(*stackGain);
        for (const double cents : {s_.detune, -s_.detune}) {
            auto osc = oscillator(v.wave, v.freq);
            osc->detune().setValue(f32(cents));
            osc->connect(*unison);
            run(*osc);
            pitched.push_back(osc);
        }
        return pitched;
    }

    // Every sustained oscillator runs the whole loop and stops at its end.
    void run(wa::OscillatorNode& osc) {
        osc.start(0);
        osc.stop(s_.duration);
    }

    // Each chord gets an equal share: 4 chords over 32 s put chord 2 at 16 s.
    double chordStart(std::size_t index) const {
        return static_cast<double>(index) * s_.duration / static_cast<double>(s_.chords.size());
    }

    void pedal() {
        for (std::size_t i = 0; i < s_.pedal.size(); ++i) {
            // Only pedal[0] can carry the beat, and only when it is voice A.
            const bool carrier = i == 0 && s_.binauralCarrier;
            stack(s_.pedal[i], carrier ? std::optional<double>(s_.beat) : std::nullopt);
        }
    }

    void field() {
        if (s_.chords.empty()) return;
        const std::vector<double>& first = s_.chords.front();
        // One stack per tone of the first chord, up to SUITE_VOICES. The pan is spread × (i/2 −
        // 1): voice 0 sits at −spread, voice 2 at the centre and voice 4 at +spread.
        for (std::size_t i = 0; i < first.size() && i < SUITE_VOICES; ++i) {
            const RenderVoice voice{s_.suiteWave, first[i],
                                    SUITE_LEVELS[i] * RENDER_FIELD_LEVEL * s_.stems[Stem::Field],
                                    s_.suiteSpread * (static_cast<double>(i) / 2 - 1)};
            const auto oscillators = stack(voice, std::nullopt);
            // Later chords glide each pitched oscillator toward the new tone; a chord too short
            // for voice i leaves that voice on its previous pitch.
            for (std::size_t k = 1; k < s_.chords.size(); ++k) {
                if (i >= s_.chords[k].size()) continue;
                for (const auto& osc : oscillators)
                    osc->frequency().setTargetAtTime(f32(s_.chords[k][i]), chordStart(k),
                                                     RENDER_FIELD_TAU);
            }
        }
    }

    void bass() {
        // A single oscillator left at its default type follows each chord's first tone, moved by
        // bassRegister.
        if (s_.chords.empty() || s_.complexity < BASS_COMPLEXITY) return;
        auto osc = ctx_.createOscillator();
        osc->frequency().setValue(f32(bassRegister(s_.chords.front().front())));
        for (std::size_t k = 1; k < s_.chords.size(); ++k)
            osc->frequency().setTargetAtTime(f32(bassRegister(s_.chords[k].front())), chordStart(k),
                                             RENDER_BASS_TAU);
        osc->connect(*gain(RENDER_BASS_GAIN * s_.stems[Stem::Bass])).connect(*sum_);
        run(*osc);
    }

    // The gain is 0 at `at`, ramps to peak in 30 ms, then decays exponentially from 50 ms with
    // time constant duration/3; the oscillator stops at note.stop.
    void figureNote(const FigureNote& note) {
        auto osc = ctx_.createOscillator();
        osc->setType(wa::OscillatorType::Triangle);
        osc->frequency().setValue(f32(note.freq));
        auto envelope = ctx_.createGain();
        envelope->gain().setValueAtTime(0, note.at);
        envelope->gain().linearRampToValueAtTime(f32(note.peak), note.at + FIGURE_ATTACK);
        envelope->gain().setTargetAtTime(0, note.at + FIGURE_DECAY_FROM, note.duration / 3);
        osc->connect(*envelope).connect(*sum_);
        osc->start(note.at);
        osc->stop(note.stop);
    }

    // The noise buffer loops with no stop time, so air sounds until the render ends, under the
    // breath-shaped air curve.
    void air() {
        auto buffer =
            ctx_.createBuffer(1, static_cast<std::int64_t>(noise_.size()), f32(RENDER_SAMPLE_RATE));
        buffer->copyToChannel(noise_.data(), static_cast<std::int64_t>(noise_.size()), 0);
        auto source = ctx_.createBufferSource();
        source->setBuffer(buffer);
        source->setLoop(true);
        auto band = ctx_.createBiquadFilter();
        band->setType(wa::BiquadFilterType::Bandpass);
        band->frequency().setValue(f32(RENDER_AIR_BANDPASS_HZ));
        band->Q().setValue(f32(RENDER_AIR_Q));
        auto level = ctx_.createGain();
        level->gain().setValueCurveAtTime(airCurve_, 0, s_.duration);
        source->connect(*band).connect(*level).connect(*sum_);
        source->start(0);
    }

    // Settings and noise are held by reference and owned by the caller of the constructor.
    const RenderSettings& s_;
    wa::OfflineAudioContext ctx_;
    std::shared_ptr<wa::GainNode> sum_;
    std::vector<float> airCurve_;
    const std::vector<float>& noise_;
};

// Without a room library, or when the library throws a TypedError, the synthesised impulse is
// used.
Impulse roomFor(const RenderSettings& s, const OfflineRenderOptions& options) {
    if (options.rooms != nullptr) {
        try {
            return options.rooms->resolveRoom(s.chamberIR, RENDER_SAMPLE_RATE);
        } catch (const core::TypedError&) {
            // A room that cannot be loaded is the synthesised room: a print never fails for it.
        }
    }
    return buildImpulse(RENDER_SAMPLE_RATE).impulse;
}

}  // namespace

// For example, a "breath" clock of 4 + 2 + 6 = 12 s over 6 chords gives 72 s; the same clock over
// 10 chords gives 120 s, cut to 90.
double loopDuration(const Json& recipe) {
    const Suite* suite = recipeSuite(recipe);
    if (suite == nullptr) return DRONE_LOOP_SECONDS;
    const Json* clock = jsonMember(jsonMember(recipe, "suite"), "clock");
    double chord;
    if (clock != nullptr && *clock == "bpm") {
        chord = 240 / recipeBpm(recipe);
    } else if (clock != nullptr && *clock == "breath") {
        const BreathRatio b = recipeBreath(recipe);
        chord = b.inhale + b.hold + b.exhale;
    } else {
        const double seconds = core::toNumber(clock);
        chord = std::isfinite(seconds) && seconds > 0 ? seconds : DEFAULT_CLOCK_SECONDS;
    }
    const double loop = chord * static_cast<double>(suite->chords.size());
    if (!(loop >= MIN_LOOP_SECONDS)) return MIN_LOOP_SECONDS;  // NaN too
    return std::min(loop, MAX_LOOP_SECONDS);
}

// The fixed seed makes every call yield the same noise, so repeated prints and every stem share
// identical air.
std::vector<float> airNoise() {
    std::vector<float> noise(AIR_NOISE_SAMPLES);
    std::uint32_t seed = AIR_NOISE_SEED;
    for (float& sample : noise) {
        seed = core::lcgNext(seed);
        sample = f32(static_cast<double>(seed) / 0x3fffffff - 1);
    }
    return noise;
}

RenderSettings renderSettings(const Json& recipe) {
    RenderSettings s;
    s.duration = loopDuration(recipe);
    // Rounded up to whole frames: an 8 s loop gives 352800 frames.
    s.frames = static_cast<std::int64_t>(std::ceil(s.duration * RENDER_SAMPLE_RATE));
    s.resonance = clampedOr(recipe, "resonance", 0.8, RESONANCE_RANGE);
    s.drive =
        clampTo(core::nonZeroNumberOr(jsonMember(recipe, "drive"), DEFAULT_DRIVE), DRIVE_RANGE);
    // Catches a non-finite value that survives the clamp.
    if (!std::isfinite(s.drive)) s.drive = DEFAULT_DRIVE;
    s.cutoff = clampTo(core::nonZeroNumberOr(jsonMember(recipe, "cutoff"), 2600), CUTOFF_RANGE);
    s.chamberIR = textOr(recipe, "chamberIR", "synth");
    s.chamber = clampedOr(recipe, "chamber", 0.32, CHAMBER_RANGE);
    s.echo = clampedOr(recipe, "echo", 0.18, ECHO_RANGE);
    s.echoTime = clampedOr(recipe, "echoTime", 0.375, ECHO_TIME_RANGE);
    s.detune = clampedOr(recipe, "detune", 8, DETUNE_RANGE);
    s.beat = clampedOr(recipe, "beat", 0, BEAT_RANGE);
    s.breath = recipeBreath(recipe);
    s.stems = recipeStems(recipe);
    s.sculpt = recipeSculpt(recipe);
    s.suiteWave = textOr(recipe, "suiteWave", "harmonic");
    s.suiteSpread = clampedOr(recipe, "suiteSpread", 0.5, SUITE_SPREAD_RANGE);
    s.complexity = static_cast<int>(
        core::roundHalfUp(clampedOr(recipe, "complexity", DEFAULT_COMPLEXITY, COMPLEXITY_RANGE)));

    const Suite* suite = recipeSuite(recipe);
    // Under a playing suite every pedal voice's level is scaled by 0.3.
    const double duck = suite != nullptr ? RENDER_PEDAL_DUCK : 1;
    double voiceA = DEFAULT_VOICE_A;
    if (const Json* voices = jsonMember(recipe, "voices");
        voices != nullptr && voices->is_array()) {
        for (std::size_t i = 0; i < voices->size() && i < BANK_SIZE; ++i) {
            const Json& v = (*voices)[i];
            const double freq = core::toNumber(jsonMember(v, "freq"));
            // Voice A's frequency sets the suite root even when voice A is off.
            if (i == 0 && std::isfinite(freq) && freq != 0) voiceA = freq;
            // Voices that are off or have a non-finite freq are skipped; binauralCarrier is set
            // only when voice 0 is kept, so pedal[0] is then voice A.
            if (!core::isTruthy(jsonMember(v, "on")) || !std::isfinite(freq)) continue;
            if (i == 0) s.binauralCarrier = true;
            s.pedal.push_back(
                {textOr(v, "wave", "sine"), clampTo(freq, VOICE_FREQ_RANGE),
                 clampedOr(v, "level", 0, VOICE_LEVEL_RANGE) * duck * s.stems[Stem::Pedal],
                 clampedOr(v, "pan", 0, PAN_RANGE)});
        }
    }
    if (suite != nullptr && !suite->chords.empty()) {
        const double pitch = clampedOr(recipe, "pitch", 0, PITCH_RANGE);
        // The root is transposed by pitch semitones: pitch 12 doubles it.
        const double root = clampTo(voiceA, VOICE_FREQ_RANGE) * std::pow(2.0, pitch / 12);
        for (const Chord& chord : suite->chords) {
            std::vector<double> freqs;
            for (std::size_t k = 0; k < chord.offsets.size() && k < SUITE_VOICES; ++k)
                freqs.push_back(root * std::pow(2.0, chord.offsets[k] / 12.0));
            s.chords.push_back(std::move(freqs));
        }
        s.chordDuration = s.duration / static_cast<double>(s.chords.size());
    }
    // Runs last because it reads chords, chordDuration, duration, stems and complexity from s.
    s.figure = figureNotes(recipe, s);
    return s;
}

std::shared_ptr<webaudio::AudioBuffer> renderMix(const Json& recipe,
                                                 const OfflineRenderOptions& options) {
    const RenderSettings s = renderSettings(recipe);
    // The room and the noise are made once and shared by every pass of this call.
    const Impulse room = roomFor(s, options);
    const std::vector<float> noise = airNoise();
    return RenderPass(s, room, noise).render(std::nullopt);
}

void renderEachStem(const Json& recipe, const OfflineRenderOptions& options,
                    const std::function<void(RenderedStem)>& take) {
    const RenderSettings s = renderSettings(recipe);
    const Impulse room = roomFor(s, options);
    const std::vector<float> noise = airNoise();
    // A fresh RenderPass per stem, since each context renders only once; all passes read the same
    // settings, room and noise.
    for (const Stem stem : STEM_NAMES) take({stem, RenderPass(s, room, noise).render(stem)});
}

std::vector<RenderedStem> renderStems(const Json& recipe, const OfflineRenderOptions& options) {
    std::vector<RenderedStem> stems;
    // Collects every stem into memory, unlike calling renderEachStem directly.
    renderEachStem(recipe, options, [&](RenderedStem stem) { stems.push_back(std::move(stem)); });
    return stems;
}

}  // namespace tovu::engine

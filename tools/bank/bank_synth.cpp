/*
 * Builds every sound of the bank as a stereo float take and describes each one. The static table
 * in rows() pairs each entry's metadata with a maker function; bankEntries copies the metadata,
 * findEntry and synthesize search it by id, and manifestText writes the listed entries as JSON.
 * Most makers build a Loop of doubles from seeded noise shaped through an inverse FFT, additive
 * tones and wrap-around grains, run stateful filters through circular so their state settles into
 * the loop's period, then call finish to set the level. The piano takes render a soundfont through
 * FluidSynth and retune the key until an FFT pitch measurement matches the anchor.
 */
#include "bank_synth.h"

#include <fftw3.h>
#include <fluidsynth.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <numbers>
#include <stdexcept>

#include "core/hash.h"
#include "core/json.h"

namespace tovu::bank {
namespace {

constexpr double PI = std::numbers::pi;
constexpr double TAU = 2 * std::numbers::pi;
// Every frame count, filter frequency and phase step below is computed against this rate.
constexpr double RATE = BANK_RATE;
// Stands for "no value" in an entry's slope (and pitch, for some rows) wherever the sound has no
// single noise colour.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// The origin strings are stored in each entry and written into the manifest's "origin" field.
constexpr std::string_view NOISE_ORIGIN = "generated · CC0";
constexpr std::string_view SYNTH_ORIGIN = "synthesized · TOVU";
constexpr std::string_view PAD_ORIGIN = "synthesized · TOVU analog-style pad";
constexpr std::string_view PIANO_ORIGIN =
    "rendered · FluidR3 GM soundfont piano (MIT, see STEINWAY_SOUNDFONT_COPYRIGHT.txt) · TOVU";
// strikePiano loads this file on every call and throws when it cannot.
constexpr const char* PIANO_SOUNDFONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2";

// ---------------------------------------------------------------------------------------------
// Small tools

class Random {
  public:
    // Wraps the seeded generator so a given seed always yields the same draws in the same order;
    // every maker below depends on that order, so adding or moving a draw changes every value
    // drawn after it.
    explicit Random(std::uint32_t seed) : m_(seed) {}
    double uniform() { return m_.next(); }
    double uniform(double lo, double hi) { return lo + (hi - lo) * m_.next(); }
    double bipolar() { return 2 * m_.next() - 1; }
    // Box–Muller from two draws; the first is kept at 1e-12 or more so the logarithm stays finite.
    double normal() {
        const double u = std::max(1e-12, m_.next());
        return std::sqrt(-2 * std::log(u)) * std::cos(TAU * m_.next());
    }
    // Scales a draw by n and truncates; the clamp to n − 1 keeps a draw at the top of the
    // generator's range from yielding n itself.
    int below(int n) { return std::min(n - 1, static_cast<int>(m_.next() * n)); }

  private:
    core::Mulberry32 m_;
};

// Rounds to the nearest frame rather than truncating, so durations given in milliseconds come out
// at their closest whole length.
std::size_t framesOf(double seconds) {
    return static_cast<std::size_t>(std::llround(seconds * RATE));
}

// A loop being written: samples added at any position wrap around its end.
struct Loop {
    std::vector<double> l, r;
    explicit Loop(double seconds) : l(framesOf(seconds)), r(l.size()) {}
    std::size_t size() const { return l.size(); }
    double seconds() const { return static_cast<double>(size()) / RATE; }
    void add(std::size_t i, double vl, double vr) {
        i %= size();
        l[i] += vl;
        r[i] += vr;
    }
    // A mono grain at `start` seconds with equal-power pan −1..1.
    void grain(double start, const std::vector<double>& g, double pan, double gain = 1) {
        const double a = (pan + 1) * PI / 4;
        const double gl = gain * std::cos(a), gr = gain * std::sin(a);
        auto i0 = static_cast<std::size_t>(std::llround(start * RATE));
        for (std::size_t k = 0; k < g.size(); ++k) add(i0 + k, gl * g[k], gr * g[k]);
    }
};

// A smooth random function periodic over `period` seconds: a few sine partials of whole
// cycles per period, 1/k amplitudes, in −1..1 roughly.
class SmoothRandom {
  public:
    SmoothRandom(Random& random, double period, int partials, int firstPartial = 1)
        : period_(period) {
        double norm = 0;
        for (int k = firstPartial; k < firstPartial + partials; ++k) {
            const double a = random.uniform(0.4, 1.0) / k;
            terms_.push_back({k, a, random.uniform(0, TAU)});
            norm += a;
        }
        // After this the amplitudes sum to 1/0.55, not 1.
        for (auto& t : terms_) t.amp /= norm * 0.55;
    }
    double operator()(double t) const {
        double v = 0;
        for (const auto& term : terms_)
            v += term.amp * std::sin(TAU * term.k * t / period_ + term.phase);
        return std::clamp(v, -1.0, 1.0);
    }

  private:
    struct Term {
        int k;
        double amp, phase;
    };
    double period_;
    std::vector<Term> terms_;
};

// RBJ biquad, direct form I in double precision.
struct Biquad {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    static Biquad make(int type, double f, double q) {  // 0 lowpass, 1 highpass, 2 bandpass
        Biquad b;
        b.set(type, f, q);
        return b;
    }
    // The corner is clamped to 5 Hz .. 0.49 of the rate so the tangent-free cookbook formulas stay
    // stable. Any type other than 0 or 1 gives the band-pass whose peak gain is 0 dB; all
    // coefficients are divided by a0 = 1 + alpha.
    void set(int type, double f, double q) {
        const double w = TAU * std::clamp(f, 5.0, RATE * 0.49) / RATE;
        const double alpha = std::sin(w) / (2 * q), c = std::cos(w);
        double n0 = 0, n1 = 0, n2 = 0;
        if (type == 0) {
            n0 = (1 - c) / 2, n1 = 1 - c, n2 = (1 - c) / 2;
        } else if (type == 1) {
            n0 = (1 + c) / 2, n1 = -(1 + c), n2 = (1 + c) / 2;
        } else {
            n0 = alpha, n1 = 0, n2 = -alpha;
        }
        const double d0 = 1 + alpha;
        b0 = n0 / d0, b1 = n1 / d0, b2 = n2 / d0;
        a1 = -2 * c / d0, a2 = (1 - alpha) / d0;
    }
    double operator()(double x) {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1, x1 = x, y2 = y1, y1 = y;
        return y;
    }
};

// Runs a stateful stereo process around the loop `passes` times and keeps the last pass, so
// whatever state the process carries has settled into the loop's own period.
void circular(Loop& loop, const std::function<void(double&, double&)>& process, int passes = 2) {
    const std::vector<double> inL = loop.l, inR = loop.r;
    for (int p = 0; p < passes; ++p) {
        for (std::size_t i = 0; i < loop.size(); ++i) {
            double l = inL[i], r = inR[i];
            process(l, r);
            if (p == passes - 1) loop.l[i] = l, loop.r[i] = r;
        }
    }
}

// A small room around a loop: two Schroeder reverberators (four combs, two allpasses) with
// different lengths per ear, mixed under the dry signal.
void roomAround(Loop& loop, double wet, double size, double damp = 0.3) {
    struct Comb {
        std::vector<double> buf;
        std::size_t at = 0;
        double lp = 0;
        // A comb whose feedback passes through a one-pole low-pass: with d = 0.3, 70 % of each new
        // output and 30 % of the previous smoothed value feed back, so highs die faster than lows.
        double operator()(double x, double fb, double d) {
            const double y = buf[at];
            lp = y * (1 - d) + lp * d;
            buf[at] = x + lp * fb;
            at = (at + 1) % buf.size();
            return y;
        }
    };
    struct Allpass {
        std::vector<double> buf;
        std::size_t at = 0;
        // Fixed feedback of 0.5; the output is the buffered value minus the input.
        double operator()(double x) {
            const double b = buf[at];
            const double y = -x + b;
            buf[at] = x + b * 0.5;
            at = (at + 1) % buf.size();
            return y;
        }
    };
    constexpr std::array<double, 4> COMB_MS{29.7, 37.1, 41.1, 43.7};
    constexpr std::array<double, 2> ALLPASS_MS{5.0, 1.7};
    std::array<std::array<Comb, 4>, 2> combs;
    std::array<std::array<Allpass, 2>, 2> allpasses;
    for (int ch = 0; ch < 2; ++ch) {
        for (std::size_t k = 0; k < 4; ++k)
            combs[ch][k].buf.assign(framesOf(COMB_MS[k] * size * (1 + 0.037 * ch) / 1000), 0);
        for (std::size_t k = 0; k < 2; ++k)
            allpasses[ch][k].buf.assign(framesOf(ALLPASS_MS[k] * (1 + 0.05 * ch) / 1000), 0);
    }
    // Comb feedback; higher values lengthen the tail.
    const double fb = 0.84;
    circular(loop, [&](double& l, double& r) {
        std::array<double*, 2> io{&l, &r};
        // Both ears' reverbs are driven from the same mono sum; only the buffer lengths differ.
        const double in = 0.5 * (l + r);
        for (int ch = 0; ch < 2; ++ch) {
            double s = 0;
            for (auto& c : combs[ch]) s += c(in, fb, damp);
            for (auto& a : allpasses[ch]) s = a(s);
            *io[ch] += wet * 0.25 * s;
        }
    });
}

// Noise whose spectrum is exactly |H(f)| over a loop of `frames`: the loop's whole spectrum is
// drawn at once (unit magnitude, random phase, shaped), so it wraps seamlessly by construction.
std::vector<double> shapedNoise(std::size_t frames, std::uint32_t seed,
                                const std::function<double(double)>& magnitude) {
    Random random(seed);
    const std::size_t bins = frames / 2 + 1;
    auto* spectrum = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * bins));
    std::vector<double> out(frames);
    fftw_plan plan =
        fftw_plan_dft_c2r_1d(static_cast<int>(frames), spectrum, out.data(), FFTW_ESTIMATE);
    for (std::size_t k = 0; k < bins; ++k) {
        const double f = static_cast<double>(k) * RATE / static_cast<double>(frames);
        // The DC bin is zero so the noise has no offset.
        const double m = k == 0 ? 0 : magnitude(f);
        const double phase = random.uniform(0, TAU);
        spectrum[k][0] = m * std::cos(phase);
        spectrum[k][1] = m * std::sin(phase);
    }
    // For an even length the last bin is the Nyquist bin, which must be real in a real signal.
    spectrum[bins - 1][1] = 0;
    fftw_execute(plan);
    fftw_destroy_plan(plan);
    fftw_free(spectrum);
    return out;
}

// A colour: power density slope in dB/octave, flat below 20 Hz down to a gentle high-pass at
// 10 Hz (no sub-audio drift), exact from there to Nyquist.
std::function<double(double)> colour(double dbPerOctave) {
    return [dbPerOctave](double f) {
        const double exponent = dbPerOctave / (20 * std::log10(2.0));  // amplitude ∝ f^exponent
        const double fEff = std::max(f, 20.0);
        const double hp = f / std::sqrt(f * f + 10.0 * 10.0);
        return std::pow(fEff / 1000, exponent) * hp;
    };
}

// The right ear uses the seed XORed with a fixed value, so the ears are independent yet
// reproducible.
Loop colouredLoop(double seconds, double slope, std::uint32_t seed) {
    Loop loop(seconds);
    const auto shape = colour(slope);
    auto l = shapedNoise(loop.size(), seed, shape);
    auto r = shapedNoise(loop.size(), seed ^ 0x9E3779B9u, shape);
    loop.l = std::move(l);
    loop.r = std::move(r);
    return loop;
}

// Periodic white noise (independent per ear) read around the loop.
struct LoopNoise {
    std::vector<double> l, r;
    LoopNoise(std::size_t frames, std::uint32_t seed) : l(frames), r(frames) {
        Random random(seed);
        for (std::size_t i = 0; i < frames; ++i) l[i] = random.bipolar(), r[i] = random.bipolar();
    }
};

// Pools both channels: the squares of every left and right sample are divided by twice the frame
// count.
double rms(const Loop& loop) {
    double s = 0;
    for (std::size_t i = 0; i < loop.size(); ++i)
        s += loop.l[i] * loop.l[i] + loop.r[i] * loop.r[i];
    return std::sqrt(s / (2.0 * static_cast<double>(loop.size())));
}

// Scales to the target RMS, then down if the peak would pass 0.94.
Stereo finish(const Loop& loop, double targetRms) {
    const double level = rms(loop);
    double scale = level > 0 ? targetRms / level : 1;
    double peak = 0;
    for (std::size_t i = 0; i < loop.size(); ++i)
        peak = std::max({peak, std::fabs(loop.l[i]), std::fabs(loop.r[i])});
    if (peak * scale > 0.94) scale = 0.94 / peak;
    Stereo out(loop.size());
    for (std::size_t i = 0; i < loop.size(); ++i) {
        out.left[i] = static_cast<float>(loop.l[i] * scale);
        out.right[i] = static_cast<float>(loop.r[i] * scale);
    }
    return out;
}

// attack and release are fractions of the length; the raised-cosine ramps start at exactly 0 (the
// first and last samples) and the release multiplies onto the attack, so overlapping ramps
// combine. For n = 1000 and attack 0.15 the first 150 samples rise from 0 towards 1.
std::vector<double> window(std::size_t n, double attack, double release) {
    std::vector<double> w(n, 1.0);
    const auto a = static_cast<std::size_t>(attack * static_cast<double>(n));
    const auto r = static_cast<std::size_t>(release * static_cast<double>(n));
    for (std::size_t i = 0; i < a && i < n; ++i)
        w[i] = 0.5 - 0.5 * std::cos(PI * static_cast<double>(i) / static_cast<double>(a));
    for (std::size_t i = 0; i < r && i < n; ++i)
        w[n - 1 - i] *= 0.5 - 0.5 * std::cos(PI * static_cast<double>(i) / static_cast<double>(r));
    return w;
}

// A tone whose frequency follows `freq(x)` over x = 0..1 of its duration, with harmonic
// amplitudes `harmonics`, an envelope window, optional vibrato.
std::vector<double> glide(double seconds, const std::function<double(double)>& freq,
                          const std::vector<double>& harmonics, double attack, double release,
                          double vibratoHz = 0, double vibratoDepth = 0) {
    const std::size_t n = framesOf(seconds);
    std::vector<double> g(n);
    const auto w = window(n, attack, release);
    double phase = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double x = static_cast<double>(i) / static_cast<double>(n);
        double f = freq(x);
        if (vibratoHz > 0)
            f *= 1 + vibratoDepth * std::sin(TAU * vibratoHz * static_cast<double>(i) / RATE);
        phase += TAU * f / RATE;
        double v = 0;
        for (std::size_t h = 0; h < harmonics.size(); ++h) {
            if (f * static_cast<double>(h + 1) < RATE * 0.45)
                v += harmonics[h] * std::sin(phase * static_cast<double>(h + 1));
        }
        g[i] = v * w[i];
    }
    return g;
}

// ---------------------------------------------------------------------------------------------
// NOISE

Stereo noiseColour(double slope, std::uint32_t seed) {
    // Twenty seconds of noise set to 0.1 RMS; the colour comes from the slope alone.
    return finish(colouredLoop(20, slope, seed), 0.1);
}

// A colour gated by a smoothed square at `rate` Hz (a whole number of gates per loop).
Stereo gatedNoise(double slope, double rate, std::uint32_t seed) {
    Loop loop = colouredLoop(20, slope, seed);
    for (std::size_t i = 0; i < loop.size(); ++i) {
        const double t = static_cast<double>(i) / RATE;
        const double g = 0.5 + 0.5 * std::tanh(3.5 * std::sin(TAU * rate * t));
        loop.l[i] *= g, loop.r[i] *= g;
    }
    return finish(loop, 0.09);
}

Stereo breathSwell() {
    Loop loop = colouredLoop(20, -6, 0xB5E11);
    for (std::size_t i = 0; i < loop.size(); ++i) {
        const double t = static_cast<double>(i) / RATE;
        // Six swells a minute: 0.1 Hz, two per 20 s loop.
        const double g = 0.2 + 0.8 * (0.5 - 0.5 * std::cos(TAU * 0.1 * t));
        loop.l[i] *= g, loop.r[i] *= g;
    }
    return finish(loop, 0.09);
}

// ---------------------------------------------------------------------------------------------
// PROPHET pads: three band-limited oscillators (centre, ±detune) per ear, each a wavetable
// morphing between a dark and a bright spectrum by a slow periodic sweep (the filter moving),
// the outer pair drifting slowly in phase (the chorus). Every frequency is a whole number of
// cycles per loop.

struct PadVoice {
    double detuneCents;  // the outer pair, ± this
    double width;        // 0 narrow .. 1 wide (outer oscillators panned apart)
    double pulse;        // 0 saw .. 1 square-ish (reedy odd harmonics)
    double darkCut;      // lowpass corner in harmonics, dark end of the sweep
    double brightCut;    // bright end
    double resonance;    // bump at the corner
    double second;       // extra weight of the second harmonic
    double air;          // filtered noise under it
};

// Harmonic n blends a saw (1/n) with a square whose even harmonics are kept at 0.15/n. The
// low-pass 1/√(1 + (n/cut)⁶) is 0.707 at the corner and 0.124 one octave above it; the Gaussian
// bump of width 0.35·cut + 1 lifts harmonics around the corner. At 130.81 Hz the 18 kHz limit
// keeps 137 harmonics; the vector's index h holds harmonic h + 1.
std::vector<double> padSpectrum(const PadVoice& v, double f0, double cut) {
    std::vector<double> a;
    for (int n = 1; n * f0 < 18000 && n <= 400; ++n) {
        const double saw = 1.0 / n;
        const double square = (n % 2 == 1) ? 1.0 / n : 0.15 / n;
        double amp = (1 - v.pulse) * saw + v.pulse * square;
        const double x = n / cut;
        amp /= std::sqrt(1 + std::pow(x, 6));  // an 18 dB/octave slope past the corner
        amp *= 1 + v.resonance * std::exp(-std::pow((n - cut) / (0.35 * cut + 1), 2));
        if (n == 2) amp *= 1 + v.second;
        a.push_back(amp);
    }
    return a;
}

// One cycle sampled SIZE + 1 times; the extra point repeats the first, so at() can read v[i + 1]
// without wrapping the index.
struct Table {
    static constexpr std::size_t SIZE = 8192;
    std::vector<double> v = std::vector<double>(SIZE + 1);
    explicit Table(const std::vector<double>& harmonics) {
        for (std::size_t i = 0; i <= SIZE; ++i) {
            const double ph = TAU * static_cast<double>(i) / SIZE;
            double s = 0;
            for (std::size_t h = 0; h < harmonics.size(); ++h)
                s += harmonics[h] * std::sin(ph * static_cast<double>(h + 1));
            v[i] = s;
        }
    }
    // Only the fractional part of the phase counts, so any cycle count, negative included, maps
    // into the table; between points the value is linearly interpolated.
    double at(double cycles) const {
        const double p = (cycles - std::floor(cycles)) * SIZE;
        const auto i = static_cast<std::size_t>(p);
        const double frac = p - static_cast<double>(i);
        return v[i] + (v[i + 1] - v[i]) * frac;
    }
};

// `wrap`: every frequency a whole number of cycles over `seconds`, so the sound loops.
Loop padLoop(const PadVoice& voice, double pitch, double seconds, std::uint32_t seed, bool wrap) {
    Loop loop(seconds);
    Random random(seed);
    // Rounded to whole cycles per loop: 32.70 Hz over 60 s is 1962 cycles and stays 32.70; 261.63
    // Hz is 15697.8 cycles and becomes 15698/60 ≈ 261.633 Hz.
    const double f0 = wrap ? loopPitch(pitch, seconds) : pitch;
    const Table dark(padSpectrum(voice, f0, voice.darkCut));
    const Table bright(padSpectrum(voice, f0, voice.brightCut));
    struct Osc {
        double freq, phase, gainL, gainR, driftDepth, driftCycles, driftPhase;
    };
    std::vector<Osc> oscs;
    // Detuned partners are rounded the same way, which can land them back on f0 for a small
    // detune.
    auto quantised = [&](double f) { return wrap ? loopPitch(f, seconds) : f; };
    const double spread = voice.detuneCents;
    const std::array<double, 3> cents{0, spread, -spread};
    // A struck take is one oscillator: the chorus pair would beat against it within the few
    // seconds of its decay and pull the heard pitch.
    const double pair = wrap ? 0.62 : 0;
    const std::array<double, 3> gains{1.0, pair, pair};
    // The pair sits either side of the centre by `width`: a narrow voice keeps both pairs in
    // both ears, a wide one gives each ear its own side of the chorus.
    for (std::size_t k = 0; k < 3; ++k) {
        double f = k == 0 ? f0 : quantised(f0 * std::pow(2.0, cents[k] / 1200));
        // A partner that rounding put onto the centre is moved one cycle per loop away, so the
        // pair still beats against it.
        if (k > 0 && f == f0) f = f0 + (cents[k] > 0 ? 1 : -1) / seconds;
        const double pan = k == 0 ? 0 : (k == 1 ? 1 : -1) * voice.width;
        Osc o{};
        o.freq = f;
        o.phase = k == 0 ? 0 : random.uniform();
        const double a = (pan + 1) * PI / 4;
        // The √2 makes the centre oscillator, panned to 0 where cos and sin are 0.707, reach each
        // ear at gain 1.
        o.gainL = gains[k] * std::cos(a) * std::sqrt(2.0);
        o.gainR = gains[k] * std::sin(a) * std::sqrt(2.0);
        // Cycles of phase; a struck take is too short to drift.
        o.driftDepth = k == 0 || !wrap ? 0 : random.uniform(0.8, 2.5);
        o.driftCycles = k == 0 ? 0 : static_cast<double>(1 + random.below(3));  // per loop
        // Drawn for every oscillator, the centre included, so each one takes the same number of
        // draws whether or not it uses them.
        o.driftPhase = random.uniform(0, TAU);
        oscs.push_back(o);
    }
    // The sweep of the filter: a few slow periodic partials.
    SmoothRandom sweep(random, seconds, 3, 2);
    for (std::size_t i = 0; i < loop.size(); ++i) {
        const double t = static_cast<double>(i) / RATE;
        // m = 0 plays the dark table, 1 the bright one.
        const double m = 0.5 + 0.5 * sweep(t);
        double l = 0, r = 0;
        for (const Osc& o : oscs) {
            const double drift =
                o.driftDepth * std::sin(TAU * o.driftCycles * t / seconds + o.driftPhase);
            const double cyc = o.phase + o.freq * t + drift;
            const double v = (1 - m) * dark.at(cyc) + m * bright.at(cyc);
            l += o.gainL * v;
            r += o.gainR * v;
        }
        loop.l[i] = l, loop.r[i] = r;
    }
    if (voice.air > 0) {
        const LoopNoise noise(loop.size(), seed ^ 0xA1Au);
        Loop air(seconds);
        for (std::size_t i = 0; i < loop.size(); ++i) air.l[i] = noise.l[i], air.r[i] = noise.r[i];
        Biquad bl = Biquad::make(2, std::min(9000.0, f0 * voice.brightCut), 0.7);
        // Copied before any sample has passed, so both ears start from an empty history.
        Biquad br = bl;
        circular(air, [&](double& l, double& r) { l = bl(l), r = br(r); });
        const double level = rms(loop) * voice.air / std::max(1e-9, rms(air));
        for (std::size_t i = 0; i < loop.size(); ++i) {
            loop.l[i] += level * air.l[i];
            loop.r[i] += level * air.r[i];
        }
    }
    return loop;
}

// PROPHET I: reedy and narrow (a pulse-leaning wave, closer filter, the pair kept near centre).
PadVoice prophetOne(double pitch) {
    // The fields in order: detune 6 cents, width 0.22, pulse 0.7, corners 4.5 and 9 harmonics,
    // resonance 0.5, no second-harmonic boost, air 0.04. Below 50 Hz the corners become 7.2 and
    // 14.4.
    const double lowBoost = pitch < 50 ? 1.6 : 1.0;  // the sub needs its overtones to be heard
    return {6, 0.22, 0.7, 4.5 * lowBoost, 9 * lowBoost, 0.5, 0, 0.04};
}

// PROPHET II: bright and wide (saw, open filter, the pair spread to the sides).
PadVoice prophetTwo(double pitch) {
    // Same field order as PROPHET I.
    PadVoice v{9, 0.85, 0.15, 9, 20, 0.25, 0, 0.03};
    if (pitch < 50) v.darkCut = 12, v.brightCut = 28;
    // Only pitches within 1 Hz of 261.8 get this; it multiplies the second harmonic by 3.2.
    if (std::fabs(pitch - 261.8) < 1) v.second = 2.2;  // its second harmonic outweighs the first
    if (pitch > 400) v.darkCut = 6, v.brightCut = 12;
    return v;
}

Stereo pad(bool second, double pitch, std::uint32_t seed) {
    const PadVoice v = second ? prophetTwo(pitch) : prophetOne(pitch);
    // Sixty seconds, looped, at 0.11 RMS.
    return finish(padLoop(v, pitch, 60, seed, true), 0.11);
}

// The pad's own filtered noise: white noise through a resonant band-pass whose centre wanders
// between 400 Hz and 3 kHz, a slow swell, a little stereo movement.
Stereo prophetAir() {
    Loop loop(60);
    const LoopNoise noise(loop.size(), 0xA1A);
    Random random(0xA1B);
    SmoothRandom centre(random, 60, 4, 2), swell(random, 60, 3, 3);
    Biquad bl, br;
    std::size_t i = 0;
    for (std::size_t k = 0; k < loop.size(); ++k) loop.l[k] = noise.l[k], loop.r[k] = noise.r[k];
    circular(loop, [&](double& l, double& r) {
        const double t = static_cast<double>(i % loop.size()) / RATE;
        // The band-passes are recomputed every 64 frames, not every sample; i = 0 is one of those
        // frames, so neither filter ever runs with its default pass-through coefficients.
        if (i % 64 == 0) {
            // 400·7.5^(0..1) spans 400 Hz to 3 kHz; the right ear sits 6 % higher.
            const double c = 400 * std::pow(7.5, 0.5 + 0.5 * centre(t));
            bl.set(2, c, 1.6);
            br.set(2, c * 1.06, 1.6);
        }
        const double g = 0.6 + 0.4 * swell(t);
        l = g * bl(l), r = g * br(r);
        ++i;
    });
    return finish(loop, 0.09);
}

// A struck pad take: the same voice, bright at the strike and closing, decaying over seconds.
Stereo prophetStrike(double pitch, std::uint32_t seed) {
    const double seconds = 7;
    PadVoice v = prophetOne(pitch);
    Loop tone = padLoop(v, pitch, seconds, seed, false);
    PadVoice open = v;
    open.darkCut = open.brightCut = v.brightCut * 2.2;
    Loop bright = padLoop(open, pitch, seconds, seed, false);
    for (std::size_t i = 0; i < tone.size(); ++i) {
        const double t = static_cast<double>(i) / RATE;
        const double attack = std::min(1.0, t / 0.004);
        const double env = attack * std::exp(-t / 2.4);
        const double flash = std::exp(-t / 0.35);
        tone.l[i] = env * ((1 - flash) * tone.l[i] + flash * bright.l[i]);
        tone.r[i] = env * ((1 - flash) * tone.r[i] + flash * bright.r[i]);
    }
    // The last 8 % of the seven seconds, 0.56 s, fades to zero so the take ends in silence.
    const auto w = window(tone.size(), 0, 0.08);
    for (std::size_t i = 0; i < tone.size(); ++i) tone.l[i] *= w[i], tone.r[i] *= w[i];
    return finish(tone, 0.12);
}

// ---------------------------------------------------------------------------------------------
// TERRAIN

// A bird's song: a species is a pattern of notes (pitch range, sweep shape, note length,
// trill), sung as phrases at its own pace from its own place in the field.
struct Species {
    double lo, hi;      // Hz
    double noteLen;     // s
    int notes;          // per phrase
    double sweep;       // octaves over a note (negative falls)
    double trillHz;     // frequency modulation rate inside a note, 0 none
    double trillDepth;  // fraction
    double gap;         // s between notes
};

void singPhrase(Loop& loop, Random& random, const Species& s, double start, double pan,
                double gain) {
    double t = start;
    const double base = random.uniform(s.lo, s.hi);
    for (int n = 0; n < s.notes; ++n) {
        const double f = base * std::pow(2.0, random.uniform(-0.25, 0.25));
        const double len = s.noteLen * random.uniform(0.7, 1.3);
        const double sw = s.sweep * random.uniform(0.6, 1.4);
        const double trill = s.trillHz;
        const double depth = s.trillDepth;
        auto g = glide(
            len,
            [f, sw, trill, depth, len](double x) {
                const double tr = trill > 0 ? 1 + depth * std::sin(TAU * trill * x * len) : 1;
                return f * std::pow(2.0, sw * (x - 0.3)) * tr;
            },
            {1, 0.12, 0.04}, 0.15, 0.35);
        loop.grain(t, g, pan, gain * random.uniform(0.6, 1.0));
        t += len + s.gap * random.uniform(0.6, 1.5);
    }
}

// Noise falling 4.5 dB per octave, low-passed and scaled; running it through circular lets the
// filter's state wrap.
Loop airBed(double seconds, std::uint32_t seed, double lowpass, double level) {
    Loop loop = colouredLoop(seconds, -4.5, seed);
    Biquad bl = Biquad::make(0, lowpass, 0.7), br = bl;
    circular(loop, [&](double& l, double& r) { l = level * bl(l), r = level * br(r); });
    return loop;
}

// Each of the 40 birds draws a species, a pan within ±0.9 and a distance 0.15..1 that scales its
// gain from 0.18. It sings one to four phrases, the first anywhere in the loop and the rest 4–14 s
// apart; phrases that run past the end wrap to the start.
Stereo dawnChorus() {
    const double seconds = 40;
    Loop loop = airBed(seconds, 0xDA1, 900, 0.05);
    Random random(0xDA2);
    const std::vector<Species> species{
        {2800, 3600, 0.09, 6, 0.8, 0, 0, 0.06},      // rising whistles
        {3500, 5200, 0.05, 10, -0.6, 0, 0, 0.03},    // fast falling chips
        {2000, 2600, 0.28, 3, 0.2, 18, 0.06, 0.12},  // warbled notes
        {4500, 6500, 0.03, 16, 0.3, 0, 0, 0.015},    // a trill of ticks
        {1600, 2100, 0.4, 2, -0.5, 0, 0, 0.2},       // a dove-like slow fall
        {3000, 4200, 0.12, 5, 1.1, 30, 0.04, 0.05},  // bright up-sweeps with buzz
        {5500, 7500, 0.07, 7, -0.9, 0, 0, 0.04},     // high thin seeps
        {2400, 3000, 0.18, 4, 0.0, 45, 0.1, 0.08},   // rattling notes
    };
    // About forty birds, each at its own place and distance, singing at its own pace.
    for (int bird = 0; bird < 40; ++bird) {
        const Species& s =
            species[static_cast<std::size_t>(random.below(static_cast<int>(species.size())))];
        const double pan = random.bipolar() * 0.9;
        const double distance = random.uniform(0.15, 1.0);
        double t = random.uniform(0, seconds);
        const int phrases = 1 + random.below(4);
        for (int p = 0; p < phrases; ++p) {
            singPhrase(loop, random, s, t, pan, 0.18 * distance);
            t += random.uniform(4, 14);
        }
    }
    roomAround(loop, 0.35, 1.4, 0.45);
    return finish(loop, 0.07);
}

// Three calls at fixed times, each with a quieter echo 0.9 s later in the opposite ear. Calls 0
// and 2 are followed, 1.2 s after the wail ends, by a 1.4 s tremolo on the upper note whose
// frequency wobbles ±4 % nine times a second.
Stereo loonCall() {
    const double seconds = 40;
    Loop loop = airBed(seconds, 0x100, 500, 0.04);
    Random random(0x101);
    // The wail: a long rising-and-falling tone around 700–1100 Hz with breaks up to the upper
    // note, few harmonics, a slow vibrato; three calls across the loop from far away.
    const std::array<double, 3> starts{2.0, 15.5, 28.0};
    for (std::size_t c = 0; c < starts.size(); ++c) {
        const double len = random.uniform(3.2, 4.5);
        const double lo = random.uniform(680, 760);
        const double hi = lo * random.uniform(1.38, 1.5);
        // The wail in four stages: a slow rise over 15 % of the interval, a jump through the rest,
        // a hold drooping less than 1 %, and a fall 60 % of the way back. With lo 700 and hi 1000
        // it reaches about 738 Hz at x = 0.25 and ends near 807 Hz.
        auto shape = [lo, hi](double x) {
            if (x < 0.25) return lo * std::pow(hi / lo, 0.15 * x / 0.25);
            if (x < 0.35) return lo * std::pow(hi / lo, 0.15 + 0.85 * (x - 0.25) / 0.1);
            if (x < 0.8) return hi * (1 - 0.02 * (x - 0.35));
            return hi * std::pow(lo / hi, 0.6 * (x - 0.8) / 0.2);
        };
        auto g = glide(len, shape, {1, 0.35, 0.12, 0.05}, 0.12, 0.25, 5.5, 0.006);
        const double pan = random.uniform(-0.5, 0.5);
        loop.grain(starts[c], g, pan, 0.35);
        // Its echo from the far shore.
        loop.grain(starts[c] + 0.9, g, -pan, 0.09);
        if (c != 1) {
            auto tremolo = glide(
                1.4, [hi](double x) { return hi * (1 + 0.04 * std::sin(TAU * 9 * x * 1.4)); },
                {1, 0.3, 0.1}, 0.1, 0.3);
            loop.grain(starts[c] + len + 1.2, tremolo, pan, 0.22);
        }
    }
    roomAround(loop, 0.9, 2.2, 0.55);
    return finish(loop, 0.06);
}

// Filtered noise bursts: each a short swell of band-limited noise.
void splash(Loop& loop, Random& random, double start, double len, double centre, double q,
            double pan, double gain) {
    const std::size_t n = framesOf(len);
    std::vector<double> g(n);
    Biquad bp = Biquad::make(2, centre, q);
    for (std::size_t i = 0; i < n; ++i) {
        const double x = static_cast<double>(i) / static_cast<double>(n);
        const double env = std::pow(std::sin(PI * std::pow(x, 0.6)), 2);
        g[i] = env * bp(random.bipolar());
    }
    loop.grain(start, g, pan, gain);
}

// Waves arrive every 1.2–2.6 s; each is a low slosh, a brighter lap 0.25 s later near the same
// pan, and three short drips. A wave that begins near the end spills over the seam through the
// loop's wrap.
Stereo lakeLapping() {
    const double seconds = 30;
    Loop loop = airBed(seconds, 0x1A1, 400, 0.05);
    Random random(0x1A2);
    double t = 0;
    while (t < seconds) {
        // A wave arrives: a low slosh, then a brighter lap and a few drips off the stones.
        const double pan = random.uniform(-0.6, 0.6);
        splash(loop, random, t, random.uniform(0.5, 0.9), random.uniform(180, 320), 0.9, pan, 0.5);
        splash(loop, random, t + 0.25, random.uniform(0.25, 0.45), random.uniform(700, 1400), 1.4,
               pan + 0.2 * random.bipolar(), 0.35);
        for (int d = 0; d < 3; ++d) {
            splash(loop, random, t + random.uniform(0.4, 1.0), 0.05, random.uniform(1500, 3000), 4,
                   random.bipolar() * 0.7, 0.12);
        }
        t += random.uniform(1.2, 2.6);
    }
    roomAround(loop, 0.25, 0.9, 0.5);
    return finish(loop, 0.08);
}

// A bubble: a damped sine whose pitch rises as it closes.
std::vector<double> bubble(double f, double decay) {
    const std::size_t n = framesOf(decay * 6);
    std::vector<double> g(n);
    double phase = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / RATE;
        const double fi = f * (1 + 1.5 * t / (decay * 6));
        phase += TAU * fi / RATE;
        g[i] = std::exp(-t / decay) * std::sin(phase) * std::min(1.0, t / 0.0005);
    }
    return g;
}

// A hiss bed of white noise high-passed at 2.5 kHz and held at 0.015, under drops placed at
// exponential intervals averaging 1/28 s.
Stereo waterTrickle() {
    const double seconds = 30;
    Loop loop = colouredLoop(seconds, 0, 0x7C1);
    Biquad hl = Biquad::make(1, 2500, 0.7), hr = hl;
    circular(loop, [&](double& l, double& r) { l = 0.015 * hl(l), r = 0.015 * hr(r); });
    Random random(0x7C2);
    double t = 0;
    while (t < seconds) {
        loop.grain(t, bubble(random.uniform(900, 3800), random.uniform(0.004, 0.014)),
                   random.bipolar() * 0.5, random.uniform(0.05, 0.22));
        // The draw is kept at 1e-6 or more so the logarithm stays finite.
        t += -std::log(std::max(1e-6, random.uniform())) / 28;  // about 28 drops a second
    }
    roomAround(loop, 0.2, 0.6, 0.3);
    return finish(loop, 0.07);
}

// The gust drives both bands: the broad roar's centre moves through 350..1250 Hz plus a sway of up
// to 120 Hz per ear, and the narrow whistle is weighted by the gust itself. Like the other
// per-frame processes, the counter runs through both passes and t uses it modulo the length.
Stereo windTrees() {
    const double seconds = 40;
    Loop loop = colouredLoop(seconds, -3, 0x3171);
    Random random(0x3172);
    SmoothRandom gust(random, seconds, 7, 2), swayL(random, seconds, 5, 3),
        swayR(random, seconds, 5, 3);
    Biquad bl, br, wl, wr;
    std::size_t i = 0;
    circular(loop, [&](double& l, double& r) {
        const double t = static_cast<double>(i % loop.size()) / RATE;
        const double g = 0.5 + 0.5 * gust(t);
        if (i % 64 == 0) {
            // The roar opens with the gust; the needles whistle in a narrow band above it.
            bl.set(2, 350 + 900 * g + 120 * swayL(t), 0.6);
            br.set(2, 350 + 900 * g + 120 * swayR(t), 0.6);
            wl.set(2, 1800 + 1200 * g, 3.5);
            wr.set(2, 1900 + 1100 * g, 3.5);
        }
        // 0.25 + 0.75·g², so the level runs from 0.25 in a lull to 1 at a gust's top.
        const double level = 0.25 + 0.75 * g * g;
        // Both filters of each ear read the same untouched input.
        const double inl = l, inr = r;
        l = level * (bl(inl) + 0.35 * g * wl(inl));
        r = level * (br(inr) + 0.35 * g * wr(inr));
        ++i;
    });
    return finish(loop, 0.08);
}

// A robin's carol: short rising and falling whistled phrases around 2–3 kHz.
void robin(Loop& loop, Random& random, double start, double pan, double gain) {
    double t = start;
    for (int n = 0; n < 7; ++n) {
        const double f = random.uniform(2100, 3100);
        const double sw = random.uniform(-0.5, 0.5);
        auto g = glide(
            0.16, [f, sw](double x) { return f * std::pow(2.0, sw * std::sin(PI * x)); }, {1, 0.1},
            0.2, 0.3);
        loop.grain(t, g, pan, gain);
        t += random.uniform(0.22, 0.35);
    }
}

// Thunder: a crack of bright noise, then a long low roll with its own bumps.
void thunder(Loop& loop, Random& random, double start, double gain) {
    const std::size_t n = framesOf(9);
    std::vector<double> g(n);
    Biquad lp = Biquad::make(0, 160, 0.7), lp2 = Biquad::make(0, 160, 0.7);
    Biquad crack = Biquad::make(2, 1500, 0.7);
    double bumps = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / RATE;
        if (i % 2400 == 0) bumps = 0.6 + 0.8 * random.uniform();
        const double env = std::min(1.0, t / 0.15) * std::exp(-t / 2.2) * bumps;
        const double crackEnv = std::exp(-t / 0.12) * (t > 0.05 ? 1 : 0);
        g[i] = 9 * env * lp2(lp(random.bipolar())) + 0.6 * crackEnv * crack(random.bipolar());
    }
    loop.grain(start, g, random.bipolar() * 0.3, gain);
}

// The drops are drawn first, at about 220 a second, then both thunders and the robin from the same
// generator, so changing the number of drops changes every later draw.
Stereo thunderRain() {
    const double seconds = 40;
    Loop loop = colouredLoop(seconds, -1.5, 0x7A1);
    Biquad hl = Biquad::make(1, 500, 0.7), hr = hl;
    circular(loop, [&](double& l, double& r) { l = 0.25 * hl(l), r = 0.25 * hr(r); });
    Random random(0x7A2);
    // Drops on leaves and ground: many tiny clicks.
    double t = 0;
    while (t < seconds) {
        loop.grain(t, bubble(random.uniform(2500, 7000), random.uniform(0.0008, 0.003)),
                   random.bipolar(), random.uniform(0.05, 0.25));
        t += -std::log(std::max(1e-6, random.uniform())) / 220;
    }
    thunder(loop, random, 6, 0.6);
    thunder(loop, random, 25, 0.4);
    robin(loop, random, 16, 0.5, 0.05);
    roomAround(loop, 0.3, 1.5, 0.5);
    return finish(loop, 0.09);
}

// lo + (hi − lo)/(1 + 25x²) starts at hi, is halfway down at x = 0.2 and ends 1/26 of the span
// above lo. The harmonics keep only the third beside the fundamental. A quarter of the cracks, on
// average, add a 1.5 s centred boom falling from 90 to 50 Hz.
Stereo singingIce() {
    const double seconds = 40;
    Loop loop = airBed(seconds, 0x1CE, 300, 0.03);
    Random random(0x1CF);
    double t = 0;
    while (t < seconds) {
        // A crack runs through the ice: a dispersive glissando from high to low, with an
        // inharmonic ring, now and then a deep boom under it.
        const double len = random.uniform(0.5, 1.6);
        const double hi = random.uniform(2500, 6000);
        const double lo = random.uniform(150, 500);
        auto g = glide(
            len, [hi, lo](double x) { return lo + (hi - lo) / (1 + 25 * x * x); }, {1, 0.0, 0.3},
            0.01, 0.4);
        loop.grain(t, g, random.bipolar() * 0.8, random.uniform(0.1, 0.3));
        if (random.uniform() < 0.25) {
            auto boom = glide(
                1.5, [](double x) { return 90 - 40 * x; }, {1, 0.3}, 0.02, 0.8);
            loop.grain(t, boom, 0, 0.35);
        }
        t += random.uniform(0.6, 3.0);
    }
    roomAround(loop, 0.8, 2.5, 0.2);
    return finish(loop, 0.07);
}

// ---------------------------------------------------------------------------------------------
// OCEAN

Loop seaBed(double seconds, std::uint32_t seed) {
    Loop loop = colouredLoop(seconds, -6, seed);
    Random random(seed + 1);
    SmoothRandom swell(random, seconds, 4, 1);
    for (std::size_t i = 0; i < loop.size(); ++i) {
        const double g = 0.6 + 0.4 * swell(static_cast<double>(i) / RATE);
        loop.l[i] *= 0.5 * g, loop.r[i] *= 0.5 * g;
    }
    return loop;
}

// Two call pairs, at 4 s and 34 s. The A call is a fixed 16.8 Hz tone chopped by a 0.9 Hz rounded
// square; the B call starts 15 s later and falls from 19 to 17 Hz over 16 s. The second B call
// runs from 49 s to 65 s, so its last 5 s wrap onto the start of the 60 s loop.
Stereo blueWhale() {
    const double seconds = 60;
    Loop loop = seaBed(seconds, 0xB1E);
    Random random(0xB1F);
    // The A call: a pulsed tone near 17 Hz; the B call: a long tone falling from 19 to 17 Hz.
    // Their harmonics (the 3rd near 51 Hz) are what small speakers carry.
    const std::vector<double> harmonics{1, 0.5, 0.7, 0.3, 0.15};
    for (int call = 0; call < 2; ++call) {
        const double start = 4 + 30 * call;
        const std::size_t n = framesOf(14);
        std::vector<double> a(n);
        double phase = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const double x = static_cast<double>(i) / RATE;
            phase += TAU * 16.8 / RATE;
            const double pulse = 0.5 + 0.5 * std::tanh(4 * std::sin(TAU * 0.9 * x));
            double v = 0;
            for (std::size_t h = 0; h < harmonics.size(); ++h)
                v += harmonics[h] * std::sin(phase * static_cast<double>(h + 1));
            a[i] = v * pulse;
        }
        const auto w = window(n, 0.1, 0.15);
        for (std::size_t i = 0; i < n; ++i) a[i] *= w[i];
        loop.grain(start, a, -0.2, 0.5);
        auto b = glide(
            16, [](double x) { return 19 - 2 * x; }, harmonics, 0.15, 0.2);
        loop.grain(start + 15, b, 0.2, 0.55);
    }
    roomAround(loop, 0.5, 3.0, 0.6);
    return finish(loop, 0.1);
}

// A dolphin whistle: an up-and-down frequency sweep between 5 and 15 kHz.
void whistle(Loop& loop, Random& random, double start, double gain) {
    const double len = random.uniform(0.4, 1.2);
    const double lo = random.uniform(5000, 8000), hi = random.uniform(10000, 15000);
    const double turns = random.uniform(0.5, 2.0);
    auto g = glide(
        len,
        [lo, hi, turns](double x) {
            return lo + (hi - lo) * (0.5 - 0.5 * std::cos(TAU * turns * x));
        },
        {1, 0.15}, 0.1, 0.2);
    loop.grain(start, g, random.bipolar() * 0.7, gain);
}

// A click train: broadband clicks whose rate sweeps (an echolocation buzz).
void clickTrain(Loop& loop, Random& random, double start, double gain) {
    const double len = random.uniform(0.6, 2.0);
    const double r0 = random.uniform(8, 40), r1 = random.uniform(60, 300);
    const double pan = random.bipolar() * 0.8;
    double t = 0;
    while (t < len) {
        std::vector<double> click(framesOf(0.0015));
        for (std::size_t i = 0; i < click.size(); ++i) {
            const double x = static_cast<double>(i) / RATE;
            click[i] = std::exp(-x / 0.0002) * std::sin(TAU * 9000 * x) * random.uniform(0.5, 1.0);
        }
        loop.grain(start + t, click, pan, gain);
        const double rate = r0 + (r1 - r0) * (t / len) * (t / len);
        t += 1 / rate;
    }
}

// Seven moans, 22 whistles and eight click trains at random times over the 45 s loop. A moan goes
// from a by (b − a)·sin(0.7π·x), peaking at x ≈ 0.71 and ending 81 % of the way, with a 3 Hz
// vibrato of ±1 %.
Stereo whalesDolphins() {
    const double seconds = 45;
    Loop loop = seaBed(seconds, 0x90D);
    Random random(0x90E);
    // Humpback-like moans: slow glides between 150 and 700 Hz, strong harmonics.
    for (int m = 0; m < 7; ++m) {
        const double len = random.uniform(1.5, 3.5);
        const double a = random.uniform(150, 450), b = random.uniform(200, 700);
        auto g = glide(
            len, [a, b](double x) { return a + (b - a) * std::sin(PI * x * 0.7); },
            {1, 0.6, 0.35, 0.2, 0.1}, 0.2, 0.3, 3, 0.01);
        loop.grain(random.uniform(0, seconds), g, random.bipolar() * 0.6, 0.25);
    }
    for (int w = 0; w < 22; ++w) whistle(loop, random, random.uniform(0, seconds), 0.08);
    for (int c = 0; c < 8; ++c) clickTrain(loop, random, random.uniform(0, seconds), 0.2);
    roomAround(loop, 0.6, 2.0, 0.4);
    return finish(loop, 0.08);
}

Stereo dolphinClicks() {
    const double seconds = 30;
    Loop loop = seaBed(seconds, 0xD01);
    // The sea bed is halved again so the clicks stand further out.
    for (std::size_t i = 0; i < loop.size(); ++i) loop.l[i] *= 0.5, loop.r[i] *= 0.5;
    Random random(0xD02);
    for (int c = 0; c < 14; ++c) clickTrain(loop, random, random.uniform(0, seconds), 0.35);
    for (int w = 0; w < 10; ++w) whistle(loop, random, random.uniform(0, seconds), 0.07);
    roomAround(loop, 0.4, 1.2, 0.3);
    return finish(loop, 0.07);
}

// ---------------------------------------------------------------------------------------------
// ELSEWHERE

Stereo marsWind() {
    const double seconds = 40;
    Loop loop = colouredLoop(seconds, -6, 0x3A5);
    Random random(0x3A6);
    SmoothRandom gust(random, seconds, 6, 1);
    Biquad ll = Biquad::make(0, 220, 0.9), lr = ll;
    std::size_t i = 0;
    circular(loop, [&](double& l, double& r) {
        const double t = static_cast<double>(i % loop.size()) / RATE;
        const double g = 0.3 + 0.7 * (0.5 + 0.5 * gust(t));
        l = g * ll(l), r = g * lr(r);
        ++i;
    });
    return finish(loop, 0.08);
}

Stereo marsquake() {
    const double seconds = 40;
    Loop loop = colouredLoop(seconds, -6, 0x3A7);
    Biquad ll = Biquad::make(0, 90, 0.7), lr = ll;
    circular(loop, [&](double& l, double& r) { l = 0.3 * ll(l), r = 0.3 * lr(r); });
    Random random(0x3A8);
    for (int q = 0; q < 2; ++q) {
        // The ground moves: a slow build and a long shaking decay, deep and rough.
        const std::size_t n = framesOf(12);
        std::vector<double> g(n);
        Biquad lp = Biquad::make(0, 70, 1.5), lp2 = Biquad::make(0, 120, 0.7);
        for (std::size_t k = 0; k < n; ++k) {
            const double t = static_cast<double>(k) / RATE;
            const double env = std::min(1.0, t / 2.5) * std::exp(-std::max(0.0, t - 2.5) / 3.0);
            g[k] = 6 * env * lp2(lp(random.bipolar())) * (1 + 0.3 * std::sin(TAU * 1.3 * t));
        }
        loop.grain(5 + 20 * q, g, random.bipolar() * 0.3, 1.0);
    }
    return finish(loop, 0.1);
}

// A band-passed hiss bed, 18 falling whistlers and 60 short rising tones. A whistler falls from hi
// by (hi − lo)/(1 + 3x)²; at its end that leaves a sixteenth of the span, so with hi 8000 and lo
// 1000 it ends at 1437.5 Hz. A rising tone climbs 60 % in 0.3 s.
Stereo ganymede() {
    const double seconds = 40;
    Loop loop = colouredLoop(seconds, 0, 0x6A1);
    Biquad bl = Biquad::make(2, 3000, 0.5), br = bl;
    circular(loop, [&](double& l, double& r) { l = 0.06 * bl(l), r = 0.06 * br(r); });
    Random random(0x6A2);
    // Whistlers: dispersed tones falling from high to low, each like f = a / (1 + b·t)².
    for (int w = 0; w < 18; ++w) {
        const double len = random.uniform(0.8, 2.2);
        const double hi = random.uniform(5000, 9000), lo = random.uniform(600, 1500);
        auto g = glide(
            len, [hi, lo](double x) { return lo + (hi - lo) / std::pow(1 + 3 * x, 2); }, {1}, 0.02,
            0.4);
        loop.grain(random.uniform(0, seconds), g, random.bipolar() * 0.6, 0.2);
    }
    // The chorus: short rising tones in clusters.
    for (int c = 0; c < 60; ++c) {
        const double f = random.uniform(1200, 2600);
        auto g = glide(
            0.3, [f](double x) { return f * (1 + 0.6 * x); }, {1}, 0.2, 0.4);
        loop.grain(random.uniform(0, seconds), g, random.bipolar() * 0.6, 0.08);
    }
    roomAround(loop, 0.4, 1.8, 0.3);
    return finish(loop, 0.07);
}

// Each tick sums three sines at f, 2.76·f and 0.61·f decaying in 30, 20 and 50 ms; all start at
// zero phase, so the tick begins without a step. Ticks come 0.4–3.5 s apart over a faint bed.
Stereo insightDinks() {
    const double seconds = 30;
    Loop loop = colouredLoop(seconds, -3, 0x1D1);
    for (std::size_t i = 0; i < loop.size(); ++i) loop.l[i] *= 0.02, loop.r[i] *= 0.02;
    Random random(0x1D2);
    double t = 0;
    while (t < seconds) {
        // A tick: a struck metal plate in the cold, three inharmonic modes ringing briefly.
        const double f = random.uniform(1800, 4500);
        std::vector<double> g(framesOf(0.25));
        for (std::size_t i = 0; i < g.size(); ++i) {
            const double x = static_cast<double>(i) / RATE;
            g[i] = std::exp(-x / 0.03) * std::sin(TAU * f * x) +
                   0.5 * std::exp(-x / 0.02) * std::sin(TAU * f * 2.76 * x) +
                   0.3 * std::exp(-x / 0.05) * std::sin(TAU * f * 0.61 * x);
        }
        loop.grain(t, g, random.bipolar() * 0.5, random.uniform(0.15, 0.4));
        t += random.uniform(0.4, 3.5);
    }
    roomAround(loop, 0.3, 0.7, 0.2);
    return finish(loop, 0.05);
}

// A sonification: a field of sine tones on a pentatonic ladder, each tone's level read off a
// slowly scanned "image" (smooth periodic random brightness), panned by its row.
Stereo toneField(std::uint32_t seed, double root, int rows, double seconds, bool ring) {
    Loop loop(seconds);
    Random random(seed);
    constexpr std::array<double, 5> SCALE{0, 2, 4, 7, 9};
    for (int row = 0; row < rows; ++row) {
        const int step = row % 5, octave = row / 5;
        const double f =
            std::round(root * std::pow(2.0, octave + SCALE[static_cast<std::size_t>(step)] / 12.0) *
                       seconds) /
            seconds;
        SmoothRandom brightness(random, seconds, 5, ring ? 1 : 2);
        const double pan = -0.9 + 1.8 * row / std::max(1, rows - 1);
        const double a = (pan + 1) * PI / 4;
        for (std::size_t i = 0; i < loop.size(); ++i) {
            const double t = static_cast<double>(i) / RATE;
            double b = 0.5 + 0.5 * brightness(t);
            if (ring) {
                // The shell: a bright ring crossing the field twice a loop.
                const double pos =
                    std::fmod(2 * t / seconds + static_cast<double>(row) / rows, 1.0);
                b = 0.3 * b + 0.7 * std::exp(-std::pow((pos - 0.5) / 0.08, 2));
            }
            // Squaring the brightness deepens its quiet stretches; dividing by √rows keeps the sum
            // from growing with the row count.
            const double v = b * b * std::sin(TAU * f * t) / std::sqrt(rows);
            loop.l[i] += v * std::cos(a);
            loop.r[i] += v * std::sin(a);
        }
    }
    roomAround(loop, 0.5, 2.0, 0.4);
    return finish(loop, 0.08);
}

// ---------------------------------------------------------------------------------------------
// STEINWAY: the grand piano of the FluidR3 GM soundfont (MIT), struck once through FluidSynth
// with its reverb and chorus off, the key retuned so it sounds at the anchor's measured
// frequency. The onsets keep the piano's own fall across the registers: C2 and C3 start about
// 3.2 and 3.7 dB above C4 and C5 3.7 dB under it, which the registry's trims (60 % of each
// difference) then partly even out.

// The strongest frequency within half a semitone of `hz` (Hann window, zero-padded 4×, a
// parabola through the log powers around the peak): how the bank tests hear a struck anchor.
double measuredPitch(const std::vector<float>& x, double hz) {
    const std::size_t n = x.size() * 4;
    std::vector<double> in(n, 0.0);
    for (std::size_t i = 0; i < x.size(); ++i) {
        in[i] = x[i] * (0.5 - 0.5 * std::cos(TAU * double(i) / double(x.size())));
    }
    auto* out = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * (n / 2 + 1)));
    fftw_plan plan = fftw_plan_dft_r2c_1d(static_cast<int>(n), in.data(), out, FFTW_ESTIMATE);
    fftw_execute(plan);
    const double binHz = RATE / double(n);
    auto power = [&](std::size_t k) { return out[k][0] * out[k][0] + out[k][1] * out[k][1]; };
    const auto lo = static_cast<std::size_t>(hz * std::pow(2.0, -0.5 / 12) / binHz);
    const auto hi = static_cast<std::size_t>(hz * std::pow(2.0, 0.5 / 12) / binHz);
    std::size_t best = lo;
    for (std::size_t k = lo; k <= hi; ++k)
        if (power(k) > power(best)) best = k;
    const double a = std::log(power(best - 1)), b = std::log(power(best)),
                 c = std::log(power(best + 1));
    const double pitch = (double(best) + 0.5 * (a - c) / (a - 2 * b + c)) * binHz;
    fftw_destroy_plan(plan);
    fftw_free(out);
    return pitch;
}

// Declared ahead so piano, which calls it, can come first.
Stereo strikePiano(int key, double cents, double onsetDb);

// The soundfont's samples sit a few cents off their keys; the key is retuned by what the
// rendered note measures until it sounds at the anchor.
Stereo piano(int key, double hz, double onsetDb) {
    double cents = 6900 + 1200 * std::log2(hz / 440);
    Stereo note;
    for (int pass = 0; pass < 4; ++pass) {
        note = strikePiano(key, cents, onsetDb);
        std::vector<float> mono(note.size());
        for (std::size_t i = 0; i < mono.size(); ++i)
            mono[i] = 0.5f * (note.left[i] + note.right[i]);
        const double error = 1200 * std::log2(measuredPitch(mono, hz) / hz);
        if (std::fabs(error) < 0.02) break;
        cents -= error;
    }
    return note;
}

// Reverb and chorus are switched off so the take is the dry note. The soundfont's preset 0 of bank
// 0 is put on channel 0; a 128-key tuning in plain 100-cent steps with only the struck key moved
// is activated there before the note starts. Eight seconds are rendered in 512-frame blocks, and
// the level is set so the largest sample of the first 0.1 s equals 0.5·10^(onsetDb/20): 0.72 for
// +3.17 dB, 0.33 for −3.67 dB.
Stereo strikePiano(int key, double tuning, double onsetDb) {
    fluid_settings_t* settings = new_fluid_settings();
    fluid_settings_setnum(settings, "synth.sample-rate", RATE);
    fluid_settings_setint(settings, "synth.reverb.active", 0);
    fluid_settings_setint(settings, "synth.chorus.active", 0);
    fluid_settings_setnum(settings, "synth.gain", 1.0);
    fluid_synth_t* synth = new_fluid_synth(settings);
    const int font = fluid_synth_sfload(synth, PIANO_SOUNDFONT, 1);
    if (font == FLUID_FAILED) {
        delete_fluid_synth(synth);
        delete_fluid_settings(settings);
        // Synth and settings are freed before throwing.
        throw std::runtime_error("cannot load the piano soundfont " + std::string(PIANO_SOUNDFONT));
    }
    fluid_synth_program_select(synth, 0, font, 0, 0);
    // Tunings are in cents from MIDI key 0; A4 (69) is 6900 at 440 Hz.
    std::array<double, 128> cents{};
    for (std::size_t k = 0; k < cents.size(); ++k) cents[k] = 100.0 * static_cast<double>(k);
    cents[static_cast<std::size_t>(key)] = tuning;
    fluid_synth_activate_key_tuning(synth, 0, 0, "anchor", cents.data(), 1);
    fluid_synth_activate_tuning(synth, 0, 0, 0, 1);
    fluid_synth_noteon(synth, 0, key, 100);
    const double seconds = 8;
    Loop out(seconds);
    std::vector<float> l(out.size()), r(out.size());
    constexpr int BLOCK = 512;
    // The note-off is sent before the block containing this frame is written, so the release
    // starts at that block's start, up to 511 frames before 7.4 s.
    const std::size_t release = framesOf(seconds - 0.6);
    for (std::size_t at = 0; at < out.size(); at += BLOCK) {
        if (at <= release && release < at + BLOCK) fluid_synth_noteoff(synth, 0, key);
        const int n = static_cast<int>(std::min<std::size_t>(BLOCK, out.size() - at));
        fluid_synth_write_float(synth, n, l.data() + at, 0, 1, r.data() + at, 0, 1);
    }
    delete_fluid_synth(synth);
    delete_fluid_settings(settings);
    double peak = 0;
    for (std::size_t i = 0; i < framesOf(0.1); ++i)
        peak = std::max({peak, std::fabs(double(l[i])), std::fabs(double(r[i]))});
    const double scale = 0.5 * std::pow(10.0, onsetDb / 20) / std::max(peak, 1e-9);
    // A final fade over the last 2 %, 0.16 s, so the take ends at zero. The piano takes are not
    // passed through finish: the onset peak sets their level.
    const auto w = window(out.size(), 0, 0.02);
    Stereo stereo(out.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
        stereo.left[i] = static_cast<float>(l[i] * scale * w[i]);
        stereo.right[i] = static_cast<float>(r[i] * scale * w[i]);
    }
    return stereo;
}

// ---------------------------------------------------------------------------------------------
// The table

using Maker = std::function<Stereo()>;

struct StrikeRow {
    std::string_view id;
    double pitch;
};
// The struck pad takes; their ids also name their files, with ".ogg" added below.
constexpr std::array<StrikeRow, 4> STRIKES{{{"prophet_strike_sub", 32.70},
                                            {"prophet_strike_grave", 65.41},
                                            {"prophet_strike_med", 130.81},
                                            {"prophet_strike_aigu", 523.25}}};

struct Row {
    BankEntry entry;
    Maker make;
};

// Built once, on the first call, and shared by every lookup. Each entry's fields run id, file,
// label, group, origin, note, role, listed, kind, seconds, pitch, slope, quality.
const std::vector<Row>& rows() {
    static const std::vector<Row> table = [] {
        std::vector<Row> r;
        // Every looped row has no role and is listed in the manifest.
        auto loop = [&](std::string_view id, std::string_view file, std::string_view label,
                        std::string_view group, std::string_view origin, std::string_view note,
                        double seconds, double pitch, double slope, double quality, Maker make) {
            r.push_back({{id, file, label, group, origin, note, "", true, Kind::Loop, seconds,
                          pitch, slope, quality},
                         std::move(make)});
        };
        // The noise rows record as slope the same dB-per-octave value their maker uses.
        loop("pink-soft", "pink_noise_soft.ogg", "PINK", "NOISE", NOISE_ORIGIN,
             "equal energy per octave — the gentlest mask", 20, 0, -3, 0.5,
             [] { return noiseColour(-3, 0x9111); });
        loop("brown-smooth", "brown_noise_smoothed.ogg", "BROWN", "NOISE", NOISE_ORIGIN,
             "deep weighting — furthest from speech", 20, 0, -6, 0.5,
             [] { return noiseColour(-6, 0xB203); });
        loop("white-flat", "white_noise_flat.ogg", "WHITE", "NOISE", NOISE_ORIGIN,
             "flat spectrum — the reference mask", 20, 0, 0, 0.5,
             [] { return noiseColour(0, 0x3417); });
        loop("blue-bright", "blue_noise_bright.ogg", "BLUE", "NOISE", NOISE_ORIGIN,
             "rising spectrum — air without content", 20, 0, 3, 0.5,
             [] { return noiseColour(3, 0xB1E3); });
        loop("violet-air", "violet_noise_air.ogg", "VIOLET", "NOISE", NOISE_ORIGIN,
             "steepest rise — a whisper of pure treble", 20, 0, 6, 0.5,
             [] { return noiseColour(6, 0x7105); });
        loop("pulse-14", "pink_noise_14hz_pulse.ogg", "PULSE 14", "NOISE", NOISE_ORIGIN,
             "pink field gated at 14 Hz — a beta pulse in the air", 20, 0, NaN, 0.4,
             [] { return gatedNoise(-3, 14, 0x1414); });
        loop("pulse-40", "brown_noise_40hz_pulse.ogg", "PULSE 40", "NOISE", NOISE_ORIGIN,
             "brown field gated at 40 Hz — the gamma line, audible", 20, 0, NaN, 0.4,
             [] { return gatedNoise(-6, 40, 0x4040); });
        loop("breath-swell", "brown_noise_6bpm_breath_clock_swell.ogg", "SWELL 6", "NOISE",
             NOISE_ORIGIN, "a brown field swelling six times a minute — the breath clock in noise",
             20, 0, NaN, 0.4, breathSwell);
        loop("dawn-chorus", "dawn_chorus.ogg", "DAWN CHORUS", "TERRAIN", SYNTH_ORIGIN,
             "first light, many voices", 40, 0, NaN, 0.6, dawnChorus);
        loop("loon", "loon.ogg", "LOON", "TERRAIN", SYNTH_ORIGIN, "a loon across still water", 40,
             0, NaN, 0.6, loonCall);
        loop("lake-lapping", "lake_lapping.ogg", "LAKE", "TERRAIN", SYNTH_ORIGIN,
             "water at the island's edge", 30, 0, NaN, 0.6, lakeLapping);
        loop("water-trickle", "water_trickle.ogg", "TRICKLE", "TERRAIN", SYNTH_ORIGIN,
             "thin water over geyser stone", 30, 0, NaN, 0.6, waterTrickle);
        loop("wind-trees", "wind_trees.ogg", "WIND", "TERRAIN", SYNTH_ORIGIN,
             "strong wind through lodgepole pines", 40, 0, NaN, 0.6, windTrees);
        loop("thunder-rain", "thunder_rain.ogg", "ORAGE", "TERRAIN", SYNTH_ORIGIN,
             "rain, thunder, one robin", 40, 0, NaN, 0.6, thunderRain);
        loop("singing-ice", "singing_ice.ogg", "SINGING ICE", "TERRAIN", SYNTH_ORIGIN,
             "the frozen lake speaks — descending glissandi", 40, 0, NaN, 0.6, singingIce);
        loop("blue-whale", "blue_whale.ogg", "BLUE WHALE", "OCEAN", SYNTH_ORIGIN,
             "the largest voice on earth, at true speed", 60, 0, NaN, 0.6, blueWhale);
        loop("whales-dolphins", "whales_dolphins.ogg", "POD", "OCEAN", SYNTH_ORIGIN,
             "whales and dolphins together, Nueva Esparta", 45, 0, NaN, 0.6, whalesDolphins);
        loop("dolphin", "dolphin.ogg", "DOLPHIN", "OCEAN", SYNTH_ORIGIN,
             "click-trains underwater, Caribbean", 30, 0, NaN, 0.6, dolphinClicks);
        loop("mars-wind", "mars_wind.ogg", "MARS WIND", "ELSEWHERE", SYNTH_ORIGIN,
             "the first wind recorded on another planet", 40, 0, NaN, 0.6, marsWind);
        loop("marsquake", "marsquake.ogg", "MARSQUAKE", "ELSEWHERE", SYNTH_ORIGIN,
             "the ground of Mars, moving", 40, 0, NaN, 0.6, marsquake);
        loop("ganymede", "ganymede.ogg", "GANYMEDE", "ELSEWHERE", SYNTH_ORIGIN,
             "a moon's magnetosphere, shifted into hearing", 40, 0, NaN, 0.6, ganymede);
        loop("insight-dinks", "insight_dinks.ogg", "DINKS", "ELSEWHERE", SYNTH_ORIGIN,
             "the lander's instruments ticking in the cold", 30, 0, NaN, 0.6, insightDinks);
        loop("jwst-carina", "jwst_carina.ogg", "CARINA", "ELSEWHERE", SYNTH_ORIGIN,
             "the Cosmic Cliffs, data made audible", 40, 0, NaN, 0.6,
             [] { return toneField(0xCA1, 110, 15, 40, false); });
        loop("jwst-ring", "jwst_ring.ogg", "S. RING", "ELSEWHERE", SYNTH_ORIGIN,
             "a dying star's shell, read as sound", 40, 0, NaN, 0.6,
             [] { return toneField(0x5E1, 146.83, 12, 40, true); });

        struct PadRow {
            std::string_view id, file, label, note;
            double pitch;
        };
        constexpr std::array<PadRow, 5> ONE{{
            {"prophet-sub", "prophet_sub.ogg", "PRO · C1",
             "C1 · 32.7 Hz — the felt register, analog sub, wants a transducer", 32.70},
            {"prophet-grave", "prophet_grave.ogg", "PRO · C2",
             "C2 · 65.4 Hz — deep pad, slow chorus drift", 65.41},
            {"prophet-bas", "prophet_bas.ogg", "PRO · C3",
             "C3 · 130.8 Hz — the warm reedy body, the signature register", 130.81},
            {"prophet-haut", "prophet_haut.ogg", "PRO · C4",
             "C4 · 261.6 Hz — the singing register, stereo width", 261.63},
            {"prophet-aigu", "prophet_aigu.ogg", "PRO · C5",
             "C5 · 523.3 Hz — the high air, cold shimmer", 523.25},
        }};
        std::uint32_t seed = 0x9A00;
        for (const PadRow& p : ONE) {
            const double pitch = p.pitch;
            // Pitch and seed are copied into the maker because the loop variables change before it
            // runs.
            const std::uint32_t s = ++seed;
            loop(p.id, p.file, p.label, "PROPHET", PAD_ORIGIN, p.note, 60, pitch, NaN, 0.6,
                 [pitch, s] { return pad(false, pitch, s); });
        }
        loop("prophet-noise", "prophet_noise.ogg", "PRO · AIR", "PROPHET", PAD_ORIGIN,
             "the synth's own filtered noise — a living mask, not generated", 60, 0, NaN, 0.6,
             prophetAir);
        constexpr std::array<PadRow, 5> TWO{{
            {"prophet2-sub", "prophet2_sub.ogg", "PRO II · C1",
             "C1 · 32.70 Hz — the same felt register, wider and less veiled", 32.70},
            {"prophet2-basse", "prophet2_basse.ogg", "PRO II · C2",
             "C2 · 65.46 Hz — deep but open, the chorus reads clearly", 65.46},
            {"prophet2-basmed", "prophet2_basmed.ogg", "PRO II · C3",
             "C3 · 130.83 Hz — where PROPHET I is reedy, this one rings", 130.83},
            {"prophet2-hautmed", "prophet2_hautmed.ogg", "PRO II · C4",
             "C4 · 261.80 Hz — the second harmonic outweighs the fundamental", 261.80},
            {"prophet2-aigu", "prophet2_aigu.ogg", "PRO II · C5",
             "C5 · 523.88 Hz — high air with body still under it", 523.88},
        }};
        for (const PadRow& p : TWO) {
            const double pitch = p.pitch;
            const std::uint32_t s = ++seed;
            loop(p.id, p.file, p.label, "PROPHET II", PAD_ORIGIN, p.note, 60, pitch, NaN, 0.6,
                 [pitch, s] { return pad(true, pitch, s); });
        }

        // The composed names live in a static array so they outlast this builder lambda.
        static const std::array<std::string, 4> strikeFiles = [] {
            std::array<std::string, 4> f;
            for (std::size_t i = 0; i < 4; ++i) f[i] = std::string(STRIKES[i].id) + ".ogg";
            return f;
        }();
        struct PianoRow {
            std::string_view id, file, label, note;
            int key;
            double pitch, onsetDb;
        };
        // MIDI keys 36, 48, 60 and 72 are C2 to C5; the onset levels carry the register
        // differences described above.
        constexpr std::array<PianoRow, 4> PIANO{{
            {"steinway-c2", "steinway_c2.ogg", "STEINWAY · C2", "C2 struck anchor · 65.65 Hz", 36,
             65.65, 3.17},
            {"steinway-c3", "steinway_c3.ogg", "STEINWAY · C3", "C3 struck anchor · 131.19 Hz", 48,
             131.19, 3.67},
            {"steinway-c4", "steinway_c4.ogg", "STEINWAY · C4", "C4 struck anchor · 262.46 Hz", 60,
             262.46, 0},
            {"steinway-c5", "steinway_c5.ogg", "STEINWAY · C5", "C5 struck anchor · 524.30 Hz", 72,
             524.30, -3.67},
        }};
        for (const PianoRow& p : PIANO) {
            // The only rows with a role; listed and eight seconds long like the rendered take.
            r.push_back({{p.id, p.file, p.label, "STEINWAY", PIANO_ORIGIN, p.note, "played", true,
                          Kind::Struck, 8, p.pitch, NaN, 0.6},
                         [p] { return piano(p.key, p.pitch, p.onsetDb); }});
        }
        for (std::size_t i = 0; i < STRIKES.size(); ++i) {
            const double pitch = STRIKES[i].pitch;
            const std::uint32_t s = 0x5700 + static_cast<std::uint32_t>(i);
            // Not listed, so the manifest leaves them out, with an empty label and note; seeds run
            // 0x5700 upwards.
            r.push_back({{STRIKES[i].id, strikeFiles[i], "", "PROPHET", PAD_ORIGIN, "", "", false,
                          Kind::Struck, 7, pitch, NaN, 0.6},
                         [pitch, s] { return prophetStrike(pitch, s); }});
        }
        return r;
    }();
    return table;
}

}  // namespace

// The vector never changes once built, so pointers that findEntry returns into it stay valid.
const std::vector<BankEntry>& bankEntries() {
    static const std::vector<BankEntry> entries = [] {
        std::vector<BankEntry> e;
        for (const Row& row : rows()) e.push_back(row.entry);
        return e;
    }();
    return entries;
}

// A linear search; with duplicate ids the first row wins, and an unknown id gives nullptr.
const BankEntry* findEntry(std::string_view id) {
    for (const BankEntry& e : bankEntries())
        if (e.id == id) return &e;
    return nullptr;
}

// Whole cycles per `seconds`: 65.46 Hz over 60 s is 3927.6 cycles, which rounds to 3928, giving
// 65.4667 Hz.
double loopPitch(double pitch, double seconds) {
    return std::round(pitch * seconds) / seconds;
}

// Runs the maker on every call, so each call renders the sound again; an unknown id throws
// std::invalid_argument.
Stereo synthesize(std::string_view id) {
    for (const Row& row : rows())
        if (row.entry.id == id) return row.make();
    throw std::invalid_argument("unknown bank entry: " + std::string(id));
}

// Only listed entries are written, so the pad strikes are absent; "role" is added only where it is
// non-empty, which only the piano rows have. Two-space indentation and a trailing newline.
std::string manifestText() {
    core::Json layers = core::Json::array();
    for (const BankEntry& e : bankEntries()) {
        if (!e.listed) continue;
        core::Json entry{{"id", e.id},       {"file", e.file},     {"label", e.label},
                         {"group", e.group}, {"origin", e.origin}, {"note", e.note}};
        if (!e.role.empty()) entry["role"] = e.role;
        layers.push_back(std::move(entry));
    }
    core::Json manifest{{"note", BANK_NOTE}, {"layers", std::move(layers)}};
    return core::toJsonText(manifest, 2) + "\n";
}

}  // namespace tovu::bank

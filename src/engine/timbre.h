#pragma once
// The timbre arithmetic of the signal path as plain functions: the soft-clip curve, the shimmer
// register, the equal-power chamber pair, the breath-opened aperture, the performance stutter
// and targets, the waveform tables with their makeup gains, and the harmonic fingerprint that
// turns a held note into a sculpt spectrum. The AudioEngine turns these numbers into
// automation; the `tovu eval` door prints them.
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tovu::engine {

// ---------------------------------------------------------------------------------------------
// Waveforms

enum class WaveKind { Sine, Triangle, Sawtooth, Square, Custom };

struct WaveInfo {
    std::string_view name;
    std::string_view label;
    WaveKind kind;
    // Equal-loudness makeup, so switching waveform reads as a change of voice, not of level.
    double makeup;
};

inline constexpr std::array<WaveInfo, 9> WAVES{{
    {"sine", "SIN", WaveKind::Sine, 1.0},
    {"triangle", "TRI", WaveKind::Triangle, 0.92},
    {"sawtooth", "SAW", WaveKind::Sawtooth, 0.62},
    {"square", "SQR", WaveKind::Square, 0.5},
    {"harmonic", "HRM", WaveKind::Custom, 1.0},
    {"glass", "GLS", WaveKind::Custom, 1.0},
    {"vox", "VOX", WaveKind::Custom, 1.0},
    {"prophet", "PRO", WaveKind::Custom, 1.0},
    {"sculpt", "SCP", WaveKind::Custom, 1.0},
}};

// The named waveform, or nullptr for a name that is none of the nine (it sounds as a sine).
const WaveInfo* findWave(std::string_view name);
// 1.0 for custom spectra and unknown names.
double waveMakeup(std::string_view name);

inline constexpr std::size_t MAX_SCULPT = 16;
// The sculpt spectrum an engine starts with: a gently falling harmonic series.
inline constexpr std::array<double, MAX_SCULPT> DEFAULT_SCULPT_SPECTRUM{
    1, 0.5, 0.33, 0.25, 0.2, 0.16, 0.13, 0.11, 0.09, 0.07, 0.05, 0.04, 0, 0, 0, 0};

// The sine amplitudes of a custom wave's harmonics, fundamental first: harmonic, glass, vox,
// prophet (the measured spectrum of a recorded pad at its C3 register). Empty for the standard
// shapes, for "sculpt" (whose spectrum lives in the engine) and for unknown names.
std::span<const double> customWavePartials(std::string_view name);

// The sculpt law: the first 16 entries, each clamped to 0..1 (not a number counts as 0); a
// spectrum whose largest entry is below 0.01 gets a 0.01 fundamental, since a spectrum of
// nothing is not a wave.
std::vector<double> clampSculpt(std::span<const double> partials);

// ---------------------------------------------------------------------------------------------
// Drive

inline constexpr int SOFT_CLIP_POINTS = 1024;
inline constexpr double DEFAULT_DRIVE = 1.15;
inline constexpr double MAX_DRIVE = 2.5;

// Point i = tanh(x·D)/tanh(D), x = 2i/(n − 1) − 1: full scale maps to full scale. Written into
// `out` (its size is n); float, as a WaveShaper curve holds it. A drive that is not a positive
// number counts as 1.
void writeSoftClipCurve(double drive, std::span<float> out);
std::vector<float> softClipCurve(double drive, int n = SOFT_CLIP_POINTS);

// ---------------------------------------------------------------------------------------------
// Shimmer

inline constexpr std::array<double, 4> SHIMMER_RATIOS{16, 24, 32, 48};
inline constexpr double SHIMMER_MIN = 1500;
inline constexpr double SHIMMER_MAX = 7200;
// Shimmer level 1 sets the shimmer bus to this gain.
inline constexpr double SHIMMER_GAIN_SCALE = 0.085;

// The shimmer voices: octaves and octave-fifths of the carrier, each clamped to 1500..7200 Hz
// so the register stays in tune with the field and never leaves the air band.
std::array<double, 4> shimmerHz(double carrier);

// ---------------------------------------------------------------------------------------------
// Chamber

struct ChamberGains {
    double dry;
    double wet;
};

// The equal-power pair cos/sin(v·π/2) for v clamped to 0..1 (not a number: 0).
double dryGainFor(double chamber);
double wetGain(double chamber);
ChamberGains chamberGains(double chamber);

// ---------------------------------------------------------------------------------------------
// Aperture

inline constexpr double APERTURE_FLOOR = 0.72;
inline constexpr double APERTURE_SPAN = 0.6;
inline constexpr double APERTURE_MIN_HZ = 80;
// τ 0.06 s while the cycle holds the aperture (a stutter must bite), 0.25 s otherwise so the
// breath opens it smoothly.
inline constexpr double APERTURE_TAU_PERF = 0.06;
inline constexpr double APERTURE_TAU = 0.25;

struct ApertureTarget {
    double hz;
    double tau;
};

// The adaptive state reading may close the aperture to 45 % and never opens it past the
// breath's own reach.
inline constexpr double ADAPTIVE_APERTURE_MIN = 0.45;
inline constexpr double ADAPTIVE_APERTURE_MAX = 1;

// The adaptive multiplier as the engine stores it: clamped to 0.45..1; not a number keeps
// `previous`.
double clampAdaptiveAperture(double mul, double previous);

// cutoff × (0.72 + 0.6·breath) × perfCutoffMul × adaptiveMul, at least 80 Hz.
ApertureTarget aperture(double cutoff, double breath, double perfCutoffMul, double adaptiveMul);

// ---------------------------------------------------------------------------------------------
// Performance modulation (the running cycle's hand on the chain)

struct PerfStep {
    double gateDip = 0;
    double cutoffMul = 1;
    double echoAdd = 0;
    double chamberAdd = 0;
    double driveDelta = 0;
    double shimmerAdd = 0;
};

struct PerfStutter {
    std::optional<double> setNow;  // the sum's gain set at once, when the step dips
    double recoverFrom;            // seconds after the call the recovery starts
    double tau;
};

// A dip above 0.01 drops the sum at once to max(0.06, 1 − 0.94·gateDip) and recovers from 35 %
// of the step; otherwise the sum approaches 1 now.
PerfStutter perfStutter(double gateDip, double stepDur);

// The base values the performance adds to.
struct PerfBase {
    double echo;
    double chamber;
    double shimmer;
    double drive;
};

struct PerfTargets {
    double echoGain;     // min(0.6, echo + echoAdd)
    double chamberGain;  // wetGain(min(1, chamber + chamberAdd))
    double shimmerGain;  // min(1, shimmer + shimmerAdd) · 0.085
    double drive;        // min(2.5, drive + driveDelta)
};

PerfTargets perfTargets(const PerfBase& base, const PerfStep& step);

// The shaper curve is rebuilt on the first performance step, or when the performance drive
// moves by more than 0.02 (a 1024-point curve is not rebuilt for inaudible changes).
bool perfDriveNeedsCurve(std::optional<double> lastPerfDrive, double drive);

// ---------------------------------------------------------------------------------------------
// Harmonic fingerprint

struct Partials {
    std::vector<double> partials;  // normalised to the largest, rounded to 0.001
    double freq;                   // Hz, rounded to 0.01
};

// The harmonic spectrum of one held note in `samples` (one channel at rate sr), or nullopt for
// material that is too short (under 0.6 s), silent, unpitched or noisy.
std::optional<Partials> extractPartials(double sr, std::span<const float> samples,
                                        int nPartials = 16);

}  // namespace tovu::engine

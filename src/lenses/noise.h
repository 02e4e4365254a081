#pragma once
// Deterministic value noise shared by the lenses: the same inputs give the same figure on
// every machine and every launch (only sin, floor and arithmetic in double precision).
namespace tovu::lenses {

// frac(sin(127.1·x + 311.7·y) × 43758.5453), in 0 ... 1.
double hash2(double x, double y);
// Value noise in 0 ... 1 over the integer lattice with smoothstep-eased corners.
double noise2(double x, double y);
// noise2 slices at integer z (offset by 17.13·z, 9.71·z) blended with a smoothstep in z.
double noise3(double x, double y, double z);
// Three octaves of signed noise3 (amplitudes 0.5, 0.25, 0.125; frequency ×2.03 per octave);
// range about −1 ... 1.
double fbm3(double x, double y, double z);
// A stable pseudo-random number in 0 ... 1 for index i and an optional salt.
double rand(double i, double salt = 0);

}  // namespace tovu::lenses

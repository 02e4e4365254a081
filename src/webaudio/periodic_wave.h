#pragma once
// PeriodicWave and the band-limited wavetables oscillators read.
//
// A wave is stored as a set of tables, each a full period of TABLE_SIZE samples holding the
// partials 1..P for a falling sequence of P (three tables per octave). An oscillator at
// frequency f reads the richest table whose highest partial stays at or below Nyquist, so no
// partial folds back. Normalisation follows the W3C Web Audio API: unless disabled, the
// waveform of all given partials is scaled so its peak is 1, and every table shares that
// scale. Tables are built on the control thread and shared read-only with the render thread.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace tovu::webaudio {

struct WaveTables {
    static constexpr int TABLE_BITS = 12;
    static constexpr int TABLE_SIZE = 1 << TABLE_BITS;

    double sampleRate = 48000;
    std::vector<int> partials;   // per table, falling
    std::vector<float> samples;  // tables × (TABLE_SIZE + 1); the guard sample repeats sample 0

    int tableCount() const { return static_cast<int>(partials.size()); }
    const float* table(int k) const {
        return samples.data() + static_cast<size_t>(k) * (TABLE_SIZE + 1);
    }
    // The richest table that does not alias at `frequency` Hz.
    int tableFor(double frequency) const;
};

enum class OscillatorType : uint8_t { Sine, Square, Sawtooth, Triangle, Custom };

// real[k], imag[k]: cosine and sine terms of partial k (index 0, the DC term, is ignored).
std::shared_ptr<const WaveTables> buildWaveTables(std::span<const float> real,
                                                  std::span<const float> imag, bool normalize,
                                                  double sampleRate);
std::shared_ptr<const WaveTables> buildBuiltInWave(OscillatorType type, double sampleRate);

class PeriodicWave {
  public:
    explicit PeriodicWave(std::shared_ptr<const WaveTables> tables) : tables_(std::move(tables)) {}
    const std::shared_ptr<const WaveTables>& tables() const { return tables_; }

  private:
    std::shared_ptr<const WaveTables> tables_;
};

}  // namespace tovu::webaudio

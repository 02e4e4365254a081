#pragma once
// Recording stand-ins for the audio engine, for the clock and arranger tests.
#include <optional>
#include <span>
#include <vector>

#include "engine/arranger.h"
#include "engine/suite_engine.h"

namespace tovu::engine::testing {

struct ChordCall {
    std::vector<double> freqs;
    double glide;
    bool bloom;
};

class RecordingSuiteTarget : public SuiteTarget {
  public:
    double carrier = 136.1;
    std::vector<bool> activeCalls;
    std::vector<ChordCall> chords;
    std::vector<bool> ticks;

    double carrierFrequency() const override { return carrier; }
    void setSuiteActive(bool on) override { activeCalls.push_back(on); }
    void setSuiteChord(std::span<const double> freqs, double glide, bool bloom) override {
        chords.push_back({{freqs.begin(), freqs.end()}, glide, bloom});
    }
    void clickTick(bool accent) override { ticks.push_back(accent); }
};

struct FigureCall {
    double freq;
    double dur;
    double level;
};

class RecordingArrangerTarget : public ArrangerTarget {
  public:
    bool isEngaged = true;
    bool isSuiteActive = true;
    std::vector<double> freqs{100, 150, 200, 250, 300};
    std::vector<std::optional<double>> bassCalls;
    std::vector<FigureCall> figures;

    bool engaged() const override { return isEngaged; }
    bool suiteActive() const override { return isSuiteActive; }
    std::span<const double> suiteFreqs() const override { return freqs; }
    void setBassNote(std::optional<double> freq) override { bassCalls.push_back(freq); }
    void figureNote(double freq, double dur, double level) override {
        figures.push_back({freq, dur, level});
    }
};

}  // namespace tovu::engine::testing

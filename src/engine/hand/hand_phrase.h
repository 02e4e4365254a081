#pragma once
// The handprint: a rolling trace of the sounding hand, and the phrases a held fist freezes
// from it. A phrase replays as a ghost that drives the sound back along its recorded
// parameters. Every operation takes the time in seconds; nothing here reads a clock.
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/hand/hand_grammar.h"

namespace tovu::engine::hand {

struct TraceParams {
    double cutoff = 2600;
    double resonance = 1.4;
    double drive = 1.15;
    double chamber = 0.28;
    double echo = 0.10;
    double spread = 0.35;
};

struct TraceSample {
    double t = 0;
    double x = 0.5, y = 0.5;  // the primary hand's mirrored palm position
    double pinch = 0;
    double intensity = 0;
    Pose pose = Pose::Open;
    int station = -1;  // index into STATIONS, −1 none
    bool held = false;
    std::optional<int> note;  // MIDI
    bool shape = false;       // the pinch grip was held
    TraceParams params;
};

struct Phrase {
    std::string id;       // "ph-" + milliseconds at inscription
    std::string station;  // station id or "home"
    double duration = 0;
    int generations = 1;
    std::vector<TraceSample> points;  // rebased: the first at time 0
};

struct ReplayFrame {
    TraceSample point;
    double progress = 0;
    std::string phraseId;
};

// The interpolated point at local time t; none without points.
std::optional<TraceSample> sampleAt(std::span<const TraceSample> points, double t);

class PhraseRecorder {
  public:
    struct Options {
        Options() {}
        double maxSeconds = 14;
        std::size_t maxPhrases = 6;
        std::size_t minPoints = 4;
    };
    explicit PhraseRecorder(Options options = Options());

    void sample(const TraceSample& s);
    void markSegment(double t) { segmentStart_ = t; }
    void clearTrace() { trace_.clear(); }
    const std::deque<TraceSample>& trace() const { return trace_; }
    const std::deque<Phrase>& phrases() const { return phrases_; }
    const Phrase* lastPhrase() const { return phrases_.empty() ? nullptr : &phrases_.front(); }

    struct Inscription {
        const Phrase* phrase = nullptr;  // none: too short
        bool developed = false;          // an existing phrase of the station grew a generation
    };
    Inscription inscribe(double t, std::string_view station);
    // One more generation; the phrase moves to the front. False for an unknown id.
    bool develop(std::string_view phraseId);

    bool startReplay(const Phrase& phrase, double now);
    void stopReplay() { replaying_.reset(); }
    bool isReplaying() const { return replaying_.has_value(); }
    // The replayed point now; past the duration the replay ends and none comes back.
    std::optional<ReplayFrame> replayState(double now);

  private:
    struct Replay {
        Phrase phrase;
        double startedAt = 0;
    };
    Options options_;
    std::deque<TraceSample> trace_;
    std::deque<Phrase> phrases_;
    std::optional<Replay> replaying_;
    double segmentStart_ = 0;
};

}  // namespace tovu::engine::hand

#pragma once
// Breath plans: a short table of breathing practices. Starting one sets the breath durations
// and voices a matching field at standby; nothing sounds until the listener engages.
//
// Thread contract: interface thread only.
#include <array>
#include <optional>
#include <string_view>

#include "engine/vocabulary.h"
#include "engine/voice_bank.h"

namespace tovu::engine {

class Arranger;
class BreathClock;
class SuiteEngine;

struct BreathDurations {
    double inhale;
    double hold;
    double exhale;
};

struct BreathFieldVoicing {
    double carrier;  // Hz
    std::string_view suiteId;
    std::string_view chamber;  // room id
    double cutoff;             // Hz
    double spread;             // suite spread 0..1
};

struct BreathPlan {
    std::string_view id;  // also the value of the launch parameter "breath"
    std::string_view name;
    std::string_view pattern;
    std::string_view tier;
    std::string_view line;
    std::string_view source;
    std::string_view caution;  // empty except on the fast practices
    BreathDurations breath;
    BreathFieldVoicing field;
};

// clang-format off
inline constexpr std::array<BreathPlan, 5> BREATH_PLANS{{
    {"coherence", "COHERENCE", "5.5 in · 5.5 out", "research",
     "Equal, slow breathing near six a minute — the resonance rate where heart-rate variability peaks and the nervous system settles.",
     "Lehrer & Gevirtz 2014 · Zaccaro et al. 2018", "",
     {5.5, 0, 5.5}, {136.10, "nappe-4", "glass", 2400, 0.7}},
    {"long-exhale", "LONG EXHALE", "4 in · 8 out", "research",
     "A long exhale tips the balance toward rest — the parasympathetic bridge, and the way down toward sleep.",
     "slow-breathing / vagal literature", "",
     {4, 0, 8}, {98.00, "drift-1", "deep", 1400, 0.5}},
    {"box", "BOX", "4 in · 4 hold · 4 out", "practice",
     "An even count with a hold at the top — steadiness and focus; the square the calm keep.",
     "practice · steadiness under pressure", "",
     {4, 4, 4}, {146.83, "nappe-1", "glass", 2800, 0.7}},
    {"vortex", "VORTEX", "fast · connected", "tradition · experiential",
     "Fast, connected breathing that lowers CO₂ toward altered, cathartic states. A traditional practice, not a medical protocol.",
     "circular-breathwork / CO₂ literature 2024",
     "Sit or lie down. Not in water, not while driving. Skip if pregnant or with heart, seizure or glaucoma history. Stop if you feel tingling or spasm.",
     {1.6, 0, 1.6}, {130.81, "drift-6", "grain", 3200, 0.85}},
    {"retention", "RETENTION", "rounds · fast, then hold", "research · advanced",
     "Rounds of fast breaths, then a long hold — voluntary autonomic activation. Real effects, real caution; best with a guide.",
     "Kox et al. 2014, Proceedings of the National Academy of Sciences",
     "Sit or lie down. Never in or near water. Skip if pregnant or with heart, seizure or glaucoma history. Keep the hold gentle — never force it.",
     {1.8, 0, 1.8}, {110.00, "nappe-8", "deep", 2000, 0.6}},
}};
// clang-format on

const BreathPlan* findBreathPlan(std::string_view id);

// The session code a breath field runs under, and the lens it shows (BREATH, the seventh).
inline constexpr std::string_view BREATH_FIELD_CODE = "BREATH FIELD";
inline constexpr int BREATH_LENS = 6;

// What starting a field asks of the instrument around the clocks: the AudioEngine's setters
// and a few instrument-level steps (session state, cycle, lens, stance). The instrument module
// implements it.
class BreathFieldHost {
  public:
    virtual ~BreathFieldHost() = default;
    // Instrument: the named-session state with this name and code and empty meta.
    virtual void enterNamedSession(std::string_view name, std::string_view code) = 0;
    virtual void setCycleOn(bool on) = 0;
    virtual void showLens(int index) = 0;
    virtual void showStance(std::string_view title) = 0;
    // AudioEngine.
    virtual void setMasterTune(double semitones) = 0;
    virtual void setVoice(int index, const VoicePatch& patch) = 0;
    virtual void setDetune(double cents) = 0;
    virtual void setDrive(double drive) = 0;
    virtual void setCutoff(double hz) = 0;
    virtual void setSuiteWave(std::string_view wave) = 0;
    virtual void setStemVolume(Stem stem, double volume) = 0;
    virtual void setBeat(double hz) = 0;
    virtual void setSuiteSpread(double spread) = 0;
    virtual void setChamber(std::string_view room) = 0;
    virtual void clearAmbienceLayers() = 0;
};

// The bench reset every composed field starts from: master tune 0; A on at the carrier, B on at
// 1.5 × carrier, C off at 2 × carrier (sine, centred, rounded to 0.01 Hz, levels 0.5, 0.20,
// 0.14); detune 8, drive 1.15, cutoff 2600, suite wave harmonic; default stems; complexity 2;
// the cycle off.
void resetBench(BreathFieldHost& host, Arranger& arranger, double carrier);

struct BreathFieldParts {
    BreathFieldHost& host;
    SuiteEngine& suite;
    Arranger& arranger;
    BreathClock& breath;
};

// Starts the plan with that id at standby; false (and nothing changed) for an unknown id.
bool startBreath(std::string_view id, const BreathFieldParts& parts);

}  // namespace tovu::engine

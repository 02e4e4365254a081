#pragma once
// The hand grammar: tracked hands become sound. HOME is a neutral selector (the field holds
// while the hand chooses); inside one of the four stations the hand plays a smoothed bed
// owned by that station's one object, and on top of it a held pinch shapes the object, a fist
// holds the sound and files marks and phrases, a sideways swipe travels between stations,
// and the pinky at the thumb or an open palm over the HOME corner returns to HOME. A second
// hand is a relation, not a second control.
//
// A pure machine: it is handed the landmarks of zero to two hands, the time and the
// aperture's aspect ratio, and sets the sound through HandSound. It never reads a clock.
//
// Thread contract: interface thread only.
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/hand/hand_grammar.h"
#include "engine/hand/hand_phrase.h"
#include "engine/hand/hand_sound.h"

namespace tovu::engine::hand {

enum class Phase { Home, Playing };
enum class Relation { Solo, Mirror, Counterpoint, Bind };
std::string_view relationName(Relation relation);

struct Signals {
    double pitch = 0.5;
    double brightness = 0.5;
    double intensity = 0.35;
    double pinch = 0;
    double span = 0.18;
    double motion = 0;
    std::string_view relation = "SOLO";  // SOLO, UNION, WITH, EXPAND
};

struct StationValues {
    struct Aperture {
        double cutoff = 2600, resonance = 1.4;
    } aperture;
    struct Space {
        double chamber = 0.28, echo = 0.10, spread = 0.35;
    } space;
    struct Spectrum {
        int partial = 0;
        double amplitude = 1;
    } spectrum;
    struct Nodes {
        int selected = -1;
        double beat = 7.8;
    } nodes;
};

struct SoundedNote {
    int midi = SCALE[10];
    double freq = 0;
    std::string_view word = "FIELD";
};

struct Feedback {
    int hands = 0;
    std::string gesture = "NO HAND";
    double confidence = 0;
    std::string object = "—";
    std::string param = "THE LAST STATE HOLDS";
    std::string modifier;  // empty: none
    bool uncertain = false;
};

struct StateMark {
    std::string id;
    std::string station;
    std::string label;
    double sx = 0, py = 0;
    StationValues values;
    double time = 0;
};

struct Node {
    double x = 0, y = 0;
    double freq = 0, level = 0;
};

class HandProtocol {
  public:
    HandProtocol();

    // Attaches the sound (may be null) and a change callback; takes the first 12 partials of
    // the sound's sculpt spectrum when it has one.
    void bind(HandSound* sound, std::function<void()> onChange = {});
    // One observation: zero, one or two hands.
    void ingest(const std::vector<HandLandmarks>& landmarks, double nowMs, double aspect = 1);
    void resetPresence();
    // `via`: HOLD, PINCH, NEXT, PREVIOUS, M-02, DIRECT or SHORTCUT (labels the intention).
    void enterStation(int index, std::string_view via);
    void releaseHome();
    std::string readout() const;
    // Replaces the two status lines (the lens's own acts, such as clearing the trace).
    void setStatusLines(std::string intention, std::string phrase) {
        intention_ = std::move(intention);
        phrase_ = std::move(phrase);
    }
    // The ghost replay, once per rendered frame: sets the replayed chain values while the
    // sound is engaged, and answers the frame to draw.
    std::optional<ReplayFrame> driveReplay(double nowSeconds);

    // ---- Read-only views ---------------------------------------------------------------
    const std::vector<ObservedHand>& observed() const { return observed_; }
    const ObservedHand* primary() const;
    int primaryIndex() const { return primaryIndex_; }
    Phase phase() const { return phase_; }
    int stationIndex() const { return stationIndex_; }
    const Station* station() const;
    int hoverIndex() const { return hoverIndex_; }
    double hoverProgress() const { return hoverProgress_; }
    Pose pose() const { return pose_; }
    bool grabbed() const { return grabbed_; }
    double grabConfidence() const { return grabConfidence_; }
    bool held() const { return held_; }
    double confidence() const { return confidence_; }
    const std::string& intention() const { return intention_; }
    const std::string& phrase() const { return phrase_; }
    const Feedback& feedback() const { return feedback_; }
    const Mudra& mudra() const { return mudra_; }
    double mudraProgress() const { return mudraProgress_; }
    bool focused() const { return now_ < focusUntil_; }
    bool united() const { return now_ < unionUntil_; }
    const std::deque<StateMark>& marks() const { return marks_; }
    PhraseRecorder& recorder() { return recorder_; }
    const PhraseRecorder& recorder() const { return recorder_; }
    const std::vector<Node>& nodes() const { return nodes_; }
    int selectedNode() const { return selectedNode_; }
    const std::vector<double>& sculpt() const { return sculpt_; }
    const Signals& handSignals() const { return signals_; }
    Relation relation() const { return relation_; }
    const std::optional<ObservedHand>& relationHand() const { return relationHand_; }
    bool relationGrace() const { return relationGrace_; }
    const SoundedNote& note() const { return note_; }
    const StationValues& values() const { return values_; }
    int grippedFinger() const { return grippedFinger_; }
    // The open palm over the HOME corner: 0..1 while inside, none outside.
    std::optional<double> homeReleaseProgress() const;
    // When the palm entered the HOME corner (seconds), none outside.
    std::optional<double> homeCornerSince() const { return homeSince_; }
    double now() const { return now_; }
    double aspect() const { return aspect_; }

    static constexpr std::size_t MAX_MARKS = 8;

  private:
    struct PalmAt {
        double x = 0, y = 0, t = 0;
    };

    // ingest's steps
    void observe(const std::vector<HandLandmarks>& landmarks);
    void selectPrimary();
    void stabilisePose(Pose raw);
    void updateMudra();
    void readRelation();
    void readSignals(double nowMs);
    bool fingerFacet();
    void homeDwell();
    void playingStep();
    void continuousPlay();
    void composeFeedback();
    void recordTrace();
    void notifyChange();

    // the playing step's parts, each true when it took the frame
    bool homeRelease();
    void pinchGrip();
    bool fistHold();
    bool swipe();
    bool pinkyReturn();
    void followOrShape();
    void fileMark();
    void inscribePhrase();

    // shaping
    double shaped(double v, int steps) const;
    void shapeStation();
    void shapeAperture();
    void shapeSpace();
    void shapeSpectrum();
    void shapeNodes();
    void playNodesChord();
    void nodesRelation();
    void strikeAccent();
    void buildNodes();
    void playingFeedback();

    HandSound* sound_ = nullptr;
    std::function<void()> onChange_;

    std::vector<ObservedHand> observed_;
    int primaryIndex_ = 0;
    Phase phase_ = Phase::Home;
    int stationIndex_ = -1;
    int hoverIndex_ = -1;
    double hoverProgress_ = 0;
    double hoverSince_ = 0;
    Pose pose_ = Pose::Open, pendingPose_ = Pose::Open;
    double pendingSince_ = 0;
    bool grabbed_ = false;
    double grabConfidence_ = 0;
    bool held_ = false;
    double confidence_ = 0;
    std::string intention_ = "CHOOSE A STATION";
    std::string phrase_ = "HOME HOLDS THE FIELD - ENTER A STATION TO PLAY";
    Feedback feedback_;
    Mudra mudra_;
    double mudraProgress_ = 0;
    std::string_view mudraCode_;
    double mudraSince_ = 0;
    bool mudraFired_ = false;
    double focusUntil_ = 0, unionUntil_ = 0;
    std::deque<StateMark> marks_;
    PhraseRecorder recorder_;
    std::vector<Node> nodes_;
    int selectedNode_ = -1;
    std::vector<double> sculpt_;
    Signals signals_;
    Relation relation_ = Relation::Solo;
    std::optional<ObservedHand> relationHand_;
    bool relationGrace_ = false;
    double relationSeenAt_ = -1e9;
    std::optional<Relation> relationCandidate_;
    double relationCandidateSince_ = 0;
    std::optional<double> bindRatio_;
    SoundedNote note_;
    StationValues values_;

    double now_ = 0;
    double aspect_ = 1;
    double lastNotify_ = -1e9;
    std::optional<PalmAt> previousPalm_;
    std::optional<double> lastSignalMs_;
    std::optional<std::pair<double, double>> primaryAnchor_;
    bool present_ = false;
    std::optional<double> fistSince_;
    bool fistMarked_ = false, fistInscribed_ = false;
    std::optional<double> homeSince_;
    double lastSwipe_ = -1e9;
    bool fingerLatch_ = false;
    bool gripping_ = false;
    int grippedFinger_ = -1;
    double fingerContact_ = 0;
    int contactFinger_ = -1;
    bool pinchClosed_ = false;
    bool addressArmed_ = true;
    bool returnArmed_ = false;
    double lastAccent_ = -1e9;
    double accentDeadline_ = -1e9;
    bool accentPlayed_ = true;
};

}  // namespace tovu::engine::hand

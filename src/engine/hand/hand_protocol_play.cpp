// The playing step: what the hand does inside a station, and how each station's one object
// follows it.
#include <algorithm>
#include <cmath>

#include "core/hash.h"
#include "engine/hand/hand_protocol.h"
#include "engine/hand/hand_text.h"

namespace tovu::engine::hand {
namespace {

constexpr double GRIP_CLOSE = 0.68;
constexpr double GRIP_OPEN = 0.55;
// The HOME corner is the region where sx is below 0.17 and py is below 0.18.
constexpr double HOME_CORNER_X = 0.17, HOME_CORNER_Y = 0.18;
constexpr double HOME_RELEASE = 0.80;  // s of open palm over the corner
constexpr double MARK_AFTER = 0.65;    // s of fist before a mark
constexpr double PHRASE_AFTER = 1.5;   // s of fist before a phrase
constexpr double SWIPE_GAP = 0.75;     // s between swipes

VoicePatch voiceOn(double freq, double level, double pan) {
    VoicePatch patch;
    patch.on = true;
    patch.freq = freq;
    patch.level = level;
    patch.pan = pan;
    return patch;
}

}  // namespace

void HandProtocol::playingStep() {
    // The order matters: the corner release wins first, and the grip state is refreshed for every
    // later check. A fist blocks swipes, and the hand follows or shapes only when nothing else
    // takes the frame.
    if (homeRelease()) return;
    pinchGrip();
    if (fistHold()) return;
    if (swipe()) return;
    if (pinkyReturn()) return;
    followOrShape();
}

bool HandProtocol::homeRelease() {
    const HandMetrics& m = primary()->metrics;
    // Only an open palm inside the corner counts; leaving the corner or changing pose restarts the
    // timer.
    if (!(m.sx < HOME_CORNER_X && m.py < HOME_CORNER_Y && pose_ == Pose::Open)) {
        homeSince_.reset();
        return false;
    }
    if (!homeSince_) homeSince_ = now_;
    const double progress = clamp01((now_ - *homeSince_) / HOME_RELEASE);
    intention_ = "RELEASE HOME " + percentText(progress) + "%";
    confidence_ = 0.7 + 0.3 * progress;
    // The frame is taken even before the release completes, so the hand neither shapes nor swipes
    // while it is in the corner.
    if (progress >= 1) releaseHome();
    return true;
}

std::optional<double> HandProtocol::homeReleaseProgress() const {
    if (!homeSince_) return std::nullopt;
    return clamp01((now_ - *homeSince_) / HOME_RELEASE);
}

void HandProtocol::pinchGrip() {
    const double raw = primary()->metrics.pinch;
    // Closes at GRIP_CLOSE, opens below GRIP_OPEN and otherwise keeps its last state; a fist never
    // counts as a grab.
    if (raw >= GRIP_CLOSE) pinchClosed_ = true;
    if (raw < GRIP_OPEN) pinchClosed_ = false;
    grabbed_ = pinchClosed_ && pose_ != Pose::Fist;
    grabConfidence_ = raw;
}

bool HandProtocol::fistHold() {
    // Opening the fist rearms both the mark and the phrase for the next fist.
    if (pose_ != Pose::Fist) {
        fistSince_.reset();
        fistMarked_ = fistInscribed_ = false;
        held_ = false;
        return false;
    }
    held_ = true;
    if (!fistSince_) fistSince_ = now_;
    const double elapsed = now_ - *fistSince_;
    // Both timers run from the same start: a mark comes at 0.65 s and a phrase at 1.5 s, each once
    // per closed fist.
    const double markProgress = clamp01(elapsed / MARK_AFTER);
    const double phraseProgress = clamp01(elapsed / PHRASE_AFTER);
    confidence_ = 0.72 + 0.28 * markProgress;
    if (!fistMarked_) {
        intention_ = "HOLD " + percentText(markProgress) + "%";
        phrase_ = "THE FIST HOLDS THE SOUND - KEEP IT CLOSED TO MARK THIS STATE";
    } else if (phraseProgress > 0.55 && !fistInscribed_) {
        intention_ = "INSCRIBE " + percentText(phraseProgress) + "%";
        phrase_ = "KEEP THE FIST CLOSED TO WRITE THE TRAJECTORY AS A PHRASE";
    }
    if (markProgress >= 1 && !fistMarked_) {
        fistMarked_ = true;
        fileMark();
    }
    if (phraseProgress >= 1 && !fistInscribed_) {
        fistInscribed_ = true;
        inscribePhrase();
    }
    return true;
}

void HandProtocol::fileMark() {
    const Station& s = STATIONS[static_cast<std::size_t>(stationIndex_)];
    const ObservedHand& p = *primary();
    StateMark mark;
    // The id joins the station id and the time in rounded milliseconds.
    mark.id = std::string(s.id) + "-" +
              std::to_string(static_cast<long long>(core::roundHalfUp(now_ * 1000)));
    mark.station = std::string(s.id);
    mark.label = std::string(s.label);
    mark.sx = p.metrics.sx;
    mark.py = p.metrics.py;
    mark.values = values_;
    mark.time = now_;
    marks_.push_back(std::move(mark));
    while (marks_.size() > MAX_MARKS) marks_.pop_front();
    intention_ = "STATE MARKED - " + std::string(s.label) + " " + std::to_string(marks_.size());
    phrase_ = "A MARK FILED FROM THIS STATE";
}

void HandProtocol::inscribePhrase() {
    const Station* s = station();
    const std::string id = s != nullptr ? std::string(s->id) : "home";
    const auto written = recorder_.inscribe(now_, id);
    // A null phrase means the recorder wrote nothing; only the status line changes.
    if (written.phrase == nullptr) {
        phrase_ = "TOO SHORT TO INSCRIBE - MOVE FIRST, THEN HOLD THE FIST";
        return;
    }
    std::string upper = id;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    intention_ = written.developed ? "PHRASE DEVELOPED - " + upper + " · GEN " +
                                         std::to_string(written.phrase->generations)
                                   : "PHRASE INSCRIBED - " + upper;
    phrase_ = "THE TRAJECTORY IS WRITTEN - OPEN TO RELEASE, GHOST TO REPLAY";
}

bool HandProtocol::swipe() {
    // There is no swipe while grabbing, in a fist, without a previous palm, or within SWIPE_GAP of
    // the last swipe.
    if (grabbed_ || pose_ == Pose::Fist || !previousPalm_ || now_ - lastSwipe_ < SWIPE_GAP)
        return false;
    const HandMetrics& m = primary()->metrics;
    const double dt = std::max(1.0 / 120, now_ - previousPalm_->t);
    const double dx = m.sx - previousPalm_->x;
    const double dy = m.py - previousPalm_->y;
    const double vx = dx / dt;
    // A swipe needs a horizontal speed of at least 1.35 per second and horizontal travel at least
    // 1.45 times the vertical. For example, dx 0.06 over 1/30 s gives 1.8 per second and passes if
    // |dy| is at most about 0.041.
    if (std::abs(vx) < 1.35 || std::abs(dx) < 1.45 * std::abs(dy)) return false;
    lastSwipe_ = now_;
    const bool next = vx > 0;
    enterStation(stationIndex_ + (next ? 1 : -1), next ? "NEXT" : "PREVIOUS");
    // Confidence scales with speed: 1.8 per second gives about 0.69, which the floor raises to
    // 0.72.
    confidence_ = std::clamp(std::abs(vx) / 2.6, 0.72, 1.0);
    return true;
}

bool HandProtocol::pinkyReturn() {
    // Only the pinky's contact counts, and it must fall below GRIP_OPEN to arm. enterStation
    // disarms it, so a pinky grip that entered a station must open before it can return.
    const double pinky = contactFinger_ == PINKY ? fingerContact_ : 0;
    if (pinky < GRIP_OPEN) returnArmed_ = true;
    if (!returnArmed_ || pinky < GRIP_CLOSE) return false;
    releaseHome();
    intention_ = "RETURN - HOME";
    return true;
}

void HandProtocol::followOrShape() {
    const Station& s = STATIONS[static_cast<std::size_t>(stationIndex_)];
    if (grabbed_) {
        confidence_ = grabConfidence_;
        intention_ = "SHAPE " + std::string(s.object);
        shapeStation();
        return;
    }
    // Without a grab the field only follows, and the reported confidence never drops below 0.4.
    confidence_ = std::max(0.4, grabConfidence_);
    intention_ =
        grabConfidence_ > 0.4 ? "HOLD THE CONTACT TO SHAPE" : "THE FIELD FOLLOWS - PINCH TO SHAPE";
    phrase_ = stationIndex_ == SPACE_STATION && observed_.size() < 2
                  ? "HEIGHT SETS THE ROOM - A SECOND HAND ADDS ECHO AND WIDTH"
                  : std::string(s.label) + " FOLLOWS YOUR HAND - PINCH TO SHAPE IT";
}

// ---- Shaping ------------------------------------------------------------------------------

double HandProtocol::shaped(double v, int steps) const {
    // Without focus, values pass through clamped to 0..1. With focus they snap to the nearest of
    // steps + 1 levels: 0.30 with 12 steps becomes 4/12, about 0.333.
    if (!focused()) return clamp01(v);
    return core::roundHalfUp(clamp01(v) * steps) / steps;
}

void HandProtocol::shapeStation() {
    switch (stationIndex_) {
        case APERTURE_STATION:
            shapeAperture();
            break;
        case SPACE_STATION:
            shapeSpace();
            break;
        case SPECTRUM_STATION:
            shapeSpectrum();
            break;
        case NODES_STATION:
            shapeNodes();
            break;
        default:
            break;
    }
}

void HandProtocol::shapeAperture() {
    const HandMetrics& m = primary()->metrics;
    const double open = clamp01((m.openness - APERTURE_CLOSED) / (APERTURE_OPEN - APERTURE_CLOSED));
    // Exponential map: 0 gives 180 Hz and 1 gives 180 x 23 = 4140 Hz, so equal hand steps give
    // equal pitch ratios.
    const double cutoff = core::roundHalfUp(180 * std::pow(23.0, shaped(open, 12)));
    // Resonance spans 0.7 to 6.9 across the width.
    const double resonance = roundTo(0.7 + 6.2 * shaped(m.sx, 12));
    values_.aperture = {cutoff, resonance};
    if (sound_ != nullptr) {
        sound_->setCutoff(cutoff);
        sound_->setResonance(resonance);
    }
    phrase_ = "IRIS " + numberText(cutoff) + " HZ - SHAPE Q " + numberText(resonance);
}

void HandProtocol::shapeSpace() {
    if (observed_.size() < 2) {
        // One hand sets only the room, from height; chamber spans 0.08 to 0.90.
        const double height = shaped(1 - primary()->metrics.py, 10);
        values_.space.chamber = roundTo(0.08 + 0.82 * height);
        if (sound_ != nullptr) sound_->setChamber(values_.space.chamber);
        phrase_ =
            "ROOM " + percentText(values_.space.chamber) + "% - A SECOND HAND ADDS ECHO AND WIDTH";
        return;
    }
    const HandMetrics& a = observed_[0].metrics;
    const HandMetrics& b = observed_[1].metrics;
    // With two hands, span over 0.72 sets the room, mean height sets echo (0.02 to 0.50), and
    // their midpoint sets width.
    const double span = shaped(handDistance(observed_[0], observed_[1]) / 0.72, 10);
    const double centre = shaped((a.sx + b.sx) / 2, 10);
    const double height = shaped(1 - (a.py + b.py) / 2, 10);
    values_.space = {roundTo(0.08 + 0.82 * span), roundTo(0.02 + 0.48 * height), roundTo(centre)};
    if (sound_ != nullptr) {
        sound_->setChamber(values_.space.chamber);
        sound_->setEcho(values_.space.echo);
        sound_->setSuiteSpread(values_.space.spread);
    }
    phrase_ = "ROOM " + percentText(values_.space.chamber) + "% - ECHO " +
              percentText(values_.space.echo) + "% - WIDTH " + percentText(values_.space.spread) +
              "%";
}

void HandProtocol::shapeSpectrum() {
    const HandMetrics& m = primary()->metrics;
    // Width picks partial 0..11 and height sets its amplitude; the values record counts the
    // partial from 1.
    const int index = static_cast<int>(core::roundHalfUp(shaped(m.sx, 11) * 11));
    const double amplitude = roundTo(shaped(1 - m.py, 20));
    // Padding to 12 keeps the index in range when the sculpt is shorter.
    if (sculpt_.size() < 12) sculpt_.resize(12, 0);
    sculpt_[static_cast<std::size_t>(index)] = amplitude;
    values_.spectrum = {index + 1, amplitude};
    if (sound_ != nullptr) {
        // The whole spectrum is sent and voice 0 is switched to the sculpt wave so the change is
        // heard.
        const std::vector<double> copy = sculpt_;
        sound_->setSculpt(copy);
        VoicePatch patch;
        patch.on = true;
        patch.wave = "sculpt";
        sound_->setVoice(0, patch);
    }
    phrase_ =
        "PARTIAL " + std::to_string(index + 1) + " - AMPLITUDE " + percentText(amplitude) + "%";
}

void HandProtocol::shapeNodes() {
    if (nodes_.empty()) buildNodes();
    const HandMetrics& m = primary()->metrics;
    // A finger contact at or above GRIP_CLOSE selects that finger's node; otherwise the selection
    // stays, starting from node 0.
    const int addressed = fingerContact_ >= GRIP_CLOSE ? nodeForFinger(contactFinger_) : -1;
    if (addressed >= 0) {
        selectedNode_ = addressed;
    } else if (selectedNode_ < 0) {
        selectedNode_ = 0;
    }
    const double x = shaped(m.sx, 20);
    const double y = shaped(m.py, 20);
    // Width picks a scale note, height sets the level from 0.06 to 0.54, and pan spans -0.85 to
    // 0.85.
    const int midi = scaleAt(x);
    const double freq = roundTo(midiToFreq(midi));
    const double level = roundTo(0.06 + 0.48 * (1 - y));
    const double pan = roundTo((x - 0.5) * 1.7);
    nodes_[static_cast<std::size_t>(selectedNode_)] = {x, y, freq, level};
    values_.nodes.selected = selectedNode_;
    note_ = {midi, freq, "NODE"};
    if (sound_ != nullptr) sound_->setVoice(selectedNode_, voiceOn(freq, level, pan));
    nodesRelation();
    phrase_ = "NODE " + std::to_string(selectedNode_ + 1) + " - " + oneDecimal(freq) +
              " HZ - BODY " + percentText(level) + "%";
}

// ---- Continuous play ------------------------------------------------------------------------

void HandProtocol::continuousPlay() {
    if (sound_ == nullptr || observed_.empty() || phase_ != Phase::Playing || stationIndex_ < 0)
        return;
    // A fist, hold, grab or replay freezes the live bed, so held or shaped values stay as they
    // are.
    if (recorder_.isReplaying() || pose_ == Pose::Fist || held_ || grabbed_) return;
    if (stationIndex_ == NODES_STATION) {
        playNodesChord();
        return;
    }
    // Other stations reuse the shaping path for the live bed; the status line is restored
    // afterward so it keeps the step's text.
    const std::string keep = phrase_;
    shapeStation();
    phrase_ = keep;
}

void HandProtocol::playNodesChord() {
    const PoseChord& chord = chordFor(pose_);
    const int root = scaleAt(signals_.pitch);
    const double level = 0.10 + 0.48 * signals_.intensity;
    constexpr std::array<double, 3> GAINS{1, 0.70, 0.52};
    // Two hands widen the stereo spread with their span, so span 0.3 gives 0.51; one hand uses
    // 0.38, and a single-note chord is centred.
    const double spread = observed_.size() >= 2 ? clamp01(0.12 + 1.3 * signals_.span) : 0.38;
    const std::array<double, 3> pans{chord.count == 1 ? 0 : -spread, 0, spread};
    for (int i = 0; i < static_cast<int>(BANK_SIZE); ++i) {
        const auto k = static_cast<std::size_t>(i);
        // Voices beyond the chord's size are switched off.
        if (i >= chord.count) {
            VoicePatch off;
            off.on = false;
            sound_->setVoice(i, off);
            continue;
        }
        sound_->setVoice(i, voiceOn(roundTo(midiToFreq(root + chord.offsets[k])),
                                    roundTo(level * GAINS[k], 3), roundTo(pans[k])));
    }
    const int midi = root + chord.offsets[0];
    note_ = {midi, midiToFreq(midi), chord.word};
    nodesRelation();
    strikeAccent();
}

void HandProtocol::strikeAccent() {
    // Plays at most once per armed accent, only before its deadline and only while the sound is
    // engaged.
    if (accentPlayed_ || now_ > accentDeadline_ || !sound_->engaged()) return;
    accentPlayed_ = true;
    try {
        sound_->strike(note_.freq, 0.22 + 0.40 * signals_.intensity);
    } catch (const std::exception&) {
        // An accent that cannot sound is only a missed accent.
    }
}

void HandProtocol::nodesRelation() {
    if (sound_ == nullptr) return;
    if (observed_.size() >= 2) {
        // Two hands set a binaural beat of 1 to 16 Hz from their span; span 0.5 gives 8.5.
        values_.nodes.beat = roundTo(1 + 15 * clamp01(signals_.span), 1);
        sound_->setBeatMode(BeatMode::Binaural);
        sound_->setBeat(values_.nodes.beat);
    }
    // Only a non-solo relation with a known other hand drives voice 2.
    if (relation_ == Relation::Solo || !relationHand_) return;
    const HandMetrics& other = relationHand_->metrics;
    constexpr int PARTNER = 2;
    if (relation_ == Relation::Counterpoint) {
        // In counterpoint, voice 2 follows the other hand's own width and height.
        sound_->setVoice(PARTNER, voiceOn(roundTo(midiToFreq(scaleAt(other.sx))),
                                          roundTo(0.06 + 0.4 * clamp01(1 - other.py), 3),
                                          roundTo((other.sx - 0.5) * 1.4)));
    } else if (relation_ == Relation::Bind) {
        // In bind, the ratio is measured once from the other hand's note against the primary
        // frequency, falling back to voice 0 and then to 220 Hz. It is clamped to 0.25..4 and then
        // held, so voice 2 tracks the primary at a fixed interval.
        double primaryFreq = note_.freq;
        if (!(primaryFreq > 0)) primaryFreq = sound_->voices()[0].freq;
        if (!(primaryFreq > 0)) primaryFreq = 220;
        if (!bindRatio_)
            bindRatio_ = std::clamp(midiToFreq(scaleAt(other.sx)) / primaryFreq, 0.25, 4.0);
        sound_->setVoice(PARTNER, voiceOn(roundTo(primaryFreq * *bindRatio_),
                                          roundTo(0.10 + 0.30 * signals_.intensity, 3), 0));
    }
}

}  // namespace tovu::engine::hand

/*
 * Turns each frame of tracked hand landmarks into protocol state. ingest runs a fixed pipeline: it
 * observes and sorts the hands, picks the primary one, debounces its pose, and reads mudras and
 * the second hand's relation. It then smooths the continuous signals and lets a finger grip, the
 * HOME dwell or the playing step take the frame. Timers compare now_ (seconds, set first in
 * ingest) with stored start times, so each step must run after now_ is updated. Losing all hands
 * clears presence state but keeps phase, station and values, and change callbacks are throttled to
 * one per NOTIFY_EVERY seconds.
 */
#include "engine/hand/hand_protocol.h"

#include <algorithm>
#include <cmath>

#include "engine/hand/hand_text.h"
#include "engine/hand/hand_tracking_clock.h"

namespace tovu::engine::hand {
namespace {

// Twelve partial amplitudes falling from 1 to 0.03; they seed sculpt_ until bind copies the bound
// sound's own spectrum.
constexpr std::array<double, 12> DEFAULT_SCULPT{1,    0.72, 0.48, 0.34, 0.25, 0.19,
                                                0.14, 0.10, 0.08, 0.06, 0.04, 0.03};
constexpr double POSE_SETTLE = 0.18;      // s a new pose must last
constexpr double DWELL = 0.70;            // s inside a station circle to enter it
constexpr double STATION_RADIUS = 0.075;  // of the aperture height
constexpr double RELATION_GRACE = 0.24;   // s a lost second hand is still honoured
constexpr double RELATION_SETTLE = 0.16;  // s a new relation must persist
// Hysteresis pair for finger contact: a grip latches at or above GRIP_CLOSE and releases only
// below GRIP_OPEN, so contact hovering between 0.55 and 0.68 keeps its last state.
constexpr double GRIP_CLOSE = 0.68;
constexpr double GRIP_OPEN = 0.55;
constexpr double NOTIFY_EVERY = 0.12;

// Moves current part of the way to target, with the fraction taken from timeAdjustedAlpha for the
// given reference and frame time in milliseconds.
double approachTo(double current, double target, double ref, double elapsedMs) {
    return current + (target - current) * timeAdjustedAlpha(ref, elapsedMs);
}

}  // namespace

HandProtocol::HandProtocol() : sculpt_(DEFAULT_SCULPT.begin(), DEFAULT_SCULPT.end()) {
    observed_.reserve(2);
    note_.freq = midiToFreq(note_.midi);
}

void HandProtocol::bind(HandSound* sound, std::function<void()> onChange) {
    sound_ = sound;
    onChange_ = std::move(onChange);
    if (sound_ == nullptr || sound_->sculpt().empty()) return;
    const auto& engineSculpt = sound_->sculpt();
    // At most 12 partials are taken; a shorter spectrum leaves sculpt_ shorter, and shapeSpectrum
    // later pads it with zeros.
    const std::size_t n = std::min<std::size_t>(12, engineSculpt.size());
    sculpt_.assign(engineSculpt.begin(), engineSculpt.begin() + static_cast<std::ptrdiff_t>(n));
}

// Returns null only when no hands are observed; the clamp keeps a stale primaryIndex_ from reading
// past the end.
const ObservedHand* HandProtocol::primary() const {
    if (observed_.empty()) return nullptr;
    return &observed_[static_cast<std::size_t>(
        std::clamp(primaryIndex_, 0, int(observed_.size()) - 1))];
}

const Station* HandProtocol::station() const {
    if (phase_ != Phase::Playing || stationIndex_ < 0) return nullptr;
    return &STATIONS[static_cast<std::size_t>(stationIndex_)];
}

void HandProtocol::ingest(const std::vector<HandLandmarks>& landmarks, double nowMs,
                          double aspect) {
    now_ = nowMs / 1000;
    // A non-finite aspect falls back to 1, and other values are clamped to 0.45..2.4, so 3.0
    // becomes 2.4.
    aspect_ = std::isfinite(aspect) ? std::clamp(aspect, 0.45, 2.4) : 1;
    if (landmarks.empty()) {
        resetPresence();
        return;
    }
    observe(landmarks);
    selectPrimary();
    if (!present_) {
        present_ = true;
        recorder_.markSegment(now_);
    }
    stabilisePose(primary()->pose);
    updateMudra();
    readRelation();
    readSignals(nowMs);
    // At HOME a finger grip takes the whole frame; when it does, neither the dwell nor the playing
    // step runs.
    if (!fingerFacet()) {
        if (phase_ == Phase::Home) {
            homeDwell();
        } else {
            playingStep();
        }
    }
    continuousPlay();
    composeFeedback();
    if (!recorder_.isReplaying()) recordTrace();
    const ObservedHand& p = *primary();
    // Stored last so that readSignals and swipe in the next frame measure palm speed against this
    // frame.
    previousPalm_ = PalmAt{p.metrics.sx, p.metrics.py, now_};
    notifyChange();
}

void HandProtocol::observe(const std::vector<HandLandmarks>& landmarks) {
    observed_.clear();
    for (const auto& lm : landmarks) observed_.push_back(observeHand(lm));
    // Sorted by ascending sx; the sort is stable, so equal positions keep the tracker's order, and
    // observed_[0] and [1] are the two lowest-sx hands.
    std::stable_sort(
        observed_.begin(), observed_.end(),
        [](const ObservedHand& a, const ObservedHand& b) { return a.metrics.sx < b.metrics.sx; });
}

void HandProtocol::selectPrimary() {
    // With several hands, the one nearest the previous primary's palm wins, so the primary keeps
    // following the same hand as the hands cross. With no anchor yet, the hand with the largest sx
    // is taken.
    if (observed_.size() == 1) {
        primaryIndex_ = 0;
    } else if (primaryAnchor_) {
        double best = INFINITY;
        for (std::size_t i = 0; i < observed_.size(); ++i) {
            const double d = std::hypot(observed_[i].metrics.sx - primaryAnchor_->first,
                                        observed_[i].metrics.py - primaryAnchor_->second);
            if (d < best) {
                best = d;
                primaryIndex_ = static_cast<int>(i);
            }
        }
    } else {
        primaryIndex_ = static_cast<int>(observed_.size()) - 1;
    }
    const ObservedHand& p = *primary();
    primaryAnchor_ = std::make_pair(p.metrics.sx, p.metrics.py);
}

void HandProtocol::stabilisePose(Pose raw) {
    // A changed raw pose restarts the settle timer, and pose_ adopts it only after it has stayed
    // unchanged for POSE_SETTLE. A fist first seen at 1.00 s becomes pose_ on the first frame at
    // or after 1.18 s.
    if (raw != pendingPose_) {
        pendingPose_ = raw;
        pendingSince_ = now_;
    }
    if (pendingPose_ != pose_ && now_ - pendingSince_ >= POSE_SETTLE) pose_ = pendingPose_;
}

void HandProtocol::updateMudra() {
    mudra_ = inferMudra(observed_);
    // A missing code or a confidence under 0.62 cancels any progress, so the gesture must be held
    // again from the start.
    if (mudra_.code.empty() || mudra_.confidence < 0.62) {
        mudraCode_ = {};
        mudraProgress_ = 0;
        mudraFired_ = false;
        return;
    }
    if (mudra_.code != mudraCode_) {
        mudraCode_ = mudra_.code;
        mudraSince_ = now_;
        mudraFired_ = false;
    }
    const bool focus = mudra_.code == "M-01";
    // M-01 must be held 0.70 s and any other code 0.90 s; 0.45 s into M-01 gives progress of about
    // 0.64.
    mudraProgress_ = clamp01((now_ - mudraSince_) / (focus ? 0.70 : 0.90));
    // mudraFired_ lets each continuous hold fire only once; the code must change or drop below the
    // threshold before it can fire again.
    if (mudraProgress_ < 1 || mudraFired_) return;
    mudraFired_ = true;
    if (focus) {
        focusUntil_ = now_ + 4;
        intention_ = "M-01 COMMITTED - FOCUS";
        return;
    }
    unionUntil_ = now_ + 4;
    intention_ = "M-02 COMMITTED - UNION";
    if (phase_ == Phase::Home) enterStation(SPACE_STATION, "M-02");
}

void HandProtocol::readRelation() {
    if (observed_.size() < 2) {
        // With one hand, a relation seen within the last RELATION_GRACE seconds is kept, so a
        // briefly lost second hand does not drop it.
        relationGrace_ = relation_ != Relation::Solo && now_ - relationSeenAt_ <= RELATION_GRACE;
        if (relationGrace_) return;
        relation_ = Relation::Solo;
        relationHand_.reset();
        bindRatio_.reset();
        relationCandidate_.reset();
        return;
    }
    relationGrace_ = false;
    const int other = primaryIndex_ == 0 ? 1 : 0;
    relationHand_ = observed_[static_cast<std::size_t>(other)];
    relationSeenAt_ = now_;
    Relation word = Relation::Mirror;
    if (relationHand_->pose == Pose::Fist) {
        word = Relation::Bind;
    } else if (relationHand_->metrics.pinch > 0.6) {
        word = Relation::Counterpoint;
    }
    // From Solo, or when unchanged, the relation is taken at once; only a switch between two
    // non-solo relations must persist for RELATION_SETTLE.
    if (relation_ == Relation::Solo || word == relation_) {
        relation_ = word;
        relationCandidate_.reset();
        return;
    }
    if (relationCandidate_ != word) {
        relationCandidate_ = word;
        relationCandidateSince_ = now_;
    }
    if (now_ - relationCandidateSince_ >= RELATION_SETTLE) {
        if (relation_ == Relation::Bind) bindRatio_.reset();
        relation_ = word;
        relationCandidate_.reset();
    }
}

void HandProtocol::readSignals(double nowMs) {
    const double elapsed = lastSignalMs_ ? nowMs - *lastSignalMs_ : 1000.0 / 30;
    lastSignalMs_ = nowMs;
    const HandMetrics& m = primary()->metrics;
    const double size = std::isfinite(m.size) ? m.size : 0.16;
    signals_.pitch = approachTo(signals_.pitch, clamp01(m.sx), 0.22, elapsed);
    signals_.brightness = approachTo(signals_.brightness, clamp01(1 - m.py), 0.18, elapsed);
    // Hand size maps to intensity from 0.075 (0) to 0.295 (1); a size of 0.185 targets 0.5.
    signals_.intensity =
        approachTo(signals_.intensity, clamp01((size - 0.075) / 0.22), 0.16, elapsed);
    signals_.pinch = approachTo(signals_.pinch, clamp01(m.pinch), 0.25, elapsed);
    if (observed_.size() >= 2) {
        // Span is the raw, unsmoothed distance: under 0.20 reads UNION, over 0.52 reads EXPAND,
        // and anything between reads WITH.
        signals_.span = clamp01(handDistance(observed_[0], observed_[1]));
        signals_.relation = signals_.span < 0.20   ? "UNION"
                            : signals_.span > 0.52 ? "EXPAND"
                                                   : "WITH";
    } else {
        signals_.span = approachTo(signals_.span, 0.18, 0.12, elapsed);
        signals_.relation = "SOLO";
    }
    if (!previousPalm_) return;
    const double dt = std::max(1.0 / 120, now_ - previousPalm_->t);
    const double speed = std::hypot(m.sx - previousPalm_->x, m.py - previousPalm_->y) / dt;
    signals_.motion = approachTo(signals_.motion, clamp01(speed / 2.2), 0.25, elapsed);
    // A move faster than 1.55 per second arms an accent at most every 0.42 s, and strikeAccent may
    // play it within the next 0.28 s.
    if (speed > 1.55 && now_ - lastAccent_ > 0.42) {
        lastAccent_ = now_;
        accentDeadline_ = now_ + 0.28;
        accentPlayed_ = false;
    }
}

bool HandProtocol::fingerFacet() {
    const ObservedHand& p = *primary();
    const FingerContact touch = readFinger(p.lm, p.metrics, p.pose);
    contactFinger_ = touch.finger;
    fingerContact_ = touch.contact;
    if (phase_ == Phase::Playing) {
        if (grippedFinger_ >= 0 && touch.contact < GRIP_OPEN) {
            grippedFinger_ = -1;
            gripping_ = false;
        }
        return false;
    }
    // A contact must first fall below GRIP_OPEN to arm addressing, so a pinch still closed when
    // HOME is reached cannot re-enter a station at once.
    if (touch.contact < GRIP_OPEN) addressArmed_ = true;
    if (addressArmed_ && touch.contact >= GRIP_CLOSE) fingerLatch_ = true;
    if (touch.contact < GRIP_OPEN) fingerLatch_ = false;
    if (!fingerLatch_ || touch.finger < 0) {
        gripping_ = false;
        grippedFinger_ = -1;
        return false;
    }
    // Each finger maps to one station; via PINCH lets the grip survive enterStation, and the
    // object is shaped on the same frame.
    const int target = stationForFinger(touch.finger);
    if (phase_ != Phase::Playing || stationIndex_ != target) enterStation(target, "PINCH");
    gripping_ = true;
    grippedFinger_ = touch.finger;
    grabbed_ = true;
    pinchClosed_ = true;
    grabConfidence_ = touch.contact;
    confidence_ = touch.contact;
    intention_ = "SHAPE " + std::string(STATIONS[static_cast<std::size_t>(target)].object);
    shapeStation();
    return true;
}

void HandProtocol::homeDwell() {
    const HandMetrics& m = primary()->metrics;
    int nearest = -1;
    double best = INFINITY;
    for (std::size_t i = 0; i < STATIONS.size(); ++i) {
        // The x distance is scaled by the aspect ratio so the station circle stays round on
        // screen.
        const double d = std::hypot((m.sx - STATIONS[i].x) * aspect_, m.py - STATIONS[i].y);
        if (d < best) {
            best = d;
            nearest = static_cast<int>(i);
        }
    }
    if (best > STATION_RADIUS) {
        hoverIndex_ = -1;
        hoverProgress_ = 0;
        // Outside every circle, confidence fades with distance: a best distance of 0.175 gives (1
        // - 0.5) x 0.45 = 0.225.
        confidence_ = clamp01(1 - best / 0.35) * 0.45;
        intention_ = "THE FIELD HOLDS WHILE YOU CHOOSE";
        phrase_ = "MOVE INTO A STATION AND HOLD TO ENTER";
        return;
    }
    if (nearest != hoverIndex_) {
        hoverIndex_ = nearest;
        hoverSince_ = now_;
    }
    hoverProgress_ = clamp01((now_ - hoverSince_) / DWELL);
    confidence_ = 0.68 + 0.32 * hoverProgress_;
    const Station& s = STATIONS[static_cast<std::size_t>(nearest)];
    intention_ = "ENTER " + std::string(s.label);
    phrase_ = std::string(s.object) + " - HOLD " + percentText(hoverProgress_) + "%";
    if (s.hands > 1) phrase_ += " - " + std::to_string(s.hands) + " HANDS TO SHAPE";
    if (hoverProgress_ >= 1) enterStation(nearest, "HOLD");
}

void HandProtocol::enterStation(int index, std::string_view via) {
    // The index wraps into 0..3, so a forward swipe from 3 gives 0 and -1 becomes 3.
    const int i = ((index % 4) + 4) % 4;
    phase_ = Phase::Playing;
    stationIndex_ = i;
    hoverIndex_ = -1;
    hoverProgress_ = 0;
    pinchClosed_ = false;
    grabbed_ = false;
    returnArmed_ = false;
    if (via != "PINCH") {
        gripping_ = false;
        grippedFinger_ = -1;
    }
    selectedNode_ = -1;
    bindRatio_.reset();
    if (i == NODES_STATION && nodes_.empty()) buildNodes();
    recorder_.markSegment(now_);
    const Station& s = STATIONS[static_cast<std::size_t>(i)];
    intention_ = std::string(via) + " - " + std::string(s.label);
    phrase_ = std::string(s.object) + " APPEARS - PINCH TO SHAPE, FIST TO HOLD";
}

void HandProtocol::buildNodes() {
    constexpr std::array<double, 3> XS{0.22, 0.50, 0.78};
    constexpr std::array<double, 3> YS{0.58, 0.28, 0.58};
    constexpr std::array<int, 3> SCALE_STEPS{7, 10, 13};
    constexpr std::array<double, 3> LEVELS{0.44, 0.25, 0.16};
    for (std::size_t i = 0; i < 3; ++i) {
        // Each node starts at a fixed position with a scale note and a level. When a sound is
        // bound, it takes that sound's current voice frequency and level instead.
        Node node{XS[i], YS[i], midiToFreq(SCALE[static_cast<std::size_t>(SCALE_STEPS[i])]),
                  LEVELS[i]};
        if (sound_ != nullptr) {
            node.freq = sound_->voices()[i].freq;
            node.level = sound_->voices()[i].level;
        }
        nodes_.push_back(node);
    }
}

void HandProtocol::releaseHome() {
    phase_ = Phase::Home;
    stationIndex_ = -1;
    pinchClosed_ = false;
    grabbed_ = false;
    gripping_ = false;
    grippedFinger_ = -1;
    fingerLatch_ = false;
    addressArmed_ = false;
    selectedNode_ = -1;
    homeSince_.reset();
    recorder_.markSegment(now_);
    intention_ = "RELEASE - HOME";
    phrase_ = "THE FIELD HOLDS - CHOOSE A STATION TO PLAY AGAIN";
}

void HandProtocol::resetPresence() {
    observed_.clear();
    present_ = false;
    hoverIndex_ = -1;
    hoverProgress_ = 0;
    pinchClosed_ = false;
    grabbed_ = false;
    grabConfidence_ = 0;
    held_ = false;
    previousPalm_.reset();
    primaryAnchor_.reset();
    fistSince_.reset();
    fistMarked_ = fistInscribed_ = false;
    homeSince_.reset();
    mudraCode_ = {};
    mudraProgress_ = 0;
    mudraFired_ = false;
    mudra_ = {};
    accentPlayed_ = true;
    relation_ = Relation::Solo;
    relationHand_.reset();
    relationGrace_ = false;
    relationCandidate_.reset();
    bindRatio_.reset();
    fingerLatch_ = false;
    gripping_ = false;
    grippedFinger_ = -1;
    addressArmed_ = false;
    returnArmed_ = false;
    signals_.motion = 0;
    confidence_ = 0;
    intention_ = phase_ == Phase::Home ? "CHOOSE A STATION" : "LISTEN";
    phrase_ = "NO HAND - THE LAST STATE HOLDS";
    feedback_ = Feedback{};
}

void HandProtocol::recordTrace() {
    const ObservedHand& p = *primary();
    TraceSample s;
    s.t = now_;
    s.x = p.metrics.sx;
    s.y = p.metrics.py;
    s.pinch = p.metrics.pinch;
    s.intensity = signals_.intensity;
    s.pose = pose_;
    s.station = phase_ == Phase::Playing ? stationIndex_ : -1;
    s.held = held_;
    s.note = note_.midi;
    s.shape = grabbed_;
    if (sound_ != nullptr) {
        s.params = {sound_->cutoff(),  sound_->resonance(), sound_->drive(),
                    sound_->chamber(), sound_->echo(),      sound_->suiteSpread()};
    }
    recorder_.sample(s);
}

void HandProtocol::notifyChange() {
    // At most one callback fires per NOTIFY_EVERY seconds, and changes inside the window wait for
    // a later frame. The initial -1e9 lets the first one through.
    if (now_ - lastNotify_ <= NOTIFY_EVERY) return;
    lastNotify_ = now_;
    if (onChange_) onChange_();
}

}  // namespace tovu::engine::hand

// What the grammar says back: the four-layer feedback record, the one-line readout, and the
// ghost replay's hand on the sound.
#include "engine/hand/hand_protocol.h"
#include "engine/hand/hand_text.h"

namespace tovu::engine::hand {

// Maps each relation to its display word; values outside the enum fall through to SOLO.
std::string_view relationName(Relation relation) {
    switch (relation) {
        case Relation::Solo:
            return "SOLO";
        case Relation::Mirror:
            return "MIRROR";
        case Relation::Counterpoint:
            return "COUNTERPOINT";
        case Relation::Bind:
            return "BIND";
    }
    return "SOLO";
}

// Rebuilds the feedback record each frame. The modifier shows the first of these that applies: the
// relation, the gripped finger's station label, focus, then union.
void HandProtocol::composeFeedback() {
    Feedback& f = feedback_;
    f.hands = static_cast<int>(observed_.size());
    f.confidence = confidence_;
    f.uncertain = false;
    f.modifier.clear();
    if (relation_ != Relation::Solo) {
        f.modifier = relationName(relation_);
    } else if (grippedFinger_ >= 0) {
        f.modifier =
            STATIONS[static_cast<std::size_t>(stationForFinger(grippedFinger_))].fingerLabel;
    } else if (focused()) {
        f.modifier = "FOCUS";
    } else if (united()) {
        f.modifier = "UNION";
    }
    // At HOME the record names the hovered station and its dwell percentage, or the ready state
    // when nothing is hovered.
    if (phase_ == Phase::Home) {
        if (hoverIndex_ >= 0) {
            const Station& s = STATIONS[static_cast<std::size_t>(hoverIndex_)];
            f.gesture = "ENTER";
            f.object = std::string(s.label) + " · " + std::string(s.object);
            f.param = "HOLD " + percentText(hoverProgress_) + "%";
        } else {
            f.gesture = "READY";
            f.object = "FIELD HOLDS";
            f.param = "ENTER A STATION";
        }
        return;
    }
    playingFeedback();
}

// Object and param come from the current station's values. The gesture follows a priority: a fist
// or hold first, then the HOME-corner release, then a pinch, then plain movement.
void HandProtocol::playingFeedback() {
    Feedback& f = feedback_;
    const StationValues& v = values_;
    switch (stationIndex_) {
        case APERTURE_STATION:
            f.object = "APERTURE · FILTER IRIS";
            f.param = "IRIS " + numberText(v.aperture.cutoff) + " HZ · Q " +
                      numberText(v.aperture.resonance);
            break;
        case SPACE_STATION:
            f.object = "SPACE · ROOM";
            f.param = "ROOM " + percentText(v.space.chamber) + "% · ECHO " +
                      percentText(v.space.echo) + "%";
            break;
        case SPECTRUM_STATION:
            f.object = "SPECTRUM · PARTIAL " + std::to_string(v.spectrum.partial);
            f.param = "AMPLITUDE " + percentText(v.spectrum.amplitude) + "%";
            break;
        default:
            if (selectedNode_ >= 0 && selectedNode_ < static_cast<int>(nodes_.size())) {
                const Node& n = nodes_[static_cast<std::size_t>(selectedNode_)];
                f.object = "NODES · N" + std::to_string(selectedNode_ + 1);
                f.param = oneDecimal(n.freq) + " HZ · BODY " + percentText(n.level) + "%";
            } else {
                f.object = "NODES · N" + std::to_string(selectedNode_ + 1);
                f.param = "SELECT A NODE";
            }
            break;
    }
    if (pose_ == Pose::Fist || held_) {
        f.gesture = "HOLD";
    } else if (const auto home = homeReleaseProgress()) {
        // The release gesture also replaces object and param with the station label and the
        // release percentage.
        f.gesture = "RELEASE";
        f.object = std::string(STATIONS[static_cast<std::size_t>(stationIndex_)].label);
        f.param = "HOME " + percentText(*home) + "%";
    } else if (grabbed_) {
        f.gesture = "PINCH";
    } else {
        f.gesture = "MOVE";
        // A contact between 0.30 and 0.68 while not grabbed is flagged uncertain, and readout then
        // shows only the confidence.
        f.uncertain = grabConfidence_ > 0.30 && grabConfidence_ < 0.68;
    }
}

// Produces one line in one of three forms: no hand, uncertain, or the gesture with confidence,
// object, param and an optional modifier.
std::string HandProtocol::readout() const {
    const Feedback& f = feedback_;
    if (f.hands == 0) return "NO HAND — THE LAST STATE HOLDS";
    if (f.uncertain) return "UNCERTAIN " + percentText(f.confidence) + "% — HOLD THE SHAPE";
    std::string line =
        f.gesture + " " + percentText(f.confidence) + "% — " + f.object + " — " + f.param;
    if (!f.modifier.empty()) line += " · " + f.modifier;
    return line;
}

std::optional<ReplayFrame> HandProtocol::driveReplay(double nowSeconds) {
    auto frame = recorder_.replayState(nowSeconds);
    // The frame is returned whether or not it was applied; its values reach the sound only when a
    // sound is bound and engaged.
    if (!frame || sound_ == nullptr || !sound_->engaged()) return frame;
    const TraceParams& p = frame->point.params;
    sound_->setCutoff(p.cutoff);
    sound_->setResonance(p.resonance);
    sound_->setDrive(p.drive);
    sound_->setChamber(p.chamber);
    sound_->setEcho(p.echo);
    sound_->setSuiteSpread(p.spread);
    return frame;
}

}  // namespace tovu::engine::hand

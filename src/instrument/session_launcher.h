#pragma once
// The session launcher: realises a catalogue session, a one-tap experience or a bench reset on
// the instrument. Launching engages audio (a swell of 2.6 s), so on a real window it runs
// inside a listener's gesture; offline it runs before the first frame.
//
// Thread contract: interface thread only.
#include <filesystem>
#include <functional>
#include <string_view>

#include "instrument/instrument.h"
#include "model/catalogue.h"

namespace tovu::instrument {

inline constexpr double SESSION_SWELL = 2.6;  // s
// Sessions bloom the shimmer late and slowly: the airy top never arrives at the threshold.
inline constexpr double SHIMMER_BLOOM_DELAY = 14;
inline constexpr double SHIMMER_BLOOM_RAMP = 14;

struct LaunchOptions {
    // The runtime profile's material allow-list; empty allows every bed.
    std::function<bool(std::string_view)> materialAllowed{};
};

// Master transpose 0; A on at the carrier, B at 1.5 ×, C off at 2 × (sine, centred, 0.01 Hz);
// detune 8, drive 1.15, cutoff 2600, suite wave harmonic, default stems, complexity 2, the cycle
// off. Whatever the bench did before is not part of the piece.
void resetBench(Instrument& instrument, double carrier = model::DEFAULT_SESSION_CARRIER);

// Realises the session by its kind (compose, experience, seance, recipe) and enters the named
// state. False for an experience or recipe the session does not resolve (nothing changed).
bool launchSession(Instrument& instrument, const model::CatalogueSession& session,
                   const LaunchOptions& options = {});

// The one-tap door: ends a séance, resets the bench to the experience, engages with the swell
// and blooms its shimmer. `session` names the field (the experience's name when null).
void startExperience(Instrument& instrument, const model::Experience& experience,
                     const model::CatalogueSession* session = nullptr);

}  // namespace tovu::instrument

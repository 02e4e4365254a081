#pragma once
// What the field store needs of the sound engine: the manual voice bank and the few timbre
// and space values that have a registry entry. The AudioEngine is reached through this seam
// (directly or through a thin adapter), so the store is tested against a recording stand-in.
//
// Thread contract: interface thread only, like the store.
#include <cstddef>
#include <vector>

#include "engine/voice_bank.h"

namespace tovu::model {

// One voice of the bank as the engine holds it, and the parts of a voice to change (the engine
// clamps and smooths as its setters always do).
using engine::BankVoice;
using engine::VoicePatch;

class FieldEngine {
  public:
    virtual ~FieldEngine() = default;

    // The bank in order (A, B, C).
    virtual std::vector<BankVoice> bankVoices() const = 0;
    virtual void patchVoice(std::size_t index, const VoicePatch& patch) = 0;

    virtual double cutoff() const = 0;  // Hz, the low-pass aperture before breath coupling
    virtual void setCutoff(double hz) = 0;
    virtual double resonance() const = 0;  // Q
    virtual void setResonance(double q) = 0;
    virtual double drive() const = 0;
    virtual void setDrive(double drive) = 0;
    virtual double chamber() const = 0;  // room amount 0..1
    virtual void setChamber(double amount) = 0;
    virtual double echo() const = 0;  // echo return level
    virtual void setEcho(double level) = 0;
    virtual double suiteSpread() const = 0;  // stereo width of the suite voices
    virtual void setSuiteSpread(double spread) = 0;
};

}  // namespace tovu::model

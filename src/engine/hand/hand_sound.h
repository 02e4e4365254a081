/*
 * Gives the hand grammar one abstract view of the instrument's sound, and one adapter that
 * forwards that view to a real AudioEngine. The grammar reads the current voices, sculpt, filter
 * and effect levels, then changes them through the setters, so it can check a setter's effect only
 * by reading the value back. AudioEngineSound adds no state, clamping or checks of its own: every
 * range, default and side effect is whatever the matching AudioEngine member does.
 */
#pragma once
// What the hand grammar reads and sets of the instrument's sound: a narrow view of the
// AudioEngine, so the grammar stays a pure machine and the window's one engine is reached
// through its ordinary setters (AudioEngineSound below).
//
// Thread contract: interface thread only.
#include <array>
#include <optional>
#include <span>
#include <vector>

#include "engine/audio_engine.h"
#include "engine/vocabulary.h"
#include "engine/voice_bank.h"

namespace tovu::engine::hand {

// Every member is pure virtual, so any implementation must supply all of the reads and all of the
// setters.
class HandSound {
  public:
    virtual ~HandSound() = default;
    virtual bool engaged() const = 0;
    virtual const std::array<BankVoice, BANK_SIZE>& voices() const = 0;
    virtual const std::vector<double>& sculpt() const = 0;
    virtual double cutoff() const = 0;
    virtual double resonance() const = 0;
    virtual double drive() const = 0;
    virtual double chamber() const = 0;
    virtual double echo() const = 0;
    virtual double suiteSpread() const = 0;

    // The adapter passes the index straight on without checking it against BANK_SIZE, so the
    // caller must keep it in the range AudioEngine::setVoice accepts.
    virtual void setVoice(int index, const VoicePatch& patch) = 0;
    // A span is only a view, so the caller's partials must stay alive for the length of the call.
    virtual void setSculpt(std::span<const double> partials) = 0;
    virtual void setSuiteSpread(double spread) = 0;
    virtual void setBeatMode(BeatMode mode) = 0;
    virtual void setBeat(double hz) = 0;
    virtual void setCutoff(double hz) = 0;
    virtual void setResonance(double q) = 0;
    virtual void setChamber(double amount) = 0;
    virtual void setEcho(double level) = 0;
    virtual void setDrive(double drive) = 0;
    // The frequency and level reach AudioEngine::strike unchanged; any limits on them are the
    // engine's.
    virtual void strike(double freq, double level) = 0;
};

// The grammar's hands on the window's AudioEngine.
class AudioEngineSound final : public HandSound {
  public:
    // Only a reference is kept, so the AudioEngine must outlive this adapter.
    explicit AudioEngineSound(AudioEngine& audio) : audio_(audio) {}
    bool engaged() const override { return audio_.engaged(); }
    const std::array<BankVoice, BANK_SIZE>& voices() const override { return audio_.voices(); }
    const std::vector<double>& sculpt() const override { return audio_.sculpt(); }
    double cutoff() const override { return audio_.cutoff(); }
    double resonance() const override { return audio_.resonance(); }
    double drive() const override { return audio_.drive(); }
    double chamber() const override { return audio_.chamber(); }
    double echo() const override { return audio_.echo(); }
    double suiteSpread() const override { return audio_.suiteSpread(); }

    void setVoice(int index, const VoicePatch& patch) override { audio_.setVoice(index, patch); }
    void setSculpt(std::span<const double> partials) override { audio_.setSculpt(partials); }
    void setSuiteSpread(double spread) override { audio_.setSuiteSpread(spread); }
    void setBeatMode(BeatMode mode) override { audio_.setBeatMode(mode); }
    void setBeat(double hz) override { audio_.setBeat(hz); }
    void setCutoff(double hz) override { audio_.setCutoff(hz); }
    void setResonance(double q) override { audio_.setResonance(q); }
    void setChamber(double amount) override { audio_.setChamber(amount); }
    void setEcho(double level) override { audio_.setEcho(level); }
    void setDrive(double drive) override { audio_.setDrive(drive); }
    void strike(double freq, double level) override { audio_.strike(freq, level); }

  private:
    // A reference member binds once at construction and can't be reseated, so the class can't be
    // copy-assigned.
    AudioEngine& audio_;
};

}  // namespace tovu::engine::hand

#pragma once
// The instrument's one signal path. Every sound of the field passes through it: the manual
// bank (carrier A, partners B and C), the five-voice suite pool, the bass, figuration notes,
// breath noise, the shimmer register and the sources, summed into one chain: the breath-opened
// lowpass (aperture), the soft-clip shaper, the breath gain, then dry, chamber and echo paths,
// the master ramp, the analyser, the adaptive trim, the output level, a safety limiter and a
// true-peak ceiling that keeps what reaches the device under −1 dBTP.
//
// The graph is built lazily by the first operation that needs sound (normally the first
// engage) on whatever BaseAudioContext the engine was given, so the same engine runs on the
// device context and on an offline context. Once built it lives as long as the engine:
// standby lowers the master, oscillators never stop. Every setter stores its value first and
// applies it when the graph exists; every change is an automation event approaching its target
// from the context's current time with a stated time constant, so nothing clicks. Numbers
// out of range are clamped where stated; values that are not numbers leave the state as it is.
//
// Thread contract: interface thread only. The render thread is reached through parameter
// automation and analyser reads alone, so the engine holds no locks. update() and setBreath()
// run every display frame and allocate nothing (rooms that finished loading on the worker are
// installed from update(), the one frame they arrive).
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ambience.h"
#include "engine/arranger.h"
#include "engine/chamber.h"
#include "engine/live_input.h"
#include "engine/looper/looper.h"
#include "engine/played.h"
#include "engine/played_voices.h"
#include "engine/render/tape_head.h"
#include "engine/suite_engine.h"
#include "engine/suite_pool.h"
#include "engine/timbre.h"
#include "engine/vocabulary.h"
#include "engine/voice_bank.h"

namespace tovu::webaudio {
class AudioBuffer;
class AudioBufferSourceNode;
class AudioNode;
class BaseAudioContext;
class GainNode;
}  // namespace tovu::webaudio

namespace tovu::engine {

// What the lenses draw of one sounding voice. `wave` views the engine's storage and is valid
// until the next change of that voice.
struct VisualVoice {
    bool on = true;
    double freq = 0;
    std::string_view wave;
    double level = 0;
};

// How simply the first two active bank voices relate: p:q and 1 − 40·error.
struct CoherenceReading {
    int p = 1;
    int q = 1;
    double coherence = 0;
    std::string ratioText() const;  // "3:2"
};

// The chain's live parameter values, as the render thread last computed them (what the
// console and chain lenses show, and what tests measure).
struct ChainReading {
    double lowpassHz = 0;
    double lowpassQ = 0;
    double sum = 0;  // the stutter stage
    double breathGain = 0;
    double dry = 0;
    double wet = 0;
    double echo = 0;
    double shimmer = 0;
    double master = 0;
    double masterOut = 0;
    double adaptiveGain = 0;
};

inline constexpr double ENGAGE_LEVEL = 0.8;
// τ 0.35 s: a tap feels immediate, a fade does not click.
inline constexpr double DEFAULT_MASTER_RAMP = 0.35;
inline constexpr double MAX_BEAT = 40;
inline constexpr double ANALYSER_FFT_SIZE = 2048;

struct AudioEngineOptions {
    // Where the recorded rooms live; the caller finds it (never the working directory). Empty:
    // no recorded rooms, the synthesized room stands in for each.
    std::filesystem::path chambersDir{};
    // Where the sample bank lives: asset addresses "assets/bank/<file>" are read from here.
    // Empty: no bank, every layer stays silent (its slot still listed).
    std::filesystem::path bankDir{};
    // The system's audio inputs for the line input; none: opening the line fails with
    // "NotFoundError".
    std::shared_ptr<webaudio::MediaCapture> mediaCapture{};
    // Seeds the breath noise, for renders that must repeat bit for bit; unseeded otherwise.
    std::optional<std::uint32_t> noiseSeed{};
    // The true-peak ceiling behind the safety limiter; off only for measurements that want
    // the limiter's own output.
    bool trueCeiling = true;
};

class AudioEngine final : public SuiteTarget, public ArrangerTarget, public PlayedVoiceTarget {
  public:
    // Gives the context when the graph is first built; may throw (no audio device), and the
    // build then fails with that error, leaving the engine unbuilt.
    using ContextProvider = std::function<webaudio::BaseAudioContext&()>;

    explicit AudioEngine(ContextProvider provider, AudioEngineOptions options = {});
    // Runs on an existing context (offline renders, tests). The context must outlive the engine.
    explicit AudioEngine(webaudio::BaseAudioContext& context, AudioEngineOptions options = {});
    ~AudioEngine() override;
    AudioEngine(const AudioEngine&) = delete;
    AudioEngine& operator=(const AudioEngine&) = delete;

    // ---- Lifecycle ------------------------------------------------------------------------
    bool built() const { return graph_ != nullptr; }
    // Builds the graph if it does not exist yet (see the class comment).
    void build();
    // The context once built, else nullptr.
    webaudio::BaseAudioContext* context() const { return context_; }
    // Builds if needed, resumes a suspended real-time context, and raises the master to 0.8
    // with time constant `ramp`.
    void engage(double ramp = DEFAULT_MASTER_RAMP);
    // Lowers the master to 0 with time constant `ramp`; oscillators, sources and clocks go on.
    void standby(double ramp = DEFAULT_MASTER_RAMP);
    bool engaged() const override { return engaged_; }
    // A two-overtone bell on the ceremony bus (sounds whatever the master does).
    void bell(double freq, double delay = 0, double level = 0.11);

    // ---- The frame loop -------------------------------------------------------------------
    // Advances the amplitude follower; call once per frame before setBreath.
    void update();
    // Breath coupling with the breath clock's smoothed value (0 exhaled, 1 inhaled).
    void setBreath(double value01);
    // Smoothed output amplitude 0..1 for the lenses.
    double amp() const { return amp_; }
    // The analyser's time-domain frame (2048 floats) or an empty span before the graph exists.
    // The storage is reused between calls.
    std::span<const float> getWaveform();
    // The analyser's byte spectrum (1024 bins) or an empty span before the graph exists.
    std::span<const std::uint8_t> getSpectrum();
    // The bank voices that are on, the suite notes, then the sounding played voices, as the
    // lenses draw them. The storage is reused between calls.
    std::span<const VisualVoice> visualVoices();
    // nullopt before the graph exists.
    std::optional<ChainReading> chainReading() const;
    // nullopt with fewer than two active bank voices.
    std::optional<CoherenceReading> coherence() const;

    // ---- The bank -------------------------------------------------------------------------
    const std::array<BankVoice, BANK_SIZE>& voices() const { return voices_; }
    // Merges the patch into voice i (0..2) and moves its stack. Trusts its caller's ranges.
    void setVoice(int index, const VoicePatch& patch);
    void setVoiceWave(int index, std::string_view wave);
    // Semitones −24..24 (clamped), relative to the previous tune; returns the stored tune.
    double setMasterTune(double semitones);
    double masterTune() const { return masterTune_; }
    // The operator-drawn spectrum (at most 16 entries 0..1, never all silent).
    void setSculpt(std::span<const double> partials);
    const std::vector<double>& sculpt() const { return sculpt_; }

    // ---- The suite pool, bass and figuration ---------------------------------------------
    double carrierFrequency() const override { return voices_[0].freq; }
    void setSuiteSpread(double spread);
    double suiteSpread() const { return suiteSpread_; }
    void setSuiteChord(std::span<const double> freqs, double glide, bool bloom) override;
    void setSuiteChord(std::span<const double> freqs) {
        setSuiteChord(freqs, DEFAULT_SUITE_GLIDE, false);
    }
    std::span<const double> suiteFreqs() const override {
        return {suiteFreqs_.data(), suiteCount_};
    }
    void setSuiteWave(std::string_view wave);
    const std::string& suiteWave() const { return suiteWave_; }
    void setSuiteActive(bool on) override;
    bool suiteActive() const override { return suiteActive_; }
    void setBassNote(std::optional<double> freq) override;
    void figureNote(double freq, double dur, double level) override;
    void figureNote(double freq) { figureNote(freq, 0.5, 1); }
    void clickTick(bool accent) override;

    // ---- Mixing ---------------------------------------------------------------------------
    void setStemVolume(Stem stem, double volume);
    const StemVolumes& stems() const { return stems_; }
    double setClickLevel(double level);
    double clickLevel() const { return clickLevel_; }
    double setPlayLevel(double level);
    double playLevel() const { return playLevel_; }
    double setBalance(double balance);
    double balance() const { return balance_; }
    void setPlayMode(PlayMode mode) override;
    PlayMode playMode() const override { return playMode_; }
    double setMasterLevel(double level);
    double masterLevel() const { return masterLevel_; }
    double setAdaptiveGain(double gain);
    double adaptiveGain() const { return adaptiveGain_; }

    // ---- The beat -------------------------------------------------------------------------
    // Hz 0..40 (clamped; not a number is 0); 0 is off in every delivery.
    void setBeat(double hz);
    double beat() const { return beat_; }
    void setBeatMode(BeatMode mode);
    BeatMode beatMode() const { return beatMode_; }

    // ---- Timbre and space -----------------------------------------------------------------
    void setDetune(double cents);
    double detune() const { return detune_; }
    void setDrive(double drive);
    double drive() const { return drive_; }
    void setCutoff(double hz);
    double cutoff() const { return cutoff_; }
    void setResonance(double q);
    double resonance() const { return resonance_; }
    // 0.45..1 (clamped); returns the stored value.
    double setAdaptiveAperture(double mul);
    double adaptiveCutoffMul() const { return adaptiveCutoffMul_; }
    // The lowpass target the aperture is approaching now.
    ApertureTarget apertureTarget() const;
    void setChamber(double amount);
    double chamber() const { return chamber_; }
    // Asynchronous for recorded rooms: the room is decoded on a worker and installed from
    // update() if it is still the requested one; "synth" and unknown ids install the
    // synthesized room at once. A room that cannot be decoded leaves the previous one.
    void setChamberIR(std::string_view id);
    const std::string& chamberIR() const { return chamberIR_; }
    // The room whose impulse the convolver holds now; "custom" for a recording. A recorded room
    // whose file is missing holds the synthesized impulse under its own id. Empty before the
    // graph exists.
    const std::string& installedRoom() const { return installedRoom_; }
    // Waits for rooms still loading and installs the current one (offline renders, tests).
    void finishRoomLoads();
    void setEcho(double level);
    double echo() const { return echo_; }
    void setEchoTime(double seconds);
    double echoTime() const { return echoTime_; }
    // 0..1 (clamped).
    void setShimmer(double level);
    double shimmer() const { return shimmer_; }
    // From silence, the shimmer approaches target after `delay` seconds with τ ramp/3.
    void bloomShimmer(double target, double delay = 5, double ramp = 8);
    // The running cycle's hand on the chain for one step; nullopt releases to the base values.
    void applyPerf(const std::optional<PerfStep>& step, double stepDur = 0.25);
    double perfCutoffMul() const { return perfCutoffMul_; }
    // The harmonic fingerprint of a held note becomes the sculpt spectrum; nullopt when the
    // material has no stable pitch.
    std::optional<Partials> waveFromBuffer(const webaudio::AudioBuffer& buffer);
    // Decodes an encoded recording first (webaudio::EncodingError when it cannot).
    std::optional<Partials> waveFromRecording(std::span<const std::uint8_t> bytes);
    // The shaped recording becomes the room; chamberIR becomes "custom".
    void chamberFromBuffer(const webaudio::AudioBuffer& buffer);
    void chamberFromRecording(std::span<const std::uint8_t> bytes);

    // ---- Recorded sources: ambience layers, the bed, the line input's level ---------------
    // Builds the graph if needed; see AmbienceLayers for the claim rule.
    void ambienceAdd(std::string_view id, std::string_view url, double level = 0.5);
    void ambienceRemove(std::string_view id);
    void ambienceSetLevel(std::string_view id, double level);
    void ambienceClear();
    std::vector<AmbienceLayer> ambienceList() const { return ambience_.list(); }
    // Builds the graph if needed; loops `buffer` as the bed (see Bed::play).
    std::shared_ptr<webaudio::AudioBuffer> bedFromBuffer(
        std::shared_ptr<webaudio::AudioBuffer> buffer, std::string name = "capture");
    // Builds the graph if needed; decodes a copy of `bytes` on a worker, then plays it as the
    // bed; `done` hears whether it could be decoded.
    void loadBed(std::span<const std::uint8_t> bytes, std::string name = "bed",
                 std::function<void(bool)> done = {});
    void stopBed() { bed_.stop(); }
    double setBedLevel(double level) { return bed_.setLevel(level); }
    double bedLevel() const { return bed_.level(); }
    bool bedActive() const { return bed_.active(); }
    const std::string& bedName() const { return bed_.name(); }
    // ---- The live line input, the tape head and the preview ---------------------------------
    // Opens the line on `deviceId` (empty: the default input); builds the graph if needed.
    // Throws webaudio::InputOpenError (its errorClass() names the failure).
    void openInput(std::string_view deviceId = {});
    void closeInput() { input_.close(); }
    bool inputOpen() const { return input_.isOpen(); }
    const std::string& inputDeviceId() const { return input_.deviceId(); }
    // Throws core::TypeError "Input permission is required before listing devices." while the
    // line is closed.
    std::vector<webaudio::InputDevice> listInputDevices() { return input_.devices(); }
    // 0..1.5 (clamped) and stored; while the line is open the input gain approaches it (τ 0.1).
    double setInputLevel(double level) { return input_.setLevel(level, true); }
    // Stores the level without moving the input gain (an armed line that is not monitored).
    double storeInputLevel(double level) { return input_.setLevel(level, false); }
    // The input gain approaches 0 (τ 0.1); the stored level is kept.
    void silenceInput() { input_.silence(); }
    double inputLevel() const { return input_.level(); }
    // RMS of the raw line's current 1024-sample frame; 0 while closed.
    double inputMeter() { return input_.meter(); }
    // Records at least ceil(seconds × rate) frames of the raw line (opening the default input
    // when closed) and hands the buffer to `done` from the frame loop.
    void captureInput(double seconds, std::function<void(HeldBuffer)> done = {});
    const HeldBuffer& lastCapture() const { return input_.lastCapture(); }
    // Plays `buffer` once into the master at `level` (0..1), stopping an earlier preview;
    // false without a buffer.
    bool previewCapture(const HeldBuffer& buffer, double level = 0.85);
    void stopPreview() { preview_.stop(); }
    bool previewing() const { return preview_.previewing(); }
    // The tape head on the last stage (what leaves the instrument). startTape builds the graph
    // if needed and is false when the tape already runs; stopTape returns the take, or null
    // when nothing was caught.
    bool startTape();
    bool taping() const { return tape_ != nullptr && tape_->recording(); }
    HeldBuffer stopTape() { return tape_ != nullptr ? tape_->stop() : nullptr; }
    // The decoder every recorded asset but the rooms passes through.
    CompatibleAudioDecoder& assetDecoder() { return *assets_; }
    // Waits for rooms, layers and beds still loading and installs them (offline renders, tests).
    void finishLoads();

    // ---- Played instruments (keyboard, MIDI, named actions) ----------------------------------
    // One of the four synth waves or a material id, else throws std::invalid_argument
    // "unknown played instrument: " + id. Releases every played voice first; a recording still
    // decoding for the previous instrument never sounds.
    void setPlayedInstrument(std::string_view id) override;
    // The instrument chosen by a recipe or a player; nullopt until one is chosen.
    const std::optional<std::string>& playedInstrumentChoice() const { return playedChoice_; }
    // The chosen instrument; failing that the recorded pad's prophet1 while the pad flag is set,
    // else the synth instrument wearing voice A's wave, else sine.
    const PlayedInstrument& currentPlayed() const override;
    // One voice for MIDI `note` under `id` at the play bus; false when the graph is not built.
    bool playedNoteOn(std::string_view id, double note, double velocity = 0.8) override;
    bool playedNoteOff(std::string_view id) override;
    void releasePlayedVoices() override;
    // The same under the voice id "legacy:" + note.
    bool midiNoteOn(int note, double velocity = 0.8);
    bool midiNoteOff(int note);
    // Frequencies of every held played voice (loading ones too), in start order.
    std::vector<double> midiFreqs() const;
    const PlayedVoices& playedVoices() const { return played_; }

    // The recorded carrier pad: on builds the graph if needed, loads the prophet1 anchor nearest
    // voice A and swaps it in for the bank (the bank falls silent, τ 0.4; the pad rises to 0.5,
    // τ 0.6); off swaps back. While on, the pad's rate follows the carrier (τ 0.1) on the
    // register it started on.
    void setProphetReal(bool on);
    // A recipe's way: when the flag changes, switches the pad if the graph exists, else only
    // stores the flag (opening a moment never builds the graph); the pad then starts with the
    // graph.
    void applyProphetReal(bool on);
    bool prophetReal() const { return prophetReal_; }
    // The pad sounds (its recording arrived and it was not switched off since).
    bool prophetPadSounding() const { return padSource_ != nullptr; }
    // One struck prophet note at `freq` (voice A's frequency when absent), level 0..1, into the
    // bank bus. A manual gesture only.
    void strike(std::optional<double> freq = std::nullopt, double level = 0.6);

    // ---- The freeze looper (held layers on the freeze bus) ----------------------------------
    Looper& looper() { return looper_; }
    const Looper& looper() const { return looper_; }
    // The engine's names for the looper's operations (the looper's own documentation holds the
    // laws); callers outside the engine use these.
    int looperArm(std::optional<double> barLen = std::nullopt) { return looper_.arm(barLen); }
    bool looperArmPlayed(double barLen, int bars, std::optional<double> startDelay = std::nullopt) {
        return looper_.armPlayed(barLen, bars, startDelay);
    }
    int looperUndo() { return looper_.undo(); }
    void looperClear() { looper_.clear(); }
    // Anything but "lock" means free.
    FreezeMode setFreezeMode(std::string_view mode, std::optional<double> barLen = std::nullopt) {
        return looper_.setMode(mode == "lock" ? FreezeMode::Lock : FreezeMode::Free, barLen);
    }
    double setFreezeLevel(double level) { return looper_.setLevel(level); }
    TapeResult setFreezeTapeSemitones(double semitones) {
        return looper_.setTapeSemitones(semitones);
    }
    FreezeMonitor setFreezeMonitor(std::string_view mode) { return looper_.setMonitor(mode); }
    FreezeRoom setFreezeRoom(std::string_view mode) { return looper_.setRoom(mode); }
    std::vector<LooperLayerReading> looperLayers() const { return looper_.layers(); }

    // ---- Buses for the played voices, the sources and the looper (nullptr until built) ----
    webaudio::GainNode* playBus() const;
    webaudio::GainNode* bedBus() const;
    webaudio::GainNode* inputBus() const;
    webaudio::GainNode* ambienceBus() const;
    webaudio::GainNode* freezeBus() const;
    // Metronome ticks and previews enter here: after the room, before the analyser.
    webaudio::GainNode* masterBus() const;
    // The last stage before the destination (the safety limiter, or the true-peak ceiling behind
    // it): what the listener hears, for the tape head. Null until the signal path is built.
    webaudio::AudioNode* outputStage() const;

  private:
    struct Graph;
    struct Stack;
    struct RoomLoad;

    void buildGraph();
    void buildStack(Stack& stack, bool carrier, double freq, std::string_view wave, double level,
                    double pan, double driftSeed, webaudio::AudioNode& bus);
    void honourStoredChoices();
    double beatOffset() const;
    void applyStackWave(Stack& stack, std::string_view wave);
    void voiceChord(std::span<const double> previous, std::span<const double> freqs, double glide,
                    bool bloom);
    void applySuiteActive();
    void applyAperture();
    void applyPlayRouting(bool immediate);
    void applyBeat();
    void applyBeatMode();
    void startRoomLoad(const std::string& id);
    void installImpulse(const Impulse& impulse, std::string_view room);
    void pollRoomLoads(bool wait);
    void setShaperCurve(double drive);
    std::optional<Partials> fingerprint(double rate, std::span<const float> samples);
    void chamberFromChannels(double rate, std::span<const std::vector<float>> channels);
    double now() const;

    ContextProvider provider_;
    AudioEngineOptions options_;
    webaudio::BaseAudioContext* context_ = nullptr;
    std::unique_ptr<Graph> graph_;

    bool engaged_ = false;
    std::array<BankVoice, BANK_SIZE> voices_;
    double masterTune_ = 0;
    std::vector<double> sculpt_;
    double suiteSpread_ = DEFAULT_SUITE_SPREAD;
    bool suiteActive_ = false;
    std::array<double, SUITE_VOICES> suiteFreqs_{};
    std::size_t suiteCount_ = 0;
    bool chordPending_ = false;
    std::string suiteWave_ = "harmonic";
    bool bassHeld_ = false;
    double bassFreq_ = 68;
    StemVolumes stems_;
    double masterLevel_ = 1;
    double adaptiveGain_ = 1;
    double balance_ = 0;
    double playLevel_ = 1;
    PlayMode playMode_ = PlayMode::Field;
    double clickLevel_ = 0.7;
    double amp_ = 0;
    double breath_ = 0;
    bool breathGiven_ = false;

    double beat_ = 0;
    BeatMode beatMode_ = BeatMode::Binaural;

    double detune_ = 8;
    double drive_ = DEFAULT_DRIVE;
    double cutoff_ = 2600;
    double resonance_ = 0.8;
    double adaptiveCutoffMul_ = 1;
    double perfCutoffMul_ = 1;
    std::optional<double> perfDrive_;
    double chamber_ = 0.32;
    std::string chamberIR_ = "synth";
    std::string installedRoom_;
    double echo_ = 0.18;
    double echoTime_ = 0.375;
    double shimmer_ = 0;

    std::shared_ptr<CompatibleAudioDecoder> assets_;
    AmbienceLayers ambience_;
    Bed bed_;
    LineInput input_;
    std::unique_ptr<TapeHead> tape_;  // made on the first startTape, on the built context
    Preview preview_;
    void attachSources();

    std::optional<std::string> playedChoice_;
    bool prophetReal_ = false;
    std::shared_ptr<webaudio::AudioBufferSourceNode> padSource_;
    std::shared_ptr<webaudio::GainNode> padGain_;
    double padAnchorFreq_ = 0;
    std::uint64_t padRequest_ = 0;
    AnchorCache anchors_;
    PlayedVoices played_;
    Looper looper_;
    void startPad();
    void followCarrierWithPad(double freq);
    bool carrierSilenced() const { return prophetReal_; }

    std::shared_ptr<RoomLibrary> rooms_;
    std::vector<std::unique_ptr<RoomLoad>> roomLoads_;
    // The bank, the suite and at most 32 played voices.
    std::array<VisualVoice, BANK_SIZE + SUITE_VOICES + 32> visual_{};
};

}  // namespace tovu::engine

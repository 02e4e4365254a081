#pragma once
// Partitioned FFT convolution for the ConvolverNode (W3C Web Audio API).
//
// ConvolverKernel holds one prepared impulse response and the running state of its
// convolution. It is built on the control thread (partitioning, FFT planning, the standard's
// normalisation) and then processes on the render thread (realtime.h).
//
// Partitioning: non-uniform, zero latency. The first stage uses 128-frame blocks, exactly one
// render quantum, so its overlap-save output for the quantum just received is ready in the
// same call: a unit impulse at frame i comes out at frame i. Behind it, stages with block
// sizes growing fourfold (512, 2048, 8192, then 16384) cover later parts of the impulse; a
// stage of block size N only covers taps from N − 128 on, so its result is always ready
// before it is due. Six partitions per stage (the least that lets the next stage start at
// 2N − 256, which leaves it slack), the rest of a long tail in the largest stage. Every
// stage costs about the same FFT work per frame, so few stages cost less than many small
// ones, while the extra partitions cost only multiply-adds. All stages run
// inside process(), but a stage's work for one block (two forward FFTs, two multiply-
// accumulate and inverse FFT passes) is spread over the quanta its result is not yet due, so
// the large stages do not all land on one render quantum.
//
// Channel configurations (the standard's matrix; input channels beyond two are ignored, a
// mono input is treated as L = R, which gives the standard's mono rows):
//   impulse 1 ch:  outL = inL * h0,              outR = inR * h0
//   impulse 2 ch:  outL = inL * h0,              outR = inR * h1
//   impulse 4 ch:  outL = inL * h0 + inR * h2,   outR = inL * h1 + inR * h3
// The output is mono (only outL meaningful) when the input and the impulse are both mono;
// process() always writes both output channels.
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "webaudio/dsp/fft.h"

namespace tovu::webaudio::dsp {

inline constexpr int CONVOLVER_QUANTUM = 128;

// The standard's calculateNormalizationScale: the inverse RMS power of all channels, floored
// at MinPower = 0.000125, times GainCalibration 0.00125, times 44100 / sampleRate, halved for
// a 4-channel (true stereo) response.
float convolverNormalizationScale(std::span<const float* const> channels, std::size_t frames,
                                  float sampleRate);

class ConvolverKernel {
  public:
    // Control thread. `impulse` holds 1, 2 or 4 channel pointers of `frames` samples each
    // (frames ≥ 1). With `normalize` the response is scaled by convolverNormalizationScale;
    // without it the convolution uses the exact samples. Throws std::invalid_argument for an
    // unsupported channel count or an empty response.
    ConvolverKernel(std::span<const float* const> impulse, std::size_t frames, float sampleRate,
                    bool normalize);
    ~ConvolverKernel();
    ConvolverKernel(const ConvolverKernel&) = delete;
    ConvolverKernel& operator=(const ConvolverKernel&) = delete;

    int impulseChannels() const { return impulseChannels_; }
    std::size_t impulseFrames() const { return impulseFrames_; }
    // The factor applied to the response (1 when normalize was false).
    float scale() const { return scale_; }
    // 1 when both the input and the impulse are mono, otherwise 2.
    int outputChannels(int inputChannels) const;
    // Frames the output keeps ringing after the input falls silent.
    std::size_t tailFrames() const { return impulseFrames_; }

    // Render thread. `frames` must be a multiple of CONVOLVER_QUANTUM. `in` holds
    // `inputChannels` channels (0 means silence); `out` two channels, both always written.
    void process(const float* const* in, int inputChannels, float* const* out, int frames) noexcept;
    // Forgets all past input (silence from here on). Render or control thread, not both.
    void reset() noexcept;

  private:
    struct Stage;
    void processQuantum(const float* const* in, int inputChannels, float* const* out) noexcept;
    void runStep(Stage& stage, int step) noexcept;
    void forwardInput(Stage& stage, int channel) noexcept;
    void accumulateOutput(Stage& stage, int output) noexcept;

    int impulseChannels_;
    std::size_t impulseFrames_;
    float scale_;
    std::vector<std::unique_ptr<Stage>> stages_;
    int historySize_ = 0;           // per input channel, power of two
    int accumulatorSize_ = 0;       // per output channel, power of two
    FftBuffer<float> history_;      // [2][historySize_]
    FftBuffer<float> accumulator_;  // [2][accumulatorSize_]
    long long framesIn_ = 0;
};

// Swaps impulse responses on the render thread without a gap or a click.
//
// When a new kernel is installed over a running one, the input is cross-faded between them
// over FADE_FRAMES (the new room takes the input in, the old one lets go of it), and the old
// kernel keeps running on its faded input until its tail has rung out, so the old room decays
// naturally while the new one builds up. The first kernel (nothing installed before) starts at
// once, without a fade, as the standard's buffer assignment does. Installing null stops taking
// new input into the room (its tail still rings out). At most two rooms ring out at once; a
// further install waits in `pending` while the oldest ringing rooms are faded out over
// FADE_FRAMES.
//
// Ownership: kernels come in through install() and leave through takeRetired(); the switch
// never deletes one, so nothing is freed on the render thread. The owner must call
// takeRetired() after every process() until it returns null and free the kernels on the
// control thread.
class ConvolverSwitch {
  public:
    // 1024 frames ≈ 21 ms at 48 kHz: long enough that a changed direct sound does not click,
    // short enough to feel immediate.
    static constexpr int FADE_FRAMES = 1024;

    ConvolverSwitch() = default;
    ~ConvolverSwitch();
    ConvolverSwitch(const ConvolverSwitch&) = delete;
    ConvolverSwitch& operator=(const ConvolverSwitch&) = delete;

    // Render thread. A kernel still waiting from an earlier install is superseded and retired.
    void install(std::unique_ptr<ConvolverKernel> next) noexcept;
    // Render thread. Same contract as ConvolverKernel::process; silence when nothing runs.
    void process(const float* const* in, int inputChannels, float* const* out, int frames) noexcept;
    // Render thread. A kernel that is done with, or null.
    std::unique_ptr<ConvolverKernel> takeRetired() noexcept;

    const ConvolverKernel* current() const { return current_.get(); }
    // True while any room (current or ringing out) can still produce sound.
    bool ringing() const noexcept;

  private:
    enum class Mode { InputFadeOut, OutputFadeOut };
    struct Outgoing {
        std::unique_ptr<ConvolverKernel> kernel;
        Mode mode = Mode::InputFadeOut;
        long long position = 0;  // frames since the fade began
        long long lifetime = 0;  // frames until retirement
    };
    static constexpr int MAX_OUTGOING = 2;
    static constexpr int MAX_RETIRED = 8;

    void promotePending() noexcept;
    void retire(std::unique_ptr<ConvolverKernel> kernel) noexcept;
    void processQuantum(const float* const* in, int inputChannels, float* const* out) noexcept;

    std::unique_ptr<ConvolverKernel> current_;
    long long currentFadeIn_ = FADE_FRAMES;  // frames into the current kernel's input fade
    std::unique_ptr<ConvolverKernel> pending_;
    bool hasPending_ = false;
    Outgoing outgoing_[MAX_OUTGOING];
    std::unique_ptr<ConvolverKernel> retired_[MAX_RETIRED];
    int retiredCount_ = 0;
    float fadedInput_[2][CONVOLVER_QUANTUM] = {};
    float partial_[2][CONVOLVER_QUANTUM] = {};
};

}  // namespace tovu::webaudio::dsp

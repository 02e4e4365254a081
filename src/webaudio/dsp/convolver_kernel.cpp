#include "webaudio/dsp/convolver_kernel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "webaudio/dsp/clones.h"

namespace tovu::webaudio::dsp {

namespace {

// Beyond 16384-frame blocks the FFT grows faster than the saving on partitions, and one
// block's work has to fit comfortably inside a render quantum's time.
constexpr int MAX_BLOCK = 16384;
// Partitions per stage before the block size grows by STAGE_GROWTH: a stage of block N
// starts at 2N − 256 when the one before it has 2·STAGE_GROWTH − 2 partitions.
constexpr int STAGE_GROWTH = 4;
constexpr int PARTITIONS_PER_STAGE = 2 * STAGE_GROWTH - 2;

struct Path {
    int input;
    int impulse;
    int output;
};

// The standard's channel matrix, with a mono input already duplicated into L and R.
std::span<const Path> pathsFor(int impulseChannels) {
    static constexpr Path MONO[] = {{0, 0, 0}, {1, 0, 1}};
    static constexpr Path STEREO[] = {{0, 0, 0}, {1, 1, 1}};
    static constexpr Path TRUE_STEREO[] = {{0, 0, 0}, {1, 2, 0}, {0, 1, 1}, {1, 3, 1}};
    switch (impulseChannels) {
        case 1:
            return MONO;
        case 2:
            return STEREO;
        default:
            return TRUE_STEREO;
    }
}

int nextPowerOfTwo(long long n) {
    int p = 1;
    while (p < n) p <<= 1;
    return p;
}

}  // namespace

float convolverNormalizationScale(std::span<const float* const> channels, std::size_t frames,
                                  float sampleRate) {
    constexpr double GAIN_CALIBRATION = 0.00125;
    constexpr double GAIN_CALIBRATION_SAMPLE_RATE = 44100.0;
    constexpr double MIN_POWER = 0.000125;
    double power = 0.0;
    for (const float* channel : channels) {
        for (std::size_t i = 0; i < frames; ++i) power += double(channel[i]) * channel[i];
    }
    const double count = double(channels.size()) * double(frames);
    power = count > 0 ? std::sqrt(power / count) : 0.0;
    if (!std::isfinite(power) || power < MIN_POWER) power = MIN_POWER;
    double scale = GAIN_CALIBRATION / power;
    if (sampleRate > 0) scale *= GAIN_CALIBRATION_SAMPLE_RATE / sampleRate;
    if (channels.size() == 4) scale *= 0.5;
    return float(scale);
}

// One uniformly partitioned overlap-save convolver of block size n over the impulse taps
// [offset, offset + partitions·n). Spectra are stored split (real and imaginary planes) so the
// multiply-accumulate loop vectorises.
struct ConvolverKernel::Stage {
    int n;
    int partitions;
    long long offset;
    int bins;                               // n + 1
    int stride;                             // bins rounded up for alignment
    RealFft fft;                            // size 2n
    FftBuffer<float> impulseRe, impulseIm;  // [impulse channel][partition][stride]
    FftBuffer<float> inputRe, inputIm;      // [2][partition slot][stride]
    int newestSlot = 0;
    FftBuffer<float> time;          // 2n
    FftBuffer<Complex> spectrum;    // bins
    FftBuffer<float> sumRe, sumIm;  // stride
    // Quanta the block's result may be late: it is due from blockEnd − n + offset on, and
    // offset ≥ 2n − 256 leaves n/128 − 1 quanta of slack. A stage that starts later has more,
    // but its steps must still finish within one block, before the next block restarts them.
    int slack;
    long long blockEnd = 0;  // framesIn_ when the block being worked on completed
    long long startQuantum = 0;
    int stepsDone = STEPS;

    Stage(int blockSize, int partitionCount, long long firstTap, int impulseChannels)
        : n(blockSize),
          partitions(partitionCount),
          offset(firstTap),
          bins(blockSize + 1),
          stride(blockSize + 8),
          fft(2 * blockSize),
          impulseRe(std::size_t(impulseChannels) * partitionCount * stride),
          impulseIm(std::size_t(impulseChannels) * partitionCount * stride),
          inputRe(std::size_t(2) * partitionCount * stride),
          inputIm(std::size_t(2) * partitionCount * stride),
          time(std::size_t(2) * blockSize),
          spectrum(std::size_t(bins)),
          sumRe(std::size_t(stride)),
          sumIm(std::size_t(stride)),
          slack(std::min(int((firstTap - blockSize) / CONVOLVER_QUANTUM) + 1,
                         blockSize / CONVOLVER_QUANTUM - 1)) {}

    // The four steps of one block: forward FFT of input 0 and 1, then multiply-accumulate and
    // inverse FFT for output 0 and 1.
    static constexpr int STEPS = 4;
    // Quanta after the block's completion at which step j runs. Spreading the steps over the
    // slack keeps the large stages from all landing on the same render quantum.
    long long stepQuantum(int step) const {
        return slack < STEPS - 1 ? startQuantum : startQuantum + step * slack / STEPS;
    }

    std::size_t slotIndex(int channel, int slot) const {
        return (std::size_t(channel) * partitions + slot) * stride;
    }
};

ConvolverKernel::ConvolverKernel(std::span<const float* const> impulse, std::size_t frames,
                                 float sampleRate, bool normalize)
    : impulseChannels_(int(impulse.size())), impulseFrames_(frames), scale_(1.0f) {
    if (impulseChannels_ != 1 && impulseChannels_ != 2 && impulseChannels_ != 4) {
        throw std::invalid_argument("a convolver response has 1, 2 or 4 channels");
    }
    if (frames == 0) throw std::invalid_argument("a convolver response needs at least one frame");
    if (normalize) scale_ = convolverNormalizationScale(impulse, frames, sampleRate);

    const auto taps = static_cast<long long>(frames);
    long long offset = 0;
    int block = CONVOLVER_QUANTUM;
    while (offset < taps) {
        const long long remaining = taps - offset;
        int partitions = PARTITIONS_PER_STAGE;
        if (block == MAX_BLOCK || remaining <= static_cast<long long>(block) * partitions) {
            partitions = int((remaining + block - 1) / block);
        }
        stages_.push_back(std::make_unique<Stage>(block, partitions, offset, impulseChannels_));
        offset += static_cast<long long>(block) * partitions;
        block = std::min(block * STAGE_GROWTH, MAX_BLOCK);
    }

    // Partition spectra, with FFTW's inverse scale 1/(2n) and the normalisation folded in.
    for (auto& stage : stages_) {
        const float gain = scale_ / float(2 * stage->n);
        for (int c = 0; c < impulseChannels_; ++c) {
            for (int p = 0; p < stage->partitions; ++p) {
                std::fill(stage->time.data(), stage->time.data() + 2 * stage->n, 0.0f);
                const long long first = stage->offset + static_cast<long long>(p) * stage->n;
                const long long count = std::min<long long>(stage->n, taps - first);
                for (long long i = 0; i < count; ++i) {
                    stage->time[std::size_t(i)] = impulse[std::size_t(c)][first + i] * gain;
                }
                stage->fft.forward(stage->time.data(), stage->spectrum.data());
                const std::size_t base = stage->slotIndex(c, p);
                for (int b = 0; b < stage->bins; ++b) {
                    stage->impulseRe[base + b] = stage->spectrum[std::size_t(b)].real();
                    stage->impulseIm[base + b] = stage->spectrum[std::size_t(b)].imag();
                }
            }
        }
    }

    const Stage& last = *stages_.back();
    historySize_ = nextPowerOfTwo(3LL * last.n);
    accumulatorSize_ = nextPowerOfTwo(last.offset + CONVOLVER_QUANTUM + last.n);
    history_ = FftBuffer<float>(std::size_t(2) * historySize_);
    accumulator_ = FftBuffer<float>(std::size_t(2) * accumulatorSize_);
}

ConvolverKernel::~ConvolverKernel() = default;

int ConvolverKernel::outputChannels(int inputChannels) const {
    return (inputChannels <= 1 && impulseChannels_ == 1) ? 1 : 2;
}

void ConvolverKernel::reset() noexcept {
    std::fill(history_.data(), history_.data() + history_.size(), 0.0f);
    std::fill(accumulator_.data(), accumulator_.data() + accumulator_.size(), 0.0f);
    for (auto& stage : stages_) {
        std::fill(stage->inputRe.data(), stage->inputRe.data() + stage->inputRe.size(), 0.0f);
        std::fill(stage->inputIm.data(), stage->inputIm.data() + stage->inputIm.size(), 0.0f);
        stage->stepsDone = Stage::STEPS;
    }
    framesIn_ = 0;
}

void ConvolverKernel::process(const float* const* in, int inputChannels, float* const* out,
                              int frames) noexcept {
    const float* quantumIn[2];
    float* quantumOut[2];
    for (int done = 0; done + CONVOLVER_QUANTUM <= frames; done += CONVOLVER_QUANTUM) {
        for (int c = 0; c < 2; ++c) {
            quantumIn[c] = c < inputChannels ? in[c] + done : nullptr;
            quantumOut[c] = out[c] + done;
        }
        processQuantum(quantumIn, inputChannels, quantumOut);
    }
}

void ConvolverKernel::processQuantum(const float* const* in, int inputChannels,
                                     float* const* out) noexcept {
    const int historyMask = historySize_ - 1;
    const int start = int(framesIn_ & historyMask);
    for (int c = 0; c < 2; ++c) {
        float* history = history_.data() + std::size_t(c) * historySize_;
        const float* source = inputChannels <= 0 ? nullptr : in[std::min(c, inputChannels - 1)];
        if (source) {
            std::memcpy(history + start, source, sizeof(float) * CONVOLVER_QUANTUM);
        } else {
            std::memset(history + start, 0, sizeof(float) * CONVOLVER_QUANTUM);
        }
    }
    framesIn_ += CONVOLVER_QUANTUM;

    const long long quantum = framesIn_ / CONVOLVER_QUANTUM;
    for (auto& stage : stages_) {
        if (framesIn_ % stage->n == 0) {
            stage->blockEnd = framesIn_;
            stage->startQuantum = quantum;
            stage->stepsDone = 0;
        }
        while (stage->stepsDone < Stage::STEPS && stage->stepQuantum(stage->stepsDone) <= quantum) {
            runStep(*stage, stage->stepsDone++);
        }
    }

    const int accumulatorMask = accumulatorSize_ - 1;
    const int readAt = int((framesIn_ - CONVOLVER_QUANTUM) & accumulatorMask);
    for (int c = 0; c < 2; ++c) {
        float* accumulator = accumulator_.data() + std::size_t(c) * accumulatorSize_;
        std::memcpy(out[c], accumulator + readAt, sizeof(float) * CONVOLVER_QUANTUM);
        std::memset(accumulator + readAt, 0, sizeof(float) * CONVOLVER_QUANTUM);
    }
}

void ConvolverKernel::runStep(Stage& stage, int step) noexcept {
    if (step < 2) {
        forwardInput(stage, step);
    } else {
        accumulateOutput(stage, step - 2);
    }
}

// Spectrum of the block's 2n-frame window of one input channel into the newest slot.
void ConvolverKernel::forwardInput(Stage& stage, int channel) noexcept {
    const int window = 2 * stage.n;
    if (channel == 0) stage.newestSlot = (stage.newestSlot + 1) % stage.partitions;
    const float* history = history_.data() + std::size_t(channel) * historySize_;
    const int historyMask = historySize_ - 1;
    const int first = int((stage.blockEnd - window) & historyMask);
    const int head = std::min(window, historySize_ - first);
    std::memcpy(stage.time.data(), history + first, sizeof(float) * head);
    std::memcpy(stage.time.data() + head, history, sizeof(float) * (window - head));
    stage.fft.forward(stage.time.data(), stage.spectrum.data());
    const std::size_t base = stage.slotIndex(channel, stage.newestSlot);
    for (int b = 0; b < stage.bins; ++b) {
        stage.inputRe[base + b] = stage.spectrum[std::size_t(b)].real();
        stage.inputIm[base + b] = stage.spectrum[std::size_t(b)].imag();
    }
}

namespace {

// One product of the multiply-accumulate: an input spectrum and a response partition.
struct Term {
    const float* xr;
    const float* xi;
    const float* hr;
    const float* hi;
};

// sum += a·b over `bins` complex values in split form. Built twice, for AVX2 and for the
// baseline, chosen at load time; lane by lane the operations are the same, so both give the
// same sums.
TOVU_AVX2_CLONES void multiplyAccumulate(float* __restrict sumRe, float* __restrict sumIm,
                                         const float* __restrict xr, const float* __restrict xi,
                                         const float* __restrict hr, const float* __restrict hi,
                                         int bins) {
    for (int k = 0; k < bins; ++k) {
        sumRe[k] += xr[k] * hr[k] - xi[k] * hi[k];
        sumIm[k] += xr[k] * hi[k] + xi[k] * hr[k];
    }
}

// The same for two products at once, which halves the loads and stores of the sums.
TOVU_AVX2_CLONES void multiplyAccumulate(float* __restrict sumRe, float* __restrict sumIm,
                                         const Term& a, const Term& b, int bins) {
    const float* __restrict ar = a.xr;
    const float* __restrict ai = a.xi;
    const float* __restrict ahr = a.hr;
    const float* __restrict ahi = a.hi;
    const float* __restrict br = b.xr;
    const float* __restrict bi = b.xi;
    const float* __restrict bhr = b.hr;
    const float* __restrict bhi = b.hi;
    for (int k = 0; k < bins; ++k) {
        sumRe[k] += (ar[k] * ahr[k] - ai[k] * ahi[k]) + (br[k] * bhr[k] - bi[k] * bhi[k]);
        sumIm[k] += (ar[k] * ahi[k] + ai[k] * ahr[k]) + (br[k] * bhi[k] + bi[k] * bhr[k]);
    }
}

}  // namespace

// Σ over partitions of input spectra × response spectra for one output, back to the time
// domain and into the output accumulator.
void ConvolverKernel::accumulateOutput(Stage& stage, int output) noexcept {
    const int n = stage.n;
    float* sumRe = stage.sumRe.data();
    float* sumIm = stage.sumIm.data();
    std::fill(sumRe, sumRe + stage.stride, 0.0f);
    std::fill(sumIm, sumIm + stage.stride, 0.0f);
    // The newest input spectrum meets the first response partition.
    const auto term = [&stage](const Path& path, int p) {
        const int slot = (stage.newestSlot - p + stage.partitions) % stage.partitions;
        return Term{stage.inputRe.data() + stage.slotIndex(path.input, slot),
                    stage.inputIm.data() + stage.slotIndex(path.input, slot),
                    stage.impulseRe.data() + stage.slotIndex(path.impulse, p),
                    stage.impulseIm.data() + stage.slotIndex(path.impulse, p)};
    };
    for (const Path& path : pathsFor(impulseChannels_)) {
        if (path.output != output) continue;
        int p = 0;
        for (; p + 2 <= stage.partitions; p += 2) {
            multiplyAccumulate(sumRe, sumIm, term(path, p), term(path, p + 1), stage.bins);
        }
        if (p < stage.partitions) {
            const Term a = term(path, p);
            multiplyAccumulate(sumRe, sumIm, a.xr, a.xi, a.hr, a.hi, stage.bins);
        }
    }
    for (int b = 0; b < stage.bins; ++b) stage.spectrum[std::size_t(b)] = {sumRe[b], sumIm[b]};
    stage.fft.inverse(stage.spectrum.data(), stage.time.data());

    // The block spans [blockEnd − n, blockEnd); through taps starting at `offset` it is due
    // from blockEnd − n + offset on. Overlap-save: the last n samples of the 2n-point circular
    // result are the linear ones.
    const int accumulatorMask = accumulatorSize_ - 1;
    const int writeAt = int((stage.blockEnd - n + stage.offset) & accumulatorMask);
    float* accumulator = accumulator_.data() + std::size_t(output) * accumulatorSize_;
    const float* result = stage.time.data() + n;
    const int head = std::min(n, accumulatorSize_ - writeAt);
    for (int i = 0; i < head; ++i) accumulator[writeAt + i] += result[i];
    for (int i = head; i < n; ++i) accumulator[i - head] += result[i];
}

// ---------------------------------------------------------------------------------------------

ConvolverSwitch::~ConvolverSwitch() = default;

void ConvolverSwitch::install(std::unique_ptr<ConvolverKernel> next) noexcept {
    if (hasPending_ && pending_) retire(std::move(pending_));
    pending_ = std::move(next);
    hasPending_ = true;
}

std::unique_ptr<ConvolverKernel> ConvolverSwitch::takeRetired() noexcept {
    if (retiredCount_ == 0) return nullptr;
    return std::move(retired_[--retiredCount_]);
}

bool ConvolverSwitch::ringing() const noexcept {
    if (current_ || hasPending_) return true;
    for (const Outgoing& o : outgoing_) {
        if (o.kernel) return true;
    }
    return false;
}

void ConvolverSwitch::retire(std::unique_ptr<ConvolverKernel> kernel) noexcept {
    if (!kernel) return;
    // The owner drains after every quantum, so this never fills; should it, the kernel is
    // leaked rather than freed here on the render thread.
    if (retiredCount_ == MAX_RETIRED) {
        (void)kernel.release();
        return;
    }
    retired_[retiredCount_++] = std::move(kernel);
}

void ConvolverSwitch::promotePending() noexcept {
    if (!hasPending_) return;
    if (!current_) {
        current_ = std::move(pending_);
        hasPending_ = false;
        currentFadeIn_ = FADE_FRAMES;  // nothing to cross-fade from
        return;
    }
    Outgoing* free = nullptr;
    for (Outgoing& o : outgoing_) {
        if (!o.kernel) {
            free = &o;
            break;
        }
    }
    if (!free) {
        // Too many rooms at once: fade the ringing ones out and try again next quantum.
        for (Outgoing& o : outgoing_) {
            if (o.mode != Mode::OutputFadeOut) {
                o.mode = Mode::OutputFadeOut;
                o.position = 0;
                o.lifetime = FADE_FRAMES;
            }
        }
        return;
    }
    free->kernel = std::move(current_);
    free->mode = Mode::InputFadeOut;
    free->position = 0;
    free->lifetime =
        FADE_FRAMES + static_cast<long long>(free->kernel->tailFrames()) + CONVOLVER_QUANTUM;
    current_ = std::move(pending_);
    hasPending_ = false;
    currentFadeIn_ = current_ ? 0 : FADE_FRAMES;
}

void ConvolverSwitch::process(const float* const* in, int inputChannels, float* const* out,
                              int frames) noexcept {
    const float* quantumIn[2] = {nullptr, nullptr};
    float* quantumOut[2];
    for (int done = 0; done + CONVOLVER_QUANTUM <= frames; done += CONVOLVER_QUANTUM) {
        for (int c = 0; c < 2; ++c) {
            if (c < inputChannels) quantumIn[c] = in[c] + done;
            quantumOut[c] = out[c] + done;
        }
        processQuantum(quantumIn, std::min(inputChannels, 2), quantumOut);
    }
}

void ConvolverSwitch::processQuantum(const float* const* in, int inputChannels,
                                     float* const* out) noexcept {
    promotePending();
    const int n = CONVOLVER_QUANTUM;
    for (int c = 0; c < 2; ++c) std::memset(out[c], 0, sizeof(float) * n);
    float* faded[2] = {fadedInput_[0], fadedInput_[1]};
    float* partial[2] = {partial_[0], partial_[1]};

    auto addPartial = [&](float gainStart, float gainStep) {
        for (int c = 0; c < 2; ++c) {
            for (int i = 0; i < n; ++i) {
                out[c][i] += partial[c][i] * std::max(gainStart + gainStep * float(i), 0.0f);
            }
        }
    };
    // Input scaled by a linear ramp from position/FADE (rising or falling), clamped to [0, 1].
    auto fadeInput = [&](long long position, bool rising) {
        for (int c = 0; c < inputChannels; ++c) {
            for (int i = 0; i < n; ++i) {
                float g = std::clamp(float(position + i) / FADE_FRAMES, 0.0f, 1.0f);
                faded[c][i] = in[c][i] * (rising ? g : 1.0f - g);
            }
        }
    };

    if (current_) {
        if (currentFadeIn_ >= FADE_FRAMES) {
            current_->process(in, inputChannels, out, n);
        } else {
            fadeInput(currentFadeIn_, true);
            current_->process(faded, inputChannels, out, n);
            currentFadeIn_ += n;
        }
    }

    for (Outgoing& o : outgoing_) {
        if (!o.kernel) continue;
        if (o.mode == Mode::InputFadeOut) {
            if (o.position < FADE_FRAMES) {
                fadeInput(o.position, false);
                o.kernel->process(faded, inputChannels, partial, n);
            } else {
                o.kernel->process(nullptr, 0, partial, n);
            }
            addPartial(1.0f, 0.0f);
        } else {
            // The input already belongs to the newer rooms; only the output is faded.
            o.kernel->process(nullptr, 0, partial, n);
            addPartial(1.0f - float(o.position) / FADE_FRAMES, -1.0f / FADE_FRAMES);
        }
        o.position += n;
        if (o.position >= o.lifetime) retire(std::move(o.kernel));
    }
}

}  // namespace tovu::webaudio::dsp

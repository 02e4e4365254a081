#include "webaudio/oscillator_node.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "core/errors.h"
#include "webaudio/base_audio_context.h"
#include "webaudio/dsp/phase_steps.h"
#include "webaudio/errors.h"

namespace tovu::webaudio {
namespace {

constexpr int32_t COMMAND_TABLES = 1;
// ±1200·log2(FLT_MAX): the standard's detune range.
constexpr float DETUNE_LIMIT = 153600.0f;

using TablesHolder = std::shared_ptr<const WaveTables>;

// Linear interpolation in a table of TABLE_SIZE + 1 samples (the guard repeats sample 0):
// y[i] = t[k] + f·(t[k + 1] − t[k]) for the frames' indices k and fractions f.
void readTablePortable(const float* t, const int32_t* index, const float* fraction, float* y,
                       int from, int to) {
    for (int i = from; i < to; ++i) {
        const float* e = t + index[i];
        y[i] = e[0] + fraction[i] * (e[1] - e[0]);
    }
}

#if defined(__x86_64__)
// The same, eight frames at a time with AVX2 gathers. The arithmetic is the same three
// operations in the same order (no fused multiply-add), so both give identical samples.
__attribute__((target("avx2"))) void readTableAvx2(const float* t, const int32_t* index,
                                                   const float* fraction, float* y, int from,
                                                   int to) {
    int i = from;
    for (; i + 8 <= to; i += 8) {
        const __m256i k = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(index + i));
        const __m256 a = _mm256_i32gather_ps(t, k, 4);
        const __m256 b = _mm256_i32gather_ps(t + 1, k, 4);
        const __m256 f = _mm256_loadu_ps(fraction + i);
        _mm256_storeu_ps(y + i, _mm256_add_ps(a, _mm256_mul_ps(f, _mm256_sub_ps(b, a))));
    }
    readTablePortable(t, index, fraction, y, i, to);
}

bool cpuHasAvx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
#else
bool cpuHasAvx2() {
    return false;
}
#endif

class OscillatorProcessor final : public ScheduledSourceProcessor {
  public:
    explicit OscillatorProcessor(double sampleRate)
        : ScheduledSourceProcessor(1, ChannelConfig{}),
          nyquist_(sampleRate / 2),
          phaseScale_(4294967296.0 / sampleRate),
          gather_(cpuHasAvx2()) {}

    ~OscillatorProcessor() override { delete holder_; }

    void handleCommand(const RenderMessage& m, RenderServices& services) noexcept override {
        if (m.op != COMMAND_TABLES) {
            ScheduledSourceProcessor::handleCommand(m, services);
            return;
        }
        if (holder_ != nullptr) services.dispose(makeDisposable(holder_));
        holder_ = static_cast<TablesHolder*>(m.payload.object);
    }

    void process(const RenderQuantum& q) noexcept override {
        AudioBus& out = output(0);
        out.channels = 1;
        float* y = out.channel(0);
        int from = 0, to = 0;
        if (holder_ == nullptr || !playingRange(q, from, to)) from = to = q.frames;
        std::fill(y, y + from, 0.0f);
        std::fill(y + to, y + q.frames, 0.0f);
        if (from < to) render(y, from, to);
        checkEnded(q);
    }

  private:
    static constexpr int SHIFT = 32 - WaveTables::TABLE_BITS;
    static constexpr uint32_t FRACTION_MASK = (1u << SHIFT) - 1;
    static constexpr float FRACTION = 1.0f / static_cast<float>(1u << SHIFT);

    double limit(double f) const { return std::clamp(f, -nyquist_, nyquist_); }

    void render(float* y, int from, int to) {
        const WaveTables& tables = **holder_;
        const ParamTimeline& frequency = param(0);
        const ParamTimeline& detune = param(1);
        if (frequency.isConstant() && detune.isConstant()) {
            const double f =
                limit(frequency.firstValue() * std::exp2(detune.firstValue() / 1200.0));
            const auto step = static_cast<uint32_t>(dsp::roundHalfAwayFromZero(f * phaseScale_));
            // Table positions first, in a pass that vectorises; the table reads after it.
            uint32_t phase = phase_;
            for (int i = from; i < to; ++i, phase += step) {
                index_[static_cast<size_t>(i)] = static_cast<int32_t>(phase >> SHIFT);
                fraction_[static_cast<size_t>(i)] =
                    static_cast<float>(static_cast<int32_t>(phase & FRACTION_MASK)) * FRACTION;
            }
            phase_ = phase;
            readTable(tables.table(tables.tableFor(f)), y, from, to);
            return;
        }
        const float* fv = frequency.values();
        const float* dv = detune.values();
        double peak = 0;
        if (detune.isConstant()) {
            // A fixed detune (the unison pair's) is one factor for the whole quantum.
            const double factor = dv[0] == 0.0f ? 1.0 : std::exp2(dv[0] / 1200.0);
            peak = phaseSteps(fv, factor, from, to);
        } else {
            for (int i = from; i < to; ++i) {
                const double f = limit(fv[i] * std::exp2(dv[i] / 1200.0));
                steps_[static_cast<size_t>(i)] =
                    static_cast<uint32_t>(dsp::roundHalfAwayFromZero(f * phaseScale_));
                peak = std::max(peak, std::fabs(f));
            }
        }
        uint32_t phase = phase_;
        for (int i = from; i < to; ++i) {
            index_[static_cast<size_t>(i)] = static_cast<int32_t>(phase >> SHIFT);
            fraction_[static_cast<size_t>(i)] =
                static_cast<float>(static_cast<int32_t>(phase & FRACTION_MASK)) * FRACTION;
            phase += steps_[static_cast<size_t>(i)];
        }
        phase_ = phase;
        readTable(tables.table(tables.tableFor(peak)), y, from, to);
    }

    double phaseSteps(const float* fv, double factor, int from, int to) {
#if defined(__x86_64__)
        if (gather_)
            return dsp::phaseStepsAvx2(fv, factor, nyquist_, phaseScale_, steps_.data(), from, to);
#endif
        return dsp::phaseStepsPortable(fv, factor, nyquist_, phaseScale_, steps_.data(), from, to);
    }

    void readTable(const float* t, float* y, int from, int to) const {
#if defined(__x86_64__)
        if (gather_) {
            readTableAvx2(t, index_.data(), fraction_.data(), y, from, to);
            return;
        }
#endif
        readTablePortable(t, index_.data(), fraction_.data(), y, from, to);
    }

    double nyquist_;
    double phaseScale_;  // 2^32 / sampleRate: phase steps per Hz
    uint32_t phase_ = 0;
    TablesHolder* holder_ = nullptr;
    std::array<uint32_t, RENDER_QUANTUM_FRAMES> steps_{};
    bool gather_;  // the CPU has AVX2: table reads by gathers
    std::array<int32_t, RENDER_QUANTUM_FRAMES> index_{};
    std::array<float, RENDER_QUANTUM_FRAMES> fraction_{};
};

}  // namespace

OscillatorNode::OscillatorNode(BaseAudioContext& context)
    : AudioScheduledSourceNode(context, 0, 1, ChannelConfig{}) {
    const float nyquist = context.sampleRate() / 2;
    auto processor = std::make_unique<OscillatorProcessor>(context.sampleRate());
    frequency_ = makeParam(*processor, ParamDescriptor{440.0f, -nyquist, nyquist, true});
    detune_ = makeParam(*processor, ParamDescriptor{0.0f, -DETUNE_LIMIT, DETUNE_LIMIT, true});
    install(std::move(processor));
    sendTables(context.builtInWave(static_cast<int>(OscillatorType::Sine)));
}

void OscillatorNode::sendTables(std::shared_ptr<const WaveTables> tables) {
    sendCommand(COMMAND_TABLES, {}, makeDisposable(new TablesHolder(std::move(tables))));
}

void OscillatorNode::setType(OscillatorType type) {
    if (type == OscillatorType::Custom) {
        throw InvalidStateError("OscillatorNode.type: use setPeriodicWave for a custom wave");
    }
    type_ = type;
    sendTables(context().builtInWave(static_cast<int>(type)));
}

void OscillatorNode::setType(const std::string& name) {
    static const std::pair<const char*, OscillatorType> NAMES[] = {
        {"sine", OscillatorType::Sine},
        {"square", OscillatorType::Square},
        {"sawtooth", OscillatorType::Sawtooth},
        {"triangle", OscillatorType::Triangle}};
    for (const auto& [n, t] : NAMES) {
        if (name == n) {
            setType(t);
            return;
        }
    }
    throw core::TypeError("OscillatorNode.type: unknown type " + name);
}

void OscillatorNode::setPeriodicWave(const PeriodicWave& wave) {
    type_ = OscillatorType::Custom;
    sendTables(wave.tables());
}

}  // namespace tovu::webaudio

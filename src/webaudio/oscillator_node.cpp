#include "webaudio/oscillator_node.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/errors.h"
#include "webaudio/base_audio_context.h"
#include "webaudio/errors.h"

namespace tovu::webaudio {
namespace {

constexpr int32_t COMMAND_TABLES = 1;
// ±1200·log2(FLT_MAX): the standard's detune range.
constexpr float DETUNE_LIMIT = 153600.0f;

using TablesHolder = std::shared_ptr<const WaveTables>;

class OscillatorProcessor final : public ScheduledSourceProcessor {
  public:
    explicit OscillatorProcessor(double sampleRate)
        : ScheduledSourceProcessor(1, ChannelConfig{}),
          nyquist_(sampleRate / 2),
          phaseScale_(4294967296.0 / sampleRate) {}

    ~OscillatorProcessor() override { delete holder_; }

    void handleCommand(const RenderMessage& m, RenderServices& services) override {
        if (m.op != COMMAND_TABLES) {
            ScheduledSourceProcessor::handleCommand(m, services);
            return;
        }
        if (holder_ != nullptr) services.dispose(makeDisposable(holder_));
        holder_ = static_cast<TablesHolder*>(m.payload.object);
    }

    void process(const RenderQuantum& q) override {
        AudioBus& out = output(0);
        out.clear(1);
        int from = 0, to = 0;
        if (holder_ != nullptr && playingRange(q, from, to)) render(out.channel(0), from, to);
        checkEnded(q);
    }

  private:
    double limit(double f) const { return std::clamp(f, -nyquist_, nyquist_); }

    void render(float* y, int from, int to) {
        const WaveTables& tables = **holder_;
        const ParamTimeline& frequency = param(0);
        const ParamTimeline& detune = param(1);
        constexpr int SHIFT = 32 - WaveTables::TABLE_BITS;
        constexpr float FRACTION = 1.0f / static_cast<float>(1u << SHIFT);
        if (frequency.isConstant() && detune.isConstant()) {
            const double f =
                limit(frequency.firstValue() * std::exp2(detune.firstValue() / 1200.0));
            const float* t = tables.table(tables.tableFor(f));
            const auto step =
                static_cast<uint32_t>(static_cast<int64_t>(std::llround(f * phaseScale_)));
            uint32_t phase = phase_;
            for (int i = from; i < to; ++i, phase += step) {
                const uint32_t k = phase >> SHIFT;
                const float x = static_cast<float>(phase & ((1u << SHIFT) - 1)) * FRACTION;
                y[i] = t[k] + x * (t[k + 1] - t[k]);
            }
            phase_ = phase;
            return;
        }
        const float* fv = frequency.values();
        const float* dv = detune.values();
        double peak = 0;
        for (int i = from; i < to; ++i) {
            const double f = detune.isConstant() && dv[0] == 0.0f
                                 ? limit(fv[i])
                                 : limit(fv[i] * std::exp2(dv[i] / 1200.0));
            steps_[static_cast<size_t>(i)] =
                static_cast<uint32_t>(static_cast<int64_t>(std::llround(f * phaseScale_)));
            peak = std::max(peak, std::fabs(f));
        }
        const float* t = tables.table(tables.tableFor(peak));
        uint32_t phase = phase_;
        for (int i = from; i < to; ++i) {
            const uint32_t k = phase >> SHIFT;
            const float x = static_cast<float>(phase & ((1u << SHIFT) - 1)) * FRACTION;
            y[i] = t[k] + x * (t[k + 1] - t[k]);
            phase += steps_[static_cast<size_t>(i)];
        }
        phase_ = phase;
    }

    double nyquist_;
    double phaseScale_;  // 2^32 / sampleRate: phase steps per Hz
    uint32_t phase_ = 0;
    TablesHolder* holder_ = nullptr;
    std::array<uint32_t, RENDER_QUANTUM_FRAMES> steps_{};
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

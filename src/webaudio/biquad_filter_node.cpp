/*
 * Turns a filter type, frequency, Q and gain into normalized second-order coefficients and runs
 * them on the render thread. The node creates four parameters in the order frequency, detune, Q
 * and gain, which the processor reads as param(0) to param(3); type changes travel as a command.
 * Each quantum, the processor computes coefficients once when all four parameters are constant, or
 * per frame through a cache otherwise, and filters each channel with its own history.
 * getFrequencyResponse evaluates the same coefficients on the control thread.
 */
#include "webaudio/biquad_filter_node.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <numbers>

#include "core/errors.h"
#include "webaudio/base_audio_context.h"
#include "webaudio/errors.h"

namespace tovu::webaudio {

BiquadShape biquadShape(double q, double gainDb) {
    BiquadShape shape;
    shape.q = q;
    // A is the square root of the linear gain: 6 dB gives A ≈ 1.413 and A² ≈ 1.995, the plain gain
    // the degenerate cases below return.
    shape.A = std::pow(10.0, gainDb / 40);
    shape.sqrtA = std::sqrt(shape.A);
    // Lowpass and highpass read Q in decibels: q = 1 gives a linear Q of about 1.122, and q = 0
    // gives 1.
    shape.qLinear = std::pow(10.0, q / 20);
    return shape;
}

BiquadCoefficients biquadCoefficients(BiquadFilterType type, double sampleRate, double frequency,
                                      double q, double gainDb) {
    return biquadCoefficients(type, sampleRate, frequency, biquadShape(q, gainDb));
}

BiquadCoefficients biquadCoefficients(BiquadFilterType type, double sampleRate, double frequency,
                                      const BiquadShape& shape) {
    const double nyquist = sampleRate / 2;
    // Frequencies beyond Nyquist are clamped to it, so the f0 >= nyquist branches below also catch
    // requests above Nyquist; negative ones become 0.
    const double f0 = std::clamp(frequency, 0.0, nyquist);
    const double w0 = 2 * std::numbers::pi * f0 / sampleRate;
    const double cosw = std::cos(w0), sinw = std::sin(w0);
    const double q = shape.q, A = shape.A;
    // alphaQ treats Q as a plain ratio and serves bandpass, notch, allpass and peaking; alphaQdB
    // uses the decibel reading for lowpass and highpass.
    const double alphaQ = sinw / (2 * q);
    const double alphaQdB = sinw / (2 * shape.qLinear);
    const double alphaS = sinw / 2 * std::sqrt(2.0);  // (A + 1/A)(1/S − 1) + 2 with S = 1
    double b0 = 1, b1 = 0, b2 = 0, a0 = 1, a1 = 0, a2 = 0;
    switch (type) {
        case BiquadFilterType::Lowpass:
            if (f0 >= nyquist) return {};  // a wire
            b0 = (1 - cosw) / 2, b1 = 1 - cosw, b2 = (1 - cosw) / 2;
            a0 = 1 + alphaQdB, a1 = -2 * cosw, a2 = 1 - alphaQdB;
            break;
        case BiquadFilterType::Highpass:
            if (f0 >= nyquist) return {0, 0, 0, 0, 0};
            b0 = (1 + cosw) / 2, b1 = -(1 + cosw), b2 = (1 + cosw) / 2;
            a0 = 1 + alphaQdB, a1 = -2 * cosw, a2 = 1 - alphaQdB;
            break;
        case BiquadFilterType::Bandpass:
            // A bandpass centred on 0 Hz or Nyquist is silent; with Q at or below 0 it passes the
            // input unchanged.
            if (f0 <= 0 || f0 >= nyquist) return {0, 0, 0, 0, 0};
            if (q <= 0) return {};
            b0 = alphaQ, b1 = 0, b2 = -alphaQ;
            a0 = 1 + alphaQ, a1 = -2 * cosw, a2 = 1 - alphaQ;
            break;
        case BiquadFilterType::Notch:
            if (f0 <= 0 || f0 >= nyquist) return {};
            if (q <= 0) return {0, 0, 0, 0, 0};
            b0 = 1, b1 = -2 * cosw, b2 = 1;
            a0 = 1 + alphaQ, a1 = -2 * cosw, a2 = 1 - alphaQ;
            break;
        case BiquadFilterType::Allpass:
            if (f0 <= 0 || f0 >= nyquist) return {};
            if (q <= 0) return {-1, 0, 0, 0, 0};
            b0 = 1 - alphaQ, b1 = -2 * cosw, b2 = 1 + alphaQ;
            a0 = 1 + alphaQ, a1 = -2 * cosw, a2 = 1 - alphaQ;
            break;
        case BiquadFilterType::Peaking:
            if (f0 <= 0 || f0 >= nyquist) return {};
            // A peak with Q at or below 0 becomes a plain gain of A², i.e. 10^(gainDb/20).
            if (q <= 0) return {A * A, 0, 0, 0, 0};
            b0 = 1 + alphaQ * A, b1 = -2 * cosw, b2 = 1 - alphaQ * A;
            a0 = 1 + alphaQ / A, a1 = -2 * cosw, a2 = 1 - alphaQ / A;
            break;
        case BiquadFilterType::Lowshelf: {
            // A low shelf at Nyquist boosts everything, so it is a plain gain; at 0 Hz it is a
            // wire. The high shelf mirrors both cases.
            if (f0 >= nyquist) return {A * A, 0, 0, 0, 0};
            if (f0 <= 0) return {};
            const double k = 2 * shape.sqrtA * alphaS;
            b0 = A * ((A + 1) - (A - 1) * cosw + k);
            b1 = 2 * A * ((A - 1) - (A + 1) * cosw);
            b2 = A * ((A + 1) - (A - 1) * cosw - k);
            a0 = (A + 1) + (A - 1) * cosw + k;
            a1 = -2 * ((A - 1) + (A + 1) * cosw);
            a2 = (A + 1) + (A - 1) * cosw - k;
            break;
        }
        case BiquadFilterType::Highshelf: {
            if (f0 >= nyquist) return {};
            if (f0 <= 0) return {A * A, 0, 0, 0, 0};
            const double k = 2 * shape.sqrtA * alphaS;
            b0 = A * ((A + 1) + (A - 1) * cosw + k);
            b1 = -2 * A * ((A - 1) + (A + 1) * cosw);
            b2 = A * ((A + 1) + (A - 1) * cosw - k);
            a0 = (A + 1) - (A - 1) * cosw + k;
            a1 = 2 * ((A - 1) - (A + 1) * cosw);
            a2 = (A + 1) - (A - 1) * cosw - k;
            break;
        }
    }
    // Dividing by a0 normalizes so the recursion needs no a0; the order b0, b1, b2, a1, a2 is the
    // one every early return above uses.
    return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

namespace {

constexpr int32_t COMMAND_TYPE = 1;

class BiquadProcessor final : public AudioProcessor {
  public:
    explicit BiquadProcessor(double sampleRate)
        : AudioProcessor(1, 1, ChannelConfig{}), sampleRate_(sampleRate) {}

    void handleCommand(const RenderMessage& m, RenderServices& services) noexcept override {
        // A type change makes the cached coefficients stale even when no parameter changed; the
        // base call then disposes of any payload.
        if (m.op == COMMAND_TYPE) {
            type_ = static_cast<BiquadFilterType>(static_cast<int>(m.args[0]));
            cachedValid_ = false;
        }
        AudioProcessor::handleCommand(m, services);
    }

    void process(const RenderQuantum& q) noexcept override {
        const AudioBus& in = input(0);
        AudioBus& out = output(0);
        const int channels = in.channels;
        // History of channels idle in the previous quantum is zeroed: going from 1 to 2 channels,
        // channel 1 starts from rest.
        for (int c = activeChannels_; c < channels; ++c) state_[static_cast<size_t>(c)] = {};
        activeChannels_ = channels;
        out.channels = channels;
        const bool fixed = param(0).isConstant() && param(1).isConstant() &&
                           param(2).isConstant() && param(3).isConstant();
        if (fixed) {
            const BiquadCoefficients k = coefficientsAt(0);
            int c = 0;
            // Channels run in pairs with one left over: 3 channels run as the pair 0–1, then 2
            // alone.
            for (; c + 2 <= channels; c += 2) {
                runFixedPair(k, in.channel(c), in.channel(c + 1), out.channel(c),
                             out.channel(c + 1), q.frames, state_[static_cast<size_t>(c)],
                             state_[static_cast<size_t>(c + 1)]);
            }
            if (c < channels) {
                runFixed(k, in.channel(c), out.channel(c), q.frames,
                         state_[static_cast<size_t>(c)]);
            }
            return;
        }
        // With automation the coefficients can change every frame, so frames form the outer loop
        // and all channels use each frame's coefficients.
        for (int i = 0; i < q.frames; ++i) {
            const BiquadCoefficients k = coefficientsAt(i);
            for (int c = 0; c < channels; ++c) {
                State& s = state_[static_cast<size_t>(c)];
                out.channel(c)[i] = static_cast<float>(step(k, in.channel(c)[i], s));
            }
        }
    }

  private:
    struct State {
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    };

    static double step(const BiquadCoefficients& k, double x, State& s) {
        // Direct form I: the state holds the last two inputs and outputs, and a1, a2 are
        // subtracted because the coefficients are normalized by a0.
        const double y = k.b0 * x + k.b1 * s.x1 + k.b2 * s.x2 - k.a1 * s.y1 - k.a2 * s.y2;
        s.x2 = s.x1, s.x1 = x, s.y2 = s.y1, s.y1 = y;
        return y;
    }

    static void runFixed(const BiquadCoefficients& k, const float* x, float* y, int n, State& s) {
        double x1 = s.x1, x2 = s.x2, y1 = s.y1, y2 = s.y2;
        for (int i = 0; i < n; ++i) {
            const double xi = x[i];
            const double yi = k.b0 * xi + k.b1 * x1 + k.b2 * x2 - k.a1 * y1 - k.a2 * y2;
            x2 = x1, x1 = xi, y2 = y1, y1 = yi;
            y[i] = static_cast<float>(yi);
        }
        s = {x1, x2, y1, y2};
    }

    // Two channels in one loop: each recursion waits on its own previous output, so running
    // two side by side keeps the processor busy while either waits. Per channel the
    // operations are those of runFixed.
    static void runFixedPair(const BiquadCoefficients& k, const float* xa, const float* xb,
                             float* ya, float* yb, int n, State& sa, State& sb) {
        double a1 = sa.x1, a2 = sa.x2, ay1 = sa.y1, ay2 = sa.y2;
        double b1 = sb.x1, b2 = sb.x2, by1 = sb.y1, by2 = sb.y2;
        for (int i = 0; i < n; ++i) {
            const double xi = xa[i], xj = xb[i];
            const double yi = k.b0 * xi + k.b1 * a1 + k.b2 * a2 - k.a1 * ay1 - k.a2 * ay2;
            const double yj = k.b0 * xj + k.b1 * b1 + k.b2 * b2 - k.a1 * by1 - k.a2 * by2;
            a2 = a1, a1 = xi, ay2 = ay1, ay1 = yi;
            b2 = b1, b1 = xj, by2 = by1, by1 = yj;
            ya[i] = static_cast<float>(yi);
            yb[i] = static_cast<float>(yj);
        }
        sa = {a1, a2, ay1, ay2};
        sb = {b1, b2, by1, by2};
    }

    BiquadCoefficients coefficientsAt(int i) {
        const float f = param(0).values()[i], d = param(1).values()[i];
        const float qv = param(2).values()[i], g = param(3).values()[i];
        // An exact match with the last frame's four values reuses the coefficients outright, as
        // when automation holds a value across frames.
        if (cachedValid_ && f == cf_ && d == cd_ && qv == cq_ && g == cg_) return cached_;
        // The shape depends only on Q and gain, so a frequency or detune sweep skips its two pow
        // calls.
        if (!cachedValid_ || qv != cq_ || g != cg_) shape_ = biquadShape(qv, g);
        // Detune is in cents: f = 1000, d = 1200 gives 2000 Hz; d = 0 skips the exp2.
        const double hz = d == 0 ? f : f * std::exp2(d / 1200.0);
        cached_ = biquadCoefficients(type_, sampleRate_, hz, shape_);
        cf_ = f, cd_ = d, cq_ = qv, cg_ = g;
        cachedValid_ = true;
        return cached_;
    }

    double sampleRate_;
    BiquadFilterType type_ = BiquadFilterType::Lowpass;
    std::array<State, MAX_CHANNELS> state_{};
    int activeChannels_ = 0;
    BiquadCoefficients cached_;
    BiquadShape shape_;  // valid with cachedValid_, for cq_ and cg_
    float cf_ = 0, cd_ = 0, cq_ = 0, cg_ = 0;
    bool cachedValid_ = false;
};

}  // namespace

BiquadFilterNode::BiquadFilterNode(BaseAudioContext& context)
    : AudioNode(context, 1, 1, ChannelConfig{}), sampleRate_(context.sampleRate()) {
    const float nyquist = context.sampleRate() / 2;
    constexpr float BIG = 3.4028235e38f;
    // 1200·log2(FLT_MAX) cents; 40·log10(FLT_MAX) dB.
    constexpr float DETUNE = 153600.0f, GAIN_DB = 1541.0f;
    auto processor = std::make_unique<BiquadProcessor>(context.sampleRate());
    // Parameters must be created in this order: the processor reads them as param(0) frequency, 1
    // detune, 2 Q and 3 gain.
    frequency_ = makeParam(*processor, ParamDescriptor{350.0f, 0.0f, nyquist, true});
    detune_ = makeParam(*processor, ParamDescriptor{0.0f, -DETUNE, DETUNE, true});
    q_ = makeParam(*processor, ParamDescriptor{1.0f, -BIG, BIG, true});
    gain_ = makeParam(*processor, ParamDescriptor{0.0f, -BIG, GAIN_DB, true});
    install(std::move(processor));
}

void BiquadFilterNode::setType(BiquadFilterType type) {
    type_ = type;
    sendCommand(COMMAND_TYPE, {static_cast<double>(type)});
}

void BiquadFilterNode::setType(const std::string& name) {
    static const char* const NAMES[] = {"lowpass",   "highpass", "bandpass", "lowshelf",
                                        "highshelf", "peaking",  "notch",    "allpass"};
    // The enum is cast from the index, so the order of NAMES must match the enumerators' values;
    // an unmatched name throws without changing the type.
    for (int i = 0; i < 8; ++i) {
        if (name == NAMES[i]) {
            setType(static_cast<BiquadFilterType>(i));
            return;
        }
    }
    throw core::TypeError("BiquadFilterNode.type: unknown type " + name);
}

void BiquadFilterNode::getFrequencyResponse(std::span<const float> frequencyHz,
                                            std::span<float> magResponse,
                                            std::span<float> phaseResponse) const {
    if (magResponse.size() != frequencyHz.size() || phaseResponse.size() != frequencyHz.size()) {
        throw InvalidAccessError("BiquadFilterNode.getFrequencyResponse: arrays differ in length");
    }
    // Uses the parameters' current values, not their automation, and applies detune even when it
    // is 0.
    const double hz = frequency_->value() * std::exp2(detune_->value() / 1200.0);
    const BiquadCoefficients k =
        biquadCoefficients(type_, sampleRate_, hz, q_->value(), gain_->value());
    const double nyquist = sampleRate_ / 2;
    for (size_t i = 0; i < frequencyHz.size(); ++i) {
        const double f = frequencyHz[i];
        // Written as a negation so NaN frequencies, as well as those below 0 or above Nyquist,
        // yield NaN magnitude and phase.
        if (!(f >= 0 && f <= nyquist)) {
            magResponse[i] = phaseResponse[i] = std::nanf("");
            continue;
        }
        // z1 is e^(−jω), so H = (b0 + b1·z1 + b2·z1²)/(1 + a1·z1 + a2·z1²); at f = sampleRate/4,
        // z1 = −j and z2 = −1.
        const std::complex<double> z1 = std::polar(1.0, -2 * std::numbers::pi * f / sampleRate_);
        const std::complex<double> z2 = z1 * z1;
        const std::complex<double> h =
            (k.b0 + k.b1 * z1 + k.b2 * z2) / (1.0 + k.a1 * z1 + k.a2 * z2);
        magResponse[i] = static_cast<float>(std::abs(h));
        phaseResponse[i] = static_cast<float>(std::arg(h));
    }
}

}  // namespace tovu::webaudio

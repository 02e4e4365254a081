#include "webaudio/stereo_panner_node.h"

#include "webaudio/errors.h"

namespace tovu::webaudio {
namespace {

constexpr ChannelConfig PANNER_CONFIG{2, ChannelCountMode::ClampedMax,
                                      ChannelInterpretation::Speakers};

// sin(u·π/2) for u in [0, 1] by its Taylor series to the 13th power (truncation below 7e-10,
// so float rounding dominates: within 2e-7 of the exact law). A polynomial rather than a
// table keeps the per-frame loops free of gathers, so they vectorise. sin(0) = 0 exactly,
// which keeps a hard-panned side silent.
inline float sinQuarter(float u) {
    const float y = u * 1.57079632679489662f;
    const float y2 = y * y;
    float p = -1.0f / 6227020800.0f;
    p = p * y2 + 1.0f / 39916800.0f;
    p = p * y2 - 1.0f / 362880.0f;
    p = p * y2 + 1.0f / 5040.0f;
    p = p * y2 - 1.0f / 120.0f;
    p = p * y2 + 1.0f / 6.0f;
    return y - y * y2 * p;
}

// The equal-power gains of the standard's StereoPannerNode for x in [0, 1]:
// gainL = cos(x·π/2) = sin((1 − x)·π/2), gainR = sin(x·π/2).
inline void equalPower(float x, float& gainL, float& gainR) {
    gainL = sinQuarter(1 - x);
    gainR = sinQuarter(x);
}

class StereoPannerProcessor final : public AudioProcessor {
  public:
    StereoPannerProcessor() : AudioProcessor(1, 1, PANNER_CONFIG) {}

    void process(const RenderQuantum& q) noexcept override {
        const AudioBus& in = input(0);
        AudioBus& out = output(0);
        out.channels = 2;
        const ParamTimeline& pan = param(0);
        if (in.channels == 1) {
            panMono(pan, in.channel(0), out.channel(0), out.channel(1), q.frames);
        } else {
            panStereo(pan, in.channel(0), in.channel(1), out.channel(0), out.channel(1), q.frames);
        }
    }

  private:
    // Mono input: x = (pan + 1) / 2, L = in·gainL, R = in·gainR.
    static void panMono(const ParamTimeline& pan, const float* __restrict x, float* __restrict l,
                        float* __restrict r, int n) {
        const float* p = pan.values();
        if (pan.isConstant()) {
            float gl = 0, gr = 0;
            equalPower((p[0] + 1) * 0.5f, gl, gr);
            for (int i = 0; i < n; ++i) l[i] = x[i] * gl, r[i] = x[i] * gr;
            return;
        }
        for (int i = 0; i < n; ++i) {
            float gl = 0, gr = 0;
            equalPower((p[i] + 1) * 0.5f, gl, gr);
            l[i] = x[i] * gl;
            r[i] = x[i] * gr;
        }
    }

    // Stereo input: pan ≤ 0 folds part of R into L (x = pan + 1), pan > 0 part of L into R
    // (x = pan).
    static void panStereo(const ParamTimeline& pan, const float* __restrict xl,
                          const float* __restrict xr, float* __restrict l, float* __restrict r,
                          int n) {
        const float* p = pan.values();
        if (pan.isConstant()) {
            const float v = p[0];
            float gl = 0, gr = 0;
            equalPower(v <= 0 ? v + 1 : v, gl, gr);
            if (v <= 0) {
                for (int i = 0; i < n; ++i) l[i] = xl[i] + xr[i] * gl, r[i] = xr[i] * gr;
            } else {
                for (int i = 0; i < n; ++i) l[i] = xl[i] * gl, r[i] = xr[i] + xl[i] * gr;
            }
            return;
        }
        for (int i = 0; i < n; ++i) {
            const float v = p[i];
            const bool left = v <= 0;
            float gl = 0, gr = 0;
            equalPower(left ? v + 1 : v, gl, gr);
            l[i] = left ? xl[i] + xr[i] * gl : xl[i] * gl;
            r[i] = left ? xr[i] * gr : xr[i] + xl[i] * gr;
        }
    }
};

}  // namespace

StereoPannerNode::StereoPannerNode(BaseAudioContext& context)
    : AudioNode(context, 1, 1, PANNER_CONFIG) {
    auto processor = std::make_unique<StereoPannerProcessor>();
    pan_ = makeParam(*processor, ParamDescriptor{0.0f, -1.0f, 1.0f, true});
    install(std::move(processor));
}

void StereoPannerNode::checkChannelCount(int count) const {
    if (count < 1 || count > 2)
        throw NotSupportedError("StereoPannerNode: channelCount must be 1 or 2");
}

void StereoPannerNode::checkChannelCountMode(ChannelCountMode mode) const {
    if (mode == ChannelCountMode::Max) {
        throw NotSupportedError("StereoPannerNode: channelCountMode cannot be max");
    }
}

}  // namespace tovu::webaudio

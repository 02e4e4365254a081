#include "webaudio/stereo_panner_node.h"

#include <array>
#include <cmath>
#include <numbers>

#include "webaudio/errors.h"

namespace tovu::webaudio {
namespace {

constexpr ChannelConfig PANNER_CONFIG{2, ChannelCountMode::ClampedMax,
                                      ChannelInterpretation::Speakers};
constexpr int TABLE = 1024;

// cos(x·π/2) for x in 0..1 at TABLE + 1 points (plus a guard); sin(x·π/2) = cos((1 − x)·π/2).
// Linear interpolation keeps the gain within 1.2e-6 of the exact law.
const std::array<float, TABLE + 2>& quarterCosine() {
    static const std::array<float, TABLE + 2> table = [] {
        std::array<float, TABLE + 2> t{};
        for (int i = 0; i <= TABLE; ++i) {
            t[static_cast<size_t>(i)] =
                static_cast<float>(std::cos(i * std::numbers::pi / (2 * TABLE)));
        }
        t[TABLE + 1] = t[TABLE];
        return t;
    }();
    return table;
}

inline float cosQuarter(const float* t, float x) {
    const float p = x * TABLE;
    const int k = static_cast<int>(p);
    return t[k] + (p - static_cast<float>(k)) * (t[k + 1] - t[k]);
}

class StereoPannerProcessor final : public AudioProcessor {
  public:
    StereoPannerProcessor() : AudioProcessor(1, 1, PANNER_CONFIG), table_(quarterCosine().data()) {}

    void process(const RenderQuantum& q) override {
        const AudioBus& in = input(0);
        AudioBus& out = output(0);
        out.channels = 2;
        const ParamTimeline& pan = param(0);
        const float* p = pan.values();
        float* l = out.channel(0);
        float* r = out.channel(1);
        const int n = q.frames;
        if (in.channels == 1) {
            const float* x = in.channel(0);
            if (pan.isConstant()) {
                const float a = (p[0] + 1) * 0.5f;
                const float gl = cosQuarter(table_, a), gr = cosQuarter(table_, 1 - a);
                for (int i = 0; i < n; ++i) l[i] = x[i] * gl, r[i] = x[i] * gr;
                return;
            }
            for (int i = 0; i < n; ++i) {
                const float a = (p[i] + 1) * 0.5f;
                l[i] = x[i] * cosQuarter(table_, a);
                r[i] = x[i] * cosQuarter(table_, 1 - a);
            }
            return;
        }
        const float* xl = in.channel(0);
        const float* xr = in.channel(1);
        if (pan.isConstant()) {
            const float v = p[0];
            const float a = v <= 0 ? v + 1 : v;
            const float c = cosQuarter(table_, a), s = cosQuarter(table_, 1 - a);
            if (v <= 0) {
                for (int i = 0; i < n; ++i) l[i] = xl[i] + xr[i] * c, r[i] = xr[i] * s;
            } else {
                for (int i = 0; i < n; ++i) l[i] = xl[i] * c, r[i] = xr[i] + xl[i] * s;
            }
            return;
        }
        for (int i = 0; i < n; ++i) {
            const float v = pan.isConstant() ? p[0] : p[i];
            if (v <= 0) {
                const float a = v + 1;
                l[i] = xl[i] + xr[i] * cosQuarter(table_, a);
                r[i] = xr[i] * cosQuarter(table_, 1 - a);
            } else {
                l[i] = xl[i] * cosQuarter(table_, v);
                r[i] = xr[i] + xl[i] * cosQuarter(table_, 1 - v);
            }
        }
    }

  private:
    const float* table_;
};

}  // namespace

StereoPannerNode::StereoPannerNode(BaseAudioContext& context)
    : AudioNode(context, 1, 1, PANNER_CONFIG) {
    quarterCosine();  // built here, never first on the render thread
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

// Stranger's recipes applied to a running engine: any text (as a token, and as the JSON inside
// one) that decodes and opens is applied to an instrument whose signal path is built, a render
// quantum follows, and three things must hold: apply either succeeds or refuses before any
// change, what it captures applies back to the same capture, and the engine's output stays
// finite. Anything else aborts.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "core/base64.h"
#include "core/errors.h"
#include "engine/moment.h"
#include "model/recipe_apply.h"
#include "webaudio/audio_buffer.h"
#include "webaudio/offline_audio_context.h"

namespace {

using tovu::core::Json;
namespace engine = tovu::engine;
namespace model = tovu::model;
namespace webaudio = tovu::webaudio;

void require(bool condition) {
    if (!condition) std::abort();
}

// A low rate and a long length: the rig lives across many inputs before it must be rebuilt.
constexpr float RATE = 8000;
constexpr std::int64_t LENGTH = static_cast<std::int64_t>(RATE) * 600;
constexpr std::int64_t QUANTUM = 128;

struct RenderContext {
    webaudio::OfflineAudioContext context{2, LENGTH, RATE};
};
struct Rig : RenderContext, model::RecipeRig {
    Rig()
        : model::RecipeRig(context, engine::AudioEngineOptions{.chambersDir = {}, .noiseSeed = 1}) {
        audio.engage(0.01);
    }

    // One display frame of clocks and one quantum of audio; the quantum must be finite.
    void step() {
        breath.update(1.0 / 60);
        audio.update();
        audio.setBreath(breath.value());
        suite.update(1.0 / 60, breath);
        arranger.update(1.0 / 60);
        const std::int64_t from = context.renderedFrames();
        context.renderUntil(from + QUANTUM);
        const auto result = context.result();
        for (int ch = 0; ch < 2; ++ch) {
            const float* samples = result->channelData(ch);
            for (std::int64_t i = from; i < context.renderedFrames(); ++i) {
                require(std::isfinite(samples[i]));
            }
        }
    }
};

std::unique_ptr<Rig>& rig() {
    static std::unique_ptr<Rig> instance;
    if (!instance || instance->context.renderedFrames() + 4 * QUANTUM > LENGTH) {
        instance = std::make_unique<Rig>();
    }
    return instance;
}

void applyChecked(const Json& recipe) {
    Rig& r = *rig();
    const Json before = r.capture();
    try {
        r.apply(recipe);
    } catch (const tovu::core::TypeError&) {
        require(r.capture() == before);
        return;
    } catch (const engine::EngineMismatch&) {
        require(r.capture() == before);
        return;
    }
    const Json captured = r.capture();
    r.apply(captured);
    require(r.capture() == captured);
    r.step();
}

void tryToken(std::string_view token) {
    for (bool strict : {true, false}) {
        try {
            applyChecked(engine::openMoment(token, {.strict = strict}));
        } catch (const engine::DecodeError&) {
        } catch (const engine::EngineMismatch&) {
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    tryToken(text);
    tryToken(tovu::core::base64UrlEncode(std::span(data, size)));
    return 0;
}

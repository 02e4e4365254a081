// Costs of the core text paths the recipe and Edition code runs on every seal and open.
#include <benchmark/benchmark.h>

#include <string>

#include "core/base64.h"
#include "core/hash.h"
#include "core/json.h"

namespace {

using tovu::core::Json;

// About the size and shape of a sealed recipe: ~40 fields, a voice list, a few nested
// objects, fractional numbers and non-ASCII text.
Json recipeSizedObject() {
    Json recipe = Json::object();
    recipe["v"] = 2;
    for (int i = 0; i < 30; ++i) recipe["field" + std::to_string(i)] = 0.1 * i + 1.0 / 3.0;
    Json voices = Json::array();
    for (int i = 0; i < 3; ++i) {
        voices.push_back({{"id", "voice" + std::to_string(i)},
                          {"on", true},
                          {"freq", 136.1 * (i + 1)},
                          {"wave", "sine"},
                          {"level", 0.42},
                          {"pan", -0.25 * i}});
    }
    recipe["voices"] = voices;
    recipe["breath"] = {{"inhale", 4}, {"hold", 0}, {"exhale", 6}};
    recipe["grid"] = Json::array();
    for (int i = 0; i < 96; ++i) recipe["grid"].push_back((i % 7) / 7.0);
    recipe["name"] =
        "Threshold \xC2\xB7 \xC3\x89"
        "dition";
    recipe["m"] = 1234567;
    return recipe;
}

void toJsonTextRecipe(benchmark::State& state) {
    const Json recipe = recipeSizedObject();
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = tovu::core::toJsonText(recipe);
        bytes += text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(toJsonTextRecipe);

void parseJsonRecipe(benchmark::State& state) {
    const std::string text = tovu::core::toJsonText(recipeSizedObject());
    for (auto _ : state) benchmark::DoNotOptimize(tovu::core::parseJson(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(parseJsonRecipe);

void fnv1a4KiB(benchmark::State& state) {
    std::string text;
    while (text.size() < 4096) text += "noct-2:0,4,7,11;\xC3\xA9";
    text.resize(4096);
    for (auto _ : state) benchmark::DoNotOptimize(tovu::core::fnv1a(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(fnv1a4KiB);

void base64UrlEncodeToken(benchmark::State& state) {
    const std::string text = tovu::core::toJsonText(recipeSizedObject());
    const tovu::core::Bytes bytes(text.begin(), text.end());
    for (auto _ : state) benchmark::DoNotOptimize(tovu::core::base64UrlEncode(bytes));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(base64UrlEncodeToken);

}  // namespace

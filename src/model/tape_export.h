#pragma once
// The tape machine's exports as files ready for delivery: SAVE (the mix as a WAV), STEMS
// (the five stems, the mix and a signed observation plate in one ZIP archive) and TAPE (a
// recorded take). Each carries
// the name, MIME type and data folder the platform's delivery takes.
//
// Thread contract: the calling thread renders (seconds of work for a long loop); filing the
// plate touches the key stores, so call from the interface thread or with stores of your own.
#include <cstdint>
#include <string>
#include <vector>

#include "core/json.h"
#include "engine/render/offline_render.h"

namespace tovu::webaudio {
class AudioBuffer;
}

namespace tovu::model {

class PlateKeys;

struct ExportFile {
    std::string name;    // "tovutone-mix-2026-01-31T18-05-09.wav"
    std::string mime;    // "audio/wav", "application/zip"
    std::string folder;  // the data folder key: "exports"
    std::vector<std::uint8_t> bytes;
};

inline constexpr const char* EXPORTS_FOLDER = "exports";
inline constexpr const char* RECORDINGS_FOLDER = "recordings";

// One full pass of the recipe's progression as a 16-bit stereo WAV.
ExportFile exportMix(const core::Json& recipe, std::int64_t nowMilliseconds,
                     const engine::OfflineRenderOptions& options = {});

// The stems (in STEM_NAMES order), then the mix, then a plate filed at `nowMilliseconds`;
// archived as "mix.wav", "stems/<name>.wav" for each stem in that order, and "plate.json" (the
// plate with two-space indentation, UTF-8).
ExportFile exportStems(const core::Json& recipe, PlateKeys& keys, std::int64_t nowMilliseconds,
                       const engine::OfflineRenderOptions& options = {});

// A TAPE take as a 16-bit WAV, filed under "recordings".
ExportFile exportTake(const webaudio::AudioBuffer& take, std::int64_t nowMilliseconds);

}  // namespace tovu::model

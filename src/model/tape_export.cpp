#include "model/tape_export.h"

#include "core/clock.h"
#include "core/zip.h"
#include "engine/render/wav.h"
#include "model/plate.h"
#include "webaudio/audio_buffer.h"

namespace tovu::model {

ExportFile exportMix(const core::Json& recipe, std::int64_t nowMilliseconds,
                     const engine::OfflineRenderOptions& options) {
    const auto mix = engine::renderMix(recipe, options);
    return {"tovutone-mix-" + core::fileStamp(core::isoTimestamp(nowMilliseconds)) + ".wav",
            "audio/wav", EXPORTS_FOLDER, engine::encodeWav(*mix)};
}

ExportFile exportStems(const core::Json& recipe, PlateKeys& keys, std::int64_t nowMilliseconds,
                       const engine::OfflineRenderOptions& options) {
    std::vector<core::ZipEntry> files;
    // Each stem is encoded as soon as it is rendered, so one float buffer is held at a time.
    std::vector<core::ZipEntry> stems;
    engine::renderEachStem(recipe, options, [&](engine::RenderedStem stem) {
        stems.push_back({"stems/" + std::string(engine::stemName(stem.stem)) + ".wav",
                         engine::encodeWav(*stem.buffer)});
    });
    files.push_back({"mix.wav", engine::encodeWav(*engine::renderMix(recipe, options))});
    for (auto& stem : stems) files.push_back(std::move(stem));
    const std::string plate = plateText(filePlate(recipe, keys, nowMilliseconds));
    files.push_back({"plate.json", std::vector<std::uint8_t>(plate.begin(), plate.end())});
    return {"tovutone-stems-" + core::fileStamp(core::isoTimestamp(nowMilliseconds)) + ".zip",
            "application/zip", EXPORTS_FOLDER, core::makeZip(files)};
}

ExportFile exportTake(const webaudio::AudioBuffer& take, std::int64_t nowMilliseconds) {
    return {"tovutone-take-" + core::fileStamp(core::isoTimestamp(nowMilliseconds)) + ".wav",
            "audio/wav", RECORDINGS_FOLDER, engine::encodeWav(take)};
}

}  // namespace tovu::model

// The tape machine and its files on the `tovu eval` door: the loop a print covers, the WAV and
// ZIP bytes and their CRC-32, and the observation plates' check and file name.
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/eval.h"
#include "core/hash.h"
#include "core/zip.h"
#include "engine/render/offline_render.h"
#include "engine/render/wav.h"
#include "model/plate.h"

namespace tovu::cli {
namespace {

// Bounds that keep a malformed request from exhausting memory.
constexpr std::size_t MAX_WAV_FRAMES = 1 << 24;

// Builds a 16-bit PCM WAV from JSON sample lists and returns the whole file as hex text. The
// samples are read as float32, checked to be the same length, and then written as a header
// followed by the frames in one byte vector.
Json encodeWavOp(const Json& args) {
    const double rate = numberArg(args, "sampleRate");
    // The test is written negated so that NaN fails as well as out-of-range values. The upper
    // bound keeps the rate times four, which is the largest frame size in bytes here, inside 32
    // bits.
    if (!(rate >= 1 && rate <= 0xFFFFFFFF / 4.0))
        throw std::invalid_argument(
            "sampleRate must be a positive whole number of frames per second");
    const Json& given = requireArg(args, "channels");
    if (!given.is_array()) throw std::invalid_argument("channels must be a list of sample lists");
    // The file holds at most two channels; the samples are float32, as a buffer holds them.
    const std::size_t count = std::min<std::size_t>(2, given.size());
    std::vector<std::vector<float>> channels(count);
    std::size_t frames = 0;
    for (std::size_t c = 0; c < count; ++c) {
        const Json& samples = given[c];
        // The size cap is checked before any sample is converted, so an oversized list is rejected
        // without being copied.
        if (!samples.is_array() || samples.size() > MAX_WAV_FRAMES)
            throw std::invalid_argument("each channel must be a list of at most 2^24 samples");
        for (const Json& v : samples)
            channels[c].push_back(static_cast<float>(numberValue(v, "channels")));
        // The first channel fixes the frame count. For [[0.1, 0.2], [0.3]], frames is 2, the
        // second channel's size is 1, and the call throws.
        if (c == 0) frames = channels[c].size();
        if (channels[c].size() != frames)
            throw std::invalid_argument("the channels differ in length");
    }
    // Each channel gets one pointer, in planar layout. The pointers stay valid because channels is
    // not resized after this point.
    std::vector<const float*> data;
    for (const auto& channel : channels) data.push_back(channel.data());
    // Casting frames to 32 bits is exact because of the 2^24 cap checked above.
    auto wav =
        engine::wavHeader(static_cast<std::uint32_t>(frames), static_cast<std::uint32_t>(count),
                          static_cast<std::uint32_t>(rate), engine::WavSampleFormat::Pcm16);
    engine::appendWavFrames(wav, data.data(), static_cast<std::uint32_t>(count), frames,
                            engine::WavSampleFormat::Pcm16);
    return hexText(wav);
}

// Turns a list of {name, dataHex} objects into ZIP archive bytes, returned as hex text. Entries
// keep the order they are given in. Duplicate names are not checked here.
Json makeZipOp(const Json& args) {
    const Json& files = requireArg(args, "files");
    // A non-list is rejected here. Each element's name must be text, and its dataHex is decoded by
    // hexArg.
    if (!files.is_array()) throw std::invalid_argument("files must be a list of {name, dataHex}");
    std::vector<core::ZipEntry> entries;
    for (const Json& file : files) {
        if (!file.is_object() || !file.contains("name") || !file["name"].is_string())
            throw std::invalid_argument("each file needs a text name");
        entries.push_back({file["name"].get<std::string>(), hexArg(file, "dataHex")});
    }
    return hexText(core::makeZip(entries));
}

}  // namespace

// Binds the export ops to their names on the eval registry. crc32 returns the checksum formatted
// by core::hex8, and plateFilename accepts only a text issued value.
void registerExportOps(EvalRegistry& registry) {
    registry.add("loopDuration", [](const Json& args) -> Json {
        return engine::loopDuration(requireArg(args, "recipe"));
    });
    registry.add("encodeWav", encodeWavOp);
    registry.add("makeZip", makeZipOp);
    registry.add("crc32", [](const Json& args) -> Json {
        return core::hex8(core::crc32(hexArg(args, "dataHex")));
    });
    registry.add("verifyPlate", [](const Json& args) -> Json {
        return model::verifyPlate(requireArg(args, "plate"));
    });
    registry.add("plateFilename", [](const Json& args) -> Json {
        const Json& issued = requireArg(args, "issued");
        if (!issued.is_string()) throw std::invalid_argument("issued must be text");
        return model::plateFilename(issued.get_ref<const std::string&>());
    });
}

}  // namespace tovu::cli

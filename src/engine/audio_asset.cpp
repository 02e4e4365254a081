#include "engine/audio_asset.h"

#include <cctype>

#include "core/bounded_read.h"
#include "webaudio/decode.h"

namespace tovu::engine {
namespace {

constexpr std::string_view BANK_PREFIX = "assets/bank/";
// The largest bank file is a few MB; anything far beyond is not one of ours.
constexpr std::uint64_t MAX_ASSET_BYTES = 64ull << 20;

// Where the extension of `url` ends: at `?`, `#` or the end.
std::size_t pathEnd(std::string_view url) {
    const std::size_t cut = url.find_first_of("?#");
    return cut == std::string_view::npos ? url.size() : cut;
}

bool namesOgg(std::string_view url) {
    const std::size_t end = pathEnd(url);
    if (end < 4) return false;
    const std::string_view ext = url.substr(end - 4, 4);
    std::string lower;
    for (char c : ext) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower == ".ogg";
}

[[noreturn]] void cannotOpen(std::string_view url, std::string_view status) {
    std::string message = "Could not open audio asset: " + std::string(url);
    if (!status.empty()) message += " (" + std::string(status) + ")";
    throw AudioAssetError(message);
}

}  // namespace

std::string audioFallbackUrl(std::string_view url) {
    if (!namesOgg(url)) return std::string(url);
    const std::size_t end = pathEnd(url);
    return std::string(url.substr(0, end - 4)) + ".wav" + std::string(url.substr(end));
}

AssetFetcher fileAssetFetcher(std::filesystem::path bankDir) {
    return [bankDir = std::move(bankDir)](std::string_view url) {
        const std::string_view path = url.substr(0, pathEnd(url));
        // Only the bank is reachable: a recipe is outside data, and its address must not name
        // an arbitrary file (nor leave the bank by "..").
        if (bankDir.empty() || !path.starts_with(BANK_PREFIX)) cannotOpen(url, "404");
        const std::filesystem::path name =
            std::filesystem::path(path.substr(BANK_PREFIX.size())).lexically_normal();
        if (name.empty() || name.is_absolute() || *name.begin() == "..") cannotOpen(url, "404");
        const core::BoundedRead read =
            core::readBounded(bankDir / name, MAX_ASSET_BYTES, {.regularOnly = true});
        if (read.problem == core::ReadProblem::NotFound ||
            read.problem == core::ReadProblem::NotAFile)
            cannotOpen(url, "404");
        if (!read.ok()) cannotOpen(url, "");
        return std::vector<std::uint8_t>(read.bytes.begin(), read.bytes.end());
    };
}

CompatibleAudioDecoder::CompatibleAudioDecoder(AssetFetcher fetcher, AudioDecoder decode)
    : fetch_(std::move(fetcher)), decode_(std::move(decode)) {
    if (!decode_) {
        decode_ = [](std::span<const std::uint8_t> bytes, double rate) {
            return webaudio::decodeAudioData(bytes, rate);
        };
    }
}

webaudio::AudioBufferData CompatibleAudioDecoder::decode(std::string_view url, double rate) {
    if (!namesOgg(url)) return decode_(fetch_(url), rate);
    if (capability_.load() != Capability::WavRequired) {
        // A failure to fetch the Ogg file is the asset's, whatever the runtime can decode.
        const std::vector<std::uint8_t> bytes = fetch_(url);
        try {
            webaudio::AudioBufferData decoded = decode_(bytes, rate);
            capability_.store(Capability::OggProven);
            return decoded;
        } catch (const std::exception&) {
            // This runtime decodes Ogg: the file itself is bad.
            if (capability_.load() == Capability::OggProven) throw;
        }
    }
    webaudio::AudioBufferData decoded = decode_(fetch_(audioFallbackUrl(url)), rate);
    capability_.store(Capability::WavRequired);
    return decoded;
}

}  // namespace tovu::engine

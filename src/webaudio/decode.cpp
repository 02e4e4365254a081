#include "webaudio/decode.h"

#include <samplerate.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "webaudio/errors.h"

namespace tovu::webaudio {

namespace {

// An AudioBuffer holds at most 32 channels.
constexpr int MAX_CHANNELS = 32;
// 2^28 samples (1 GiB of floats): a small file that claims more is a decompression bomb.
constexpr std::size_t MAX_SAMPLES = std::size_t(1) << 28;
constexpr sf_count_t CHUNK_FRAMES = 4096;

struct MemoryReader {
    std::span<const std::uint8_t> bytes;
    sf_count_t position = 0;
};

sf_count_t memoryLength(void* user) {
    return sf_count_t(static_cast<MemoryReader*>(user)->bytes.size());
}

sf_count_t memorySeek(sf_count_t offset, int whence, void* user) {
    auto* m = static_cast<MemoryReader*>(user);
    const auto size = sf_count_t(m->bytes.size());
    sf_count_t target = offset;
    if (whence == SEEK_CUR) target = m->position + offset;
    if (whence == SEEK_END) target = size + offset;
    m->position = std::clamp<sf_count_t>(target, 0, size);
    return m->position;
}

sf_count_t memoryRead(void* destination, sf_count_t count, void* user) {
    auto* m = static_cast<MemoryReader*>(user);
    const auto size = sf_count_t(m->bytes.size());
    const sf_count_t available = std::max<sf_count_t>(0, size - m->position);
    const sf_count_t n = std::clamp<sf_count_t>(count, 0, available);
    if (n > 0) std::memcpy(destination, m->bytes.data() + m->position, std::size_t(n));
    m->position += n;
    return n;
}

sf_count_t memoryWrite(const void*, sf_count_t, void*) {
    return 0;
}

sf_count_t memoryTell(void* user) {
    return static_cast<MemoryReader*>(user)->position;
}

struct SndfileCloser {
    void operator()(SNDFILE* f) const { sf_close(f); }
};

struct Decoded {
    int channels = 0;
    int rate = 0;
    std::vector<float> interleaved;
};

Decoded readAll(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) throw EncodingError("Unable to decode audio data: no bytes");
    MemoryReader reader{bytes};
    SF_VIRTUAL_IO io{memoryLength, memorySeek, memoryRead, memoryWrite, memoryTell};
    SF_INFO info{};
    std::unique_ptr<SNDFILE, SndfileCloser> file(sf_open_virtual(&io, SFM_READ, &info, &reader));
    if (!file) {
        throw EncodingError(std::string("Unable to decode audio data: ") + sf_strerror(nullptr));
    }
    if (info.channels < 1 || info.channels > MAX_CHANNELS || info.samplerate <= 0) {
        throw EncodingError("Unable to decode audio data: unsupported channel count or rate");
    }
    Decoded decoded{info.channels, info.samplerate, {}};
    std::vector<float> chunk(std::size_t(CHUNK_FRAMES) * std::size_t(info.channels));
    for (;;) {
        const sf_count_t got = sf_readf_float(file.get(), chunk.data(), CHUNK_FRAMES);
        if (got <= 0) break;
        const std::size_t samples = std::size_t(got) * std::size_t(info.channels);
        if (decoded.interleaved.size() + samples > MAX_SAMPLES) {
            throw EncodingError("Unable to decode audio data: the decoded audio is too long");
        }
        decoded.interleaved.insert(decoded.interleaved.end(), chunk.begin(),
                                   chunk.begin() + std::ptrdiff_t(samples));
    }
    if (decoded.interleaved.empty()) {
        throw EncodingError("Unable to decode audio data: no audio frames");
    }
    return decoded;
}

std::vector<float> resample(const Decoded& decoded, double contextRate, std::int64_t& frames) {
    const auto inputFrames = std::int64_t(decoded.interleaved.size()) / decoded.channels;
    const double ratio = contextRate / decoded.rate;
    // libsamplerate converts within a factor of 256; a file claiming a rate that far from the
    // context's is not audio we can use (and must not size an allocation).
    if (ratio > 256.0 || ratio < 1.0 / 256.0) {
        throw EncodingError("Unable to decode audio data: unsupported sample rate");
    }
    frames = std::max<std::int64_t>(1, std::llround(double(inputFrames) * ratio));
    if (std::size_t(frames) * std::size_t(decoded.channels) > MAX_SAMPLES) {
        throw EncodingError("Unable to decode audio data: the decoded audio is too long");
    }
    if (double(decoded.rate) == contextRate) {
        frames = inputFrames;
        return decoded.interleaved;
    }
    std::vector<float> output(std::size_t(frames + 64) * std::size_t(decoded.channels), 0.0f);
    SRC_DATA data{};
    data.data_in = decoded.interleaved.data();
    data.input_frames = long(inputFrames);
    data.data_out = output.data();
    data.output_frames = long(frames + 64);
    data.src_ratio = ratio;
    data.end_of_input = 1;
    const int error = src_simple(&data, SRC_SINC_MEDIUM_QUALITY, decoded.channels);
    if (error != 0) {
        throw EncodingError(std::string("Unable to resample audio data: ") + src_strerror(error));
    }
    // The converter may stop a few frames short of the exact length; the rest is silence.
    output.resize(std::size_t(frames) * std::size_t(decoded.channels));
    if (data.output_frames_gen < frames) {
        std::fill(output.begin() + std::ptrdiff_t(data.output_frames_gen * decoded.channels),
                  output.end(), 0.0f);
    }
    return output;
}

}  // namespace

AudioBufferData decodeAudioData(std::span<const std::uint8_t> bytes, double contextRate) {
    if (!(contextRate >= 3000.0 && contextRate <= 768000.0)) {
        throw NotSupportedError("The context sample rate must be between 3000 and 768000 Hz");
    }
    const Decoded decoded = readAll(bytes);
    std::int64_t frames = 0;
    const std::vector<float> interleaved = resample(decoded, contextRate, frames);

    AudioBufferData result;
    result.sampleRate = float(contextRate);
    result.length = frames;
    result.channels.assign(std::size_t(decoded.channels), std::vector<float>(std::size_t(frames)));
    for (std::int64_t i = 0; i < frames; ++i) {
        for (int c = 0; c < decoded.channels; ++c) {
            result.channels[std::size_t(c)][std::size_t(i)] =
                interleaved[std::size_t(i) * std::size_t(decoded.channels) + std::size_t(c)];
        }
    }
    return result;
}

bool decoderSupportsMp3() {
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof(int));
    for (int i = 0; i < count; ++i) {
        SF_FORMAT_INFO format{};
        format.format = i;
        sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &format, sizeof(format));
        if ((format.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG) return true;
    }
    return false;
}

}  // namespace tovu::webaudio

// decodeAudioData on audio made at run time with libsndfile (no binary fixtures).
#include <gtest/gtest.h>

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "webaudio/decode.h"
#include "webaudio/errors.h"

// libsndfile's Ogg reader leaks its vorbis_info (≈6 KB) when a truncated stream fails to open;
// the leak is in the system library, not in the decoder, so LeakSanitizer is told to skip it.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:vorbis_info_init\n";
}

namespace tovu::webaudio {
namespace {

// A growable in-memory file for libsndfile's virtual I/O.
struct MemoryFile {
    std::vector<std::uint8_t> bytes;
    sf_count_t position = 0;

    static sf_count_t length(void* u) { return sf_count_t(self(u).bytes.size()); }
    static sf_count_t seek(sf_count_t offset, int whence, void* u) {
        auto& m = self(u);
        if (whence == SEEK_SET) m.position = offset;
        if (whence == SEEK_CUR) m.position += offset;
        if (whence == SEEK_END) m.position = sf_count_t(m.bytes.size()) + offset;
        return m.position;
    }
    static sf_count_t read(void* out, sf_count_t n, void* u) {
        auto& m = self(u);
        const sf_count_t available =
            std::max<sf_count_t>(0, sf_count_t(m.bytes.size()) - m.position);
        n = std::min(n, available);
        if (n > 0) std::memcpy(out, m.bytes.data() + m.position, std::size_t(n));
        m.position += n;
        return n;
    }
    static sf_count_t write(const void* in, sf_count_t n, void* u) {
        auto& m = self(u);
        if (m.bytes.size() < std::size_t(m.position + n))
            m.bytes.resize(std::size_t(m.position + n));
        std::memcpy(m.bytes.data() + m.position, in, std::size_t(n));
        m.position += n;
        return n;
    }
    static sf_count_t tell(void* u) { return self(u).position; }
    static MemoryFile& self(void* u) { return *static_cast<MemoryFile*>(u); }
};

// One sine per channel (channel c at frequencies[c]), amplitude 0.5.
std::vector<float> interleavedSines(const std::vector<double>& frequencies, int rate, int frames) {
    const std::size_t channels = frequencies.size();
    std::vector<float> data(std::size_t(frames) * channels);
    for (int i = 0; i < frames; ++i) {
        for (std::size_t c = 0; c < channels; ++c) {
            data[std::size_t(i) * channels + c] =
                float(0.5 * std::sin(2.0 * std::numbers::pi * frequencies[c] * i / rate));
        }
    }
    return data;
}

std::vector<std::uint8_t> encode(int format, const std::vector<double>& frequencies, int rate,
                                 int frames) {
    MemoryFile file;
    SF_VIRTUAL_IO io{MemoryFile::length, MemoryFile::seek, MemoryFile::read, MemoryFile::write,
                     MemoryFile::tell};
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = int(frequencies.size());
    info.format = format;
    SNDFILE* sf = sf_open_virtual(&io, SFM_WRITE, &info, &file);
    if (!sf) ADD_FAILURE() << "cannot encode: " << sf_strerror(nullptr);
    if (!sf) return {};
    const auto data = interleavedSines(frequencies, rate, frames);
    sf_writef_float(sf, data.data(), frames);
    sf_close(sf);
    return file.bytes;
}

// Frequency from the mean period between rising zero crossings (linearly interpolated), over
// the middle of the signal so resampler edges do not count.
double measuredFrequency(const std::vector<float>& s, double rate) {
    std::vector<double> crossings;
    for (std::size_t i = s.size() / 8; i + 1 < s.size() * 7 / 8; ++i) {
        if (s[i] < 0.0f && s[i + 1] >= 0.0f) {
            crossings.push_back(double(i) + s[i] / (s[i] - s[i + 1]));
        }
    }
    if (crossings.size() < 2) return 0.0;
    return rate * double(crossings.size() - 1) / (crossings.back() - crossings.front());
}

double rms(const std::vector<float>& s) {
    double sum = 0.0;
    for (std::size_t i = s.size() / 8; i < s.size() * 7 / 8; ++i) sum += double(s[i]) * s[i];
    return std::sqrt(sum / double(s.size() * 6 / 8));
}

struct DecodeCase {
    std::string name;
    int format;
    int fileRate;
    double contextRate;
    std::vector<double> frequencies;
    double levelToleranceDb;   // lossless 0.05 dB, lossy codecs more
    std::int64_t lengthSlack;  // lossy codecs pad or trim their frames
};

class DecodeAudioData : public ::testing::TestWithParam<DecodeCase> {};

// Length scaled by the rate ratio, each channel's frequency and level preserved. Frequency
// tolerance 0.1 %: the resampler must not shift pitch; a wrong ratio would be off by percent.
TEST_P(DecodeAudioData, KeepsFrequencyAndLevelAtTheContextRate) {
    const DecodeCase& c = GetParam();
    const int frames = c.fileRate / 2;  // 0.5 s
    const auto bytes = encode(c.format, c.frequencies, c.fileRate, frames);
    ASSERT_FALSE(bytes.empty());
    const AudioBufferData decoded = decodeAudioData(bytes, c.contextRate);
    ASSERT_EQ(decoded.channels.size(), c.frequencies.size());
    EXPECT_EQ(decoded.sampleRate, float(c.contextRate));
    const auto expectedLength = std::llround(frames * c.contextRate / c.fileRate);
    EXPECT_NEAR(double(decoded.length), double(expectedLength), double(c.lengthSlack));
    for (std::size_t ch = 0; ch < c.frequencies.size(); ++ch) {
        const auto& samples = decoded.channels[ch];
        ASSERT_EQ(std::int64_t(samples.size()), decoded.length);
        EXPECT_NEAR(measuredFrequency(samples, c.contextRate), c.frequencies[ch],
                    c.frequencies[ch] * 1e-3)
            << c.name << " channel " << ch;
        EXPECT_NEAR(20.0 * std::log10(rms(samples) / (0.5 / std::sqrt(2.0))), 0.0,
                    c.levelToleranceDb)
            << c.name << " channel " << ch;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, DecodeAudioData,
    ::testing::Values(
        DecodeCase{"wav16_44k_to_48k",
                   SF_FORMAT_WAV | SF_FORMAT_PCM_16,
                   44100,
                   48000.0,
                   {1000.0},
                   0.05,
                   0},
        DecodeCase{"wavfloat_48k_same_rate",
                   SF_FORMAT_WAV | SF_FORMAT_FLOAT,
                   48000,
                   48000.0,
                   {440.0, 660.0},
                   0.05,
                   0},
        DecodeCase{"flac_96k_to_48k",
                   SF_FORMAT_FLAC | SF_FORMAT_PCM_24,
                   96000,
                   48000.0,
                   {3000.0},
                   0.05,
                   0},
        DecodeCase{"ogg_48k_to_22k",
                   SF_FORMAT_OGG | SF_FORMAT_VORBIS,
                   48000,
                   22050.0,
                   {440.0, 660.0},
                   0.5,
                   0},
        DecodeCase{
            "ogg_22k_to_48k", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 22050, 48000.0, {500.0}, 0.5, 0}),
    [](const auto& testCase) { return testCase.param.name; });

// MP3 through the same path when this libsndfile has MPEG support; the encoder adds delay and
// padding frames, so only the frequency and an approximate length are checked.
TEST(DecodeAudioDataMp3, DecodesAnEncodedMp3WhenSupported) {
    if (!decoderSupportsMp3()) GTEST_SKIP() << "libsndfile without MPEG support";
    const auto bytes = encode(SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, {1000.0}, 44100, 22050);
    if (bytes.empty()) GTEST_SKIP() << "libsndfile cannot encode MP3 here";
    const AudioBufferData decoded = decodeAudioData(bytes, 48000.0);
    EXPECT_NEAR(double(decoded.length), 24000.0, 2400.0);
    EXPECT_NEAR(measuredFrequency(decoded.channels[0], 48000.0), 1000.0, 1.0);
}

std::vector<std::uint8_t> bytesOf(const std::string& s) {
    return {s.begin(), s.end()};
}

TEST(DecodeAudioDataErrors, UndecodableBytesThrowEncodingError) {
    const auto wav = encode(SF_FORMAT_WAV | SF_FORMAT_PCM_16, {440.0}, 48000, 4800);
    std::vector<std::uint8_t> noise(4096);
    std::uint32_t seed = 99;
    for (auto& b : noise) b = std::uint8_t((seed = seed * 1103515245u + 12345u) >> 24);
    const std::vector<std::vector<std::uint8_t>> cases = {
        {},
        {0x52},
        noise,
        bytesOf("RIFF\x10\x00\x00\x00WAVEfmt garbage garbage garbage"),
        std::vector<std::uint8_t>(wav.begin(), wav.begin() + 20),  // truncated header
        std::vector<std::uint8_t>(wav.begin(), wav.begin() + 44),  // header, no frames
        bytesOf("OggS not really an ogg stream at all, just text after the magic"),
        // A well-formed file at 100 Hz: beyond the resampler's factor of 256 from 48 kHz.
        encode(SF_FORMAT_WAV | SF_FORMAT_PCM_16, {10.0}, 100, 50),
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        try {
            decodeAudioData(cases[i], 48000.0);
            ADD_FAILURE() << "case " << i << " decoded";
        } catch (const EncodingError& e) {
            EXPECT_EQ(e.errorClass(), "EncodingError");
        }
    }
}

// Cut a valid file anywhere: the decoder returns what it can or throws EncodingError; nothing
// else escapes and nothing crashes.
TEST(DecodeAudioDataErrors, TruncatedFilesNeverEscapeAsAnythingElse) {
    for (int format : {SF_FORMAT_WAV | SF_FORMAT_PCM_16, SF_FORMAT_OGG | SF_FORMAT_VORBIS,
                       SF_FORMAT_FLAC | SF_FORMAT_PCM_16}) {
        const auto full = encode(format, {440.0, 550.0}, 44100, 8820);
        const std::size_t step = std::max<std::size_t>(1, full.size() / 97);
        for (std::size_t cut = 0; cut < full.size(); cut += step) {
            std::vector<std::uint8_t> part(full.begin(), full.begin() + std::ptrdiff_t(cut));
            try {
                const auto decoded = decodeAudioData(part, 48000.0);
                EXPECT_GE(decoded.length, 1);
            } catch (const EncodingError&) {
            }
        }
    }
}

TEST(DecodeAudioDataErrors, RejectsAContextRateOutsideTheStandardsRange) {
    const auto wav = encode(SF_FORMAT_WAV | SF_FORMAT_PCM_16, {440.0}, 48000, 480);
    EXPECT_THROW(decodeAudioData(wav, 1000.0), NotSupportedError);
}

}  // namespace
}  // namespace tovu::webaudio

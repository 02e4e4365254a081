// The shipped sample bank: every file decodes, is the sound the generator makes, loops without
// a click or a level jump at its seam; the pads sound at their anchors' frequencies and the
// noise colours have their slopes.
#include <fftw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <numeric>
#include <vector>

#include "bank_synth.h"
#include "core/json.h"
#include "webaudio/decode.h"

namespace tovu::bank {
// Test names and failures print the entry's id.
void PrintTo(const BankEntry& e, std::ostream* os) {
    *os << e.id;
}
}  // namespace tovu::bank

namespace {

namespace fs = std::filesystem;
using tovu::bank::BankEntry;
using tovu::bank::Kind;

const fs::path BANK = fs::path(TOVU_ASSETS_DIR) / "bank";
constexpr double RATE = tovu::bank::BANK_RATE;

std::vector<std::uint8_t> readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

tovu::webaudio::AudioBufferData decodeEntry(const BankEntry& entry) {
    return tovu::webaudio::decodeAudioData(readBytes(BANK / entry.file), RATE);
}

std::vector<float> mono(const tovu::webaudio::AudioBufferData& d) {
    std::vector<float> m(d.channels[0].size());
    for (std::size_t i = 0; i < m.size(); ++i) m[i] = 0.5f * (d.channels[0][i] + d.channels[1][i]);
    return m;
}

// Power spectrum of the whole signal (Hann window), one bin per 1/duration Hz.
std::vector<double> powerSpectrum(const std::vector<float>& x, std::size_t pad = 1) {
    const std::size_t n = x.size();
    std::vector<float> in(n * pad, 0.0f);
    for (std::size_t i = 0; i < n; ++i) {
        in[i] = static_cast<float>(
            x[i] * (0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / double(n))));
    }
    auto* out = fftwf_alloc_complex(n * pad / 2 + 1);
    fftwf_plan plan =
        fftwf_plan_dft_r2c_1d(static_cast<int>(n * pad), in.data(), out, FFTW_ESTIMATE);
    fftwf_execute(plan);
    std::vector<double> p(n * pad / 2 + 1);
    for (std::size_t k = 0; k < p.size(); ++k)
        p[k] = double(out[k][0]) * out[k][0] + double(out[k][1]) * out[k][1];
    fftwf_destroy_plan(plan);
    fftwf_free(out);
    return p;
}

// The complex spectrum of the whole signal, unwindowed (the loops are periodic).
std::vector<std::complex<double>> spectrum(const std::vector<float>& x) {
    std::vector<float> in(x);
    auto* out = fftwf_alloc_complex(x.size() / 2 + 1);
    fftwf_plan plan =
        fftwf_plan_dft_r2c_1d(static_cast<int>(x.size()), in.data(), out, FFTW_ESTIMATE);
    fftwf_execute(plan);
    std::vector<std::complex<double>> s(x.size() / 2 + 1);
    for (std::size_t k = 0; k < s.size(); ++k) s[k] = {out[k][0], out[k][1]};
    fftwf_destroy_plan(plan);
    fftwf_free(out);
    return s;
}

// The strongest frequency within ±half a semitone of `hz`, refined by a parabola through the
// log powers of the peak bin and its neighbours (zero-padded 4×, so the parabola spans the
// main lobe of a tone that decays).
double measuredPitch(const std::vector<float>& x, double hz) {
    const auto p = powerSpectrum(x, 4);
    const double binHz = RATE / double(x.size() * 4);
    const auto lo = static_cast<std::size_t>(hz * std::pow(2.0, -0.5 / 12) / binHz);
    const auto hi = static_cast<std::size_t>(hz * std::pow(2.0, 0.5 / 12) / binHz);
    std::size_t best = lo;
    for (std::size_t k = lo; k <= hi; ++k)
        if (p[k] > p[best]) best = k;
    const double a = std::log(p[best - 1]), b = std::log(p[best]), c = std::log(p[best + 1]);
    const double offset = 0.5 * (a - c) / (a - 2 * b + c);
    return (double(best) + offset) * binHz;
}

// Power density per third-octave band between 50 Hz and 16 kHz (Welch, 8192-frame Hann
// segments, both ears): {centre Hz, dB}.
std::vector<std::pair<double, double>> bandLevels(const tovu::webaudio::AudioBufferData& d) {
    constexpr std::size_t N = 8192;
    std::vector<double> psd(N / 2 + 1, 0);
    std::vector<float> in(N);
    auto* out = fftwf_alloc_complex(N / 2 + 1);
    fftwf_plan plan = fftwf_plan_dft_r2c_1d(int(N), in.data(), out, FFTW_ESTIMATE);
    for (const auto& ch : d.channels) {
        for (std::size_t start = 0; start + N <= ch.size(); start += N / 2) {
            for (std::size_t i = 0; i < N; ++i) {
                in[i] = static_cast<float>(
                    ch[start + i] * (0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / N)));
            }
            fftwf_execute(plan);
            for (std::size_t k = 0; k < psd.size(); ++k)
                psd[k] += double(out[k][0]) * out[k][0] + double(out[k][1]) * out[k][1];
        }
    }
    fftwf_destroy_plan(plan);
    fftwf_free(out);
    std::vector<std::pair<double, double>> bands;
    for (double centre = 50; centre <= 16000 * 1.001; centre *= std::pow(2.0, 1.0 / 3)) {
        const double lo = centre * std::pow(2.0, -1.0 / 6), hi = centre * std::pow(2.0, 1.0 / 6);
        double sum = 0;
        int count = 0;
        for (std::size_t k = 1; k < psd.size(); ++k) {
            const double f = double(k) * RATE / N;
            if (f >= lo && f < hi) sum += psd[k], ++count;
        }
        bands.emplace_back(centre, 10 * std::log10(sum / count));
    }
    return bands;
}

double rmsOf(const std::vector<float>& x, std::ptrdiff_t from, std::ptrdiff_t count) {
    const auto n = static_cast<std::ptrdiff_t>(x.size());
    double s = 0;
    for (std::ptrdiff_t i = from; i < from + count; ++i) {
        const float v = x[static_cast<std::size_t>(((i % n) + n) % n)];
        s += double(v) * v;
    }
    return std::sqrt(s / double(count));
}

struct SeamReading {
    double step;       // the largest second difference at the wrap
    double hf;         // RMS of the second difference in the 100 ms around it
    double level;      // RMS of the signal in the 100 ms around it
    double levelJump;  // dB between the 100 ms before and after the wrap
    double worstJump;  // the largest such jump at 256 cut points inside the file
};

// A click at the seam shows as a second difference far outside the local ones; a level jump as
// a step between the levels just before and just after it, compared with steps inside the file.
SeamReading seam(const std::vector<float>& x) {
    const auto n = static_cast<std::ptrdiff_t>(x.size());
    auto at = [&](std::ptrdiff_t i) {
        return double(x[static_cast<std::size_t>(((i % n) + n) % n)]);
    };
    auto second = [&](std::ptrdiff_t i) { return at(i) - 2 * at(i - 1) + at(i - 2); };
    SeamReading r{};
    int count = 0;
    for (std::ptrdiff_t i = -2400; i < 2400; ++i) {
        r.level += at(i) * at(i);
        if (i >= -2 && i <= 3) continue;
        r.hf += second(i) * second(i), ++count;
    }
    r.hf = std::sqrt(r.hf / count);
    r.level = std::sqrt(r.level / 4800);
    for (std::ptrdiff_t i = 0; i <= 2; ++i) r.step = std::max(r.step, std::fabs(second(i)));
    const std::ptrdiff_t w = static_cast<std::ptrdiff_t>(0.1 * RATE);
    auto jumpAt = [&](std::ptrdiff_t i) {
        return std::fabs(20 * std::log10((rmsOf(x, i, w) + 1e-9) / (rmsOf(x, i - w, w) + 1e-9)));
    };
    for (int k = 1; k <= 256; ++k) r.worstJump = std::max(r.worstJump, jumpAt(n * k / 257));
    r.levelJump = jumpAt(0);
    return r;
}

// ---------------------------------------------------------------------------------------------

TEST(BankManifest, IsWhatTheGeneratorWritesAndNamesEveryFile) {
    std::ifstream in(BANK / "manifest.json", std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(text, tovu::bank::manifestText());
    const auto manifest = tovu::core::parseJson(text);
    ASSERT_TRUE(manifest["note"].is_string());
    std::vector<std::string> ids;
    for (const auto& layer : manifest["layers"]) {
        ids.push_back(layer["id"].get<std::string>());
        EXPECT_TRUE(fs::exists(BANK / layer["file"].get<std::string>())) << layer["file"];
        EXPECT_TRUE(layer["file"].get<std::string>().ends_with(".ogg"));
        for (const char* field : {"label", "group", "origin", "note"})
            EXPECT_FALSE(layer[field].get<std::string>().empty()) << ids.back() << " " << field;
    }
    std::vector<std::string> sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "duplicate id";
    EXPECT_EQ(ids.front(), "pink-soft");
    for (const char* id : {"wind-trees", "loon", "prophet2-aigu", "jwst-ring", "prophet-noise"})
        EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end()) << id;
    // Nothing in the folder that the generator does not make.
    for (const auto& file : fs::directory_iterator(BANK)) {
        const std::string name = file.path().filename().string();
        if (name == "manifest.json" || name.ends_with(".txt")) continue;
        const auto& entries = tovu::bank::bankEntries();
        EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [&](const BankEntry& e) {
            return e.file == name;
        })) << name;
    }
}

TEST(BankManifest, TheWholeBankStaysUnderFortyMegabytes) {
    std::uintmax_t total = 0;
    for (const auto& file : fs::directory_iterator(BANK)) total += fs::file_size(file.path());
    EXPECT_LT(total, 40u * 1000 * 1000);
}

class BankFile : public ::testing::TestWithParam<BankEntry> {};

// Decodes at the bank's rate into two channels of exactly the loop's length, and is the sound
// the generator makes now. Vorbis is lossy and above a few kHz codes noise by its envelope, not
// its waveform, so the waveforms are compared below 8 kHz (a different sound, or the same one
// shifted, correlates near 0) and the levels below 16 kHz (the codec's own low-pass).
TEST_P(BankFile, DecodesToTheGeneratorsSound) {
    const BankEntry& e = GetParam();
    const auto decoded = decodeEntry(e);
    ASSERT_EQ(decoded.channels.size(), 2u);
    EXPECT_EQ(decoded.length, static_cast<int64_t>(std::llround(e.seconds * RATE)));
    const auto made = tovu::bank::synthesize(e.id);
    ASSERT_EQ(made.size(), decoded.channels[0].size());
    for (int ch = 0; ch < 2; ++ch) {
        const auto a = spectrum(ch == 0 ? made.left : made.right);
        const auto b = spectrum(decoded.channels[static_cast<std::size_t>(ch)]);
        const double binHz = RATE / double(made.size());
        double ab = 0, aa = 0, bb = 0, levelA = 0, levelB = 0;
        for (std::size_t k = 1; k < a.size() && double(k) * binHz < 16000; ++k) {
            const double pa = std::norm(a[k]), pb = std::norm(b[k]);
            levelA += pa, levelB += pb;
            if (double(k) * binHz < 8000)
                ab += std::real(a[k] * std::conj(b[k])), aa += pa, bb += pb;
        }
        EXPECT_GT(ab / std::sqrt(aa * bb), 0.9) << e.id << " ear " << ch;
        EXPECT_NEAR(10 * std::log10(levelB / levelA), 0, 1.0) << e.id << " level, ear " << ch;
    }
}

// The generated loop wraps without a click (its second difference at the wrap is like those
// around it) and without a level jump; the codec adds nothing at the wrap that it does not add
// everywhere: Vorbis rebuilds the stream's last block against silence, so its error there is
// compared with its error inside the file.
TEST_P(BankFile, LoopsWithoutAClickOrALevelJump) {
    const BankEntry& e = GetParam();
    if (e.kind != Kind::Loop) GTEST_SKIP() << "a struck take is not looped";
    const auto decoded = decodeEntry(e);
    const auto made = tovu::bank::synthesize(e.id);
    for (int ch = 0; ch < 2; ++ch) {
        const auto& a = ch == 0 ? made.left : made.right;
        const auto& b = decoded.channels[static_cast<std::size_t>(ch)];
        const SeamReading r = seam(a);
        // 6 local RMS: noise-like material reaches that at a few samples in a million, not at
        // the 3 of the seam.
        EXPECT_LT(r.step, 6 * r.hf) << e.id << " ear " << ch;
        EXPECT_LE(r.levelJump, std::max(1.0, r.worstJump + 0.5)) << e.id << " ear " << ch;
        const SeamReading heard = seam(b);
        EXPECT_LE(heard.levelJump, std::max(1.0, heard.worstJump + 0.5)) << e.id << " ear " << ch;

        std::vector<float> error(a.size());
        for (std::size_t i = 0; i < a.size(); ++i) error[i] = b[i] - a[i];
        std::vector<double> windows;
        for (std::ptrdiff_t i = 0; i + 128 <= std::ptrdiff_t(a.size()); i += 128)
            windows.push_back(rmsOf(error, i, 128));
        std::nth_element(windows.begin(), windows.begin() + std::ptrdiff_t(windows.size() * 9 / 10),
                         windows.end());
        const double p90 = windows[windows.size() * 9 / 10];
        EXPECT_LE(rmsOf(error, -64, 128), 2 * p90) << e.id << " ear " << ch;
    }
}

std::vector<BankEntry> entries(auto keep) {
    std::vector<BankEntry> out;
    for (const BankEntry& e : tovu::bank::bankEntries())
        if (keep(e)) out.push_back(e);
    return out;
}

std::string entryName(const ::testing::TestParamInfo<BankEntry>& info) {
    std::string name(info.param.id);
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(Every, BankFile,
                         ::testing::ValuesIn(entries([](const BankEntry&) { return true; })),
                         entryName);

class BankPad : public ::testing::TestWithParam<BankEntry> {};

// The anchor sounds at its table frequency, to the nearest whole cycle per loop (a loop can
// only wrap on whole cycles: at most 1/120 Hz off, 0.4 cents at C1).
TEST_P(BankPad, SoundsAtItsAnchorFrequency) {
    const BankEntry& e = GetParam();
    const auto decoded = decodeEntry(e);
    const double hz = measuredPitch(mono(decoded), e.pitch);
    // A tenth of a cent is far below hearing and well above the measurement's own spread.
    const double tenthCent = e.pitch * (std::pow(2.0, 0.1 / 1200) - 1);
    if (e.kind == Kind::Loop) {
        EXPECT_NEAR(hz, tovu::bank::loopPitch(e.pitch, e.seconds), tenthCent) << e.id;
        EXPECT_NEAR(hz, e.pitch, 0.5 / e.seconds + tenthCent) << e.id;
    } else {
        // A struck take is measured over its decay, and the piano is retuned by measuring its
        // own render: within a cent.
        EXPECT_NEAR(hz, e.pitch, 10 * tenthCent) << e.id;
    }
}

INSTANTIATE_TEST_SUITE_P(Anchors, BankPad, ::testing::ValuesIn(entries([](const BankEntry& e) {
                             return e.pitch > 0;
                         })),
                         entryName);

class BankColour : public ::testing::TestWithParam<BankEntry> {};

TEST_P(BankColour, FollowsItsSlopeWithinOneDecibel) {
    const BankEntry& e = GetParam();
    const auto bands = bandLevels(decodeEntry(e));
    double offset = 0;
    for (const auto& [f, db] : bands) offset += db - e.slope * std::log2(f / 1000);
    offset /= double(bands.size());
    for (const auto& [f, db] : bands) {
        EXPECT_NEAR(db, offset + e.slope * std::log2(f / 1000), 1.0)
            << e.id << " at " << f << " Hz";
    }
}

INSTANTIATE_TEST_SUITE_P(Colours, BankColour, ::testing::ValuesIn(entries([](const BankEntry& e) {
                             return !std::isnan(e.slope);
                         })),
                         entryName);

// The gated noises pulse at their rates: the envelope's spectrum peaks there.
TEST(BankPulse, GatesAtFourteenAndFortyHertzAndSwellsSixTimesAMinute) {
    struct Case {
        const char* id;
        double hz;
    };
    for (const Case& c : {Case{"pulse-14", 14}, Case{"pulse-40", 40}, Case{"breath-swell", 0.1}}) {
        const auto decoded = decodeEntry(*tovu::bank::findEntry(c.id));
        // Envelope: squared signal smoothed over 5 ms, decimated by 48.
        std::vector<float> env;
        const auto m = mono(decoded);
        double acc = 0;
        for (std::size_t i = 0; i < m.size(); ++i) {
            acc += (double(m[i]) * m[i] - acc) * (1.0 / 240);
            if (i % 48 == 0) env.push_back(static_cast<float>(acc));
        }
        const double mean = std::accumulate(env.begin(), env.end(), 0.0) / double(env.size());
        for (float& v : env) v -= static_cast<float>(mean);
        const auto p = powerSpectrum(env);
        const double binHz = (RATE / 48) / double(env.size());
        std::size_t best = 1;
        for (std::size_t k = 1; k < p.size() && double(k) * binHz < 60; ++k)
            if (p[k] > p[best]) best = k;
        EXPECT_NEAR(double(best) * binHz, c.hz, 2 * binHz) << c.id;
    }
}

}  // namespace

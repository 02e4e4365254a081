// Writes the four recorded rooms, assets/chambers/{glass,deep,grain,shimmer}.mp3: pads and
// textures of the sample bank used as impulses, so the instrument rings inside another
// instrument's voice. Each room takes a stretch of one bank recording under a decay envelope,
// over an independent noise bed under the same envelope: the convolver normalises an impulse by
// its power, and a room whose energy sat only on a pad's partials would leave the carrier's
// band almost dry. The noise share of each room is what keeps a Threshold render within 1.5 dB
// of the synthesized room (tests/tools/rooms_test.cpp measures it).
// Usage: make_rooms [BANK_FOLDER [OUTPUT_FOLDER]]
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "core/hash.h"

namespace {

constexpr int RATE = 48000;  // the bank's rate
constexpr double TAU = 2 * std::numbers::pi;

struct Stereo {
    std::vector<float> left, right;
    explicit Stereo(double seconds)
        : left(static_cast<std::size_t>(seconds * RATE)), right(left.size()) {}
    std::size_t size() const { return left.size(); }
};

// A bank recording, two channels (a mono file is copied to both).
std::optional<Stereo> readBank(const std::filesystem::path& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        std::cerr << "make_rooms: cannot read " << path << ": " << sf_strerror(nullptr) << '\n';
        return std::nullopt;
    }
    if (info.samplerate != RATE || info.channels < 1 || info.channels > 2) {
        std::cerr << "make_rooms: " << path << " is not a 48 kHz mono or stereo recording\n";
        sf_close(file);
        return std::nullopt;
    }
    std::vector<float> frames(static_cast<std::size_t>(info.frames * info.channels));
    const sf_count_t read = sf_readf_float(file, frames.data(), info.frames);
    sf_close(file);
    Stereo out(static_cast<double>(read) / RATE);
    for (std::size_t i = 0; i < out.size(); ++i) {
        out.left[i] = frames[i * static_cast<std::size_t>(info.channels)];
        out.right[i] = frames[i * static_cast<std::size_t>(info.channels) + info.channels - 1];
    }
    return out;
}

// How a room's level moves over time (seconds → gain).
using Envelope = double (*)(double);

double glassEnvelope(double t) {
    return std::min(1.0, t / 0.004) * std::exp(-t / 0.9);
}
double deepEnvelope(double t) {
    return std::min(1.0, t / 0.25) * std::exp(-t / 1.3);
}
double shimmerEnvelope(double t) {
    return std::min(1.0, t / 0.6) * std::exp(-t / 1.2) * (0.75 + 0.25 * std::sin(TAU * 0.9 * t));
}

double rms(const std::vector<float>& x) {
    double sum = 0;
    for (float v : x) sum += double(v) * v;
    return x.empty() ? 0 : std::sqrt(sum / static_cast<double>(x.size()));
}

// `source` from `offset` seconds under the envelope, over independent white noise per ear of
// the same envelope with `noiseShare` of the mixture's power.
Stereo envelopedRoom(const Stereo& source, double offset, double seconds, Envelope envelope,
                     double noiseShare, std::uint32_t seed) {
    Stereo out(seconds);
    const auto first = static_cast<std::size_t>(offset * RATE);
    if (first + out.size() > source.size()) return out;
    std::vector<float> left(source.left.begin() + static_cast<std::ptrdiff_t>(first),
                            source.left.begin() + static_cast<std::ptrdiff_t>(first + out.size()));
    std::vector<float> right(
        source.right.begin() + static_cast<std::ptrdiff_t>(first),
        source.right.begin() + static_cast<std::ptrdiff_t>(first + out.size()));
    // The pad and the noise (uniform, RMS 1/√3) at equal power before the share is applied.
    const double padScale = std::sqrt(1 - noiseShare) / std::max(1e-9, rms(left) + rms(right)) * 2;
    const double noiseScale = std::sqrt(noiseShare) * std::sqrt(3.0);
    tovu::core::Mulberry32 random(seed);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double g = envelope(static_cast<double>(i) / RATE);
        const double nl = random.next() * 2 - 1;
        const double nr = random.next() * 2 - 1;
        out.left[i] = static_cast<float>(g * (padScale * left[i] + noiseScale * nl));
        out.right[i] = static_cast<float>(g * (padScale * right[i] + noiseScale * nr));
    }
    return out;
}

// Grain: 25 ms windows cut from the texture at random places and scattered over the room,
// dense at first and thinning out, each over a little noise of its own.
Stereo grainRoom(const Stereo& texture) {
    Stereo out(4.5);
    tovu::core::Mulberry32 random(0x62A1);
    const int grainLength = RATE / 40;
    const double textureRms = std::max(1e-9, 0.5 * (rms(texture.left) + rms(texture.right)));
    for (int g = 0; g < 1600; ++g) {
        const double start = -1.1 * std::log(1 - 0.95 * random.next());
        const auto first = static_cast<std::size_t>(start * RATE);
        const auto from = static_cast<std::size_t>(
            random.next() * static_cast<double>(texture.size() - grainLength));
        const double pan = random.next();
        const double level = 0.5 * (0.4 + 0.6 * random.next());
        if (first + grainLength >= out.size()) continue;
        for (int i = 0; i < grainLength; ++i) {
            const double window = 0.5 - 0.5 * std::cos(TAU * i / grainLength);
            const std::size_t k = from + static_cast<std::size_t>(i);
            const double source = 0.5 * (texture.left[k] + texture.right[k]) / textureRms;
            const double v = level * window * (0.45 * source + 0.6 * (random.next() * 2 - 1));
            out.left[first + i] += static_cast<float>(v * std::cos(pan * std::numbers::pi / 2));
            out.right[first + i] += static_cast<float>(v * std::sin(pan * std::numbers::pi / 2));
        }
    }
    return out;
}

void normalise(Stereo& room) {
    float peak = 0;
    for (std::size_t i = 0; i < room.size(); ++i)
        peak = std::max({peak, std::fabs(room.left[i]), std::fabs(room.right[i])});
    if (peak <= 0) return;
    const float scale = 0.89f / peak;
    for (std::size_t i = 0; i < room.size(); ++i) {
        room.left[i] *= scale;
        room.right[i] *= scale;
    }
}

bool writeMp3(const std::filesystem::path& path, Stereo room) {
    normalise(room);
    SF_INFO info{};
    info.samplerate = RATE;
    info.channels = 2;
    info.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
        std::cerr << "make_rooms: cannot write " << path << ": " << sf_strerror(nullptr) << '\n';
        return false;
    }
    double quality = 0.2;  // variable bit rate, high quality: the rooms are heard as tails
    sf_command(file, SFC_SET_VBR_ENCODING_QUALITY, &quality, sizeof quality);
    std::vector<float> frames(room.size() * 2);
    for (std::size_t i = 0; i < room.size(); ++i) {
        frames[2 * i] = room.left[i];
        frames[2 * i + 1] = room.right[i];
    }
    const auto written = sf_writef_float(file, frames.data(), static_cast<sf_count_t>(room.size()));
    sf_close(file);
    return written == static_cast<sf_count_t>(room.size());
}

struct RoomRecipe {
    const char* file;    // written into the output folder
    const char* source;  // the bank recording it is made of
    double offset;       // seconds into the recording
    double seconds;
    Envelope envelope;
    double noiseShare;
    std::uint32_t seed;
};

// Glass: PROPHET II's high pad, bright and wide, in a short bright ring. Deep: PROPHET I's
// grave pad in a slow swell. Shimmer: PROPHET II's singing register, trembling. Grain: the
// trickle cut into grains. A pad's partials ring whatever voice falls near them, so the pads
// keep only a small share of each room's power (the rest is the noise bed).
constexpr RoomRecipe ROOMS[] = {
    {"glass.mp3", "prophet2_aigu.ogg", 2.0, 3.5, glassEnvelope, 0.55, 0x61A55},
    {"deep.mp3", "prophet_grave.ogg", 4.0, 4.2, deepEnvelope, 0.93, 0xDEE9},
    {"shimmer.mp3", "prophet2_hautmed.ogg", 6.0, 4.2, shimmerEnvelope, 0.9, 0x5411},
};

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path bank = argc > 1 ? argv[1] : "assets/bank";
    const std::filesystem::path folder = argc > 2 ? argv[2] : "assets/chambers";
    std::filesystem::create_directories(folder);
    for (const RoomRecipe& room : ROOMS) {
        const auto source = readBank(bank / room.source);
        if (!source) return 1;
        const Stereo made = envelopedRoom(*source, room.offset, room.seconds, room.envelope,
                                          room.noiseShare, room.seed);
        if (!writeMp3(folder / room.file, made)) return 1;
    }
    const auto trickle = readBank(bank / "water_trickle.ogg");
    if (!trickle || !writeMp3(folder / "grain.mp3", grainRoom(*trickle))) return 1;
    return 0;
}

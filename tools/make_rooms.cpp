// Writes the four recorded rooms, assets/chambers/{glass,deep,grain,shimmer}.mp3: textures that
// the chamber uses as impulses, synthesized here from fixed seeds. Their spectra stay close to
// white: the convolver normalises an impulse by its power, so a room whose energy sits in one
// band would ring every voice in that band louder than the synthesized room does.
// Usage: make_rooms [OUTPUT_FOLDER]
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <numbers>
#include <vector>

#include "core/hash.h"

namespace {

constexpr int RATE = 44100;
constexpr double TAU = 2 * std::numbers::pi;

struct Stereo {
    std::vector<float> left, right;
    explicit Stereo(double seconds)
        : left(static_cast<std::size_t>(seconds * RATE)), right(left.size()) {}
    std::size_t size() const { return left.size(); }
};

// How a texture's level moves over time (seconds → gain).
using Envelope = double (*)(double);

// Independent white noise per ear under an envelope; `tilt` (0..1) blends in a one-pole
// low-pass of the same noise for a slightly darker colour without leaving the broadband.
void addNoise(Stereo& out, tovu::core::Mulberry32& random, Envelope envelope, double level,
              double tilt) {
    const double a = std::exp(-TAU * 1200.0 / RATE);
    double l = 0, r = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / RATE;
        const double wl = random.next() * 2 - 1;
        const double wr = random.next() * 2 - 1;
        l = a * l + (1 - a) * wl;
        r = a * r + (1 - a) * wr;
        const double g = level * envelope(t);
        out.left[i] += static_cast<float>(g * ((1 - tilt) * wl + tilt * 3 * l));
        out.right[i] += static_cast<float>(g * ((1 - tilt) * wr + tilt * 3 * r));
    }
}

double glassEnvelope(double t) {
    return std::exp(-t / 0.9);
}
double deepEnvelope(double t) {
    return std::min(1.0, t / 0.25) * std::exp(-t / 2.6);
}
double shimmerEnvelope(double t) {
    return std::min(1.0, t / 0.6) * std::exp(-t / 2.2) * (0.75 + 0.25 * std::sin(TAU * 0.9 * t));
}

// Grain: short noise bursts, dense at first and thinning out.
void addGrains(Stereo& out, tovu::core::Mulberry32& random) {
    const int grainLength = RATE / 40;  // 25 ms
    for (int g = 0; g < 1600; ++g) {
        const double start = -1.1 * std::log(1 - 0.95 * random.next());
        const auto first = static_cast<std::size_t>(start * RATE);
        if (first + grainLength >= out.size()) continue;
        const double pan = random.next();
        const double level = 0.5 * (0.4 + 0.6 * random.next());
        for (int i = 0; i < grainLength; ++i) {
            const double window = 0.5 - 0.5 * std::cos(TAU * i / grainLength);
            const double v = level * window * (random.next() * 2 - 1);
            out.left[first + i] += static_cast<float>(v * std::cos(pan * std::numbers::pi / 2));
            out.right[first + i] += static_cast<float>(v * std::sin(pan * std::numbers::pi / 2));
        }
    }
}

Stereo glassRoom() {
    Stereo out(3.5);
    tovu::core::Mulberry32 random(0x61A55);
    addNoise(out, random, glassEnvelope, 1, 0);
    return out;
}

Stereo deepRoom() {
    Stereo out(6);
    tovu::core::Mulberry32 random(0xDEE9);
    addNoise(out, random, deepEnvelope, 1, 0.12);
    return out;
}

Stereo grainRoom() {
    Stereo out(4.5);
    tovu::core::Mulberry32 random(0x62A1);
    addGrains(out, random);
    return out;
}

Stereo shimmerRoom() {
    Stereo out(6);
    tovu::core::Mulberry32 random(0x5411);
    addNoise(out, random, shimmerEnvelope, 1, 0);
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

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path folder = argc > 1 ? argv[1] : "assets/chambers";
    std::filesystem::create_directories(folder);
    const bool ok = writeMp3(folder / "glass.mp3", glassRoom()) &&
                    writeMp3(folder / "deep.mp3", deepRoom()) &&
                    writeMp3(folder / "grain.mp3", grainRoom()) &&
                    writeMp3(folder / "shimmer.mp3", shimmerRoom());
    return ok ? 0 : 1;
}

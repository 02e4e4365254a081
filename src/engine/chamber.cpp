/*
 * Builds the chamber's stereo impulses and resolves a room id to one. buildImpulse checks its
 * arguments, fills both channels with zeros and has synthesizeChannel write a lowpassed, decaying,
 * swelling and undulating noise tail into each, plus signed early-reflection spikes, while
 * recording the first seeds and the tap indices in the SynthRoom. shapeImpulse turns decoded
 * recording channels into a faded stereo impulse peaking at 0.5. RoomLibrary::resolveRoom looks
 * the id up with findRoom, reads the file's bytes through a locked per-file cache, and falls back
 * to the synthesized room whenever there is no file or it cannot be read.
 */
#include "engine/chamber.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <numbers>

#include "core/errors.h"
#include "core/hash.h"
#include "webaudio/decode.h"

namespace tovu::engine {
namespace {

// Upper bound on the seconds buildImpulse accepts.
constexpr double MAX_SYNTH_SECONDS = 60;
constexpr double SEED_SCALE = 0x3fffffff;  // seed / SEED_SCALE − 1 spans −1..1

// The fixed recipe of one synthesized channel: its starting seed, the undulation frequency and
// phase, and the times of its early reflections.
struct RoomChannel {
    std::uint32_t seed;
    double undulationHz;
    double phase;
    std::array<double, 7> taps;  // early reflections, seconds
};

// Left and right differ in seed, undulation rate, phase and tap times, which decorrelates the two
// channels.
const std::array<RoomChannel, 2> ROOM_CHANNELS{{
    {0x51ab3, 2.9, 0, {0.011, 0.019, 0.029, 0.041, 0.056, 0.073, 0.091}},
    {0x2f9c7d, 3.7, 0.6 * std::numbers::pi, {0.013, 0.023, 0.034, 0.047, 0.061, 0.079, 0.097}},
}};

// Writes channel `c` of `room.impulse`, which must already be sized to the room length, and fills
// `room.seeds[c]` and appends to `room.taps[c]` as a side record.
void synthesizeChannel(const RoomChannel& spec, std::size_t c, double rate, double decay,
                       SynthRoom& room) {
    std::vector<float>& out = room.impulse.channels[c];
    const std::size_t len = out.size();
    const double lenD = static_cast<double>(len);
    const double p = static_cast<double>(room.preDelay);
    // The LCG state is carried as a double and replaced by each output, so the sequence depends
    // only on `spec.seed`.
    double seed = spec.seed;
    double lp = 0;
    for (std::size_t i = 0; i < len; ++i) {
        const std::uint32_t next = core::lcgNext(seed);
        seed = next;
        // Only the first entries that fit in the seeds array are recorded; later samples still
        // advance the generator.
        if (i < room.seeds[c].size()) room.seeds[c][i] = next;
        const double n = seed / SEED_SCALE - 1;
        const double di = static_cast<double>(i);
        // The tail darkens as it dies.
        const double alpha = 1 - 0.9 * (di / lenD);
        // One-pole lowpass: at the first sample alpha is 1 and lp equals the noise; by the end it
        // nears 0.1 and lp follows the noise slowly.
        lp += (n - lp) * alpha;
        const double tt = di / rate;
        // Before the pre-delay the level ramps only to 0.06; after it, it rises linearly to full
        // over 35 ms. At 48000 Hz the pre-delay is 480 frames and full level is reached 1680
        // frames later, at frame 2160.
        const double build = di < p ? 0.06 * (di / p) : std::min(1.0, (di - p) / (0.035 * rate));
        const double und =
            1 + 0.16 * std::sin(2 * std::numbers::pi * spec.undulationHz * tt + spec.phase);
        out[i] = static_cast<float>(lp * std::exp(-tt * decay) * build * und);
    }
    for (std::size_t k = 0; k < spec.taps.size(); ++k) {
        const double t = spec.taps[k];
        // A tap that would land outside the buffer (a very short room) is skipped and not
        // recorded.
        const auto index = static_cast<std::int64_t>(std::floor(t * rate));
        if (index < 0 || index >= static_cast<std::int64_t>(len)) continue;
        // Spikes are added on top of the tail, alternating in sign by tap and inverted on the
        // right channel. At 48000 Hz the first left tap lands at frame 528 with gain 0.5·e^−0.099
        // ≈ +0.453; on the right (its tap at 0.013 s, frame 624) the first gain is negative.
        double gain = 0.5 * std::exp(-9 * t);
        if (k % 2 == 1) gain = -gain;
        if (c == 1) gain = -gain;
        float& sample = out[static_cast<std::size_t>(index)];
        sample = static_cast<float>(static_cast<double>(sample) + gain);
        room.taps[c].push_back(index);
    }
}

}  // namespace

SynthRoom buildImpulse(double rate, double seconds, double decay) {
    const double frames = std::floor(seconds * rate);
    // The negated comparisons also reject NaN arguments. With the defaults at 48000 Hz the room is
    // floor(5.2·48000) = 249600 frames.
    if (!(rate > 0) || !(frames >= 1) || !(seconds <= MAX_SYNTH_SECONDS) || !std::isfinite(decay)) {
        throw core::RangeError("buildImpulse: the room needs 1 frame to 60 s at a positive rate");
    }
    SynthRoom room;
    room.impulse.sampleRate = rate;
    room.preDelay = static_cast<std::int64_t>(std::floor(0.010 * rate));
    for (std::size_t c = 0; c < 2; ++c) {
        room.impulse.channels[c].assign(static_cast<std::size_t>(frames), 0.0f);
        synthesizeChannel(ROOM_CHANNELS[c], c, rate, decay, room);
    }
    return room;
}

// The rate is only checked positive and copied to the result; the channels are assumed to be at
// that rate.
Impulse shapeImpulse(double rate, std::span<const std::vector<float>> channels) {
    if (channels.empty() || !(rate > 0)) {
        throw core::RangeError("shapeImpulse: a room needs at least one channel");
    }
    std::size_t sourceLen = channels[0].size();
    // The shortest channel sets the length, so every read of src[i] below stays in bounds.
    for (const auto& ch : channels) sourceLen = std::min(sourceLen, ch.size());
    const auto limit = static_cast<std::size_t>(std::floor(ROOM_LIMIT_SECONDS * rate));
    const std::size_t len = std::min(sourceLen, limit);
    if (len == 0) throw core::RangeError("shapeImpulse: the recording holds no frames");

    Impulse out;
    out.sampleRate = rate;
    // Channels past the second are ignored; with one channel `c % 1` feeds channel 0 to both
    // outputs.
    const std::size_t sourceChannels = std::min<std::size_t>(channels.size(), 2);
    const auto fadeLen = static_cast<std::size_t>(std::floor(0.35 * static_cast<double>(len)));
    // Starting the peak at a tiny positive value keeps 0.5 / peak finite for an all-silent
    // recording.
    double peak = 1e-9;
    for (std::size_t c = 0; c < 2; ++c) {
        const std::vector<float>& src = channels[c % sourceChannels];
        std::vector<float>& dst = out.channels[c];
        dst.resize(len);
        for (std::size_t i = 0; i < len; ++i) {
            const double fadeIn = i < 64 ? static_cast<double>(i) / 64 : 1.0;
            // The fade-out covers only frames where i + fadeLen passes len, so fadeLen is at least
            // 1 whenever it divides. With len 1000, fadeLen is 350: frame 650 keeps full level,
            // frame 651 gets (349/350)².
            const double fadeOut = i + fadeLen > len
                                       ? static_cast<double>(len - i) / static_cast<double>(fadeLen)
                                       : 1.0;
            dst[i] = static_cast<float>(src[i] * fadeIn * fadeOut * fadeOut);
            peak = std::max(peak, static_cast<double>(std::abs(dst[i])));
        }
    }
    // One scale for both channels keeps their balance; the loudest sample ends at magnitude 0.5.
    const double scale = 0.5 / peak;
    for (auto& ch : out.channels) {
        for (float& s : ch) s = static_cast<float>(s * scale);
    }
    return out;
}

const Room& findRoom(std::string_view id) {
    for (const Room& room : CHAMBERS) {
        if (room.id == id) return room;
    }
    // The first entry is the synthesized room, so any unmatched id gets it.
    return CHAMBERS[0];
}

RoomLibrary::RoomLibrary(std::filesystem::path chambersDir) : dir_(std::move(chambersDir)) {}

std::shared_ptr<const std::vector<std::uint8_t>> RoomLibrary::bytes(std::string_view file) {
    // The lock is held through the file read, so concurrent callers for the same file read it only
    // once.
    std::lock_guard lock(mutex_);
    if (auto it = cache_.find(file); it != cache_.end()) return it->second;
    // Never a name relative to the working directory: where the program was started from must
    // not change the room.
    if (dir_.empty()) return nullptr;
    std::ifstream in(dir_ / std::filesystem::path(std::string(file)), std::ios::binary);
    // Failed reads are not cached, so a file that appears later is read on the next request.
    if (!in) return nullptr;
    auto data = std::make_shared<std::vector<std::uint8_t>>(std::istreambuf_iterator<char>(in),
                                                            std::istreambuf_iterator<char>());
    if (in.bad()) return nullptr;
    cache_.emplace(std::string(file), data);
    return data;
}

Impulse RoomLibrary::resolveRoom(std::string_view id, double rate) {
    const Room& room = findRoom(id);
    // Built fresh on every request at the asked rate; synthesized impulses are not cached.
    if (room.file.empty()) return buildImpulse(rate).impulse;
    const auto data = bytes(room.file);
    // An absent room is the synthesized room.
    if (!data) return buildImpulse(rate).impulse;
    // Decoding errors from decodeAudioData propagate to the caller; the shaped impulse takes the
    // decoder's reported rate.
    const webaudio::AudioBufferData decoded = webaudio::decodeAudioData(*data, rate);
    return shapeImpulse(decoded.sampleRate, decoded.channels);
}

}  // namespace tovu::engine

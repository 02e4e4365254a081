#include "webaudio/input_feed.h"

#include <algorithm>

namespace tovu::webaudio {

RingInputFeed::RingInputFeed(int capacityFrames)
    : frames_(static_cast<std::size_t>(std::max(capacityFrames, 1)) * 2),
      capacity_(static_cast<std::uint64_t>(std::max(capacityFrames, 1))) {}

void RingInputFeed::write(const float* interleaved, int channels, int frames) noexcept {
    if (channels < 1 || frames < 1) return;
    const std::uint64_t w = written_.load(std::memory_order_relaxed);
    const std::uint64_t r = read_.load(std::memory_order_acquire);
    const auto room = capacity_ - (w - r);
    const auto n = std::min<std::uint64_t>(room, static_cast<std::uint64_t>(frames));
    for (std::uint64_t i = 0; i < n; ++i) {
        const float* src = interleaved + i * static_cast<std::uint64_t>(channels);
        float* dst = frames_.data() + ((w + i) % capacity_) * 2;
        dst[0] = src[0];
        dst[1] = channels > 1 ? src[1] : src[0];
    }
    if (n < static_cast<std::uint64_t>(frames))
        dropped_.fetch_add(static_cast<std::uint64_t>(frames) - n, std::memory_order_relaxed);
    written_.store(w + n, std::memory_order_release);
}

void RingInputFeed::read(float* const* out, int channels, int frames) noexcept {
    std::uint64_t r = read_.load(std::memory_order_relaxed);
    const std::uint64_t w = written_.load(std::memory_order_acquire);
    // Two clocks drift apart: when more than half the ring waits, skip to a quarter so the
    // line's delay stays bounded.
    if (w - r > capacity_ / 2) r = w - capacity_ / 4;
    const auto n =
        static_cast<int>(std::min<std::uint64_t>(w - r, static_cast<std::uint64_t>(frames)));
    for (int c = 0; c < channels; ++c) {
        const int side = std::min(c, 1);
        for (int i = 0; i < n; ++i)
            out[c][i] = frames_[((r + static_cast<std::uint64_t>(i)) % capacity_) * 2 +
                                static_cast<std::uint64_t>(side)];
        std::fill(out[c] + n, out[c] + frames, 0.0f);
    }
    if (n < frames) short_.fetch_add(1, std::memory_order_relaxed);
    read_.store(r + static_cast<std::uint64_t>(n), std::memory_order_release);
}

}  // namespace tovu::webaudio

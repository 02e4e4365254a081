#pragma once
// A bounded lock-free single-producer/single-consumer ring of trivially copyable items. The
// storage is allocated once at construction; push and pop never allocate or block.
#include <atomic>
#include <cstddef>
#include <new>
#include <type_traits>
#include <vector>

namespace tovu::webaudio {

template <typename T>
class SpscQueue {
    static_assert(std::is_trivially_copyable_v<T>, "queue items travel as plain bytes");

  public:
    explicit SpscQueue(size_t capacity) : slots_(capacity + 1) {}

    // Producer side. False when full.
    bool push(const T& item) noexcept {
        const size_t tail = tail_.load(std::memory_order_relaxed);
        const size_t next = advance(tail);
        if (next == head_.load(std::memory_order_acquire)) return false;
        slots_[tail] = item;
        tail_.store(next, std::memory_order_release);
        return true;
    }

    // Consumer side. False when empty.
    bool pop(T& item) noexcept {
        const size_t head = head_.load(std::memory_order_relaxed);
        if (head == tail_.load(std::memory_order_acquire)) return false;
        item = slots_[head];
        head_.store(advance(head), std::memory_order_release);
        return true;
    }

    size_t capacity() const { return slots_.size() - 1; }

  private:
    size_t advance(size_t i) const noexcept { return i + 1 == slots_.size() ? 0 : i + 1; }

    std::vector<T> slots_;
    alignas(64) std::atomic<size_t> head_{0};
    alignas(64) std::atomic<size_t> tail_{0};
};

}  // namespace tovu::webaudio

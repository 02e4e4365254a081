#pragma once
// A counting global operator new for the programs that prove a per-frame path allocates
// nothing. Include it in exactly one file of a test program: it replaces the global
// allocation functions of that whole program.
#include <atomic>
#include <cstdlib>
#include <new>

namespace tovu::engine::testing {
inline std::atomic<long> allocations{0};
}  // namespace tovu::engine::testing

void* operator new(std::size_t size) {
    tovu::engine::testing::allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}

#pragma once
// Counting replacements of every global allocation and deallocation function, for the programs
// that prove a path neither allocates nor frees (the render thread, a display frame). Every
// replaceable form counts the same: plain, array, nothrow and aligned new, and every delete
// (sized, array, nothrow, aligned). Counting is always on; a test reads the totals before and
// after the code it guards.
//
// Include it in exactly one source file of a test program: it replaces the allocation
// functions of that whole program, so such a test is a program of its own.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace tovu::counting_new {

// Successful allocations and non-null deallocations so far, on any thread.
inline std::atomic<long> allocations{0};
inline std::atomic<long> deallocations{0};

// Heap calls (allocations plus deallocations) so far.
inline long heapCalls() {
    return allocations.load(std::memory_order_relaxed) +
           deallocations.load(std::memory_order_relaxed);
}

namespace detail {

inline void* allocate(std::size_t size) noexcept {
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block != nullptr) allocations.fetch_add(1, std::memory_order_relaxed);
    return block;
}

inline void* allocateAligned(std::size_t size, std::align_val_t alignment) noexcept {
    const auto align = std::max(static_cast<std::size_t>(alignment), sizeof(void*));
    void* block = nullptr;
    if (posix_memalign(&block, align, size == 0 ? 1 : size) != 0) return nullptr;
    allocations.fetch_add(1, std::memory_order_relaxed);
    return block;
}

inline void release(void* block) noexcept {
    if (block == nullptr) return;
    deallocations.fetch_add(1, std::memory_order_relaxed);
    std::free(block);
}

inline void* orThrow(void* block) {
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

}  // namespace detail
}  // namespace tovu::counting_new

void* operator new(std::size_t size) {
    using namespace tovu::counting_new::detail;
    return orThrow(allocate(size));
}
void* operator new[](std::size_t size) {
    using namespace tovu::counting_new::detail;
    return orThrow(allocate(size));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return tovu::counting_new::detail::allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return tovu::counting_new::detail::allocate(size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    using namespace tovu::counting_new::detail;
    return orThrow(allocateAligned(size, alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    using namespace tovu::counting_new::detail;
    return orThrow(allocateAligned(size, alignment));
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return tovu::counting_new::detail::allocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return tovu::counting_new::detail::allocateAligned(size, alignment);
}

void operator delete(void* block) noexcept {
    tovu::counting_new::detail::release(block);
}
void operator delete[](void* block) noexcept {
    tovu::counting_new::detail::release(block);
}
void operator delete(void* block, std::size_t) noexcept {
    tovu::counting_new::detail::release(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    tovu::counting_new::detail::release(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
    tovu::counting_new::detail::release(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    tovu::counting_new::detail::release(block);
}
void operator delete(void* block, std::align_val_t) noexcept {
    tovu::counting_new::detail::release(block);
}
void operator delete[](void* block, std::align_val_t) noexcept {
    tovu::counting_new::detail::release(block);
}
void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
    tovu::counting_new::detail::release(block);
}
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
    tovu::counting_new::detail::release(block);
}
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    tovu::counting_new::detail::release(block);
}
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    tovu::counting_new::detail::release(block);
}

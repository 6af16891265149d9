/*
 * Replaces the throwing global operator new forms and the delete forms shown. Each allocation goes
 * through allocate(), which counts requests of at least kLargeAllocation bytes in a process-wide
 * atomic and then takes memory from malloc or aligned_alloc. Every delete hands the pointer to
 * free, which releases both kinds of memory.
 */
#include "support/LargeAllocations.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Relaxed ordering is enough here because only the total matters.
std::atomic<std::size_t> counted{0};

void* allocate(std::size_t size, std::size_t alignment) {
    if (size >= marv::testing::kLargeAllocation) {
        counted.fetch_add(1, std::memory_order_relaxed);
    }
    // A zero-byte new must still return a distinct non-null pointer, but malloc(0) may return
    // null, which would throw.
    if (size == 0) {
        size = 1;
    }
    // aligned_alloc needs a size that is a multiple of the alignment: size 100 at alignment 64
    // becomes 163/64*64 = 128. The count above uses the size before this rounding.
    void* p = alignment > alignof(std::max_align_t)
                  ? std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)
                  : std::malloc(size);
    if (!p) {
        throw std::bad_alloc();
    }
    return p;
}

}  // namespace

namespace marv::testing {

std::size_t largeAllocations() {
    return counted.load(std::memory_order_relaxed);
}

}  // namespace marv::testing

void* operator new(std::size_t size) {
    return allocate(size, alignof(std::max_align_t));
}
void* operator new[](std::size_t size) {
    return allocate(size, alignof(std::max_align_t));
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return allocate(size, static_cast<std::size_t>(alignment));
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}

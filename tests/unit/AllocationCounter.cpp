// The test binary's operator new and delete: malloc and free, counted while an
// AllocationCounter is alive. Any thread.
#include "AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// A count of live counters rather than a flag, so counting goes on until the last one is
// destroyed.
std::atomic<int> gArmed{0};
std::atomic<size_t> gAllocations{0};

void* counted(std::size_t size) {
    // Relaxed order is enough, as only the number matters and no other data is published through
    // it.
    if (gArmed.load(std::memory_order_relaxed) > 0) gAllocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which operator new would take for exhaustion, so an empty request
    // asks for one byte.
    return std::malloc(size ? size : 1);
}

}  // namespace

void* operator new(std::size_t size) {
    if (void* p = counted(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* p = counted(size)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return counted(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return counted(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace orvel {
namespace testsupport {

AllocationCounter::AllocationCounter() {
    // The tally is shared, so starting a second counter also clears what the first had gathered.
    gAllocations.store(0, std::memory_order_relaxed);
    gArmed.fetch_add(1, std::memory_order_relaxed);
}

AllocationCounter::~AllocationCounter() { gArmed.fetch_sub(1, std::memory_order_relaxed); }

// Reading and clearing are one atomic step, so an allocation on another thread falls into this
// result or the next, never between them.
size_t AllocationCounter::take() { return gAllocations.exchange(0, std::memory_order_relaxed); }

}  // namespace testsupport
}  // namespace orvel

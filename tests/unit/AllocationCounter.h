// Test helper: counts the heap allocations made through operator new while a
// counter is alive, for the steady-state frame tests. The hook replaces the global
// operator new of the test binary (AllocationCounter.cpp); any thread counts.
#pragma once

#include <cstddef>

namespace orvel {
namespace testsupport {

class AllocationCounter {
public:
    AllocationCounter();
    ~AllocationCounter();
    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;

    // Allocations since this counter started (or since the last take).
    size_t take();
};

}  // namespace testsupport
}  // namespace orvel

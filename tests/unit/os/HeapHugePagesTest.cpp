// Huge pages under the main heap: after the call the heap has grown past the call's
// break and its top is advised for huge pages, where the kernel offers them.
#include "os/OS.h"
#include "os/Sanitizers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

bool kernelOffersHugePages() {
    std::ifstream in("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string modes;
    std::getline(in, modes);
    return modes.find("[always]") != std::string::npos || modes.find("[madvise]") != std::string::npos;
}

// The VmFlags line of the mapping that holds address, and whether it is the heap.
bool flagsOf(uintptr_t address, std::string* flags, bool* heap) {
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        unsigned long from = 0, to = 0;
        if (sscanf(line.c_str(), "%lx-%lx ", &from, &to) == 2 && line.find("VmFlags") == std::string::npos) {
            inside = address >= from && address < to;
            if (inside) *heap = line.find("[heap]") != std::string::npos;
            continue;
        }
        if (inside && line.rfind("VmFlags:", 0) == 0) {
            *flags = line;
            return true;
        }
    }
    return false;
}

TEST(HeapHugePagesDeathTest, TheHeapGrowsAndItsTopIsAdvised) {
#if ORVEL_ASAN_BUILD || ORVEL_TSAN_BUILD
    GTEST_SKIP() << "the sanitizer's allocator has no break-based heap";
#endif
    if (!kernelOffersHugePages()) GTEST_SKIP() << "the kernel offers no transparent huge pages";
    // In a child process: the advice and the heap's pad stay with the process.
    EXPECT_EXIT(
        {
            const uintptr_t before = reinterpret_cast<uintptr_t>(sbrk(0));
            orvel::os::preferHugePagesForHeap();
            const uintptr_t after = reinterpret_cast<uintptr_t>(sbrk(0));
            std::string flags;
            bool heap = false;
            if (!flagsOf(after - 1, &flags, &heap) || !heap) _exit(2);
            const bool grew = after - before >= (uintptr_t{30} << 20);
            const bool advised = flags.find(" hg") != std::string::npos;
            _exit(grew && advised ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace

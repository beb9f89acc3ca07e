// Large blocks: the bytes stay as written while a block grows (moving, perhaps) and
// shrinks, the block is advised for huge pages where the kernel offers them, and a range
// it left holds nothing of it.
#include "os/OS.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

namespace {

bool kernelOffersHugePages() {
    std::ifstream in("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string modes;
    std::getline(in, modes);
    return modes.find("[always]") != std::string::npos || modes.find("[madvise]") != std::string::npos;
}

// The VmFlags line of the mapping that holds address.
std::string flagsOf(const void* address) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(address);
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        unsigned long from = 0, to = 0;
        if (sscanf(line.c_str(), "%lx-%lx ", &from, &to) == 2 && line.find("VmFlags") == std::string::npos) {
            inside = at >= from && at < to;
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            return line;
        }
    }
    return std::string();
}

bool holdsPattern(const char* block, size_t size) {
    for (size_t i = 0; i < size; i += 4093) {
        if (block[i] != static_cast<char>(i % 251)) return false;
    }
    return block[size - 1] == static_cast<char>((size - 1) % 251);
}

TEST(LargeBlock, BytesStayWhileTheBlockGrowsAndShrinks) {
    constexpr size_t kFirst = 3u << 20;
    char* block = static_cast<char*>(orvel::os::mapLargeBlock(kFirst));
    ASSERT_NE(block, nullptr);
    for (size_t i = 0; i < kFirst; ++i) block[i] = static_cast<char>(i % 251);
    if (kernelOffersHugePages()) {
        EXPECT_NE(flagsOf(block).find(" hg"), std::string::npos) << flagsOf(block);
    }

    // Sizes that are not whole pages are rounded up, so every byte asked for is there.
    size_t size = kFirst;
    for (size_t next : {size_t{9u << 20} + 17, size_t{40u << 20}, size_t{5u << 20} + 1, size_t{5u << 20} + 1}) {
        SCOPED_TRACE(next);
        char* resized = static_cast<char*>(orvel::os::resizeLargeBlock(block, size, next));
        ASSERT_NE(resized, nullptr);
        block = resized;
        EXPECT_TRUE(holdsPattern(block, std::min(size, next)));
        for (size_t i = size; i < next; ++i) block[i] = static_cast<char>(i % 251);
        size = next;
    }
    if (kernelOffersHugePages()) {
        EXPECT_NE(flagsOf(block).find(" hg"), std::string::npos);
    }
    orvel::os::unmapLargeBlock(block, size);

    EXPECT_EQ(orvel::os::mapLargeBlock(SIZE_MAX), nullptr);
    EXPECT_EQ(orvel::os::resizeLargeBlock(nullptr, 4096, 8192), nullptr);
}

TEST(LargeBlock, ARangeTheBlockLeftKeepsNoTraceOfItsBytes) {
    // A range a growing block moves away from is mapped again by whatever comes next, also
    // by paths ThreadSanitizer does not see (the loader, a raw system call, here). The
    // tool's record of the block's bytes must not stay behind there: it would report the
    // next user's accesses as races with the block's filler. The two threads share only a
    // relaxed flag, which orders nothing for the tool.
    constexpr size_t kFirst = 4u << 20;
    constexpr size_t kGrown = 64u << 20;
    constexpr uintptr_t kFailed = 1;
    constexpr uintptr_t kInPlace = 2;
    std::atomic<uintptr_t> left{0};
    std::thread filler([&left] {
        uintptr_t result = kFailed;
        if (char* block = static_cast<char*>(orvel::os::mapLargeBlock(kFirst))) {
            std::memset(block, 1, kFirst);
            if (char* grown = static_cast<char*>(orvel::os::resizeLargeBlock(block, kFirst, kGrown))) {
                orvel::os::unmapLargeBlock(grown, kGrown);
                result = grown != block ? reinterpret_cast<uintptr_t>(block) : kInPlace;
            } else {
                orvel::os::unmapLargeBlock(block, kFirst);
            }
        }
        left.store(result, std::memory_order_relaxed);
    });
    uintptr_t at = 0;
    while ((at = left.load(std::memory_order_relaxed)) == 0) std::this_thread::yield();
    bool mappedAgain = false;
    if (at != kFailed && at != kInPlace) {
        const long again = syscall(SYS_mmap, at, kFirst, PROT_READ | PROT_WRITE,
                                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        mappedAgain = static_cast<uintptr_t>(again) == at;
        if (mappedAgain) std::memset(reinterpret_cast<char*>(at), 2, kFirst);
        // A kernel without the no-replace flag takes the address as a hint and may map elsewhere.
        if (again != -1) syscall(SYS_munmap, again, kFirst);
    }
    filler.join();  // only now: a join orders the filler's writes before this thread's
    ASSERT_NE(at, kFailed) << "the block could not be mapped or grown";
    if (at == kInPlace) GTEST_SKIP() << "the block grew where it was";
    // Another thread of the process (or the kernel's placement) may take the range first:
    // then there is nothing to show here, which is not a fault of the block.
    if (!mappedAgain) GTEST_SKIP() << "the range the block left was taken meanwhile";
}

}  // namespace

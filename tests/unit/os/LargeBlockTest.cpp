// Large blocks: the bytes stay as written while a block grows (moving, perhaps) and
// shrinks, and the block is advised for huge pages where the kernel offers them.
#include "os/OS.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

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

}  // namespace

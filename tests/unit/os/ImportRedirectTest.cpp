// A loaded library's imports sent to our functions: zlib's malloc reaches a counter for
// zlib's own calls only, a redirection is all or nothing, and a slot is taken once.
#include "os/ImportRedirect.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

using orvel::os::ImportRedirect;
using orvel::os::importsAnyOf;
using orvel::os::redirectImports;

constexpr char kZlib[] = "libz.so.";

std::atomic<int> gZlibAllocations{0};
void* (*gMalloc)(size_t) = nullptr;
void* countingMalloc(size_t size) {
    ++gZlibAllocations;
    return gMalloc(size);
}

const ImportRedirect kCountZlibMalloc[] = {
    {"malloc", reinterpret_cast<void*>(&countingMalloc), reinterpret_cast<void**>(&gMalloc)},
};

TEST(ImportRedirect, OneLibrarysCallsReachTheReplacementAndNoOneElses) {
    // Once per process: the slot stays redirected (the counter calls on to malloc).
    static const bool redirected = redirectImports(kZlib, kCountZlibMalloc);
    ASSERT_TRUE(redirected);
    ASSERT_NE(gMalloc, nullptr);
    gZlibAllocations = 0;
    void* ours = std::malloc(64);
    std::free(ours);
    EXPECT_EQ(gZlibAllocations.load(), 0);

    const char text[] = "the same words, the same words, the same words";
    Bytef packed[256];
    uLongf packedSize = sizeof(packed);
    ASSERT_EQ(compress(packed, &packedSize, reinterpret_cast<const Bytef*>(text), sizeof(text)), Z_OK);
    EXPECT_GT(gZlibAllocations.load(), 0);
    char unpacked[sizeof(text)] = {};
    uLongf unpackedSize = sizeof(unpacked);
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(unpacked), &unpackedSize, packed, packedSize), Z_OK);
    EXPECT_EQ(std::memcmp(unpacked, text, sizeof(text)), 0);

    // A slot already redirected is not taken again (its original would be lost).
    EXPECT_FALSE(redirectImports(kZlib, kCountZlibMalloc));
}

TEST(ImportRedirect, AllOrNothing) {
    void* (*freeOriginal)(void*) = nullptr;
    void* (*missing)() = nullptr;
    const ImportRedirect oneUnknown[] = {
        {"free", reinterpret_cast<void*>(&std::free), reinterpret_cast<void**>(&freeOriginal)},
        {"orvel_no_such_import", reinterpret_cast<void*>(&std::free), reinterpret_cast<void**>(&missing)},
    };
    EXPECT_FALSE(redirectImports(kZlib, oneUnknown));
    EXPECT_EQ(freeOriginal, nullptr);
    EXPECT_FALSE(redirectImports("liborvel-not-loaded.so.", oneUnknown, 1));
    EXPECT_EQ(freeOriginal, nullptr);

    const char* const imported[] = {"orvel_no_such_import", "free"};
    const char* const unknown[] = {"orvel_no_such_import"};
    EXPECT_TRUE(importsAnyOf(kZlib, imported));
    EXPECT_FALSE(importsAnyOf(kZlib, unknown));
    EXPECT_FALSE(importsAnyOf("liborvel-not-loaded.so.", imported));
}

}  // namespace

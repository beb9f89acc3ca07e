// A loaded library's imports sent to our functions: zlib's malloc reaches a counter for
// zlib's own calls only, a redirection is all or nothing, a slot is taken once, and a
// page written keeps its protection.
#include "os/ImportRedirect.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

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

// The permissions /proc/self/maps shows for the page that holds that address ("rw-p").
std::string permissionsAt(uintptr_t address) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        std::istringstream fields(line);
        std::string range, permissions;
        fields >> range >> permissions;
        const uintptr_t begin = std::stoull(range.substr(0, range.find('-')), nullptr, 16);
        const uintptr_t end = std::stoull(range.substr(range.find('-') + 1), nullptr, 16);
        if (address >= begin && address < end) return permissions;
    }
    return "";
}

// Where the loaded library's RELRO ends.
uintptr_t relroEnd(const char* library) {
    struct Found {
        const char* name;
        uintptr_t end = 0;
    } found{library};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* found = static_cast<Found*>(data);
            if (!info->dlpi_name || !std::strstr(info->dlpi_name, found->name)) return 0;
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& header = info->dlpi_phdr[i];
                if (header.p_type == PT_GNU_RELRO) found->end = info->dlpi_addr + header.p_vaddr + header.p_memsz;
            }
            return 1;
        },
        &found);
    return found.end;
}

int (*gPid)() = nullptr;
int fixedPid() { return -7; }

TEST(ImportRedirect, APageWhereRelroEndsKeepsItsProtection) {
    // The loader protects RELRO's whole pages only: the page where it ends stays writable,
    // and the library's data after it there is written after the redirection.
    void* library = dlopen(ORVEL_RELRO_TAIL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto* data = static_cast<int*>(dlsym(library, "orvelRelroTailData"));
    auto pid = reinterpret_cast<int (*)()>(dlsym(library, "orvelRelroTailPid"));
    auto write = reinterpret_cast<void (*)(int)>(dlsym(library, "orvelRelroTailWrite"));
    ASSERT_TRUE(data && pid && write);
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t end = relroEnd("liborvel_relro_tail.so");
    const auto dataAt = reinterpret_cast<uintptr_t>(data);
    ASSERT_NE(end % page, 0u);
    ASSERT_EQ(end / page, dataAt / page);
    const std::string before = permissionsAt(dataAt);
    ASSERT_EQ(before.substr(0, 2), "rw");

    const ImportRedirect fixGetpid[] = {
        {"getpid", reinterpret_cast<void*>(&fixedPid), reinterpret_cast<void**>(&gPid)},
    };
    ASSERT_TRUE(redirectImports("liborvel_relro_tail.so", fixGetpid));
    EXPECT_EQ(pid(), -7);
    EXPECT_EQ(permissionsAt(dataAt), before);
    ASSERT_EQ(permissionsAt(dataAt).substr(0, 2), "rw");  // the write below would end the process
    write(42);
    EXPECT_EQ(*data, 42);
    dlclose(library);
}

}  // namespace

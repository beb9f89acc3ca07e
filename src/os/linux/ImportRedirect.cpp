// Import redirection through a loaded ELF library's relocations: the slots that its
// dynamic relocations fill with an imported function's address (the PLT's, and any
// pointer the library keeps to it) are found by the import's name and rewritten. A
// library linked with full RELRO has those slots read-only after loading: the page is
// made writable for the write and then given back the protection it had (the loader
// protects only the whole pages of RELRO, so its last page may be writable, with the
// library's data on it). A slot still bound lazily holds the
// library's own stub; the function it stands for is looked up as the loader would.
// Any thread.
#include "os/ImportRedirect.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

namespace orvel {
namespace os {

namespace {

#if defined(__x86_64__)
constexpr unsigned kSlotRelocations[] = {R_X86_64_JUMP_SLOT, R_X86_64_GLOB_DAT, R_X86_64_64};
#elif defined(__aarch64__)
constexpr unsigned kSlotRelocations[] = {R_AARCH64_JUMP_SLOT, R_AARCH64_GLOB_DAT, R_AARCH64_ABS64};
#else
constexpr unsigned kSlotRelocations[] = {0};  // no slot is known: nothing is redirected
#define ORVEL_NO_IMPORT_SLOTS 1
#endif

// One slot of the library that holds an import's address.
struct Slot {
    size_t name;  // index into the names asked for
    void** at;
};

struct Search {
    const char* library;
    const char* const* names;
    size_t count;
    bool found = false;
    std::vector<Slot> slots;
    std::vector<std::pair<uintptr_t, uintptr_t>> loaded;  // the library's own segments

    bool inLibrary(const void* address) const {
        const auto at = reinterpret_cast<uintptr_t>(address);
        for (const auto& segment : loaded) {
            if (at >= segment.first && at < segment.second) return true;
        }
        return false;
    }
};

bool isSlotRelocation(unsigned type) {
    for (unsigned known : kSlotRelocations) {
        if (type == known && type != 0) return true;
    }
    return false;
}

const char* baseName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

void collectSlots(Search& search, uintptr_t base, const ElfW(Rela) * table, size_t bytes, const ElfW(Sym) * symbols,
                  const char* strings) {
    if (!table) return;
    for (size_t i = 0; i < bytes / sizeof(ElfW(Rela)); ++i) {
        const ElfW(Rela)& relocation = table[i];
        if (!isSlotRelocation(ELF64_R_TYPE(relocation.r_info)) || relocation.r_addend != 0) continue;
        const ElfW(Sym)& symbol = symbols[ELF64_R_SYM(relocation.r_info)];
        if (symbol.st_name == 0) continue;
        const char* name = strings + symbol.st_name;
        for (size_t n = 0; n < search.count; ++n) {
            if (std::strcmp(name, search.names[n]) == 0) {
                search.slots.push_back({n, reinterpret_cast<void**>(base + relocation.r_offset)});
            }
        }
    }
}

int visitLibrary(dl_phdr_info* info, size_t, void* data) {
    auto& search = *static_cast<Search*>(data);
    if (search.found || !info->dlpi_name) return 0;
    const char* file = baseName(info->dlpi_name);
    if (std::strncmp(file, search.library, std::strlen(search.library)) != 0) return 0;
    search.found = true;

    const uintptr_t base = info->dlpi_addr;
    const ElfW(Dyn)* dynamic = nullptr;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        if (header.p_type == PT_DYNAMIC) dynamic = reinterpret_cast<const ElfW(Dyn)*>(base + header.p_vaddr);
        if (header.p_type == PT_LOAD)
            search.loaded.emplace_back(base + header.p_vaddr, base + header.p_vaddr + header.p_memsz);
    }
    if (!dynamic) return 1;
    // The loader has usually made these addresses absolute already; an offset is made so.
    auto address = [base](ElfW(Addr) value) { return value < base ? value + base : value; };
    const ElfW(Sym)* symbols = nullptr;
    const char* strings = nullptr;
    const ElfW(Rela)* relocations = nullptr;
    const ElfW(Rela)* pltRelocations = nullptr;
    size_t relocationBytes = 0;
    size_t pltBytes = 0;
    bool pltIsRela = true;
    for (const ElfW(Dyn)* entry = dynamic; entry->d_tag != DT_NULL; ++entry) {
        switch (entry->d_tag) {
            case DT_SYMTAB: symbols = reinterpret_cast<const ElfW(Sym)*>(address(entry->d_un.d_ptr)); break;
            case DT_STRTAB: strings = reinterpret_cast<const char*>(address(entry->d_un.d_ptr)); break;
            case DT_RELA: relocations = reinterpret_cast<const ElfW(Rela)*>(address(entry->d_un.d_ptr)); break;
            case DT_RELASZ: relocationBytes = entry->d_un.d_val; break;
            case DT_JMPREL: pltRelocations = reinterpret_cast<const ElfW(Rela)*>(address(entry->d_un.d_ptr)); break;
            case DT_PLTRELSZ: pltBytes = entry->d_un.d_val; break;
            case DT_PLTREL: pltIsRela = entry->d_un.d_val == DT_RELA; break;
            default: break;
        }
    }
    if (!symbols || !strings || !pltIsRela) return 1;
    collectSlots(search, base, relocations, relocationBytes, symbols, strings);
    collectSlots(search, base, pltRelocations, pltBytes, symbols, strings);
    return 1;
}

Search find(const char* library, const char* const* names, size_t count) {
    Search search;
    search.library = library;
    search.names = names;
    search.count = count;
#ifndef ORVEL_NO_IMPORT_SLOTS
    if (library && *library && (count == 0 || names)) dl_iterate_phdr(visitLibrary, &search);
#endif
    return search;
}

// The protection of the mapping that holds that address, as the kernel reports it in
// /proc/self/maps; -1 when no mapping holds it or the file cannot be read.
int protectionAt(uintptr_t address) {
    std::FILE* maps = std::fopen("/proc/self/maps", "re");
    if (!maps) return -1;
    int protection = -1;
    char line[512];
    while (std::fgets(line, sizeof(line), maps)) {
        unsigned long long begin = 0, end = 0;
        char permissions[5] = {};
        if (std::sscanf(line, "%llx-%llx %4s", &begin, &end, permissions) != 3) continue;
        const bool longLine = !std::strchr(line, '\n');
        if (address >= begin && address < end) {
            protection = (permissions[0] == 'r' ? PROT_READ : 0) | (permissions[1] == 'w' ? PROT_WRITE : 0) |
                         (permissions[2] == 'x' ? PROT_EXEC : 0);
            break;
        }
        // The rest of a line longer than the buffer (a long path) is no new line.
        while (longLine && std::fgets(line, sizeof(line), maps) && !std::strchr(line, '\n')) {}
    }
    std::fclose(maps);
    return protection;
}

// Writes one slot (8-byte aligned, so on one page); a page that was not writable is made
// so for the write, and gets its protection back after it.
bool writeSlot(void** slot, void* value) {
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto at = reinterpret_cast<uintptr_t>(slot);
    if (at % alignof(void*) != 0) return false;
    const int protection = protectionAt(at);
    if (protection < 0) return false;
    void* start = reinterpret_cast<void*>(at & ~(page - 1));
    const bool writable = (protection & PROT_WRITE) != 0;
    if (!writable && mprotect(start, page, protection | PROT_WRITE) != 0) return false;
    __atomic_store_n(slot, value, __ATOMIC_RELEASE);
    if (!writable) mprotect(start, page, protection);
    return true;
}

}  // namespace

bool redirectImports(const char* library, const ImportRedirect* redirects, size_t count) {
    if (count == 0 || !redirects) return false;
    static std::mutex mutex;  // two redirections of one library never interleave
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<const char*> names;
    for (size_t i = 0; i < count; ++i) {
        if (!redirects[i].name || !redirects[i].replacement || !redirects[i].original) return false;
        names.push_back(redirects[i].name);
    }
    Search search = find(library, names.data(), names.size());
    std::vector<void*> originals(count, nullptr);
    for (const Slot& slot : search.slots) {
        void* current = __atomic_load_n(slot.at, __ATOMIC_ACQUIRE);
        // Redirected already, or slots that disagree: nothing is touched.
        if (current == redirects[slot.name].replacement) return false;
        // A slot bound lazily still leads into the library's own stub, whose first call
        // would bind it, over the redirection: the function is found as the loader would.
        if (search.inLibrary(current)) current = dlsym(RTLD_DEFAULT, names[slot.name]);
        if (!current) return false;
        if (originals[slot.name] && originals[slot.name] != current) return false;
        originals[slot.name] = current;
    }
    for (size_t i = 0; i < count; ++i) {
        if (!originals[i]) return false;
    }
    for (size_t i = 0; i < count; ++i) *redirects[i].original = originals[i];
    for (size_t written = 0; written < search.slots.size(); ++written) {
        const Slot& slot = search.slots[written];
        if (writeSlot(slot.at, redirects[slot.name].replacement)) continue;
        // All or nothing: the slots written so far get their functions back.
        for (size_t i = 0; i < written; ++i) {
            writeSlot(search.slots[i].at, originals[search.slots[i].name]);
        }
        return false;
    }
    return true;
}

bool importsAnyOf(const char* library, const char* const* names, size_t count) {
    return !find(library, names, count).slots.empty();
}

}  // namespace os
}  // namespace orvel

// dlopen/dlsym behind the library-on-first-use seam. Any thread.
#include "os/SharedLibrary.h"

#include "os/linux/LogLine.h"

#include <dlfcn.h>

#include <cstdio>
#include <vector>

namespace orvel {
namespace os {

namespace {

constexpr char kTextCannotOpen[] = "SharedLibrary: %s could not be loaded (%s)";
constexpr char kTextMissingSymbol[] = "SharedLibrary: %s has no %s";
constexpr size_t kLogLineSize = 512;

void logFormatted(const char* format, const char* a, const char* b) {
    char text[kLogLineSize];
    std::snprintf(text, sizeof(text), format, a ? a : "", b ? b : "");
    logLine(text);
}

}  // namespace

bool openLibrary(const char* soname, const LibrarySymbol* symbols, size_t count) {
    if (!soname || (count > 0 && !symbols)) return false;
    // Local: the entry points are reached only through the slots, and nothing the
    // library exports can take the place of another library's symbol.
    void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        logFormatted(kTextCannotOpen, soname, dlerror());
        return false;
    }
    std::vector<void*> found(count, nullptr);
    for (size_t i = 0; i < count; ++i) {
        found[i] = symbols[i].name && symbols[i].slot ? dlsym(handle, symbols[i].name) : nullptr;
        if (!found[i]) {
            logFormatted(kTextMissingSymbol, soname, symbols[i].name);
            dlclose(handle);
            return false;
        }
    }
    for (size_t i = 0; i < count; ++i) *symbols[i].slot = found[i];
    // The handle stays open for the life of the process: the slots point into it.
    return true;
}

}  // namespace os
}  // namespace orvel

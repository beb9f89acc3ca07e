// Libraries only some games need (HTTP, some image formats, font lookup) are opened
// on first use instead of by the loader at start-up, which keeps their whole library
// trees off the path to the first frame. Any thread; callers open each library once.
#pragma once

#include <cstddef>

namespace orvel {
namespace os {

// One entry point to resolve: its exported name and where its address goes.
struct LibrarySymbol {
    const char* name;
    void** slot;
};

// Opens the library by its versioned file name and resolves every symbol, all or
// nothing: on failure one log line names the library (and the missing symbol), the
// library is closed again, no slot is written and the result is false.
bool openLibrary(const char* soname, const LibrarySymbol* symbols, size_t count);

template <size_t N>
bool openLibrary(const char* soname, const LibrarySymbol (&symbols)[N]) {
    return openLibrary(soname, symbols, N);
}

}  // namespace os
}  // namespace orvel

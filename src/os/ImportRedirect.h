// What one loaded library calls for a function it imports (a C library or OpenSSL entry)
// can be sent to a function of ours instead, for that library alone: its own slots for
// the import are rewritten, so other libraries and our code still call the original.
// For a library that offers no hook where one is needed (libwebsockets reads a
// connection's bytes with no way to see them first). Any thread; redirect before the
// library's calls through those imports can begin on another thread.
#pragma once

#include <cstddef>

namespace orvel {
namespace os {

// One import of the library, the function that takes its place, and where the function
// the library called until then goes (for the replacement to call on).
struct ImportRedirect {
    const char* name;
    void* replacement;
    void** original;
};

// The loaded library whose file name starts with `library` (for example
// "libwebsockets.so."): every named import is redirected, all or nothing. False, with
// nothing changed, when the library is not loaded, one of the names is not among its
// imports, or its slots cannot be written.
bool redirectImports(const char* library, const ImportRedirect* redirects, size_t count);

template <size_t N>
bool redirectImports(const char* library, const ImportRedirect (&redirects)[N]) {
    return redirectImports(library, redirects, N);
}

// Whether that loaded library imports any of the names (false when it is not loaded).
bool importsAnyOf(const char* library, const char* const* names, size_t count);

template <size_t N>
bool importsAnyOf(const char* library, const char* const (&names)[N]) {
    return importsAnyOf(library, names, N);
}

}  // namespace os
}  // namespace orvel

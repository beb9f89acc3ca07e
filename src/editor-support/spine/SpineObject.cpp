// The extension seam and the object base of the Spine runtime: every block the
// runtime releases passes through SpineExtension::freeMemory. One thread at a time.
#include "editor-support/spine/SpineObject.h"

#include "base/Log.h"
#include "editor-support/spine/SpineString.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace spine {

namespace {
// Connects the runtime to its host for memory, files and error text. Objects derived from
// SpineObject get and release their storage through the current extension, whose default form uses
// the C library. Both pointers here are process-wide and unlocked. The extension is created on
// first use, so a host that wants its own should set it before the runtime allocates anything.
SpineExtension* g_extension = nullptr;
LogHandler g_logHandler = nullptr;
constexpr size_t kLogLineBytes = 1024;
}  // namespace

SpineExtension::~SpineExtension() = default;

SpineExtension* SpineExtension::getInstance() {
    if (!g_extension) g_extension = getDefaultExtension();
    return g_extension;
}

// Blocks are released through whichever extension is current at that moment, so one set after
// allocations must be able to free its predecessor's blocks. Null makes the next getInstance build
// the default again.
void SpineExtension::setInstance(SpineExtension* extension) { g_extension = extension; }

DefaultSpineExtension::~DefaultSpineExtension() = default;

void* DefaultSpineExtension::allocate(size_t size, const char*, int) { return ::malloc(size); }

void* DefaultSpineExtension::allocateZeroed(size_t size, const char*, int) { return ::calloc(1, size); }

void* DefaultSpineExtension::reallocate(void* ptr, size_t size, const char*, int) { return ::realloc(ptr, size); }

void DefaultSpineExtension::freeMemory(void* mem, const char*, int) { ::free(mem); }

char* DefaultSpineExtension::readFile(const String& path, int* length) {
    *length = 0;
    if (!path.buffer()) return nullptr;
    FILE* file = fopen(path.buffer(), "rb");
    if (!file) return nullptr;
    char* data = nullptr;
    // Remains -1 when seeking fails, so that case ends like an empty file: null, with length 0.
    long size = -1;
    if (fseek(file, 0, SEEK_END) == 0) size = ftell(file);
    // A file larger than the signed 32-bit length the runtime works with is refused.
    if (size > 0 && size <= 0x7FFFFFFF && fseek(file, 0, SEEK_SET) == 0) {
        // Taken from the extension, not malloc, so that it matches the freeMemory call by which
        // the caller releases it.
        data = SpineExtension::alloc<char>(size_t(size), __FILE__, __LINE__);
        if (data && fread(data, 1, size_t(size), file) != size_t(size)) {
            SpineExtension::free(data, __FILE__, __LINE__);
            data = nullptr;
        }
        if (data) *length = int(size);
    }
    fclose(file);
    return data;
}

// Being weak, this gives way at link time to a host's ordinary definition.
__attribute__((weak)) SpineExtension* getDefaultExtension() { return new DefaultSpineExtension(); }

SpineObject::~SpineObject() = default;

// Because it is noexcept, a null result makes the new expression skip the constructor and yield
// null, which callers have to check.
void* SpineObject::operator new(size_t size) noexcept { return operator new(size, __FILE__, __LINE__); }

void* SpineObject::operator new(size_t size, const char* file, int line) noexcept {
    return SpineExtension::getInstance()->allocate(size, file, line);
}

void SpineObject::operator delete(void* p) noexcept { SpineExtension::free(p, __FILE__, __LINE__); }

void SpineObject::operator delete(void* p, const char* file, int line) noexcept { SpineExtension::free(p, file, line); }

void setLogHandler(LogHandler handler) { g_logHandler = handler; }

void logError(const char* format, ...) {
    char line[kLogLineBytes];
    static constexpr char kPrefix[] = "Spine: ";
    memcpy(line, kPrefix, sizeof(kPrefix));
    va_list args;
    va_start(args, format);
    // Writing starts over the prefix's terminator: 7 characters are kept and 1017 bytes remain of
    // the 1024. Longer messages are cut but still terminated.
    vsnprintf(line + sizeof(kPrefix) - 1, sizeof(line) - sizeof(kPrefix) + 1, format, args);
    va_end(args);
    if (g_logHandler) {
        // The line lives on this stack frame, so a handler that keeps it must copy it.
        g_logHandler(line);
    } else {
        orvel::printErrorLog("%s", line);
    }
}

}  // namespace spine

// The Spine runtime's memory and file seam: every allocation, release and file read
// of the runtime goes through one extension object, so the engine sees each released
// block at the address of the complete object. One thread at a time.
#pragma once

#include <cstddef>
#include <new>

namespace spine {

class String;

// What the runtime asks of its host. The engine derives from DefaultSpineExtension
// and overrides what it needs (release, file reading).
class SpineExtension {
public:
    virtual ~SpineExtension();

    virtual void* allocate(size_t size, const char* file, int line) = 0;
    virtual void* allocateZeroed(size_t size, const char* file, int line) = 0;
    virtual void* reallocate(void* ptr, size_t size, const char* file, int line) = 0;
    virtual void freeMemory(void* mem, const char* file, int line) = 0;
    // The whole file, owned by the caller (released through freeMemory), or null.
    virtual char* readFile(const String& path, int* length) = 0;

    // The process-wide extension: the one set by setInstance, else the one that
    // getDefaultExtension() makes on first use; kept for the life of the process.
    static SpineExtension* getInstance();
    static void setInstance(SpineExtension* extension);

    template <typename T>
    static T* alloc(size_t count, const char* file, int line) {
        if (count == 0 || count > kMaxBytes / sizeof(T)) return nullptr;
        return static_cast<T*>(getInstance()->allocate(count * sizeof(T), file, line));
    }
    template <typename T>
    static T* calloc(size_t count, const char* file, int line) {
        if (count == 0 || count > kMaxBytes / sizeof(T)) return nullptr;
        return static_cast<T*>(getInstance()->allocateZeroed(count * sizeof(T), file, line));
    }
    template <typename T>
    static T* realloc(T* ptr, size_t count, const char* file, int line) {
        if (count == 0 || count > kMaxBytes / sizeof(T)) return nullptr;
        return static_cast<T*>(getInstance()->reallocate(ptr, count * sizeof(T), file, line));
    }
    template <typename T>
    static void free(T* ptr, const char* file, int line) {
        if (ptr) getInstance()->freeMemory(const_cast<void*>(static_cast<const void*>(ptr)), file, line);
    }
    static char* readFileContents(const String& path, int* length) { return getInstance()->readFile(path, length); }

    // No single block of the runtime may be larger than this.
    static constexpr size_t kMaxBytes = size_t(1) << 40;

protected:
    SpineExtension() = default;
};

// The C library's allocator and stdio file reading.
class DefaultSpineExtension : public SpineExtension {
public:
    DefaultSpineExtension() = default;
    ~DefaultSpineExtension() override;

    void* allocate(size_t size, const char* file, int line) override;
    void* allocateZeroed(size_t size, const char* file, int line) override;
    void* reallocate(void* ptr, size_t size, const char* file, int line) override;
    void freeMemory(void* mem, const char* file, int line) override;
    char* readFile(const String& path, int* length) override;
};

// Supplied by the host. The runtime library carries a weak stand-in that makes a
// DefaultSpineExtension, so programs without an engine still link.
SpineExtension* getDefaultExtension();

// Base of every runtime object: allocated and released through the extension, and
// destroyed through its virtual destructor, so release sees the complete object.
class SpineObject {
public:
    virtual ~SpineObject();

    // Out of memory gives null (no exception crosses the runtime).
    static void* operator new(size_t size) noexcept;
    static void* operator new(size_t size, const char* file, int line) noexcept;
    static void* operator new(size_t, void* where) noexcept { return where; }
    static void operator delete(void* p) noexcept;
    static void operator delete(void* p, const char* file, int line) noexcept;
    static void operator delete(void*, void*) noexcept {}

protected:
    SpineObject() = default;
    SpineObject(const SpineObject&) = default;
    SpineObject& operator=(const SpineObject&) = default;
};

// Log lines of the runtime ("Spine: ..."). The host may route them; by default they
// go to the engine log as error lines.
using LogHandler = void (*)(const char* line);
void setLogHandler(LogHandler handler);
void logError(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

}  // namespace spine

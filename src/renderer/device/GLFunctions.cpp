// Fills the GL entry-point table from GLEW, and the two tables made from the same list
// that go in its place: the checking table (debug builds) and the recording table of
// tests and benchmarks. Main thread only, like the GL context.
#include "renderer/device/GLFunctions.h"

#include "base/Log.h"
#include "os/Sanitizers.h"
#include "renderer/device/PixelRectangle.h"

#include <GL/glew.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <set>
#include <string>
#include <type_traits>

namespace orvel {
namespace gl {

namespace {

bool loaded = false;

// GL itself once loaded; until then the lazy trampolines.
Functions real{};

namespace rec {
bool active = false;
bool forward = false;
testing::Mode mode = testing::Mode::COUNT;
Functions saved{};
std::vector<testing::Call> calls;
size_t count = 0;
}  // namespace rec

namespace check {
// One error found after a call, kept until the program reads its code.
struct Found {
    GLenum code;
    std::string call;  // "glDisable(4660)"
    bool reported;
};
bool active = false;
size_t errors = 0;
size_t unreadErrors = 0;
std::deque<Found> found;
constexpr int kMaxFlagsPerCall = 8;  // GL has fewer error flags; a bound against a broken driver
constexpr char kEnvironmentSwitch[] = "ORVEL_GL_CHECK";
constexpr char kUnreadLog[] = "E/renderer: GL error 0x%04x (%s) after %s, not read before %s\n";
constexpr char kNextCall[] = "gl%s";
constexpr char kAtExit[] = "the end of the program";
constexpr char kAtStop[] = "the end of the checking mode";
constexpr char kEnabledLog[] = "D/renderer: GL checking mode: glGetError after every GL call\n";
constexpr char kSummaryLog[] = "D/renderer: GL checking mode: %zu GL errors, %zu of them not read by the program\n";
// A file that also gets the mode's lines, for runs whose output a harness keeps to itself.
constexpr char kLogFileSwitch[] = "ORVEL_GL_CHECK_LOG";
}  // namespace check

// Release builds leave the environment switch alone; tests can still start the mode.
#ifdef NDEBUG
constexpr bool kEnvironmentSwitchHonoured = false;
#else
constexpr bool kEnvironmentSwitchHonoured = true;
#endif

void reportMissing(const char* name) {
    static std::set<std::string> reported;
    if (reported.insert(name).second) printDebugLog("E/renderer: GL function gl%s is not available\n", name);
}

template <class F>
bool present(F f) {
    return f != nullptr;
}

// Drivers without the ES2 compatibility entry points still have the double forms.
void clearDepthfFromDouble(GLclampf depth) { glClearDepth(depth); }
void depthRangefFromDouble(GLclampf zNear, GLclampf zFar) { glDepthRange(zNear, zFar); }

#define ORVEL_GL_MISSING(ret, name, params, args) \
    ret missing##name params {                    \
        reportMissing(#name);                     \
        return ret();                             \
    }
ORVEL_GL_FUNCTIONS(ORVEL_GL_MISSING)
#undef ORVEL_GL_MISSING

const Functions& below();

// Each entry starts as a trampoline that loads the table and forwards.
#define ORVEL_GL_LAZY(ret, name, params, args)                                                          \
    ret lazy##name params {                                                                             \
        if (!load()) {                                                                                  \
            static bool reported = false;                                                               \
            if (!reported) printDebugLog("E/renderer: gl%s called before GL was initialised\n", #name); \
            reported = true;                                                                            \
            return ret();                                                                               \
        }                                                                                               \
        return below().name args;                                                                       \
    }
ORVEL_GL_FUNCTIONS(ORVEL_GL_LAZY)
#undef ORVEL_GL_LAZY

template <class T>
double asArg(T value) {
    if constexpr (std::is_pointer_v<T>) {
        return static_cast<double>(reinterpret_cast<uintptr_t>(value));
    } else {
        return static_cast<double>(value);
    }
}

const char* errorName(GLenum error) {
    switch (error) {
        case GL_INVALID_ENUM: return "GL_INVALID_ENUM";
        case GL_INVALID_VALUE: return "GL_INVALID_VALUE";
        case GL_INVALID_OPERATION: return "GL_INVALID_OPERATION";
        case GL_INVALID_FRAMEBUFFER_OPERATION: return "GL_INVALID_FRAMEBUFFER_OPERATION";
        case GL_OUT_OF_MEMORY: return "GL_OUT_OF_MEMORY";
        case GL_STACK_UNDERFLOW: return "GL_STACK_UNDERFLOW";
        case GL_STACK_OVERFLOW: return "GL_STACK_OVERFLOW";
        default: return "unknown";
    }
}

// After a call: every raised flag is counted and kept for the program's glGetError. The
// arguments are only formatted when there is an error.
template <class... A>
void checkAfter(const char* name, A... args) {
    for (int i = 0; i < check::kMaxFlagsPerCall; ++i) {
        GLenum error = real.GetError();
        if (error == GL_NO_ERROR) return;
        ++check::errors;
        std::string call = std::string("gl") + name + "(";
        bool first = true;
        for (double arg : std::initializer_list<double>{asArg(args)...}) {
            char number[32];
            snprintf(number, sizeof(number), "%s%.9g", first ? "" : ", ", arg);
            call += number;
            first = false;
        }
        check::found.push_back({error, call + ")", false});
    }
}

// An error the program has not read by its next GL call (or by the end) is a fault:
// WebGL's getError right after a call that fails on purpose is how scripts handle them.
// Appends a line of the mode to the file ORVEL_GL_CHECK_LOG names, when it is set.
void appendToCheckLog(const char* line) {
    static FILE* file = [] {
        const char* path = getenv(check::kLogFileSwitch);
        return path && *path ? fopen(path, "a") : nullptr;
    }();
    if (!file) return;
    fputs(line, file);
    fflush(file);
}

void reportUnread(const char* before) {
    for (check::Found& f : check::found) {
        if (f.reported) continue;
        f.reported = true;
        ++check::unreadErrors;
        char line[512];
        snprintf(line, sizeof(line), check::kUnreadLog, f.code, errorName(f.code), f.call.c_str(), before);
        printDebugLog("%s", line);
        appendToCheckLog(line);
    }
}

void reportUnreadBeforeCall(const char* name) {
    if (check::found.empty()) return;
    char next[96];
    snprintf(next, sizeof(next), check::kNextCall, name);
    reportUnread(next);
}

// Calls f, then checks; templated so that the void calls and the ones with a result
// share one body.
template <class R, class F>
struct CheckedCall {
    const char* name;
    F f;
    template <class... A>
    R operator()(A... args) const {
        reportUnreadBeforeCall(name);
        if constexpr (std::is_void_v<R>) {
            f(args...);
            checkAfter(name, args...);
        } else {
            R result = f(args...);
            checkAfter(name, args...);
            return result;
        }
    }
};

#define ORVEL_GL_CHECKED(ret, name, params, args) \
    ret checked##name params { return CheckedCall<ret, decltype(real.name)>{#name, real.name} args; }
ORVEL_GL_FUNCTIONS(ORVEL_GL_CHECKED)
#undef ORVEL_GL_CHECKED

// The program's glGetError sees the errors the checks took from GL first, one per code
// as GL reports them.
GLenum checkedGetErrorServingPending() {
    if (check::found.empty()) return real.GetError();
    GLenum code = check::found.front().code;
    for (auto it = check::found.begin(); it != check::found.end();) {
        it = it->code == code ? check::found.erase(it) : it + 1;
    }
    return code;
}

Functions makeCheckingTable() {
    Functions table = {
#define ORVEL_GL_ENTRY(ret, name, params, args) checked##name,
        ORVEL_GL_FUNCTIONS(ORVEL_GL_ENTRY)
#undef ORVEL_GL_ENTRY
    };
    table.GetError = checkedGetErrorServingPending;
    return table;
}
const Functions checkingTable = makeCheckingTable();

// What sits under the recording table: GL, checked or not.
const Functions& below() { return check::active ? checkingTable : real; }

struct Recorder {
    const char* name;
    template <class... A>
    void operator()(A... args) const {
        ++rec::count;
        if (rec::mode == testing::Mode::RECORD) rec::calls.push_back({name, {asArg(args)...}});
    }
};

#define ORVEL_GL_RECORD(ret, name, params, args)       \
    ret record##name params {                          \
        Recorder{#name} args;                          \
        if (rec::forward) return rec::saved.name args; \
        return ret();                                  \
    }
ORVEL_GL_FUNCTIONS(ORVEL_GL_RECORD)
#undef ORVEL_GL_RECORD

constexpr Functions recordingTable = {
#define ORVEL_GL_ENTRY(ret, name, params, args) record##name,
    ORVEL_GL_FUNCTIONS(ORVEL_GL_ENTRY)
#undef ORVEL_GL_ENTRY
};

constexpr Functions lazyTable = {
#define ORVEL_GL_ENTRY(ret, name, params, args) lazy##name,
    ORVEL_GL_FUNCTIONS(ORVEL_GL_ENTRY)
#undef ORVEL_GL_ENTRY
};

// The table callers get when no recording is on top.
void installBelow() {
    if (rec::active) {
        if (rec::forward) rec::saved = below();
    } else {
        fn = loaded ? below() : lazyTable;
    }
}

bool checkingRequestedAtStart() {
#if defined(ORVEL_GL_CHECK)
    return true;
#else
    const char* value = getenv(check::kEnvironmentSwitch);
    return kEnvironmentSwitchHonoured && value && strcmp(value, "1") == 0;
#endif
}

#if ORVEL_TSAN_BUILD
// ThreadSanitizer's builds suppress every report with a frame in Mesa's driver (it has
// no symbols to name narrower ones), and so also the driver's copies of our vertex, index
// and pixel bytes and its writes of ours in a read-back. The table's uploads and
// read-backs first declare, in this frame, the bytes GL will read or write, so a thread
// racing with them is reported here. The bytes come from the call's arguments and GL's
// pixel-store state; a call that reads or writes a bound pixel buffer touches none of ours.
namespace declared {

Functions driver{};  // GL's own entry points under the declaring ones

GLint integer(GLenum name) {
    GLint value = 0;
    driver.GetIntegerv(name, &value);
    return value;
}

// Pixel buffers came with GL 2.1; before it every pointer is client memory.
bool pixelBufferBound(GLenum binding) { return GLEW_VERSION_2_1 && integer(binding) != 0; }

renderer::PixelStore pixelStore(bool pack) {
    renderer::PixelStore store;
    store.alignment = integer(pack ? GL_PACK_ALIGNMENT : GL_UNPACK_ALIGNMENT);
    store.rowLength = integer(pack ? GL_PACK_ROW_LENGTH : GL_UNPACK_ROW_LENGTH);
    store.skipPixels = integer(pack ? GL_PACK_SKIP_PIXELS : GL_UNPACK_SKIP_PIXELS);
    store.skipRows = integer(pack ? GL_PACK_SKIP_ROWS : GL_UNPACK_SKIP_ROWS);
    return store;
}

// Each row of the rectangle, the padding between rows left out: GL touches none of it.
void rectangle(const void* pixels, GLsizei width, GLsizei height, GLenum format, GLenum type, bool pack) {
    if (!pixels || pixelBufferBound(pack ? GL_PIXEL_PACK_BUFFER_BINDING : GL_PIXEL_UNPACK_BUFFER_BINDING)) return;
    renderer::PixelRows rows;
    if (!renderer::pixelRows(width, height, renderer::pixelBytes(format, type), pixelStore(pack), &rows)) return;
    auto* start = static_cast<unsigned char*>(const_cast<void*>(pixels)) + rows.first;
    const bool contiguous = rows.stride == rows.rowBytes;
    const uint64_t count = contiguous ? 1 : rows.rows;
    const uint64_t bytes = contiguous ? rows.end() - rows.first : rows.rowBytes;
    for (uint64_t row = 0; row < count && bytes > 0; ++row) {
        if (pack) {
            __tsan_write_range(start + row * rows.stride, bytes);
        } else {
            __tsan_read_range(start + row * rows.stride, bytes);
        }
    }
}

void bytes(const void* data, std::ptrdiff_t size) {
    if (data && size > 0) __tsan_read_range(const_cast<void*>(data), static_cast<unsigned long>(size));
}

void compressed(const void* data, GLsizei imageSize) {
    if (!pixelBufferBound(GL_PIXEL_UNPACK_BUFFER_BINDING)) bytes(data, imageSize);
}

void BufferData(GLenum target, GLsizeiptr size, const void* data, GLenum usage) {
    bytes(data, size);
    driver.BufferData(target, size, data, usage);
}

void BufferSubData(GLenum target, GLintptr offset, GLsizeiptr size, const void* data) {
    bytes(data, size);
    driver.BufferSubData(target, offset, size, data);
}

void TexImage2D(GLenum target, GLint level, GLint internalFormat, GLsizei width, GLsizei height, GLint border,
                GLenum format, GLenum type, const void* pixels) {
    rectangle(pixels, width, height, format, type, false);
    driver.TexImage2D(target, level, internalFormat, width, height, border, format, type, pixels);
}

void TexSubImage2D(GLenum target, GLint level, GLint x, GLint y, GLsizei width, GLsizei height, GLenum format,
                   GLenum type, const void* pixels) {
    rectangle(pixels, width, height, format, type, false);
    driver.TexSubImage2D(target, level, x, y, width, height, format, type, pixels);
}

void CompressedTexImage2D(GLenum target, GLint level, GLenum internalFormat, GLsizei width, GLsizei height,
                          GLint border, GLsizei imageSize, const void* data) {
    compressed(data, imageSize);
    driver.CompressedTexImage2D(target, level, internalFormat, width, height, border, imageSize, data);
}

void CompressedTexSubImage2D(GLenum target, GLint level, GLint x, GLint y, GLsizei width, GLsizei height, GLenum format,
                             GLsizei imageSize, const void* data) {
    compressed(data, imageSize);
    driver.CompressedTexSubImage2D(target, level, x, y, width, height, format, imageSize, data);
}

void ReadPixels(GLint x, GLint y, GLsizei width, GLsizei height, GLenum format, GLenum type, void* pixels) {
    rectangle(pixels, width, height, format, type, true);
    driver.ReadPixels(x, y, width, height, format, type, pixels);
}

// The driver's entry points go under the declaring ones in the table GL fills.
void install(Functions* table) {
    driver = *table;
    table->BufferData = BufferData;
    table->BufferSubData = BufferSubData;
    table->TexImage2D = TexImage2D;
    table->TexSubImage2D = TexSubImage2D;
    table->CompressedTexImage2D = CompressedTexImage2D;
    table->CompressedTexSubImage2D = CompressedTexSubImage2D;
    table->ReadPixels = ReadPixels;
}

}  // namespace declared
#endif

}  // namespace

Functions fn = lazyTable;

bool load() {
    if (loaded) return true;
    // glewInit sets the version flags; before it every GLEW pointer is null.
    if (!GLEW_VERSION_1_1) return false;
#define ORVEL_GL_LOAD(ret, name, params, args) real.name = present(gl##name) ? gl##name : missing##name;
    ORVEL_GL_FUNCTIONS(ORVEL_GL_LOAD)
#undef ORVEL_GL_LOAD
    if (!glClearDepthf) real.ClearDepthf = clearDepthfFromDouble;
    if (!glDepthRangef) real.DepthRangef = depthRangefFromDouble;
#if ORVEL_TSAN_BUILD
    declared::install(&real);
#endif
    loaded = true;
    if (checkingRequestedAtStart() && !check::active) {
        check::active = true;
        printDebugLog(check::kEnabledLog);
        appendToCheckLog(check::kEnabledLog);
        atexit([] {
            reportUnread(check::kAtExit);
            char line[160];
            snprintf(line, sizeof(line), check::kSummaryLog, check::errors, check::unreadErrors);
            printDebugLog("%s", line);
            appendToCheckLog(line);
        });
    }
    installBelow();
    return true;
}

namespace checking {

void start() {
    check::active = true;
    installBelow();
}

void stop() {
    reportUnread(check::kAtStop);
    check::active = false;
    check::found.clear();
    installBelow();
}

bool isActive() { return check::active; }

size_t errorCount() { return check::errors; }

size_t unreadErrorCount() { return check::unreadErrors; }

}  // namespace checking

namespace testing {

void startRecording(Mode mode, bool forward) {
    if (rec::active) return;
    if (forward) load();
    rec::saved = fn;
    rec::active = true;
    rec::forward = forward;
    rec::mode = mode;
    rec::calls.clear();
    rec::count = 0;
    fn = recordingTable;
}

void stopRecording() {
    if (!rec::active) return;
    rec::active = false;
    installBelow();
}

bool isRecording() { return rec::active; }

void clearCalls() {
    rec::calls.clear();
    rec::count = 0;
}

size_t callCount() { return rec::count; }

const std::vector<Call>& calls() { return rec::calls; }

std::vector<const char*> callNames() {
    std::vector<const char*> names;
    names.reserve(rec::calls.size());
    for (const Call& call : rec::calls) names.push_back(call.name);
    return names;
}

size_t countOf(const char* name) {
    size_t n = 0;
    for (const Call& call : rec::calls) n += std::string(call.name) == name ? 1 : 0;
    return n;
}

}  // namespace testing
}  // namespace gl
}  // namespace orvel

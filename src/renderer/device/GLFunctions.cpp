// Fills the GL entry-point table from GLEW, and the recording table that tests and
// benchmarks put in its place. Main thread only, like the GL context.
#include "renderer/device/GLFunctions.h"

#include "base/Log.h"

#include <GL/glew.h>

#include <cstdint>
#include <set>
#include <string>
#include <type_traits>

namespace orvel {
namespace gl {

namespace {

bool loaded = false;

namespace rec {
bool active = false;
bool forward = false;
testing::Mode mode = testing::Mode::COUNT;
Functions saved{};
std::vector<testing::Call> calls;
size_t count = 0;
}  // namespace rec

// While a recording runs, the real table waits in rec::saved.
Functions& realTable() { return rec::active ? rec::saved : fn; }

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

// Each entry starts as a trampoline that loads the table and forwards.
#define ORVEL_GL_LAZY(ret, name, params, args)                                                   \
    ret lazy##name params {                                                                      \
        if (!load()) {                                                                           \
            static bool reported = false;                                                        \
            if (!reported) printDebugLog("E/renderer: gl%s called before GL was initialised\n", #name); \
            reported = true;                                                                     \
            return ret();                                                                        \
        }                                                                                        \
        return realTable().name args;                                                            \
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

struct Recorder {
    const char* name;
    template <class... A>
    void operator()(A... args) const {
        ++rec::count;
        if (rec::mode == testing::Mode::RECORD) rec::calls.push_back({name, {asArg(args)...}});
    }
};

#define ORVEL_GL_RECORD(ret, name, params, args)     \
    ret record##name params {                        \
        Recorder{#name} args;                        \
        if (rec::forward) return rec::saved.name args; \
        return ret();                                \
    }
ORVEL_GL_FUNCTIONS(ORVEL_GL_RECORD)
#undef ORVEL_GL_RECORD

const Functions recordingTable = {
#define ORVEL_GL_ENTRY(ret, name, params, args) record##name,
    ORVEL_GL_FUNCTIONS(ORVEL_GL_ENTRY)
#undef ORVEL_GL_ENTRY
};

}  // namespace

Functions fn = {
#define ORVEL_GL_ENTRY(ret, name, params, args) lazy##name,
    ORVEL_GL_FUNCTIONS(ORVEL_GL_ENTRY)
#undef ORVEL_GL_ENTRY
};

bool load() {
    if (loaded) return true;
    // glewInit sets the version flags; before it every GLEW pointer is null.
    if (!GLEW_VERSION_1_1) return false;
    Functions& table = realTable();
#define ORVEL_GL_LOAD(ret, name, params, args) table.name = present(gl##name) ? gl##name : missing##name;
    ORVEL_GL_FUNCTIONS(ORVEL_GL_LOAD)
#undef ORVEL_GL_LOAD
    if (!glClearDepthf) table.ClearDepthf = clearDepthfFromDouble;
    if (!glDepthRangef) table.DepthRangef = depthRangefFromDouble;
    loaded = true;
    return true;
}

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
    fn = rec::saved;
    rec::active = false;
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

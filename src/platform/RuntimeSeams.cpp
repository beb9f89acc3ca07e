// The runtime seams: each call reports itself to the test observer, if one is set, and
// then goes to the installed table. Main thread only.
#include "platform/RuntimeSeams.h"

#include "base/Log.h"

#include <cstdarg>
#include <cstdio>
#include <utility>

namespace orvel {
namespace seams {

namespace {

constexpr char kNoRuntime[] = "seams: no runtime is installed; %s and every later seam call do nothing";

// A function-local static is built on first use, so a seam called during static initialisation
// still finds a table. The braces zero it, which makes every entry null until install runs.
Table& installed() {
    static Table t{};
    return t;
}

testing::Observer& observer() {
    static testing::Observer o;
    return o;
}

void report(const char* call, const std::string& detail = std::string()) {
    // An empty std::function tests false, so without an observer nothing is called, though the
    // caller has already built the detail text.
    if (observer()) observer()(call, detail);
}

// The table's entry, or null after one log line for a process that installed nothing.
template <class F>
F entry(F Table::*member, const char* call) {
    F f = installed().*member;
    static bool reported = false;
    if (!f && !reported) {
        reported = true;
        log(kNoRuntime, call);
    }
    return f;
}

// The attribute has the compiler check the arguments against the format string. It sits on a
// separate declaration because GCC does not accept it in this position on a definition.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    char buf[256];
    va_list args;
    va_start(args, fmt);
    // vsnprintf cuts the text at 255 characters and still terminates it. Only the observer's
    // detail is shortened; the table's functions get the full arguments.
    vsnprintf(buf, sizeof(buf), fmt, args);
    va_end(args);
    return buf;
}

}  // namespace

// The table is copied, so the caller's may be a temporary. An entry left null in it makes that one
// seam do nothing.
void install(const Table& table) { installed() = table; }

// The do/while wrapper makes the macro a single statement, which the unbraced if in
// addRegisterCallback relies on. The arguments are evaluated only when the entry exists.
#define ORVEL_SEAM_CALL(name, ...)                               \
    do {                                                         \
        if (auto f = entry(&Table::name, #name)) f(__VA_ARGS__); \
    } while (0)
// This returns from the enclosing function, so it has to be the last statement there. A missing
// entry answers false, the same as a failed call.
#define ORVEL_SEAM_ANSWER(name, ...)         \
    do {                                     \
        auto f = entry(&Table::name, #name); \
        return f ? f(__VA_ARGS__) : false;   \
    } while (0)

void createScriptEngine() {
    // Reporting comes before the table lookup in every seam, so the observer sees a call even with
    // no runtime installed, and sees an outer call ahead of the seam calls made inside it.
    report("createScriptEngine");
    ORVEL_SEAM_CALL(createScriptEngine);
}
void destroyScriptEngine() {
    report("destroyScriptEngine");
    ORVEL_SEAM_CALL(destroyScriptEngine);
}
void cleanupScriptEngine() {
    report("cleanupScriptEngine");
    ORVEL_SEAM_CALL(cleanupScriptEngine);
}
void addRegisterCallback(bool (*callback)(se::Object*)) {
    report("addRegisterCallback", callback ? "set" : "null");
    // A null callback is still reported, as "null", but never reaches the runtime.
    if (callback) ORVEL_SEAM_CALL(addRegisterCallback, callback);
}
bool evalString(const char* text) {
    // Building a std::string from a null pointer is undefined, so null is reported as empty text;
    // the table's function still receives the original pointer.
    report("evalString", text ? text : "");
    ORVEL_SEAM_ANSWER(evalString, text);
}
void pumpMessageLoop() {
    report("pumpMessageLoop");
    ORVEL_SEAM_CALL(pumpMessageLoop);
}

void setScriptKey(const std::string& key) {
    // Only the length goes to the observer: a key of 16 bytes shows as "length=16".
    report("setScriptKey", format("length=%zu", key.size()));
    ORVEL_SEAM_CALL(setScriptKey, key);
}
void initFileOperationDelegate() {
    report("initFileOperationDelegate");
    ORVEL_SEAM_CALL(initFileOperationDelegate);
}
void ignoreScriptExceptions() {
    report("ignoreScriptExceptions");
    ORVEL_SEAM_CALL(ignoreScriptExceptions);
}
void registerScriptModules() {
    report("registerScriptModules");
    ORVEL_SEAM_CALL(registerScriptModules);
}
bool startScriptEngine() {
    report("startScriptEngine");
    ORVEL_SEAM_ANSWER(startScriptEngine);
}
bool runScript(const std::string& path) {
    report("runScript", path);
    ORVEL_SEAM_ANSWER(runScript, path);
}
void addClassRegistryCleanupHook() {
    report("addClassRegistryCleanupHook");
    ORVEL_SEAM_CALL(addClassRegistryCleanupHook);
}

void initEventDispatcher() {
    report("initEventDispatcher");
    ORVEL_SEAM_CALL(initEventDispatcher);
}
void destroyEventDispatcher() {
    report("destroyEventDispatcher");
    ORVEL_SEAM_CALL(destroyEventDispatcher);
}
void dispatchKeyboardEvent(const KeyboardEvent& e) {
    // The bool flags are promoted to int when passed through the variable arguments, which is why
    // %d fits them. Pressing key 65 with shift held gives "key=65 action=0 alt=0 ctrl=0 meta=0
    // shift=1".
    report("dispatchKeyboardEvent",
           format("key=%d action=%u alt=%d ctrl=%d meta=%d shift=%d", e.key, static_cast<unsigned>(e.action),
                  e.altKeyActive, e.ctrlKeyActive, e.metaKeyActive, e.shiftKeyActive));
    ORVEL_SEAM_CALL(dispatchKeyboardEvent, e);
}
void dispatchMouseEvent(const MouseEvent& e) {
    report("dispatchMouseEvent", format("x=%g y=%g button=%u type=%u", static_cast<double>(e.x),
                                        static_cast<double>(e.y), e.button, static_cast<unsigned>(e.type)));
    ORVEL_SEAM_CALL(dispatchMouseEvent, e);
}
void dispatchResizeEvent(int width, int height) {
    report("dispatchResizeEvent", format("width=%d height=%d", width, height));
    ORVEL_SEAM_CALL(dispatchResizeEvent, width, height);
}
void dispatchTickEvent(float dt) {
    // Nine significant digits are enough to tell any two floats apart, so a test can recover the
    // exact step: 1/60 shows as 0.0166666675.
    report("dispatchTickEvent", format("dt=%.9g", static_cast<double>(dt)));
    ORVEL_SEAM_CALL(dispatchTickEvent, dt);
}
void dispatchOnPauseEvent() {
    report("dispatchOnPauseEvent");
    ORVEL_SEAM_CALL(dispatchOnPauseEvent);
}
void dispatchOnResumeEvent() {
    report("dispatchOnResumeEvent");
    ORVEL_SEAM_CALL(dispatchOnResumeEvent);
}
void dispatchTextInput(const char* type, const std::string& text) {
    report("dispatchTextInput", format("%s %s", type ? type : "", text.c_str()));
    // A null type is passed on as an empty string, unlike the text of evalString, so the runtime's
    // function always gets a valid pointer.
    ORVEL_SEAM_CALL(dispatchTextInput, type ? type : "", text);
}

void resetGLState() {
    report("resetGLState");
    ORVEL_SEAM_CALL(resetGLState);
}
void setViewport(int x, int y, int width, int height) {
    report("setViewport", format("x=%d y=%d width=%d height=%d", x, y, width, height));
    ORVEL_SEAM_CALL(setViewport, x, y, width, height);
}

void endAudioEngine() {
    report("endAudioEngine");
    ORVEL_SEAM_CALL(endAudioEngine);
}

#undef ORVEL_SEAM_CALL
#undef ORVEL_SEAM_ANSWER

namespace testing {
// The new observer replaces the old one outright; there is no list of observers.
void setObserver(Observer o) { observer() = std::move(o); }
}  // namespace testing

}  // namespace seams
}  // namespace orvel

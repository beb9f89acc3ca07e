// Bodies of the runtime seams. Until the script engine, the event dispatcher and the
// GL state cache exist, each only reports itself to a test observer, if one is set.
// Main thread only.
#include "platform/RuntimeSeams.h"

#include <cstdarg>
#include <cstdio>
#include <utility>

namespace orvel {
namespace seams {

namespace {

testing::Observer& observer() {
    static testing::Observer o;
    return o;
}

bool& scriptResult() {
    static bool result = false;
    return result;
}

void report(const char* call, const std::string& detail = std::string()) {
    if (observer()) observer()(call, detail);
}

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    char buf[256];
    va_list args;
    va_start(args, fmt);
    vsnprintf(buf, sizeof(buf), fmt, args);
    va_end(args);
    return buf;
}

// Without an engine nothing can run; a test observer may pretend otherwise.
bool scriptOutcome() { return observer() ? scriptResult() : false; }

}  // namespace

void createScriptEngine() { report("createScriptEngine"); }
void destroyScriptEngine() { report("destroyScriptEngine"); }
void cleanupScriptEngine() { report("cleanupScriptEngine"); }
void addRegisterCallback(bool (*callback)(se::Object*)) {
    report("addRegisterCallback", callback ? "set" : "null");
}
bool evalString(const char* text) {
    report("evalString", text ? text : "");
    return scriptOutcome();
}

void setScriptKey(const std::string& key) { report("setScriptKey", format("length=%zu", key.size())); }
void initFileOperationDelegate() { report("initFileOperationDelegate"); }
void ignoreScriptExceptions() { report("ignoreScriptExceptions"); }
void registerScriptModules() { report("registerScriptModules"); }
bool startScriptEngine() {
    report("startScriptEngine");
    return scriptOutcome();
}
bool runScript(const std::string& path) {
    report("runScript", path);
    return scriptOutcome();
}
void addClassRegistryCleanupHook() { report("addClassRegistryCleanupHook"); }

void initEventDispatcher() { report("initEventDispatcher"); }
void destroyEventDispatcher() { report("destroyEventDispatcher"); }
void dispatchKeyboardEvent(const KeyboardEvent& e) {
    report("dispatchKeyboardEvent",
           format("key=%d action=%u alt=%d ctrl=%d meta=%d shift=%d", e.key, static_cast<unsigned>(e.action),
                  e.altKeyActive, e.ctrlKeyActive, e.metaKeyActive, e.shiftKeyActive));
}
void dispatchMouseEvent(const MouseEvent& e) {
    report("dispatchMouseEvent", format("x=%g y=%g button=%u type=%u", static_cast<double>(e.x),
                                        static_cast<double>(e.y), e.button, static_cast<unsigned>(e.type)));
}
void dispatchResizeEvent(int width, int height) {
    report("dispatchResizeEvent", format("width=%d height=%d", width, height));
}
void dispatchTickEvent(float dt) { report("dispatchTickEvent", format("dt=%.9g", static_cast<double>(dt))); }
void dispatchOnPauseEvent() { report("dispatchOnPauseEvent"); }
void dispatchOnResumeEvent() { report("dispatchOnResumeEvent"); }

void resetGLState() { report("resetGLState"); }
void setViewport(int x, int y, int width, int height) {
    report("setViewport", format("x=%d y=%d width=%d height=%d", x, y, width, height));
}

namespace testing {
void setObserver(Observer o) { observer() = std::move(o); }
void setScriptResult(bool result) { scriptResult() = result; }
}  // namespace testing

}  // namespace seams
}  // namespace orvel

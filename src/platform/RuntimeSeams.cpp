// Bodies of the runtime seams: each reports itself to the test observer, if one is set,
// and makes its one real call. Main thread only.
#include "platform/RuntimeSeams.h"

#include "renderer/device/GLStateCache.h"
#include "scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "scripting/js-bindings/manual/EventDispatcher.h"
#include "scripting/js-bindings/manual/jsb_classtype.h"
#include "scripting/js-bindings/manual/jsb_global.h"
#include "scripting/js-bindings/manual/jsb_script_loading.h"
#include "scripting/js-bindings/manual/jsb_module_register.h"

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

se::ScriptEngine* engine() { return se::ScriptEngine::getInstance(); }

// Script errors are logged by the engine itself; the game wants nothing more.
void ignoreException(const char*, const char*, const char*) {}

}  // namespace

void createScriptEngine() {
    report("createScriptEngine");
    engine();
}
void destroyScriptEngine() {
    report("destroyScriptEngine");
    se::ScriptEngine::destroyInstance();
}
void cleanupScriptEngine() {
    report("cleanupScriptEngine");
    engine()->cleanup();
}
void addRegisterCallback(bool (*callback)(se::Object*)) {
    report("addRegisterCallback", callback ? "set" : "null");
    if (callback) engine()->addRegisterCallback(callback);
}
bool evalString(const char* text) {
    report("evalString", text ? text : "");
    return engine()->evalString(text, -1, nullptr, nullptr);
}
void pumpMessageLoop() {
    report("pumpMessageLoop");
    engine()->pumpMessageLoop();
}

void setScriptKey(const std::string& key) {
    report("setScriptKey", format("length=%zu", key.size()));
    jsb_set_xxtea_key(key);
}
void initFileOperationDelegate() {
    report("initFileOperationDelegate");
    jsb_init_file_operation_delegate();
}
void ignoreScriptExceptions() {
    report("ignoreScriptExceptions");
    engine()->setExceptionCallback(ignoreException);
}
void registerScriptModules() {
    report("registerScriptModules");
    jsb_register_script_modules();
}
bool startScriptEngine() {
    report("startScriptEngine");
    return engine()->start();
}
bool runScript(const std::string& path) {
    report("runScript", path);
    return jsb_run_script(path);
}
void addClassRegistryCleanupHook() {
    report("addClassRegistryCleanupHook");
    engine()->addAfterCleanupHook([] { JSBClassType::destroy(); });
}

void initEventDispatcher() {
    report("initEventDispatcher");
    EventDispatcher::init();
}
void destroyEventDispatcher() {
    report("destroyEventDispatcher");
    EventDispatcher::destroy();
}
void dispatchKeyboardEvent(const KeyboardEvent& e) {
    report("dispatchKeyboardEvent",
           format("key=%d action=%u alt=%d ctrl=%d meta=%d shift=%d", e.key, static_cast<unsigned>(e.action),
                  e.altKeyActive, e.ctrlKeyActive, e.metaKeyActive, e.shiftKeyActive));
    EventDispatcher::dispatchKeyboardEvent(e);
}
void dispatchMouseEvent(const MouseEvent& e) {
    report("dispatchMouseEvent", format("x=%g y=%g button=%u type=%u", static_cast<double>(e.x),
                                        static_cast<double>(e.y), e.button, static_cast<unsigned>(e.type)));
    EventDispatcher::dispatchMouseEvent(e);
}
void dispatchResizeEvent(int width, int height) {
    report("dispatchResizeEvent", format("width=%d height=%d", width, height));
    EventDispatcher::dispatchResizeEvent(width, height);
}
void dispatchTickEvent(float dt) {
    report("dispatchTickEvent", format("dt=%.9g", static_cast<double>(dt)));
    EventDispatcher::dispatchTickEvent(dt);
}
void dispatchOnPauseEvent() {
    report("dispatchOnPauseEvent");
    EventDispatcher::dispatchOnPauseEvent();
}
void dispatchOnResumeEvent() {
    report("dispatchOnResumeEvent");
    EventDispatcher::dispatchOnResumeEvent();
}
void dispatchTextInput(const char* type, const std::string& text) {
    report("dispatchTextInput", format("%s %s", type ? type : "", text.c_str()));
    jsb_send_text_input(type ? type : "", text);
}

void resetGLState() {
    report("resetGLState");
    glstate::reset();
}
void setViewport(int x, int y, int width, int height) {
    report("setViewport", format("x=%d y=%d width=%d height=%d", x, y, width, height));
    glstate::viewport(x, y, width, height);
}

namespace testing {
void setObserver(Observer o) { observer() = std::move(o); }
}  // namespace testing

}  // namespace seams
}  // namespace orvel

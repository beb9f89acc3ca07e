// The real calls behind each platform seam; the app layer may include every layer, so
// the platform needs none of these headers. Main thread only.
#include "app/RuntimeSeamTable.h"

#include "audio/AudioEngine.h"
#include "editor-support/middleware/MiddlewareManager.h"
#include "platform/RuntimeSeams.h"
#include "renderer/device/GLStateCache.h"
#include "scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "scripting/js-bindings/manual/EventDispatcher.h"
#include "scripting/js-bindings/manual/jsb_classtype.h"
#include "scripting/js-bindings/manual/jsb_global.h"
#include "scripting/js-bindings/manual/jsb_module_register.h"
#include "scripting/js-bindings/manual/jsb_script_loading.h"

namespace orvel {

namespace {

se::ScriptEngine* engine() { return se::ScriptEngine::getInstance(); }

// Script errors are logged by the engine itself; the game wants nothing more.
void ignoreException(const char*, const char*, const char*) {}

const seams::Table kRuntime = {
    /* createScriptEngine */ [] { engine(); },
    /* destroyScriptEngine */ [] { se::ScriptEngine::destroyInstance(); },
    /* cleanupScriptEngine */ [] { engine()->cleanup(); },
    /* addRegisterCallback */ [](bool (*callback)(se::Object*)) { engine()->addRegisterCallback(callback); },
    /* evalString */ [](const char* text) { return engine()->evalString(text, -1, nullptr, nullptr); },
    /* pumpMessageLoop */ [] { engine()->pumpMessageLoop(); },
    /* setScriptKey */ [](const std::string& key) { jsb_set_xxtea_key(key); },
    /* initFileOperationDelegate */ [] { jsb_init_file_operation_delegate(); },
    /* ignoreScriptExceptions */ [] { engine()->setExceptionCallback(ignoreException); },
    /* registerScriptModules */ [] { jsb_register_script_modules(); },
    /* startScriptEngine */ [] { return engine()->start(); },
    /* runScript */ [](const std::string& path) { return jsb_run_script(path); },
    /* addClassRegistryCleanupHook */ [] { engine()->addAfterCleanupHook([] { JSBClassType::destroy(); }); },
    /* initEventDispatcher */ [] { EventDispatcher::init(); },
    /* destroyEventDispatcher */ [] { EventDispatcher::destroy(); },
    /* dispatchKeyboardEvent */ [](const KeyboardEvent& event) { EventDispatcher::dispatchKeyboardEvent(event); },
    /* dispatchMouseEvent */ [](const MouseEvent& event) { EventDispatcher::dispatchMouseEvent(event); },
    /* dispatchResizeEvent */ [](int width, int height) { EventDispatcher::dispatchResizeEvent(width, height); },
    /* dispatchTickEvent */ [](float dt) { EventDispatcher::dispatchTickEvent(dt); },
    /* dispatchOnPauseEvent */
    [] {
        AudioEngine::onEnterBackground();
        EventDispatcher::dispatchOnPauseEvent();
    },
    /* dispatchOnResumeEvent */
    [] {
        AudioEngine::onEnterForeground();
        EventDispatcher::dispatchOnResumeEvent();
    },
    /* dispatchTextInput */ [](const char* type, const std::string& text) { jsb_send_text_input(type, text); },
    /* resetGLState */ [] { glstate::reset(); },
    /* setViewport */ [](int x, int y, int width, int height) { glstate::viewport(x, y, width, height); },
    /* endAudioEngine */ [] { AudioEngine::end(); },
};

}  // namespace

void installRuntimeSeams() {
    seams::install(kRuntime);
    // The render flow sits below the middleware layer: it reaches the passes through a hook.
    middleware::MiddlewareManager::installRenderFlowPasses();
}

}  // namespace orvel

// Test build of the game executable: the real delegate, window, loop and script engine,
// with every call into the runtime seams printed as "seam: <call> <detail>", the native
// pause and resume events printed as "probe: custom event <name>", and a script global
// `__probeRestartVM` that asks the application for a restart (as `__restartVM` will).
// It installs sys.localStorage itself when the engine's own bindings have not, and the
// WebGL binding on __gl when the module registration has not.
// Main thread only.
#include "app/AppDelegate.h"
#include "base/Log.h"
#include "platform/RuntimeSeams.h"
#include "scripting/js-bindings/jswrapper/v8/Binding.h"
#include "scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "scripting/js-bindings/manual/EventDispatcher.h"
#include "scripting/js-bindings/manual/jsb_localstorage.h"
#include "scripting/js-bindings/manual/jsb_opengl_manual.h"

#include <cstring>
#include <string>

namespace {

bool probeRestartVM(se::State&) {
    if (orvel::Application* app = orvel::Application::getInstance()) app->restartVM();
    return true;
}
constexpr se::bind::Site kSiteRestart{"probe_restartVM", "tests/probe/OrvelProbe", 0};

bool hasLocalStorage(se::Object* global) {
    se::Value sys;
    se::Value storage;
    return global->getProperty("sys", &sys) && sys.isObject() &&
           sys.toObject()->getProperty("localStorage", &storage) && storage.isObject();
}

bool registerProbeFunctions(se::Object* global) {
    global->defineFunction("__probeRestartVM", se::bind::function<probeRestartVM, &kSiteRestart>);
    if (!hasLocalStorage(global)) return register_localstorage(global);
    return true;
}

// Runs after the modules: registers the WebGL binding only when nothing else did.
bool registerProbeWebGL(se::Object* global) {
    se::Value context;
    if (global->getProperty("__gl", &context) && context.isObject()) {
        se::Value getError;
        if (context.toObject()->getProperty("getError", &getError) && getError.isObject()) return true;
    }
    return webgl_testing::registerWithOwnContext(global);
}

void printCustomEvent(const orvel::CustomEvent& event) { orvel::log("probe: custom event %s", event.name.c_str()); }

}  // namespace

int main(int, char**) {
    orvel::seams::testing::setObserver([](const char* call, const std::string& detail) {
        if (detail.empty())
            orvel::log("seam: %s", call);
        else
            orvel::log("seam: %s %s", call, detail.c_str());
        // Seen just before the engine starts: the probe's functions come with every launch.
        if (strcmp(call, "startScriptEngine") == 0) {
            se::ScriptEngine::getInstance()->addRegisterCallback(registerProbeFunctions);
            se::ScriptEngine::getInstance()->addRegisterCallback(registerProbeWebGL);
        }
    });
    int pause = orvel::EventDispatcher::addCustomEventListener(orvel::EventDispatcher::EVENT_ON_PAUSE, printCustomEvent);
    int resume =
        orvel::EventDispatcher::addCustomEventListener(orvel::EventDispatcher::EVENT_ON_RESUME, printCustomEvent);
    {
        AppDelegate app(AppDelegate::kWindowWidth, AppDelegate::kWindowHeight);
        app.run();
    }
    orvel::EventDispatcher::removeCustomEventListener(orvel::EventDispatcher::EVENT_ON_PAUSE, pause);
    orvel::EventDispatcher::removeCustomEventListener(orvel::EventDispatcher::EVENT_ON_RESUME, resume);
    orvel::seams::testing::setObserver(nullptr);
    return 0;
}

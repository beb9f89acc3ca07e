// Test build of the game executable: the real delegate, window, loop and script engine,
// with every call into the runtime seams printed as "seam: <call> <detail>", every module
// register callback the engine runs as "probe: register <name>", and the native pause and
// resume events as "probe: custom event <name>". It installs sys.localStorage itself when
// the engine's own bindings have not. Main thread only.
#include "app/AppDelegate.h"
#include "base/Log.h"
#include "platform/RuntimeSeams.h"
#include "scripting/js-bindings/jswrapper/v8/Object.h"
#include "scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "scripting/js-bindings/manual/EventDispatcher.h"
#include "scripting/js-bindings/manual/jsb_localstorage.h"
#include "scripting/js-bindings/manual/jsb_module_register.h"

#include <cstring>
#include <string>

namespace {

bool hasLocalStorage(se::Object* global) {
    se::Value sys;
    se::Value storage;
    return global->getProperty("sys", &sys) && sys.isObject() &&
           sys.toObject()->getProperty("localStorage", &storage) && storage.isObject();
}

bool registerProbeFunctions(se::Object* global) {
    if (!hasLocalStorage(global)) return register_localstorage(global);
    return true;
}

void printCustomEvent(const orvel::CustomEvent& event) { orvel::log("probe: custom event %s", event.name.c_str()); }

}  // namespace

int main(int, char**) {
    orvel::seams::testing::setObserver([](const char* call, const std::string& detail) {
        if (detail.empty())
            orvel::log("seam: %s", call);
        else
            orvel::log("seam: %s %s", call, detail.c_str());
        // Seen just before the engine starts: the probe's additions come with every launch.
        if (strcmp(call, "startScriptEngine") == 0)
            se::ScriptEngine::getInstance()->addRegisterCallback(registerProbeFunctions);
    });
    jsb_module_register_testing::setObserver([](const char* name) { orvel::log("probe: register %s", name); });
    int pause = orvel::EventDispatcher::addCustomEventListener(orvel::EventDispatcher::EVENT_ON_PAUSE, printCustomEvent);
    int resume =
        orvel::EventDispatcher::addCustomEventListener(orvel::EventDispatcher::EVENT_ON_RESUME, printCustomEvent);
    {
        AppDelegate app(AppDelegate::kWindowWidth, AppDelegate::kWindowHeight);
        app.run();
    }
    orvel::EventDispatcher::removeCustomEventListener(orvel::EventDispatcher::EVENT_ON_PAUSE, pause);
    orvel::EventDispatcher::removeCustomEventListener(orvel::EventDispatcher::EVENT_ON_RESUME, resume);
    jsb_module_register_testing::setObserver(nullptr);
    orvel::seams::testing::setObserver(nullptr);
    return 0;
}

// The one list of script modules and the order in which the engine registers them, plus
// the clean-up hooks around them. Every launch adds them all again: the engine runs each
// hook list once and forgets its register callbacks after start. Main thread only.
#include "scripting/js-bindings/manual/jsb_module_register.h"

#include "base/AutoreleasePool.h"
#include "scripting/js-bindings/auto/jsb_gfx_auto.h"
#include "scripting/js-bindings/auto/jsb_orvel_audioengine_auto.h"
#include "scripting/js-bindings/auto/jsb_orvel_auto.h"
#include "scripting/js-bindings/auto/jsb_orvel_dragonbones_auto.h"
#include "scripting/js-bindings/auto/jsb_orvel_editor_support_auto.h"
#include "scripting/js-bindings/auto/jsb_orvel_extension_auto.h"
#include "scripting/js-bindings/auto/jsb_orvel_network_auto.h"
#include "scripting/js-bindings/auto/jsb_orvel_particle_auto.h"
#include "scripting/js-bindings/auto/jsb_orvel_spine_auto.h"
#include "scripting/js-bindings/auto/jsb_renderer_auto.h"
#include "scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "scripting/js-bindings/manual/jsb_classtype.h"
#include "scripting/js-bindings/manual/jsb_dragonbones_manual.h"
#include "scripting/js-bindings/manual/jsb_gfx_manual.h"
#include "scripting/js-bindings/manual/jsb_global.h"
#include "scripting/js-bindings/manual/jsb_opengl_manual.h"
#include "scripting/js-bindings/manual/jsb_orvel_extension_manual.h"
#include "scripting/js-bindings/manual/jsb_orvel_manual.h"
#include "scripting/js-bindings/manual/jsb_orvel_network_manual.h"
#include "scripting/js-bindings/manual/jsb_platform_linux.h"
#include "scripting/js-bindings/manual/jsb_renderer_manual.h"
#include "scripting/js-bindings/manual/jsb_socketio.h"
#include "scripting/js-bindings/manual/jsb_spine_manual.h"
#include "scripting/js-bindings/manual/jsb_websocket.h"
#include "scripting/js-bindings/manual/jsb_xmlhttprequest.h"

#include <utility>

namespace {

using ModuleCallback = bool (*)(se::Object* global);

struct Module {
    const char* name;
    ModuleCallback callback;
};

// The register order: later modules build on what earlier ones installed (the WebGL
// functions go on the __gl object of the global functions, manual members on the
// classes of their generated module).
constexpr Module kModules[] = {
    {"jsb_register_global_variables", jsb_register_global_variables},
    {"jsb_register_webgl_binding", jsb_register_webgl_binding},
    {"register_all_engine", register_all_engine},
    {"register_all_engine_manual", register_all_engine_manual},
    {"register_platform_bindings", register_platform_bindings},
    {"register_all_network", register_all_network},
    {"register_all_network_manual", register_all_network_manual},
    {"register_all_xmlhttprequest", register_all_xmlhttprequest},
    {"register_all_extension", register_all_extension},
    {"register_all_gfx", register_all_gfx},
    {"register_all_gfx_manual", register_all_gfx_manual},
    {"register_all_renderer", register_all_renderer},
    {"register_all_renderer_manual", register_all_renderer_manual},
    {"register_all_audioengine", register_all_audioengine},
    {"register_all_websocket", register_all_websocket},
    {"register_all_socketio", register_all_socketio},
    {"register_all_editor_support", register_all_editor_support},
    {"register_all_spine", register_all_spine},
    {"register_all_spine_manual", register_all_spine_manual},
    {"register_all_dragonbones", register_all_dragonbones},
    {"register_all_dragonbones_manual", register_all_dragonbones_manual},
    {"register_all_particle", register_all_particle},
};
static_assert(sizeof(kModules) / sizeof(kModules[0]) == 22, "every script module is registered once");

// Collection and pool drain are repeated: objects freed by the first pass may release
// the last references that keep others alive.
constexpr int kCleanupPasses = 2;

std::function<void(const char*)> gObserver;

void clearCurrentPool() { orvel::PoolManager::getInstance()->getCurrentPool()->clear(); }

}  // namespace

bool jsb_register_script_modules() {
    se::ScriptEngine* engine = se::ScriptEngine::getInstance();

    engine->addBeforeInitHook([] { JSBClassType::init(); });

    engine->addBeforeCleanupHook([engine] {
        for (int pass = 0; pass < kCleanupPasses; ++pass) {
            engine->garbageCollect();
            clearCurrentPool();
        }
    });

    for (const Module& module : kModules) {
        if (gObserver) {
            std::function<void(const char*)> observer = gObserver;
            const char* name = module.name;
            ModuleCallback callback = module.callback;
            engine->addRegisterCallback([observer, name, callback](se::Object* global) {
                observer(name);
                return callback(global);
            });
        } else {
            engine->addRegisterCallback(module.callback);
        }
    }

    engine->addAfterCleanupHook([] {
        clearCurrentPool();
        JSBClassType::destroy();
    });
    return true;
}

namespace jsb_module_register_testing {
void setObserver(std::function<void(const char*)> observer) { gObserver = std::move(observer); }
}  // namespace jsb_module_register_testing

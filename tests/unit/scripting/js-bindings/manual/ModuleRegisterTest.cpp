// Module registration against the real engine: every module's register callback runs
// once per start in the fixed order, the class-type registry lives from init to
// clean-up, and registering again for a restart runs each callback once more.
#include "ScriptTestHarness.h"

#include "scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "scripting/js-bindings/manual/jsb_classtype.h"
#include "scripting/js-bindings/manual/jsb_module_register.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::vector<std::string> kOrder = {
    "jsb_register_global_variables",
    "jsb_register_webgl_binding",
    "register_all_engine",
    "register_all_engine_manual",
    "register_platform_bindings",
    "register_all_network",
    "register_all_network_manual",
    "register_all_xmlhttprequest",
    "register_all_extension",
    "register_all_gfx",
    "register_all_gfx_manual",
    "register_all_renderer",
    "register_all_renderer_manual",
    "register_all_audioengine",
    "register_all_websocket",
    "register_all_socketio",
    "register_all_editor_support",
    "register_all_spine",
    "register_all_spine_manual",
    "register_all_dragonbones",
    "register_all_dragonbones_manual",
    "register_all_particle",
};

TEST(ModuleRegister, EveryModuleRegistersOncePerStartInOrder) {
    std::vector<std::string> ran;
    bool registryDuringStart = false;
    jsb_module_register_testing::setObserver([&](const char* name) {
        ran.push_back(name);
        registryDuringStart = JSBClassType::exists();
    });
    se::ScriptEngine* engine = se::ScriptEngine::getInstance();

    for (int launch = 0; launch < 2; ++launch) {
        SCOPED_TRACE(launch);
        ran.clear();
        EXPECT_TRUE(jsb_register_script_modules());
        bool started = false;
        script_test::Captured c = script_test::capture([&] { started = engine->start(); });
        EXPECT_TRUE(started) << c.err;
        EXPECT_EQ(ran, kOrder);
        EXPECT_TRUE(registryDuringStart);
        EXPECT_TRUE(JSBClassType::exists());
        // The before-cleanup hook collects twice, then the engine collects once itself.
        c = script_test::capture([&] { engine->cleanup(); });
        int collections = 0;
        for (size_t p = c.out.find("GC begin"); p != std::string::npos; p = c.out.find("GC begin", p + 1))
            ++collections;
        EXPECT_EQ(collections, 3) << c.out;
        EXPECT_FALSE(JSBClassType::exists());
    }
    jsb_module_register_testing::setObserver(nullptr);
}

}  // namespace

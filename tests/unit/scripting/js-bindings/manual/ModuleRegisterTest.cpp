// Module registration against the real engine: every module's register callback runs
// once per start in the fixed order, the class-type registry lives from init to
// clean-up, and registering again for a restart runs each callback once more; the
// singletons the modules hand script keep one script object for the engine's life.
#include "GLTestSupport.h"
#include "ScriptTestHarness.h"

#include "scripting/js-bindings/jswrapper/v8/Object.h"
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

// Adapters patch the singletons script reaches: what they set stays through collections,
// also one that takes the object while its finalizers wait. A singleton that script
// destroys or replaces lets its old object go.
TEST(ModuleRegister, EverySingletonKeepsOneScriptObjectForTheEngine) {
    ASSERT_TRUE(orvel::testsupport::ensureGLContext());
    const struct {
        const char* instance;
        const char* destroy;  // empty when script cannot end the singleton
    } cases[] = {
        {"jsb.FileUtils.getInstance()", ""},
        {"jsb.PlistParser.getInstance()", ""},
        {"gfx.Device.getInstance()", ""},
        {"middleware.MiddlewareManager.getInstance()", "middleware.MiddlewareManager.destroyInstance()"},
        {"dragonBones.OVFactory.getInstance()", "dragonBones.OVFactory.destroyFactory()"},
        {"dragonBones.ArmatureCacheMgr.getInstance()", "dragonBones.ArmatureCacheMgr.destroyInstance()"},
        {"spine.SkeletonDataMgr.getInstance()", ""},
        {"spine.SkeletonCacheMgr.getInstance()", "spine.SkeletonCacheMgr.destroyInstance()"},
    };
    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    ASSERT_TRUE(jsb_register_script_modules());
    bool started = false;
    script_test::Captured c = script_test::capture([&] { started = engine->start(); });
    ASSERT_TRUE(started) << c.err;
    auto eval = [&](const std::string& code) {
        se::Value v;
        bool ok = false;
        script_test::capture([&] { ok = engine->evalString(code.c_str(), -1, &v, "test.js"); });
        return ok ? v.toStringForce() : "<failed>";
    };
    auto collect = [&] { script_test::capture([&] { engine->garbageCollect(); }); };
    for (const auto& singleton : cases) {
        SCOPED_TRACE(singleton.instance);
        const std::string instance = singleton.instance;
        EXPECT_EQ(eval(instance + ".patched = 'kept'; 'set'"), "set");
        collect();
        {
            script_test::HeldFinalizers held;
            collect();
            EXPECT_EQ(eval(instance + ".patched"), "kept");
        }
        collect();
        EXPECT_EQ(eval("[" + instance + ".patched, " + instance + " === " + instance + "].join()"), "kept,true");
        if (!*singleton.destroy) continue;
        se::Value old;
        ASSERT_TRUE(engine->evalString(singleton.instance, -1, &old, "test.js") && old.isObject());
        se::Object* oldObject = old.toObject();
        oldObject->incRef();
        old.setUndefined();
        EXPECT_EQ(eval(std::string(singleton.destroy) + "; " + instance + ".patched"), "undefined");
        collect();
        EXPECT_TRUE(oldObject->isScriptObjectGone());
        oldObject->decRef();
    }
    script_test::capture([&] { engine->cleanup(); });
}

}  // namespace

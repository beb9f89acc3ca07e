// The DragonBones factory's life through real script calls and the engine's clean-up
// hook: a game that destroys the factory and parses its data again, scene after scene,
// leaves the clean-up as many objects after ten scenes as after one, and data it
// forgot goes back at the clean-up once, whatever order the pools handed its records
// out in; a display the runtime plays (on a clock, or in the slot of an armature on one)
// keeps its listeners while no script variable keeps it, and one nothing plays goes
// with them though its armature keeps it. Main thread only, with the test GL context
// current (the middleware mesh buffers are GPU buffers).
#include "ScriptTestHarness.h"
#include "editor-support/dragonbones-integration/DBIntegrationTestSupport.h"

#include "base/AutoreleasePool.h"
#include "editor-support/middleware/MiddlewareManager.h"
#include "scripting/js-bindings/auto/jsb_gfx_auto.h"
#include "scripting/js-bindings/auto/jsb_orvel_dragonbones_auto.h"
#include "scripting/js-bindings/auto/jsb_orvel_editor_support_auto.h"
#include "scripting/js-bindings/auto/jsb_renderer_auto.h"
#include "scripting/js-bindings/jswrapper/v8/NativePtrToObjectMap.h"
#include "scripting/js-bindings/jswrapper/v8/Object.h"
#include "scripting/js-bindings/jswrapper/v8/ScriptCallback.h"
#include "scripting/js-bindings/manual/jsb_classtype.h"
#include "scripting/js-bindings/manual/jsb_dragonbones_manual.h"

#include <gmock/gmock.h>
#include <v8.h>

#include <algorithm>
#include <cstdint>
#include <regex>
#include <string>
#include <vector>

using script_test::Captured;
using script_test::capture;
using testing::HasSubstr;
using testing::Not;

namespace {

// A scene: the factory with DragonBoy and the mecha (two armatures, one a child of the
// other) playing for a few frames, the mecha removed and parsed again, and the factory
// destroyed with its displays still held by script.
const char* const kScene = R"(
function frames(n) {
    var manager = middleware.MiddlewareManager.getInstance();
    for (var i = 0; i < n; i++) { manager.update(1 / 60); manager.render(1 / 60); }
}
function scene() {
    var factory = dragonBones.OVFactory.getInstance();
    factory.parseTextureAtlasData(boyAtlas, null, 'boy');
    factory.parseDragonBonesDataByPath(boySkeleton, 'boy');
    factory.parseDragonBonesDataByPath(mechaSkeleton, 'mecha');
    var boy = factory.buildArmatureDisplay('DragonBoy', 'boy');
    factory.add(boy.armature());
    boy.getAnimation().play('walk');
    var mecha = factory.buildArmatureDisplay('mecha_1002_101d', 'mecha');
    factory.add(mecha.armature());
    mecha.getAnimation().play('idle');
    frames(3);
    factory.removeDragonBonesData('mecha', true);
    factory.parseDragonBonesDataByPath(mechaSkeleton, 'mecha');
    frames(2);
    dragonBones.OVFactory.destroyFactory();
    frames(1);
}
)";

class DragonBonesBinding : public script_test::ScriptTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(orvel::testsupport::ensureGLContext()) << "the DragonBones binding tests need a display";
        addModules();
        ScriptTest::SetUp();
        give();
    }

    void TearDown() override {
        ScriptTest::TearDown();
        orvel::middleware::MiddlewareManager::destroyInstance();
    }

    static void drainPool() { orvel::PoolManager::getInstance()->getCurrentPool()->clear(); }

    // As the module registration installs them, in its order.
    void addModules() {
        se::ScriptEngine* e = se::ScriptEngine::getInstance();
        e->addBeforeInitHook([] { JSBClassType::init(); });
        e->addAfterCleanupHook([] { JSBClassType::destroy(); });
        e->addRegisterCallback(register_all_gfx);
        e->addRegisterCallback(register_all_renderer);
        e->addRegisterCallback(register_all_editor_support);
        e->addRegisterCallback(register_all_dragonbones);
        e->addRegisterCallback(register_all_dragonbones_manual);
    }

    void give() {
        se::Object* global = engine->getGlobalObject();
        global->setProperty("boyAtlas", se::Value(dbint_test::readText(dbint_test::dataFile("dragon_boy_tex.json"))));
        global->setProperty("boySkeleton",
                            se::Value(dbint_test::readText(dbint_test::dataFile("dragon_boy_ske.json"))));
        global->setProperty("mechaSkeleton",
                            se::Value(dbint_test::readText(dbint_test::dataFile("mecha_1002_101d_show_ske.json"))));
    }

    // Runs the script (with the singleton factory alive at its end, unless asked not to),
    // then the engine's clean-up (its hook empties the runtime); returns what the clean-up
    // logged, and starts the engine again for the next run.
    std::string runThenCleanUp(const std::string& script, bool singletonAtEnd = true) {
        const char* const end = singletonAtEnd ? "\ndragonBones.OVFactory.getInstance();" : "";
        EXPECT_TRUE(eval(std::string(kScene) + script + end)) << script;
        const Captured log = capture([&] { engine->cleanup(); });
        addModules();
        engine->addRegisterCallback(register_all_test);
        EXPECT_TRUE(engine->start());
        give();
        return log.out + log.err;
    }

    // The count of runtime objects the clean-up started with (-1 when it did not run).
    static int cleanupCount(const std::string& log) {
        std::smatch match;
        static const std::regex count("Starting to cleanup dragonbones object, count: (\\d+)");
        return std::regex_search(log, match, count) ? std::stoi(match[1]) : -1;
    }
};

// A game that destroys the factory at every scene's end and parses its data again in
// the next: what the factory held goes back to the pool with it and is reused, so the
// clean-up finds as many objects after ten scenes as after one.
TEST_F(DragonBonesBinding, ScenesThatDestroyTheFactoryLeaveTheCleanUpCountFlat) {
    runThenCleanUp("");  // the pools are the process's: empty them of earlier tests' objects
    const std::string one = runThenCleanUp("scene();");
    const std::string ten = runThenCleanUp("for (var i = 0; i < 10; i++) scene();");
    ASSERT_GT(cleanupCount(one), 0) << one;
    EXPECT_EQ(cleanupCount(ten), cleanupCount(one)) << ten;
    EXPECT_THAT(ten, HasSubstr("After cleanup, dragonbones object remained count: 0"));
}

// Data a game forgot (removed without disposal) stays in use until the clean-up, which
// returns it once. After removals the pools hand records out in another order than they
// were made (the mecha's two armature records go to the boy's data parsed after it), so
// a part can come before its owner in the list of objects: reached first on its own, it
// went back twice ("The object is already in the pool").
TEST_F(DragonBonesBinding, TheCleanUpReturnsForgottenDataOnce) {
    const std::string log = runThenCleanUp(R"(
        scene();
        var factory = dragonBones.OVFactory.getInstance();
        factory.parseDragonBonesDataByPath(mechaSkeleton, 'x');
        factory.removeDragonBonesData('x', true);
        frames(1);
        factory.parseDragonBonesDataByPath(boySkeleton, 'kept');
        factory.parseDragonBonesDataByPath(boySkeleton, 'forgotten');
        factory.removeDragonBonesData('forgotten', false);
        factory.parseDragonBonesDataByPath(mechaSkeleton, 'cleared');
        factory.clear(false);
        dragonBones.OVFactory.destroyFactory();
    )");
    EXPECT_GT(cleanupCount(log), 0) << log;
    EXPECT_THAT(log, Not(HasSubstr("already in the pool")));
    EXPECT_THAT(log, HasSubstr("After cleanup, dragonbones object remained count: 0"));
}

// A factory script made that builds a display after destroyFactory: the runtime has an
// instance and objects in use but no singleton. The clean-up still empties it, so each
// relaunch starts from nothing.
TEST_F(DragonBonesBinding, TheCleanUpEmptiesTheRuntimeWithoutTheSingleton) {
    runThenCleanUp("");
    const char* const script = R"(
        var mine = new dragonBones.OVFactory();
        mine.parseTextureAtlasData(boyAtlas, null, 'boy');
        mine.parseDragonBonesDataByPath(boySkeleton, 'boy');
        var factory = dragonBones.OVFactory.getInstance();
        factory.parseDragonBonesDataByPath(mechaSkeleton, 'mecha');
        mine.addDragonBonesData(factory.getDragonBonesData('mecha'), 'mecha');
        dragonBones.OVFactory.destroyFactory();
        var boy = mine.buildArmatureDisplay('DragonBoy', 'boy');
        mine.add(boy.armature());
        boy.getAnimation().play('walk');
        var mecha = mine.buildArmatureDisplay('mecha_1002_101d', 'mecha');
        frames(2);
    )";
    const std::string first = runThenCleanUp(script, false);
    const std::string second = runThenCleanUp(script, false);
    ASSERT_GT(cleanupCount(first), 0) << first;
    EXPECT_EQ(cleanupCount(second), cleanupCount(first)) << second;
    EXPECT_THAT(first, HasSubstr("After cleanup, dragonbones object remained count: 0"));
    EXPECT_THAT(second, HasSubstr("After cleanup, dragonbones object remained count: 0"));
}

// A character built in a function and kept by no script variable, while the runtime's
// clock plays it, goes on calling script through collections (also one whose finalizers
// wait): its listener hears every loop, as that of a character script keeps does. Once
// its armature is disposed and script has let go, it goes with its listener.
TEST_F(DragonBonesBinding, ACharacterNoVariableKeepsHearsItsEventsThroughCollections) {
    ASSERT_TRUE(eval(std::string(kScene) + R"(
        var factory = dragonBones.OVFactory.getInstance();
        factory.parseTextureAtlasData(boyAtlas, null, 'boy');
        factory.parseDragonBonesDataByPath(boySkeleton, 'boy');
        var loops = {kept: 0, dropped: 0}, kept, armature;
        function character(name) {
            var display = factory.buildArmatureDisplay('DragonBoy', 'boy');
            factory.add(display.armature());
            display.addDBEventListener('loopComplete', function () {});
            display.setDBEventCallback(function (e) { if (e.type === 'loopComplete') loops[name]++; });
            display.getAnimation().play('walk', 0);
            return display;
        }
    )"));
    auto inUse = [] {
        const auto& all = dragonBones::BaseObject::getAllObjects();
        return std::count_if(all.begin(), all.end(), [](const dragonBones::BaseObject* o) { return !o->isInPool(); });
    };
    const auto objectsBefore = inUse();
    const int callbacksBefore = se::ScriptCallback::liveCount();
    ASSERT_TRUE(eval("kept = character('kept'); armature = character('dropped').armature();"));
    for (int i = 0; i < 12; ++i) {
        script_test::HeldFinalizers held;
        if (i % 3 != 0) held.run();
        collect();
        ASSERT_TRUE(eval("frames(20);"));
        drainPool();  // as the end of a frame does
    }
    EXPECT_EQ(evalText("loops.kept > 2 && loops.dropped === loops.kept || JSON.stringify(loops)"), "true");

    ASSERT_TRUE(eval("armature.dispose(); kept.armature().dispose(); armature = kept = null; frames(2);"));
    drainPool();
    collect();
    EXPECT_EQ(se::ScriptCallback::liveCount(), callbacksBefore);
    EXPECT_EQ(inUse(), objectsBefore);
}

// A character shown in the slot of a mecha the clock plays goes on calling script through
// collections while no script variable keeps it, nor its mecha: the slot hands the mecha's
// clock on to the character's armature. Once the mechas are disposed and script has let go,
// the characters go with their listeners.
TEST_F(DragonBonesBinding, ACharacterInAPlayedArmaturesSlotHearsItsEventsThroughCollections) {
    ASSERT_TRUE(eval(std::string(kScene) + R"(
        var factory = dragonBones.OVFactory.getInstance();
        factory.parseTextureAtlasData(boyAtlas, null, 'boy');
        factory.parseDragonBonesDataByPath(boySkeleton, 'boy');
        factory.parseDragonBonesDataByPath(mechaSkeleton, 'mecha');
        var loops = {kept: 0, dropped: 0}, kept = [], mechas = [];
        function rider(name) {
            var mecha = factory.buildArmatureDisplay('mecha_1002_101d', 'mecha');
            factory.add(mecha.armature());
            mecha.getAnimation().play('idle', 0);
            var boy = factory.buildArmatureDisplay('DragonBoy', 'boy');
            mecha.armature().getSlot('weapon_hand_r').setChildArmature(boy.armature());
            boy.addDBEventListener('loopComplete', function () {});
            boy.setDBEventCallback(function (e) { if (e.type === 'loopComplete') loops[name]++; });
            boy.getAnimation().play('walk', 0);
            mechas.push(mecha.armature());
            return [mecha, boy];
        }
    )"));
    const int callbacksBefore = se::ScriptCallback::liveCount();
    ASSERT_TRUE(eval("kept = rider('kept'); rider('dropped');"));
    for (int i = 0; i < 12; ++i) {
        script_test::HeldFinalizers held;
        if (i % 3 != 0) held.run();
        collect();
        ASSERT_TRUE(eval("frames(20);"));
        drainPool();
    }
    EXPECT_EQ(evalText("loops.kept > 2 && loops.dropped === loops.kept || JSON.stringify(loops)"), "true");

    ASSERT_TRUE(eval("mechas.forEach(function (m) { m.dispose(); }); mechas = kept = null; frames(2);"));
    drainPool();
    collect();
    EXPECT_EQ(se::ScriptCallback::liveCount(), callbacksBefore);
}

// Characters bound to nodes and drawn by script, on no clock, whose nodes went and which
// script let go of without dispose(): nothing plays or shows them any more, though each
// one's armature still keeps its display. Their script objects go, callbacks and all
// (each callback's closure holds 1 MiB), and the script heap ends as after the same run
// without callbacks.
TEST_F(DragonBonesBinding, CharactersNothingPlaysGoWithTheirCallbacks) {
    constexpr int kCharacters = 200;
    constexpr int64_t kClosureBytes = 1 << 20;
    engine->getGlobalObject()->setProperty("closureBytes", se::Value(static_cast<double>(kClosureBytes)));
    ASSERT_TRUE(eval(std::string(kScene) + R"(
        var factory = dragonBones.OVFactory.getInstance();
        factory.parseTextureAtlasData(boyAtlas, null, 'boy');
        factory.parseDragonBonesDataByPath(boySkeleton, 'boy');
        var displays = [], heard = 0;
        function callback(held) { return function (e) { heard += held.byteLength; }; }
        function characters(count, withCallbacks) {
            var nodes = [];
            for (var i = 0; i < count; i++) {
                var node = new renderer.NodeProxy(0, 0, 'boy' + i, 'boy' + i);
                var display = factory.buildArmatureDisplay('DragonBoy', 'boy');
                display.bindNodeProxy(node);
                display.setEffect(null);
                if (withCallbacks) {
                    display.addDBEventListener('loopComplete', function () {});
                    display.setDBEventCallback(callback(new ArrayBuffer(closureBytes)));
                }
                display.getAnimation().play('walk', 0);
                nodes.push(node);
                displays.push(display);
            }
            for (var frame = 0; frame < 3; frame++) displays.forEach(function (d) { d.dbRender(); });
            nodes.forEach(function (node) { node.destroyImmediately(); });
        }
    )"));
    v8::Isolate* isolate = engine->getIsolate();
    auto scriptMemory = [isolate] {
        v8::HeapStatistics heap;
        isolate->GetHeapStatistics(&heap);
        return static_cast<int64_t>(heap.used_heap_size() + heap.external_memory());
    };
    auto settle = [this] {
        for (int i = 0; i < 3; ++i) {
            drainPool();
            collect();
        }
    };
    struct Run {
        int left = 0;        // script objects of the dropped displays still alive
        int64_t growth = 0;  // script heap and external memory after, less before
    };
    auto run = [&](bool withCallbacks) {
        Run result;
        settle();
        const int64_t before = scriptMemory();
        EXPECT_TRUE(eval("characters(" + std::to_string(kCharacters) + ", " + (withCallbacks ? "true" : "false") +
                         "); frames(2);"));
        std::vector<void*> natives;
        for (int i = 0; i < kCharacters; ++i) {
            se::Value display;
            EXPECT_TRUE(eval("displays[" + std::to_string(i) + "]", &display) && display.isObject());
            if (display.isObject()) natives.push_back(display.toObject()->getPrivateData());
        }
        EXPECT_TRUE(eval("displays = []; frames(2);"));
        settle();
        for (void* native : natives) result.left += se::NativePtrToObjectMap::lookup(native) != nullptr;
        result.growth = scriptMemory() - before;
        return result;
    };
    const Run without = run(false);
    const Run with = run(true);
    EXPECT_EQ(without.left, 0);
    EXPECT_EQ(with.left, 0);
    // The closures alone would hold kCharacters MiB.
    EXPECT_LT(with.growth - without.growth, kCharacters * kClosureBytes / 10)
        << "with callbacks " << with.growth << " bytes, without " << without.growth;
}

}  // namespace

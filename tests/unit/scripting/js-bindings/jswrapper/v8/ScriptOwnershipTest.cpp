// How native code keeps script objects: the rooted handle, the stored script
// callback with its keep-alive link, private slots, typed arrays over native
// memory and shared buffer views, all against real collections and restarts.
#include "PlantedRace.h"
#include "ScriptTestHarness.h"

#include "base/AutoreleasePool.h"
#include "base/SharedBufferView.h"
#include "scripting/js-bindings/jswrapper/v8/HandleScope.h"
#include "scripting/js-bindings/jswrapper/v8/NativePtrToObjectMap.h"
#include "scripting/js-bindings/jswrapper/v8/Object.h"
#include "scripting/js-bindings/jswrapper/v8/ObjectHandle.h"
#include "scripting/js-bindings/jswrapper/v8/ScriptCallback.h"

#include <gmock/gmock.h>

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

using script_test::Captured;
using script_test::capture;
using testing::HasSubstr;

namespace {

class OwnershipTest : public script_test::ScriptTest {
protected:
    // A global's value; objects come back rooted by the value.
    se::Value global(const char* name) {
        se::Value v;
        engine->getGlobalObject()->getProperty(name, &v);
        return v;
    }

    // The object a script expression makes, with one reference of the caller
    // and no root, so only script decides whether it lives.
    se::Object* weakObject(const std::string& expr) {
        se::Value v;
        if (!eval(expr, &v) || !v.isObject()) return nullptr;
        se::Object* obj = v.toObject();
        obj->incRef();
        return obj;
    }

    static bool isCollected(se::Object* obj) { return obj->_getWrap().isReleased(); }

    void drainPool() { orvel::PoolManager::getInstance()->getCurrentPool()->clear(); }

    // The engine torn down and started again, as __restartVM does.
    void restart() {
        capture([&] { engine->cleanup(); });
        engine->addRegisterCallback(register_all_test);
        bool ok = false;
        Captured c = capture([&] { ok = engine->start(); });
        ASSERT_TRUE(ok) << c.err;
    }
};

class ObjectHandle : public OwnershipTest {};
class ScriptCallback : public OwnershipTest {};
class ScriptObject : public OwnershipTest {};
class ScriptObjectDeathTest : public OwnershipTest {};

constexpr const char* kLinkRecorder =
    "var links = []; var jsb = { registerNativeRef: function(o, t) { links.push('+' + t.tag); },"
    " unregisterNativeRef: function(o, t) { links.push('-' + t.tag); } };";

}  // namespace

TEST_F(ObjectHandle, KeepsItsObjectUntilResetAndMovesWithOneRoot) {
    se::Object* obj = weakObject("({ tag: 'kept' })");
    ASSERT_NE(obj, nullptr);
    const int before = se::ObjectHandle::liveCount();
    {
        se::ObjectHandle handle(obj);
        EXPECT_EQ(obj->getRootCount(), 1);
        collect();
        EXPECT_FALSE(isCollected(obj));

        se::ObjectHandle moved(std::move(handle));
        EXPECT_FALSE(handle);
        EXPECT_EQ(moved.get(), obj);
        EXPECT_EQ(obj->getRootCount(), 1);  // moving neither roots again nor unroots
        EXPECT_EQ(se::ObjectHandle::liveCount(), before + 1);

        se::ObjectHandle other;
        other = std::move(moved);
        other.reset(obj);  // the object it holds already: still one root, still alive
        EXPECT_EQ(obj->getRootCount(), 1);
        collect();
        EXPECT_FALSE(isCollected(obj));
    }
    EXPECT_EQ(se::ObjectHandle::liveCount(), before);
    EXPECT_EQ(obj->getRootCount(), 0);
    collect();
    EXPECT_TRUE(isCollected(obj));
    obj->decRef();
}

TEST_F(ObjectHandle, AdoptTakesOverTheCreationReference) {
    se::Object* obj = se::Object::createPlainObject();
    ASSERT_EQ(obj->getRefCount(), 1);
    obj->incRef();  // ours, to look at it afterwards
    {
        se::ObjectHandle handle = se::ObjectHandle::adopt(obj);
        EXPECT_EQ(obj->getRefCount(), 2);
        EXPECT_TRUE(obj->isRooted());
        se::Value v = handle.toValue();
        EXPECT_EQ(v.toObject(), obj);
        EXPECT_FALSE(v.isAutoRootUnroot());
    }
    EXPECT_EQ(obj->getRefCount(), 1);
    EXPECT_FALSE(obj->isRooted());
    obj->decRef();
}

TEST_F(ObjectHandle, EngineCleanupEmptiesEveryHandle) {
    std::vector<se::ObjectHandle> handles;
    for (int i = 0; i < 3; ++i) handles.emplace_back(se::ObjectHandle::adopt(se::Object::createPlainObject()));
    se::ObjectHandle empty;
    ASSERT_GE(se::ObjectHandle::liveCount(), 3);
    restart();
    for (const se::ObjectHandle& h : handles) EXPECT_FALSE(h);
    EXPECT_EQ(se::ObjectHandle::liveCount(), 0);
    // Handles of the old engine can be reset, refilled and dropped in the new one.
    handles[0].reset(se::Object::createPlainObject());
    handles[0].get()->decRef();
    EXPECT_TRUE(handles[0]);
    collect();
    EXPECT_FALSE(isCollected(handles[0].get()));
}

TEST_F(ScriptCallback, TheOwnerKeepsTheFunctionAliveWithoutARoot) {
    ASSERT_TRUE(eval("var owner = { tag: 'owner' };"));
    se::Value ownerVal = global("owner");
    se::Object* owner = ownerVal.toObject();
    se::Object* function = weakObject(
        "(function() { var n = 0; return function(a, b) {"
        " n++; return [this === owner, a + b, n].join(); }; })()");
    ASSERT_NE(function, nullptr);
    se::ScriptCallback callback;
    ASSERT_TRUE(callback.set(owner, function));
    EXPECT_FALSE(function->isRooted());
    collect();
    ASSERT_FALSE(isCollected(function));

    se::Value result;
    EXPECT_TRUE(callback.call({se::Value(2), se::Value(3)}, &result));
    EXPECT_EQ(result.toStringForce(), "true,5,1");
    EXPECT_TRUE(callback.call({se::Value(1), se::Value(1)}, &result));
    EXPECT_EQ(result.toStringForce(), "true,2,2");

    callback.clear();
    collect();
    EXPECT_TRUE(isCollected(function));
    function->decRef();
}

TEST_F(ScriptCallback, AnOwnerThatTheFunctionClosesOverIsStillCollected) {
    ASSERT_TRUE(
        eval("function makePair() { var o = {}; return [o, function() { return o; }]; }"
             "var pair = makePair();"));
    se::Object* owner = weakObject("pair[0]");
    se::Object* function = weakObject("pair[1]");
    se::ScriptCallback callback;
    ASSERT_TRUE(callback.set(owner, function));
    ASSERT_TRUE(eval("pair = null;"));
    collect();
    EXPECT_TRUE(isCollected(owner));
    EXPECT_TRUE(isCollected(function));
    // The callback outlives both: calling tells of the released function, clearing is quiet.
    Captured c = capture([&] { EXPECT_FALSE(callback.call({})); });
    EXPECT_EQ(c.out, "D/jswrapper (532): Function object is released!\n");
    c = capture([&] { callback.clear(); });
    EXPECT_EQ(c.out + c.err, "");
    owner->decRef();
    function->decRef();
}

TEST_F(ScriptCallback, ReplacingAndClearingRemoveTheOldLink) {
    ASSERT_TRUE(eval(kLinkRecorder));
    ASSERT_TRUE(
        eval("var owner = {}; var f1 = function() {}; f1.tag = 'f1';"
             "var f2 = function() {}; f2.tag = 'f2';"));
    se::Value ownerVal = global("owner");
    se::Object* owner = ownerVal.toObject();
    se::Object* f1 = weakObject("f1");
    se::ScriptCallback callback;
    ASSERT_TRUE(callback.set(owner, global("f1")));
    ASSERT_TRUE(callback.set(owner, global("f1")));  // the same again: still linked once
    ASSERT_TRUE(callback.set(owner, global("f2")));
    EXPECT_EQ(evalText("links.join()"), "+f1,+f1,-f1,+f2,-f1");
    ASSERT_TRUE(eval("f1 = null;"));
    collect();
    EXPECT_TRUE(isCollected(f1));  // no link of ours keeps it

    // Not a function: the callback is cleared.
    EXPECT_FALSE(callback.set(owner, se::Value(5)));
    EXPECT_FALSE(callback.isSet());
    EXPECT_EQ(evalText("links.join()"), "+f1,+f1,-f1,+f2,-f1,-f2");
    f1->decRef();
}

TEST_F(ScriptCallback, ClearedDuringACollectionUnlinksWhenThePoolDrains) {
    ASSERT_TRUE(eval(kLinkRecorder));
    ASSERT_TRUE(eval("var owner = {}; var f = function() {}; f.tag = 'f';"));
    se::Value owner = global("owner");
    se::ScriptCallback callback;
    ASSERT_TRUE(callback.set(owner.toObject(), global("f")));
    engine->_setGarbageCollecting(true);
    callback.clear();  // as a finalizer would
    engine->_setGarbageCollecting(false);
    EXPECT_EQ(evalText("links.join()"), "+f");
    drainPool();
    EXPECT_EQ(evalText("links.join()"), "+f,-f");
}

TEST_F(ScriptCallback, AThrowingFunctionIsLoggedWithItsStackAndTheNextStillRuns) {
    ASSERT_TRUE(
        eval("var owner = {}; var order = [];"
             "function thrower() { order.push('a'); throw new Error('boom in callback'); }"
             "function second() { order.push('b'); return 7; }"));
    se::Value ownerVal = global("owner");
    se::Object* owner = ownerVal.toObject();
    se::ScriptCallback first;
    se::ScriptCallback next;
    ASSERT_TRUE(first.set(owner, global("thrower")));
    ASSERT_TRUE(next.set(owner, global("second")));
    se::Value result;
    Captured c = capture([&] {
        EXPECT_FALSE(first.call({}));
        EXPECT_TRUE(next.call({}, &result));
    });
    EXPECT_THAT(c.err, HasSubstr("Error: boom in callback"));
    EXPECT_THAT(c.err, HasSubstr("STACK:\n[0]thrower@test.js:1"));
    EXPECT_EQ(result.toInt32(), 7);
    EXPECT_EQ(evalText("order.join()"), "a,b");
}

TEST_F(ScriptCallback, AThrowFromACallbackDoesNotReachTheScriptThatCausedIt) {
    // A bound call (here the test module's hook) may run callbacks synchronously;
    // their exceptions end at the callback.
    ASSERT_TRUE(eval("var owner = {}; function thrower() { throw new Error('inner'); }"));
    se::Value owner = global("owner");
    se::ScriptCallback callback;
    ASSERT_TRUE(callback.set(owner.toObject(), global("thrower")));
    Captured c = capture([&] {
        se::HandleScope scope;
        EXPECT_FALSE(callback.call({}));
    });
    EXPECT_THAT(c.err, HasSubstr("Error: inner"));
    EXPECT_EQ(evalText("'still running'"), "still running");
}

TEST_F(ScriptCallback, NeverCalledWhileCollectingOrAfterCleanup) {
    ASSERT_TRUE(eval("var owner = {}; var calls = 0; function count() { calls++; }"));
    se::Value owner = global("owner");
    se::ScriptCallback callback;
    ASSERT_TRUE(callback.set(owner.toObject(), global("count")));
    engine->_setGarbageCollecting(true);
    EXPECT_FALSE(callback.call({}));
    EXPECT_FALSE(callback.set(owner.toObject(), global("count")));  // nor set
    engine->_setGarbageCollecting(false);
    EXPECT_EQ(evalText("calls"), "0");

    ASSERT_TRUE(callback.set(owner.toObject(), global("count")));
    se::ScriptCallback moved = std::move(callback);
    EXPECT_FALSE(callback.isSet());
    EXPECT_TRUE(moved.call({}));
    EXPECT_EQ(evalText("calls"), "1");
    restart();
    EXPECT_FALSE(moved.isSet());
    EXPECT_EQ(se::ScriptCallback::liveCount(), 0);
    EXPECT_FALSE(moved.call({}));
}

TEST_F(ScriptCallback, WithoutOwnerTheFunctionIsRootedUntilCleared) {
    se::Object* function =
        weakObject("(function() { return function() { 'use strict'; return this === undefined; }; })()");
    se::ScriptCallback callback;
    ASSERT_TRUE(callback.set(nullptr, function));
    EXPECT_TRUE(function->isRooted());
    collect();
    se::Value result;
    EXPECT_TRUE(callback.call({}, &result));
    EXPECT_TRUE(result.toBoolean());
    callback.clear();
    EXPECT_FALSE(function->isRooted());
    collect();
    EXPECT_TRUE(isCollected(function));
    function->decRef();
}

TEST_F(ScriptObject, PrivateSlotsAreInvisibleToScript) {
    ASSERT_TRUE(eval("var target = { visible: 1 };"));
    se::Value targetVal = global("target");
    se::Object* target = targetVal.toObject();
    struct Case {
        const char* key;
        se::Value value;
    };
    const Case cases[] = {{"orvel.a", se::Value(1.5)}, {"orvel.b", se::Value("text")}, {"visible", se::Value(true)}};
    for (const Case& c : cases) EXPECT_TRUE(target->setPrivateSlot(c.key, c.value)) << c.key;
    for (const Case& c : cases) {
        se::Value got;
        ASSERT_TRUE(target->getPrivateSlot(c.key, &got)) << c.key;
        EXPECT_EQ(got.toStringForce(), c.value.toStringForce()) << c.key;
    }
    // Script sees its own property only, whatever the slots are called.
    EXPECT_EQ(evalText("Reflect.ownKeys(target).length + ':' + JSON.stringify(target) + ':' + target.visible"),
              "1:{\"visible\":1}:1");
    EXPECT_TRUE(target->setPrivateSlot("orvel.a", se::Value::Undefined));
    se::Value gone;
    EXPECT_FALSE(target->getPrivateSlot("orvel.a", &gone));
    EXPECT_TRUE(gone.isUndefined());
}

TEST_F(ScriptObject, KeepAliveLinksCount) {
    se::Object* owner = weakObject("var keeper = {}; keeper");
    se::Object* kept = weakObject("({})");
    ASSERT_TRUE(owner->addKeepAliveLink(kept));
    ASSERT_TRUE(owner->addKeepAliveLink(kept));
    EXPECT_TRUE(owner->removeKeepAliveLink(kept));
    collect();
    EXPECT_FALSE(isCollected(kept));  // one link left
    EXPECT_TRUE(owner->removeKeepAliveLink(kept));
    EXPECT_FALSE(owner->removeKeepAliveLink(kept));  // nothing left to remove
    collect();
    EXPECT_TRUE(isCollected(kept));
    EXPECT_FALSE(owner->addKeepAliveLink(kept));  // released objects link nothing
    owner->decRef();
    kept->decRef();
}

namespace {
struct Freed {
    int calls = 0;
    size_t length = 0;
};
void freeAndCount(void* data, size_t length, void* record) {
    free(data);
    auto* freed = static_cast<Freed*>(record);
    ++freed->calls;
    freed->length = length;
}
}  // namespace

TEST_F(ScriptObject, ExternalTypedArraysGiveTheirMemoryBackOnce) {
    struct Case {
        se::Object::TypedArrayType type;
        size_t bytes;
        const char* expectLength;  // elements script sees
        bool refused;
    };
    const Case cases[] = {
        {se::Object::TypedArrayType::UINT8, 8, "8", false}, {se::Object::TypedArrayType::FLOAT32, 8, "2", false},
        {se::Object::TypedArrayType::INT16, 8, "4", false}, {se::Object::TypedArrayType::UINT8_CLAMPED, 8, "", true},
        {se::Object::TypedArrayType::NONE, 8, "", true},
    };
    // The engine may free a buffer's memory on any thread and at any time after
    // the last script reference goes; by the end of a restart it has. Static, so that a
    // late free still finds its record; emptied, as the test may run again in this process.
    static Freed freed[sizeof(cases) / sizeof(cases[0])];
    for (Freed& f : freed) f = Freed{};
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        const Case& c = cases[i];
        auto* data = static_cast<uint8_t*>(malloc(c.bytes));
        for (size_t b = 0; b < c.bytes; ++b) data[b] = static_cast<uint8_t>(b + 1);
        se::Object* array = nullptr;
        Captured log = capture(
            [&] { array = se::Object::createExternalTypedArray(c.type, data, c.bytes, freeAndCount, &freed[i]); });
        if (c.refused) {
            EXPECT_EQ(array, nullptr);
            EXPECT_EQ(freed[i].calls, 1) << "refused memory is given back at once";
            EXPECT_THAT(log.err, HasSubstr("createTypedArray"));
            continue;
        }
        ASSERT_NE(array, nullptr);
        engine->getGlobalObject()->setProperty("ext", se::Value(array));
        array->decRef();
        EXPECT_EQ(evalText("ext.length"), c.expectLength);
        EXPECT_EQ(evalText("new Uint8Array(ext.buffer)[7]"), "8");  // no copy: the bytes as written
        EXPECT_EQ(freed[i].calls, 0);
        ASSERT_TRUE(eval("ext = null;"));
    }
    restart();
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        EXPECT_EQ(freed[i].calls, 1) << i;
        if (!cases[i].refused) {
            EXPECT_EQ(freed[i].length, cases[i].bytes) << i;
        }
    }
}

TEST_F(ScriptObject, SharedBufferViewsOutliveTheScriptObjectsAndARestart) {
    ASSERT_TRUE(
        eval("var buf = new ArrayBuffer(16); var u8 = new Uint8Array(buf, 4, 8); u8[0] = 42;"
             "var small = new Float32Array(2); small[1] = 2.5;"));
    struct Case {
        const char* name;
        size_t length;
        size_t offset;  // from the start of the buffer
    };
    const Case cases[] = {{"buf", 16, 0}, {"u8", 8, 4}, {"small", 8, 0}};
    std::vector<orvel::SharedBufferView> views;
    for (const Case& c : cases) {
        orvel::SharedBufferView view;
        ASSERT_TRUE(global(c.name).toObject()->getSharedBufferView(&view)) << c.name;
        EXPECT_EQ(view.length(), c.length) << c.name;
        views.push_back(view);
    }
    EXPECT_EQ(views[1].bytes(), views[0].bytes() + 4);
    EXPECT_EQ(views[1].bytes()[0], 42);
    float second = 0;
    memcpy(&second, views[2].bytes() + 4, sizeof second);
    EXPECT_EQ(second, 2.5f);

    // Native writes reach script while both live; dropping the script side keeps the bytes.
    views[1].bytes()[1] = 7;
    EXPECT_EQ(evalText("u8[1]"), "7");
    ASSERT_TRUE(eval("buf = null; u8 = null; small = null;"));
    collect();
    EXPECT_EQ(views[1].bytes()[0], 42);
    restart();
    EXPECT_EQ(views[0].bytes()[4], 42);  // still readable after the engine went
    views[0].bytes()[0] = 1;

    orvel::SharedBufferView none;
    ASSERT_TRUE(eval("var plain = {};"));
    EXPECT_FALSE(global("plain").toObject()->getSharedBufferView(&none));
    EXPECT_TRUE(none.empty());
}

// A view that outlives every other holder of its bytes frees them when it goes, on the
// thread that drops it: ThreadSanitizer watches the deleter there (ours: an XHR body,
// decoded pixels), so a worker racing with it is reported.
TEST_F(ScriptObjectDeathTest, TheLastViewsDeleterRunsInTheToolsView) {
    if (!orvel::testsupport::kRacesAreReported) GTEST_SKIP() << orvel::testsupport::kRacesNotReported;
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto raceWithTheDeleter = [this] {
        static Freed freed;  // the deleter writes it; the worker reads it unsynchronised
        constexpr size_t kBytes = 16;
        se::Object* buffer = se::Object::createExternalArrayBuffer(calloc(1, kBytes), kBytes, freeAndCount, &freed);
        if (!buffer) _exit(2);
        orvel::SharedBufferView view;
        if (!buffer->getSharedBufferView(&view)) _exit(3);
        buffer->decRef();
        restart();  // the engine's holders are gone: the view is the last one
        int seen = -1;
        orvel::testsupport::raceWorkerThenMain([&] { seen = freed.calls; }, [&] { view.reset(); });
        _exit(seen == 0 && freed.calls == 1 ? 0 : 4);
    };
    EXPECT_EXIT(raceWithTheDeleter(), ::testing::ExitedWithCode(orvel::testsupport::kThreadSanitizerExitCode),
                std::string(orvel::testsupport::kDataRace) + ".*freeAndCount");
}

namespace {
int gNativeA = 0;
int gNativeB = 0;
int gNativeC = 0;
bool gDetachInHook = false;
void detachB(void*) { se::NativePtrToObjectMap::detach(&gNativeB); }
}  // namespace

// A runtime frees its natives whenever it likes, the engine's clean-up included:
// a detach from a hook before the clean-up or from a finalizer during it gives
// the map's reference back exactly once, whatever the order of the walk.
TEST_F(ScriptObject, DetachDuringTheCleanUpGivesTheMapsReferenceBackOnce) {
    int* natives[] = {&gNativeA, &gNativeB, &gNativeC};
    std::vector<se::Object*> objects;
    for (int* native : natives) {
        se::Object* obj = se::Object::createPlainObject();
        obj->root();
        obj->setPrivateData(native);  // the map keeps the creation reference
        obj->incRef();                // ours, to look at it after the restart
        objects.push_back(obj);
    }
    objects[0]->setFinalizeCallback(detachB);
    gDetachInHook = true;
    engine->addBeforeCleanupHook([] {
        if (!gDetachInHook) return;
        gDetachInHook = false;
        se::NativePtrToObjectMap::detach(&gNativeC);
    });
    restart();
    for (size_t i = 0; i < objects.size(); ++i) {
        EXPECT_EQ(objects[i]->getRefCount(), 1u) << i;
        objects[i]->decRef();
    }
}

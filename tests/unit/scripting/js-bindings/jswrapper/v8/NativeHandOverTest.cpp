// A reference-counted native attached to its new script object and let go by
// the class finalizer: each way of holding and of letting go, against real
// collections, the end of the frame and the engine's clean-up, and the hold on a
// listener's owner while its native is held elsewhere.
#include "ScriptTestHarness.h"

#include "base/AutoreleasePool.h"
#include "base/Ref.h"
#include "scripting/js-bindings/jswrapper/v8/Class.h"
#include "scripting/js-bindings/jswrapper/v8/HandleScope.h"
#include "scripting/js-bindings/jswrapper/v8/NativeHandOver.h"
#include "scripting/js-bindings/jswrapper/v8/Object.h"
#include "scripting/js-bindings/jswrapper/v8/ScriptCallback.h"

using script_test::capture;

namespace {

int gDestroyed = 0;
int gDestroyedInFinalizer = 0;
se::NativeRelease gWhen = se::NativeRelease::now;

struct Tracked : orvel::Ref {
    ~Tracked() override { ++gDestroyed; }
    uint32_t getReferencesOfOwnParts() const override { return ownParts; }
    uint32_t ownParts = 0;  // references its parts keep (each part keeps one)
};

void finalizeTracked(void* native) {
    const int before = gDestroyed;
    se::releaseNative(static_cast<Tracked*>(native), gWhen);
    gDestroyedInFinalizer += gDestroyed - before;
}

class NativeHandOver : public script_test::ScriptTest {
protected:
    void SetUp() override {
        script_test::ScriptTest::SetUp();
        gDestroyed = 0;
        gDestroyedInFinalizer = 0;
        cls = se::Class::create("Tracked", engine->getGlobalObject(), nullptr, nullptr);
        ASSERT_NE(cls, nullptr);
        cls->defineFinalizeFunction(finalizeTracked);
        ASSERT_TRUE(cls->install());
    }

    // A new script object of native that nothing but the map keeps.
    void attach(Tracked* native, se::NativeHold hold) {
        se::HandleScope scope;
        se::Object* obj = se::Object::createObjectWithClass(cls);
        ASSERT_NE(obj, nullptr);
        se::attachNative(obj, native, hold);
    }

    static void drainPool() { orvel::PoolManager::getInstance()->getCurrentPool()->clear(); }

    se::Class* cls = nullptr;
};

}  // namespace

// Whatever the object took is given back exactly once: at its collection, or with
// the end of the frame, and a reference someone else holds stays theirs.
TEST_F(NativeHandOver, TheFinalizerGivesBackWhatTheObjectTookOnce) {
    struct Case {
        const char* name;
        bool autoreleased;  // made as create() makes natives (else with new)
        bool otherHolder;   // a reference kept elsewhere across the collection
        se::NativeHold hold;
        se::NativeRelease when;
        int countAfterCollection;  // 0: destroyed at once
        int destroyedAfterDrain;
    };
    const Case cases[] = {
        {"adopted, released now", false, false, se::NativeHold::adopt, se::NativeRelease::now, 0, 1},
        {"retained, released now", true, false, se::NativeHold::retain, se::NativeRelease::now, 0, 1},
        {"adopted, after the frame", false, false, se::NativeHold::adopt, se::NativeRelease::afterFrame, 1, 1},
        {"last, after the frame", false, false, se::NativeHold::adopt, se::NativeRelease::lastAfterFrame, 1, 1},
        {"not last, released now", false, true, se::NativeHold::adopt, se::NativeRelease::lastAfterFrame, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gDestroyed = 0;
        gDestroyedInFinalizer = 0;
        gWhen = c.when;
        auto* native = new Tracked();
        if (c.autoreleased) native->autorelease();
        if (c.otherHolder) native->retain();
        attach(native, c.hold);
        drainPool();
        ASSERT_EQ(gDestroyed, 0);
        EXPECT_EQ(native->getReferenceCount(), c.otherHolder ? 2u : 1u);
        collect();
        EXPECT_EQ(gDestroyedInFinalizer, c.countAfterCollection == 0 ? 1 : 0);
        if (c.countAfterCollection > 0) {
            EXPECT_EQ(native->getReferenceCount(), static_cast<unsigned>(c.countAfterCollection));
        }
        drainPool();
        EXPECT_EQ(gDestroyed, c.destroyedAfterDrain);
        if (c.otherHolder) {
            EXPECT_EQ(native->getReferenceCount(), 1u);
            native->release();
            EXPECT_EQ(gDestroyed, 1);
        }
    }
}

// A root takes no reference and keeps the object through collections; in the
// engine's clean-up a native let go after the frame goes at once, in the finalizer.
TEST_F(NativeHandOver, ARootTakesNothingAndTheCleanUpReleasesAtOnce) {
    gWhen = se::NativeRelease::afterFrame;
    auto* rooted = new Tracked();
    attach(rooted, se::NativeHold::root);
    EXPECT_EQ(rooted->getReferenceCount(), 1u);
    attach(new Tracked(), se::NativeHold::adopt);
    collect();
    EXPECT_EQ(gDestroyedInFinalizer, 0);  // the adopted one waits for the pool
    EXPECT_EQ(rooted->getReferenceCount(), 1u);
    drainPool();
    EXPECT_EQ(gDestroyed, 1);

    attach(new Tracked(), se::NativeHold::adopt);
    capture([&] { engine->cleanup(); });
    EXPECT_EQ(gDestroyedInFinalizer, 2);
    EXPECT_EQ(gDestroyed, 3);
    engine->addRegisterCallback(register_all_test);
    bool ok = false;
    capture([&] { ok = engine->start(); });
    ASSERT_TRUE(ok);
}

namespace {

int gPlainDestroyed = 0;

struct Plain {
    ~Plain() { ++gPlainDestroyed; }
};

void finalizePlain(void* native) { se::releaseNative(static_cast<Plain*>(native)); }

// A connection's delegate whose close event the test raises.
struct Delegate : se::ConnectionDelegate {
    ~Delegate() override { ++gDestroyed; }
    void close() { endHold(se::NativeRelease::now); }
};

}  // namespace

// A native that is not counted is deleted by its finalizer only when the binding made it.
TEST_F(NativeHandOver, ANativeNotCountedIsDeletedOnlyWhenTheBindingMadeIt) {
    se::Class* plainClass = se::Class::create("Plain", engine->getGlobalObject(), nullptr, nullptr);
    ASSERT_NE(plainClass, nullptr);
    plainClass->defineFinalizeFunction(finalizePlain);
    ASSERT_TRUE(plainClass->install());
    gPlainDestroyed = 0;
    Plain kept;  // a native its owner keeps (a singleton)
    {
        se::HandleScope scope;
        se::Object* made = se::Object::createObjectWithClass(plainClass);
        se::Object* shown = se::Object::createObjectWithClass(plainClass);
        ASSERT_TRUE(made && shown);
        se::attachNative(made, new Plain(), se::NativeHold::own);
        se::attachNative(shown, &kept, se::NativeHold::retain);
    }
    collect();
    EXPECT_EQ(gPlainDestroyed, 1);
}

// The delegate keeps the script object through collections until the close event; the
// finalizer and the close each give back one reference of it.
TEST_F(NativeHandOver, AConnectionDelegateHoldsTheObjectUntilItsClose) {
    gWhen = se::NativeRelease::now;
    auto* native = new Tracked();
    auto* delegate = new Delegate();
    {
        se::HandleScope scope;
        se::Object* obj = se::Object::createObjectWithClass(cls);
        ASSERT_NE(obj, nullptr);
        se::attachNative(obj, native, se::NativeHold::adopt, delegate);
    }
    EXPECT_EQ(delegate->getReferenceCount(), 2u);
    collect();
    EXPECT_EQ(gDestroyed, 0);  // still held: the connection is open
    delegate->close();
    EXPECT_EQ(delegate->getReferenceCount(), 1u);
    collect();
    EXPECT_EQ(gDestroyedInFinalizer, 1);  // the native
    EXPECT_EQ(delegate->getReferenceCount(), 1u);
    se::releaseNative(delegate, se::NativeRelease::now);  // what the class finalizer does
    EXPECT_EQ(gDestroyed, 2);
}

// A listener's owner lives while anything besides it and the native's own parts holds its
// native, and goes once nothing does, though its listener closes over it (no root for
// good, no cycle). The question is asked again at every collection.
TEST_F(NativeHandOver, AListenersOwnerLivesWhileItsNativeIsHeldElsewhere) {
    const struct {
        const char* name;
        bool heldFromTheStart;  // another holder before the first collection
        bool heldLater;         // one that comes after a collection found none
        uint32_t ownParts;      // references of the native's own parts
    } cases[] = {
        {"only its object holds the native", false, false, 0},
        {"another holder from the start", true, false, 0},
        {"another holder that comes later", false, true, 0},
        {"only its object and the native's own parts", false, false, 2},
        {"its own parts and another holder", true, false, 1},
    };
    gWhen = se::NativeRelease::now;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gDestroyed = 0;
        auto* native = new Tracked();
        if (c.heldFromTheStart) native->retain();
        native->ownParts = c.ownParts;
        for (uint32_t i = 0; i < c.ownParts; ++i) native->retain();
        se::Object* owner = nullptr;
        se::ScriptCallback listener;
        {
            se::HandleScope scope;
            owner = se::Object::createObjectWithClass(cls);
            ASSERT_NE(owner, nullptr);
            se::attachNative(owner, native, se::NativeHold::adopt);
            owner->incRef();
            engine->getGlobalObject()->setProperty("kept", se::Value(owner));
            ASSERT_TRUE(
                eval("var calls = 0, listen = (function (o) {"
                     "  return function () { calls++; return this === o; }; })(kept);"));
            se::Value function;
            ASSERT_TRUE(eval("listen", &function));
            ASSERT_TRUE(listener.setListener(owner, function));
            ASSERT_TRUE(eval("listen = null;"));
        }
        collect();  // script still keeps the owner
        if (c.heldLater) native->retain();
        ASSERT_TRUE(eval("kept = null;"));
        collect();
        const bool held = c.heldFromTheStart || c.heldLater;
        EXPECT_EQ(owner->isScriptObjectGone(), !held);
        if (held) {
            se::Value result;
            EXPECT_TRUE(listener.call({}, &result));
            EXPECT_TRUE(result.toBoolean());
            EXPECT_EQ(evalText("calls"), "1");
            EXPECT_EQ(gDestroyed, 0);
            native->release();  // the other holder lets go
            collect();
            EXPECT_TRUE(owner->isScriptObjectGone());
        }
        EXPECT_EQ(gDestroyed, c.ownParts == 0 ? 1 : 0);
        for (uint32_t i = 0; i < c.ownParts; ++i) native->release();  // the parts let go, as at a dispose
        EXPECT_EQ(gDestroyed, 1);
        listener.clear();
        owner->decRef();
    }
}

// The class-type registry and the native-object conversions against a real
// V8: one script object per native object, retain-once, class choice by
// dynamic type, multiple inheritance, rooting, and the pointer reader.
#include "ConversionsTestNatives.h"
#include "ConversionsTestSupport.h"

#include "editor-support/middleware/Texture2D.h"
#include "editor-support/spine/Vector.h"
#include "scripting/js-bindings/jswrapper/v8/NativePtrToObjectMap.h"
#include "scripting/js-bindings/manual/jsb_conversions_spine.h"

#include <gmock/gmock.h>

using conv_test::ConversionsFixture;
using script_test::capture;
using testing::HasSubstr;

namespace {

// Runs native objects through the conversions into script and back, with a script engine up for
// each test. A pointer goes through native_ptr_to_seval or native_ptr_to_rooted_seval, the object
// that comes out is inspected or handed to script as a global, and seval_to_native_ptr reads the
// pointer back. The tests share one map from native pointers to script objects, so a mapping left
// behind would reach beyond the test that made it. Where a script object has to be collected, its
// se::Value holders and script globals are dropped first. Natives that were given rooted objects
// are unmapped by hand before they die.
class ClassType : public ConversionsFixture {};

}  // namespace

TEST_F(ClassType, SameNativeObjectGivesOneScriptObjectAndOneRetain) {
    // The test owns the creating reference, so the count starts at 1. The script object adds one,
    // which gives the 2 checked below, and the last release() destroys the sprite.
    auto* sprite = new conv_test::Sprite();
    // Taken after the sprite was made, so it counts that sprite too; the end of the test therefore
    // expects one less.
    int alive = conv_test::spriteLives().alive();
    {
        se::Value first;
        se::Value second;
        // Starts at the opposite of the expected answer, so the check below also proves that the
        // conversion wrote the flag.
        bool cached = true;
        ASSERT_TRUE(native_ptr_to_seval(sprite, &first, &cached));
        EXPECT_FALSE(cached);
        // Only the value that received the newly made object reports automatic rooting. The second
        // value, filled from the map, does not, so the object's life inside this scope hangs on
        // the first one.
        EXPECT_TRUE(first.isAutoRootUnroot());
        EXPECT_EQ(sprite->getReferenceCount(), 2u);
        ASSERT_TRUE(native_ptr_to_seval(sprite, &second, &cached));
        EXPECT_TRUE(cached);
        EXPECT_FALSE(second.isAutoRootUnroot());
        EXPECT_EQ(first.toObject(), second.toObject());
        EXPECT_EQ(sprite->getReferenceCount(), 2u);
        EXPECT_EQ(first.toObject()->getClass(), jsb_conv_test_Sprite_class);
        EXPECT_EQ(first.toObject()->getPrivateData(), sprite);
        // Script sees the native object through its class.
        sprite->tag = 41;
        engine->getGlobalObject()->setProperty("s", first);
        EXPECT_EQ(evalText("s instanceof conv.Sprite ? s.tag + 1 : 'no'"), "42");
        // A global that still names the object would keep it reachable, the collection below would
        // pass it by and the count would stay at 2.
        engine->getGlobalObject()->setProperty("s", se::Value::Undefined);
    }
    // Collected: the class finalizer gives the one reference back.
    collect();
    // The count drops from 2 to 1 and the map entry is gone as well. An entry that outlived the
    // sprite would hand the old script object to whatever is later allocated at the same address.
    EXPECT_EQ(sprite->getReferenceCount(), 1u);
    EXPECT_EQ(se::NativePtrToObjectMap::instance()->count(sprite), 0u);
    sprite->release();
    EXPECT_EQ(conv_test::spriteLives().alive(), alive - 1);
}

// Between a collection and its finalizers (which the frame's pump runs) the collected
// object is never handed out again: a new one is made and retains once more, and the
// old finalizer gives back only its own reference and leaves the new mapping.
TEST_F(ClassType, ACollectedObjectWaitingForItsFinalizerIsNeverHandedOut) {
    // Over the whole test the count goes 1, 2 with the first object, 3 with the second, 2 after
    // the old finalizer and 1 after the last collection.
    auto* sprite = new conv_test::Sprite();
    // Finalizers of collected objects wait until run() is called, which holds open the gap between
    // a collection and its finalizers that this test looks into.
    script_test::HeldFinalizers held;
    {
        // The inner scope ends the only hold on the first object, so the collection that follows
        // can take it.
        se::Value first;
        ASSERT_TRUE(native_ptr_to_seval(sprite, &first));
    }
    collect();
    ASSERT_EQ(sprite->getReferenceCount(), 2u) << "the first object's finalizer waits";
    {
        se::Value second;
        bool cached = true;
        ASSERT_TRUE(native_ptr_to_seval(sprite, &second, &cached));
        // The native still has the first object's unfinished business attached, so a plain map
        // lookup could report a hit here. A false flag shows that the dead object was passed over.
        EXPECT_FALSE(cached);
        ASSERT_TRUE(second.isObject());
        EXPECT_FALSE(second.toObject()->isScriptObjectGone());
        // Three owners at this point: the test, the collected object whose finalizer has not run,
        // and the new object.
        EXPECT_EQ(sprite->getReferenceCount(), 3u);
        sprite->tag = 6;
        engine->getGlobalObject()->setProperty("s", second);
        EXPECT_EQ(evalText("s instanceof conv.Sprite ? s.tag + 1 : 'no'"), "7");

        // The old finalizer runs while the new object is already mapped for the same native. It
        // may drop one reference, 3 to 2, but must not erase the mapping, or the next conversion
        // would make a third object.
        held.run();
        EXPECT_EQ(sprite->getReferenceCount(), 2u);
        EXPECT_EQ(se::NativePtrToObjectMap::lookup(sprite), second.toObject());
        se::Value again;
        ASSERT_TRUE(native_ptr_to_seval(sprite, &again, &cached));
        EXPECT_TRUE(cached);
        EXPECT_EQ(again.toObject(), second.toObject());
        // The tag set before the old finalizer ran is still readable, so the new object's link to
        // its native survived it.
        EXPECT_EQ(evalText("s.tag"), "6");
        engine->getGlobalObject()->setProperty("s", se::Value::Undefined);
    }
    collect();
    EXPECT_EQ(sprite->getReferenceCount(), 1u);
    EXPECT_EQ(se::NativePtrToObjectMap::instance()->count(sprite), 0u);
    sprite->release();
}

// Runs the four conversion forms through one table. The type is spelled out in each call because a
// bare nullptr gives the template nothing to deduce it from.
TEST_F(ClassType, NullPointerGivesNullAndLeavesTheCachedFlag) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        bool (*convert)(se::Value*, bool*);
    };
    const Case cases[] = {
        {"native_ptr_to_seval",
         [](se::Value* v, bool* c) { return native_ptr_to_seval<conv_test::Sprite>(nullptr, v, c); }},
        {"class form",
         [](se::Value* v, bool* c) {
             // The class passed along makes no difference for a null pointer: the result is null,
             // not an empty object of that class.
             return native_ptr_to_seval<conv_test::Sprite>(nullptr, jsb_conv_test_Sprite_class, v, c);
         }},
        {"native_ptr_to_rooted_seval",
         [](se::Value* v, bool* c) { return native_ptr_to_rooted_seval<conv_test::Attachment>(nullptr, v, c); }},
        {"rooted class form",
         [](se::Value* v, bool* c) {
             return native_ptr_to_rooted_seval<conv_test::Attachment>(nullptr, jsb_conv_test_Attachment_class, v, c);
         }},
    };
    for (const Case& c : cases) {
        // Holds 5 beforehand, so a null afterwards must have been written by the conversion.
        se::Value v(5);
        // The flag is not written for a null pointer, so a caller that reads it afterwards sees
        // its own starting value.
        bool cached = true;
        EXPECT_TRUE(c.convert(&v, &cached)) << c.name;
        EXPECT_TRUE(v.isNull()) << c.name;
        EXPECT_TRUE(cached) << c.name;
    }
}

TEST_F(ClassType, ClassFollowsTheDynamicTypeAndFallsBackToTheDeclaredOne) {
    auto* fancy = new conv_test::FancySprite();
    auto* plain = new conv_test::PlainSprite();
    conv_test::MeshAttachment mesh("mesh");
    conv_test::RegionAttachment region("region");
    {
        se::Value v;
        // The static type is const Sprite while the object is a FancySprite. The class has to come
        // from the object itself, and the const must not get in the way.
        const conv_test::Sprite* asBase = fancy;
        ASSERT_TRUE(native_ptr_to_seval(asBase, &v));
        EXPECT_EQ(v.toObject()->getClass(), jsb_conv_test_FancySprite_class);
        // No class is found for PlainSprite itself, so the declared type given as template
        // argument decides. Reusing v also drops its hold on the fancy sprite's object.
        ASSERT_TRUE(native_ptr_to_seval<conv_test::Sprite>(plain, &v));
        EXPECT_EQ(v.toObject()->getClass(), jsb_conv_test_Sprite_class);

        conv_test::Attachment* meshAsBase = &mesh;
        conv_test::Attachment* regionAsBase = &region;
        // These checks only ask for the class and make no script object, which is why the two
        // stack attachments need no unmapping at the end.
        EXPECT_EQ(JSBClassType::findClass(meshAsBase), jsb_conv_test_MeshAttachment_class);
        EXPECT_EQ(JSBClassType::findClass(regionAsBase), jsb_conv_test_Attachment_class);
        // With a null pointer there is no dynamic type to look at and the declared type has no
        // class either, so the answer is a null class.
        EXPECT_EQ(JSBClassType::findClass<conv_test::Unbound>(nullptr), nullptr);
        // Without virtual functions only the declared type counts.
        conv_test::Record record;
        EXPECT_EQ(JSBClassType::findClass(&record), jsb_conv_test_Record_class);
    }
    collect();
    EXPECT_EQ(fancy->getReferenceCount(), 1u);
    EXPECT_EQ(plain->getReferenceCount(), 1u);
    fancy->release();
    plain->release();
}

TEST_F(ClassType, RefAtAnOffsetIsKeyedByTheCompleteObjectAndReleasedThroughItsType) {
    auto* skeleton = new conv_test::Skeleton();
    // The implicit conversion moves the pointer to the Ref part inside the skeleton, so this
    // address differs from that of the whole object.
    orvel::Ref* asRef = skeleton;
    conv_test::Renderable* asRenderable = skeleton;
    // Without an offset, every base pointer would equal the skeleton's address and the checks
    // below would pass even if the map were keyed by whichever pointer came in.
    ASSERT_NE(static_cast<void*>(asRef), static_cast<void*>(skeleton)) << "the Ref part must lie at an offset";
    {
        se::Value fromSkeleton;
        se::Value fromRef;
        se::Value fromRenderable;
        bool cached = true;
        // First seen through its Ref base: still a Skeleton, stored at the complete object.
        ASSERT_TRUE(native_ptr_to_seval(asRef, &fromRef, &cached));
        EXPECT_FALSE(cached);
        EXPECT_EQ(fromRef.toObject()->getClass(), jsb_conv_test_Skeleton_class);
        // The stored pointer is the start of the whole object, not the Ref address that was passed
        // in. That is what lets the other two static types find the same entry.
        EXPECT_EQ(fromRef.toObject()->getPrivateData(), static_cast<void*>(skeleton));
        ASSERT_TRUE(native_ptr_to_seval(skeleton, &fromSkeleton, &cached));
        EXPECT_TRUE(cached);
        ASSERT_TRUE(native_ptr_to_seval(asRenderable, &fromRenderable, &cached));
        EXPECT_TRUE(cached);
        EXPECT_EQ(fromSkeleton.toObject(), fromRef.toObject());
        EXPECT_EQ(fromRenderable.toObject(), fromRef.toObject());
        // Three conversions through three static types share one script object and therefore one
        // retain.
        EXPECT_EQ(skeleton->getReferenceCount(), 2u);

        conv_test::Skeleton* back = nullptr;
        ASSERT_TRUE(seval_to_native_ptr(fromRef, &back));
        EXPECT_EQ(back, skeleton);

        // Bound members reach the right object.
        skeleton->tag = 7;
        engine->getGlobalObject()->setProperty("sk", fromRef);
        // The text joins the tag 7, the result 2 of draw() and the attachment's name. A pointer
        // left at the wrong base would read other memory in at least one of them.
        EXPECT_EQ(evalText("sk.tag + ':' + sk.draw() + ':' + sk.attachment().name"), "7:2:mesh");
        engine->getGlobalObject()->setProperty("sk", se::Value::Undefined);
    }
    collect();
    EXPECT_EQ(skeleton->getReferenceCount(), 1u);
    // Read after the script object has given its reference back and before the test gives up its
    // own, so exactly one skeleton is still to go.
    int alive = conv_test::skeletonLives().alive();
    skeleton->release();
    EXPECT_EQ(conv_test::skeletonLives().alive(), alive - 1);
}

TEST_F(ClassType, ScriptMadeObjectsOfMultipleInheritanceFinalizeCleanly) {
    int before = conv_test::skeletonLives().alive();
    // The loop sits in a function so that k is local. As a global, k would keep the last skeleton
    // reachable and the count after the collection would end one too high.
    ASSERT_TRUE(eval("(function() { for (var i = 0; i < 200; ++i) { var k = new conv.Skeleton(); k.draw(); } })()"));
    // All 200 natives are still counted here, because their finalizers have not run before
    // collect().
    EXPECT_EQ(conv_test::skeletonLives().alive(), before + 200);
    collect();
    EXPECT_EQ(conv_test::skeletonLives().alive(), before);
}

TEST_F(ClassType, RootedObjectsStayAndRetainNothing) {
    conv_test::MeshAttachment mesh("m");
    auto* sprite = new conv_test::Sprite();
    // Kept as a bare pointer to compare identities after v is gone. It stays valid only because
    // the object is rooted.
    se::Object* meshObject = nullptr;
    {
        se::Value v;
        bool cached = true;
        const conv_test::Attachment* asBase = &mesh;
        ASSERT_TRUE(native_ptr_to_rooted_seval(asBase, &v, &cached));
        EXPECT_FALSE(cached);
        // The value does not own the root, so its end leaves the root count at 1 and the object
        // alive.
        EXPECT_FALSE(v.isAutoRootUnroot());
        meshObject = v.toObject();
        EXPECT_EQ(meshObject->getClass(), jsb_conv_test_MeshAttachment_class);
        EXPECT_EQ(meshObject->getRootCount(), 1);
        ASSERT_TRUE(native_ptr_to_rooted_seval(asBase, &v, &cached));
        EXPECT_TRUE(cached);
        EXPECT_EQ(v.toObject(), meshObject);
        // A repeated conversion adds no second root; otherwise one unmapping would not be enough
        // to let the object go.
        EXPECT_EQ(meshObject->getRootCount(), 1);

        ASSERT_TRUE(native_ptr_to_rooted_seval(sprite, &v));
        // The rooted form takes no reference even for a counted type, so the script object does
        // not keep the sprite alive. Whoever destroys the native must unmap it first.
        EXPECT_EQ(sprite->getReferenceCount(), 1u);
    }
    collect();
    // Still mapped and alive after a collection.
    se::Value again;
    bool cached = false;
    ASSERT_TRUE(native_ptr_to_rooted_seval<conv_test::Attachment>(&mesh, &again, &cached));
    EXPECT_TRUE(cached);
    EXPECT_EQ(again.toObject(), meshObject);
    engine->getGlobalObject()->setProperty("m", again);
    EXPECT_EQ(evalText("m.name"), "m");
    // The natives go before the engine: unmap them first.
    engine->getGlobalObject()->setProperty("m", se::Value::Undefined);
    again.setUndefined();
    // Unmapping comes before release(): the test holds the sprite's only reference, so the other
    // order would leave a rooted script object mapped to a destroyed sprite.
    conv_test::forgetNative(sprite);
    conv_test::forgetNative(&mesh);
    sprite->release();
}

TEST_F(ClassType, ClassFormUsesTheGivenClass) {
    auto* sprite = new conv_test::Sprite();
    {
        se::Value v;
        bool cached = true;
        // The sprite is a plain Sprite, yet the class passed in wins over the one its type would
        // give.
        ASSERT_TRUE(native_ptr_to_seval(sprite, jsb_conv_test_FancySprite_class, &v, &cached));
        EXPECT_FALSE(cached);
        EXPECT_EQ(v.toObject()->getClass(), jsb_conv_test_FancySprite_class);
        EXPECT_EQ(sprite->getReferenceCount(), 2u);
        // Known from then on, whichever form asks.
        se::Value other;
        // This form would choose the Sprite class for a new object, but an existing mapping comes
        // first, so the object keeps the class it was made with.
        ASSERT_TRUE(native_ptr_to_seval(sprite, &other, &cached));
        EXPECT_TRUE(cached);
        EXPECT_EQ(other.toObject(), v.toObject());
    }
    collect();
    EXPECT_EQ(sprite->getReferenceCount(), 1u);
    sprite->release();
}

TEST_F(ClassType, UnregisteredTypeFailsWithoutMakingAnObject) {
    auto* unbound = new conv_test::Unbound();
    // Noted beforehand so that the check after the failure shows that no entry was added.
    size_t mapped = se::NativePtrToObjectMap::size();
    // Starts as 1, so the undefined found below shows that the failing conversion cleared its
    // output.
    se::Value v(1);
    bool ok = true;
    auto c = capture([&] { ok = native_ptr_to_seval(unbound, &v); });
    EXPECT_FALSE(ok);
    EXPECT_TRUE(v.isUndefined());
    EXPECT_EQ(c.err, "E/jswrapper: jsb: ERROR: no script class is registered for the native type conv_test::Unbound\n");
    EXPECT_EQ(se::NativePtrToObjectMap::size(), mapped);
    // The failure comes without a retain, so the single release() below still frees the object.
    EXPECT_EQ(unbound->getReferenceCount(), 1u);
    unbound->release();
}

TEST_F(ClassType, PointerReaderTakesWhatTheObjectCarries) {
    ASSERT_TRUE(
        eval("var sp = new conv.Sprite(); var fs = new conv.FancySprite(); var sk = new conv.Skeleton();"
             "var gone = new conv.Sprite();"));
    se::Value gone = scriptValue("gone");
    // Remembered now because the link from the script object is cut before the native is released
    // at the end.
    void* goneNative = gone.toObject()->getPrivateData();
    // One script expression with the result expected from each of three readers. nonNull separates
    // two kinds of success: undefined and null succeed with a null pointer, a bound object with
    // its native.
    struct Case {
        const char* expr;
        bool asSprite;  // result through seval_to_native_ptr<Sprite*>
        bool asFancy;
        bool asVoid;
        bool nonNull;  // a pointer comes back when it succeeds
    };
    const Case cases[] = {
        {"undefined", true, true, true, false},
        {"null", true, true, true, false},
        {"({})", false, false, false, false},
        {"5", false, false, false, false},
        {"'sprite'", false, false, false, false},
        {"sp", true, false, true, true},
        {"fs", true, true, true, true},
        // Another class: refused rather than misread as a Sprite.
        {"sk", false, false, true, true},
        // A script-made object without a native object.
        {"Object.create(conv.Sprite.prototype)", false, false, false, false},
    };
    for (const Case& c : cases) {
        se::Value v = scriptValue(c.expr);
        // Address 1 is a marker and is never dereferenced. It shows that the readers write their
        // output on refusal too, since the checks below then expect null.
        conv_test::Sprite* sprite = reinterpret_cast<conv_test::Sprite*>(1);
        conv_test::FancySprite* fancy = reinterpret_cast<conv_test::FancySprite*>(1);
        void* any = reinterpret_cast<void*>(1);
        EXPECT_EQ(seval_to_native_ptr(v, &sprite), c.asSprite) << c.expr;
        EXPECT_EQ(seval_to_native_ptr(v, &fancy), c.asFancy) << c.expr;
        EXPECT_EQ(seval_to_native_ptr(v, &any), c.asVoid) << c.expr;
        // For sk the Sprite reader refuses and leaves null while the void reader returns the
        // skeleton. For null both succeed, yet both pointers are null.
        EXPECT_EQ(sprite != nullptr, c.asSprite && c.nonNull) << c.expr;
        EXPECT_EQ(fancy != nullptr, c.asFancy && c.nonNull) << c.expr;
        EXPECT_EQ(any != nullptr, c.asVoid && c.nonNull) << c.expr;
        if (c.asSprite && c.nonNull) {
            EXPECT_EQ(sprite, v.toObject()->getPrivateData()) << c.expr;
        }
    }
    // A native pointer on an object of no class: only the any-object reader takes it,
    // a typed one cannot tell what it points to.
    int opaque = 0;
    se::Object* plain = se::Object::createPlainObject();
    plain->setPrivateData(&opaque);  // the map takes over the creation reference
    {
        se::Value v(plain);
        conv_test::Sprite* sprite = nullptr;
        void* any = nullptr;
        EXPECT_FALSE(seval_to_native_ptr(v, &sprite));
        EXPECT_EQ(sprite, nullptr);
        EXPECT_TRUE(seval_to_native_ptr(v, &any));
        EXPECT_EQ(any, &opaque);
    }
    // The private pointer names a local variable, so the link is cut while that variable still
    // exists.
    plain->clearPrivateData();
    plain->decRef();
    // An object whose native side is gone.
    conv_test::forgetNative(goneNative);
    // Once unmapped, the script object no longer answers for its native, so the reference it held
    // is given back here by hand.
    static_cast<conv_test::Sprite*>(goneNative)->release();
    conv_test::Sprite* sprite = nullptr;
    // The value still holds an object, only one without a native. That must be refused, unlike
    // script null, which succeeds with a null pointer.
    EXPECT_FALSE(seval_to_native_ptr(gone, &sprite));
    EXPECT_EQ(sprite, nullptr);
}

TEST_F(ClassType, GeneratedBindingsReturnTheSameObject) {
    ASSERT_TRUE(eval("var p = new conv.Sprite(); var c1 = p.child(); var c2 = p.child();"));
    // Strict equality in script compares identity, so both child() calls must have gone through
    // the same map entry.
    EXPECT_EQ(evalText("(c1 === c2) + ':' + (c1 instanceof conv.Sprite)"), "true:true");
    se::Value p = scriptValue("p");
    auto* parent = static_cast<conv_test::Sprite*>(p.toObject()->getPrivateData());
    // Parent plus the script object: two references of the child.
    EXPECT_EQ(parent->getChild()->getReferenceCount(), 2u);
    ASSERT_TRUE(eval("p.adopt(c1)"));
    // Handing c1 back as an argument reaches the same native child, so the round trip keeps
    // identity in both directions.
    EXPECT_EQ(parent->adopted, parent->getChild());
    // An object of another class is refused by the bound argument check.
    auto c = evalCaptured("p.adopt(new conv.Skeleton())");
    EXPECT_THAT(c.err, HasSubstr("js_conv_Sprite_adopt : Error processing arguments"));
}

TEST_F(ClassType, RegistryKeepsTheFirstClassAndDiesWithTheEngine) {
    EXPECT_TRUE(JSBClassType::exists());
    EXPECT_EQ(JSBClassType::findByName(typeid(conv_test::Sprite).name()), jsb_conv_test_Sprite_class);
    // A second registration for the same type is ignored. Replacing the class would split one
    // native type over two script classes.
    JSBClassType::registerClass<conv_test::Sprite>(jsb_conv_test_Skeleton_class);
    EXPECT_EQ(JSBClassType::classOf<conv_test::Sprite>(), jsb_conv_test_Sprite_class);
    size_t count = JSBClassType::size();
    // The number of classes the test module registers; it has to change with every class added
    // there. The repeated registration above did not raise it.
    EXPECT_EQ(count, 7u);

    // A restart without the test module: only what the new start registers.
    capture([&] { engine->cleanup(); });
    EXPECT_FALSE(JSBClassType::exists());
    // Asking without a registry answers with a null class instead of failing.
    EXPECT_EQ(JSBClassType::classOf<conv_test::Sprite>(), nullptr);
    // The two hooks bracket the registry's life: made before the engine initializes, destroyed
    // after its cleanup. The register callback below adds no class, so the size after the start is
    // 0.
    engine->addBeforeInitHook([] { JSBClassType::init(); });
    engine->addAfterCleanupHook([] { JSBClassType::destroy(); });
    engine->addRegisterCallback([](se::Object*) { return true; });
    bool started = false;
    capture([&] { started = engine->start(); });
    ASSERT_TRUE(started);
    EXPECT_TRUE(JSBClassType::exists());
    EXPECT_EQ(JSBClassType::size(), 0u);
    EXPECT_EQ(JSBClassType::classOf<conv_test::Sprite>(), nullptr);
    // Registering without a registry is refused with a line, never a crash.
    capture([&] { engine->cleanup(); });
    auto c = capture([&] { JSBClassType::registerClass<conv_test::Record>(nullptr); });
    EXPECT_THAT(c.err, HasSubstr("no class registry exists"));
    // TearDown cleans up an engine that is already down.
}

TEST_F(ClassType, TextureMapReaderRetainsBoundTexturesOnly) {
    auto* a = new orvel::middleware::Texture2D();
    auto* b = new orvel::middleware::Texture2D();
    a->setRealTextureIndex(1);
    b->setRealTextureIndex(2);
    se::Value va;
    se::Value vb;
    ASSERT_TRUE(native_ptr_to_seval(a, &va));
    ASSERT_TRUE(native_ptr_to_seval(b, &vb));
    engine->getGlobalObject()->setProperty("ta", va);
    engine->getGlobalObject()->setProperty("tb", vb);
    EXPECT_EQ(a->getReferenceCount(), 2u);
    {
        orvel::Map<std::string, orvel::middleware::Texture2D*> map;
        // The map retains what it stores, so the count of a becomes 3: the test, the script object
        // and the map.
        ASSERT_TRUE(seval_to_Map_string_key(scriptValue("({page1: ta, page2: tb})"), &map));
        ASSERT_EQ(map.size(), 2u);
        EXPECT_EQ(map.at("page1"), a);
        EXPECT_EQ(map.at("page2"), b);
        EXPECT_EQ(a->getReferenceCount(), 3u);

        const char* refused[] = {"({page1: ta, page2: {}})", "({page1: ta, bad: 5})",
                                 "({page1: ta, s: new conv.Sprite()})", "5", "undefined"};
        for (const char* expr : refused) {
            // Filled again before each refused input, so the size of 0 afterwards shows that the
            // reader emptied the map and not that it was empty all along.
            ASSERT_TRUE(seval_to_Map_string_key(scriptValue("({page1: ta})"), &map));
            EXPECT_FALSE(seval_to_Map_string_key(scriptValue(expr), &map)) << expr;
            EXPECT_EQ(map.size(), 0u) << expr;
        }
        // Emptying the map also gave its references back, 3 to 2, through every refused round.
        EXPECT_EQ(a->getReferenceCount(), 2u);
        // Leaves b in the map when the scope ends, so the check after it shows that the map's
        // destruction releases its entries too.
        ASSERT_TRUE(seval_to_Map_string_key(scriptValue("({x: tb})"), &map));
    }
    EXPECT_EQ(b->getReferenceCount(), 2u);
    engine->getGlobalObject()->setProperty("ta", se::Value::Undefined);
    engine->getGlobalObject()->setProperty("tb", se::Value::Undefined);
    va.setUndefined();
    vb.setUndefined();
    // Script's __cases array is emptied along with the globals and both values. One remaining
    // reference would keep a texture's script object alive and its count at 2.
    ASSERT_TRUE(eval("__cases.length = 0"));
    collect();
    EXPECT_EQ(a->getReferenceCount(), 1u);
    EXPECT_EQ(b->getReferenceCount(), 1u);
    a->release();
    b->release();
}

TEST_F(ClassType, RuntimeVectorsOfObjectsBothWays) {
    conv_test::MeshAttachment mesh("mesh");
    conv_test::RegionAttachment region("region");
    spine::Vector<conv_test::Attachment*> attachments;
    attachments.add(&mesh);
    // A null element keeps its place in the script array, so region stays at index 2.
    attachments.add(nullptr);
    attachments.add(&region);
    se::Value array;
    ASSERT_TRUE(spine_Vector_T_ptr_to_seval(attachments, &array));
    engine->getGlobalObject()->setProperty("atts", array);
    EXPECT_EQ(evalText("atts.length + ':' + (atts[0] instanceof conv.MeshAttachment) + ':' + atts[1] + ':' +"
                       "(atts[2] instanceof conv.MeshAttachment) + ':' + atts[2].name"),
              "3:true:null:false:region");

    spine::Vector<conv_test::Attachment*> back;
    // The order is reversed on purpose: the result must follow the script array, not the order in
    // which the objects were first made.
    ASSERT_TRUE(seval_to_spine_Vector_T_ptr(scriptValue("[atts[2], atts[0]]"), &back));
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0], &region);
    EXPECT_EQ(back[1], &mesh);

    // The writer turns a null element into script null, but the reader refuses null inside an
    // array, so a vector with gaps does not survive the way back.
    const char* refused[] = {"[atts[0], 5]", "[atts[0], new conv.Sprite()]", "[atts[0], null]", "5", "null"};
    for (const char* expr : refused) {
        // Puts an element in first, so that the size of 0 shows each refusal clearing the vector.
        back.add(&mesh);
        EXPECT_FALSE(seval_to_spine_Vector_T_ptr(scriptValue(expr), &back)) << expr;
        EXPECT_EQ(back.size(), 0u) << expr;
    }
    // The natives die before the engine: unmap their rooted objects.
    conv_test::forgetNative(&mesh);
    conv_test::forgetNative(&region);
}

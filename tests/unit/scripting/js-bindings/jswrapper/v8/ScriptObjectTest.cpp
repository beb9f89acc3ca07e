// se::Object: rooting against real collections, private data on plain and
// class objects, typed arrays, properties, calls, classes.
#include "ScriptTestHarness.h"

#include "scripting/js-bindings/jswrapper/v8/Binding.h"
#include "scripting/js-bindings/jswrapper/v8/Class.h"
#include "scripting/js-bindings/jswrapper/v8/NativePtrToObjectMap.h"
#include "scripting/js-bindings/jswrapper/v8/Object.h"

#include <gmock/gmock.h>

#include <cstring>

using script_test::Captured;
using script_test::capture;
using script_test::ScriptTest;
using testing::HasSubstr;

namespace {

// Only `typeof` is checked on the script function made from this, so the body never runs; it just
// has to have the signature that `se::bind::function` takes.
bool doNothing(se::State&) { return true; }
// Its address is a template argument further down, which needs an object with static storage
// duration; a local variable in the test would not compile.
constexpr se::bind::Site kDoNothingSite{"doNothing", "tests/unit/ScriptObjectTest", 0};

// Asks the wrapper's handle whether the script object is gone. The `se::Object` itself is read
// here, so the caller must still hold a reference to it, even after the collection.
bool isCollected(se::Object* obj) { return obj->_getWrap().isReleased(); }

// A global because the finalize callback is a plain function that gets nothing but the native
// pointer. Tests that read it set it to 0 first.
int gPerObjectFinalizes = 0;
void perObjectFinalize(void*) { ++gPerObjectFinalizes; }

}  // namespace

// Roots and references are separate counts. The creation reference keeps the C++ wrapper readable
// to the end of the test, while only the root count decides whether the collector may take the
// script object.
TEST_F(ScriptTest, ScriptObjectRootingDecidesCollection) {
    se::Object* obj = se::Object::createPlainObject();
    ASSERT_NE(obj, nullptr);
    EXPECT_FALSE(obj->isRooted());
    // The root count goes 1, 2, 1 before the first collection, then 0 and again 0, so nested roots
    // need as many unroots.
    obj->root();
    obj->root();
    obj->unroot();
    collect();
    EXPECT_FALSE(isCollected(obj));  // still rooted once
    obj->unroot();
    obj->unroot();  // ignored at 0
    EXPECT_EQ(obj->getRootCount(), 0);
    collect();
    EXPECT_TRUE(isCollected(obj));  // weak again: the collector took it
    // A released handle: operations fail quietly.
    se::Value v;
    EXPECT_FALSE(obj->getProperty("x", &v));
    EXPECT_FALSE(obj->setProperty("x", se::Value(1.0)));
    EXPECT_FALSE(obj->isFunction());
    Captured c = capture([&] { EXPECT_FALSE(obj->call(se::EmptyValueArray, nullptr)); });
    EXPECT_EQ(c.out, "D/jswrapper (532): Function object is released!\n");
    obj->decRef();
}

TEST_F(ScriptTest, ScriptObjectDestroyedWhileRootedLeavesNoEntry) {
    // The harness may have objects alive already, so the test compares with this starting count
    // instead of with 0.
    const int32_t before = se::Object::getAliveObjectCount();
    se::Object* obj = se::Object::createPlainObject();
    obj->root();
    EXPECT_EQ(se::Object::getAliveObjectCount(), before + 1);
    // Drops the only reference without an `unroot()` first: destruction has to cope with a root
    // that is still held and take the object out of the alive count.
    obj->decRef();
    EXPECT_EQ(se::Object::getAliveObjectCount(), before);
}

TEST_F(ScriptTest, ScriptObjectPrivateDataOnPlainObjects) {
    ASSERT_TRUE(eval("var target = {};"));
    se::Value target;
    ASSERT_TRUE(engine->getGlobalObject()->getProperty("target", &target));
    se::Object* obj = target.toObject();
    int native = 0;
    // Paired with the `decRef()` after `clearPrivateData()`. Removing either one alone unbalances
    // the count.
    obj->incRef();  // the map's reference
    obj->setPrivateData(&native);
    EXPECT_EQ(evalText("typeof target.__ov_private_data"), "object");
    EXPECT_EQ(obj->getPrivateData(), &native);
    // Script sees the same native pointer when the object comes back.
    se::Value again;
    ASSERT_TRUE(engine->getGlobalObject()->getProperty("target", &again));
    // Compares wrapper pointers, not script values: reading the same global twice must lead to the
    // wrapper that is already mapped, not to a second one for the same script object.
    EXPECT_EQ(again.toObject(), obj);

    obj->clearPrivateData();
    obj->decRef();  // the map gave its reference up with the mapping
    EXPECT_EQ(obj->getPrivateData(), nullptr);
    EXPECT_EQ(evalText("typeof target.__ov_private_data"), "undefined");
    // `native` lives on the stack. An entry left behind would match whatever object gets the same
    // address later.
    EXPECT_EQ(se::NativePtrToObjectMap::find(&native), se::NativePtrToObjectMap::end());
    // The detached holder is collected without finalizing anything.
    collect();
}

TEST_F(ScriptTest, ScriptObjectForgedPrivateDataHolderIsIgnored) {
    // Script code can put any object under the holder's key.
    ASSERT_TRUE(
        eval("var forged = { __ov_private_data: new test.Counter() };"
             "var forged2 = { __ov_private_data: { x: 1 } };"));
    // Two kinds of forgery: an instance of a bound class, and a plain object with an ordinary
    // property. Accepting the first would pass off the Counter's native pointer as belonging to
    // `forged`.
    se::Value v;
    ASSERT_TRUE(engine->getGlobalObject()->getProperty("forged", &v));
    EXPECT_EQ(v.toObject()->getPrivateData(), nullptr);
    ASSERT_TRUE(engine->getGlobalObject()->getProperty("forged2", &v));
    EXPECT_EQ(v.toObject()->getPrivateData(), nullptr);
    // And a bound method called on it finds no native object.
    Captured c = evalCaptured("test.Counter.prototype.add.call(forged, 1, 2)");
    EXPECT_THAT(c.err, HasSubstr("js_test_Counter_add : Invalid Native Object"));
}

TEST_F(ScriptTest, ScriptObjectFirstMappingWinsAndPerObjectFinalizerIsPreferred) {
    se::Object* first = se::Object::createObjectWithClass(jsb_orvel_test_Unbuilt_class);
    se::Object* second = se::Object::createObjectWithClass(jsb_orvel_test_Unbuilt_class);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->getClass(), jsb_orvel_test_Unbuilt_class);
    // Static, so the address stays valid for a finalizer that runs after the test body has
    // returned.
    static int native = 0;
    first->setPrivateData(&native);
    // The second mapping for the same pointer does not replace the first. That decides who owns
    // what: the creation reference of `first` now belongs to the map and gets no `decRef()` here,
    // while `second` keeps its own and must drop it.
    second->setPrivateData(&native);
    // The lookup hands out a reference of its own, which the `decRef()` below gives back.
    se::Object* mapped = se::Object::getObjectWithPtr(&native);
    EXPECT_EQ(mapped, first);
    mapped->decRef();
    second->decRef();  // the mapping is not its: drop its creation reference

    gPerObjectFinalizes = 0;
    first->setFinalizeCallback(perObjectFinalize);
    // Nothing roots `first`, so this collection finalizes it and removes its mapping. The map's
    // reference goes with that, which is why `first` is not touched afterwards.
    collect();
    EXPECT_EQ(gPerObjectFinalizes, 1);
    EXPECT_EQ(se::NativePtrToObjectMap::find(&native), se::NativePtrToObjectMap::end());
    // A further collection must leave the count at 1: the finalizer runs once for an object.
    collect();
    EXPECT_EQ(gPerObjectFinalizes, 1);
}

TEST_F(ScriptTest, ScriptObjectTypedArrays) {
    // 10 bytes make 2 whole elements.
    float source[3] = {1.5f, -2.0f, 9.0f};
    // The last argument counts bytes, not elements: 10 / 4 gives 2 floats with 2 bytes left over,
    // so the 9.0 never reaches script.
    se::Object* f32 = se::Object::createTypedArray(se::Object::TypedArrayType::FLOAT32, source, 10);
    ASSERT_NE(f32, nullptr);
    EXPECT_TRUE(f32->isTypedArray());
    EXPECT_EQ(f32->getTypedArrayType(), se::Object::TypedArrayType::FLOAT32);
    engine->getGlobalObject()->setProperty("f32", se::Value(f32));
    EXPECT_EQ(evalText("f32.length + ':' + f32[0] + ':' + f32[1]"), "2:1.5:-2");
    f32->decRef();

    // With no source the elements start at zero. The 6 bytes are 3 elements, yet
    // `getTypedArrayData` reports 6, as its length is in bytes too.
    se::Object* zeros = se::Object::createTypedArray(se::Object::TypedArrayType::UINT16, nullptr, 6);
    uint8_t* data = nullptr;
    size_t length = 0;
    ASSERT_TRUE(zeros->getTypedArrayData(&data, &length));
    EXPECT_EQ(length, 6u);
    EXPECT_EQ(memcmp(data, "\0\0\0\0\0\0", 6), 0);
    zeros->decRef();

    Captured c = capture([&] {
        EXPECT_EQ(se::Object::createTypedArray(se::Object::TypedArrayType::NONE, nullptr, 4), nullptr);
        EXPECT_EQ(se::Object::createTypedArray(se::Object::TypedArrayType::UINT8_CLAMPED, nullptr, 4), nullptr);
    });
    EXPECT_EQ(c.err,
              "E/jswrapper (233): Don't pass se::Object::TypedArrayType::NONE to createTypedArray API!\n"
              "E/jswrapper (239): Doesn't support to create Uint8ClampedArray with Object::createTypedArray API!\n");

    // A view into a script buffer: the pointer is the buffer's bytes plus the
    // view's offset, also for a small array that starts on the heap.
    ASSERT_TRUE(
        eval("var buf = new ArrayBuffer(16); var view = new Uint8Array(buf, 4, 8); view[0] = 7;"
             "var small = new Uint8Array([9, 8]);"));
    se::Value view;
    se::Value buf;
    se::Value small;
    engine->getGlobalObject()->getProperty("view", &view);
    engine->getGlobalObject()->getProperty("buf", &buf);
    engine->getGlobalObject()->getProperty("small", &small);
    uint8_t* viewData = nullptr;
    uint8_t* bufData = nullptr;
    size_t viewLength = 0;
    size_t bufLength = 0;
    ASSERT_TRUE(view.toObject()->getTypedArrayData(&viewData, &viewLength));
    ASSERT_TRUE(buf.toObject()->getArrayBufferData(&bufData, &bufLength));
    EXPECT_EQ(viewData, bufData + 4);
    EXPECT_EQ(viewLength, 8u);
    EXPECT_EQ(bufLength, 16u);
    EXPECT_EQ(viewData[0], 7);
    EXPECT_EQ(view.toObject()->getTypedArrayType(), se::Object::TypedArrayType::UINT8);
    ASSERT_TRUE(small.toObject()->getTypedArrayData(&viewData, &viewLength));
    collect();  // a collection must not move the bytes under the pointer
    // Writes through the pointer fetched before the collection and reads back through script. Had
    // the array's bytes moved, script would still see the old 8.
    viewData[1] = 42;
    EXPECT_EQ(evalText("small[1]"), "42");
    // A bare ArrayBuffer is not a typed array; its bytes come from `getArrayBufferData` only.
    EXPECT_FALSE(buf.toObject()->getTypedArrayData(&viewData, &viewLength));
    EXPECT_EQ(buf.toObject()->getTypedArrayType(), se::Object::TypedArrayType::NONE);
}

TEST_F(ScriptTest, ScriptObjectPropertiesKeysAndArrays) {
    ASSERT_TRUE(eval("var o = { u: undefined, n: 1 }; var arr = ['a', 'b', 'c'];"));
    se::Object* global = engine->getGlobalObject();
    se::Value o;
    se::Value arr;
    global->getProperty("o", &o);
    global->getProperty("arr", &arr);
    // Starts as a number, so an undefined result proves that `getProperty` wrote to it. It is set
    // to 5 again before the missing key for the same reason.
    se::Value v(5.0);
    // The return value tells whether the property exists, not whether it has a value: `u` is
    // present and undefined, so this is true, while `missing` gives false with the same undefined.
    EXPECT_TRUE(o.toObject()->getProperty("u", &v));
    EXPECT_TRUE(v.isUndefined());
    v.setNumber(5);
    EXPECT_FALSE(o.toObject()->getProperty("missing", &v));
    EXPECT_TRUE(v.isUndefined());
    EXPECT_TRUE(o.toObject()->deleteProperty("n"));
    EXPECT_EQ(evalText("'n' in o"), "false");

    std::vector<std::string> keys;
    EXPECT_TRUE(arr.toObject()->getAllKeys(&keys));
    EXPECT_EQ(keys, (std::vector<std::string>{"0", "1", "2"}));
    uint32_t length = 0;
    EXPECT_TRUE(arr.toObject()->isArray());
    EXPECT_TRUE(arr.toObject()->getArrayLength(&length));
    EXPECT_EQ(length, 3u);
    EXPECT_TRUE(arr.toObject()->getArrayElement(1, &v));
    EXPECT_EQ(v.toString(), "b");
    // Index 3 equals the current length, so the write appends and the array grows to 4 elements.
    EXPECT_TRUE(arr.toObject()->setArrayElement(3, se::Value("d")));
    EXPECT_EQ(evalText("arr.join('')"), "abcd");
    EXPECT_EQ(arr.toObject()->toString(), "a,b,c,d");
    EXPECT_EQ(o.toObject()->toString(), "[object Object]");

    se::Object* created = se::Object::createArrayObject(2);
    EXPECT_TRUE(created->getArrayLength(&length));
    EXPECT_EQ(length, 2u);
    created->decRef();
    se::Object* json = se::Object::createJSONObject("{\"a\": [1, 2]}");
    ASSERT_NE(json, nullptr);
    EXPECT_TRUE(json->getProperty("a", &v));
    EXPECT_TRUE(v.toObject()->isArray());
    json->decRef();
    se::Object* buffer = se::Object::createArrayBufferObject("xyz", 3);
    EXPECT_TRUE(buffer->isArrayBuffer());
    EXPECT_EQ(buffer->toString(), "[object ArrayBuffer]");
    buffer->decRef();
}

TEST_F(ScriptTest, ScriptObjectCall) {
    // Strict mode matters: in sloppy mode an undefined `this` becomes the global object and the
    // first branch would never be taken. Without a receiver the result is 1 + 2 = 3, with `recv`
    // it is 100 + 1 + 2 = 103.
    ASSERT_TRUE(
        eval("function f(a, b) { 'use strict'; return this === undefined ? a + b : this.k + a + b; }"
             "var recv = { k: 100 }; var thrower = function() { throw new Error('x'); };"));
    se::Object* global = engine->getGlobalObject();
    se::Value f;
    se::Value recv;
    se::Value thrower;
    global->getProperty("f", &f);
    global->getProperty("recv", &recv);
    global->getProperty("thrower", &thrower);
    se::ValueArray args{se::Value(1.0), se::Value(2.0)};
    se::Value out;
    EXPECT_TRUE(f.toObject()->call(args, nullptr, &out));
    EXPECT_EQ(out.toNumber(), 3);
    EXPECT_TRUE(f.toObject()->call(args, recv.toObject(), &out));
    EXPECT_EQ(out.toNumber(), 103);

    // A released receiver: logged, and the function is not called.
    ASSERT_TRUE(eval("var calls = 0; function counted() { calls++; }"));
    se::Value counted;
    global->getProperty("counted", &counted);
    // Never rooted, so the collection takes the script object, while the creation reference keeps
    // the wrapper usable as a released receiver and argument.
    se::Object* gone = se::Object::createPlainObject();
    collect();
    ASSERT_TRUE(isCollected(gone));
    Captured c = capture([&] { EXPECT_FALSE(counted.toObject()->call(se::EmptyValueArray, gone)); });
    EXPECT_EQ(c.out, "D/jswrapper (546): This object is released!\n");
    // A released argument.
    se::ValueArray withGone{se::Value(gone)};
    // The receiver is null here, so the call gets past the receiver check and stops at the
    // argument, naming its index.
    c = capture([&] { EXPECT_FALSE(counted.toObject()->call(withGone, nullptr)); });
    EXPECT_EQ(c.out, "D/jswrapper (556): se::Object::call argv[0] is released!\n");
    EXPECT_EQ(evalText("calls"), "0");
    // The array still refers to `gone`, so it is emptied before the creation reference is dropped.
    withGone.clear();
    gone->decRef();

    // A script exception ends inside `call`: the caller sees false and the details go to the error
    // log.
    c = capture([&] { EXPECT_FALSE(thrower.toObject()->call(se::EmptyValueArray, nullptr)); });
    EXPECT_THAT(c.err, HasSubstr("E/jswrapper (574): [ERROR] (scripting/js-bindings/jswrapper/v8/object, 574): "
                                 "Invoking function ("));
}

TEST_F(ScriptTest, ScriptObjectNativeRefs) {
    se::Object* a = se::Object::createPlainObject();
    se::Object* b = se::Object::createPlainObject();
    EXPECT_FALSE(a->attachNativeRef(b));  // jsb.registerNativeRef missing
    ASSERT_TRUE(
        eval("var links = []; var jsb = { registerNativeRef: function(x, y) { links.push(['+', x, y]); },"
             " unregisterNativeRef: function(x, y) { links.push(['-', x, y]); } };"));
    // As globals, both objects can be compared by identity in the script below.
    engine->getGlobalObject()->setProperty("a", se::Value(a));
    engine->getGlobalObject()->setProperty("b", se::Value(b));
    EXPECT_TRUE(a->attachNativeRef(b));
    EXPECT_TRUE(a->detachNativeRef(b));
    // Each entry joins the sign with two comparisons, so "+truetrue" means that the owner came
    // first and the target second.
    EXPECT_EQ(evalText("links.map(function(l) { return l[0] + (l[1] === a) + (l[2] === b); }).join()"),
              "+truetrue,-truetrue");
    a->decRef();
    b->decRef();
}

TEST_F(ScriptTest, ScriptObjectDefineFunctionAndProperty) {
    se::Object* obj = se::Object::createPlainObject();
    engine->getGlobalObject()->setProperty("holder", se::Value(obj));
    EXPECT_TRUE(obj->defineFunction("fn", se::bind::function<doNothing, &kDoNothingSite>));
    EXPECT_EQ(evalText("typeof holder.fn"), "function");
    obj->decRef();
}

TEST_F(ScriptTest, ScriptClassWithoutPrototypeObject) {
    se::Object* ns = se::Object::createPlainObject();
    se::Class* cls = se::Class::create("NoProto", ns, nullptr, nullptr);
    ASSERT_NE(cls, nullptr);
    // Has to come before `install()`. `WithProto` leaves the setting alone and shows the default,
    // which is to have a prototype object.
    cls->setCreateProto(false);
    EXPECT_TRUE(cls->install());
    EXPECT_EQ(cls->getProto(), nullptr);
    se::Class* withProto = se::Class::create("WithProto", ns, nullptr, nullptr);
    EXPECT_TRUE(withProto->install());
    EXPECT_NE(withProto->getProto(), nullptr);
    EXPECT_EQ(withProto->getProto()->getClass(), withProto);
    ns->decRef();
}

TEST_F(ScriptTest, ScriptClassInheritance) {
    EXPECT_EQ(jsb_orvel_test_SubCounter_class->getParent(), jsb_orvel_test_Counter_class);
    EXPECT_TRUE(jsb_orvel_test_SubCounter_class->isDerivedFrom(jsb_orvel_test_Counter_class));
    // Derivation runs one way only, from the subclass to its parent.
    EXPECT_FALSE(jsb_orvel_test_Counter_class->isDerivedFrom(jsb_orvel_test_SubCounter_class));
    // The script side must agree with the native parent link: strict equality asks for the very
    // same prototype object, not one with equal members.
    EXPECT_EQ(evalText("Object.getPrototypeOf(test.SubCounter.prototype) === test.Counter.prototype"), "true");
}

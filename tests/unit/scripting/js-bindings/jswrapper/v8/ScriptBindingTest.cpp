// The binding contract through real script calls on the test-only module:
// exact error lines, conversions, overloads, constructors, finalizers, and a
// stress of many wrapped natives across collections and engine restarts.
#include "ScriptTestHarness.h"
#include "ScriptTestNatives.h"

#include "base/AutoreleasePool.h"
#include "scripting/js-bindings/jswrapper/v8/Binding.h"
#include "scripting/js-bindings/jswrapper/v8/CleanupTask.h"
#include "scripting/js-bindings/jswrapper/v8/NativePtrToObjectMap.h"
#include "scripting/js-bindings/jswrapper/v8/NonRefNativePtrMap.h"
#include "scripting/js-bindings/jswrapper/v8/Object.h"

#include <gmock/gmock.h>

using script_test::Captured;
using script_test::capture;
using script_test::ScriptTest;
using testing::HasSubstr;

namespace {
constexpr const char* kTestPath = "tests/unit/jsb_test_auto";
constexpr int kDescribeNativeLine = 129;
constexpr int kDescribeCountLine = 129;
}  // namespace

// Hand-written bodies that the test table hooks in.

// Reports the root count of its one object argument while the call runs.
bool js_test_Counter_describe(se::State& s) {
    if (!s.nativeThisObject())
        return se::bind::invalidNative(kTestPath, kDescribeNativeLine, "js_test_Counter_describe");
    const se::ValueArray& args = s.args();
    if (args.size() != 1 || !args[0].isObject())
        return se::bind::wrongArgCount(kTestPath, kDescribeCountLine, args.size(), 1);
    s.rval().setInt32(args[0].toObject()->getRootCount());
    return true;
}

// A native singleton handed to script: its script object is collectable, and
// collecting it must not delete the singleton.
bool js_test_Plain_getInstance(se::State& s) {
    orvel_test::Plain* instance = orvel_test::Plain::getInstance();
    se::Object* obj = se::Object::getObjectWithPtr(instance);
    if (obj) {
        s.rval().setObject(obj);
        obj->decRef();
        return true;
    }
    obj = se::Object::createObjectWithClass(jsb_orvel_test_Plain_class);
    obj->setPrivateData(instance);  // the map owns the creation reference
    s.rval().setObject(obj);
    return true;
}

// Object functions of the test table.
bool js_test_refuse(se::State& s) {
    constexpr se::bind::Line kRefused{173, "test.free.refuse takes nothing"};
    if (!s.args().empty()) return se::bind::checkFailed(kTestPath, kRefused, "js_test_refuse");
    return true;
}

bool js_test_noop(se::State&) { return true; }

bool js_test_stamp(se::State& s) {
    static int32_t stamps = 0;
    s.rval().setInt32(++stamps);
    return true;
}

namespace {
const loglines::Source kTest(kTestPath);
}  // namespace

TEST_F(ScriptTest, BindingErrorLinesAreExact) {
    ASSERT_TRUE(eval("var c = new test.Counter(); var bare = Object.create(test.Counter.prototype);"));
    struct Case {
        const char* code;
        std::string err;
    };
    const Case cases[] = {
        // Wrong argument count: the count line, then the wrapper's line.
        {"c.add(1)",
         "E/jswrapper (114): [ERROR] (tests/unit/jsb_test_auto, 114): wrong number of arguments: 1, was expecting 2\n" +
             kTest.failedToInvoke(115, "js_test_Counter_add")},
        // Trailing optional parameter: the full count is expected.
        {"c.setPair()",
         "E/jswrapper (127): [ERROR] (tests/unit/jsb_test_auto, 127): wrong number of arguments: 0, was expecting 2\n" +
             kTest.failedToInvoke(128, "js_test_Counter_setPair")},
        // Overloads that take none of the counts name no expected count.
        {"c.pick(1, 2)", "E/jswrapper (122): [ERROR] (tests/unit/jsb_test_auto, 122): wrong number of arguments: 2\n" +
                             kTest.failedToInvoke(123, "js_test_Counter_pick")},
        // No native object: the File line, then the text (its newline added by the log).
        {"bare.add(1, 2)", kTest.fileLine(111, "js_test_Counter_add") +
                               "E/jswrapper (111): js_test_Counter_add : Invalid Native Object\n" +
                               kTest.failedToInvoke(115, "js_test_Counter_add")},
        {"new test.Unbuilt().poke()", kTest.fileLine(160, "js_test_Unbuilt_poke") +
                                          "E/jswrapper (160): js_test_Unbuilt_poke : Invalid Native Object\n" +
                                          kTest.failedToInvoke(162, "js_test_Unbuilt_poke")},
        {"bare.value", kTest.fileLine(101, "js_test_Counter_get_value") +
                           "E/jswrapper (101): js_test_Counter_get_value : Invalid Native Object\n" +
                           kTest.failedToInvoke(102, "js_test_Counter_get_value")},
        // A failed conversion.
        {"c.add('x', 2)", kTest.fileLine(112, "js_test_Counter_add") +
                              "E/jswrapper (112): js_test_Counter_add : Error processing arguments\n" +
                              kTest.failedToInvoke(115, "js_test_Counter_add")},
        {"c.add(1, NaN)", kTest.fileLine(112, "js_test_Counter_add") +
                              "E/jswrapper (112): js_test_Counter_add : Error processing arguments\n" +
                              kTest.failedToInvoke(115, "js_test_Counter_add")},
        {"test.Counter.twice({})", kTest.fileLine(130, "js_test_Counter_twice") +
                                       "E/jswrapper (130): js_test_Counter_twice : Error processing arguments\n" +
                                       kTest.failedToInvoke(132, "js_test_Counter_twice")},
        // A setter's value that does not convert.
        {"c.value = 'abc'", kTest.fileLine(104, "js_test_Counter_set_value") +
                                "E/jswrapper (104): js_test_Counter_set_value : Error processing new value\n" +
                                kTest.failedToInvoke(105, "js_test_Counter_set_value")},
        // A constructor whose body fails still runs nothing more than its line.
        {"new test.Plain()",
         "E/jswrapper (151): [ERROR] (tests/unit/jsb_test_auto, 151): wrong number of arguments: 0, was expecting 1\n" +
             kTest.failedToInvoke(152, "js_test_Plain_constructor")},
    };
    for (const Case& c : cases) {
        bool ok = false;
        Captured out = evalCaptured(c.code, &ok);
        EXPECT_TRUE(ok) << c.code;  // no script exception
        EXPECT_EQ(out.err, c.err) << c.code;
    }
    // Failed calls return undefined to script.
    capture([&] {
        EXPECT_EQ(evalText("String(c.add(1))"), "undefined");
        EXPECT_EQ(evalText("String(bare.value)"), "undefined");
    });
}

TEST_F(ScriptTest, BindingConversionsAndShapes) {
    ASSERT_TRUE(eval("var c = new test.Counter();"));
    struct Case {
        const char* code;
        const char* result;
    };
    const Case cases[] = {
        {"c.add(1.5, 2.25)", "3.75"},
        {"c.value = 300.9; c.value", "300"},
        {"c.value = true; c.value", "1"},
        {"c.value = -4294967297; c.value", "-1"},
        {"c.label = 3; typeof c.label + ':' + c.label", "string:3"},
        {"c.pick(5)", "int:5"},
        {"c.pick(true)", "int:1"},
        {"c.pick('a')", "str:a"},
        {"c.pick(null)", "str:null"},
        {"test.Counter.twice(21)", "42"},
        {"typeof test.Counter.prototype.twice", "undefined"},
        {"new test.SubCounter().bump()", "1"},
        {"new test.SubCounter().add(2, 3)", "5"},
        {"new test.Plain(8).get()", "8"},
        {"test.Plain.getInstance().get()", "-1"},
        {"test.Plain.getInstance() === test.Plain.getInstance()", "true"},
        {"new test.SubCounter() instanceof test.Counter", "true"},
    };
    for (const Case& c : cases) {
        Captured out;
        std::string result;
        out = capture([&] { result = evalText(c.code); });
        EXPECT_EQ(result, c.result) << c.code;
        EXPECT_EQ(out.err, "") << c.code;
    }
}

TEST_F(ScriptTest, BindingOptionalParameterAndNativeState) {
    ASSERT_TRUE(eval("var c = new test.Counter(); c.setPair(3); var d = new test.Counter(); d.setPair(4, 5);"));
    se::Value c;
    se::Value d;
    ASSERT_TRUE(eval("c", &c));
    ASSERT_TRUE(eval("d", &d));
    auto* nc = static_cast<orvel_test::Counter*>(c.toObject()->getPrivateData());
    auto* nd = static_cast<orvel_test::Counter*>(d.toObject()->getPrivateData());
    ASSERT_NE(nc, nullptr);
    ASSERT_NE(nd, nullptr);
    EXPECT_EQ(nc->first, 3);
    EXPECT_EQ(nc->second, 7);  // the native default
    EXPECT_EQ(nd->first, 4);
    EXPECT_EQ(nd->second, 5);
    // The script object is the one mapped to the native pointer.
    se::Object* mapped = se::Object::getObjectWithPtr(nc);
    EXPECT_EQ(mapped, c.toObject());
    mapped->decRef();
}

TEST_F(ScriptTest, BindingObjectArgumentsAreClassChecked) {
    ASSERT_TRUE(eval("var c = new test.Counter(); var sub = new test.SubCounter(); var plain = new test.Plain(1);"));
    se::Value c;
    ASSERT_TRUE(eval("c", &c));
    auto* native = static_cast<orvel_test::Counter*>(c.toObject()->getPrivateData());
    struct Case {
        const char* code;
        bool accepted;
        bool takesNull;
    };
    const Case cases[] = {
        {"c.take(sub)", true, false},  // a derived class passes
        {"c.take(c)", true, false},
        {"c.take(null)", true, true},  // null and undefined give a null pointer
        {"c.take(undefined)", true, true},
        {"c.take(plain)", false, false},  // another class
        {"c.take({})", false, false},     // no native object
        {"c.take(Object.create(test.Counter.prototype))", false, false},
        {"c.take(5)", false, false},
    };
    for (const Case& k : cases) {
        int before = native->takeCalls;
        native->taken = reinterpret_cast<orvel_test::Counter*>(native);  // marker
        Captured out = evalCaptured(k.code);
        if (k.accepted) {
            EXPECT_EQ(native->takeCalls, before + 1) << k.code;
            EXPECT_EQ(out.err, "") << k.code;
            if (k.takesNull) {
                EXPECT_EQ(native->taken, nullptr) << k.code;
            }
        } else {
            EXPECT_EQ(native->takeCalls, before) << k.code;
            EXPECT_EQ(out.err, kTest.fileLine(117, "js_test_Counter_take") +
                                   "E/jswrapper (117): js_test_Counter_take : Error processing arguments\n" +
                                   kTest.failedToInvoke(119, "js_test_Counter_take"))
                << k.code;
        }
    }
}

TEST_F(ScriptTest, BindingObjectArgumentsAreRootedForTheCall) {
    ASSERT_TRUE(eval("var c = new test.Counter(); var other = new test.Counter();"));
    EXPECT_EQ(evalText("c.describe(other)"), "1");
    se::Value other;
    ASSERT_TRUE(eval("other", &other));
    // The value here roots it once more; the call's root is gone.
    EXPECT_EQ(other.toObject()->getRootCount(), 1);
    EXPECT_EQ(evalText("c.describe({})"), "1");
}

TEST_F(ScriptTest, BindingConstructorRunsScriptCtorAfterNativeExists) {
    struct Case {
        const char* code;
        const char* result;
    };
    const Case cases[] = {
        // _ctor on the prototype runs once per construction, with the arguments,
        // after the native object exists.
        {"var calls = []; test.Counter.prototype._ctor = function(a, b) { calls.push([a, b, this.add(a, b)]); };"
         "new test.Counter(2, 3); new test.Counter(4, 5); delete test.Counter.prototype._ctor; JSON.stringify(calls)",
         "[[2,3,5],[4,5,9]]"},
        // A _ctor that is not a function is not called.
        {"test.Counter.prototype._ctor = 7; var k = new test.Counter(); delete test.Counter.prototype._ctor; k.add(1, 1)",
         "2"},
        // A script subclass gets the parent's native object and its _ctor.
        {"class Sub extends test.Counter { _ctor(x) { this.seen = x; } }"
         "var s = new Sub(11); s.seen + ':' + s.add(1, 2) + ':' + (s instanceof test.Counter)",
         "11:3:true"},
        // _ctor runs even when the constructor body failed.
        {"var ran = 0; test.Plain.prototype._ctor = function() { ran++; }; new test.Plain(); new test.Plain(1);"
         "delete test.Plain.prototype._ctor; ran",
         "2"},
    };
    for (const Case& c : cases) {
        std::string result;
        capture([&] { result = evalText(c.code); });
        EXPECT_EQ(result, c.result) << c.code;
    }
}

TEST_F(ScriptTest, BindingClassWithoutConstructorGivesObjectsWithoutNative) {
    se::Value v;
    ASSERT_TRUE(eval("new test.Unbuilt()", &v));
    ASSERT_TRUE(v.isObject());
    EXPECT_EQ(v.toObject()->getPrivateData(), nullptr);
}

TEST_F(ScriptTest, BindingFinalizersRunOnceForManyObjects) {
    constexpr int kObjects = 20000;
    orvel_test::Plain::getInstance();
    const orvel_test::Tally counters = orvel_test::counterTally();
    const orvel_test::Tally plains = orvel_test::plainTally();
    const size_t mapBefore = se::NativePtrToObjectMap::size();
    const int32_t objectsBefore = se::Object::getAliveObjectCount();

    std::string code = "(function() { for (var i = 0; i < " + std::to_string(kObjects) +
                       "; ++i) { var c = new test.Counter(); c.value = i; var s = new test.SubCounter();"
                       " var p = new test.Plain(i); c.take(s); if (c.value !== i) throw new Error('bad'); } })();"
                       "test.Plain.getInstance();";
    ASSERT_TRUE(eval(code));
    EXPECT_EQ(orvel_test::counterTally().created - counters.created, 2 * kObjects);
    EXPECT_EQ(orvel_test::plainTally().created - plains.created, kObjects);

    // Collect until nothing more goes (young objects may need a second pass).
    for (int i = 0; i < 3 && orvel_test::counterTally().alive() != counters.alive(); ++i) collect();
    collect();
    EXPECT_EQ(orvel_test::counterTally().alive(), counters.alive());
    EXPECT_EQ(orvel_test::counterTally().destroyed - counters.destroyed, 2 * kObjects);
    // Script-made plains are deleted; the singleton survives its script object.
    EXPECT_EQ(orvel_test::plainTally().destroyed - plains.destroyed, kObjects);
    EXPECT_EQ(orvel_test::Plain::getInstance()->get(), -1);
    EXPECT_EQ(se::NativePtrToObjectMap::size(), mapBefore);
    EXPECT_EQ(se::NonRefNativePtrMap::size(), 0u);
    EXPECT_EQ(se::Object::getAliveObjectCount(), objectsBefore);
}

namespace {
int gFinalizerRuns = 0;
bool gCollectingSeen = false;
bool countingFinalizer(se::State& s) {
    ++gFinalizerRuns;
    gCollectingSeen = se::ScriptEngine::getInstance()->isGarbageCollecting();
    return true;
}
constexpr se::bind::Site kCountingSite{"js_counting_finalize", "tests/unit", 1};
}  // namespace

TEST_F(ScriptTest, BindingFinalizerMarksCollectionAndIgnoresNull) {
    gFinalizerRuns = 0;
    se::bind::finalizer<countingFinalizer, &kCountingSite>(nullptr);
    EXPECT_EQ(gFinalizerRuns, 0);
    EXPECT_FALSE(engine->isGarbageCollecting());
    int native = 0;
    se::bind::finalizer<countingFinalizer, &kCountingSite>(&native);
    EXPECT_EQ(gFinalizerRuns, 1);
    EXPECT_TRUE(gCollectingSeen);
    EXPECT_FALSE(engine->isGarbageCollecting());
}

TEST_F(ScriptTest, BindingCleanupTaskRunsOnceAtTheNextPoolClear) {
    int runs = 0;
    CleanupTask::deferToAutoreleasePool([&] { ++runs; });
    EXPECT_EQ(runs, 0);
    orvel::PoolManager::getInstance()->getCurrentPool()->clear();
    EXPECT_EQ(runs, 1);
    orvel::PoolManager::getInstance()->getCurrentPool()->clear();
    EXPECT_EQ(runs, 1);
}

TEST_F(ScriptTest, BindingExtendPropertyNeedsTheScriptClassExtend) {
    EXPECT_FALSE(jsb_set_extend_property("test", "Counter"));
    EXPECT_EQ(evalText("typeof test.Counter.extend"), "undefined");
    ASSERT_TRUE(eval("var ov = { Class: { extend: function() { return 'ext'; } } };"));
    EXPECT_FALSE(jsb_set_extend_property("test", "Missing"));
    EXPECT_FALSE(jsb_set_extend_property("nothing", "Counter"));
    EXPECT_TRUE(jsb_set_extend_property("test", "Counter"));
    EXPECT_EQ(evalText("test.Counter.extend === ov.Class.extend"), "true");
}

// Engine restarts with live objects of every kind: everything is finalized at
// clean-up, handles held by native code outlive the engine harmlessly, and the
// next start is clean.
TEST(ScriptBindingRestart, RepeatedRestartsAreClean) {
    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    const orvel_test::Tally counters = orvel_test::counterTally();
    const int plainsAlive = orvel_test::plainTally().alive();
    for (int round = 0; round < 12; ++round) {
        engine->addRegisterCallback(register_all_test);
        bool ok = false;
        capture([&] { ok = engine->start(); });
        ASSERT_TRUE(ok) << "round " << round;
        std::string code =
            "var keep = []; for (var i = 0; i < 300; ++i) keep.push(new test.Counter(), new test.Plain(i));"
            "var plainObj = { n: 1 }; var bare = new test.Unbuilt();"
            "(function() { for (var i = 0; i < 300; ++i) new test.SubCounter(); })();";
        ASSERT_TRUE(engine->evalString(code.c_str(), -1, nullptr, "restart.js"));
        // Native owners keep values across the clean-up.
        se::Value held;
        se::Value plainHeld;
        ASSERT_TRUE(engine->evalString("keep[0]", -1, &held, "restart.js"));
        ASSERT_TRUE(engine->evalString("plainObj", -1, &plainHeld, "restart.js"));
        // The map takes over one reference of the object it maps.
        static int privateSlot;
        plainHeld.toObject()->incRef();
        plainHeld.toObject()->setPrivateData(&privateSlot);
        se::Object* extra = se::Object::createPlainObject();
        extra->root();
        if (round % 2 == 0) capture([&] { engine->garbageCollect(); });

        capture([&] { engine->cleanup(); });
        EXPECT_EQ(orvel_test::counterTally().alive(), counters.alive()) << "round " << round;
        EXPECT_EQ(orvel_test::plainTally().alive(), plainsAlive) << "round " << round;
        EXPECT_EQ(se::Object::getAliveObjectCount(), -1);
        // Released handles: every operation fails quietly.
        se::Value v;
        EXPECT_FALSE(extra->getProperty("x", &v));
        extra->unroot();
        extra->decRef();
    }
}

// Collections that nobody forced (the collector's own, under allocation) also
// finalize: their second passes run at once or as platform tasks, which the
// frame's pump runs. Nothing is left pending after a pump.
TEST_F(ScriptTest, BindingFinalizersOfOrdinaryCollectionsRun) {
    const orvel_test::Tally before = orvel_test::counterTally();
    ASSERT_TRUE(
        eval("(function() { for (var i = 0; i < 50000; ++i) new test.Counter();"
             " var junk = []; for (var j = 0; j < 1000000; ++j) junk.push({ j: j }); })();"));
    engine->pumpMessageLoop();
    EXPECT_EQ(se::ObjectWrap::pendingFinalizeCount(), 0u);
    EXPECT_GT(orvel_test::counterTally().destroyed - before.destroyed, 0);
    collect();
    EXPECT_EQ(orvel_test::counterTally().alive(), before.alive());
}

TEST_F(ScriptTest, BindingFreeFunctionsOnObjects) {
    struct Case {
        const char* code;
        const char* result;
        std::string err;
    };
    const Case cases[] = {
        {"test.free.sum(2)", "102", ""},  // the C++ default fills the rest
        {"test.free.sum(2, 3)", "5", ""},
        {"test.free.sum()", "undefined",
         "E/jswrapper (171): [ERROR] (tests/unit/jsb_test_auto, 171): wrong number of arguments: 0, was expecting 2\n" +
             kTest.failedToInvoke(172, "js_test_sum")},
        {"test.free.sum('x')", "undefined",
         kTest.fileLine(170, "js_test_sum") + "E/jswrapper (170): js_test_sum : Error processing arguments\n" +
             kTest.failedToInvoke(172, "js_test_sum")},
        {"test.free.refuse(1)", "undefined",
         kTest.fileLine(173, "js_test_refuse") + "E/jswrapper (173): test.free.refuse takes nothing\n" +
             kTest.failedToInvoke(173, "js_test_refuse")},
        {"test.free.refuse()", "undefined", ""},
        {"typeof test.fresh.noop + typeof test.fresh.stamp", "functionnumber", ""},
    };
    for (const Case& c : cases) {
        std::string result;
        Captured log = capture([&] { result = evalText(c.code); });
        EXPECT_EQ(result, c.result) << c.code;
        EXPECT_EQ(log.err, c.err) << c.code;
    }
    // The object of a fresh row is replaced at every start; the other one is kept.
    ASSERT_TRUE(eval("test.free.mark = 1; test.fresh.mark = 1;"));
    EXPECT_EQ(evalText("test.fresh.stamp < test.fresh.stamp"), "true");
    EXPECT_TRUE(register_all_test(engine->getGlobalObject()));
    EXPECT_EQ(evalText("[test.free.mark, test.fresh.mark].join()"), "1,");
}

// Numeric members answer the same through their number body (every argument a
// Number, the form's count) as through the general body (anything else): results,
// conversions and every error line.
TEST_F(ScriptTest, BindingNumericMembersAnswerAlikeOnEitherPath) {
    ASSERT_TRUE(
        eval("var m = new test.Meter(); var c = new test.Counter();"
             "var bare = Object.create(test.Meter.prototype);"));
    const std::string scaleArgs = kTest.fileLine(181, "js_test_Meter_scale") +
                                  "E/jswrapper (181): js_test_Meter_scale : Error processing arguments\n" +
                                  kTest.failedToInvoke(183, "js_test_Meter_scale");
    const std::string scaleNative = kTest.fileLine(180, "js_test_Meter_scale") +
                                    "E/jswrapper (180): js_test_Meter_scale : Invalid Native Object\n" +
                                    kTest.failedToInvoke(183, "js_test_Meter_scale");
    struct Case {
        const char* code;
        const char* result;
        std::string err;
    };
    const Case cases[] = {
        // Number arguments: the number body.
        {"m.reset(); m.scale(1.5, 2)", "2.25", ""},
        {"m.reset(); m.scale(2, 4294967298)", "4", ""},  // ToInt32: 2^32 + 2 is 2
        {"m.reset(); m.scale(2, -1.9)", "1", ""},        // truncated to -1: no step
        {"m.reset(); m.above(0.5) + ':' + m.above(1)", "true:false", ""},
        {"m.reset(); m.scale(3, 1); m.total()", "3", ""},
        {"String(m.reset())", "undefined", ""},
        {"test.Meter.clamp(12, 0, 10) + ':' + test.Meter.clamp(-3.5, 0, 10)", "10:0", ""},
        {"test.free.mean(1, 4)", "2.5", ""},
        // Other arguments: the general body, with its own conversions.
        {"m.reset(); m.scale(2, true)", "2", ""},
        // A value the reader refuses, either way in.
        {"String(m.scale(NaN, 1))", "undefined", scaleArgs},
        {"String(m.scale('2', 1))", "undefined", scaleArgs},
        {"String(m.scale(2, {}))", "undefined", scaleArgs},
        // Wrong counts never reach the number body.
        {"String(m.scale(2))", "undefined",
         kTest.wrongCount(182, 1, 2) + kTest.failedToInvoke(183, "js_test_Meter_scale")},
        {"String(m.scale(2, 1, 0))", "undefined",
         kTest.wrongCount(182, 3, 2) + kTest.failedToInvoke(183, "js_test_Meter_scale")},
        {"String(m.total(1))", "undefined",
         kTest.wrongCount(193, 1, 0) + kTest.failedToInvoke(194, "js_test_Meter_total")},
        // A receiver without a native, or of another class, with Number arguments.
        {"String(bare.scale(2, 1))", "undefined", scaleNative},
        {"String(test.Meter.prototype.scale.call(c, 2, 1))", "undefined", scaleNative},
        {"String(bare.scale(2))", "undefined", scaleNative},
    };
    for (const Case& k : cases) {
        std::string result;
        Captured out = capture([&] { result = evalText(k.code); });
        EXPECT_EQ(result, k.result) << k.code;
        EXPECT_EQ(out.err, k.err) << k.code;
    }
}

// A native freed by its own runtime leaves its script object without a native: the
// number body is refused the receiver and nothing reaches the freed object.
TEST_F(ScriptTest, BindingNumericMemberOfAFreedNativeIsRefused) {
    se::Value m;
    ASSERT_TRUE(eval("var m = new test.Meter(); m.scale(2, 1); m", &m));
    auto* native = static_cast<orvel_test::Meter*>(m.toObject()->getPrivateData());
    ASSERT_NE(native, nullptr);
    native->retain();
    capture([&] { se::NativePtrToObjectMap::detach(native); });
    const int calls = native->calls;
    std::string result;
    Captured out = capture([&] { result = evalText("String(m.scale(2, 1))"); });
    EXPECT_EQ(result, "undefined");
    EXPECT_EQ(out.err, kTest.fileLine(180, "js_test_Meter_scale") +
                           "E/jswrapper (180): js_test_Meter_scale : Invalid Native Object\n" +
                           kTest.failedToInvoke(183, "js_test_Meter_scale"));
    EXPECT_EQ(native->calls, calls);
    // The script object's reference went with the detach; ours is the last.
    native->release();
    native->release();
}

// Bound calls nested deeper than the pool of argument arrays (a constructor's _ctor
// constructing again) each keep their own arguments.
TEST_F(ScriptTest, BindingDeeplyNestedCallsKeepTheirArguments) {
    constexpr int kDepth = 150;
    const std::string code =
        "var seen = [];"
        "test.Counter.prototype._ctor = function(n, tag) {"
        "  if (n > 0) new test.Counter(n - 1, 'd' + (n - 1));"
        "  seen.push(tag + '=' + this.add(n, 0));"
        "};"
        "new test.Counter(" +
        std::to_string(kDepth) + ", 'd" + std::to_string(kDepth) +
        "'); delete test.Counter.prototype._ctor;"
        "seen.every(function(s) { var p = s.split('='); return p[0] === 'd' + p[1]; }) + ':' + seen.length";
    std::string result;
    capture([&] { result = evalText(code); });
    EXPECT_EQ(result, "true:" + std::to_string(kDepth + 1));
}

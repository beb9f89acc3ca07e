// se::Value kinds, narrowing, ownership of strings and objects, and the
// crossing between script values and se::Value: native strings reach script whole,
// and one longer than the longest script string is an error, never an abort.
#include "ScriptTestHarness.h"
#include "ScriptTestNatives.h"

#include "base/Wtf8.h"
#include "scripting/js-bindings/jswrapper/v8/Object.h"
#include "scripting/js-bindings/jswrapper/v8/State.h"

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <utility>

using script_test::ScriptTest;

TEST(ScriptValue, KindsAndConstruction) {
    se::Value undef;
    EXPECT_TRUE(undef.isUndefined());
    se::Value str(se::Value::Type::String);
    EXPECT_TRUE(str.isString());
    EXPECT_EQ(str.toString(), "");
    se::Value obj(se::Value::Type::Object);
    EXPECT_TRUE(obj.isObject());
    EXPECT_EQ(obj.toObject(), nullptr);
    EXPECT_TRUE(se::Value(static_cast<const char*>(nullptr)).isNull());
    se::Value s("x");
    s.setString(static_cast<const char*>(nullptr));
    EXPECT_TRUE(s.isNull());
    EXPECT_TRUE(se::Value::Null.isNull());
    EXPECT_TRUE(se::Value::Undefined.isUndefined());
    EXPECT_TRUE(se::Value(int8_t(-3)).isNumber());
    EXPECT_TRUE(se::Value(uint32_t(3)).isNumber());
    EXPECT_TRUE(se::Value(1.5f).isNumber());
    EXPECT_TRUE(se::Value(true).isBoolean());
    EXPECT_EQ(se::Value(std::string("abc")).toString(), "abc");

    // Copies own their strings; a move leaves the source undefined.
    se::Value a("text");
    se::Value b = a;
    a.setString("changed");
    EXPECT_EQ(b.toString(), "text");
    se::Value c = std::move(b);
    EXPECT_EQ(c.toString(), "text");
    EXPECT_TRUE(b.isUndefined());
}

TEST(ScriptValue, NumberNarrowing) {
    struct Case {
        double in;
        int32_t i32;
        uint32_t u32;
        int8_t i8;
        uint8_t u8;
        int16_t i16;
        uint16_t u16;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {-1.9, -1, 4294967295u, -1, 255, -1, 65535},
        {300.7, 300, 300, 44, 44, 300, 300},
        {nan, 0, 0, 0, 0, 0, 0},
        {inf, 0, 0, 0, 0, 0, 0},
        {-inf, 0, 0, 0, 0, 0, 0},
        {4294967296.0 + 5, 5, 5, 5, 5, 5, 5},
        {2147483648.0, -2147483647 - 1, 2147483648u, 0, 0, 0, 0},
        {-2147483649.0, 2147483647, 2147483647u, -1, 255, -1, 65535},
        {1e300, 0, 0, 0, 0, 0, 0},
        {70000.2, 70000, 70000, 112, 112, 4464, 4464},
    };
    for (const Case& c : cases) {
        se::Value v(c.in);
        EXPECT_EQ(v.toInt32(), c.i32) << c.in;
        EXPECT_EQ(v.toLong(), c.i32) << c.in;
        EXPECT_EQ(v.toUint32(), c.u32) << c.in;
        EXPECT_EQ(v.toUlong(), c.u32) << c.in;
        EXPECT_EQ(v.toInt8(), c.i8) << c.in;
        EXPECT_EQ(v.toUint8(), c.u8) << c.in;
        EXPECT_EQ(v.toInt16(), c.i16) << c.in;
        EXPECT_EQ(v.toUint16(), c.u16) << c.in;
    }
    EXPECT_EQ(se::Value(true).toNumber(), 1.0);
    EXPECT_EQ(se::Value(false).toNumber(), 0.0);
    EXPECT_EQ(se::Value::Null.toNumber(), 0.0);
    EXPECT_FLOAT_EQ(se::Value(0.1).toFloat(), 0.1f);
}

TEST(ScriptValue, StringForce) {
    EXPECT_EQ(se::Value(0.1).toStringForce(), "0.10000000000000001");
    EXPECT_EQ(se::Value(100.0).toStringForce(), "100");
    EXPECT_EQ(se::Value::Null.toStringForce(), "null");
    EXPECT_EQ(se::Value::Undefined.toStringForce(), "undefined");
    EXPECT_EQ(se::Value(false).toStringForce(), "false");
    EXPECT_EQ(se::Value("s").toStringForce(), "s");
}

TEST_F(ScriptTest, ScriptValueObjectOwnership) {
    se::Object* obj = se::Object::createPlainObject();
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(obj->getRefCount(), 1);
    {
        se::Value v;
        v.setObject(obj, true);
        v.setObject(obj, true);  // same object, same flag: one root
        EXPECT_EQ(obj->getRootCount(), 1);
        EXPECT_EQ(obj->getRefCount(), 2);
        v.setObject(obj, false);  // clearing the flag unroots
        EXPECT_EQ(obj->getRootCount(), 0);
        v.setObject(obj, true);
        EXPECT_EQ(obj->getRootCount(), 1);

        // A flagged copy holds its own root.
        se::Value copy = v;
        EXPECT_EQ(obj->getRootCount(), 2);
        EXPECT_EQ(obj->getRefCount(), 3);

        // A move changes no count and leaves the source undefined.
        se::Value moved = std::move(copy);
        EXPECT_TRUE(copy.isUndefined());
        EXPECT_EQ(obj->getRootCount(), 2);
        EXPECT_EQ(obj->getRefCount(), 3);

        // Replacing an object by a value that holds the same object is safe.
        moved = v;
        EXPECT_EQ(obj->getRefCount(), 3);
    }
    EXPECT_EQ(obj->getRootCount(), 0);
    EXPECT_EQ(obj->getRefCount(), 1);
    obj->decRef();
}

TEST_F(ScriptTest, ScriptValueCrossingToAndFromScript) {
    se::Value v;
    ASSERT_TRUE(eval("'a\\u0000b'", &v));
    ASSERT_TRUE(v.isString());
    EXPECT_EQ(v.toString(), std::string("a\0b", 3));
    // Sent back, the string is whole, NUL included.
    se::Object* global = engine->getGlobalObject();
    ASSERT_TRUE(global->setProperty("fromNative", v));
    EXPECT_EQ(evalText("[fromNative.length, fromNative.charCodeAt(1), fromNative.charAt(2)].join()"), "3,0,b");

    struct Case {
        const char* code;
        se::Value::Type type;
    };
    const Case cases[] = {
        {"undefined", se::Value::Type::Undefined},
        {"null", se::Value::Type::Null},
        {"1.5", se::Value::Type::Number},
        {"true", se::Value::Type::Boolean},
        {"'s'", se::Value::Type::String},
        {"({})", se::Value::Type::Object},
        {"[1]", se::Value::Type::Object},
        {"(function() {})", se::Value::Type::Object},
        {"new Uint8Array(2)", se::Value::Type::Object},
    };
    for (const Case& c : cases) {
        se::Value out;
        ASSERT_TRUE(eval(std::string("var probe = ") + c.code + "; probe"));
        ASSERT_TRUE(global->getProperty("probe", &out)) << c.code;
        EXPECT_EQ(out.getType(), c.type) << c.code;
        // Objects that arrive from script are held rooted.
        if (out.isObject()) {
            EXPECT_TRUE(out.isAutoRootUnroot()) << c.code;
        }
    }
    // A symbol leaves the value as it was.
    se::Value out(5.0);
    ASSERT_TRUE(eval("var sym = Symbol('s');"));
    ASSERT_TRUE(global->getProperty("sym", &out));
    EXPECT_TRUE(out.isUndefined());  // getProperty resets to undefined first
}

// A lone surrogate (half a UTF-16 pair) has no UTF-8 form: the value keeps the script's
// text beside its UTF-8, and script gets its own string back.
TEST_F(ScriptTest, ScriptValueKeepsLoneSurrogatesOfScriptStrings) {
    const std::string high = "\xED\xA0\x80", low = "\xED\xB0\x80", replacement = "\xEF\xBF\xBD";
    se::Value v;
    ASSERT_TRUE(eval("'a\\uD800b\\uDC00'", &v));
    ASSERT_TRUE(v.isString());
    EXPECT_TRUE(v.hasLoneSurrogate());
    EXPECT_EQ(v.toString(), "a" + replacement + "b" + replacement);
    EXPECT_EQ(v.toStringForce(), v.toString());
    EXPECT_EQ(v.toWtf8(), "a" + high + "b" + low);

    // Copies and moves keep both forms; another string drops them.
    se::Value copy = v;
    se::Value moved = std::move(copy);
    EXPECT_TRUE(copy.isUndefined());
    EXPECT_EQ(moved.toWtf8(), v.toWtf8());
    se::Object* global = engine->getGlobalObject();
    ASSERT_TRUE(global->setProperty("back", moved));
    EXPECT_EQ(evalText("back === 'a\\uD800b\\uDC00'"), "true");
    moved.setString("plain");
    EXPECT_FALSE(moved.hasLoneSurrogate());
    EXPECT_EQ(moved.toWtf8(), "plain");
    // Its own text, given back, is read before it goes.
    se::Value own = v;
    own.setString(own.toString());
    EXPECT_EQ(own.toWtf8(), v.toString());
    own = v;
    own.setString(own.toString().c_str());
    EXPECT_EQ(own.toWtf8(), v.toString());
    own = v;
    own.setWtf8(own.toWtf8());
    EXPECT_EQ(own.toWtf8(), v.toWtf8());

    // Native WTF-8 reaches script with its lone surrogates; a pair is no lone surrogate.
    se::Value made;
    made.setWtf8(low + "x" + high);
    ASSERT_TRUE(global->setProperty("made", made));
    EXPECT_EQ(evalText("made === '\\uDC00x\\uD800'"), "true");
    se::Value pair;
    ASSERT_TRUE(eval("'\\uD83C\\uDFAE \\u00e9'", &pair));
    EXPECT_FALSE(pair.hasLoneSurrogate());
    EXPECT_EQ(pair.toWtf8(), "\xF0\x9F\x8E\xAE \xC3\xA9");
    EXPECT_EQ(pair.toString(), pair.toWtf8());

    // So do call arguments and what a call returns.
    ASSERT_TRUE(eval("function twice(s) { return s === 'x\\uDBFFy' ? s + s : 'changed'; }"));
    se::Value twice;
    ASSERT_TRUE(global->getProperty("twice", &twice) && twice.isObject());
    se::ValueArray args(1);
    args[0].setWtf8("x\xED\xAF\xBFy");
    se::Value result;
    ASSERT_TRUE(twice.toObject()->call(args, nullptr, &result));
    EXPECT_EQ(result.toWtf8(), "x\xED\xAF\xBFyx\xED\xAF\xBFy");
}

// Bytes from outside that are no UTF-8 (a stored value, a file) read as script reads
// them: the WTF-8 and UTF-8 readers agree with the engine's own decoding.
TEST_F(ScriptTest, ScriptValueBytesReadAsTheEngineDecodesThem) {
    std::mt19937 rng(20240611);
    // Bytes around the edges of sequences: leads, continuations, ED and F4 neighbours.
    const unsigned char pool[] = {'a',  0x00, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2,
                                  0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xFF};
    se::Object* global = engine->getGlobalObject();
    ASSERT_TRUE(
        eval("function units(s) { var u = []; for (var i = 0; i < s.length; i++) u.push(s.charCodeAt(i));"
             " return u.join(); }"));
    auto unitsOf = [](const std::u16string& s) {
        std::string out;
        for (char16_t u : s) out += (out.empty() ? "" : ",") + std::to_string(static_cast<int>(u));
        return out;
    };
    for (int round = 0; round < 400; ++round) {
        std::string bytes;
        const size_t length = rng() % 9;
        for (size_t i = 0; i < length; ++i) bytes += static_cast<char>(pool[rng() % sizeof(pool)]);
        SCOPED_TRACE(testing::PrintToString(bytes));
        se::Value asUtf8(bytes);
        ASSERT_TRUE(global->setProperty("probe", asUtf8));
        const std::string engine = evalText("units(probe)");
        const std::string wellFormed = orvel::wtf8::wellFormedUtf8(bytes.data(), bytes.size());
        EXPECT_EQ(unitsOf(orvel::wtf8::toUtf16(wellFormed)), engine);
        if (!orvel::wtf8::hasSurrogate(bytes)) {
            EXPECT_EQ(unitsOf(orvel::wtf8::toUtf16(bytes)), engine);
        }
    }
}

TEST_F(ScriptTest, ScriptValueStateDefaults) {
    se::State empty;
    EXPECT_TRUE(empty.args().empty());
    EXPECT_EQ(empty.nativeThisObject(), nullptr);
    EXPECT_EQ(empty.thisObject(), nullptr);
    int unmapped = 0;
    se::State state(&unmapped);
    EXPECT_TRUE(state.args().empty());
    EXPECT_EQ(state.thisObject(), nullptr);
    EXPECT_TRUE(state.rval().isUndefined());
}

namespace {

// V8's longest string, in UTF-16 units.
constexpr size_t kLongestScriptString = 536870888;

// The line of every refusal, after the text's size in bytes.
const std::string kTextTooLongLine = " bytes is longer than the longest script string (" +
                                     std::to_string(kLongestScriptString) + " characters): refused";

}  // namespace

TEST_F(ScriptTest, ScriptValueTextTooLongForAScriptStringIsAnErrorNotAnAbort) {
    // One copy of the text serves every crossing: it is as large as V8's longest string.
    se::ValueArray args(1);
    args[0].setString(std::string(kLongestScriptString + 1, 'a'));
    const se::Value& tooLong = args[0];
    const std::string& text = tooLong.toString();
    se::Object* global = engine->getGlobalObject();
    ASSERT_TRUE(
        eval("var counter = new test.Counter(); var calls = 0;"
             "function take(text) { calls++; } var list = [];"));
    se::Value counterVal, listVal, takeVal;
    ASSERT_TRUE(global->getProperty("counter", &counterVal) && counterVal.isObject());
    ASSERT_TRUE(global->getProperty("list", &listVal) && listVal.isObject());
    ASSERT_TRUE(global->getProperty("take", &takeVal) && takeVal.isObject());

    struct Case {
        const char* way;
        std::function<bool()> run;  // true when the text went through
    };
    const Case cases[] = {
        {"property", [&] { return global->setProperty("text", tooLong); }},
        {"string property", [&] { return global->setStringProperty("text", text.data(), text.size()); }},
        {"array element", [&] { return listVal.toObject()->setArrayElement(0, tooLong); }},
        {"private slot", [&] { return global->setPrivateSlot("text", tooLong); }},
        {"call argument", [&] { return takeVal.toObject()->call(args, nullptr); }},
        {"JSON text", [&] { return se::Object::createJSONObject(text) != nullptr; }},
    };
    const std::string line = "E/jswrapper: A text of " + std::to_string(text.size()) + kTextTooLongLine;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.way);
        bool went = true;
        script_test::Captured logged = script_test::capture([&] { went = c.run(); });
        EXPECT_FALSE(went);
        EXPECT_NE(logged.err.find(line), std::string::npos) << logged.err;
    }
    EXPECT_EQ(evalText("[typeof text, list.length, calls].join()"), "undefined,0,0");

    // A bound member's result throws in the calling script.
    auto* counter = static_cast<orvel_test::Counter*>(counterVal.toObject()->getPrivateData());
    counter->setLabel(text);
    args.clear();
    std::string caught;
    script_test::Captured logged = script_test::capture([&] {
        caught = evalText("try { counter.label.length; } catch (e) { e instanceof RangeError ? e.message : '' + e; }");
    });
    counter->setLabel("");
    EXPECT_EQ(caught, "Invalid string length");
    EXPECT_NE(logged.err.find(line), std::string::npos) << logged.err;
}

TEST_F(ScriptTest, ScriptValueTextLongerInBytesThanTheLongestStringInCharactersArrivesWhole) {
    // Two bytes make one character: past the longest string in bytes, far from it in
    // characters. Made in pieces, no character may be cut between two of them (the
    // first byte puts every character off the pieces' even sizes).
    const std::string accent = "\xC3\xA9";
    std::string block;
    for (int i = 0; i < 4096; ++i) block += accent;
    const size_t characters = kLongestScriptString / 2 + 10;
    const size_t bytes = 1 + (characters - 1) * accent.size();
    std::string text = "a";
    text.reserve(bytes);
    while (text.size() + block.size() <= bytes) text += block;
    while (text.size() < bytes) text += accent;
    ASSERT_GT(text.size(), kLongestScriptString);
    se::Value wide;
    wide.setString(std::move(text));
    ASSERT_TRUE(engine->getGlobalObject()->setProperty("wide", wide));
    wide.setUndefined();
    EXPECT_EQ(evalText("[wide.length, wide.charCodeAt(0), wide.charCodeAt(1), wide.charCodeAt(wide.length - 1),"
                       " wide.indexOf('\\ufffd')].join()"),
              std::to_string(characters) + ",97,233,233,-1");
    ASSERT_TRUE(eval("wide = undefined;"));
    collect();
}

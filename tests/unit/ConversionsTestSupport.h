// Fixture of the conversion tests: the script engine with the class-type
// registry hooks (as the module registration installs them) and the
// conversion tests' binding module, plus helpers that turn script
// expressions into values and values into comparable text. Main thread only.
#pragma once

#include "ScriptTestHarness.h"
#include "test_bindings/jsb_conv_test_auto.h"

#include "scripting/js-bindings/manual/jsb_classtype.h"
#include "scripting/js-bindings/manual/jsb_conversions.h"

#include <string>

namespace conv_test {

// The File line and the text line of a two-line conversion failure.
inline std::string failureLines(int line, const char* function, const char* text) {
    return loglines::Source(jsb_detail::kConversionsPath).checkFailed(line, text, function);
}

// Forgets the script object of a native that dies before the engine, as the
// runtimes' dispose hooks do: unmapped, unrooted and released.
inline void forgetNative(void* nativePtr) {
    se::Object* obj = se::Object::getObjectWithPtr(nativePtr);  // one reference of ours
    if (!obj) return;
    obj->clearPrivateData();
    while (obj->isRooted()) obj->unroot();
    obj->decRef();  // ours
    obj->decRef();  // the one the map entry owned
}

class ConversionsFixture : public script_test::ScriptTest {
protected:
    void SetUp() override {
        se::ScriptEngine* e = se::ScriptEngine::getInstance();
        e->addBeforeInitHook([] { JSBClassType::init(); });
        e->addAfterCleanupHook([] { JSBClassType::destroy(); });
        e->addRegisterCallback(register_all_conv_test);
        ScriptTest::SetUp();
        // A text form that tells every kind apart (-0, typed arrays, holes).
        ASSERT_TRUE(eval(R"(
            function __describe(v) {
                if (v === undefined) return 'undefined';
                if (v === null) return 'null';
                if (typeof v === 'number') return Object.is(v, -0) ? '-0' : String(v);
                if (typeof v === 'string') return JSON.stringify(v);
                if (typeof v === 'boolean') return String(v);
                if (Array.isArray(v)) {
                    var parts = [];
                    for (var i = 0; i < v.length; ++i) parts.push(__describe(v[i]));
                    return '[' + parts.join(',') + ']';
                }
                if (ArrayBuffer.isView(v)) return v.constructor.name + '[' + Array.from(v).join(',') + ']';
                return '{' + Object.keys(v).map(function(k) { return k + ':' + __describe(v[k]); }).join(',') + '}';
            }
            var __cases = [];
        )"));
    }

    // The value of a script expression; a global array keeps it alive for the test.
    se::Value scriptValue(const std::string& expr) {
        se::Value v;
        std::string code = "__cases.push((" + expr + ")); __cases[__cases.length - 1]";
        EXPECT_TRUE(eval(code, &v)) << expr;
        return v;
    }

    // The script's text form of a value (see __describe).
    std::string describe(const se::Value& v) {
        se::Object* global = engine->getGlobalObject();
        global->setProperty("__out", v);
        std::string text = evalText("__describe(__out)");
        global->setProperty("__out", se::Value::Undefined);
        return text;
    }
};

}  // namespace conv_test

// Test harness for the script engine: starts the one engine (no window) with
// the test-only binding module, runs scripts, and captures what the script
// layer logs. The engine lives for the whole test process. Main thread only.
#pragma once

#include "ExpectedLogLines.h"

#include "scripting/js-bindings/jswrapper/v8/ObjectWrap.h"
#include "scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "scripting/js-bindings/jswrapper/v8/Value.h"
#include "test_bindings/jsb_test_auto.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace script_test {

using loglines::Captured;
using loglines::capture;

// Holds the finalizers of what is collected meanwhile, as when the frame's pump has
// not run them yet; they run at run() or at the end of the scope.
class HeldFinalizers {
public:
    HeldFinalizers() { se::ObjectWrap::holdFinalizersForTesting(true); }
    ~HeldFinalizers() { run(); }
    HeldFinalizers(const HeldFinalizers&) = delete;
    HeldFinalizers& operator=(const HeldFinalizers&) = delete;
    void run() {
        se::ObjectWrap::holdFinalizersForTesting(false);
        se::ObjectWrap::runHeldFinalizers();
    }
};

class ScriptTest : public testing::Test {
protected:
    void SetUp() override {
        engine = se::ScriptEngine::getInstance();
        engine->addRegisterCallback(register_all_test);
        Captured c = capture([&] { started = engine->start(); });
        ASSERT_TRUE(started) << c.err;
    }

    void TearDown() override {
        capture([&] { engine->cleanup(); });
    }

    // Runs code as a script file of the given name; the result goes to out.
    bool eval(const std::string& code, se::Value* out = nullptr, const char* fileName = "test.js") {
        return engine->evalString(code.c_str(), static_cast<int32_t>(code.size()), out, fileName);
    }

    // Runs code and returns its completion value as text ("" on failure).
    std::string evalText(const std::string& code) {
        se::Value v;
        if (!eval(code, &v)) return "<failed>";
        return v.toStringForce();
    }

    // Runs code and returns what it logged.
    Captured evalCaptured(const std::string& code, bool* ok = nullptr, const char* fileName = "test.js") {
        bool result = false;
        Captured c = capture([&] { result = eval(code, nullptr, fileName); });
        if (ok) *ok = result;
        return c;
    }

    void collect() {
        capture([&] { engine->garbageCollect(); });
    }

    se::ScriptEngine* engine = nullptr;
    bool started = false;
};

}  // namespace script_test

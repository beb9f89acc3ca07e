// Script engine lifecycle: error reports with location and stack, console
// output, hooks and register callbacks, threads, restarts.
#include "ScriptTestHarness.h"

#include "scripting/js-bindings/jswrapper/v8/Binding.h"
#include "scripting/js-bindings/jswrapper/v8/Object.h"

#include <gmock/gmock.h>

#include <map>
#include <thread>

using script_test::Captured;
using script_test::capture;
using script_test::ScriptTest;
using testing::HasSubstr;

namespace {

// Owns copies of the C strings handed to the exception callback, so the checks after the
// evaluation don't depend on how long those pointers stay valid.
struct ExceptionRecord {
    std::string location;
    std::string message;
    std::string stack;
    // Counts reports, so one error reported twice would show even if both reports carry the same
    // text.
    int calls = 0;
};

// An error handler that runs a failing script through the engine.
bool failingHandler(se::State&) {
    // The addition runs before the throw, so the script counts the handler's runs although it
    // fails. The result of evalString is dropped and the body returns true: the failure reaches
    // the engine only through the nested error report, not through this function's return value.
    se::ScriptEngine::getInstance()->evalString("handled += 10; throw new Error('inner');", -1, nullptr, "in.js");
    return true;
}
// Its address is a template argument of se::bind::function, which needs an object with static
// storage duration; a plain local would not compile there.
constexpr se::bind::Site kFailingHandlerSite{"failingHandler", "tests/unit/ScriptEngineTest", 0};

// A native that stops the script calling it, as local storage's read does at a
// termination signal.
bool stopBody(se::State&) {
    // Asked for from inside the running script, so the stop has to take effect when control goes
    // back to that script. The body itself ends normally.
    se::ScriptEngine::getInstance()->stopCallingScript();
    return true;
}
constexpr se::bind::Site kStopSite{"stop", "tests/unit/ScriptEngineTest", 0};

}  // namespace

TEST_F(ScriptTest, ScriptEngineErrorIsLoggedWithLocationAndStackAndEvaluationGoesOn) {
    ExceptionRecord record;
    engine->setExceptionCallback([&](const char* location, const char* message, const char* stack) {
        record.location = location;
        record.message = message;
        record.stack = stack;
        ++record.calls;
    });
    // Starts as the opposite of what is expected, so the check also fails if the flag is never
    // written.
    bool ok = true;
    Captured c = evalCaptured("var a = 1;\nfunction f() {\n  throw new Error('boom');\n}\nf();\n", &ok, "game/main.js");
    EXPECT_FALSE(ok);
    // The logged text keeps the origin's offsets and adds the stack.
    EXPECT_EQ(c.err,
              "E/jswrapper (712): ScriptEngine::evalString catch exception:\n"
              "E/jswrapper (274): ERROR: Uncaught Error: boom, location: game/main.js:0:0\n"
              "STACK:\n"
              "[0]f@game/main.js:3\n"
              "[1]anonymous@game/main.js:5\n"
              "E/jswrapper (719): ScriptEngine::evalString script game/main.js, failed!\n");
    // The callback sees "(see stack)" when the stack says more than the offsets.
    EXPECT_EQ(record.calls, 1);
    EXPECT_EQ(record.location, "(see stack)");
    EXPECT_EQ(record.message, "Uncaught Error: boom");
    EXPECT_EQ(record.stack, "[0]f@game/main.js:3\n[1]anonymous@game/main.js:5");

    // The engine goes on: state from before the error is kept.
    EXPECT_EQ(evalText("a + 1"), "2");
    // The callback refers to the local record, so it has to be removed before the record goes out
    // of scope.
    engine->setExceptionCallback(nullptr);
}

TEST_F(ScriptTest, ScriptEngineSyntaxErrorIsReportedAndFails) {
    bool ok = true;
    Captured c = evalCaptured("var x = ;", &ok, "bad.js");
    EXPECT_FALSE(ok);
    // Only the head of the report and its closing line are matched; what the log puts between them
    // is left open.
    EXPECT_THAT(
        c.err, HasSubstr("E/jswrapper (274): ERROR: Uncaught SyntaxError: Unexpected token ';', location: bad.js:0:0"));
    EXPECT_THAT(c.err, HasSubstr("E/jswrapper (719): ScriptEngine::evalString script bad.js, failed!\n"));
    EXPECT_EQ(evalText("1 + 1"), "2");
}

TEST_F(ScriptTest, ScriptEngineFileNameRules) {
    ExceptionRecord record;
    engine->setExceptionCallback([&](const char*, const char*, const char* stack) { record.stack = stack; });
    evalCaptured("(function() {\n\n  throw 1;\n})();", nullptr, "/x/temp/quick-scripts/dst/a.js");
    EXPECT_EQ(record.stack, "[0]anonymous@dst/a.js:3\n[1]anonymous@dst/a.js:4");

    // No file name at all.
    Captured c = capture([&] { engine->evalString("throw new Error('n')", -1, nullptr, nullptr); });
    EXPECT_THAT(c.err, HasSubstr("location: (no filename):0:0"));
    engine->setExceptionCallback(nullptr);
}

// Three handlers take turns in the same global: one that records its arguments, one that throws,
// and a native one that runs another failing script. Each assignment replaces the handler before
// it, so the order of the steps matters.
TEST_F(ScriptTest, ScriptEngineErrorHandlerIsCalledAndItsOwnErrorIsNotPassedBack) {
    Captured c = evalCaptured(
        "var seen = [];\n"
        "__errorHandler = function(file, line, msg, stack) { seen.push([file, line, msg, stack]); };\n"
        "throw new TypeError('t');",
        nullptr, "h.js");
    EXPECT_EQ(evalText("seen.length"), "1");
    EXPECT_EQ(evalText("seen[0][0] + '|' + seen[0][1] + '|' + seen[0][2] + '|' + seen[0][3]"),
              "h.js|0|Uncaught TypeError: t|[0]anonymous@h.js:3");

    // An uncaught error from a call out of native code reaches the handler too;
    // the handler's own failure is logged and not handed back to it.
    ASSERT_TRUE(
        eval("var handled = 0; __errorHandler = function() { handled++; throw new Error('inner'); };"
             "function bad() { throw new Error('outer'); }"));
    se::Value bad;
    ASSERT_TRUE(engine->getGlobalObject()->getProperty("bad", &bad));
    // Calls the function through its object, so the error leaves by call() and not by evalString,
    // and call() has to return false.
    c = capture([&] { EXPECT_FALSE(bad.toObject()->call(se::EmptyValueArray, nullptr)); });
    EXPECT_THAT(c.err, HasSubstr("E/jswrapper (274): ERROR: Uncaught Error: outer, location: test.js:0:0\nSTACK:\n"
                                 "[0]bad@test.js:1\n"));
    EXPECT_THAT(c.err, HasSubstr("E/jswrapper (574): [ERROR] (scripting/js-bindings/jswrapper/v8/object, 574): "
                                 "Invoking function ("));
    // The handler counts before it throws, so a second call for its own error would make this 2.
    EXPECT_EQ(evalText("handled"), "1");

    // A handler that runs a failing script through the engine re-enters the
    // error report: that report is not passed to the handler again.
    se::Object* global = engine->getGlobalObject();
    global->defineFunction("nativeHandler", se::bind::function<failingHandler, &kFailingHandlerSite>);
    // The counter still holds 1 from the handler before and must go back to 0 for the check below.
    ASSERT_TRUE(eval("__errorHandler = nativeHandler; handled = 0;"));
    c = evalCaptured("throw new Error('outer');", nullptr, "out.js");
    EXPECT_THAT(c.err, HasSubstr("ERROR: Uncaught Error: outer, location: out.js:0:0"));
    EXPECT_THAT(c.err, HasSubstr("ERROR: Uncaught Error: inner, location: in.js:0:0"));
    EXPECT_THAT(c.err, HasSubstr("E/jswrapper (300): ERROR: __errorHandler has exception\n"));
    // One run of the handler adds 10 to 0; 20 would mean the inner error had been handed to it as
    // well.
    EXPECT_EQ(evalText("handled"), "10");
}

// Each case runs a script that stops itself, directly or from a promise reaction, and then checks
// two things: that the stopped code did not go on, and that the stop does not carry over into
// later work.
TEST_F(ScriptTest, ScriptEngineStopEndsOnceTheStoppedScriptHasUnwound) {
    se::Object* global = engine->getGlobalObject();
    global->defineFunction("stop", se::bind::function<stopBody, &kStopSite>);
    // A promise reaction runs only after the code that queued it has finished, so here the stop
    // comes when the script itself is already done.
    constexpr char kReaction[] = "Promise.resolve().then(function () { stop(); after = 1; });";
    struct Case {
        const char* name;
        std::string script;
        bool calledByNative;  // run as a function native code calls (a timer, the tick)
    };
    // The value of "after" tells what went on wrongly. In the last two cases 1 would come from the
    // reaction and 2 from the script behind its own stop; 0 means neither did.
    const Case cases[] = {
        {"a script", "stop(); after = 1;", false},
        {"a reaction queued by a script", kReaction, false},
        {"a reaction queued by a call from native code", kReaction, true},
        {"a reaction queued by a stopped script", std::string(kReaction) + " stop(); after = 2;", false},
        {"a reaction queued by a stopped call", std::string(kReaction) + " stop(); after = 2;", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Resets "after" for every case and wraps the same code in run(), so that native code has
        // a function to call.
        ASSERT_TRUE(eval("var after = 0; function run() { " + c.script + " }"));
        capture([&] {
            if (!c.calledByNative) {
                // The result is not checked: the test doesn't lay down whether a stopped script
                // counts as a success.
                eval(c.script);
                return;
            }
            se::Value run;
            // A failed ASSERT_TRUE returns from this lambda only, so the checks below still run.
            ASSERT_TRUE(global->getProperty("run", &run));
            run.toObject()->call(se::EmptyValueArray, nullptr);
        });
        // Nothing after a stop ran, and nothing after the stopped script meets it: a
        // later call from native code, the forced collections.
        EXPECT_EQ(evalText("after"), "0");
        se::Value toText;
        ASSERT_TRUE(global->getProperty("String", &toText));
        se::Value text;
        Captured later = capture([&] {
            // The built-in String serves as a call from native code with an answer known
            // beforehand. The collection shares the capture, so an error line from either one
            // fails the check on later.err.
            EXPECT_TRUE(toText.toObject()->call({se::Value(7)}, nullptr, &text));
            engine->garbageCollect();
        });
        EXPECT_EQ(text.toStringForce(), "7");
        EXPECT_EQ(later.err, "");
    }
}

TEST_F(ScriptTest, ScriptEngineConsoleAndLogFormatting) {
    struct Case {
        const char* code;
        const char* out;
    };
    // Arguments fill %d, %s and %f in order and the rest is appended after spaces: with 'a %d b',
    // 5, 6 the 5 goes into the text and the 6 behind it. %x is no placeholder, so it stays and its
    // argument is appended. A number logged alone shows 17 significant digits. console.assert
    // prints for false but not for 0, and log prints a string but ignores the number 5.
    const Case cases[] = {
        {"console.log('a %d b', 5, 6)", "D/jswrapper (151): JS: a 5 b 6\n"},
        {"console.log('%x', 1)", "D/jswrapper (151): JS: %x 1\n"},
        {"console.log('%s and %f', 'x', 0.5, true)", "D/jswrapper (151): JS: x and 0.5 true\n"},
        {"console.log('end %')", "D/jswrapper (132): JS: end %\n"},
        {"console.log()", ""},
        {"console.log(0.1)", "D/jswrapper (132): JS: 0.10000000000000001\n"},
        {"console.debug('d')", "D/jswrapper (132): JS: [DEBUG]: d\n"},
        {"console.info('i')", "D/jswrapper (132): JS: [INFO]: i\n"},
        {"console.warn('w', 1)", "D/jswrapper (151): JS: [WARN]: w 1\n"},
        {"console.error({})", "D/jswrapper (132): JS: [ERROR]: [object Object]\n"},
        {"console.assert(true, 'm')", ""},
        {"console.assert(0, 'm')", ""},
        {"console.assert(false, 'm')", "D/jswrapper (132): JS: [ASSERT]: m\n"},
        {"console.assert(false, 'n=%d', 3)", "D/jswrapper (151): JS: [ASSERT]: n=3\n"},
        {"log('plain')", "D/jswrapper (62): JS: plain\n"},
        {"log(5)", ""},
    };
    for (const Case& c : cases) {
        Captured out = evalCaptured(c.code);
        // Even console.warn and console.error write D lines to the standard output, told apart
        // only by their prefix, so the error output stays empty.
        EXPECT_EQ(out.out, c.out) << c.code;
        EXPECT_EQ(out.err, "") << c.code;
    }
}

TEST_F(ScriptTest, ScriptEngineGlobals) {
    EXPECT_EQ(evalText("window === this"), "true");
    EXPECT_EQ(evalText("scriptEngineType"), "V8");
    EXPECT_EQ(evalText("typeof forceGC"), "function");
    EXPECT_EQ(evalText("typeof __jsb_gc__"), "function");
    Captured c = evalCaptured("forceGC()");
    // The map's size depends on what is alive at the time, so the match stops before the number.
    EXPECT_THAT(c.out, HasSubstr("D/jswrapper (613): GC begin ..., (js->native map) size: "));
    EXPECT_THAT(c.out, HasSubstr("D/jswrapper (631): GC end ..., (js->native map) size: "));
}

TEST_F(ScriptTest, ScriptEngineEvalResultsAndLengths) {
    se::Value v;
    ASSERT_TRUE(eval("'abc'", &v));
    EXPECT_EQ(v.toString(), "abc");
    // A negative length runs to the terminator; a length stops early, and so does a NUL byte.
    EXPECT_TRUE(engine->evalString("40 + 2", -1, &v, "n.js"));
    EXPECT_EQ(v.toNumber(), 42);
    // The first 6 characters are "40 + 2"; reading further would give a syntax error.
    EXPECT_TRUE(engine->evalString("40 + 2xxxx", 6, &v, "n.js"));
    EXPECT_EQ(v.toNumber(), 42);
    const char withNul[] = "7 * 6\0 garbage(";
    // sizeof counts past the inner NUL, unlike strlen: 15 characters are passed, but only the 5
    // before the NUL may be compiled, as the open bracket would not parse.
    EXPECT_TRUE(engine->evalString(withNul, sizeof(withNul) - 1, &v, "n.js"));
    EXPECT_EQ(v.toNumber(), 42);
    // An undefined completion leaves the result slot as it was.
    v.setNumber(9);
    // A successful call can thus leave an old value behind; a caller that must recognise undefined
    // has to reset the slot first.
    EXPECT_TRUE(eval("undefined", &v));
    EXPECT_EQ(v.toNumber(), 9);
}

TEST_F(ScriptTest, ScriptEngineRefusesOtherThreads) {
    bool ok = true;
    // The worker writes ok and the test reads it only after join(), which orders the two accesses
    // without a lock.
    std::thread worker([&] { ok = engine->evalString("1", -1, nullptr, "t.js"); });
    worker.join();
    EXPECT_FALSE(ok);
}

TEST_F(ScriptTest, ScriptEngineRunScriptThroughDelegate) {
    std::map<std::string, std::string> files = {{"main.js", "var fromFile = 40 + 2; fromFile"}};
    se::ScriptEngine::FileOperationDelegate delegate;
    // Does nothing, as the script's text comes from onGetStringFromFile in this test.
    delegate.onGetDataFromFile = [](const std::string&, const std::function<void(const uint8_t*, size_t)>&) {};
    // The count comes first because operator[] would insert an empty entry for a missing path, and
    // onCheckFileExist would then report that file as present.
    delegate.onGetStringFromFile = [&](const std::string& path) { return files.count(path) ? files[path] : ""; };
    delegate.onCheckFileExist = [&](const std::string& path) { return files.count(path) > 0; };
    delegate.onGetFullPath = [](const std::string& path) { return path; };
    EXPECT_TRUE(delegate.isValid());
    engine->setFileOperationDelegate(delegate);

    se::Value v;
    EXPECT_TRUE(engine->runScript("main.js", &v));
    EXPECT_EQ(v.toNumber(), 42);
    bool ok = true;
    Captured c = capture([&] { ok = engine->runScript("missing.js"); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(c.err, "E/jswrapper (756): ScriptEngine::runScript script missing.js, buffer is empty!\n");
    // The delegate's functions refer to the local map, so an empty delegate replaces them before
    // the map is destroyed.
    engine->setFileOperationDelegate(se::ScriptEngine::FileOperationDelegate());
}

// Uses no fixture, since the test starts and cleans up the engine itself. All hooks append to one
// list, which must outlive the clean-up, and the list then shows both the order and the number of
// runs.
TEST(ScriptEngineLifecycle, HooksRunOnceInOrderAndRegisterCallbacksStopAtFirstFailure) {
    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    std::vector<std::string> order;
    engine->addBeforeInitHook([&] { order.push_back("beforeInit"); });
    engine->addAfterInitHook([&] { order.push_back("afterInit"); });
    engine->addBeforeCleanupHook([&] {
        order.push_back("beforeCleanup");
        // The context still exists here.
        order.push_back(engine->getGlobalObject() ? "global" : "no global");
    });
    engine->addAfterCleanupHook([&] { order.push_back(engine->isValid() ? "afterCleanup valid" : "afterCleanup"); });
    engine->addRegisterCallback([&](se::Object*) {
        order.push_back("register1");
        return true;
    });
    engine->addRegisterCallback([&](se::Object*) {
        order.push_back("register2");
        return false;
    });
    engine->addRegisterCallback([&](se::Object*) {
        order.push_back("register3");
        return true;
    });
    bool ok = true;
    capture([&] { ok = engine->start(); });
    EXPECT_FALSE(ok);
    // A refusing register callback makes start() return false but leaves the engine running, so it
    // still needs cleanup().
    EXPECT_TRUE(engine->isValid());
    capture([&] { engine->cleanup(); });
    EXPECT_FALSE(engine->isValid());
    // register3 is absent because register2 returned false, and the last entry lacks "valid"
    // because the engine is already down when the after-cleanup hook runs.
    EXPECT_EQ(order, (std::vector<std::string>{"beforeInit", "afterInit", "register1", "register2", "beforeCleanup",
                                               "global", "afterCleanup"}));

    // Every list was emptied: a new start runs none of them, and with no
    // register callback it reports false.
    order.clear();
    capture([&] { ok = engine->start(); });
    EXPECT_FALSE(ok);
    capture([&] { engine->cleanup(); });
    EXPECT_TRUE(order.empty());

    // Cleaning up an engine that is not running does nothing.
    Captured c = capture([&] { engine->cleanup(); });
    // Not even the line that announces a clean-up is logged.
    EXPECT_EQ(c.out, "");
}

TEST(ScriptEngineLifecycle, CleanupAndStartLogTheirLines) {
    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    // Without at least one register callback start() would report false.
    engine->addRegisterCallback([](se::Object*) { return true; });
    bool ok = false;
    Captured start = capture([&] { ok = engine->start(); });
    EXPECT_TRUE(ok);
    // The match ends after the minor version, so another patch level of V8 passes while a new
    // minor version needs a change here.
    EXPECT_THAT(start.out, HasSubstr("D/jswrapper (380): Initializing V8, version: 10.2"));
    Captured cleanup = capture([&] { engine->cleanup(); });
    // These two lines must be the first and the last of the output; whatever is logged between
    // them is left open.
    EXPECT_THAT(cleanup.out, testing::StartsWith("D/jswrapper (473): ScriptEngine::cleanup begin ...\n"));
    EXPECT_THAT(cleanup.out, testing::EndsWith("D/jswrapper (534): ScriptEngine::cleanup end ...\n"));
    // After a clean-up the count reads -1, not 0, so comparisons of live objects have to be made
    // while the engine runs.
    EXPECT_EQ(se::Object::getAliveObjectCount(), -1);
}

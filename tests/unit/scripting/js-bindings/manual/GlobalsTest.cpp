// The global script functions in a running engine (no window): module loading over real
// files, the jsb utilities' argument checks and log lines, the input-box options, the
// native-object dump, performance.now, and what a restart forgets. The rewrite of nested
// requires is checked against the standard library's ECMAScript regular expressions.
#include "ScriptTestHarness.h"
#include "TempDir.h"

#include "platform/EditBox.h"
#include "platform/FileUtils.h"
#include "platform/Image.h"
#include "platform/RuntimeSeams.h"
#include "scripting/js-bindings/jswrapper/v8/Object.h"
#include "scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "scripting/js-bindings/manual/jsb_global.h"
#include "scripting/js-bindings/manual/jsb_script_loading.h"
#include "test_bindings/jsb_test_auto.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <regex>
#include <string>
#include <vector>

namespace {

using script_test::Captured;
using script_test::capture;

// The engine as a launch starts it: global functions first, then a module with classes.
class GlobalsTest : public testing::Test {
protected:
    // The order matters: the search path and the file delegate must be in place before the engine
    // starts, because scripts are then loaded through them. A failed assertion here ends the setup
    // early.
    void SetUp() override {
        ASSERT_FALSE(dir.path().empty());
        files = orvel::FileUtils::getInstance();
        // FileUtils is a singleton, so this replaces the process-wide list. A module name in a
        // test then resolves against the temporary folder instead of the original paths.
        files->setSearchPaths({dir.dir()});
        jsb_init_file_operation_delegate();
        start();
    }

    void TearDown() override {
        // The shutdown runs inside capture so that its log lines stay out of the test output.
        capture([&] { engine->cleanup(); });
        orvel::EditBox::hide();
        // Puts the shared list back so that the next test does not search this test's folder.
        files->setSearchPaths(files->getOriginalSearchPaths());
    }

    // Also called by restart(), so it fetches the engine pointer again and registers both
    // callbacks anew before each launch. The assertion returns from this helper alone; a calling
    // test goes on after it.
    void start() {
        engine = se::ScriptEngine::getInstance();
        engine->addRegisterCallback(jsb_register_global_variables);
        engine->addRegisterCallback(register_all_test);
        bool ok = false;
        Captured c = capture([&] { ok = engine->start(); });
        ASSERT_TRUE(ok) << c.err;
    }

    // Shuts the engine down and launches it again within one test. The temporary files, the search
    // paths and the file delegate are left as they are, so whatever is forgotten was held by the
    // engine.
    void restart() {
        capture([&] { engine->cleanup(); });
        start();
    }

    void write(const std::string& relative, const std::string& text) { testutil::writeFile(dir / relative, text); }

    // Completion value of code as text, and what it logged.
    std::string run(const std::string& code, Captured* logged = nullptr) {
        // Script globals stay alive between calls, so a var declared in one run can be read in the
        // next, until restart(). An evaluation that fails, for example through an uncaught
        // exception, gives "<failed>", which keeps it apart from a script that yields undefined.
        se::Value v;
        bool ok = false;
        Captured c =
            capture([&] { ok = engine->evalString(code.c_str(), static_cast<int32_t>(code.size()), &v, "test.js"); });
        if (logged) *logged = c;
        // The forced conversion turns non-string results into text too, which is why tests compare
        // with "1", "true" or "undefined".
        return ok ? v.toStringForce() : "<failed>";
    }

    testutil::TempDir dir;
    orvel::FileUtils* files = nullptr;
    se::ScriptEngine* engine = nullptr;
};

// --- the module source rewrite ---

std::string regexRewrite(const std::string& source) {
    // Group 1 is the character before the name, or the start of the text; '_' and '$' qualify,
    // letters and digits do not. Group 2 is lazy and ends at the first ')', and '.' does not cross
    // a line break. Static, so that the thousands of calls below compile it once.
    static const std::regex pattern("([^A-Za-z0-9]|^)requireModule\\((.*?)\\)", std::regex::ECMAScript);
    // For example "x=requireModule('a')" becomes "x=requireModule('a', currentScriptDir)". The
    // first ')' wins even inside a nested call: "requireModule(foo(1))" becomes
    // "requireModule(foo(1, currentScriptDir))", and the rewrite under test has to agree on that
    // as well.
    return std::regex_replace(source, pattern, "$1requireModule($2, currentScriptDir)");
}

TEST(Globals, NestedRequireRewriteAgreesWithTheRegularExpression) {
    // The fixed cases pin the edges. In "requireModule('a')requireModule('b')" the second call
    // stays as it is, because the first match has already consumed the ')' that would have to
    // stand before it; with a space between them both are rewritten.
    const std::vector<std::string> cases = {
        "",
        "requireModule('a')",
        "var a = requireModule('./a');\nvar b = requireModule(\"b\");",
        "myrequireModule('x'); _requireModule('y'); $requireModule('z'); 9requireModule('w')",
        "requireModule('a')requireModule('b')",
        "requireModule('a') requireModule('b')",
        "requireModule(foo(1)); requireModule()",
        "requireModule('no close on this line\n'); requireModule('next')",
        "requireModule('cr\r')",
        "x=requireModule",
        "\xc3\xa9requireModule('after a non-ASCII byte')",
        "requireModule(requireModule('inner'))",
        "requireModule('a', dir)",
    };
    for (const std::string& source : cases) {
        SCOPED_TRACE(source);
        EXPECT_EQ(jsb_rewrite_nested_requires(source), regexRewrite(source));
    }

    // Random texts over the characters that matter.
    unsigned seed = std::random_device()();
    // The seed appears in failure messages through the trace and is also printed up front, so a
    // run that dies midway can still be repeated with the same texts.
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::printf("NestedRequireRewrite seed %u\n", seed);
    std::mt19937 rng(seed);
    // The call opening is one whole piece, since single random letters would almost never spell
    // it. The rest supplies characters before the name, closing brackets and line breaks within
    // the argument.
    const std::vector<std::string> pieces = {"requireModule(", ")", "a", "_", " ", "\n", "\r", "(", "'x'", "9", "."};
    for (int i = 0; i < 2000; ++i) {
        std::string source;
        // Gives 0 to 11 pieces, so the empty text is drawn now and then.
        int n = static_cast<int>(rng() % 12);
        for (int k = 0; k < n; ++k) source += pieces[rng() % pieces.size()];
        // A fatal check, so the loop stops at the first text on which the two disagree instead of
        // reporting up to 2000.
        ASSERT_EQ(jsb_rewrite_nested_requires(source), regexRewrite(source)) << source;
    }
}

TEST_F(GlobalsTest, JsonQuotedTextsReadBackUnchanged) {
    // Covers both quote marks, backslashes, control characters, a zero byte, the U+2028 and U+2029
    // separators, characters outside ASCII and text that tries to close a call. The zero-byte
    // entry needs its explicit length of 8, since construction from the bare literal would stop
    // after "nul".
    const std::vector<std::string> texts = {
        "plain/dir",
        "it's",
        "say \"hi\"",
        "back\\slash\\",
        "line\nbreak\r\ttab",
        std::string("nul\0byte", 8),
        "\x01\x1f",
        "sep\xe2\x80\xa8par\xe2\x80\xa9",
        "caf\xc3\xa9 \xe6\xbc\xa2 \xf0\x9f\x98\x80",
        "')});throw 1;//",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        std::string quoted = jsb_json_quote(text);
        se::Value v;
        // First reading: the quoted text is evaluated as a JavaScript string literal. The length
        // is passed explicitly.
        ASSERT_TRUE(engine->evalString(quoted.c_str(), static_cast<int32_t>(quoted.size()), &v, "q.js"));
        ASSERT_TRUE(v.isString());
        EXPECT_EQ(v.toString(), text);
        se::Value parsed;
        // Second reading: the outer quoting makes a script literal whose value is the quoted text
        // itself, so JSON.parse receives exactly what jsb_json_quote first returned. The result
        // must therefore be valid JSON as well as valid script.
        std::string json = "JSON.parse(" + jsb_json_quote(quoted) + ")";
        ASSERT_TRUE(engine->evalString(json.c_str(), static_cast<int32_t>(json.size()), &parsed, "q.js"));
        EXPECT_EQ(parsed.toString(), text);
    }
}

// --- requireModule ---

TEST_F(GlobalsTest, ModulesResolveOnSearchPathsFolderIndexesAndRelativeToTheirFolder) {
    write("a.js", "module.exports = 'a at root';");
    write("src/lib/index.js", "module.exports = 'index of ' + currentScriptDir.split('/').pop();");
    write("src/lib/util.js", "exports.name = 'util'; exports.dir = currentScriptDir;");
    // The root has no lib folder, so './lib/util' can be found only relative to src, the folder of
    // the requiring module.
    write("src/main.js", "var u = requireModule('./lib/util'); module.exports = u.name + ' from ' + u.dir;");

    // An empty folder argument still lets the search paths find the module, and the next check
    // shows that the extension may be given or left out.
    EXPECT_EQ(run("requireModule('a', '')"), "a at root");
    EXPECT_EQ(run("requireModule('a.js')"), "a at root");
    // Not on the search paths: the folder of the requiring script, its index.js for a folder.
    EXPECT_EQ(run("requireModule('lib', " + jsb_json_quote(dir / "src") + ")"), "index of lib");
    // The folder reported by util is its own, not that of main, and the "./" of the request no
    // longer appears in it.
    EXPECT_EQ(run("requireModule('src/main')"), "util from " + dir.path() + "/src/lib");
}

TEST_F(GlobalsTest, ModuleIsEvaluatedOnceButItsFileIsReadEveryTime) {
    // The counter lives on window, outside the module, so each further evaluation of the file
    // would show up in it.
    write("counted.js", "window.evaluations = (window.evaluations || 0) + 1; module.exports = {n: 1};");
    EXPECT_EQ(run("var first = requireModule('counted'); first === requireModule('counted')"), "true");
    EXPECT_EQ(run("window.evaluations"), "1");

    // With the file gone, even a module that was already loaded yields undefined: reading comes
    // before any use of the cached exports. The counter below confirms that nothing was evaluated
    // again.
    std::remove((dir / "counted.js").c_str());
    Captured logged;
    EXPECT_EQ(run("requireModule('counted')", &logged), "undefined");
    EXPECT_NE(logged.err.find("E/jswrapper (415): doModuleRequire counted, buffer is empty!"), std::string::npos)
        << logged.err;
    EXPECT_NE(logged.err.find("Failed to invoke moduleRequire, location: "
                              "scripting/js-bindings/manual/jsb_global:430"),
              std::string::npos);
    EXPECT_EQ(run("window.evaluations"), "1");
}

TEST_F(GlobalsTest, ModuleExportsFallBackToTheFilledExportsObject) {
    write("filled.js", "exports.a = 1; exports.b = 'two';");
    // Here both objects are filled, and the assigned module.exports wins; the property set on
    // exports is lost.
    write("replaced.js", "exports.lost = true; module.exports = [3];");
    EXPECT_EQ(run("JSON.stringify(requireModule('filled'))"), "{\"a\":1,\"b\":\"two\"}");
    EXPECT_EQ(run("JSON.stringify(requireModule('replaced'))"), "[3]");
    // The shared module object is left without exports after each load.
    EXPECT_EQ(run("typeof module.exports"), "undefined");
}

// The exception is logged and does not reach the requiring script, which would otherwise give
// "<failed>". The failure is remembered: the second request logs no failed call and leaves badRuns
// at 1.
TEST_F(GlobalsTest, ThrowingModuleFailsOnceAndStaysUndefined) {
    write("bad.js", "window.badRuns = (window.badRuns || 0) + 1; throw new Error('boom');");
    Captured logged;
    EXPECT_EQ(run("String(requireModule('bad'))", &logged), "undefined");
    EXPECT_EQ(loglines::occurrences(logged.err, "Failed to invoke moduleRequire"), 1) << logged.err;
    EXPECT_EQ(run("String(requireModule('bad'))", &logged), "undefined");
    EXPECT_EQ(loglines::occurrences(logged.err, "Failed to invoke"), 0) << logged.err;
    EXPECT_EQ(run("window.badRuns"), "1");
}

TEST_F(GlobalsTest, ModuleFolderWithQuotesAndBackslashesIsPassedIntact) {
    // The name on disk is we"ird'\dir, so an unescaped quote or backslash would break or alter the
    // folder handed to the module. The relative './helper' must also resolve from it.
    const std::string folder = "we\"ird'\\dir";
    write(folder + "/index.js", "module.exports = currentScriptDir + '|' + requireModule('./helper');");
    write(folder + "/helper.js", "module.exports = 'helper';");
    EXPECT_EQ(run("requireModule(" + jsb_json_quote(folder + "/index") + ")"), dir.path() + "/" + folder + "|helper");
}

TEST_F(GlobalsTest, CachedExportsOutliveEveryScriptReference) {
    write("kept.js", "module.exports = {};");
    // The tag is put on the exports object itself, and the closing undefined keeps that object
    // from being the completion value. If the cache did not hold it strongly, the collection could
    // drop it and a later request would come back without the tag.
    run("requireModule('kept').tag = 'same object'; undefined");
    capture([&] { engine->garbageCollect(); });
    EXPECT_EQ(run("requireModule('kept').tag"), "same object");
}

TEST_F(GlobalsTest, RestartForgetsModulesAndMakesNewObjects) {
    write("once.js", "window.loads = (window.loads || 0) + 1; module.exports = 'loaded';");
    run("requireModule('once')");
    se::Object* gl = jsb_get_gl_object();
    ASSERT_NE(gl, nullptr);
    // The extra reference keeps the old object allocated across the restart. Without it the new
    // object could land at the same address, and the pointer comparison below would fail by
    // chance. The matching decRef follows that comparison.
    gl->incRef();
    EXPECT_EQ(run("__gl instanceof WebGLRenderingContext && jsb === window.jsb"), "true");

    restart();
    EXPECT_EQ(run("typeof window.loads"), "undefined");
    // A count of 1 shows that the module ran again in the new global object; exports cached from
    // before the restart would have left window.loads undefined.
    EXPECT_EQ(run("requireModule('once') + ' ' + window.loads"), "loaded 1");
    ASSERT_NE(jsb_get_gl_object(), nullptr);
    EXPECT_NE(jsb_get_gl_object(), gl);
    gl->decRef();
    EXPECT_EQ(run("__gl instanceof WebGLRenderingContext"), "true");
}

// --- other globals ---

TEST_F(GlobalsTest, PlatformAnswersAndObjectValidity) {
    EXPECT_EQ(run("__getPlatform()"), "0");
    EXPECT_EQ(run("__getOS()"), "Windows");
    // Four calls that each return undefined give the word four times in a row. The engine also has
    // to stay usable after them, since the following checks run in it.
    EXPECT_EQ(run("typeof __getVersion() + typeof __cleanScript() + typeof __restartVM() + typeof close()"),
              "undefinedundefinedundefinedundefined");
    // Only the object created by a bound class counts as valid. Null, undefined, primitives and a
    // plain object answer false and are not treated as errors.
    EXPECT_EQ(
        run("[null, undefined, 5, 'x', {}, new test.Counter()].map(function (v) { return __isObjectValid(v); }).join()"),
        "false,false,false,false,false,true");

    Captured logged;
    // A missing argument is logged and yields undefined; a thrown exception would have made run()
    // return "<failed>".
    EXPECT_EQ(run("typeof __isObjectValid()", &logged), "undefined");
    EXPECT_NE(logged.err.find("E/jswrapper (674): [ERROR] (scripting/js-bindings/manual/jsb_global, 674): "
                              "Invalid number of arguments: 0. Expecting: 1\n"),
              std::string::npos)
        << logged.err;
    EXPECT_NE(logged.err.find("Failed to invoke JSB_isObjectValid, location: "
                              "scripting/js-bindings/manual/jsb_global:677"),
              std::string::npos);
}

TEST_F(GlobalsTest, PerformanceNowCountsFromEngineStartInMicroseconds) {
    double first = std::stod(run("performance.now()"));
    // The value is in milliseconds, so the upper bound says that less than a second has passed
    // since the engine was started in the setup.
    EXPECT_GE(first, 0.0);
    EXPECT_LT(first, 1000.0);
    // Microsecond resolution: three decimals at most.
    EXPECT_EQ(run("var t = performance.now(); Math.abs(t * 1000 - Math.round(t * 1000)) < 1e-6"), "true");
    // Date.now() counts whole milliseconds, so the busy loop may last little more than 19: started
    // at 100.9 it reads 100, ends at 120 and has waited 19.1. Hence the limit of 19 rather than
    // 20.
    EXPECT_EQ(run("var a = performance.now(), end = Date.now() + 20; while (Date.now() < end) {} "
                  "performance.now() - a >= 19"),
              "true");
}

// One script call and the log lines it must produce. Other output may stand between or around them
// without failing the case.
struct CallCase {
    const char* code;
    std::vector<std::string> lines;  // expected on standard error, in order
};

TEST_F(GlobalsTest, ArgumentChecksLogTheirLines) {
    // Builds the expected texts for one source file, so the table below gives just the position,
    // the function name and the argument counts. The numbers are part of the compared text and
    // have to change together with the positions that the bindings report.
    const loglines::Source global("scripting/js-bindings/manual/jsb_global");
    auto fileLine = [&](int line, const char* fn) { return global.fileLine(line, fn); };
    auto count = [&](int line, int given, int expected) { return global.wrongCount(line, given, expected); };
    auto invoke = [&](int line, const char* fn) { return global.failedToInvoke(line, fn); };
    // An option that is left out differs from one present as undefined: the height case omits
    // inputType and gets as far as the height check, while inputType: undefined is refused. A
    // string in place of the options object ends at the same defaultValue message as a wrong type.
    const std::vector<CallCase> cases = {
        {"jsb.openURL()", {count(1070, 0, 1), invoke(1073, "JSB_openURL")}},
        {"jsb.copyTextToClipboard()", {count(1088, 0, 1), invoke(1091, "JSB_copyTextToClipboard")}},
        {"jsb.setPreferredFramesPerSecond()", {count(1106, 0, 1), invoke(1109, "JSB_setPreferredFramesPerSecond")}},
        {"jsb.setPreferredFramesPerSecond('60')",
         {fileLine(1101, "JSB_setPreferredFramesPerSecond") + "E/jswrapper (1101): fps is invalid!",
          invoke(1109, "JSB_setPreferredFramesPerSecond")}},
        {"jsb.setDebugViewText(1)", {count(1034, 1, 2), invoke(1037, "js_setDebugViewText")}},
        {"jsb.setDebugViewText('a', 'b')",
         {fileLine(1021, "js_setDebugViewText") + "E/jswrapper (1021): Convert arg0 index failed!",
          invoke(1037, "js_setDebugViewText")}},
        {"jsb.showInputBox()", {count(1193, 0, 1), invoke(1196, "JSB_showInputBox")}},
        {"jsb.showInputBox({defaultValue: '', maxLength: 10})",
         {fileLine(1134, "JSB_showInputBox") + "E/jswrapper (1134): multiple is invalid!",
          invoke(1196, "JSB_showInputBox")}},
        {"jsb.showInputBox({defaultValue: 1, maxLength: 10, multiple: false})",
         {fileLine(1125, "JSB_showInputBox") + "E/jswrapper (1125): defaultValue is invalid!"}},
        {"jsb.showInputBox({defaultValue: '', maxLength: 10, multiple: false, inputType: undefined})",
         {fileLine(1154, "JSB_showInputBox") + "E/jswrapper (1154): inputType is invalid!"}},
        {"jsb.showInputBox({defaultValue: '', maxLength: 10, multiple: false, height: '4'})",
         {fileLine(1183, "JSB_showInputBox") + "E/jswrapper (1183): height is invalid!"}},
        {"jsb.showInputBox('not an object')",
         {fileLine(1125, "JSB_showInputBox") + "E/jswrapper (1125): defaultValue is invalid!"}},
        {"jsb.updateInputBoxRect(1, 2, 3)", {count(1221, 3, 4), invoke(1224, "JSB_updateInputBoxRect")}},
        {"jsb.updateInputBoxRect(1, true, 3, 4)",
         {fileLine(1207, "JSB_updateInputBoxRect") + "E/jswrapper (1207): y is invalid!",
          invoke(1224, "JSB_updateInputBoxRect")}},
        {"jsb.saveImageData([1, 2, 3, 4], 1, 1, 'x.png')",
         {fileLine(997, "js_saveImageData") + "E/jswrapper (997): js_saveImageData : Error processing arguments",
          invoke(1011, "js_saveImageData")}},
        {"jsb.saveImageData(new Uint8Array(4), 1, 1)", {count(1008, 3, 4), invoke(1011, "js_saveImageData")}},
    };
    for (const CallCase& c : cases) {
        SCOPED_TRACE(c.code);
        Captured logged;
        // typeof turns the result into a word, so a refused call reads "undefined" and an
        // exception reads "<failed>".
        EXPECT_EQ(run(std::string("typeof ") + c.code, &logged), "undefined");
        size_t at = 0;
        for (const std::string& line : c.lines) {
            size_t found = logged.err.find(line, at);
            EXPECT_NE(found, std::string::npos) << "missing: " << line << "\nin:\n" << logged.err;
            // Each search begins behind the previous hit, which enforces the order. After a miss
            // the position stays put, so the remaining lines are still looked for and reported.
            if (found != std::string::npos) at = found + line.size();
        }
        // A refused call must not leave the input field open, including calls whose bad option
        // comes after valid ones.
        EXPECT_FALSE(orvel::EditBox::isShown());
    }
    // Numbers of any size are narrowed, not refused.
    Captured quiet;
    // The frame rate accepts true as a number, whereas the rectangle's y refused it above. Huge,
    // negative fractional and NaN coordinates pass, and so does an object as the debug text.
    run("jsb.setPreferredFramesPerSecond(true); jsb.updateInputBoxRect(1e12, -0.5, NaN, 4); "
        "jsb.setDebugViewText(0, {}); jsb.openDebugView(); jsb.disableBatchGLCommandsToNative()",
        &quiet);
    EXPECT_EQ(quiet.err, "");
}

TEST_F(GlobalsTest, InputBoxOptionsReachTheField) {
    // The doubled backslash leaves the escape for the script engine to decode, so the text crosses
    // into native code as a real é and comes back as its two UTF-8 bytes.
    run("jsb.showInputBox({defaultValue: 'caf\\u00e9', maxLength: 5.9, multiple: true, inputType: 'password', "
        "originX: 10, originY: 20, width: 100, height: 30, confirmHold: false, confirmType: 'done'})");
    ASSERT_TRUE(orvel::EditBox::isShown());
    EXPECT_EQ(orvel::EditBox::getText(), "caf\xc3\xa9");
    EXPECT_TRUE(orvel::EditBox::isPassword());
    EXPECT_TRUE(orvel::EditBox::isMultiline());
    EXPECT_EQ(orvel::EditBox::getRect().left, 10);
    EXPECT_EQ(orvel::EditBox::getRect().width, 100);
    // The limit is 5 units: two more characters fit, a third does not.
    for (char c : std::string("xyz")) orvel::EditBox::onCharacter(static_cast<uint32_t>(c));
    EXPECT_EQ(orvel::EditBox::getText(), "caf\xc3\xa9x");

    run("jsb.updateInputBoxRect(40, 0, 50, 10)");
    EXPECT_EQ(orvel::EditBox::getRect().left, 40);
    EXPECT_EQ(orvel::EditBox::getRect().width, 50);
    run("jsb.hideInputBox()");
    EXPECT_FALSE(orvel::EditBox::isShown());
}

TEST_F(GlobalsTest, TextInputGoesToTheHandlerOfItsGeneration) {
    // No handler: nothing happens, and a later handler is still found.
    jsb_send_text_input("input", "ignored");
    // The third part records how the handler was called. As a plain call a non-strict function
    // sees window as this; called as a method of jsb it would record false.
    run("var got = []; jsb.onTextInput = function (type, text) { got.push(type + ':' + text + ':' + "
        "(this === undefined || this === window)); }");
    jsb_send_text_input("input", "h");
    jsb_send_text_input("complete", "h\xc3\xa9");
    EXPECT_EQ(run("got.join('|')"), "input:h:true|complete:h\xc3\xa9:true");

    // The new engine has its own global object and its own got array. Text delivered to a handler
    // remembered from before the restart would never reach that array.
    restart();
    run("var got = []; jsb.onTextInput = function (type, text) { got.push(type + text); }");
    jsb_send_text_input("input", "new");
    EXPECT_EQ(run("got.join()"), "inputnew");
}

TEST_F(GlobalsTest, NativeObjectDumpIsSortedByClassName) {
    // Storing the objects on window keeps the garbage collector from removing them before the
    // dump. They are created in an order that differs from the sorted one, so creation order
    // cannot pass for sorting.
    run("window.keep = [new test.SubCounter(), new test.Plain(1), new test.Counter(), new test.SubCounter()]");
    Captured logged;
    run("jsb.dumpNativePtrToSeObjectMap()", &logged);
    std::vector<std::string> lines;
    size_t start = 0;
    // Splits the output at line ends; anything after the last newline is dropped. Four objects
    // plus the opening and closing lines make the six expected below.
    for (size_t nl = logged.out.find('\n'); nl != std::string::npos; nl = logged.out.find('\n', start)) {
        lines.push_back(logged.out.substr(start, nl - start));
        start = nl + 1;
    }
    ASSERT_EQ(lines.size(), 6u) << logged.out;
    EXPECT_EQ(lines[0], ">>> total: 4, Dump (native -> jsobj) map begin");
    const char* order[] = {"Counter: 0x", "Plain: 0x", "SubCounter: 0x", "SubCounter: 0x"};
    // rfind with position 0 tests for a prefix, because the address after "0x" changes from run to
    // run.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(lines[1 + i].rfind(order[i], 0), 0u) << lines[1 + i];
    EXPECT_EQ(lines[5], ">>> total: 4, nonRefMap: 1, Dump (native -> jsobj) map end");
}

TEST_F(GlobalsTest, SaveImageDataWritesThePixels) {
    std::string png = dir / "out.png";
    // Two pixels of four bytes each: opaque red, then green with alpha 128. Green has to come back
    // as 255; premultiplied storage would have brought it down to about 128.
    EXPECT_EQ(run("jsb.saveImageData(new Uint8Array([255,0,0,255, 0,255,0,128]), 2, 1, " + jsb_json_quote(png) + ")"),
              "true");
    auto* image = new orvel::Image();
    ASSERT_TRUE(image->initWithImageFile(png));
    EXPECT_EQ(image->getWidth(), 2);
    EXPECT_EQ(image->getHeight(), 1);
    // Fatal, because the comparison below reads 8 bytes straight from the image's buffer. That
    // buffer belongs to the image, so the release comes after the comparison.
    ASSERT_GE(image->getDataLen(), 8);
    const unsigned char* px = image->getData();
    EXPECT_EQ(std::vector<int>(px, px + 8), (std::vector<int>{255, 0, 0, 255, 0, 255, 0, 128}));
    image->release();

    Captured logged;
    // The arguments are valid here but the image cannot be saved under this name, so the result is
    // false, unlike the undefined that wrong arguments give. The failed call is logged in both
    // situations.
    EXPECT_EQ(run("jsb.saveImageData(new Uint8Array(4), 1, 1, " + jsb_json_quote(dir / "out.bmp") + ")", &logged),
              "false");
    EXPECT_NE(logged.err.find("Failed to invoke js_saveImageData"), std::string::npos) << logged.err;
}

}  // namespace

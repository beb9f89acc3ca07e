// sys.localStorage through real script calls: string conversion of any value, the key
// walk, the read-only length, the exact error lines of each bound function, and the
// store closed and reopened with every engine restart.
#include "ScriptTestHarness.h"

#include "platform/FileUtils.h"
#include "scripting/js-bindings/jswrapper/v8/Object.h"
#include "scripting/js-bindings/jswrapper/v8/RootedObjectHolder.h"
#include "scripting/js-bindings/manual/jsb_localstorage.h"
#include "unit/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using script_test::Captured;
using script_test::capture;

namespace {

// Every expected log line below is built from this path, so it has to match, character for
// character, the source name the storage binding logs.
const std::string kSource = "scripting/js-bindings/manual/jsb_orvel_manual";

// Builds the line logged for a wrong argument count. The number goes in twice, first in the tag
// and then after the path, so countError(242) gives "E/jswrapper (242): [ERROR] (<path>, 242):
// Invalid number of arguments" and a newline.
std::string countError(int line) {
    return "E/jswrapper (" + std::to_string(line) + "): [ERROR] (" + kSource + ", " + std::to_string(line) +
           "): Invalid number of arguments\n";
}

const loglines::Source kManual(kSource);

// Runs each test on an engine with the storage binding installed and with the writable path set to
// the fixture's own temporary directory, so items stored by one test are not seen by the next.
class LocalStorageScriptTest : public script_test::ScriptTest {
protected:
    // The path and the register callback go in before the base SetUp, so both are in place by the
    // time the engine comes up and the binding opens its store.
    void SetUp() override {
        orvel::FileUtils::getInstance()->setWritablePath(tmp.dir());
        engine = se::ScriptEngine::getInstance();
        engine->addRegisterCallback(register_localstorage);
        ScriptTest::SetUp();
    }
    // The base is torn down first, while the writable path still points at the directory in use.
    // The path belongs to a process-wide singleton, so it is then reset for the tests that follow.
    void TearDown() override {
        ScriptTest::TearDown();
        orvel::FileUtils::getInstance()->setWritablePath("");
    }
    // Closes the engine and starts it again on the same directory, so what script reads afterwards
    // must come from the file. Both callbacks are added again between cleanup and start, because
    // the new global object needs its bindings installed afresh. The output of the cleanup is
    // dropped; that of the start is shown if it fails.
    void restart() {
        capture([&] { engine->cleanup(); });
        engine->addRegisterCallback(register_all_test);
        engine->addRegisterCallback(register_localstorage);
        Captured c = capture([&] { started = engine->start(); });
        ASSERT_TRUE(started) << c.err;
    }

    // As a member it is destroyed only after TearDown has run, so the directory outlasts the
    // engine that keeps its database there.
    testutil::TempDir tmp;
};

}  // namespace

// A key that was never set reads as null, while a stored empty string reads as "". Numbers are
// written with up to 17 significant digits, so 0.1 comes back as "0.10000000000000001" and not as
// script's own "0.1". Keys are converted too: null is found under 'null' and 7 under '7'.
TEST_F(LocalStorageScriptTest, AnyValueIsStoredAsItsText) {
    EXPECT_EQ(
        evalText(R"(
        var ls = sys.localStorage, r = [];
        r.push(ls.getItem('never set'));
        ls.setItem('empty', ''); r.push(ls.getItem('empty'));
        ls.setItem('number', 0.1); r.push(ls.getItem('number'));
        ls.setItem('int', 42); r.push(ls.getItem('int'));
        ls.setItem('bool', true); r.push(ls.getItem('bool'));
        ls.setItem('undef', undefined); r.push(ls.getItem('undef'));
        ls.setItem(null, 'under null'); r.push(ls.getItem('null'));
        ls.setItem(7, 'under seven'); r.push(ls.getItem('7'));
        ls.setItem('object', {a: 1}); r.push(ls.getItem('object'));
        ls.setItem('whole', 'before\u0000after'); r.push(ls.getItem('whole'));
        JSON.stringify(r);
    )"),
        R"([null,"","0.10000000000000001","42","true","undefined","under null","under seven","[object Object]","before\u0000after"])");
    // The database file lies directly in the writable path that SetUp chose.
    EXPECT_TRUE(std::filesystem::exists(tmp / "jsb.sqlite"));
}

// Keys and values come back exactly as the script's strings, as a browser keeps them:
// a NUL character neither cuts a value nor makes two keys one, and lone surrogates
// are kept, so '\uD800', '\uDC00' and '\uFFFD' are three items. Checked after a
// restart too (read back from the file).
TEST_F(LocalStorageScriptTest, KeysAndValuesAreTheScriptsStringsExactly) {
    // Shared script text, put in front of the code in both engine runs, since a restart loses all
    // script variables. check() compares key(i) with the i-th case, so it relies on the walk
    // following insertion order. It returns 'exact' or a list of every mismatch.
    const std::string cases = R"(
        var cases = [['score', 'A\0B'], ['save', 'first'], ['save\0slot2', 'second'],
                     ['\uD800', 'a\uD800b'], ['\uDC00', '\uDC00'], ['\uFFFD', '\uD83C'],
                     ['pair \uD83C\uDFAE', '\uDFAE\uD83C']];
        function check() {
            var wrong = [];
            if (ls.length !== cases.length) wrong.push('length ' + ls.length);
            cases.forEach(function(c, i) {
                if (ls.getItem(c[0]) !== c[1]) wrong.push('value of ' + JSON.stringify(c[0]));
                if (ls.key(i) !== c[0]) wrong.push('key ' + i + ': ' + JSON.stringify(ls.key(i)));
            });
            return wrong.length ? JSON.stringify(wrong) : 'exact';
        }
        var ls = sys.localStorage;
    )";
    ASSERT_EQ(evalText(cases + "cases.forEach(function(c) { ls.setItem(c[0], c[1]); }); check();"), "exact");
    restart();
    EXPECT_EQ(evalText(cases + "check();"), "exact");
    // Two of the seven items are removed, so five keys are walked. Past the end key() gives "",
    // while getItem() of a removed key gives null. The replace escapes any non-ASCII character
    // that JSON.stringify leaves raw, so the expected text can be plain ASCII.
    EXPECT_EQ(evalText(R"(
        var ls = sys.localStorage, r = [];
        ls.removeItem('save\0slot2'); ls.removeItem('\uDC00');
        for (var i = 0; i < ls.length; i++) r.push(ls.key(i));
        r.push(ls.key(99), ls.getItem('save\0slot2'), ls.getItem('\uDC00'), ls.getItem('\uFFFD'));
        JSON.stringify(r).replace(/[^\x20-\x7e]/g, function(c) { return '\\u' + c.charCodeAt(0).toString(16); });
    )"),
              R"(["score","save","\ud800","\ufffd","pair \ud83c\udfae","",null,null,"\ud83c"])");
}

// A key that script reads from key(n) is the key of that row, whatever form another
// writer or an earlier version gave it: read, replaced and removed under it.
TEST_F(LocalStorageScriptTest, KeysFromTheWalkFindTheirRowsWhateverTheirStoredForm) {
    // The engine is closed first, so the sqlite3 tool has the database file to itself while it
    // writes the rows.
    capture([&] { engine->cleanup(); });
    // In SQLite an X'..' literal is a blob, and a TEXT column does not convert it, so the first
    // and third keys are stored as blobs and only the CAST one as text. With 2>&1, any complaint
    // from the tool makes the output non-empty and ends the test.
    ASSERT_EQ(testutil::capture("sqlite3 " + testutil::quote(tmp / "jsb.sqlite") + " " +
                                testutil::quote("CREATE TABLE IF NOT EXISTS data(key TEXT PRIMARY KEY,value TEXT);"
                                                "DELETE FROM data;"
                                                "INSERT INTO data VALUES(X'EDA0BCEDBEAE', 'pair split');"
                                                "INSERT INTO data VALUES(CAST(X'EFBFBD' AS TEXT), 'lone, earlier');"
                                                "INSERT INTO data VALUES(X'EDA0BDEDB880', 'to remove');") +
                                " 2>&1"),
              "");
    restart();
    EXPECT_EQ(evalText(R"(
        var ls = sys.localStorage, r = [];
        var keys = [ls.key(0), ls.key(1), ls.key(2)];
        keys.forEach(function(k) { r.push(ls.getItem(k)); });
        r.push(ls.getItem('\uD800'));
        ls.setItem(keys[0], 'replaced');
        ls.setItem('\uD800', 'written again');
        ls.removeItem(keys[2]);
        r.push(ls.length, ls.getItem(keys[0]), ls.getItem('\uD800'), ls.getItem(keys[1]), ls.getItem(keys[2]));
        JSON.stringify(r);
    )"),
              R"(["pair split","lone, earlier","to remove","lone, earlier",2,"replaced","written again",null,null])");
}

// Setting an existing key moves it to the end of the walk: after 'a' is set again the order is b,
// c, a, so key(0) is "b" and key(2) is "a". An index is cut to an integer, so 1.9 and true both
// mean 1. Assigning to length is ignored without a log line.
TEST_F(LocalStorageScriptTest, KeysWalkInOrderAndLengthIsReadOnly) {
    Captured c = capture([&] {
        EXPECT_EQ(evalText(R"(
            var ls = sys.localStorage, r = [];
            ls.setItem('a', 1); ls.setItem('b', 2); ls.setItem('c', 3);
            r.push(ls.key(0), ls.key(2), ls.key(3), ls.key(1.9), ls.key(true), ls.length);
            ls.setItem('a', 4);
            r.push(ls.key(0), ls.key(2));
            ls.length = 10;
            r.push(ls.length);
            ls.removeItem('b');
            r.push(ls.length, ls.key(0));
            ls.clear();
            r.push(ls.length, ls.key(0));
            JSON.stringify(r);
        )"),
                  R"(["a","c","","b","b",3,"b","a",3,2,"c",0,""])");
    });
    EXPECT_EQ(c.out, "");
    EXPECT_EQ(c.err, "");
    // A negative index also returns "", but unlike one past the end it prints a line, and on the
    // output stream rather than the error stream.
    c = capture([&] { EXPECT_EQ(evalText("JSON.stringify(sys.localStorage.key(-1))"), "\"\""); });
    EXPECT_EQ(c.out, "Error in input localStorage index Less than zero\n");
}

// Each failing call logs its own error first and then the wrapper's failedToInvoke line, and
// returns undefined.
TEST_F(LocalStorageScriptTest, WrongCallsPrintTheirLinesAndChangeNothing) {
    struct Case {
        const char* code;
        const char* result;
        std::string err;
    };
    // The numbers are line numbers inside the binding's source, so an edit there that shifts lines
    // has to be followed here. key('1') has the right argument count but still fails: an index is
    // not converted from a string, though setItem takes any value as a key.
    const std::vector<Case> cases = {
        {"sys.localStorage.getItem()", "undefined",
         countError(242) + kManual.failedToInvoke(245, "JSB_localStorageGetItem")},
        {"sys.localStorage.getItem('kept', 2)", "undefined",
         countError(242) + kManual.failedToInvoke(245, "JSB_localStorageGetItem")},
        {"sys.localStorage.removeItem()", "undefined",
         countError(261) + kManual.failedToInvoke(264, "JSB_localStorageRemoveItem")},
        {"sys.localStorage.setItem('kept')", "undefined",
         countError(284) + kManual.failedToInvoke(287, "JSB_localStorageSetItem")},
        {"sys.localStorage.clear(1)", "undefined",
         countError(299) + kManual.failedToInvoke(302, "JSB_localStorageClear")},
        {"sys.localStorage.key()", "undefined", countError(318) + kManual.failedToInvoke(321, "JSB_localStorageKey")},
        {"sys.localStorage.key('1')", "undefined",
         "E/jswrapper (311): jsb: ERROR: File " + kSource +
             ": Line: 311, Function: JSB_localStorageKey\nE/jswrapper (311): Error processing arguments\n" +
             kManual.failedToInvoke(321, "JSB_localStorageKey")},
        {"sys.localStorage.key({})", "undefined",
         "E/jswrapper (311): jsb: ERROR: File " + kSource +
             ": Line: 311, Function: JSB_localStorageKey\nE/jswrapper (311): Error processing arguments\n" +
             kManual.failedToInvoke(321, "JSB_localStorageKey")},
    };
    // One stored item serves as the witness: after each bad call its value and the length must
    // still read "yes 1".
    ASSERT_EQ(evalText("sys.localStorage.setItem('kept', 'yes'); sys.localStorage.length"), "1");
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.code);
        std::string result;
        // String(...) turns the call's undefined into text that can be compared, and the capture
        // covers this one call only.
        Captured c = capture([&] { result = evalText(std::string("String(") + tc.code + ")"); });
        EXPECT_EQ(result, tc.result);
        EXPECT_EQ(c.err, tc.err);
        EXPECT_EQ(c.out, "");
        EXPECT_EQ(evalText("sys.localStorage.getItem('kept') + ' ' + sys.localStorage.length"), "yes 1");
    }
}

// mark is set on the script object and not through setItem, so it goes with the old engine.
// ls.mark is then undefined, which JSON.stringify writes as null inside an array.
TEST_F(LocalStorageScriptTest, ItemsSurviveARestartOnAFreshObject) {
    ASSERT_EQ(evalText(R"(
        sys.localStorage.setItem('level', '12');
        sys.localStorage.setItem('name', 'Ann');
        sys.localStorage.mark = 'old object';
        sys.localStorage.length;
    )"),
              "2");
    restart();
    EXPECT_EQ(evalText(R"(
        var ls = sys.localStorage;
        JSON.stringify([ls.mark, ls.getItem('level'), ls.getItem('name'), ls.key(1), ls.length]);
    )"),
              R"([null,"12","Ann","name",2])");
}

TEST_F(LocalStorageScriptTest, AnExistingSysObjectIsKept) {
    capture([&] { engine->cleanup(); });
    // Added ahead of register_localstorage, so a sys object already exists when the binding
    // installs itself. The binding must add localStorage to that object; replacing it would lose
    // sys.os. The holder keeps the new object rooted until the global's property refers to it.
    engine->addRegisterCallback([](se::Object* global) {
        se::RootedObjectHolder sys(se::Object::createJSONObject("{\"os\": \"Linux\"}"));
        return global->setProperty("sys", se::Value(sys.get()));
    });
    engine->addRegisterCallback(register_all_test);
    engine->addRegisterCallback(register_localstorage);
    Captured c = capture([&] { started = engine->start(); });
    ASSERT_TRUE(started) << c.err;
    EXPECT_EQ(evalText("sys.os + ' ' + typeof sys.localStorage.getItem"), "Linux function");
}

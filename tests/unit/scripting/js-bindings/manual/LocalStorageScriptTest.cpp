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

const std::string kSource = "scripting/js-bindings/manual/jsb_orvel_manual";

std::string countError(int line) {
    return "E/jswrapper (" + std::to_string(line) + "): [ERROR] (" + kSource + ", " + std::to_string(line) +
           "): Invalid number of arguments\n";
}

const loglines::Source kManual(kSource);

class LocalStorageScriptTest : public script_test::ScriptTest {
protected:
    void SetUp() override {
        orvel::FileUtils::getInstance()->setWritablePath(tmp.dir());
        engine = se::ScriptEngine::getInstance();
        engine->addRegisterCallback(register_localstorage);
        ScriptTest::SetUp();
    }
    void TearDown() override {
        ScriptTest::TearDown();
        orvel::FileUtils::getInstance()->setWritablePath("");
    }
    void restart() {
        capture([&] { engine->cleanup(); });
        engine->addRegisterCallback(register_all_test);
        engine->addRegisterCallback(register_localstorage);
        Captured c = capture([&] { started = engine->start(); });
        ASSERT_TRUE(started) << c.err;
    }

    testutil::TempDir tmp;
};

}  // namespace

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
        ls.setItem('cut', 'before\u0000after'); r.push(ls.getItem('cut'));
        JSON.stringify(r);
    )"),
        R"([null,"","0.10000000000000001","42","true","undefined","under null","under seven","[object Object]","before"])");
    EXPECT_TRUE(std::filesystem::exists(tmp / "jsb.sqlite"));
}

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
    c = capture([&] { EXPECT_EQ(evalText("JSON.stringify(sys.localStorage.key(-1))"), "\"\""); });
    EXPECT_EQ(c.out, "Error in input localStorage index Less than zero\n");
}

TEST_F(LocalStorageScriptTest, WrongCallsPrintTheirLinesAndChangeNothing) {
    struct Case {
        const char* code;
        const char* result;
        std::string err;
    };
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
    ASSERT_EQ(evalText("sys.localStorage.setItem('kept', 'yes'); sys.localStorage.length"), "1");
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.code);
        std::string result;
        Captured c = capture([&] { result = evalText(std::string("String(") + tc.code + ")"); });
        EXPECT_EQ(result, tc.result);
        EXPECT_EQ(c.err, tc.err);
        EXPECT_EQ(c.out, "");
        EXPECT_EQ(evalText("sys.localStorage.getItem('kept') + ' ' + sys.localStorage.length"), "yes 1");
    }
}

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

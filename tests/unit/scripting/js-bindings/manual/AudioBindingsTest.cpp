// jsb.AudioEngine and jsb.AudioProfile as scripts see them: argument errors with their
// fixed lines, profile objects over native and engine-owned profiles, and callbacks.
#include "ScriptTestHarness.h"
#include "audio/AudioEngine.h"
#include "audio/AudioTestSupport.h"
#include "scripting/js-bindings/auto/jsb_orvel_audioengine_auto.h"
#include "scripting/js-bindings/jswrapper/v8/NonRefNativePtrMap.h"
#include "scripting/js-bindings/manual/jsb_classtype.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Set during static initialization, so the variable is in the environment before a test can make
// OpenAL Soft open a device. The null driver plays without sound hardware. The last argument of
// setenv, 0, keeps a value that the environment already holds, so a run can still pick another
// driver from outside.
const bool kNullOutput = [] {
    setenv("ALSOFT_DRIVERS", "null", 0);
    return true;
}();

// Runs scripts against the audio bindings. SetUp() adds the hooks and the register callback before
// it hands over to the base class, and TearDown() goes the other way: audio first, then the base
// class.
class AudioBindingsTest : public script_test::ScriptTest {
protected:
    void SetUp() override {
        // A failure here returns before any hook is added. GoogleTest then skips the test body but
        // still calls TearDown().
        ASSERT_TRUE(kNullOutput);
        se::ScriptEngine* engine = se::ScriptEngine::getInstance();
        engine->addBeforeInitHook([] { JSBClassType::init(); });
        engine->addAfterCleanupHook([] { JSBClassType::destroy(); });
        engine->addRegisterCallback(register_all_audioengine);
        ScriptTest::SetUp();
    }
    void TearDown() override {
        // Audio ends before the base class tears down, since the audio engine may still hold
        // callbacks that are script functions.
        orvel::AudioEngine::end();
        ScriptTest::TearDown();
    }
    // As a member it is built before SetUp() and destroyed after TearDown(), so it is still there
    // while audio ends.
    audiotest::SchedulerDriver _driver;
};

TEST_F(AudioBindingsTest, BadCallsLogTheirLinesAndReturnUndefined) {
    struct Case {
        const char* code;
        // A part of the log text, looked for anywhere in stderr. Where it ends in a newline, it
        // also checks that nothing such as ", was expecting" follows the count.
        const char* logged;
    };
    // A wrong count is reported against the longest form: play2d says 4, though the other tests
    // call it with one argument. With an accepted count, a bad type gets the "processing
    // arguments" line instead. Object.create() gives an object that inherits the accessors but has
    // no native profile behind it.
    const Case cases[] = {
        {"jsb.AudioEngine.play2d()", ", 555): wrong number of arguments: 0, was expecting 4"},
        {"jsb.AudioEngine.play2d('a', 1, 1, null, 5)", ", 555): wrong number of arguments: 5, was expecting 4"},
        {"jsb.AudioEngine.play2d('a', true, 'loud')",
         "E/jswrapper (534): js_audioengine_AudioEngine_play2d : Error processing arguments"},
        {"jsb.AudioEngine.play2d('a', true, 1, {})",
         "E/jswrapper (549): js_audioengine_AudioEngine_play2d : Error processing arguments"},
        {"jsb.AudioEngine.preload()", ", 480): wrong number of arguments: 0\n"},
        {"jsb.AudioEngine.getProfile('a', 'b')", ", 743): wrong number of arguments: 2\n"},
        {"jsb.AudioEngine.setFinishCallback(1)", ", 711): wrong number of arguments: 1, was expecting 2"},
        {"jsb.AudioEngine.setFinishCallback('x', null)",
         "E/jswrapper (707): js_audioengine_AudioEngine_setFinishCallback : Error processing arguments"},
        {"jsb.AudioEngine.getCurrentTime({})",
         "E/jswrapper (331): js_audioengine_AudioEngine_getCurrentTime : Error processing arguments"},
        {"jsb.AudioEngine.end(1)", ", 267): wrong number of arguments: 1, was expecting 0"},
        {"(new jsb.AudioProfile()).maxInstances = 'many'",
         "E/jswrapper (60): js_audioengine_AudioProfile_set_maxInstances : Error processing new value"},
        {"Object.create(jsb.AudioProfile.prototype).name",
         "E/jswrapper (13): js_audioengine_AudioProfile_get_name : Invalid Native Object"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        std::string code = std::string("String(") + c.code + ")";
        std::string result;
        script_test::Captured logged = script_test::capture([&] { result = evalText(code); });
        EXPECT_NE(logged.err.find(c.logged), std::string::npos) << logged.err;
        // An assignment has its right side as its value, here 'many', even when the setter refuses
        // it. So the rows with " = " are checked by their log line alone.
        if (std::string(c.code).find(" = ") == std::string::npos) {
            EXPECT_EQ(result, "undefined");
        }
    }
}

TEST_F(AudioBindingsTest, ProfilesReachTheFrontEnd) {
    testutil::TempDir dir;
    const std::string tone = audiotest::makeFixture(dir, {"tone.ogg", 22050, 1, 0.3});
    ASSERT_FALSE(tone.empty());
    // The path goes unescaped into a single-quoted script literal, so it must hold no quote or
    // backslash.
    const std::string setup = "var tone = '" + tone + "';";
    ASSERT_TRUE(eval(setup));
    struct Case {
        const char* code;
        const char* expected;
    };
    // The rows share script variables and playing sounds, so their order matters. With
    // p.maxInstances at 1 the first play gets id 0 and the second is refused with -1. A refusal
    // uses up no id: the play with a null profile gets 1, and the default profile's single
    // instance gets 2. That leaves the 3 playing sounds of the last row.
    const Case cases[] = {
        {"var p = new jsb.AudioProfile(); [p.name, p.maxInstances, p.minDelay].join()", ",0,0"},
        {"[jsb.AudioEngine.setMaxAudioInstance(0), jsb.AudioEngine.setMaxAudioInstance(33),"
         " jsb.AudioEngine.setMaxAudioInstance(32), jsb.AudioEngine.getMaxAudioInstance()].join()",
         "false,false,true,32"},
        {"p.name = 7; p.maxInstances = 1; [jsb.AudioEngine.play2d(tone, false, 1, p),"
         " jsb.AudioEngine.play2d(tone, false, 1, p), jsb.AudioEngine.play2d(tone, false, 1, null)].join()",
         "0,-1,1"},
        {"var q = jsb.AudioEngine.getProfile(7); [q.name, q.maxInstances, q === p].join()", "7,1,false"},
        {"String(jsb.AudioEngine.getProfile('nothing'))", "null"},
        {"var d = jsb.AudioEngine.getDefaultProfile(); d === jsb.AudioEngine.getDefaultProfile()", "true"},
        {"d.maxInstances = 1; [jsb.AudioEngine.play2d(tone), jsb.AudioEngine.play2d(tone)].join()", "2,-1"},
        {"[jsb.AudioEngine.getVolume(0), jsb.AudioEngine.isLoop(0), jsb.AudioEngine.getState(99)].join()",
         "1,false,-1"},
        {"jsb.AudioEngine.getPlayingAudioCount()", "3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        std::string result;
        script_test::Captured logged = script_test::capture([&] { result = evalText(c.code); });
        EXPECT_EQ(result, c.expected) << logged.err << logged.out;
    }
    EXPECT_EQ(orvel::AudioEngine::getDefaultProfile()->maxInstances, 1u);  // set in place from script
}

// The map's size is compared with its size at the start. Ten constructed profiles add ten entries,
// while fetching the default profile adds none.
TEST_F(AudioBindingsTest, CollectedProfilesFreeOnlyWhatScriptMade) {
    const size_t before = se::NonRefNativePtrMap::instance()->size();
    ASSERT_TRUE(
        eval("var kept = []; for (var i = 0; i < 10; i++) kept.push(new jsb.AudioProfile());"
             "var d = jsb.AudioEngine.getDefaultProfile(); d.minDelay = 2;"));
    EXPECT_EQ(se::NonRefNativePtrMap::instance()->size(), before + 10);
    // Both references must go before collect(), as an object still reachable from a script global
    // is not collected.
    ASSERT_TRUE(eval("kept = null; d = null;"));
    collect();
    EXPECT_EQ(se::NonRefNativePtrMap::instance()->size(), before);
    // The engine's own profile outlives its script object.
    EXPECT_EQ(orvel::AudioEngine::getDefaultProfile()->minDelay, 2.0);
    // With d collected, this call needs a new script object, which reads the 2 written through the
    // old one.
    EXPECT_EQ(evalText("jsb.AudioEngine.getDefaultProfile().minDelay"), "2");
}

TEST_F(AudioBindingsTest, CallbacksRunOnTheFrameLoop) {
    testutil::TempDir dir;
    const std::string tone = audiotest::makeFixture(dir, {"cb.ogg", 22050, 1, 0.2});
    ASSERT_FALSE(tone.empty());
    // Sound a has id 0 and keeps its callback. Sound b has its callback replaced by null, so
    // 'cleared one ran' must not show up in the result.
    ASSERT_TRUE(eval("var said = []; var tone = '" + tone +
                     "';"
                     "jsb.AudioEngine.preload(tone, function (ok) { said.push('preload ' + ok); });"
                     "jsb.AudioEngine.preload(tone + '.missing.ogg', function (ok) { said.push('missing ' + ok); });"
                     "var a = jsb.AudioEngine.play2d(tone), b = jsb.AudioEngine.play2d(tone);"
                     "jsb.AudioEngine.setFinishCallback(a, function (id, path) {"
                     "  said.push('finish ' + id + ' ' + (path === tone) + ' ' + jsb.AudioEngine.getState(id)); });"
                     "jsb.AudioEngine.setFinishCallback(b, function () { said.push('cleared one ran'); });"
                     "jsb.AudioEngine.setFinishCallback(b, null);"));
    ASSERT_TRUE(_driver.runUntil([&]() { return orvel::AudioEngine::getPlayingAudioCount() == 0; }));
    // Runs on a little after the last sound has ended, so that a late or wrongly kept callback
    // would still show in said.
    _driver.runFor(0.1);
    // The missing file answers within its call; the tone answers when its load ends, also
    // within its call when the load ended first. So the two come in either order.
    EXPECT_EQ(evalText("said.slice(0, 2).sort().concat(said.slice(2)).join('|')"),
              "missing false|preload true|finish 0 true -1");
    // A loaded file answers before preload returns.
    ASSERT_TRUE(
        eval("said = []; jsb.AudioEngine.preload(tone, function (ok) { said.push('loaded ' + ok); });"
             "said.push('returned');"));
    EXPECT_EQ(evalText("said.join('|')"), "loaded true|returned");
}

}  // namespace

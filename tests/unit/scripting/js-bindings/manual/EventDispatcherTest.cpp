// The event dispatcher against a running script engine (no window): what reaches the
// handlers on `jsb` and gameTick, the cached event objects across events and restarts,
// and the native custom-event listeners.
#include "ScriptTestHarness.h"

#include "scripting/js-bindings/jswrapper/v8/Object.h"
#include "scripting/js-bindings/manual/EventDispatcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using orvel::CustomEvent;
using orvel::EventDispatcher;
using orvel::KeyboardEvent;
using orvel::MouseEvent;

// Each test gets a running engine and an initialized dispatcher. The dispatcher's state is static,
// so listeners added in one test have to be removed there.
class EventDispatcherTest : public script_test::ScriptTest {
protected:
    void SetUp() override {
        ScriptTest::SetUp();
        // init follows the start here, while the restart test calls it between cleanup and start,
        // so both orders are in use.
        EventDispatcher::init();
    }

    // Every handler on jsb records the event it got as JSON into the global `seen`.
    void installRecorders() {
        // The whole jsb object is replaced, so just these handlers exist. An event that comes
        // without an argument is recorded by its bare name, the others as name, blank and JSON in
        // the order of the object's properties.
        ASSERT_TRUE(eval(R"(
            var seen = [];
            var jsb = {};
            ['onKeyDown', 'onKeyUp', 'onMouseDown', 'onMouseUp', 'onMouseMove', 'onMouseWheel',
             'onResize', 'onPause', 'onResume'].forEach(function (name) {
                jsb[name] = function (e) {
                    seen.push(arguments.length ? name + ' ' + JSON.stringify(e) : name);
                };
            });
        )"));
    }

    // Returns the records so far and empties the script's list, so each call reports what came
    // since the last one. Calling it twice for one event gives an empty result the second time.
    std::vector<std::string> seen() {
        std::vector<std::string> out;
        se::Value v;
        // JSON.stringify escapes line breaks inside strings, so a newline can serve as the
        // separator between records.
        EXPECT_TRUE(eval("seen.join('\\n')", &v));
        std::string all = v.toStringForce();
        size_t start = 0;
        // Without the test for empty text, an empty list would come out as one empty record. After
        // the last record start becomes size + 1, which ends the loop: for "a\nb" it goes 0, 2, 4.
        while (!all.empty() && start <= all.size()) {
            size_t end = all.find('\n', start);
            if (end == std::string::npos) end = all.size();
            out.push_back(all.substr(start, end - start));
            start = end + 1;
        }
        EXPECT_TRUE(eval("seen = []"));
        return out;
    }
};

// The modifiers default to false, so a test names only those it wants pressed.
KeyboardEvent key(int32_t code, KeyboardEvent::Action action, bool alt = false, bool ctrl = false, bool meta = false,
                  bool shift = false) {
    KeyboardEvent e;
    e.key = code;
    e.action = action;
    e.altKeyActive = alt;
    e.ctrlKeyActive = ctrl;
    e.metaKeyActive = meta;
    e.shiftKeyActive = shift;
    return e;
}

// For a WHEEL event x and y carry the two wheel deltas and not a position.
MouseEvent mouse(MouseEvent::Type type, float x, float y, uint16_t button = 0) {
    MouseEvent e;
    e.type = type;
    e.x = x;
    e.y = y;
    e.button = button;
    return e;
}

}  // namespace

TEST_F(EventDispatcherTest, KeyboardRecordsReachTheirHandlers) {
    installRecorders();
    struct Case {
        KeyboardEvent event;
        const char* expected;
    };
    // REPEAT arrives at onKeyDown with repeat set to true. The third event has alt, meta and shift
    // down and the fourth has none, so all fields must be rewritten for each event or the old ones
    // would show. Codes such as -1 and 20013 pass through unchanged.
    const Case cases[] = {
        {key(65, KeyboardEvent::Action::PRESS),
         R"(onKeyDown {"altKey":false,"ctrlKey":false,"metaKey":false,"shiftKey":false,"repeat":false,"keyCode":65})"},
        {key(65, KeyboardEvent::Action::REPEAT, false, true),
         R"(onKeyDown {"altKey":false,"ctrlKey":true,"metaKey":false,"shiftKey":false,"repeat":true,"keyCode":65})"},
        {key(65, KeyboardEvent::Action::RELEASE, true, false, true, true),
         R"(onKeyUp {"altKey":true,"ctrlKey":false,"metaKey":true,"shiftKey":true,"repeat":false,"keyCode":65})"},
        {key(-1, KeyboardEvent::Action::PRESS),
         R"(onKeyDown {"altKey":false,"ctrlKey":false,"metaKey":false,"shiftKey":false,"repeat":false,"keyCode":-1})"},
        {key(20013, KeyboardEvent::Action::RELEASE),
         R"(onKeyUp {"altKey":false,"ctrlKey":false,"metaKey":false,"shiftKey":false,"repeat":false,"keyCode":20013})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EventDispatcher::dispatchKeyboardEvent(c.event);
        // Comparing the whole list also catches a second handler being called for the same event;
        // seen empties it for the next case.
        EXPECT_EQ(seen(), std::vector<std::string>{c.expected});
    }
}

TEST_F(EventDispatcherTest, HandlersAreLookedUpAtEveryEventAndSkippedWhenNotFunctions) {
    // No jsb at all, jsb not an object, handler missing, null, or not callable: nothing
    // runs and nothing fails; a handler set later is used at once.
    const char* setups[] = {
        "var jsb = undefined;",
        "var jsb = 7;",
        "var jsb = {};",
        "var jsb = {onKeyDown: null};",
        "var jsb = {onKeyDown: 'f'};",
        "var jsb = {onKeyDown: {}};",
    };
    // Each setup replaces jsb completely, so no handler from an earlier round is left.
    for (const char* setup : setups) {
        SCOPED_TRACE(setup);
        ASSERT_TRUE(eval(setup));
        script_test::Captured c =
            script_test::capture([] { EventDispatcher::dispatchKeyboardEvent(key(65, KeyboardEvent::Action::PRESS)); });
        // A missing or unusable handler is a normal case and must not write to the log.
        EXPECT_EQ(c.err, "");
    }
    // jsb is still the object from the last setup, whose handler was a plain object; it now gets a
    // real function.
    ASSERT_TRUE(eval("var calls = 0; jsb.onKeyDown = function () { calls++; };"));
    EventDispatcher::dispatchKeyboardEvent(key(65, KeyboardEvent::Action::PRESS));
    ASSERT_TRUE(eval("jsb.onKeyDown = function () { calls += 10; };"));
    EventDispatcher::dispatchKeyboardEvent(key(65, KeyboardEvent::Action::PRESS));
    // The first handler adds 1 and its replacement 10. A handler kept from the first event would
    // give 2.
    EXPECT_EQ(evalText("calls"), "11");
}

TEST_F(EventDispatcherTest, OneCachedObjectPerKindAndMouseFieldsCarryOver) {
    // keep stores each distinct event object once, compared by identity, and logs its JSON at
    // once, because the next event overwrites the same object.
    ASSERT_TRUE(eval(R"(
        var objs = {}, log = [];
        function keep(kind) {
            return function (e) {
                objs[kind] = objs[kind] || [];
                if (objs[kind].indexOf(e) < 0) objs[kind].push(e);
                log.push(JSON.stringify(e));
            };
        }
        var jsb = {onMouseDown: keep('mouse'), onMouseUp: keep('mouse'), onMouseMove: keep('mouse'),
                   onMouseWheel: keep('mouse'), onKeyDown: keep('key'), onKeyUp: keep('key'),
                   onResize: keep('resize')};
    )"));
    // The button value 2 is set here and must survive the WHEEL and MOVE events below, which carry
    // the default 0.
    EventDispatcher::dispatchMouseEvent(mouse(MouseEvent::Type::DOWN, 10, 20, 2));
    EventDispatcher::dispatchMouseEvent(mouse(MouseEvent::Type::UP, 11, 21, 2));
    EventDispatcher::dispatchMouseEvent(mouse(MouseEvent::Type::WHEEL, 0, -1));
    EventDispatcher::dispatchMouseEvent(mouse(MouseEvent::Type::MOVE, 30.5f, 40.25f));
    EventDispatcher::dispatchKeyboardEvent(key(13, KeyboardEvent::Action::PRESS));
    EventDispatcher::dispatchKeyboardEvent(key(13, KeyboardEvent::Action::RELEASE));
    EventDispatcher::dispatchResizeEvent(800, 600);
    EventDispatcher::dispatchResizeEvent(640, 480);

    // Two or more events of each kind produced a single object per kind.
    EXPECT_EQ(evalText("objs.mouse.length + ',' + objs.key.length + ',' + objs.resize.length"), "1,1,1");
    EXPECT_EQ(evalText("objs.mouse[0] !== objs.key[0] && objs.key[0] !== objs.resize[0]"), "true");
    // WHEEL adds the two deltas and leaves button, x and y alone. MOVE then writes x and y but not
    // the button, and the deltas from the wheel stay in the object.
    EXPECT_EQ(evalText("log.slice(0, 4).join('|')"),
              R"({"button":2,"x":10,"y":20}|{"button":2,"x":11,"y":21}|)"
              R"({"button":2,"x":11,"y":21,"wheelDeltaX":0,"wheelDeltaY":-1}|)"
              R"({"button":2,"x":30.5,"y":40.25,"wheelDeltaX":0,"wheelDeltaY":-1})");
    // Four mouse and two key events fill places 0 to 5 of the log, so the resize events start at
    // 6.
    EXPECT_EQ(evalText("log.slice(6).join('|')"), R"({"width":800,"height":600}|{"width":640,"height":480})");
}

TEST_F(EventDispatcherTest, MouseFieldsAreSetEvenWithoutAHandler) {
    // The record lands in the shared object first; a later handler sees what it left.
    ASSERT_TRUE(eval("var jsb = {}; var got;"));
    // There is no handler for this event, yet its values have to be stored.
    EventDispatcher::dispatchMouseEvent(mouse(MouseEvent::Type::DOWN, 5, 6, 1));
    ASSERT_TRUE(eval("jsb.onMouseWheel = function (e) { got = JSON.stringify(e); };"));
    // The wheel event itself brings the deltas 1 and 0; button 1 and position 5, 6 can come from
    // nowhere but the unhandled event above.
    EventDispatcher::dispatchMouseEvent(mouse(MouseEvent::Type::WHEEL, 1, 0));
    EXPECT_EQ(evalText("got"), R"({"button":1,"x":5,"y":6,"wheelDeltaX":1,"wheelDeltaY":0})");
}

TEST_F(EventDispatcherTest, TickFindsGameTickOnceAndCountsMillisecondsFromStart) {
    ASSERT_TRUE(eval("var ticks = [];"));
    EventDispatcher::dispatchTickEvent(0.016f);  // no gameTick yet: nothing, tried again
    // The name is looked up again after the miss, so a function defined after the first tick is
    // found by the next one.
    ASSERT_TRUE(eval("function gameTick(ms) { ticks.push(ms); }"));
    // The pauses give a lower bound for the times checked below, as sleep_for waits at least that
    // long.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EventDispatcher::dispatchTickEvent(0.016f);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EventDispatcher::dispatchTickEvent(0.016f);
    // Later assignments are not seen while the found function is cached.
    ASSERT_TRUE(eval("var replaced = 0; gameTick = function () { replaced++; }; forceGC();"));
    // After the reassignment and the forced collection the dispatcher's own hold is what keeps the
    // old function alive; without it this tick would call a freed object.
    EventDispatcher::dispatchTickEvent(0.016f);

    // Two ticks before the reassignment and one after it all went to the first function.
    EXPECT_EQ(evalText("ticks.length + ',' + replaced"), "3,0");
    double first = std::stod(evalText("ticks[0]"));
    double second = std::stod(evalText("ticks[1]"));
    // The script gets the time elapsed so far and not the 0.016 passed in, so the first value
    // covers the 20 ms pause.
    EXPECT_GE(first, 20.0);
    EXPECT_GE(second - first, 20.0);
    EXPECT_LT(second - first, 20000.0);  // milliseconds: 20 ms in microseconds would read 20000
    // Microsecond resolution: a whole number of microseconds.
    EXPECT_EQ(evalText("ticks.every(function (t) { return Math.abs(t * 1000 - Math.round(t * 1000)) < 1e-6; })"),
              "true");
}

TEST_F(EventDispatcherTest, TickErrorIsLoggedWithLocationAndStackAndTicksGoOn) {
    // The call to missing stands on the fourth line of main.js, which the stack check below relies
    // on, and it fails on the first tick alone.
    ASSERT_TRUE(eval("var n = 0;\nfunction gameTick() {\n  n++;\n  if (n === 1) missing();\n}", nullptr, "main.js"));
    script_test::Captured c = script_test::capture([] { EventDispatcher::dispatchTickEvent(0.016f); });
    // The location is expected as 0:0; the useful position is in the stack that follows.
    EXPECT_NE(c.err.find("E/jswrapper (274): ERROR: Uncaught ReferenceError: missing is not defined, location: "
                         "main.js:0:0\nSTACK:\n"),
              std::string::npos)
        << c.err;
    EXPECT_NE(c.err.find("STACK:\n[0]gameTick@main.js:4"), std::string::npos) << c.err;
    // The error must not make the dispatcher drop the function it found, so n reaches 2.
    EventDispatcher::dispatchTickEvent(0.016f);
    EXPECT_EQ(evalText("n"), "2");
}

TEST_F(EventDispatcherTest, PauseAndResumeReachNativeListenersThenScript) {
    installRecorders();
    std::vector<std::string> order;
    // Asking for the records inside the listener shows how far the script had got: 0 means its
    // handler had not run. The call empties the list, which does no harm as nothing is in it yet.
    int a = EventDispatcher::addCustomEventListener(EventDispatcher::EVENT_ON_PAUSE, [&](const CustomEvent& e) {
        order.push_back("first " + e.name + " " + std::to_string(seen().size()));
    });
    int b = EventDispatcher::addCustomEventListener(EventDispatcher::EVENT_ON_PAUSE,
                                                    [&](const CustomEvent& e) { order.push_back("second " + e.name); });
    int c = EventDispatcher::addCustomEventListener(EventDispatcher::EVENT_ON_RESUME,
                                                    [&](const CustomEvent& e) { order.push_back(e.name); });
    EventDispatcher::dispatchOnPauseEvent();
    // The handler got no argument, so the record is the bare name.
    EXPECT_EQ(seen(), std::vector<std::string>{"onPause"});
    EventDispatcher::dispatchOnResumeEvent();
    EXPECT_EQ(seen(), std::vector<std::string>{"onResume"});
    // The script had not run its handler yet when the first listener ran.
    EXPECT_EQ(order, (std::vector<std::string>{"first event_on_pause 0", "second event_on_pause", "event_on_resume"}));
    // The listeners capture this test's locals by reference and would outlive them if they were
    // not removed.
    EventDispatcher::removeCustomEventListener(EventDispatcher::EVENT_ON_PAUSE, a);
    EventDispatcher::removeCustomEventListener(EventDispatcher::EVENT_ON_PAUSE, b);
    EventDispatcher::removeCustomEventListener(EventDispatcher::EVENT_ON_RESUME, c);
}

TEST_F(EventDispatcherTest, CachedObjectsAreReleasedBeforeCleanupAndMadeAfreshAfterRestart) {
    // The key handler leaves a mark on the event object, which later shows whether the same object
    // is still in use.
    ASSERT_TRUE(eval("var jsb = {onKeyDown: function (e) { e.mark = 1; }}; function gameTick() {}"));
    // One event of each kind and one tick make the dispatcher hold four objects: three event
    // objects and gameTick.
    EventDispatcher::dispatchKeyboardEvent(key(65, KeyboardEvent::Action::PRESS));
    EventDispatcher::dispatchMouseEvent(mouse(MouseEvent::Type::MOVE, 1, 2));
    EventDispatcher::dispatchResizeEvent(1, 2);
    EventDispatcher::dispatchTickEvent(0.0f);

    // The count is taken right before destroy, so the difference is due to that call alone.
    int32_t before = se::Object::getAliveObjectCount();
    EventDispatcher::destroy();
    // The three event objects and the held gameTick are gone.
    EXPECT_EQ(se::Object::getAliveObjectCount(), before - 4);

    // A full restart: the hook runs, and the new generation gets new objects.
    EventDispatcher::dispatchKeyboardEvent(key(65, KeyboardEvent::Action::PRESS));
    // The key object made just above is still held when cleanup begins, so this restart also
    // covers releasing it through the hook. The register callback has to be added again before the
    // start.
    script_test::capture([&] {
        engine->cleanup();
        EventDispatcher::init();
        engine->addRegisterCallback(register_all_test);
        ASSERT_TRUE(engine->start());
    });
    // The new script context has none of the old globals, so the handlers are defined again.
    ASSERT_TRUE(
        eval("var got = []; var jsb = {onKeyDown: function (e) { got.push('mark' in e, e.keyCode); }};"
             "function gameTick(ms) { got.push(ms < 1000); }"));
    EventDispatcher::dispatchKeyboardEvent(key(66, KeyboardEvent::Action::PRESS));
    EventDispatcher::dispatchTickEvent(0.0f);
    // The first value is false because the new event object carries no mark from before the
    // restart; then come the key code 66 and a tick time below one second.
    EXPECT_EQ(evalText("got.join()"), "false,66,true");
}

TEST_F(EventDispatcherTest, NothingReachesScriptWhileTheEngineIsDown) {
    ASSERT_TRUE(eval("var jsb = {onKeyDown: function () {}}"));
    // From here to the restart at the end no script may run, so the events below must be dropped
    // before they touch the engine.
    script_test::capture([&] { engine->cleanup(); });
    int calls = 0;
    int id =
        EventDispatcher::addCustomEventListener(EventDispatcher::EVENT_ON_PAUSE, [&](const CustomEvent&) { ++calls; });
    EventDispatcher::dispatchKeyboardEvent(key(65, KeyboardEvent::Action::PRESS));
    EventDispatcher::dispatchMouseEvent(mouse(MouseEvent::Type::DOWN, 1, 2));
    EventDispatcher::dispatchResizeEvent(3, 4);
    EventDispatcher::dispatchTickEvent(0.0f);
    EventDispatcher::dispatchOnPauseEvent();  // native listeners still hear it
    // Pause is the one event here with a native listener, and it is called exactly once.
    EXPECT_EQ(calls, 1);
    EventDispatcher::removeCustomEventListener(EventDispatcher::EVENT_ON_PAUSE, id);
    // The engine is started again so that the fixture's teardown finds it running, as SetUp left
    // it.
    script_test::capture([&] {
        engine->addRegisterCallback(register_all_test);
        engine->start();
    });
}

// Custom events are purely native, so this test uses no fixture and starts no engine.
TEST(EventDispatcher, CustomListenersAddRemoveAndDispatch) {
    std::vector<std::string> calls;
    // The tag is copied into the listener because the parameter is gone once this factory returns,
    // while calls is the shared list and is captured by reference.
    auto listener = [&](const std::string& tag) {
        return [&calls, tag](const CustomEvent& e) { calls.push_back(tag + ":" + e.name); };
    };
    int a = EventDispatcher::addCustomEventListener("ev", listener("a"));
    int b = EventDispatcher::addCustomEventListener("ev", listener("b"));
    int c = EventDispatcher::addCustomEventListener("other", listener("c"));
    // Ids rise by one with each add, across all names, and 0 is not handed out, so it can stand
    // for no listener.
    EXPECT_NE(a, 0);
    EXPECT_EQ(b, a + 1);
    EXPECT_EQ(c, b + 1);

    // Listeners run in the order they were added, and the one for the other name is not called.
    EventDispatcher::dispatchCustomEvent(CustomEvent("ev"));
    EXPECT_EQ(calls, (std::vector<std::string>{"a:ev", "b:ev"}));

    // Unknown names, a wrong name for the id, id 0, a second removal: nothing happens.
    calls.clear();
    EventDispatcher::removeCustomEventListener("", a);
    EventDispatcher::removeCustomEventListener("ev", 0);
    EventDispatcher::removeCustomEventListener("nope", a);
    EventDispatcher::removeCustomEventListener("other", a);
    EventDispatcher::dispatchCustomEvent(CustomEvent("ev"));
    EXPECT_EQ(calls, (std::vector<std::string>{"a:ev", "b:ev"}));

    calls.clear();
    // The second removal finds nothing, and b must stay registered.
    EventDispatcher::removeCustomEventListener("ev", a);
    EventDispatcher::removeCustomEventListener("ev", a);
    EventDispatcher::dispatchCustomEvent(CustomEvent("ev"));
    EventDispatcher::dispatchCustomEvent(CustomEvent("nobody"));
    EXPECT_EQ(calls, (std::vector<std::string>{"b:ev"}));

    // Removing the last listener of a name, then adding again: works like new.
    EventDispatcher::removeCustomEventListener("ev", b);
    calls.clear();
    EventDispatcher::dispatchCustomEvent(CustomEvent("ev"));
    EXPECT_TRUE(calls.empty());
    int d = EventDispatcher::addCustomEventListener("ev", listener("d"));
    EventDispatcher::dispatchCustomEvent(CustomEvent("ev"));
    EXPECT_EQ(calls, (std::vector<std::string>{"d:ev"}));
    // The list is static, so what is left here would be called in later tests, with a reference to
    // a vector that no longer exists.
    EventDispatcher::removeCustomEventListener("ev", d);
    EventDispatcher::removeCustomEventListener("other", c);
}

TEST(EventDispatcher, ListenersMayChangeTheListWhileADispatchRuns) {
    std::vector<std::string> calls;
    // The ids are declared first because the listeners capture them by reference; each gets its
    // value when its add returns, before any dispatch reads it.
    int self = 0, victim = 0, adder = 0, added = 0;
    // A listener that removes itself keeps its captures until its call has returned.
    std::string tag = "self-with-a-long-enough-capture-to-live-on-the-heap";
    // The tag is captured by copy, so it lives inside the listener. Its text is read after the
    // removal, which would be a read of freed memory if removing destroyed the listener at once.
    self = EventDispatcher::addCustomEventListener("ev", [&calls, &self, tag](const CustomEvent&) {
        EventDispatcher::removeCustomEventListener("ev", self);
        calls.push_back(tag);
    });
    // Removes the listener after it, which must then not be called.
    EventDispatcher::addCustomEventListener("ev", [&](const CustomEvent&) {
        calls.push_back("remover");
        EventDispatcher::removeCustomEventListener("ev", victim);
    });
    // The victim is added after the remover, so in the first dispatch it is removed before its
    // turn comes.
    victim = EventDispatcher::addCustomEventListener("ev", [&](const CustomEvent&) { calls.push_back("victim"); });
    // Adds a listener, which is first called by the next dispatch.
    adder = EventDispatcher::addCustomEventListener("ev", [&](const CustomEvent&) {
        calls.push_back("adder");
        // The id is nonzero after the first time, so later dispatches do not add further
        // listeners.
        if (!added)
            added =
                EventDispatcher::addCustomEventListener("ev", [&](const CustomEvent&) { calls.push_back("added"); });
    });

    EventDispatcher::dispatchCustomEvent(CustomEvent("ev"));
    // The new listener is missing from this round although it was added while the round ran.
    EXPECT_EQ(calls, (std::vector<std::string>{tag, "remover", "adder"}));
    calls.clear();
    EventDispatcher::dispatchCustomEvent(CustomEvent("ev"));
    // The first listener and the victim are gone. The remover tries its removal again, which has
    // no effect.
    EXPECT_EQ(calls, (std::vector<std::string>{"remover", "adder", "added"}));

    // A listener that empties the whole name during a dispatch.
    calls.clear();
    int ids[] = {adder, added, 0};
    ids[2] = EventDispatcher::addCustomEventListener("ev", [&](const CustomEvent&) {
        calls.push_back("clear");
        // Ids count up, so the range from 1 to this listener's own id reaches all those added
        // before it, including the remover, whose id was not kept. It also removes itself while it
        // is running.
        for (int id = 1; id <= ids[2]; ++id) EventDispatcher::removeCustomEventListener("ev", id);
    });
    EventDispatcher::dispatchCustomEvent(CustomEvent("ev"));
    // The clearing listener was added last, so the other three have had their turn before the list
    // is emptied.
    EXPECT_EQ(calls, (std::vector<std::string>{"remover", "adder", "added", "clear"}));
    calls.clear();
    EventDispatcher::dispatchCustomEvent(CustomEvent("ev"));
    EXPECT_TRUE(calls.empty());
}

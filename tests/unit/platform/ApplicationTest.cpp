// The application object and its frame loop, run for real against the test's X server,
// with the runtime seams observed. Tests that need a window skip without a display.
#include "app/RuntimeSeamTable.h"
#include "base/Scheduler.h"
#include "os/OS.h"
#include "platform/Application.h"
#include "platform/GLView.h"
#include "platform/RuntimeSeams.h"
#include "scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "scripting/js-bindings/jswrapper/v8/Value.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using orvel::Application;

// Every seam call in order ("name" or "name detail"), plus reactions keyed by call name.
struct SeamLog {
    // TestApp adds its own onLaunchFinished entries here, so launches and seam calls share one
    // order.
    std::vector<std::string> calls;
    std::map<std::string, std::function<void(const std::string&)>> reactions;

    // The observer keeps a pointer to this object, so a SeamLog must stay where it is and is
    // declared before the application that reports to it.
    SeamLog() {
        orvel::installRuntimeSeams();
        orvel::seams::testing::setObserver([this](const char* call, const std::string& detail) {
            // The call is recorded before its reaction runs, so seam calls made by the reaction
            // come after it in the list.
            calls.push_back(detail.empty() ? std::string(call) : std::string(call) + " " + detail);
            auto it = reactions.find(call);
            if (it != reactions.end()) it->second(detail);
        });
    }
    // Removes the observer before the members it writes to are gone.
    ~SeamLog() { orvel::seams::testing::setObserver(nullptr); }

    // Matches by prefix, so "dispatchTickEvent" also counts "dispatchTickEvent dt=0.5"; each match
    // adds one.
    int count(const std::string& prefix) const {
        int n = 0;
        for (const std::string& c : calls) n += c.compare(0, prefix.size(), prefix) == 0;
        return n;
    }
    std::vector<float> ticks() const {
        std::vector<float> dts;
        for (const std::string& c : calls) {
            // The prefix is 21 characters long, so the number starts at index 21:
            // "dispatchTickEvent dt=0.5" yields 0.5.
            if (c.compare(0, 21, "dispatchTickEvent dt=") == 0) dts.push_back(std::strtof(c.c_str() + 21, nullptr));
        }
        return dts;
    }
};

// An application whose launch is steered by the test: it logs the launch, runs an optional hook
// and returns a result the test can change before run().
class TestApp : public Application {
public:
    // The log is borrowed, not owned, and has to outlive the application.
    TestApp(SeamLog* log) : Application("Orvel Game", 512, 768), _log(log) {}
    bool onLaunchFinished() override {
        _log->calls.push_back("onLaunchFinished");
        if (duringLaunch) duringLaunch();
        return launchResult;
    }
    // Checks the view before asking it for its window, since either can be missing without a
    // display.
    bool hasWindow() const { return getView() && getView()->getWindow(); }
    bool launchResult = true;
    // Runs inside onLaunchFinished, as main.js's top level does.
    std::function<void()> duringLaunch;

private:
    SeamLog* _log;
};

// The calls of one launch, in order. A restart repeats exactly these, so the tests compare both
// the first launch and relaunches with it.
const std::vector<std::string> kLaunch = {
    "cleanupScriptEngine", "initEventDispatcher", "resetGLState", "addRegisterCallback set", "onLaunchFinished",
};

// Clamps to the end of the list: from 1 with n 5 in a list of three gives the last two. A start
// past the end gives an empty list, which also covers size() - 3 wrapping around when fewer than
// three calls were logged; the comparison then fails instead of reading out of bounds.
std::vector<std::string> slice(const std::vector<std::string>& v, size_t from, size_t n) {
    if (from >= v.size()) return {};
    return std::vector<std::string>(v.begin() + from, v.begin() + std::min(v.size(), from + n));
}

}  // namespace

TEST(Application, LaunchesTicksAndEndsAfterTheTurnThatClosed) {
    SeamLog log;
    {
        TestApp app(&log);
        if (!app.hasWindow()) GTEST_SKIP() << "needs a display";
        EXPECT_EQ(Application::getInstance(), &app);
        EXPECT_EQ(app.getViewSize().width, 512.0f);
        EXPECT_EQ(app.getViewSize().height, 768.0f);

        int ticks = 0;
        log.reactions["dispatchTickEvent"] = [&](const std::string&) {
            // Closing inside a tick does not cut the turn short: the fifth pumpMessageLoop is
            // still expected below.
            if (++ticks == 5) app.close();
        };
        EXPECT_EQ(app.run(), 0);
        EXPECT_EQ(ticks, 5);
    }
    // Checked outside the inner scope, because the instance is cleared and the last teardown calls
    // are certain to be logged only once the application is destroyed.
    EXPECT_EQ(Application::getInstance(), nullptr);

    // These two calls come once per application, ahead of the launch sequence; a relaunch does not
    // repeat them.
    std::vector<std::string> expected = {"initEventDispatcher", "createScriptEngine"};
    expected.insert(expected.end(), kLaunch.begin(), kLaunch.end());
    EXPECT_EQ(slice(log.calls, 0, expected.size()), expected);
    EXPECT_EQ(log.count("dispatchTickEvent"), 5);
    // Script finalizers get their turn once per frame.
    EXPECT_EQ(log.count("pumpMessageLoop"), 5);
    EXPECT_EQ(slice(log.calls, log.calls.size() - 3, 3),
              (std::vector<std::string>{"endAudioEngine", "destroyEventDispatcher", "destroyScriptEngine"}));
}

TEST(Application, RestartFromTickRelaunchesWithTimersAndQueueCleared) {
    SeamLog log;
    TestApp app(&log);
    if (!app.hasWindow()) GTEST_SKIP() << "needs a display";

    int ticks = 0, timerFired = 0, queuedRan = 0, workerRan = 0;
    // Only its address matters: it is the key the timer is registered under.
    int target = 0;
    log.reactions["dispatchTickEvent"] = [&](const std::string&) {
        ++ticks;
        auto scheduler = Application::getScheduler();
        // The worker is joined within the tick, so its function is queued before the frame goes
        // on. The function itself runs on the application's thread, which is why a plain int is
        // enough for the count.
        if (ticks == 1) {
            // Queued from a worker: runs at the end of the next frame's update.
            std::thread([&] { scheduler->performFunctionInMainThread([&] { ++workerRan; }); }).join();
        } else if (ticks == 2) {
            // The timer and the queued function are both added just before the restart in the same
            // tick. Neither may run afterwards, though ticks 3 and 4 still follow.
            scheduler->schedule([&](float) { ++timerFired; }, &target, 0.0f, false, "t");
            scheduler->performFunctionInMainThread([&] { ++queuedRan; });
            app.restartVM();
        } else if (ticks == 4) {
            // The count goes on across the restart: ticks 1 and 2 belong to the first launch, 3
            // and 4 to the second.
            app.close();
        }
    };
    app.run();

    EXPECT_EQ(workerRan, 1);
    EXPECT_EQ(timerFired, 0);
    EXPECT_EQ(queuedRan, 0);
    EXPECT_EQ(log.count("onLaunchFinished"), 2);
    // The relaunch comes right after the frame that asked for it.
    size_t second = 0;
    // Finds the index of the second tick; seen grows only on tick entries because the comparison
    // comes first. The entry after it is that frame's message pump, and the relaunch starts two
    // entries after it.
    for (size_t i = 0, seen = 0; i < log.calls.size(); ++i) {
        if (log.calls[i].compare(0, 17, "dispatchTickEvent") == 0 && ++seen == 2) second = i;
    }
    EXPECT_EQ(slice(log.calls, second + 1, 1), std::vector<std::string>{"pumpMessageLoop"});
    EXPECT_EQ(slice(log.calls, second + 2, kLaunch.size()), kLaunch);
}

// A restart asked for while the start-up scripts run (main.js's top level, or a handler
// called inside it) relaunches once they are done, before any frame.
TEST(Application, RestartAskedWhileTheScriptsLaunchRelaunchesAfterThem) {
    SeamLog log;
    TestApp app(&log);
    if (!app.hasWindow()) GTEST_SKIP() << "needs a display";

    int launches = 0;
    app.duringLaunch = [&] {
        // Only the first launch asks, otherwise each relaunch would ask for another and no frame
        // would come.
        if (++launches == 1) app.restartVM();
    };
    int ticks = 0;
    log.reactions["dispatchTickEvent"] = [&](const std::string&) {
        if (++ticks == 2) app.close();
    };
    app.run();

    EXPECT_EQ(launches, 2);
    EXPECT_EQ(log.count("onLaunchFinished"), 2);
    // Both launches come before the first frame.
    std::vector<std::string> order;
    // Reduces the log to launches and frames, so the other seam calls between them do not matter.
    for (const std::string& call : log.calls) {
        if (call == "onLaunchFinished") order.push_back("launch");
        if (call.compare(0, 17, "dispatchTickEvent") == 0) order.push_back("frame");
    }
    EXPECT_EQ(slice(order, 0, 3), (std::vector<std::string>{"launch", "launch", "frame"}));
}

TEST(Application, RestartDuringPollingSleepsAndRelaunchesWithoutAFrame) {
    SeamLog log;
    TestApp app(&log);
    if (!app.hasWindow()) GTEST_SKIP() << "needs a display";

    int ticks = 0;
    int64_t restartAt = 0, relaunchAt = 0;
    bool restarted = false;
    log.reactions["dispatchTickEvent"] = [&](const std::string&) {
        ++ticks;
        // Only asks for the new size; the resize callback comes later, when events are polled, and
        // the restart happens there.
        if (ticks == 1) glfwSetWindowSize(app.getView()->getWindow(), 600, 500);
        // Waits for the restart as well as the tick count, since the window system may deliver the
        // resize some frames later.
        if (restarted && ticks >= 3) app.close();
    };
    // The resize callback runs while input is polled: a script handler restarting there.
    log.reactions["dispatchResizeEvent"] = [&](const std::string&) {
        // One restart is enough; a further resize event must not start another.
        if (restarted) return;
        restarted = true;
        restartAt = orvel::os::counterNow();
        app.restartVM();
    };
    log.reactions["cleanupScriptEngine"] = [&](const std::string&) {
        // The first launch also cleans up the engine, so only the first cleanup after the restart
        // request is timed.
        if (restarted && !relaunchAt) relaunchAt = orvel::os::counterNow();
    };
    app.run();

    ASSERT_TRUE(restarted);
    size_t resize = 0;
    for (size_t i = 0; i < log.calls.size(); ++i) {
        if (log.calls[i].compare(0, 19, "dispatchResizeEvent") == 0) resize = i;
    }
    EXPECT_EQ(log.calls[resize], "dispatchResizeEvent width=600 height=500");
    // The launch follows the resize directly, with no tick or message pump between them.
    EXPECT_EQ(slice(log.calls, resize + 1, kLaunch.size()), kLaunch);
    // The counter is in nanoseconds: 16 * 1000000 is 16 ms, the least time between the request and
    // the relaunch.
    EXPECT_GE(relaunchAt - restartAt, 16 * 1000000LL);
    // The view keeps the size from the resize; the relaunch does not bring back 512 by 768.
    EXPECT_EQ(app.getViewSize().width, 600.0f);
    EXPECT_EQ(app.getViewSize().height, 500.0f);
}

TEST(Application, FailedLaunchEndsTheLoop) {
    SeamLog log;
    TestApp app(&log);
    if (!app.hasWindow()) GTEST_SKIP() << "needs a display";
    // Set after construction, which works because the launch happens inside run().
    app.launchResult = false;
    app.run();
    EXPECT_EQ(log.count("onLaunchFinished"), 1);
    EXPECT_EQ(log.count("dispatchTickEvent"), 0);
}

TEST(ApplicationDeathTest, WithoutAWindowTheLoopEndsAtOnceWithStatusOne) {
    // The threadsafe style runs the test anew in a child process, so the removed display variables
    // do not affect the tests that follow.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            SeamLog log;
            TestApp app(&log);
            const int status = app.run();
            _exit(!app.hasWindow() && log.count("onLaunchFinished") == 0 ? status : 2);
        },
        ::testing::ExitedWithCode(1), "");
}

// Sleeps of the thread that runs the application, from the observer of every sleep.
std::thread::id gAppThread;
// Atomic because the observer sees sleeps from every thread. The thread id beside it is a plain
// variable, so it is set before the observer is installed.
std::atomic<int> gAppThreadSleeps{0};
void countAppThreadSleeps(int64_t) {
    if (std::this_thread::get_id() == gAppThread) gAppThreadSleeps.fetch_add(1);
}

TEST(Application, FrameRateTakesEffectOnTheNextTurn) {
    // A rate waits between frames; zero or less draws a frame every turn and never sleeps
    // (what the run loop does, not how long a loaded machine takes to do it).
    struct Case {
        int fps;
        float minDt;  // no frame comes before the interval
        bool sleeps;
    };
    const Case cases[] = {
        {30, 1.0f / 30 - 1e-6f, true},
        {120, 1.0f / 120 - 1e-6f, true},
        {0, 0.0f, false},
        {-5, 0.0f, false},
    };
    // The test's own thread calls run(), so its sleeps are the run loop's.
    gAppThread = std::this_thread::get_id();
    orvel::os::testing::setSleepObserver(countAppThreadSleeps);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fps);
        SeamLog log;
        TestApp app(&log);
        if (!app.hasWindow()) GTEST_SKIP() << "needs a display";
        int ticks = 0;
        int sleeps = 0;
        log.reactions["dispatchTickEvent"] = [&](const std::string&) {
            ++ticks;
            // The rate changes in tick 2 and the sleep count restarts in tick 3, after the turn
            // that picks up the new rate. Reading it in tick 23 covers the 20 turns between.
            if (ticks == 2) app.setPreferredFramesPerSecond(c.fps);
            if (ticks == 3) gAppThreadSleeps.store(0);
            if (ticks == 23) {
                sleeps = gAppThreadSleeps.load();
                app.close();
            }
        };
        app.run();
        std::vector<float> dts = log.ticks();
        ASSERT_EQ(dts.size(), 23u);
        // Index 3 is the fourth tick, the first whose whole interval lies after the count
        // restarted. At 30 frames per second each delta must be at least about 0.0333 s, less a
        // microsecond for rounding.
        for (size_t i = 3; i < dts.size(); ++i) EXPECT_GE(dts[i], c.minDt) << "frame " << i;
        // Asks only whether the loop slept at all, since the number of sleeps can vary with the
        // machine's load.
        EXPECT_EQ(sleeps > 0, c.sleeps) << sleeps << " sleeps in 20 frames";
    }
    orvel::os::testing::setSleepObserver(nullptr);
}

TEST(Application, CanvasSizeGoesToScriptAndViewport) {
    SeamLog log;
    TestApp app(&log);
    if (!app.hasWindow()) GTEST_SKIP() << "needs a display";
    // Drops the calls made during construction, so the whole list can be compared with the two
    // expected calls.
    log.calls.clear();
    // Works without run() having been called: the size comes from the application's view, not from
    // a launched script.
    EXPECT_TRUE(Application::applyCanvasSize(nullptr));
    EXPECT_EQ(log.calls, (std::vector<std::string>{
                             "evalString window.innerWidth = 512; window.innerHeight = 768;",
                             "setViewport x=0 y=0 width=512 height=768",
                         }));
    EXPECT_EQ(app.getView()->getPixelRatio(), 1.0f);
    EXPECT_GE(app.getMainFBO(), 0);
}

// A launch like the game's: the engine starts (running the canvas-size callback) and a
// script defines gameTick.
class ScriptApp : public Application {
public:
    ScriptApp() : Application("Orvel Game", 512, 768) {}
    bool onLaunchFinished() override {
        // The engine has to start first: the script below needs it, and reads the
        // window.innerWidth set during that start.
        started = orvel::seams::startScriptEngine();
        // Evaluating this again after a restart sets ticks back to 0, so the numbers seen by the
        // test show which launch a frame belongs to.
        orvel::seams::evalString("var ticks = 0, size = window.innerWidth; function gameTick() { ticks++; }");
        return true;
    }
    bool started = false;
};

TEST(Application, ScriptEngineComesAndGoesWithEachApplication) {
    // V8 itself is set up once per process; each application makes and destroys its own
    // engine, and a restart cleans it up and starts it again.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        SeamLog log;
        ScriptApp app;
        if (!app.getView() || !app.getView()->getWindow()) GTEST_SKIP() << "needs a display";
        // Both belong to one round, so the second application starts again with an empty list and
        // frame 1.
        std::vector<std::string> seen;
        int frames = 0;
        log.reactions["dispatchTickEvent"] = [&](const std::string&) {
            // Before this frame's tick: the script has ticked once per earlier frame since its start.
            se::Value v;
            se::ScriptEngine::getInstance()->evalString("ticks + ',' + size", -1, &v);
            seen.push_back(v.toStringForce());
            // The restart comes in frame 3 and the close in frame 6, giving each launch three
            // frames with the counts 0, 1 and 2.
            if (++frames == 3) app.restartVM();
            if (frames == 6) app.close();
        };
        testing::internal::CaptureStdout();
        app.run();
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(app.started);
        EXPECT_EQ(seen, (std::vector<std::string>{"0,512", "1,512", "2,512", "0,512", "1,512", "2,512"}));
        // The log is new in each round, so this is one start for the launch and one for the
        // restart.
        EXPECT_EQ(log.count("startScriptEngine"), 2);
    }
}

// None of these queries needs a window, so this test does not skip without a display.
TEST(Application, PlatformQueries) {
    SeamLog log;
    TestApp app(&log);
    EXPECT_EQ(static_cast<int>(app.getPlatform()), 0);
    EXPECT_EQ(app.getSystemVersion(), "unknown Windows version");

    // An empty uiLanguage lets the code follow the locale. Ids are coarser than codes: nb and nn
    // share 13, and sv has the id 0 that English has while its code stays "sv".
    struct LanguageCase {
        const char* locale;
        const char* uiLanguage;
        int language;
        const char* code;
    };
    const LanguageCase cases[] = {
        {"en_US.UTF-8", "", 0, "en"},
        {"zh_CN.UTF-8", "", 1, "zh"},
        {"fr_FR", "", 2, "fr"},
        {"it_IT", "", 3, "it"},
        {"de_DE.UTF-8", "", 4, "de"},
        {"es_ES", "", 5, "es"},
        {"nl_NL", "", 6, "nl"},
        {"ru_RU", "", 7, "ru"},
        {"ko_KR", "", 8, "ko"},
        {"ja_JP", "", 9, "ja"},
        {"hu_HU", "", 10, "hu"},
        {"pt_BR", "", 11, "pt"},
        {"ar_EG", "", 12, "ar"},
        {"nb_NO", "", 13, "nb"},
        {"nn_NO", "", 13, "nn"},
        {"pl_PL", "", 14, "pl"},
        {"tr_TR", "", 15, "tr"},
        {"uk_UA", "", 16, "uk"},
        {"ro_RO", "", 17, "ro"},
        {"bg_BG", "", 18, "bg"},
        {"sv_SE", "", 0, "sv"},
        {"C", "", 0, "en"},
        {"POSIX", "", 0, "en"},
        {"C.UTF-8", "", 0, "en"},
        // The code follows the UI language, the id the locale: they may disagree.
        {"de_DE.UTF-8", "fr_FR", 4, "fr"},
    };
    for (const LanguageCase& c : cases) {
        SCOPED_TRACE(c.locale);
        // The application already exists when the locale changes, so both queries must look it up
        // at the call and not keep a value from construction.
        orvel::os::testing::setLocale(c.locale, c.uiLanguage);
        EXPECT_EQ(static_cast<int>(app.getCurrentLanguage()), c.language);
        EXPECT_EQ(app.getCurrentLanguageCode(), c.code);
    }
    // Empty strings undo the override for the tests that follow.
    orvel::os::testing::setLocale("", "");

    std::vector<std::string> opened;
    // Records the address and reports success in place of the system's opener, so no program is
    // started.
    orvel::os::testing::setUrlOpener([&](const std::string& url) {
        opened.push_back(url);
        return true;
    });
    EXPECT_TRUE(app.openURL("https://example.org/a?b=c"));
    EXPECT_FALSE(app.openURL("file:///etc/passwd"));
    EXPECT_FALSE(app.openURL("--help"));
    orvel::os::testing::setUrlOpener(nullptr);
    // The file URL and the text that looks like a command-line option were refused before the
    // opener was reached, not merely reported as failed.
    EXPECT_EQ(opened, std::vector<std::string>{"https://example.org/a?b=c"});
}

// Most codes are the plain key's number. Keypad digits add 10000 (KP_0 is 10000 + 48), while
// keypad enter and the right-hand shift, control and alt add 20000 to the code of their
// counterpart (right shift is 20000 + 16). The super keys do not follow this: left is 91 and right
// is 93.
TEST(GLView, KeyCodeTable) {
    struct Case {
        int glfwKey;
        int32_t code;
    };
    const Case cases[] = {
        {GLFW_KEY_SPACE, 32},
        {GLFW_KEY_0, 48},
        {GLFW_KEY_9, 57},
        {GLFW_KEY_A, 65},
        {GLFW_KEY_Z, 90},
        {GLFW_KEY_APOSTROPHE, 222},
        {GLFW_KEY_COMMA, 188},
        {GLFW_KEY_MINUS, 189},
        {GLFW_KEY_PERIOD, 190},
        {GLFW_KEY_SLASH, 191},
        {GLFW_KEY_SEMICOLON, 186},
        {GLFW_KEY_EQUAL, 187},
        {GLFW_KEY_LEFT_BRACKET, 219},
        {GLFW_KEY_BACKSLASH, 220},
        {GLFW_KEY_RIGHT_BRACKET, 221},
        {GLFW_KEY_GRAVE_ACCENT, 192},
        {GLFW_KEY_ESCAPE, 27},
        {GLFW_KEY_ENTER, 13},
        {GLFW_KEY_TAB, 9},
        {GLFW_KEY_BACKSPACE, 8},
        {GLFW_KEY_DELETE, 46},
        {GLFW_KEY_RIGHT, 39},
        {GLFW_KEY_LEFT, 37},
        {GLFW_KEY_DOWN, 40},
        {GLFW_KEY_UP, 38},
        {GLFW_KEY_PAGE_UP, 33},
        {GLFW_KEY_PAGE_DOWN, 34},
        {GLFW_KEY_HOME, 36},
        {GLFW_KEY_END, 35},
        {GLFW_KEY_CAPS_LOCK, 20},
        {GLFW_KEY_NUM_LOCK, 12},
        {GLFW_KEY_F1, 112},
        {GLFW_KEY_F13, 124},
        {GLFW_KEY_KP_0, 10048},
        {GLFW_KEY_KP_5, 10053},
        {GLFW_KEY_KP_9, 10057},
        {GLFW_KEY_KP_DECIMAL, 110},
        {GLFW_KEY_KP_DIVIDE, 111},
        {GLFW_KEY_KP_MULTIPLY, 106},
        {GLFW_KEY_KP_SUBTRACT, 109},
        {GLFW_KEY_KP_ADD, 107},
        {GLFW_KEY_KP_ENTER, 20013},
        {GLFW_KEY_LEFT_SHIFT, 16},
        {GLFW_KEY_LEFT_CONTROL, 17},
        {GLFW_KEY_LEFT_ALT, 18},
        {GLFW_KEY_LEFT_SUPER, 91},
        {GLFW_KEY_RIGHT_SHIFT, 20016},
        {GLFW_KEY_RIGHT_CONTROL, 20017},
        {GLFW_KEY_RIGHT_ALT, 20018},
        {GLFW_KEY_RIGHT_SUPER, 93},
        {GLFW_KEY_MENU, 20093},
        // No code: insert, scroll lock, print screen, pause, F14-F25, keypad equal, world, unknown.
        {GLFW_KEY_INSERT, -1},
        {GLFW_KEY_SCROLL_LOCK, -1},
        {GLFW_KEY_PRINT_SCREEN, -1},
        {GLFW_KEY_PAUSE, -1},
        {GLFW_KEY_F14, -1},
        {GLFW_KEY_F25, -1},
        {GLFW_KEY_KP_EQUAL, -1},
        {GLFW_KEY_WORLD_1, -1},
        {GLFW_KEY_WORLD_2, -1},
        {GLFW_KEY_UNKNOWN, -1},
        {1000, -1},
    };
    for (const Case& c : cases) {
        // mapKeyCode is static and needs no view. GLFW_KEY_UNKNOWN is negative and 1000 lies past
        // GLFW's last key, so both ends of the range must give -1 too.
        EXPECT_EQ(orvel::GLView::mapKeyCode(c.glfwKey), c.code) << "GLFW key " << c.glfwKey;
    }
}

// The hot-update classes on jsb through real script calls: constructors and create, the
// binding's error lines (logged, never thrown), the objects handed back, and the three
// stored functions: the event callback with the manager as `this`, the verify callback
// read by its truth (a throwing one refuses), and the version compare read as an int.
// Downloads come from nginx on loopback (tests/peers); the test thread drives the
// scheduler as the frame loop does.
#include "ExpectedLogLines.h"
#include "ScriptTestHarness.h"
#include "TempDir.h"
#include "peers/PeerBench.h"

#include "SchedulerPump.h"
#include "base/AutoreleasePool.h"
#include "base/Scheduler.h"
#include "hotupdate/AssetsManagerEx.h"
#include "platform/Application.h"
#include "platform/FileUtils.h"
#include "scripting/js-bindings/jswrapper/v8/NativePtrToObjectMap.h"
#include "scripting/js-bindings/jswrapper/v8/Object.h"
#include "scripting/js-bindings/manual/jsb_classtype.h"
#include "scripting/js-bindings/manual/jsb_orvel_extension_manual.h"

#include <gmock/gmock.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

using script_test::Captured;
using script_test::ScriptTest;
using testing::HasSubstr;

namespace {

const loglines::Source kAuto("scripting/js-bindings/auto/jsb_orvel_extension_auto");

// Without ORVEL_TEST_DATA the path is relative, tests/data/../tools/hotupdate_fixture.py, so the
// tests must then run from the folder that holds tests.
std::string fixtureTool() {
    const char* data = std::getenv("ORVEL_TEST_DATA");
    return std::string(data ? data : "tests/data") + "/../tools/hotupdate_fixture.py";
}

// The nginx server and its folder live for the whole suite, while the script engine, scheduler and
// temporary folder are new for each test. Script calls go through the base class; whatever the
// managers leave for a later frame happens only when pumpUntil updates the private scheduler.
class HotUpdateBinding : public ScriptTest {
protected:
    // The folder is made first because its path goes on the server's command line. All tests
    // publish into this one folder, so each name given to serve must be used once only.
    static void SetUpTestSuite() {
        www() = new testutil::TempDir();
        ASSERT_TRUE(bench().start("--no-python --www " + testutil::quote(www()->path())));
    }
    static void TearDownTestSuite() {
        // The server stops before the folder it serves from is deleted.
        bench().stop();
        delete www();
    }
    static orvel_test::PeerBench& bench() {
        static orvel_test::PeerBench instance;
        return instance;
    }
    // This returns a reference to the pointer, so SetUpTestSuite can assign through the call.
    static testutil::TempDir*& www() {
        static testutil::TempDir* folder = nullptr;
        return folder;
    }

    // The scheduler, the class type hooks and the register callback are in place before the base
    // SetUp, and the first script is evaluated after it. A binding registered later would be
    // absent from the script that the tests run.
    void SetUp() override {
        scheduler = std::make_shared<orvel::Scheduler>();
        orvel::testing::setSharedScheduler(scheduler);
        se::ScriptEngine* e = se::ScriptEngine::getInstance();
        e->addBeforeInitHook([] { JSBClassType::init(); });
        e->addAfterCleanupHook([] { JSBClassType::destroy(); });
        e->addRegisterCallback(register_all_extension);
        // FileUtils is shared by the whole process. The paths are kept from before the test body,
        // and TearDown puts them back, so a change made by one test does not reach the next.
        savedSearchPaths = orvel::FileUtils::getInstance()->getSearchPaths();
        ScriptTest::SetUp();
        // This is the manifest for tests that need no server. It names no remote manifest, and
        // serve writes over it when a test wants a real release.
        testutil::writeFile(dir / "shipped.manifest", R"({"version": "1.0.0", "packageUrl": "http://127.0.0.1:1/"})");
        // Both paths are pasted between single quotes, so a quote or backslash in the temporary
        // path would break this script. The two variables are globals that the test scripts read.
        ASSERT_TRUE(eval("var shipped = '" + dir / "shipped.manifest" + "', storage = '" + dir / "store" + "';"));
    }

    // The script side goes first, then the objects waiting in the autorelease pool. The shared
    // scheduler is withdrawn last, so it is still set while those objects are being released.
    void TearDown() override {
        ScriptTest::TearDown();
        drainPool();
        orvel::FileUtils::getInstance()->setSearchPaths(savedSearchPaths);
        orvel::testing::setSharedScheduler(nullptr);
    }

    // No frame loop runs here to empty the autorelease pool, so references parked in it stay until
    // this is called. Tests that count references or expect an object to go depend on it.
    static void drainPool() { orvel::PoolManager::getInstance()->getCurrentPool()->clear(); }

    // The EXPECT_TRUE is part of the check: a refused call must log and let the script run on, so
    // evaluation has to succeed even though the error text is not empty.
    std::string errOf(const std::string& code) {
        bool ok = false;
        Captured c = evalCaptured(code, &ok);
        EXPECT_TRUE(ok) << code << "\n" << c.err;
        return c.err;
    }

    // Frames until condition holds; collecting before each frame when asked.
    bool pumpUntil(const std::string& condition, double timeoutSeconds = 30.0, bool collectEachFrame = false) {
        // The condition is a script expression compared as text with "true", so it must give a
        // boolean. One that gives 1 would wait until the timeout.
        return testsupport::pumpFramesUntil([&] { return evalText(condition) == "true"; }, timeoutSeconds,
                                            [this, collectEachFrame](float elapsed) {
                                                // Collecting comes before the update, so an object
                                                // held by nothing is already gone when the frame's
                                                // callbacks try to use it.
                                                if (collectEachFrame) collect();
                                                // What a frame logs is captured and dropped. A test
                                                // that needs those lines must update the scheduler
                                                // itself.
                                                script_test::capture([&] { scheduler->update(elapsed); });
                                                // The pool is emptied after the update, as at the
                                                // end of a real frame.
                                                drainPool();
                                            });
    }

    // A release on the server: name -> [text, md5 or "" for the content's]; returns its URL.
    std::string serve(const std::string& name, const std::string& filesJson) {
        // The URL ends with a slash, so file names such as project.manifest are appended directly.
        const std::string base = bench().url("nginx", "/" + name + "/");
        // The release is 1.0.1 and the shipped manifest 1.0.0, so a manager that fetches it finds
        // a newer version.
        testutil::writeFile(dir / "spec.json", R"({"version": "1.0.1", "packageUrl": ")" + base +
                                                   R"(", "manifestUrl": ")" + base + R"(project.manifest", "files": )" +
                                                   filesJson + "}");
        // The tool must finish before a manager asks for the release. A non-zero exit is recorded
        // as a failure, but the test goes on.
        EXPECT_EQ(testutil::run("/usr/bin/python3 -B " + testutil::quote(fixtureTool()) + " publish " +
                                testutil::quote(www()->path() + "/" + name) + " " + testutil::quote(dir / "spec.json") +
                                " > /dev/null"),
                  0);
        // This replaces the manifest written in SetUp with one that points at the new release. A
        // manager reads the path in shipped, so it must be created after serve returns.
        testutil::writeFile(dir / "shipped.manifest",
                            R"({"version": "1.0.0", "remoteManifestUrl": ")" + base + R"(project.manifest"})");
        return base;
    }

    // This is a new folder for each test, so the store folder inside it begins without files from
    // an earlier test.
    testutil::TempDir dir;
    std::shared_ptr<orvel::Scheduler> scheduler;
    std::vector<std::string> savedSearchPaths;
};

}  // namespace

// The rows share one script context and run in order: later rows use the m, am and e that earlier
// ones declare, so they cannot be reordered or run alone.
TEST_F(HotUpdateBinding, ConstructorsAndObjectsHandedBack) {
    const struct {
        const char* expr;
        const char* result;
    } cases[] = {
        {"new jsb.Manifest().isLoaded()", "false"},
        {"new jsb.Manifest('', 'root/').isLoaded()", "false"},
        {"var m = new jsb.Manifest('{\"version\": \"2.1\", \"packageUrl\": \"http://h/p\", \"searchPaths\": [\"a\"]}',"
         " 'r/'); [m.isLoaded(), m.isVersionLoaded(), m.getVersion(), m.getPackageUrl(), m.getManifestRoot(),"
         " JSON.stringify(m.getSearchPaths())].join()",
         "true,true,2.1,http://h/p/,r/,[\"r/\",\"r/a/\"]"},
        {"m.setUpdating(1); m.isUpdating()", "true"},
        {"new jsb.Manifest(shipped).getVersion()", "1.0.0"},
        {"jsb.AssetsManager.create(shipped, storage).getState()", "1"},
        {"jsb.AssetsManager.create(shipped + '.missing', storage).getState()", "0"},
        {"var am = new jsb.AssetsManager(shipped, storage, 5); am.getState()", "1"},
        {"am.getStoragePath() === storage + '/'", "true"},
        {"am.getLocalManifest() === am.getLocalManifest() && am.getLocalManifest() instanceof jsb.Manifest", "true"},
        {"am.getRemoteManifest().isLoaded()", "false"},
        {"am.setMaxConcurrentTask(3); am.getMaxConcurrentTask()", "3"},
        {"[am.getTotalBytes(), am.getDownloadedBytes(), am.getTotalFiles(), am.getDownloadedFiles(),"
         " am.isResuming()].join()",
         "0,0,0,0,false"},
        {"var e = new jsb.EventAssetsManager('name', am, 4); [e.getEventCode(), e.getAssetsManagerEx() === am,"
         " JSON.stringify(e.getAssetId()), JSON.stringify(e.getMessage()), e.getCURLECode(), e.getCURLMCode()].join()",
         "4,true,\"\",\"\",0,0"},
        {"[isNaN(e.getPercent()), isNaN(e.getPercentByFile()), e.getTotalFiles(), e.isResuming()].join()",
         "true,true,0,false"},
        {"var lone = new jsb.EventAssetsManager('name', null, 8); [lone.getAssetsManagerEx(), lone.getDownloadedBytes(),"
         " lone.getDownloadedFiles(), lone.isResuming()].join()",
         ",0,0,false"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expr);
        EXPECT_EQ(evalText(c.expr), c.result);
    }
}

TEST_F(HotUpdateBinding, BadCallsAreLoggedAndReturnUndefined) {
    // The rows share this manager, and the check after the loop reads it again to see that a
    // refused setter changed nothing.
    ASSERT_TRUE(eval("var am = new jsb.AssetsManager(shipped, storage);"));
    // A row lists the fragments its call must log; other output is allowed. In wrongCount the
    // second number is the count passed and the third the count expected, so create(shipped) is 1
    // against 2. Calling a method on a plain {} reaches the check for a missing native object. The
    // first number is a position in the binding source, so it must follow when that source
    // changes.
    const struct {
        const char* code;
        std::vector<std::string> lines;
    } cases[] = {
        {"jsb.Manifest.prototype.getVersion.call({})",
         {kAuto.invalidNative(712, "js_extension_Manifest_getVersion"),
          kAuto.failedToInvoke(725, "js_extension_Manifest_getVersion")}},
        {"new jsb.Manifest(1, 2, 3)",
         {kAuto.wrongCountOnly(568, 3), kAuto.failedToInvoke(571, "js_extension_Manifest_constructor")}},
        {"new jsb.AssetsManager('only one')",
         {kAuto.wrongCountOnly(50, 1), kAuto.failedToInvoke(53, "js_extension_AssetsManagerEx_constructor")}},
        {"jsb.AssetsManager.create(shipped)",
         {kAuto.wrongCount(358, 1, 2), kAuto.failedToInvoke(361, "js_extension_AssetsManagerEx_create")}},
        {"am.setEventCallback()",
         {kAuto.wrongCount(316, 0, 1), kAuto.failedToInvoke(319, "js_extension_AssetsManagerEx_setEventCallback")}},
        {"am.setVerifyCallback(1, 2)",
         {kAuto.wrongCount(330, 2, 1), kAuto.failedToInvoke(333, "js_extension_AssetsManagerEx_setVerifyCallback")}},
        {"jsb.AssetsManager.prototype.setVersionCompareHandle.call({}, function () {})",
         {kAuto.invalidNative(334, "js_extension_AssetsManagerEx_setVersionCompareHandle")}},
        {"am.loadRemoteManifest(5)", {kAuto.argumentError(143, "js_extension_AssetsManagerEx_loadRemoteManifest")}},
        {"am.loadRemoteManifest(am)", {kAuto.argumentError(143, "js_extension_AssetsManagerEx_loadRemoteManifest")}},
        {"am.loadLocalManifest({}, 'x')", {kAuto.wrongCountOnly(134, 2)}},
        {"am.loadLocalManifest(1, 2, 3)", {kAuto.wrongCountOnly(134, 3)}},
        {"am.checkUpdate(1)", {kAuto.wrongCount(78, 1, 0)}},
        {"am.setMaxConcurrentTask('x')",
         {kAuto.argumentError(227, "js_extension_AssetsManagerEx_setMaxConcurrentTask")}},
        {"new jsb.EventAssetsManager('n', null)",
         {kAuto.argumentError(367, "js_extension_EventAssetsManagerEx_constructor")}},
        {"new jsb.EventAssetsManager('n', new jsb.Manifest(), 1)",
         {kAuto.argumentError(367, "js_extension_EventAssetsManagerEx_constructor")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        // Assigning to r keeps each row a single statement, and each row overwrites the result of
        // the one before.
        const std::string err = errOf("var r = " + std::string(c.code) + ";");
        for (const std::string& line : c.lines) EXPECT_THAT(err, HasSubstr(line));
    }
    // This runs after the loop, so r belongs to the last row, a refused constructor called with
    // new. Both undefined and an empty object of the class are accepted.
    EXPECT_EQ(evalText("r === undefined || r instanceof jsb.EventAssetsManager"), "true");
    // The refused setMaxConcurrentTask('x') must leave the value as it was, 32, since nothing else
    // in this test sets it.
    EXPECT_EQ(evalText("am.getMaxConcurrentTask()"), "32");
}

// All answers are tried in one update: the release holds a file for each answer and one whose
// verify function throws, and the files reported with event 7 show which answers were read as a
// refusal.
TEST_F(HotUpdateBinding, VerifyAnswersAreReadByTheirTruth) {
    // One file per answer; the verify function answers by the file's path.
    const std::vector<std::pair<std::string, bool>> answers = {
        {"0", false},   {"''", false},  {"undefined", false}, {"null", false}, {"false", false},
        {"NaN", false}, {"({})", true}, {"1", true},          {"'x'", true},   {"[]", true},
    };
    // The release's file list and the script's table of answers are built side by side with the
    // same index. For i = 0 they get the file f0.txt with the text "file 0", and the key 'f0.txt'
    // with a function that returns 0.
    std::string files = "[";
    std::string table = "{";
    for (size_t i = 0; i < answers.size(); ++i) {
        // Every text is six bytes long, "file 0" to "file 9" as well as "throws". The size checked
        // on seen[0] relies on this, because any file may be verified first. An eleventh answer
        // would add "file 10", with seven bytes.
        files += (i ? ", " : "") + std::string(R"({"path": "f)") + std::to_string(i) + R"(.txt", "text": "file )" +
                 std::to_string(i) + R"("})";
        table += (i ? ", " : "") + std::string("'f") + std::to_string(i) + ".txt': function () { return " +
                 answers[i].first + "; }";
    }
    files += R"(, {"path": "thrower.txt", "text": "throws"}])";
    table += ", 'thrower.txt': function () { throw new Error('verify threw'); }}";
    // Publishing comes before the script below because it rewrites the shipped manifest that the
    // manager loads.
    serve("verify", files);
    // The script records the arguments of each verify call, counts the events whose this is the
    // manager, and collects the asset names of event 7. Nothing is judged inside the callbacks;
    // the checks read these variables afterwards.
    ASSERT_TRUE(eval("var answers = " + table +
                     ";"
                     "var am = new jsb.AssetsManager(shipped, storage), failed = [], codes = [], selves = 0, seen = [];"
                     "am.setVerifyCallback(function (path, asset) {"
                     "  seen.push([typeof path, asset.path, typeof asset.md5, asset.compressed, asset.size,"
                     "            asset.downloadState].join());"
                     "  return answers[asset.path]();"
                     "});"
                     "am.setEventCallback(function (e) {"
                     "  if (this === am) selves++;"
                     "  codes.push(e.getEventCode());"
                     "  if (e.getEventCode() === 7) failed.push(e.getAssetId());"
                     "});"
                     "am.update();"));
    // Either ending stops the wait. A run that wrongly ends with 8 then fails at once in the
    // checks below and does not use up the timeout.
    ASSERT_TRUE(pumpUntil("codes.indexOf(9) >= 0 || codes.indexOf(8) >= 0"));
    std::vector<std::string> expected;
    for (size_t i = 0; i < answers.size(); ++i) {
        if (!answers[i].second) expected.push_back("f" + std::to_string(i) + ".txt");
    }
    expected.push_back("thrower.txt");
    // Downloads may finish in any order, so both lists are sorted as text before they are
    // compared: f0.txt to f5.txt, then thrower.txt.
    std::sort(expected.begin(), expected.end());
    std::string joined;
    for (const std::string& e : expected) joined += (joined.empty() ? "" : ",") + e;
    EXPECT_EQ(evalText("failed.sort().join()"), joined);
    // Each event must have had the manager as this, and the refused files must make 9 the last
    // event.
    EXPECT_EQ(evalText("selves === codes.length && codes[codes.length - 1] === 9"), "true");
    // The name is replaced by X because which file comes first is not fixed. The rest must be the
    // same for all of them: a string path, an md5 string, not compressed, size 6 and download
    // state 1.
    EXPECT_EQ(evalText("seen[0].replace(/f\\d+|thrower/, 'X')"), "string,X.txt,string,false,6,1");
    EXPECT_EQ(evalText("am.getState()"), "13");
}

// The local version is 1.0.0 and the one offered 1.0.1. A negative answer means the local one is
// older and gives event 3; zero or more gives event 4, and so does an answer that cannot be read
// as an int.
TEST_F(HotUpdateBinding, VersionCompareIsReadAsAnInt) {
    // true is accepted as a number without a log line, while a string or an exception logs one. In
    // the last row "1.0.0" < "1.0.1" holds, so the function returns -1 and the event is 3.
    const struct {
        const char* compare;  // body of the compare function
        int code;             // the event of loadRemoteManifest
        bool logged;
    } cases[] = {
        {"return 1;", 4, false},
        {"return -1;", 3, false},
        {"return 0;", 4, false},
        {"return true;", 4, false},
        {"return 'newer';", 4, true},
        {"throw new Error('x');", 4, true},
        {"return a < b ? -1 : 1;", 3, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.compare);
        // The starting code of -1 matches no expected event, so a missing one shows. No frame is
        // pumped: loadRemoteManifest has to compare and report before it returns.
        Captured out = evalCaptured(std::string("var calls = [], code = -1;"
                                                "var am = new jsb.AssetsManager(shipped, storage, function (a, b) {"
                                                "  calls.push(a + '<>' + b); ") +
                                    c.compare +
                                    " });"
                                    "am.setEventCallback(function (e) { code = e.getEventCode(); });"
                                    "am.loadRemoteManifest(new jsb.Manifest('{\"version\": \"1.0.1\"}', 'r/'));");
        EXPECT_EQ(evalText("code"), std::to_string(c.code));
        // The handle is called exactly once, with the local version first. Swapped arguments would
        // turn the meaning of the sign round.
        EXPECT_EQ(evalText("calls.join()"), "1.0.0<>1.0.1");
        const std::string line = "lambda function : Error processing return value with type int";
        if (c.logged) {
            EXPECT_THAT(out.err, HasSubstr(kAuto.checkFailed(338, line, "lambda function")));
        } else {
            EXPECT_THAT(out.err, testing::Not(HasSubstr(line)));
        }
    }
    // A compare set later replaces the one given to the constructor; null clears it.
    EXPECT_EQ(evalText("var am2 = new jsb.AssetsManager(shipped, storage, function () { return 1; });"
                       "am2.setVersionCompareHandle(null); var got = -1;"
                       "am2.setEventCallback(function (e) { got = e.getEventCode(); });"
                       "am2.loadRemoteManifest(new jsb.Manifest('{\"version\": \"1.0.1\"}', 'r/')); got"),
              "3");
}

// The shipped manifest names no remote one, so each checkUpdate is answered inside the call. The
// count of 1 therefore comes from the first call alone, and the second is made with the callback
// cleared.
TEST_F(HotUpdateBinding, ClearedEventCallbackHearsNothing) {
    EXPECT_EQ(evalText("var heard = 0, am = new jsb.AssetsManager(shipped, storage);"
                       "am.setEventCallback(function () { heard++; }); am.checkUpdate();"
                       "am.setEventCallback(null); am.checkUpdate(); heard"),
              "1");
    // Event objects keep their record and read the manager live after the call.
    EXPECT_EQ(evalText("var kept; am.setEventCallback(function (e) { kept = e; });"
                       "am.loadRemoteManifest(new jsb.Manifest('{\"version\": \"0.1\"}', 'r/'));"
                       "am.setEventCallback(null); am = null;"
                       "[kept.getEventCode(), kept.getAssetsManagerEx().getState()].join()"),
              "4,12");
    // The script has dropped am, so only the kept event holds the manager. A collection must not
    // take it away, and its state must still read 12.
    collect();
    EXPECT_EQ(evalText("kept.getAssetsManagerEx().getState()"), "12");
}

TEST_F(HotUpdateBinding, CollectedEventsLetGoOfTheirManager) {
    // Each event holds its manager; events the script dropped, whether handed to the
    // callback or made with new, must give that hold back once they are collected.
    constexpr int kEvents = 100;
    // This is a bare pointer that adds no reference, so it does not disturb the count being
    // measured. It stays valid because the script global am keeps the manager.
    orvel::extension::AssetsManagerEx* manager = nullptr;
    {
        // The Value lives only in this block, so that it is not one more hold on the script object
        // during the measurement.
        se::Value am;
        ASSERT_TRUE(
            eval("var heard = 0, am = new jsb.AssetsManager(shipped, storage);"
                 "am.setEventCallback(function (e) { if (e.getEventCode() === 3) heard++; }); am",
                 &am));
        ASSERT_TRUE(am.isObject());
        manager = static_cast<orvel::extension::AssetsManagerEx*>(am.toObject()->getPrivateData());
    }
    ASSERT_NE(manager, nullptr);
    // References still waiting in the pool would make the starting count too high, so it is
    // emptied before this reading and again before the last one.
    drainPool();
    const unsigned held = manager->getReferenceCount();
    // loadRemoteManifest raises the first event, and the loop from 1 to 99 raises the other 99,
    // which makes 100 through the callback. The second loop makes 100 more with new, so 200 holds
    // must be given back.
    ASSERT_TRUE(
        eval("am.loadRemoteManifest(new jsb.Manifest('{\"version\": \"1.0.1\"}', 'r/'));"
             "for (var i = 1; i < " +
             std::to_string(kEvents) +
             "; i++) am.checkUpdate();"
             "for (var j = 0; j < " +
             std::to_string(kEvents) + "; j++) new jsb.EventAssetsManager('made', am, 5);"));
    // This shows that the events were really raised; without them an unchanged reference count
    // would prove nothing.
    EXPECT_EQ(evalText("heard"), std::to_string(kEvents));
    drainPool();
    // The pool is emptied before the collection, so native references are gone by the time the
    // script objects are finalized and release their manager.
    collect();
    EXPECT_EQ(manager->getReferenceCount(), held);
    EXPECT_EQ(evalText("am.getState()"), "8");
}

// One native manager has two script objects in turn here. The late finalizer of the first must not
// remove the callback that was stored through the second.
TEST_F(HotUpdateBinding, TheFinalizerOfAnObjectSetAsideLeavesTheNewerObjectsCallbacks) {
    // The manager's script object goes; an event kept by script still holds the manager.
    ASSERT_TRUE(
        eval("var kept; (function () { var am = new jsb.AssetsManager(shipped, storage);"
             "  am.setEventCallback(function (e) { kept = e; });"
             "  am.loadRemoteManifest(new jsb.Manifest('{\"version\": \"0.1\"}', 'r/')); })();"));
    // While this is in place, finalizers wait for run(), which lets the test put other work
    // between a collection and its finalizers.
    script_test::HeldFinalizers held;
    collect();
    // The old script object has been collected, so asking the kept event for its manager makes a
    // new one for the same native manager. Its callback is set while the old finalizer is still
    // waiting.
    ASSERT_TRUE(
        eval("var newer = kept.getAssetsManagerEx(), heard = [];"
             "newer.setEventCallback(function (e) { heard.push(e.getEventCode()); });"));
    held.run();
    // Version 0.1 is older than the shipped 1.0.0, so each check reports 4. Two entries show that
    // the newer callback outlived the finalizer.
    EXPECT_EQ(evalText("newer.checkUpdate(); newer.checkUpdate(); heard.join()"), "4,4");
}

// The manager and its callback refer to each other, and no script variable outside them holds
// either. They must last while work is under way, yet must not keep each other alive after it.
TEST_F(HotUpdateBinding, AManagerKeptOnlyByItsCallbackWorksOnThroughCollections) {
    // The game keeps the manager in its callback's closure alone; collections come every
    // frame. The work under way keeps it, and once that ends it goes.
    const struct {
        const char* name;
        const char* files;
        // This is the name of the manager method that starts the work, called without arguments.
        const char* start;
        int end;  // the event that ends the run
    } cases[] = {
        {"update", R"([{"path": "a.txt", "text": "a"}, {"path": "b.txt", "text": "b"},
                       {"path": "p.zip", "zip": {"p/x.txt": "x"}}])",
         "update", 8},
        {"failing", R"([{"path": "a.txt", "text": "a"}, {"path": "c.txt", "text": "c", "md5": "0badf00d"}])", "update",
         9},
        {"check", R"([{"path": "a.txt", "text": "a"}])", "checkUpdate", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case name picks the folder on the server and the one in storage, so no case finds
        // the files of another.
        serve(c.name, c.files);
        // The manager is local to the function, and probe leads out of it only long enough for the
        // native pointer to be read. Each entry in codes is the event code, a colon and the
        // manager's state.
        ASSERT_TRUE(eval(std::string("var codes = [], probe; (function () {"
                                     "  var am = new jsb.AssetsManager(shipped, storage + '/") +
                         c.name +
                         "');"
                         "  am.setEventCallback(function (e) { codes.push(e.getEventCode() + ':' + am.getState()); });"
                         "  probe = am; am." +
                         c.start + "(); })();"));
        se::Value probe;
        ASSERT_TRUE(eval("probe", &probe) && probe.isObject());
        // The pointer serves only as a key for the lookup at the end and is never followed, since
        // the manager may be destroyed by then.
        void* manager = probe.toObject()->getPrivateData();
        // Both ways out of the closure are cut, the native Value and the script variable, before
        // the first collection.
        probe.setUndefined();
        ASSERT_TRUE(eval("probe = null;"));
        // The code must stand at the start of the entry with its colon, so "8:" does not match a
        // state of 8 or a longer code that ends in 8.
        const std::string ended =
            "codes.some(function (c) { return c.indexOf('" + std::to_string(c.end) + ":') === 0; })";
        EXPECT_TRUE(pumpUntil(ended, 20.0, true)) << evalText("codes.join()");
        // Only the complete update has the zip; finding p/x.txt in storage shows that it was
        // unpacked even though a collection ran before every frame.
        if (c.end == 8) {
            EXPECT_EQ(testutil::readFile(dir / ("store/" + std::string(c.name) + "/p/x.txt")), "x");
        }
        collect();
        // The map must no longer know the pointer. An entry here would mean that the finished work
        // or the stored callback still holds the script object.
        EXPECT_EQ(se::NativePtrToObjectMap::lookup(manager), nullptr) << "the manager's object is let go";
    }
}

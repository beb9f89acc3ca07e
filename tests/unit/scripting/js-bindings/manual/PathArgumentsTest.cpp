// Every script entry whose text names a file, a folder or a URL to fetch or open, in an
// engine with every module registered as a game has them: a text holding a NUL byte is
// refused with the one line of the path reader, and the entry fails as for an argument
// that does not convert. The system would take such a text up to the NUL, so beside each
// entry's refusal the test checks that nothing happened under the cut name: files there
// (with other content) are neither delivered nor changed, nothing is created, no request
// reaches the server, no callback runs. Downloads go to the Python peer on loopback
// (tests/peers); the test thread drives the scheduler as the frame loop does.
#include "ExpectedLogLines.h"
#include "ScriptTestHarness.h"
#include "TempDir.h"
#include "peers/PeerBench.h"

#include "SchedulerPump.h"
#include "base/AutoreleasePool.h"
#include "base/RefPtr.h"
#include "base/Scheduler.h"
#include "os/OS.h"
#include "platform/Application.h"
#include "platform/FileUtils.h"
#include "platform/FontFamilyNameMap.h"
#include "platform/Image.h"
#include "scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "scripting/js-bindings/manual/jsb_module_register.h"
#include "scripting/js-bindings/manual/jsb_script_loading.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

using script_test::Captured;
using script_test::capture;

namespace {

const loglines::Source kEngine("scripting/js-bindings/auto/jsb_orvel_auto");
const loglines::Source kEngineManual("scripting/js-bindings/manual/jsb_orvel_manual");
const loglines::Source kGlobal("scripting/js-bindings/manual/jsb_global");
const loglines::Source kPlatform("scripting/js-bindings/manual/jsb_platfrom_win32");
const loglines::Source kAudio("scripting/js-bindings/auto/jsb_orvel_audioengine_auto");
const loglines::Source kNetwork("scripting/js-bindings/auto/jsb_orvel_network_auto");
const loglines::Source kNetworkManual("scripting/js-bindings/manual/jsb_orvel_network_manual");
const loglines::Source kHotUpdate("scripting/js-bindings/auto/jsb_orvel_extension_auto");
const loglines::Source kSpine("scripting/js-bindings/auto/jsb_orvel_spine_auto");
const loglines::Source kSpineManual("scripting/js-bindings/manual/jsb_spine_manual");
const loglines::Source kDragonBones("scripting/js-bindings/auto/jsb_orvel_dragonbones_auto");
const loglines::Source kSocketIO("scripting/js-bindings/manual/jsb_socketio");

std::string testData(const std::string& name) {
    const char* data = std::getenv("ORVEL_TEST_DATA");
    return std::string(data ? data : "tests/data") + "/" + name;
}

class PathArguments : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(bench().start("--no-nginx")); }
    static void TearDownTestSuite() { bench().stop(); }
    static orvel_test::PeerBench& bench() {
        static orvel_test::PeerBench instance;
        return instance;
    }

    void SetUp() override {
        scheduler = std::make_shared<orvel::Scheduler>();
        orvel::testing::setSharedScheduler(scheduler);
        orvel::os::testing::setUrlOpener([this](const std::string& url) {
            opened.push_back(url);
            return true;
        });
        files = orvel::FileUtils::getInstance();
        savedWritablePath = files->getWritablePath();
        savedSearchPaths = files->getSearchPaths();
        files->setWritablePath(dir.dir());
        files->setSearchPaths({dir.dir()});
        jsb_init_file_operation_delegate();
        engine = se::ScriptEngine::getInstance();
        ASSERT_TRUE(jsb_register_script_modules());
        bool started = false;
        Captured c = capture([&] { started = engine->start(); });
        ASSERT_TRUE(started) << c.err;
    }

    void TearDown() override {
        capture([&] { engine->cleanup(); });
        orvel::PoolManager::getInstance()->getCurrentPool()->clear();
        files->setWritablePath(savedWritablePath);
        files->setSearchPaths(savedSearchPaths);
        orvel::os::testing::setUrlOpener(nullptr);
        orvel::testing::setSharedScheduler(nullptr);
    }

    bool eval(const std::string& code, se::Value* out = nullptr) {
        return engine->evalString(code.c_str(), static_cast<int32_t>(code.size()), out, "test.js");
    }

    std::string evalText(const std::string& code) {
        se::Value v;
        bool ok = false;
        capture([&] { ok = eval(code, &v); });
        return ok ? v.toStringForce() : "<failed>";
    }

    // What a statement logged to standard error.
    std::string errOf(const std::string& code) {
        bool ok = false;
        Captured c = capture([&] { ok = eval(code); });
        EXPECT_TRUE(ok) << code << "\n" << c.err;
        return c.err;
    }

    // Every request the Python peer was asked, as JSON.
    static std::string serverLog() { return orvel_test::fetch(bench().url("python", "/__log")); }

    // The folder's files and folders with their contents (a folder's as "/").
    std::vector<std::pair<std::string, std::string>> listing() const {
        std::vector<std::pair<std::string, std::string>> entries;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
            const std::string name = entry.path().string().substr(dir.dir().size());
            entries.emplace_back(name, entry.is_directory() ? "/" : testutil::readFile(entry.path().string()));
        }
        std::sort(entries.begin(), entries.end());
        return entries;
    }

    testutil::TempDir dir;
    std::shared_ptr<orvel::Scheduler> scheduler;
    orvel::FileUtils* files = nullptr;
    se::ScriptEngine* engine = nullptr;
    std::string savedWritablePath;
    std::vector<std::string> savedSearchPaths;
    std::vector<std::string> opened;
};

// One line of the reader, then the entry's own failure lines (none for the label,
// which reads its path at render and draws nothing).
TEST_F(PathArguments, EveryEntryRefusesAPathHoldingANulByte) {
    // Under each cut name lies a file of other content that must stay unread, unchanged.
    const std::string w = dir.dir();
    testutil::writeFile(dir / "tone.ogg", "ogg");
    std::filesystem::create_directories(dir / "dir");
    testutil::writeFile(dir / "script.js", "delivered.require = 'script.js';");
    testutil::writeFile(dir / "mod.js", "delivered.requireModule = 'mod.js'; module.exports = 1;");
    testutil::writeFile(dir / "font.ttf", "not a font");
    testutil::writeFile(dir / "project.manifest", R"({"version": "1.0.0", "packageUrl": "http://127.0.0.1:1/"})");
    testutil::writeFile(dir / "boy.dbbin", testutil::readFile(testData("dragonbones/dragon_boy_ske.dbbin")));
    testutil::writeFile(dir / "rig.skel", testutil::readFile(testData("spine/rig.skel")));
    testutil::writeFile(dir / "rig.json", testutil::readFile(testData("spine/rig.json")));
    testutil::writeFile(dir / "rig.atlas", testutil::readFile(testData("spine/rig.atlas")));
    {
        auto image = orvel::RefPtr<orvel::Image>::adopt(new orvel::Image());
        const unsigned char red[] = {255, 0, 0, 255};
        ASSERT_TRUE(image->initWithRawData(red, 4, 1, 1, 8, false));
        ASSERT_TRUE(image->saveToFile(dir / "img.png", false));
    }
    const std::string server = bench().url("python", "");
    ASSERT_TRUE(eval("var w = '" + w + "', server = '" + server +
                     "', delivered = {};"
                     "var fu = jsb.FileUtils.getInstance();"
                     "function deliver(tag) { return function () { delivered[tag] = arguments.length; }; }"
                     "var dl = new jsb.Downloader();"
                     "dl.setOnFileTaskSuccess(deliver('download'));"
                     "dl.setOnTaskError(deliver('download error'));"
                     "var shipped = new jsb.Manifest(w + 'project.manifest');"
                     "var am = new jsb.AssetsManager(w + 'project.manifest', w + 'store');"
                     // The renderer class: spine.Skeleton is the runtime's skeleton.
                     "var Renderer = Object.getPrototypeOf(spine.SkeletonAnimation.prototype).constructor;"
                     "var skeleton = new Renderer();"
                     "var factory = dragonBones.OVFactory.getInstance();"
                     "var label = new jsb.LabelRenderer(); label.init(); label.string = 'text';"
                     "var atlasText = fu.getStringFromFile(w + 'rig.atlas');"));
    auto settings = [&] {
        return std::make_tuple(files->getSearchPaths(), files->getSearchResolutionsOrder(), files->getWritablePath(),
                               files->getDefaultResourceRootPath());
    };
    const auto filesBefore = listing();
    const auto settingsBefore = settings();

    auto argsError = [](const loglines::Source& source, int argsLine, int invokeLine, const std::string& fn) {
        return source.argumentError(argsLine, fn) + source.failedToInvoke(invokeLine, fn);
    };
    // An overloaded member (or one whose forms read the path first): no form takes the call,
    // and the path's line says why (no count line follows it).
    auto noForm = [](const loglines::Source& source, int invokeLine, const std::string& fn) {
        return source.failedToInvoke(invokeLine, fn);
    };
    auto fileUtils = [&](int argsLine, int invokeLine, const char* member) {
        return argsError(kEngine, argsLine, invokeLine, std::string("js_engine_FileUtils_") + member);
    };
    const std::string renameFailed = noForm(kEngine, 181, "js_engine_FileUtils_renameFile");
    const std::string createTask = "js_orvel_network_Downloader_createDownloadFileTask";
    const std::string initData = "js_register_spine_initSkeletonData";

    struct Case {
        std::string call;   // a path argument holds "\0", shown as \0 in the line
        std::string shown;  // W/: in the folder
        std::string then;   // the entry's lines after the reader's
        bool madeObject;    // a constructor: its result is an object without native
    };
    const Case cases[] = {
        // jsb.FileUtils: files, folders and the file system's settings.
        {"fu.isFileExist(w + 'tone.ogg\\0.png')", "W/tone.ogg\\0.png", fileUtils(617, 626, "isFileExist"), false},
        {"fu.isDirectoryExist(w + 'dir\\0x')", "W/dir\\0x", fileUtils(779, 788, "isDirectoryExist"), false},
        {"fu.fullPathForFilename(w + 'tone.ogg\\0.png')", "W/tone.ogg\\0.png", fileUtils(43, 52, "fullPathForFilename"),
         false},
        {"fu.getStringFromFile(w + 'tone.ogg\\0.png')", "W/tone.ogg\\0.png", fileUtils(64, 73, "getStringFromFile"),
         false},
        {"fu.getDataFromFile(w + 'tone.ogg\\0.png')", "W/tone.ogg\\0.png", fileUtils(106, 115, "getDataFromFile"),
         false},
        {"fu.getFileSize(w + 'tone.ogg\\0.png')", "W/tone.ogg\\0.png", fileUtils(412, 421, "getFileSize"), false},
        {"fu.getValueMapFromFile(w + 'tone.ogg\\0.plist')", "W/tone.ogg\\0.plist",
         fileUtils(391, 400, "getValueMapFromFile"), false},
        {"fu.getValueVectorFromFile(w + 'tone.ogg\\0.plist')", "W/tone.ogg\\0.plist",
         fileUtils(269, 278, "getValueVectorFromFile"), false},
        {"fu.listFiles(w + 'dir\\0x')", "W/dir\\0x", fileUtils(370, 379, "listFiles"), false},
        {"fu.listFilesRecursively(w + 'dir\\0x', [])", "W/dir\\0x",
         argsError(kEngineManual, 572, 585, "js_engine_FileUtils_listFilesRecursively"), false},
        {"fu.writeStringToFile('text', w + 'new.txt\\0.png')", "W/new.txt\\0.png",
         fileUtils(498, 507, "writeStringToFile"), false},
        {"fu.writeDataToFile(new Uint8Array([1]), w + 'new.bin\\0.png')", "W/new.bin\\0.png",
         fileUtils(22, 31, "writeDataToFile"), false},
        {"fu.writeToFile({a: 1}, w + 'new.plist\\0x')", "W/new.plist\\0x", fileUtils(331, 340, "writeToFile"), false},
        {"fu.writeValueMapToFile({a: 1}, w + 'new.plist\\0x')", "W/new.plist\\0x",
         fileUtils(699, 708, "writeValueMapToFile"), false},
        {"fu.writeValueVectorToFile([1], w + 'new.plist\\0x')", "W/new.plist\\0x",
         fileUtils(596, 605, "writeValueVectorToFile"), false},
        {"fu.createDirectory(w + 'made\\0x')", "W/made\\0x", fileUtils(837, 846, "createDirectory"), false},
        {"fu.removeDirectory(w + 'dir\\0x')", "W/dir\\0x", fileUtils(456, 465, "removeDirectory"), false},
        {"fu.removeFile(w + 'tone.ogg\\0.png')", "W/tone.ogg\\0.png", fileUtils(85, 94, "removeFile"), false},
        {"fu.renameFile(w + 'tone.ogg\\0.png', w + 'moved.ogg')", "W/tone.ogg\\0.png", renameFailed, false},
        {"fu.renameFile(w, 'tone.ogg\\0.png', 'moved.ogg')", "tone.ogg\\0.png", renameFailed, false},
        {"fu.loadFilenameLookup(w + 'tone.ogg\\0x')", "W/tone.ogg\\0x",
         fileUtils(232, 239, "loadFilenameLookupDictionaryFromFile"), false},
        {"fu.setSearchPaths([w + 'dir\\0x'])", "W/dir\\0x", fileUtils(477, 484, "setSearchPaths"), false},
        {"fu.addSearchPath(w + 'dir\\0x')", "W/dir\\0x", fileUtils(566, 582, "addSearchPath"), false},
        {"fu.setSearchResolutionsOrder(['hd\\0x'])", "hd\\0x", fileUtils(519, 526, "setSearchResolutionsOrder"), false},
        {"fu.addSearchResolutionsOrder('hd\\0x', true)", "hd\\0x", fileUtils(547, 554, "addSearchResolutionsOrder"),
         false},
        {"fu.setDefaultResourceRootPath(w + 'dir\\0x')", "W/dir\\0x", fileUtils(800, 807, "setDefaultResourceRootPath"),
         false},
        {"fu.setWritablePath(w + 'dir\\0x')", "W/dir\\0x", fileUtils(741, 748, "setWritablePath"), false},
        // Scripts, images, fonts and URLs of the global functions.
        {"require('script.js\\0.x')", "script.js\\0.x", kGlobal.failedToInvoke(300, "require"), false},
        {"requireModule('mod.js\\0.x')", "mod.js\\0.x", kGlobal.failedToInvoke(430, "moduleRequire"), false},
        {"requireModule('mod', w + 'dir\\0x')", "W/dir\\0x", kGlobal.failedToInvoke(430, "moduleRequire"), false},
        {"jsb.loadImage('img.png\\0.txt', deliver('image'))", "img.png\\0.txt",
         argsError(kGlobal, 968, 979, "js_loadImage"), false},
        {"jsb.loadImage('file://' + w + 'img.png\\0.txt', deliver('file image'))", "file://W/img.png\\0.txt",
         argsError(kGlobal, 968, 979, "js_loadImage"), false},
        {"jsb.loadImage(server + '/c5\\0cut', deliver('image download'))", "S/c5\\0cut",
         argsError(kGlobal, 968, 979, "js_loadImage"), false},
        {"jsb.saveImageData(new Uint8Array(4), 1, 1, w + 'img.png\\0.x')", "W/img.png\\0.x",
         argsError(kGlobal, 997, 1011, "js_saveImageData"), false},
        {"jsb.openURL('https://example.org/a\\0b')", "https://example.org/a\\0b",
         kGlobal.checkFailed(1065, "url is invalid!", "JSB_openURL") + kGlobal.failedToInvoke(1073, "JSB_openURL"),
         false},
        {"jsb.loadFont('nulFont', \"url('\" + w + \"font.ttf\\0x')\")", "url('W/font.ttf\\0x')",
         kPlatform.checkFailed(58, "JSB_loadFont : Error processing argument: source", "JSB_loadFont") +
             kPlatform.failedToInvoke(87, "JSB_loadFont"),
         false},
        {"(label.fontPath = w + 'font.ttf\\0x', label.render(), label.render())", "W/font.ttf\\0x", "", false},
        // Downloads: the URL fetched, the file written, the suffix of the file being written.
        {"dl.createDownloadFileTask(server + '/c5\\0cut', w + 'dl.bin')", "S/c5\\0cut",
         argsError(kNetworkManual, 76, 80, createTask), false},
        {"dl.createDownloadFileTask(server + '/bytes?n=8', w + 'dl.bin\\0.x', 'id')", "W/dl.bin\\0.x",
         argsError(kNetworkManual, 76, 80, createTask), false},
        {"new jsb.Downloader({countOfMaxProcessingTasks: 1, timeoutInSeconds: 5, tempFileNameSuffix: '.part\\0x'})",
         ".part\\0x", noForm(kNetwork, 90, "js_network_Downloader_constructor"), true},
        // Hot update: manifests read, the storage folder made.
        {"new jsb.AssetsManager(w + 'project.manifest\\0x', w + 'hot')", "W/project.manifest\\0x",
         argsError(kHotUpdate, 50, 53, "js_extension_AssetsManagerEx_constructor"), true},
        {"new jsb.AssetsManager(w + 'project.manifest', w + 'hot\\0x')", "W/hot\\0x",
         argsError(kHotUpdate, 50, 53, "js_extension_AssetsManagerEx_constructor"), true},
        {"jsb.AssetsManager.create(w + 'project.manifest', w + 'hot\\0x')", "W/hot\\0x",
         argsError(kHotUpdate, 353, 361, "js_extension_AssetsManagerEx_create"), false},
        {"am.loadLocalManifest(w + 'project.manifest\\0x')", "W/project.manifest\\0x",
         noForm(kHotUpdate, 137, "js_extension_AssetsManagerEx_loadLocalManifest"), false},
        {"am.loadLocalManifest(shipped, w + 'hot\\0x')", "W/hot\\0x",
         noForm(kHotUpdate, 137, "js_extension_AssetsManagerEx_loadLocalManifest"), false},
        {"new jsb.Manifest(w + 'project.manifest\\0x')", "W/project.manifest\\0x",
         noForm(kHotUpdate, 571, "js_extension_Manifest_constructor"), true},
        {"new jsb.Manifest('{}', w + 'root\\0x')", "W/root\\0x",
         noForm(kHotUpdate, 571, "js_extension_Manifest_constructor"), true},
        {"shipped.parseFile(w + 'project.manifest\\0x')", "W/project.manifest\\0x",
         argsError(kHotUpdate, 577, 585, "js_extension_Manifest_parseFile"), false},
        {"shipped.parseJSONString('{}', w + 'root\\0x')", "W/root\\0x",
         argsError(kHotUpdate, 591, 599, "js_extension_Manifest_parseJSONString"), false},
        // Skeleton files.
        {"new Renderer(w + 'rig.json\\0x', w + 'rig.atlas')", "W/rig.json\\0x",
         noForm(kSpine, 9000, "js_orvel_spine_SkeletonRenderer_constructor"), true},
        {"new Renderer(w + 'rig.json', w + 'rig.atlas\\0x', 1)", "W/rig.atlas\\0x",
         noForm(kSpine, 9000, "js_orvel_spine_SkeletonRenderer_constructor"), true},
        {"skeleton.initWithBinaryFile(w + 'rig.skel\\0x', w + 'rig.atlas')", "W/rig.skel\\0x",
         noForm(kSpine, 9104, "js_orvel_spine_SkeletonRenderer_initWithBinaryFile"), false},
        {"skeleton.initWithJsonFile(w + 'rig.json', w + 'rig.atlas\\0x', 1)", "W/rig.atlas\\0x",
         noForm(kSpine, 9114, "js_orvel_spine_SkeletonRenderer_initWithJsonFile"), false},
        {"spine.SkeletonAnimation.createWithBinaryFile(w + 'rig.skel\\0x', w + 'rig.atlas')", "W/rig.skel\\0x",
         noForm(kSpine, 12263, "js_orvel_spine_SkeletonAnimation_createWithBinaryFile"), false},
        {"spine.SkeletonAnimation.createWithJsonFile(w + 'rig.json\\0x', w + 'rig.atlas', 1)", "W/rig.json\\0x",
         noForm(kSpine, 12273, "js_orvel_spine_SkeletonAnimation_createWithJsonFile"), false},
        {"spine.initSkeletonData('nul', w + 'rig.skel\\0.skel', atlasText, {}, 1)", "W/rig.skel\\0.skel",
         argsError(kSpineManual, 124, 90001, initData), false},
        {"factory.parseDragonBonesDataByPath(w + 'boy.dbbin\\0x', 'nul')", "W/boy.dbbin\\0x",
         argsError(kDragonBones, 972, 975, "js_orvel_dragonbones_OVFactory_parseDragonBonesDataByPath"), false},
        // Certificate files of the network clients.
        {"SocketIO.connect('http://127.0.0.1:1/', w + 'ca.pem\\0x')", "W/ca.pem\\0x",
         kSocketIO.failedToInvoke(362, "SocketIO_connect"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        // The folder's own random name may hold "W/": the marker is looked for in the
        // row's text only, and replaced once.
        std::string shown = c.shown;
        if (shown.compare(0, 2, "S/") == 0) {
            shown = server + shown.substr(1);
        } else {
            const size_t marker = shown.find("W/");
            if (marker != std::string::npos) shown.replace(marker, 2, w);
        }
        const std::string nul = "E/jswrapper: refused the path " + shown + ": a path cannot hold a NUL byte\n";
        EXPECT_EQ(errOf("var r = " + c.call), nul + c.then);
        if (!c.madeObject) {
            EXPECT_EQ(evalText("r == null"), "true");
        }
    }

    // Audio files are refused by the engine, with its line, and answered as a file that is
    // not there: a game tests play2d's -1 and waits for preload's callback. uncache finds
    // nothing under the name. The answer is the same whether the cut name is a file or
    // not: it is never looked up.
    struct AudioCase {
        std::string call;  // NAME: the name with the NUL
        std::string result;
        bool refused;
    };
    const AudioCase audioCases[] = {
        {"jsb.AudioEngine.play2d(NAME)", "-1", true},
        {"jsb.AudioEngine.getDurationFromFile(NAME)", "-1", true},
        {"jsb.AudioEngine.preload(NAME, function (ok) { preloaded = ok; })", "undefined", true},
        {"jsb.AudioEngine.uncache(NAME)", "undefined", false},
    };
    for (const std::string cut : {"tone.ogg", "gone.ogg"}) {
        const std::string audioLine =
            "E/AudioEngine-Win32: refused the audio file " + w + cut + "\\0.mp3: a path cannot hold a NUL byte\n";
        ASSERT_TRUE(eval("var preloaded;"));
        for (const AudioCase& c : audioCases) {
            std::string call = c.call;
            call.replace(call.find("NAME"), 4, "w + '" + cut + "\\0.mp3'");
            SCOPED_TRACE(call);
            const std::string err = errOf("var r = " + call);
            EXPECT_EQ(err.find(audioLine) != std::string::npos, c.refused) << err;
            EXPECT_EQ(err.find("jswrapper"), std::string::npos) << err;
            EXPECT_EQ(evalText("String(r)"), c.result);
        }
        EXPECT_EQ(evalText("String(preloaded)"), "false");
    }
    capture([&] { eval("jsb.AudioEngine.end()"); });

    // Frames for a while: nothing refused is delivered later.
    testsupport::pumpFramesFor(0.5, [&](float elapsed) {
        capture([&] { scheduler->update(elapsed); });
        orvel::PoolManager::getInstance()->getCurrentPool()->clear();
    });
    EXPECT_EQ(evalText("JSON.stringify(delivered)"), "{}");
    EXPECT_EQ(listing(), filesBefore);
    EXPECT_TRUE(settings() == settingsBefore);
    EXPECT_EQ(evalText("spine.retainSkeletonData('nul') === undefined && factory.getDragonBonesData('nul') === null"),
              "true");
    EXPECT_EQ(getFontFamilyNameMap().count("nulFont"), 0u);
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(serverLog(), "[]");

    // A NUL in what is written is no path: it is kept.
    EXPECT_EQ(evalText("fu.writeStringToFile('a\\0b', w + 'nul.txt') && fu.getStringFromFile(w + 'nul.txt').length"),
              "3");
}

// A WebSocket's CA file path holding a NUL is answered as a url holding one: the object
// is made, and the game hears error and then close, after one line naming the server.
TEST_F(PathArguments, AWebSocketAnswersANulInItsCaFileAsInItsUrl) {
    const std::string w = dir.dir();
    struct Case {
        const char* construction;
        const char* line;
    };
    const Case cases[] = {
        {"new WebSocket('ws://127.0.0.1:1/\\0x', [])", "E/WebSocket (1090): Url holds a NUL byte; not connecting to "},
        {"new WebSocket('ws://127.0.0.1:1/', [], w + 'ca.pem\\0x')",
         "E/WebSocket (1093): CA file path holds a NUL byte; not connecting to "},
    };
    // Read without a capture of its own: the service thread's line may come at any time.
    auto text = [this](const std::string& code) {
        se::Value v;
        return eval(code, &v) ? v.toStringForce() : "<failed>";
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.construction);
        std::string made, state, events, ended;
        Captured logged = capture([&] {
            made = text("var w = '" + w + "', events = []; var s = " + c.construction +
                        "; s.onerror = function () { events.push('error'); };"
                        "s.onclose = function () { events.push('close'); }; s.readyState");
            testsupport::pumpFramesUntil([&] { return text("events.length") == "2"; }, 20.0,
                                         [&](float elapsed) {
                                             scheduler->update(elapsed);
                                             orvel::PoolManager::getInstance()->getCurrentPool()->clear();
                                         });
            events = text("events.join()");
            ended = text("s.readyState");
        });
        // Made (its state may already be CLOSED: the service thread refuses it at once).
        EXPECT_TRUE(made == "0" || made == "3") << made;
        EXPECT_EQ(events, "error,close");
        EXPECT_EQ(ended, "3");
        EXPECT_NE(logged.err.find(std::string(c.line) + "ws://127.0.0.1:1"), std::string::npos) << logged.err;
        EXPECT_EQ(logged.err.find("jswrapper"), std::string::npos) << logged.err;
    }
}

}  // namespace

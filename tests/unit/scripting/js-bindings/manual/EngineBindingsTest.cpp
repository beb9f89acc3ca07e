// The engine object bindings through real script calls: jsb.FileUtils,
// jsb.PlistParser, jsb.CanvasRenderingContext2D with its accessors and buffer
// callback, jsb.LabelRenderer and its shared records, and jsb.loadFont.
// The engine starts with the class-type registry hooks and the engine's own
// register callbacks, as the module registration installs them.
#include "ScriptTestHarness.h"
#include "TempDir.h"

#include "label/LabelRenderer.h"
#include "platform/FileUtils.h"
#include "platform/FontFamilyNameMap.h"
#include "scripting/js-bindings/auto/jsb_orvel_auto.h"
#include "scripting/js-bindings/jswrapper/v8/Object.h"
#include "scripting/js-bindings/manual/jsb_classtype.h"
#include "scripting/js-bindings/manual/jsb_orvel_manual.h"
#include "scripting/js-bindings/manual/jsb_platform_linux.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <regex>

using script_test::Captured;
using script_test::ScriptTest;
using testing::HasSubstr;
using testing::Not;

namespace {

// The expected log text carries a source path and a number for the place that logged it. Moving
// code in the bindings, so that a reported number changes, means changing the numbers passed to
// these helpers too.
const loglines::Source kAuto("scripting/js-bindings/auto/jsb_orvel_auto");
const loglines::Source kManual("scripting/js-bindings/manual/jsb_orvel_manual");

// Each test gets a fresh temporary folder as the writable path and an engine started with the
// bindings under test. The file utilities are shared by the whole process, so their paths are
// saved first and put back afterwards.
class EngineBindings : public ScriptTest {
protected:
    // The order matters: the hooks, register callbacks and writable path must all be in place
    // before ScriptTest::SetUp starts the engine, because registration runs during that start.
    void SetUp() override {
        se::ScriptEngine* e = se::ScriptEngine::getInstance();
        // The class-type registry is set up before the engine initializes and torn down after
        // cleanup, so it exists for as long as bindings can look up a class.
        e->addBeforeInitHook([] { JSBClassType::init(); });
        e->addAfterCleanupHook([] { JSBClassType::destroy(); });
        e->addRegisterCallback(register_all_engine);
        e->addRegisterCallback(register_all_engine_manual);
        e->addRegisterCallback(register_platform_bindings);
        // Before the start: local storage opens its file in the writable folder.
        fileUtils = orvel::FileUtils::getInstance();
        // Both values are read before setWritablePath changes anything, or TearDown would restore
        // the temporary folder.
        savedWritablePath = fileUtils->getWritablePath();
        savedSearchPaths = fileUtils->getSearchPaths();
        fileUtils->setWritablePath(dir.dir());
        ScriptTest::SetUp();
        // The global fu stays defined for the whole test, since each later eval runs in the same
        // script context.
        ASSERT_TRUE(eval("var fu = jsb.FileUtils.getInstance();"));
    }

    void TearDown() override {
        ScriptTest::TearDown();
        // The instance is fetched again instead of using fileUtils, because a test may have
        // replaced it through setDelegate and the stored pointer would then be stale.
        orvel::FileUtils* current = orvel::FileUtils::getInstance();
        current->setWritablePath(savedWritablePath);
        current->setSearchPaths(savedSearchPaths);
    }

    // What a statement logged to standard error.
    std::string errOf(const std::string& code) {
        // The flag tells whether the script ran to its end. A binding that rejects its arguments
        // logs and lets the script go on, so ok stays true for the expected errors, and a script
        // exception fails the test here.
        bool ok = false;
        Captured c = evalCaptured(code, &ok);
        EXPECT_TRUE(ok) << code << "\n" << c.err;
        return c.err;
    }

    // As a member, the folder is made before SetUp and deleted after TearDown, so it exists for as
    // long as the engine has files open in it.
    testutil::TempDir dir;
    // A borrowed pointer to the shared instance; the fixture does not delete it. A test that
    // replaces the instance has to refresh it.
    orvel::FileUtils* fileUtils = nullptr;
    std::string savedWritablePath;
    std::vector<std::string> savedSearchPaths;
};

// --- Label records ---------------------------------------------------------

TEST_F(EngineBindings, RegistersLocalStorageOnSys) {
    EXPECT_EQ(evalText("sys.localStorage.setItem('k', 'v'); sys.localStorage.getItem('k')"), "v");
    // The database file appears in the temporary folder, which shows that the writable path was
    // set before local storage opened.
    EXPECT_TRUE(std::filesystem::exists(dir / "jsb.sqlite"));
}

TEST_F(EngineBindings, LabelFieldTablesArePublishedAsTheRecordsLieInMemory) {
    // The DataView calls in the next test pass true for little-endian, which matches the native
    // records only on a machine with that byte order.
    EXPECT_EQ(evalText("jsb.__isLittleEndian__ === true"), "true");
    // Three four-byte fields at 0, 4 and 8 make a record of 12 bytes, the buffer length the next
    // test expects.
    EXPECT_EQ(evalText("JSON.stringify(jsb.LabelRenderer._cfgFields)"),
              "{\"updateFlags\":{\"type\":\"int32\",\"offset\":0,\"size\":4},"
              "\"fontSize\":{\"type\":\"float\",\"offset\":4,\"size\":4},"
              "\"fontSizeRetina\":{\"type\":\"float\",\"offset\":8,\"size\":4}}");
    // Object.keys lists names in the order they were added, so this pins the order of the table as
    // well as its names. The script global f is used again by the next check.
    EXPECT_EQ(evalText("var f = jsb.LabelRenderer._layoutFields; Object.keys(f).join(',')"),
              "lineHeight,outlineSize,spaceX,width,height,anchorX,anchorY,shadowX,shadowY,shadowBlur,"
              "shadowColor,color,outlineColor,wrap,bold,italic,underline,valign,halign,overflow");
    // Ten four-byte fields fill bytes 0 to 39, so shadowColor starts at 40. Three colours take 40
    // to 51, wrap and the other flags 52 to 55, then valign 56, halign 57 and overflow 58.
    EXPECT_EQ(evalText("JSON.stringify(f.overflow) + JSON.stringify(f.shadowColor) + JSON.stringify(f.wrap)"),
              "{\"type\":\"int8\",\"offset\":58,\"size\":1}{\"type\":\"Color4B\",\"offset\":40,\"size\":4}"
              "{\"type\":\"bool\",\"offset\":52,\"size\":1}");
}

TEST_F(EngineBindings, LabelInitMakesTheRecordsWithTheirInitialValuesAndHandsThemToTheNative) {
    // The two views share the memory of the buffers that init stored on the label, so a write
    // through cfg or lay is a write to the record itself.
    ASSERT_TRUE(
        eval("var label = new jsb.LabelRenderer(); label.init();"
             "var cfg = new DataView(label._cfg), lay = new DataView(label._layout);"));
    // The layout fields end after byte 58, which is 59 bytes; alignment to four rounds the record
    // up to 60.
    EXPECT_EQ(evalText("[label._cfg.byteLength, label._layout.byteLength].join()"), "12,60");
    // An update flag value of -1 has all 32 bits set, so a new label starts with every flag
    // raised. The font size starts at 20 and the retina size at 0.
    EXPECT_EQ(evalText("[cfg.getInt32(0, true), cfg.getFloat32(4, true), cfg.getFloat32(8, true)].join()"), "-1,20,0");
    // The offsets are, in order, anchorX, anchorY, shadowBlur, valign, halign, overflow and
    // lineHeight, as the published table gives them.
    EXPECT_EQ(evalText("[lay.getFloat32(20, true), lay.getFloat32(24, true), lay.getInt32(36, true),"
                       " lay.getInt8(56), lay.getInt8(57), lay.getInt8(58), lay.getFloat32(0, true)].join()"),
              "0.5,0.5,-1,1,1,0,0");
    // The rest of the record has to be zero. Reading the floats as Uint32 compares their bits, so
    // a negative zero would also fail; the byte loop from 40 to 55 covers the three colours and
    // the four flags.
    EXPECT_EQ(
        evalText(
            "var zero = true; [0,4,8,12,16,28,32].forEach(function(o) { if (lay.getUint32(o, true)) zero = false; });"
            "for (var o = 40; o < 56; ++o) if (lay.getUint8(o)) zero = false; zero"),
        "true");

    // The native reads the same bytes the script writes.
    se::Value v;
    ASSERT_TRUE(eval("label", &v));
    // The private data is an untyped pointer and the cast checks nothing. It is right here because
    // label was made by the LabelRenderer constructor.
    auto* native = static_cast<orvel::LabelRenderer*>(v.toObject()->getPrivateData());
    ASSERT_NE(native, nullptr);
    // Offset 4 is fontSize, 44 is the first byte of color, read natively as r, and 58 is overflow.
    ASSERT_TRUE(eval("cfg.setFloat32(4, 33.5, true); lay.setUint8(44, 200); lay.setInt8(58, 2);"));
    // 33.5 has an exact float form, so plain equality is enough.
    EXPECT_EQ(native->getConfig()->fontSize, 33.5f);
    EXPECT_EQ(native->getLayoutInfo()->color.r, 200);
    EXPECT_EQ(native->getLayoutInfo()->overflow, 2);

    // With neither effect nor text, render changes nothing.
    ASSERT_TRUE(eval("label.string = 'hi'; label.fontPath = 'a.ttf'; label.render();"));
    // The flags still hold the initial -1, so this render neither cleared nor changed them.
    EXPECT_EQ(evalText("cfg.getInt32(0, true)"), "-1");

    // The records outlive the script's hold on them: the buffers are replaced and
    // collected on the script side, and the native still reads its own bytes.
    ASSERT_TRUE(eval("label._cfg = null; label._layout = {}; cfg = lay = null;"));
    // The label is still a script global, so its native lives on; what can be collected here is
    // the pair of buffers, which no script variable holds any more.
    for (int i = 0; i < 3; ++i) se::ScriptEngine::getInstance()->garbageCollect();
    EXPECT_EQ(native->getConfig()->fontSize, 33.5f);
    EXPECT_EQ(native->getLayoutInfo()->overflow, 2);
    // render runs although _cfg is null, so it does not depend on the script's properties. The
    // second init then sets the records back to their initial values.
    ASSERT_TRUE(eval("label.render(); label.init();"));
    // 20 is the initial font size again, in place of the 33.5 written earlier.
    EXPECT_EQ(native->getConfig()->fontSize, 20.0f);
}

// The count is checked before anything is made: one argument was given and none expected. The log
// then has two entries, the count error and the failed call.
TEST_F(EngineBindings, LabelInitWithAnArgumentLogsTheCountAndMakesNothing) {
    const std::string err = errOf("var l2 = new jsb.LabelRenderer(); l2.init(1);");
    EXPECT_EQ(err, kManual.wrongCount(633, 1, 0) + kManual.failedToInvoke(636, "js_engine_LabelRenderer_init"));
    // Testing with the in operator tells a property that was never created from one set to
    // undefined or null.
    EXPECT_EQ(evalText("'_cfg' in l2 || '_layout' in l2"), "false");
}

TEST_F(EngineBindings, LabelRendererTakesOnlyItsOwnKindsOfObject) {
    ASSERT_TRUE(eval("var l3 = new jsb.LabelRenderer(); l3.init();"));
    // No effect or node exists yet on this side: null is the one thing to pass.
    EXPECT_EQ(errOf("l3.setEffect(null); l3.bindNodeProxy(undefined); l3.render();"), "");
    // A CanvasGradient has a native object behind it, but of another class, so the conversion has
    // to look at the type and not merely at whether a native is present. The log gives the place,
    // then the reason, then the failed call with its own number.
    EXPECT_EQ(errOf("l3.setEffect(new jsb.CanvasGradient())"),
              kAuto.fileLine(1873, "js_engine_LabelRenderer_setEffect") +
                  "E/jswrapper (1873): js_engine_LabelRenderer_setEffect : Error processing arguments\n" +
                  kAuto.failedToInvoke(1880, "js_engine_LabelRenderer_setEffect"));
    // Here the argument is a plain object with no native at all, and it is refused in the same
    // three-part form.
    EXPECT_EQ(errOf("l3.bindNodeProxy({})"),
              kAuto.fileLine(1907, "js_engine_LabelRenderer_bindNodeProxy") +
                  "E/jswrapper (1907): js_engine_LabelRenderer_bindNodeProxy : Error processing arguments\n" +
                  kAuto.failedToInvoke(1914, "js_engine_LabelRenderer_bindNodeProxy"));
    // The method ctor gives a native to an object made without the constructor.
    EXPECT_EQ(errOf("var bare = Object.create(jsb.LabelRenderer.prototype); bare.render();"),
              kAuto.fileLine(1885, "js_engine_LabelRenderer_render") +
                  "E/jswrapper (1885): js_engine_LabelRenderer_render : Invalid Native Object\n" +
                  kAuto.failedToInvoke(1895, "js_engine_LabelRenderer_render"));
    // Object.create gives bare the methods through its prototype but no native, which is why
    // render failed above. After ctor has attached one, init and render work as on a constructed
    // label.
    EXPECT_EQ(errOf("bare.ctor(); bare.init(); bare.render();"), "");
    EXPECT_EQ(evalText("bare._cfg.byteLength"), "12");
}

// --- Property lists --------------------------------------------------------

TEST_F(EngineBindings, PlistParserTurnsPropertyListsIntoScriptObjects) {
    // The singleton must come back as the same script object, not as a new wrapper for each call.
    // The global p is used by the cases below.
    EXPECT_EQ(evalText("var p = jsb.PlistParser.getInstance(); p === jsb.PlistParser.getInstance() && p.init('UTF-8')"),
              "true");
    // The name goes into the failure message, so a failing row can be told from the others.
    struct Case {
        const char* name;
        std::string body;  // inside <plist>
        const char* json;  // JSON.stringify of the result
    };
    // Numbers are normalized on the way: -2.5e3 becomes -2500 and a padded 7 becomes 7. One value
    // without a JSON form turns the whole result into null: the integer text 1,"x":2 must not come
    // out as a member n plus an extra member x.
    const Case cases[] = {
        {"dict with an integer and an array",
         "<dict><key>a</key><integer>1</integer><key>b</key><array>"
         "<string>x</string><string>y</string></array></dict>",
         "{\"a\":1,\"b\":[\"x\",\"y\"]}"},
        {"booleans and reals", "<array><true/><false/><real>-2.5e3</real><integer> 7 </integer></array>",
         "[true,false,-2500,7]"},
        {"a newline becomes a blank", "<dict><key>t</key><string>one\ntwo</string></dict>", "{\"t\":\"one two\"}"},
        {"quotes and backslashes stay text", "<dict><key>k\"}</key><string>say \"hi\" \\ &lt;b&gt;</string></dict>",
         "{\"k\\\"}\":\"say \\\"hi\\\" \\\\ <b>\"}"},
        {"text cannot add members", "<dict><key>a</key><string>\",\"b\":\"x</string></dict>",
         "{\"a\":\"\\\",\\\"b\\\":\\\"x\"}"},
        {"nested", "<dict><key>d</key><dict><key>e</key><array/></dict></dict>", "{\"d\":{\"e\":[]}}"},
        {"a date has no JSON form", "<dict><key>when</key><date>2020-01-01T00:00:00Z</date></dict>", "null"},
        {"a number that is not one", "<dict><key>n</key><integer>1,\"x\":2</integer></dict>", "null"},
    };
    for (const Case& c : cases) {
        // Each body is wrapped in the same XML header and plist root, so the rows hold nothing but
        // what differs.
        const std::string xml =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\">" + c.body + "</plist>";
        se::Object* global = engine->getGlobalObject();
        // The XML reaches the script as a global value instead of a literal in the source, so its
        // quotes, backslashes and line breaks need no second escaping.
        global->setProperty("__xml", se::Value(xml));
        EXPECT_EQ(evalText("JSON.stringify(p.parse(__xml))"), c.json) << c.name;
    }
    // With no argument the call stops at the count check, and the message puts the function name
    // before the counts.
    EXPECT_EQ(errOf("p.parse()"),
              "E/jswrapper (114): [ERROR] (scripting/js-bindings/manual/jsb_orvel_manual, 114): js_PlistParser_parse : "
              "wrong number of arguments: 0, was expecting 1\n" +
                  kManual.failedToInvoke(117, "js_PlistParser_parse"));
    EXPECT_EQ(evalText("typeof new jsb.PlistParser().parse"), "function");
    // An object made with new has the methods but no native parser behind it, so init is refused.
    // The log names js_engine_SAXParser_init, the function that serves init for PlistParser.
    EXPECT_EQ(errOf("new jsb.PlistParser().init('UTF-8')"),
              kAuto.fileLine(1189, "js_engine_SAXParser_init") +
                  "E/jswrapper (1189): js_engine_SAXParser_init : Invalid Native Object\n" +
                  kAuto.failedToInvoke(1205, "js_engine_SAXParser_init"));
}

// --- File system -----------------------------------------------------------

TEST_F(EngineBindings, FileUtilsWritesReadsListsAndRemovesInTheWritableFolder) {
    // w has to end with a separator, because the paths are made by plain joining. createDirectory
    // makes both levels, saves and deep, in one call, and the two writes depend on it having run
    // first.
    ASSERT_TRUE(
        eval("var w = fu.getWritablePath();"
             "var okDir = fu.createDirectory(w + 'saves/deep');"
             "var okText = fu.writeStringToFile('caf\\u00e9 \\u4f60\\u597d', w + 'saves/a.txt');"
             "var okData = fu.writeDataToFile(new Uint8Array([0, 255, 7]), w + 'saves/deep/b.bin');"));
    // The results were kept in variables so that all three steps are checked together once they
    // have run.
    EXPECT_EQ(evalText("[okDir, okText, okData].join()"), "true,true,true");
    // On disk the text is UTF-8: the accented letter takes the two bytes C3 A9 and each of the
    // Chinese characters takes three.
    EXPECT_EQ(testutil::readFile(dir / "saves/a.txt"), "caf\xC3\xA9 \xE4\xBD\xA0\xE5\xA5\xBD");
    EXPECT_EQ(evalText("fu.getStringFromFile(w + 'saves/a.txt') === 'caf\\u00e9 \\u4f60\\u597d'"), "true");
    // Binary data comes back as a Uint8Array with the same three bytes, including the leading 0
    // that would end a C string.
    EXPECT_EQ(evalText("var d = fu.getDataFromFile(w + 'saves/deep/b.bin'); d instanceof Uint8Array && d.join()"),
              "0,255,7");
    // A missing file gives null, which a script can tell from an empty array.
    EXPECT_EQ(evalText("fu.getDataFromFile(w + 'missing.bin')"), "null");
    // Read as text, a file keeps every byte: a NUL does not end it.
    EXPECT_EQ(
        evalText(
            "var t = fu.getStringFromFile(w + 'saves/deep/b.bin'); [t.length, t.charCodeAt(0), t.charCodeAt(2)].join()"),
        "3,0,7");
    EXPECT_EQ(evalText("fu.getFileSize(w + 'saves/deep/b.bin') + ' ' + fu.isFileExist(w + 'saves/a.txt') + ' ' +"
                       " fu.isDirectoryExist(w + 'saves/deep')"),
              "3 true true");
    // The filter drops entries ending in /./ or /../, which a listing may contain. The remaining
    // directory keeps its trailing slash, and b.bin is absent because this listing does not go
    // into subfolders. Sorting makes the check independent of the order the file system gives.
    EXPECT_EQ(evalText("fu.listFiles(w + 'saves').map(function(p) { return p.substr(w.length); })"
                       ".filter(function(p) { return !/\\/\\.\\.?\\/$/.test(p); }).sort().join()"),
              "saves/a.txt,saves/deep/");
    // The array starts with ten stale entries and must end with exactly three, so the call has to
    // shorten it and not just overwrite the first places. No filter is used here, so the recursive
    // listing must not hold the dot entries.
    EXPECT_EQ(evalText("var all = new Array(10).fill('stale'); fu.listFilesRecursively(w + 'saves', all);"
                       "all.map(function(p) { return p.substr(w.length); }).sort().join()"),
              "saves/a.txt,saves/deep/,saves/deep/b.bin");
    // The first call takes a folder, an old name and a new name; the second takes two full paths.
    // The file goes from a.txt to c.txt to d.txt and leaves saves on the way.
    EXPECT_EQ(
        evalText("fu.renameFile(w + 'saves/', 'a.txt', 'c.txt') + ' ' + fu.renameFile(w + 'saves/c.txt', w + 'd.txt')"),
        "true true");
    EXPECT_EQ(testutil::readFile(dir / "d.txt"), "caf\xC3\xA9 \xE4\xBD\xA0\xE5\xA5\xBD");
    // saves still contains deep/b.bin at this point, so removeDirectory has to delete a folder
    // that is not empty.
    EXPECT_EQ(evalText("fu.removeFile(w + 'd.txt') + ' ' + fu.removeDirectory(w + 'saves/') + ' ' +"
                       " fu.isFileExist(w + 'd.txt') + ' ' + fu.isDirectoryExist(w + 'saves')"),
              "true true false false");
    // Dictionaries and arrays go through the plist writer and back.
    EXPECT_EQ(evalText("fu.writeToFile({n: 3, s: 'x', v: [1, 'two']}, w + 'm.plist') &&"
                       " JSON.stringify(fu.getValueMapFromFile(w + 'm.plist'), Object.keys({n:0,s:0,v:0}))"),
              "{\"n\":3,\"s\":\"x\",\"v\":[1,\"two\"]}");
    // The top level may also be an array, and a boolean and a real must keep their types through
    // the file: 2.5 comes back as a number, not as text.
    EXPECT_EQ(evalText("fu.writeValueVectorToFile([true, 2.5], w + 'v.plist') &&"
                       " JSON.stringify(fu.getValueVectorFromFile(w + 'v.plist'))"),
              "[true,2.5]");
}

// A dictionary's names reach the property-list writer whole: one holding a NUL byte
// (which XML cannot carry) makes the write answer false, whatever other names it has.
TEST_F(EngineBindings, FileUtilsWritesNoDictionaryWithANameXmlCannotCarry) {
    ASSERT_TRUE(eval("var w = fu.getWritablePath();"));
    const std::string path = dir / "n.plist";
    // Code 0 is the NUL in the name. The message ends with the target path, so it has to be built
    // from this test's folder.
    const std::string unwritable =
        "E/FileUtils: a property list string holds a character XML cannot carry (code 0): not written to " + path +
        "\n";
    // In the first dictionary a good name precedes the bad one. A name cut at its NUL would become
    // a second a and the write would seem to succeed, so the pair catches truncated names as well
    // as missing checks.
    for (const char* dict : {"({a: 'A', 'a\\0b': 'B'})", "({'a\\0b': 'B'})"}) {
        EXPECT_EQ(errOf(std::string("var written = fu.writeValueMapToFile(") + dict + ", w + 'n.plist');"), unwritable)
            << dict;
        EXPECT_EQ(evalText("written"), "false") << dict;
        // A refused write leaves no file behind, not even a partial one.
        EXPECT_FALSE(std::filesystem::exists(dir / "n.plist")) << dict;
    }
}

TEST_F(EngineBindings, FileUtilsMembersWithSeveralFormsAndTheirErrors) {
    // The native method with the longer name is published under the short one alone.
    EXPECT_EQ(evalText("typeof fu.loadFilenameLookup + ' ' + typeof fu.loadFilenameLookupDictionaryFromFile"),
              "function undefined");
    EXPECT_EQ(evalText("jsb.FileUtils.getInstance() === fu"), "true");
    // After the first call the list is /first/ and the default root. Then /last/ goes to the end,
    // and the true argument puts /front/ before all the others.
    ASSERT_TRUE(eval("fu.setSearchPaths(['/first/']); fu.addSearchPath('/last/'); fu.addSearchPath('/front/', true);"));
    // The default resource root stays among the search paths, before the appended one.
    const std::string paths = "/front/,/first/," + fileUtils->getDefaultResourceRootPath() + ",/last/";
    EXPECT_EQ(evalText("fu.getSearchPaths().join()"), paths);
    EXPECT_EQ(errOf("fu.renameFile('a')"),
              "E/jswrapper (178): [ERROR] (scripting/js-bindings/auto/jsb_orvel_auto, 178): wrong number of "
              "arguments: 1\n" +
                  kAuto.failedToInvoke(181, "js_engine_FileUtils_renameFile"));
    // The message names two expected arguments although the call with one also works, as used
    // above; the number is that of the longer form.
    EXPECT_EQ(errOf("fu.addSearchPath()"),
              kAuto.wrongCount(579, 0, 2) + kAuto.failedToInvoke(582, "js_engine_FileUtils_addSearchPath"));
    EXPECT_EQ(
        errOf("fu.setSearchPaths(5)"),
        "E/jswrapper (718): jsb: ERROR: File scripting/js-bindings/manual/jsb_conversions: Line: 718, "
        "Function: seval_to_std_vector_string\nE/jswrapper (718): Convert parameter to vector of String failed!\n" +
            kAuto.fileLine(477, "js_engine_FileUtils_setSearchPaths") +
            "E/jswrapper (477): js_engine_FileUtils_setSearchPaths : Error processing arguments\n" +
            kAuto.failedToInvoke(484, "js_engine_FileUtils_setSearchPaths"));
    // The rejected call must leave the list as it was and not clear it first.
    EXPECT_EQ(evalText("fu.getSearchPaths().join()"), paths);

    // The size counts bytes of the text and may not reach past them.
    const std::string plist = "<?xml version=\"1.0\"?><plist><dict><key>k</key><string>v</string></dict></plist>";
    // The text is plain ASCII, so the script's length, which counts UTF-16 units, equals the
    // number of bytes.
    engine->getGlobalObject()->setProperty("__plist", se::Value(plist));
    EXPECT_EQ(evalText("JSON.stringify(fu.getValueMapFromData(__plist, __plist.length))"), "{\"k\":\"v\"}");
    // One byte too many and a negative size are refused at the same check, so both calls share
    // this expected text.
    const std::string tooLong =
        kAuto.fileLine(435, "js_engine_FileUtils_getValueMapFromData") +
        "E/jswrapper (435): js_engine_FileUtils_getValueMapFromData : Error processing arguments\n" +
        kAuto.failedToInvoke(444, "js_engine_FileUtils_getValueMapFromData");
    EXPECT_EQ(errOf("var r1 = fu.getValueMapFromData(__plist, __plist.length + 1)"), tooLong);
    EXPECT_EQ(errOf("var r2 = fu.getValueMapFromData(__plist, -1)"), tooLong);
    // A rejected call yields undefined, so the script can go on and tell it from a parsed result.
    EXPECT_EQ(evalText("r1 === undefined && r2 === undefined"), "true");

    // The second argument is filled by the call, so it must be a real array; an empty object is
    // refused.
    EXPECT_EQ(errOf("fu.listFilesRecursively(fu.getWritablePath(), {})"),
              kManual.fileLine(575, "js_engine_FileUtils_listFilesRecursively") +
                  "E/jswrapper (575): js_engine_FileUtils_listFilesRecursively : 2nd argument should be an Array\n" +
                  kManual.failedToInvoke(585, "js_engine_FileUtils_listFilesRecursively"));
}

TEST_F(EngineBindings, ReplacingTheFileUtilsInstanceLeavesTheOldScriptObjectHarmless) {
    // fu and old are the same script object here, and dropping the instance detaches both from
    // their native.
    ASSERT_TRUE(eval("var old = jsb.FileUtils.getInstance(); jsb.FileUtils.setDelegate(null);"));
    // The call on the detached object is logged and refused before any native code is reached
    // through it.
    EXPECT_EQ(errOf("old.isAbsolutePath('/x')"),
              kAuto.fileLine(120, "js_engine_FileUtils_isAbsolutePath") +
                  "E/jswrapper (120): js_engine_FileUtils_isAbsolutePath : Invalid Native Object\n" +
                  kAuto.failedToInvoke(136, "js_engine_FileUtils_isAbsolutePath"));
    // The next getInstance makes a new native and a new script object for it, hence fresh differs
    // from old.
    EXPECT_EQ(evalText("var fresh = jsb.FileUtils.getInstance(); fresh !== old && fresh.isAbsolutePath('/x')"), "true");
    // Setting the current instance again changes nothing.
    EXPECT_EQ(evalText("jsb.FileUtils.setDelegate(fresh); fresh.isAbsolutePath('/y')"), "true");
    // The fixture's pointer would otherwise still name the replaced instance.
    fileUtils = orvel::FileUtils::getInstance();
}

// --- Canvas ----------------------------------------------------------------

// A game that drops the singleton's object and asks again before the collected
// object's finalizer ran gets a working object, not undefined; the late finalizer
// leaves the new one (and the singleton) in place.
TEST_F(EngineBindings, FileUtilsInstanceWorksBetweenACollectionAndItsFinalizers) {
    // While this guard holds them, the finalizers of collected objects wait until run is called,
    // which opens the gap between collection and finalization on purpose.
    script_test::HeldFinalizers held;
    // Clearing fu removes the script's own hold on the object, so the collection below can take
    // it.
    ASSERT_TRUE(eval("fu = null;"));
    collect();
    EXPECT_EQ(evalText("var again = jsb.FileUtils.getInstance(); typeof again"), "object");
    EXPECT_EQ(evalText("again.isFileExist('no-such-file.txt')"), "false");
    held.run();
    // The late finalizer belongs to the first object. It must not unregister or detach the second
    // one, which now stands for the same native.
    EXPECT_EQ(evalText("jsb.FileUtils.getInstance() === again"), "true");
    EXPECT_EQ(evalText("again.isFileExist('no-such-file.txt')"), "false");
    // The native singleton is the same one as at the start, so collecting its script object did
    // not delete it.
    EXPECT_EQ(orvel::FileUtils::getInstance(), fileUtils);
}

TEST_F(EngineBindings, CanvasHandsItsBufferToTheScriptCallback) {
    // The function literal is passed in directly and stored nowhere else in the script, so after
    // this statement the context alone keeps it.
    ASSERT_TRUE(
        eval("var ctx = new jsb.CanvasRenderingContext2D(4, 2); var calls = [];"
             "ctx._setCanvasBufferUpdatedCallback(function(data) { calls.push([this === ctx, data]); });"
             "ctx.fillStyle = '#ff8000'; ctx.fillRect(1, 0, 2, 1);"));
    // A canvas of 4 by 2 with four bytes per pixel gives 32 bytes. The rectangle covers pixels 1
    // and 2 of the first row, so bytes 4 to 11 hold 255,128,0,255 twice and the others stay 0.
    EXPECT_EQ(evalText("calls.length + ' ' + calls[0][0] + ' ' + (calls[0][1] instanceof Uint8Array) + ' ' +"
                       " Array.from(calls[0][1]).join()"),
              "1 true true 0,0,0,0,255,128,0,255,255,128,0,255,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0");
    // The getters give what the context holds: of the strings only the font changes.
    EXPECT_EQ(
        evalText(
            "ctx.font = 'bold 12px Arial'; ctx.lineWidth = 3;"
            "[ctx._width, ctx._height, ctx.lineWidth, ctx.font, ctx.fillStyle, ctx.textAlign,"
            " ctx.textBaseline, ctx.lineJoin, ctx.lineCap, ctx.strokeStyle, ctx.globalCompositeOperation].join('|')"),
        "4|2|3|bold 12px Arial|#000|start|alphabetic|miter|butt|#000|source-over");
    // The canvas keeps its callback alive, with or without the adapter's native references.
    collect();
    // One fill makes one more callback call, so the count goes from 1 to 2, even though a
    // collection ran in between.
    EXPECT_EQ(evalText("ctx.fillRect(0, 1, 1, 1); calls.length"), "2");
    // Dropping the last entry brings the count back to 1, so the report from the resize lands at
    // calls[1]. Its length is 3 times 2 times 4, which is 24 bytes.
    ASSERT_TRUE(eval("calls.pop();"));
    // A new size replaces the buffer at once and reports it.
    EXPECT_EQ(evalText("ctx._width = 3; calls.length + ' ' + calls[1][1].length"), "2 24");
    // The message text contains #cls and #property literally and has to be matched that way; the
    // lines around it have the real property name filled in.
    EXPECT_EQ(errOf("ctx.lineWidth = 'wide'"),
              kManual.fileLine(404, "js_cls_set_lineWidth") +
                  "E/jswrapper (404): js_#cls_set_#property : Error processing arguments\n" +
                  kManual.failedToInvoke(404, "js_cls_set_lineWidth"));
    // A value that cannot be converted leaves the earlier width in place.
    EXPECT_EQ(evalText("ctx.lineWidth"), "3");
    // A callback that throws fails its call and is logged with its stack; the
    // drawing is done all the same and the script that drew goes on.
    const std::string thrown = errOf(
        "ctx._setCanvasBufferUpdatedCallback(function brokenCallback(d) { last = d; throw new Error('cb broke'); });"
        "var last = null, caught = 'nothing';"
        "try { ctx.fillStyle = '#0000ff'; ctx.fillRect(0, 0, 1, 1); } catch (e) { caught = e.message; }");
    // Parts of the text are matched instead of the whole, since the full entry also prints a
    // function and a stack.
    EXPECT_THAT(
        thrown,
        HasSubstr("E/jswrapper (574): [ERROR] (scripting/js-bindings/jswrapper/v8/object, 574): Invoking function"));
    EXPECT_THAT(thrown, HasSubstr("Error: cb broke"));
    EXPECT_THAT(thrown, HasSubstr("[0]brokenCallback@test.js:1"));
    // The word nothing shows that the exception did not reach the script's catch block. The first
    // pixel is opaque blue, so the fill was finished before the callback threw.
    EXPECT_EQ(evalText("caught + ' ' + Array.from(last.subarray(0, 4)).join()"), "nothing 0,0,255,255");
    // null clears the callback.
    EXPECT_EQ(evalText("ctx._setCanvasBufferUpdatedCallback(function(d) { calls.push(d); });"
                       "ctx._setCanvasBufferUpdatedCallback(null); var n = calls.length; ctx.fillRect(0, 0, 1, 1);"
                       "calls.length === n"),
              "true");
    // The setter answers under both names, with and without the underscore, and neither logs
    // anything.
    EXPECT_EQ(errOf("ctx._setPremultiply(false); ctx.setPremultiply(true)"), "");
}

TEST_F(EngineBindings, CanvasErrorLines) {
    struct Case {
        const char* code;
        std::string err;
    };
    // The rows run in order in one script context and build on each other. The first constructor
    // call fails, yet half still becomes an object without a native, which the next three rows
    // use; c2 has to be made before the rows that draw on it. An empty expected text means that
    // the statement must log nothing.
    const Case cases[] = {
        {"var half = new jsb.CanvasRenderingContext2D(100)",
         kAuto.fileLine(1798, "js_engine_CanvasRenderingContext2D_constructor") +
             "E/jswrapper (1798): js_engine_CanvasRenderingContext2D_constructor : Error processing arguments\n" +
             kAuto.failedToInvoke(1804, "js_engine_CanvasRenderingContext2D_constructor")},
        {"half.fillRect(0, 0, 1, 1)",
         kAuto.fileLine(1644, "js_engine_CanvasRenderingContext2D_fillRect") +
             "E/jswrapper (1644): js_engine_CanvasRenderingContext2D_fillRect : Invalid Native Object\n" +
             kAuto.failedToInvoke(1664, "js_engine_CanvasRenderingContext2D_fillRect")},
        {"half.font", kManual.fileLine(407, "js_cls_get_font") +
                          "E/jswrapper (407): js_#cls_get_#property : Invalid Native Object\n" +
                          kManual.failedToInvoke(407, "js_cls_get_font")},
        {"half._setCanvasBufferUpdatedCallback(null)",
         kManual.fileLine(422, "js_CanvasRenderingContext2D_setCanvasBufferUpdatedCallback") +
             "E/jswrapper (422): js_CanvasRenderingContext2D_setCanvasBufferUpdatedCallback : Invalid Native Object\n" +
             kManual.failedToInvoke(471, "js_CanvasRenderingContext2D_setCanvasBufferUpdatedCallback")},
        {"var c2 = new jsb.CanvasRenderingContext2D(8, 8, 'ignored')", ""},
        {"c2.fillText('a', 1, 2, 3, 4)",
         kAuto.wrongCount(1585, 5, 4) + kAuto.failedToInvoke(1588, "js_engine_CanvasRenderingContext2D_fillText")},
        {"c2.fillText('a', 1, 2); c2.fillText('a', 1, 2, 30); c2.strokeText('a', 1, 2)", ""},
        {"c2.moveTo('x', 1)",
         kAuto.fileLine(1323, "js_engine_CanvasRenderingContext2D_moveTo") +
             "E/jswrapper (1323): js_engine_CanvasRenderingContext2D_moveTo : Error processing arguments\n" +
             kAuto.failedToInvoke(1330, "js_engine_CanvasRenderingContext2D_moveTo")},
        {"c2._setPremultiply()",
         kManual.wrongCount(487, 0, 1) + kManual.failedToInvoke(490, "js_CanvasRenderingContext2D_setPremultiply")},
        {"var g = c2.createLinearGradient(0, 0, 1, 1); var cg = new jsb.CanvasGradient(); cg.addColorStop(0, 'red')",
         ""},
    };
    for (const Case& c : cases) EXPECT_EQ(errOf(c.code), c.err) << c.code;
    // createLinearGradient gave null without an error, and measuring an empty string gives a width
    // of 0.
    EXPECT_EQ(evalText("g === null && typeof half === 'object' && c2.measureText('').width === 0"), "true");
}

// --- Device --------------------------------------------------------------

TEST_F(EngineBindings, DeviceAnswersAsADesktopAndKeepsOneMotionArray) {
    // The global D is reused by the checks below. The device model reads Windows here, and the
    // four safe-area edges are all 0.
    EXPECT_EQ(evalText("var D = jsb.Device; [D.getDevicePixelRatio(), D.getNetworkType(), D.getBatteryLevel(),"
                       " D.getDeviceRotation(), D.getDeviceModel(), JSON.stringify(D.getSafeAreaEdge()),"
                       " typeof D.getDPI()].join('|')"),
              "1|1|1|0|Windows|{\"x\":0,\"y\":0,\"z\":0,\"w\":0}|number");
    // These setters accept their arguments and must not log, even where a desktop has nothing to
    // switch.
    EXPECT_EQ(errOf("D.setAccelerometerEnabled(true); D.setAccelerometerInterval(0.5); D.vibrate(1);"
                    " D.setKeepScreenOn(false)"),
              "");
    // Both calls must give the identical array, so a script that asks every frame causes no new
    // allocation. Its nine values are all zero.
    EXPECT_EQ(evalText("var m = D.getDeviceMotionValue(); m === D.getDeviceMotionValue() && m.length === 9 &&"
                       " m.every(function(v) { return v === 0; })"),
              "true");
    EXPECT_EQ(errOf("var dpi = D.getDPI(1)"),
              kAuto.wrongCount(1118, 1, 0) + kAuto.failedToInvoke(1121, "js_engine_Device_getDPI"));
    EXPECT_EQ(errOf("D.vibrate('long')"),
              kAuto.fileLine(1033, "js_engine_Device_vibrate") +
                  "E/jswrapper (1033): js_engine_Device_vibrate : Error processing arguments\n" +
                  kAuto.failedToInvoke(1040, "js_engine_Device_vibrate"));
    // The functions sit on jsb.Device itself and not on its instances. If dpi held a value the
    // expression would give false, so the one expected word covers both checks.
    EXPECT_EQ(evalText("dpi === undefined && typeof new jsb.Device().getDPI"), "undefined");
}

TEST_F(EngineBindings, ARestartedEngineGetsFreshSingletonsAndKeepsLoadedFonts) {
    // loadFont needs the file to exist; the content here is not a real font, and the name is
    // registered all the same.
    testutil::writeFile(dir / "kept.ttf", "font bytes");
    // The font map belongs to the process and outlives each engine, so an entry left by an earlier
    // run has to go first.
    getFontFamilyNameMap().erase("BindKept");
    // The first engine creates the motion array and the parser object here, so there is something
    // old that must not show up after the restart.
    ASSERT_EQ(evalText("jsb.Device.getDeviceMotionValue().length + ' ' + jsb.PlistParser.getInstance().init('UTF-8') +"
                       " ' ' + jsb.loadFont('BindKept', \"url('" +
                       (dir / "kept.ttf") + "')\")"),
              "9 true BindKept");
    script_test::capture([&] { engine->cleanup(); });
    // The same hooks and callbacks as in SetUp go in again before the second start; a binding
    // added there must be added here too.
    engine->addBeforeInitHook([] { JSBClassType::init(); });
    engine->addAfterCleanupHook([] { JSBClassType::destroy(); });
    engine->addRegisterCallback(register_all_engine);
    engine->addRegisterCallback(register_all_engine_manual);
    engine->addRegisterCallback(register_platform_bindings);
    // The result goes into the harness's own started flag, not a local one, so the fixture knows
    // the state of the restarted engine.
    Captured c = script_test::capture([&] { started = engine->start(); });
    ASSERT_TRUE(started) << c.err;
    EXPECT_EQ(
        evalText("var m = jsb.Device.getDeviceMotionValue(); m === jsb.Device.getDeviceMotionValue() && m.length"),
        "9");
    // The parser is not merely found again but used, so a script object left from the first engine
    // would show itself here.
    EXPECT_EQ(evalText("var p = jsb.PlistParser.getInstance(); p === jsb.PlistParser.getInstance() &&"
                       " JSON.stringify(p.parse('<plist><array><integer>5</integer></array></plist>'))"),
              "[5]");
    // The map still names the file although the engine that loaded it is gone.
    EXPECT_EQ(getFontFamilyNameMap().at("BindKept"), dir / "kept.ttf");
    getFontFamilyNameMap().erase("BindKept");
}

// --- Fonts -----------------------------------------------------------------

TEST_F(EngineBindings, LoadFontFindsTheUrlInSingleQuotesAndKeepsTheFirstFile) {
    // Two existing files are needed, so that a second load of the same family could succeed in
    // replacing the first.
    testutil::writeFile(dir / "fonts/title.ttf", "not really a font");
    testutil::writeFile(dir / "fonts/other.ttf", "nor this");
    // The folder is put first so that the relative path in the url resolves inside it. TearDown
    // restores the search paths.
    fileUtils->addSearchPath(dir.dir(), true);
    getFontFamilyNameMap().erase("BindTitle");
    EXPECT_EQ(evalText("jsb.loadFont('BindTitle', \"url('fonts/title.ttf')\")"), "BindTitle");
    EXPECT_EQ(getFontFamilyNameMap().at("BindTitle"), dir / "fonts/title.ttf");
    // The search has to skip local(x) and trim the blanks inside the quotes to find
    // fonts/other.ttf. The call still returns the family name although the map is not changed.
    EXPECT_EQ(evalText("jsb.loadFont('BindTitle', \"local(x), url( ' fonts/other.ttf ' ) format('truetype')\")"),
              "BindTitle");
    EXPECT_EQ(getFontFamilyNameMap().at("BindTitle"), dir / "fonts/title.ttf");

    // Double quotes do not match the pattern, so the path found is empty and the message shows
    // empty parentheses.
    EXPECT_EQ(errOf("var r = jsb.loadFont('BindQuoted', 'url(\"fonts/title.ttf\")')"),
              "E/jswrapper (71): Font () doesn't exist!\n");
    EXPECT_EQ(evalText("r === null"), "true");
    EXPECT_EQ(errOf("var r2 = jsb.loadFont('BindMissing', \"url('fonts/none.ttf')\")"),
              "E/jswrapper (71): Font (fonts/none.ttf) doesn't exist!\n");
    // The path is matched exactly as the binding logs it, spelling included.
    const loglines::Source platform("scripting/js-bindings/manual/jsb_platfrom_win32");
    // A wrong argument count gives undefined, while a font that is not found gives null; the check
    // below keeps the two apart.
    EXPECT_EQ(errOf("var r3 = jsb.loadFont('BindTitle')"),
              platform.wrongCount(84, 1, 2) + platform.failedToInvoke(87, "JSB_loadFont"));
    EXPECT_EQ(evalText("r2 === null && r3 === undefined"), "true");
    // The two failed loads must not leave entries behind. Two counts of 0 add up to 0.
    EXPECT_EQ(getFontFamilyNameMap().count("BindQuoted") + getFontFamilyNameMap().count("BindMissing"), 0u);
    getFontFamilyNameMap().erase("BindTitle");
}

// This test calls the path search directly, so it needs neither the fixture nor a running engine.
TEST(EngineBindingsFontSource, PathIsWhatTheUrlPatternCaptures) {
    // The written-out search against the pattern it stands for.
    const std::regex pattern("url\\(\\s*'\\s*(.*?)\\s*'\\s*\\)");
    // The capture is as short as possible but must end at a quote followed by optional blanks and
    // a parenthesis. So url('x'y') gives x'y, and of two urls the first one wins. The dot does not
    // match a newline, so a break inside the name gives an empty path, while one before the
    // closing parenthesis is just a blank.
    const char* sources[] = {
        "url('fonts/title.ttf')",
        "url( 'fonts/title.ttf' )",
        "url(' a b.ttf ')",
        "url('')",
        "url(' ')",
        "url(\"fonts/title.ttf\")",
        "url(fonts/title.ttf)",
        "local('x'), url('first.ttf'), url('second.ttf')",
        "url('a.ttf' ) url('b.ttf')",
        "url('x'y')",
        "url('x' y')",
        "url('line\nbreak.ttf')",
        "url('a.ttf'\n)",
        "url('unterminated",
        "url(url('inner.ttf'))",
        "xurl('q.ttf')tail",
        "url( \t'\ttab.ttf\t'\t)",
        "url('caf\xC3\xA9.ttf')",
    };
    for (const char* source : sources) {
        std::smatch m;
        // The match object keeps iterators into the string it searched, so the text needs a name
        // and must live until m[1] has been read.
        const std::string text(source);
        // No match and an empty name both give an empty string, so the function under test does
        // not tell the two apart either.
        const std::string expected = std::regex_search(text, m, pattern) ? m[1].str() : std::string();
        EXPECT_EQ(jsb_font_path_from_source(text), expected) << source;
    }
}

}  // namespace

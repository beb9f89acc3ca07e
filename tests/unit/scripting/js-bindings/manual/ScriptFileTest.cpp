// The script file delegate on real files: ".jsc" fixtures are made by
// tests/tools/jsc.py (Python's gzip and an XXTEA written apart from the engine's), plain
// scripts are written as they are. Covers the ".jsc" path rule, the preference for the
// enciphered form, and what corrupt or missing scripts give.
#include "ScriptTestHarness.h"
#include "TempDir.h"

#include "platform/FileUtils.h"
#include "scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "scripting/js-bindings/manual/jsb_script_loading.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Sixteen characters, the full 128 bits of an XXTEA key. kOtherKey has the same length, so a
// failed read under it comes from the key's value and not from its size.
constexpr const char* kKey = "0a1b2c3d-4e5f-6a";
constexpr const char* kOtherKey = "ffffffff-0000-11";

// Without ORVEL_TEST_DATA the result is tests/data/../tools/jsc.py, a relative path, so the tests
// must then be started from the folder that holds tests/.
std::string toolPath() {
    const char* data = std::getenv("ORVEL_TEST_DATA");
    return std::string(data ? data : "tests/data") + "/../tools/jsc.py";
}

struct Fixture {
    std::string name;     // file written under the test folder
    std::string content;  // plain bytes
    bool enciphered;      // through jsc.py
    bool gzip;            // compressed inside (enciphered only)
    // write() only asks whether this equals kKey; a fixture with any other value is enciphered
    // with kOtherKey, so a third key would need a further command group there.
    const char* key = kKey;
};

// Calls the delegate's four functions directly, with no script run. Search paths and key belong to
// the process, so SetUp sets both again for each test and TearDown puts the search paths back.
class ScriptFileTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir.path().empty());
        files = orvel::FileUtils::getInstance();
        // The temporary folder is the only search path, so the relative names in the tests can
        // resolve to nothing but the fixtures written there.
        files->setSearchPaths({dir.dir()});
        jsb_set_xxtea_key(kKey);
        jsb_init_file_operation_delegate();
        // A copy of the delegate as the engine holds it now; a later setFileOperationDelegate on
        // the engine does not change which functions text() and data() call.
        delegate = se::ScriptEngine::getInstance()->getFileOperationDelegate();
        ASSERT_TRUE(delegate.isValid());
    }
    void TearDown() override { files->setSearchPaths(files->getOriginalSearchPaths()); }

    // Writes every fixture; the enciphered ones through one run of the tool per kind.
    void write(const std::vector<Fixture>& fixtures) {
        // Gzip and key are options of a whole run, so files that share both are collected into one
        // command: at most four runs of Python, however many fixtures there are.
        std::string commands[2][2];  // [gzip][other key]
        for (const Fixture& f : fixtures) {
            std::string out = dir / f.name;
            if (!f.enciphered) {
                testutil::writeFile(out, f.content);
                continue;
            }
            // The counter runs on through later write() calls of the same test, so a second call
            // does not reuse the name of an earlier plain input.
            std::string in = dir / (".plain-" + std::to_string(counter++));
            testutil::writeFile(in, f.content);
            testutil::writeFile(out, "");  // makes the folder
            bool other = std::string(f.key) != kKey;
            // The tool takes its files as pairs, input then output, after the options; each
            // fixture adds one pair to its group.
            commands[f.gzip][other] += " " + testutil::quote(in) + " " + testutil::quote(out);
        }
        for (int gz = 0; gz < 2; ++gz) {
            for (int other = 0; other < 2; ++other) {
                // A group with no fixtures has no pairs to pass, so the tool is not started for
                // it.
                if (commands[gz][other].empty()) continue;
                std::string cmd = "/usr/bin/python3 -B " + testutil::quote(toolPath()) + " --key " +
                                  (other ? kOtherKey : kKey) + (gz ? " --gzip" : "") + commands[gz][other];
                ASSERT_EQ(testutil::run(cmd), 0) << cmd;
            }
        }
    }

    // Reads through the string function. What it logs goes to err, which is overwritten on each
    // call, so one variable can serve several reads in a row.
    std::string text(const std::string& path, std::string* err = nullptr) {
        std::string out;
        script_test::Captured c = script_test::capture([&] { out = delegate.onGetStringFromFile(path); });
        if (err) *err = c.err;
        return out;
    }

    // The bytes given to the read callback; "<no call>" when it was not called.
    std::string data(const std::string& path, std::string* err = nullptr, bool* nullPointer = nullptr) {
        std::string out = "<no call>";
        script_test::Captured c = script_test::capture([&] {
            delegate.onGetDataFromFile(path, [&](const uint8_t* bytes, size_t length) {
                // Set only inside the callback, so it keeps the caller's value when no call comes.
                if (nullPointer) *nullPointer = bytes == nullptr;
                // A null pointer becomes an empty string here, because building a std::string from
                // null is not allowed; nullPointer is what tells null from an empty file.
                out = bytes ? std::string(reinterpret_cast<const char*>(bytes), length) : std::string();
            });
        });
        if (err) *err = c.err;
        return out;
    }

    testutil::TempDir dir;
    orvel::FileUtils* files = nullptr;
    se::ScriptEngine::FileOperationDelegate delegate;
    int counter = 0;
};

}  // namespace

TEST_F(ScriptFileTest, EncipheredFormIsPreferredUnderTheJscPathRule) {
    // Each content names its own file, so a mismatch shows which file was really read. Where both
    // forms exist, as for src/main, the texts differ and only the enciphered one is expected.
    write({
        {"src/main.jsc", "enciphered src/main", true, true},
        {"src/main.js", "plain src/main", false, false},
        {"main.jsc", "enciphered main", true, true},
        {".config.jsc", "enciphered .config", true, false},
        {"a.jsc", "cut at the dot in the folder name", true, true},
        {"a.b/c", "plain a.b/c", false, false},
        {"only.js", "plain only", false, false},
        {"raw.jsc", "not compressed inside", true, false},
    });
    struct Case {
        const char* path;
        const char* expected;
        const char* fullPathOf;  // the file onGetFullPath names
        bool exists;             // onCheckFileExist: the given path only
    };
    // The enciphered path is the asked path cut at its dot plus ".jsc": "a.b/c" becomes "a.jsc"
    // and "src/main.js" becomes "src/main.jsc". "main" has no dot and a leading dot does not
    // count, so ".config" becomes ".config.jsc". "only.js" finds no "only.jsc" and falls back to
    // the plain file.
    const Case cases[] = {
        {"src/main.js", "enciphered src/main", "src/main.jsc", true},
        {"main", "enciphered main", "main.jsc", false},
        {".config", "enciphered .config", ".config.jsc", false},
        {"a.b/c", "cut at the dot in the folder name", "a.jsc", true},
        {"only.js", "plain only", "only.js", true},
        {"raw.js", "not compressed inside", "raw.jsc", false},
        {"main.jsc", "enciphered main", "main.jsc", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(text(c.path), c.expected);
        EXPECT_EQ(data(c.path), c.expected);
        EXPECT_EQ(delegate.onGetFullPath(c.path), dir / c.fullPathOf);
        // Differs from what can be read: "main" is false though main.jsc gives its text, and
        // "a.b/c" is true because that plain file exists, though a.jsc is the one read.
        EXPECT_EQ(delegate.onCheckFileExist(c.path), c.exists);
    }
}

TEST_F(ScriptFileTest, CorruptScriptsAreReportedAndGiveNothing) {
    std::string script = testutil::pseudoRandomText(20000, 7);
    write({
        {"good.jsc", script, true, true},
        {"wrongkey.jsc", script, true, true, kOtherKey},
        // Deciphers to something that starts like gzip but is not a stream.
        {"badgzip.jsc", std::string("\x1f\x8b\x08\x00", 4) + testutil::randomBytes(64, 3), true, false},
        {"garbage.jsc", testutil::randomBytes(301, 11), false, false},
        {"empty.jsc", "", false, false},
        {"short.jsc", "abcd", false, false},
    });
    // A gzip stream cut short inside, and a ciphertext cut short.
    {
        // XXTEA mixes the whole message as one block, so losing the last 8 bytes spoils all of it.
        // The failure is therefore expected at the deciphering step, not at gzip.
        std::string gz = testutil::readFile(dir / "good.jsc");
        testutil::writeFile(dir / "cut.jsc", gz.substr(0, gz.size() - 8));
    }
    {
        // gzip's own output, cut before its end, then enciphered.
        testutil::TempDir scratch;
        testutil::writeFile(scratch / "s", script);
        ASSERT_EQ(
            testutil::run("gzip -n -c " + testutil::quote(scratch / "s") + " > " + testutil::quote(scratch / "s.gz")),
            0);
        std::string gz = testutil::readFile(scratch / "s.gz");
        // Enciphered without the tool's own gzip, so deciphering succeeds and gives half a stream
        // with a good header; only decompression can fail.
        write({{"truncgzip.jsc", gz.substr(0, gz.size() / 2), true, false}});
    }
    // Shows that the tool, the key and the intact file work, so the failures below come from the
    // damage alone.
    ASSERT_EQ(text("good.js"), script);

    struct Case {
        const char* path;
        const char* jsc;
        // The line number expected in the log from the string function; dataLine is the one from
        // the bytes function, which reports from a place of its own.
        int textLine;
        int dataLine;
    };
    // The numbers tell the failing step: 184 and 144 for a file that does not decipher, 192 and
    // 153 for one that deciphers but does not decompress. They must follow when the logging lines
    // move.
    const Case cases[] = {
        {"wrongkey.js", "wrongkey.jsc", 184, 144},
        {"garbage.js", "garbage.jsc", 184, 144},
        {"empty.js", "empty.jsc", 184, 144},
        {"short.js", "short.jsc", 184, 144},
        {"cut.js", "cut.jsc", 184, 144},
        {"badgzip.js", "badgzip.jsc", 192, 153},
        {"truncgzip.js", "truncgzip.jsc", 192, 153},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string err;
        EXPECT_EQ(text(c.path, &err), "");
        // The line names the enciphered path as formed from the path asked for.
        EXPECT_EQ(err, "E/jswrapper (" + std::to_string(c.textLine) +
                           "): [ERROR] (scripting/js-bindings/manual/jsb_global, " + std::to_string(c.textLine) +
                           "): Can't decrypt code for " + c.jsc + "\n");
        // A corrupt script never reaches the callback, unlike a missing one, which reaches it with
        // a null pointer.
        EXPECT_EQ(data(c.path, &err), "<no call>");
        EXPECT_EQ(err, "E/jswrapper (" + std::to_string(c.dataLine) +
                           "): [ERROR] (scripting/js-bindings/manual/jsb_global, " + std::to_string(c.dataLine) +
                           "): Can't decrypt code for " + c.jsc + "\n");
    }
}

TEST_F(ScriptFileTest, MissingScriptsAreReportedOnce) {
    std::string err;
    EXPECT_EQ(text("nothing/here.js", &err), "");
    EXPECT_EQ(
        err,
        "E/jswrapper (213): ScriptEngine::onGetStringFromFile nothing/here.js not found, possible missing file.\n");
    // Starts false, so true afterwards proves that the callback ran and was given null.
    bool nullPointer = false;
    EXPECT_EQ(data("nothing/here.js", &err, &nullPointer), "");
    EXPECT_TRUE(nullPointer);
    EXPECT_EQ(delegate.onGetFullPath("nothing/here.js"), "");
    EXPECT_FALSE(delegate.onCheckFileExist("nothing/here.js"));
}

TEST_F(ScriptFileTest, BytesSurviveWholeAndTheKeyTakesEffectAtTheNextRead) {
    // The explicit length 13 keeps the NUL and what follows it; without it the string would end
    // after nine characters. The 3 MiB tail makes the read a large one.
    std::string withNul = std::string("var a = '\0';\n", 13) + testutil::pseudoRandomText(3 * 1024 * 1024, 5);
    write({
        {"nul.jsc", withNul, true, true},
        {"other.jsc", "made with the other key", true, false, kOtherKey},
    });
    EXPECT_EQ(text("nul.js"), withNul);
    EXPECT_EQ(data("nul.js"), withNul);

    std::string err;
    EXPECT_EQ(text("other.js", &err), "");
    EXPECT_NE(err.find("(184)"), std::string::npos);
    // No second init follows: the same delegate copy must use the new key, and the file made with
    // the first key must now fail in its turn.
    jsb_set_xxtea_key(kOtherKey);
    EXPECT_EQ(text("other.js"), "made with the other key");
    EXPECT_EQ(text("nul.js", &err), "");
    jsb_set_xxtea_key(kKey);
    EXPECT_EQ(text("nul.js"), withNul);
}

TEST_F(ScriptFileTest, SecondInitChangesNothing) {
    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    se::ScriptEngine::FileOperationDelegate mine;
    mine.onGetDataFromFile = [](const std::string&, const std::function<void(const uint8_t*, size_t)>&) {};
    mine.onGetStringFromFile = [](const std::string&) { return std::string("mine"); };
    mine.onCheckFileExist = [](const std::string&) { return true; };
    mine.onGetFullPath = [](const std::string& p) { return p; };
    engine->setFileOperationDelegate(mine);
    // The engine already has a delegate, so this call must leave it alone; the answer "mine" shows
    // that it did.
    jsb_init_file_operation_delegate();
    EXPECT_EQ(engine->getFileOperationDelegate().onGetStringFromFile("x"), "mine");
    // An engine without a delegate (one made anew) gets the process's one.
    engine->setFileOperationDelegate(se::ScriptEngine::FileOperationDelegate());
    jsb_init_file_operation_delegate();
    // Written only after the init, since the delegate looks for files when it is called. The
    // engine also ends the test with the file delegate again, not with `mine`.
    write({{"x.jsc", "from the file", true, true}});
    EXPECT_EQ(engine->getFileOperationDelegate().onGetStringFromFile("x.js"), "from the file");
}

// Running a script needs a started engine, which the ScriptTest base provides.
class ScriptFileRunTest : public script_test::ScriptTest {};

TEST_F(ScriptFileRunTest, RunScriptReadsThroughTheDelegate) {
    testutil::TempDir dir;
    orvel::FileUtils* files = orvel::FileUtils::getInstance();
    files->setSearchPaths({dir.dir()});
    jsb_set_xxtea_key(kKey);
    jsb_init_file_operation_delegate();

    // run.js and run.jsc give different results, so the value of the run tells which one was used.
    testutil::writeFile(dir / "run.js", "'plain'");
    testutil::writeFile(dir / "plain-only.js", "var seen = 'plain-only'; seen");
    testutil::writeFile(dir / ".in", "var fromJsc = 40 + 2; fromJsc");
    ASSERT_EQ(testutil::run("/usr/bin/python3 -B " + testutil::quote(toolPath()) + " --key " + kKey + " --gzip " +
                            testutil::quote(dir / ".in") + " " + testutil::quote(dir / "run.jsc")),
              0);

    se::Value v;
    // 40 + 2 from run.jsc gives "42"; had run.js been taken, the value would be "plain".
    EXPECT_TRUE(jsb_run_script("run.js", &v));
    EXPECT_EQ(v.toStringForce(), "42");
    EXPECT_TRUE(jsb_run_script("plain-only.js", &v));
    EXPECT_EQ(v.toStringForce(), "plain-only");

    bool ok = true;
    // Two lines are expected: the delegate reports the missing file, then the engine reports the
    // empty text it got back.
    script_test::Captured c = script_test::capture([&] { ok = jsb_run_script("absent.js"); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(c.err,
              "E/jswrapper (213): ScriptEngine::onGetStringFromFile absent.js not found, possible missing file.\n"
              "E/jswrapper (756): ScriptEngine::runScript script absent.js, buffer is empty!\n");
    // The base class knows nothing of the search paths set here, so the test restores them itself.
    files->setSearchPaths(files->getOriginalSearchPaths());
}

// jsb.loadImage in a running engine without a window: the image object for each pixel
// kind (8-bit kinds widened to RGBA level by level, packed and mipmapped ones as they
// are), argument checks with their log lines, and a clean-up while decodes are in
// flight. The scheduler is a private one that the test updates itself.
#include "ScriptTestHarness.h"
#include "TempDir.h"

#include "SchedulerPump.h"
#include "base/Scheduler.h"
#include "platform/Application.h"
#include "platform/FileUtils.h"
#include "scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "scripting/js-bindings/manual/jsb_global.h"
#include "scripting/js-bindings/manual/jsb_script_loading.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using script_test::Captured;
using script_test::capture;

// These are the standard OpenGL enum values, written out as numbers so that the expected JSON does
// not depend on the binding's own constants.
constexpr uint32_t kGlRgba = 0x1908;
constexpr uint32_t kGlRgb = 0x1907;
constexpr uint32_t kGlUnsignedByte = 0x1401;
constexpr uint32_t kGlUnsignedShort565 = 0x8363;

// The lowest byte goes first, whatever the byte order of the machine: 512 is stored as 00 02 00
// 00. The string must already reach at + 4 bytes, because nothing is appended.
void putLE32(std::string& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}

// A PVR v3 file of uncompressed pixels: channel names and bit counts, then the payload.
std::string pvr3(uint32_t width, uint32_t height, uint32_t levels, const char (&channels)[5],
                 std::initializer_list<uint8_t> bits, const std::vector<uint8_t>& payload) {
    // The header is 52 bytes long, and fields not set below stay zero. That includes the metadata
    // size in its last four bytes, so the pixels follow the header directly.
    std::string b(52, '\0');
    memcpy(&b[0], "PVR\x03", 4);
    int i = 0;
    // The bit counts decide how many channels are written, four at most. For "la" with {8, 8}, the
    // letters go to bytes 8 and 9 and the counts to bytes 12 and 13.
    for (uint8_t n : bits) {
        b[8 + i] = channels[i];
        b[12 + i] = static_cast<char>(n);
        ++i;
    }
    // The format stores height before width. The three ones after them are depth, surfaces and
    // faces.
    putLE32(b, 24, height);
    putLE32(b, 28, width);
    putLE32(b, 32, 1);
    putLE32(b, 36, 1);
    putLE32(b, 40, 1);
    // A level count of zero is written as it is, and the tests use it for an image without a list
    // of levels.
    putLE32(b, 44, levels);
    b.append(payload.begin(), payload.end());
    return b;
}

// Values wrap at 256, and step 9 gives 1, 10, 19. The callers use odd steps, so a value comes back
// only after 256 bytes, and a swapped channel or shifted level changes the result.
std::vector<uint8_t> sequence(size_t n, uint8_t step) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * step + 1);
    return v;
}

// Each test has a real script engine and a private scheduler. Image files are written to a
// temporary folder, loads are started from script, and their callbacks leave JSON text in the
// script's results object, which waitFor reads while it updates the scheduler.
class LoadImage : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir.path().empty());
        scheduler = std::make_shared<orvel::Scheduler>();
        orvel::testing::setSharedScheduler(scheduler);
        files = orvel::FileUtils::getInstance();
        // The temporary folder becomes the only search path, so a bare name such as grey.pvr is
        // found there.
        files->setSearchPaths({dir.dir()});
        jsb_init_file_operation_delegate();
        start();
    }

    // The engine is cleaned up while the shared scheduler is still set, and the scheduler is
    // withdrawn only afterwards.
    void TearDown() override {
        capture([&] { engine->cleanup(); });
        files->setSearchPaths(files->getOriginalSearchPaths());
        orvel::testing::setSharedScheduler(nullptr);
    }

    // This is called again after a clean-up in the last test, so it registers the globals anew and
    // defines results and keep afresh. Nothing a script stored in the earlier engine is carried
    // over.
    void start() {
        engine = se::ScriptEngine::getInstance();
        engine->addRegisterCallback(jsb_register_global_variables);
        bool ok = false;
        Captured c = capture([&] { ok = engine->start(); });
        ASSERT_TRUE(ok) << c.err;
        // Each callback stores what it was given as JSON text, pixels as a plain array.
        run(R"(
            var results = {};
            function keep(tag) {
                return function () {
                    var args = Array.prototype.slice.call(arguments).map(function (v) {
                        if (!v || !v.data) return v;
                        var o = {};
                        for (var k in v) o[k] = k === 'data' ? Array.prototype.slice.call(v[k]) : v[k];
                        return o;
                    });
                    results[tag] = JSON.stringify(args);
                };
            })");
    }

    // A call without a value gives "undefined", and a script that fails gives "<failed>", so the
    // two can be told apart in a comparison.
    std::string run(const std::string& code, Captured* logged = nullptr) {
        se::Value v;
        bool ok = false;
        Captured c =
            capture([&] { ok = engine->evalString(code.c_str(), static_cast<int32_t>(code.size()), &v, "test.js"); });
        if (logged) *logged = c;
        return ok ? v.toStringForce() : "<failed>";
    }

    // Updates the scheduler as frames would until the tag has its result (or 10 s pass);
    // returns the result.
    std::string waitFor(const std::string& tag, Captured* logged = nullptr) {
        // The tag is quoted as JSON, which makes it a valid script string whatever characters it
        // has.
        const std::string probe = "results[" + jsb_json_quote(tag) + "]";
        Captured all;
        std::string result;
        // A tag without an answer reads "undefined", while a callback given no arguments stores
        // "[]", so the two are not confused. After a timeout "undefined" is returned and the
        // caller's comparison fails.
        testsupport::pumpFramesUntil([&] { return (result = run(probe)) != "undefined"; }, 10.0,
                                     [&](float) {
                                         // Image callbacks run inside this update, so their log
                                         // lines are collected frame by frame. They may belong to
                                         // loads other than the one waited for.
                                         Captured c = capture([&] { scheduler->update(1.0f / 60); });
                                         all.out += c.out;
                                         all.err += c.err;
                                     },
                                     std::chrono::milliseconds(1));
        if (logged) *logged = all;
        return result;
    }

    void writeBytes(const std::string& name, const std::string& bytes) { testutil::writeFile(dir / name, bytes); }

    testutil::TempDir dir;
    std::shared_ptr<orvel::Scheduler> scheduler;
    orvel::FileUtils* files = nullptr;
    se::ScriptEngine* engine = nullptr;
};

std::string json(const std::vector<uint8_t>& bytes) {
    std::string out = "[";
    for (size_t i = 0; i < bytes.size(); ++i) out += (i ? "," : "") + std::to_string(bytes[i]);
    return out + "]";
}

// One level {0, 16} becomes [{"offset":0,"length":16}]. Both numbers are bytes in the data after
// any widening.
std::string levels(std::initializer_list<std::pair<int, int>> table) {
    std::string out = "[";
    bool first = true;
    for (const auto& level : table) {
        out += (first ? "" : ",") + std::string("{\"offset\":") + std::to_string(level.first) +
               ",\"length\":" + std::to_string(level.second) + "}";
        first = false;
    }
    return out + "]";
}

// The comparison is made on text, so the keys must stand in the order in which the script object
// lists them. The outer brackets are the callback's argument list, with the image as its one
// argument.
std::string imageJson(const std::vector<uint8_t>& data, int width, int height, int bpp, bool hasAlpha, int mipmapCount,
                      const std::string& mipmaps, uint32_t format, uint32_t type) {
    std::string out = "[{\"data\":" + json(data) + ",\"width\":" + std::to_string(width) +
                      ",\"height\":" + std::to_string(height) +
                      ",\"premultiplyAlpha\":false,\"bpp\":" + std::to_string(bpp) +
                      ",\"hasAlpha\":" + (hasAlpha ? "true" : "false") +
                      ",\"compressed\":false,\"numberOfMipmaps\":" + std::to_string(mipmapCount);
    // Without levels the image has no mipmaps key at all, so an empty string leaves it out instead
    // of writing an empty list.
    if (!mipmaps.empty()) out += ",\"mipmaps\":" + mipmaps;
    out += ",\"glFormat\":" + std::to_string(format) + ",\"glInternalFormat\":" + std::to_string(format) +
           ",\"glType\":" + std::to_string(type) + "}]";
    return out;
}

// 8-bit kinds of one channel or two, or three, are widened to RGBA; every level moves
// with its pixels. RGBA and packed 16-bit pixels arrive as stored, with their levels.
TEST_F(LoadImage, PixelKindsAndLevels) {
    // Widening makes each byte four, so levels of 16, 4 and 4 bytes become 64, 16 and 16 and start
    // at 0, 64 and 80.
    const std::vector<uint8_t> a8 = sequence(16 + 4 + 4, 9);      // 4x4, 2x2, 1x1 stored as 2x2
    const std::vector<uint8_t> la = sequence(2 * 2 * 2, 23);      // 2x2 L, A pairs
    const std::vector<uint8_t> rgb = sequence(2 * 1 * 3, 31);     // 2x1 R, G, B
    const std::vector<uint8_t> rgba = sequence(64 + 16 + 16, 3);  // 4x4 with 3 levels
    const std::vector<uint8_t> rgb565 = sequence(4 * 4 * 2, 7);   // 4x4 packed
    std::vector<uint8_t> a8Wide, laWide, rgbWide;
    // The single value fills red, green and blue, and alpha is set to 255: 10 becomes 10, 10, 10,
    // 255. For pairs the second byte becomes the alpha, and for three channels 1, 32, 63 becomes
    // 1, 32, 63, 255.
    for (uint8_t v : a8) a8Wide.insert(a8Wide.end(), {v, v, v, 255});
    for (size_t i = 0; i < la.size(); i += 2) laWide.insert(laWide.end(), {la[i], la[i], la[i], la[i + 1]});
    for (size_t i = 0; i < rgb.size(); i += 3) rgbWide.insert(rgbWide.end(), {rgb[i], rgb[i + 1], rgb[i + 2], 255});

    struct Case {
        const char* name;
        std::string file;
        std::string expected;
    };
    // A file with one level still gets a list with one entry, while a count of zero gives none.
    // Only the packed 565 case keeps 16 bits per pixel and has no alpha.
    const Case cases[] = {
        {"a8_levels", pvr3(4, 4, 3, "a\0\0\0", {8}, a8),
         imageJson(a8Wide, 4, 4, 32, true, 3, levels({{0, 64}, {64, 16}, {80, 16}}), kGlRgba, kGlUnsignedByte)},
        {"la88", pvr3(2, 2, 1, "la\0\0", {8, 8}, la),
         imageJson(laWide, 2, 2, 32, true, 1, levels({{0, 16}}), kGlRgba, kGlUnsignedByte)},
        {"rgb888", pvr3(2, 1, 0, "rgb\0", {8, 8, 8}, rgb),
         imageJson(rgbWide, 2, 1, 32, true, 0, "", kGlRgba, kGlUnsignedByte)},
        {"rgba_levels", pvr3(4, 4, 3, "rgba", {8, 8, 8, 8}, rgba),
         imageJson(rgba, 4, 4, 32, true, 3, levels({{0, 64}, {64, 16}, {80, 16}}), kGlRgba, kGlUnsignedByte)},
        {"rgb565", pvr3(4, 4, 0, "rgb\0", {5, 6, 5}, rgb565),
         imageJson(rgb565, 4, 4, 16, false, 0, "", kGlRgb, kGlUnsignedShort565)},
    };
    // All loads are started before any is waited for, so several are pending together. Each has
    // its own tag, and the order in which they finish does not matter.
    for (const Case& c : cases) {
        const std::string file = std::string(c.name) + ".pvr";
        writeBytes(file, c.file);
        EXPECT_EQ(run("jsb.loadImage(" + jsb_json_quote(file) + ", keep(" + jsb_json_quote(c.name) + "))"),
                  "undefined");
    }
    for (const Case& c : cases) EXPECT_EQ(waitFor(c.name), c.expected) << c.name;
}

TEST_F(LoadImage, ArgumentsAndSourcesThatFailAtOnce) {
    // The numbers in the expected lines are positions in this source, so they have to be updated
    // when code above them there is added or removed.
    const std::string file = "scripting/js-bindings/manual/jsb_global";
    struct Case {
        const char* code;
        std::vector<std::string> logged;
    };
    // The rows fail at different steps: the argument count, a second argument that is no function,
    // a file that is not there, and base64 text that cannot be decoded.
    const Case cases[] = {
        {"jsb.loadImage('a.png')",
         {"[ERROR] (" + file + ", 976): wrong number of arguments: 1, was expecting 2",
          "Failed to invoke js_loadImage, location: " + file + ":979"}},
        {"jsb.loadImage('a.png', {})",
         {"jsb: ERROR: File " + file + ": Line: 968, Function: js_loadImage",
          "js_loadImage : Error processing arguments", "Failed to invoke js_loadImage"}},
        {"jsb.loadImage('missing.png', keep('x'))",
         {"E/jswrapper (952): [ERROR] (" + file + ", 952): File (missing.png) doesn't exist!",
          "Failed to invoke js_loadImage"}},
        {"jsb.loadImage('data:image/png;base64,@@', keep('x'))",
         {"E/jswrapper (939): [ERROR] (" + file + ", 939): Decode base64 image data failed!",
          "Failed to invoke js_loadImage"}},
    };
    for (const Case& c : cases) {
        Captured logged;
        run(c.code, &logged);
        for (const std::string& line : c.logged)
            EXPECT_NE(logged.err.find(line), std::string::npos) << c.code << "\n" << logged.err;
    }
    // None of these calls back, later either.
    for (int i = 0; i < 20; ++i) capture([&] { scheduler->update(1.0f / 60); });
    // keep('x') would have stored a result under x, so an empty object shows that the refused
    // loads never called back.
    EXPECT_EQ(run("JSON.stringify(results)"), "{}");

    // The empty path is answered before the call returns, with nothing.
    EXPECT_EQ(run("var order = []; jsb.loadImage('', function () { order.push(arguments.length); }); order.push('ret');"
                  " JSON.stringify(order)"),
              "[0,\"ret\"]");
}

TEST_F(LoadImage, UndecodableSourcesCallBackWithNothing) {
    writeBytes("text.png", std::string(200, 'x'));
    // The header announces 64 x 64 pixels of four bytes, 16384 in all, but only 10 bytes follow.
    writeBytes("truncated.pvr", pvr3(64, 64, 1, "rgba", {8, 8, 8, 8}, sequence(10, 1)));
    const char* sources[][2] = {{"text", "text.png"},
                                {"truncated", "file://truncated.pvr"},
                                {"data", "data:image/png;base64,aGVsbG8gd29ybGQ="}};
    for (const auto& s : sources) run(std::string("jsb.loadImage('") + s[1] + "', keep('" + s[0] + "'))");
    // A frame pumped while waiting for one source may log the failure of another, so the lines of
    // all waits are joined before they are searched.
    std::string logged;
    for (const auto& s : sources) {
        Captured c;
        // The empty list means that the callback ran with no arguments at all, not with null or an
        // empty image.
        EXPECT_EQ(waitFor(s[0], &c), "[]") << s[0];
        logged += c.err;
    }
    for (const auto& s : sources) {
        EXPECT_NE(logged.find(std::string("initWithImageFile: ") + s[1] + " failed!"), std::string::npos) << logged;
    }
}

// A clean-up while decodes are queued and running: no callback of the old engine runs,
// in it or in the next one, and the next engine's own loads are answered.
TEST_F(LoadImage, CleanupWithLoadsInFlight) {
    // Each image holds 512 x 512 x 4 bytes, one mebibyte, and 24 loads are queued, so that
    // decoding is still going on when the engine is cleaned up.
    std::vector<uint8_t> big = sequence(512 * 512 * 4, 1);
    writeBytes("big.pvr", pvr3(512, 512, 1, "rgba", {8, 8, 8, 8}, big));
    writeBytes("grey.pvr", pvr3(2, 2, 1, "l\0\0\0", {8}, {10, 20, 30, 40}));
    run("var called = 0; for (var i = 0; i < 24; i++) jsb.loadImage('big.pvr', function () { called++; });");
    // Some results reach the queue while the pool is stopped; none may be called.
    capture([&] { engine->cleanup(); });
    // The new engine starts with the same scheduler, so anything the old loads left queued there
    // would run in the frames pumped below.
    start();
    Captured logged;
    run("jsb.loadImage('grey.pvr', keep('grey'))");
    // The answer shows that loading works again after the clean-up. Each grey byte is widened, so
    // 20 becomes 20, 20, 20, 255.
    EXPECT_EQ(waitFor("grey", &logged), imageJson({10, 10, 10, 255, 20, 20, 20, 255, 30, 30, 30, 255, 40, 40, 40, 255},
                                                  2, 2, 32, true, 1, levels({{0, 16}}), kGlRgba, kGlUnsignedByte));
    // The extra frames give late results of the old loads time to arrive, and their output is
    // added to the log gathered so far.
    for (int i = 0; i < 20; ++i) {
        Captured c = capture([&] { scheduler->update(1.0f / 60); });
        logged.out += c.out;
        logged.err += c.err;
    }
    // The variable called went with the old engine and cannot be read here, so a stray callback is
    // looked for by the lines that invoking it would log.
    const std::string all = logged.out + logged.err;
    EXPECT_EQ(all.find("Function object is released"), std::string::npos) << all;
    EXPECT_EQ(all.find("Invoking function"), std::string::npos) << all;
}

}  // namespace

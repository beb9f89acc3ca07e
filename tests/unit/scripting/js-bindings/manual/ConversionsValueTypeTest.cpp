// Engine value-type conversions (vectors, sizes, rectangles, colours,
// matrices, byte buffers, hot-update records) against real script values,
// with their failure values and log lines, and exact round trips.
#include "ConversionsTestSupport.h"

#include "scripting/js-bindings/manual/jsb_conversions_hotupdate.h"
#include "scripting/js-bindings/manual/jsb_conversions_network.h"

#include <gmock/gmock.h>

#include <cstring>
#include <functional>
#include <random>

using conv_test::ConversionsFixture;
using conv_test::failureLines;
using script_test::capture;
using script_test::Captured;

namespace {

// Adds no state of its own; deriving a class just gives these tests a suite name separate from
// others built on the same fixture.
class ConversionsValueTypes : public ConversionsFixture {};

// Nine significant digits are enough to tell any two floats apart, so rounding shows up in the
// expected text: 0.1f comes out as 0.100000001, not 0.1. NaN and infinity come out as words, which
// lets a table expect "nan,inf".
std::string join(std::initializer_list<double> values) {
    std::string s;
    char buf[40];
    for (double v : values) {
        snprintf(buf, sizeof(buf), "%.9g", v);
        // No formatted number is empty, so an empty string can only mean the first value, and no
        // comma leads the list.
        if (!s.empty()) s += ",";
        s += buf;
    }
    return s;
}

// These overloads must stay above the reader template. Its unqualified call to show finds only
// overloads declared before it, because argument-dependent lookup searches orvel, where the
// argument types live, and not this unnamed namespace.
std::string show(const orvel::Vec2& v) { return join({v.x, v.y}); }
std::string show(const orvel::Vec3& v) { return join({v.x, v.y, v.z}); }
std::string show(const orvel::Vec4& v) { return join({v.x, v.y, v.z, v.w}); }
std::string show(const orvel::Size& v) { return join({v.width, v.height}); }
// Flattened as origin then size, the same order as the constructor arguments, so Rect(1, 2, 3, 4)
// shows as 1,2,3,4.
std::string show(const orvel::Rect& v) { return join({v.origin.x, v.origin.y, v.size.width, v.size.height}); }
// The casts are required: turning a non-constant integer channel into a double inside braces is a
// narrowing conversion and would not compile.
std::string show(const orvel::Color3B& v) { return join({double(v.r), double(v.g), double(v.b)}); }
std::string show(const orvel::Color4B& v) { return join({double(v.r), double(v.g), double(v.b), double(v.a)}); }
std::string show(const orvel::Color3F& v) { return join({v.r, v.g, v.b}); }
std::string show(const orvel::Color4F& v) { return join({v.r, v.g, v.b, v.a}); }

// Runs a reader with its output preset to a recognisable value: (output, result).
using Reader = std::function<std::pair<std::string, bool>(const se::Value&)>;

// Wraps a typed converter so that converters for different types fit in one map. T is deduced from
// both the function's output pointer and the preset, so the two must name exactly the same type.
template <typename T>
Reader reader(bool (*fn)(const se::Value&, T*), T preset) {
    // Both captures are by value, since the lambda outlives the arguments it was built from.
    return [fn, preset](const se::Value& v) {
        // Each call starts from a new copy of the preset. Sevens in the result therefore mean the
        // converter left its output alone, while zeros mean it reset it.
        T out = preset;
        bool ok = fn(v, &out);
        return std::make_pair(show(out), ok);
    };
}

}  // namespace

// Separates three outcomes. A good object converts; an object with a missing or non-numeric
// property fails silently and resets the output; a value that is not an object fails with a log
// line and leaves the preset in place.
TEST_F(ConversionsValueTypes, ObjectReadersTakeNumberPropertiesOnly) {
    // Looked up with at(), so a case that names a reader not listed here throws and fails the test
    // instead of passing unnoticed.
    const std::map<std::string, Reader> readers = {
        {"Vec2", reader(seval_to_Vec2, orvel::Vec2(7, 7))},
        {"Vec3", reader(seval_to_Vec3, orvel::Vec3(7, 7, 7))},
        {"Vec4", reader(seval_to_Vec4, orvel::Vec4(7, 7, 7, 7))},
        {"Size", reader(seval_to_Size, orvel::Size(7, 7))},
        {"Rect", reader(seval_to_Rect, orvel::Rect(7, 7, 7, 7))},
        {"Color3B", reader(seval_to_Color3B, orvel::Color3B(7, 7, 7))},
        {"Color4B", reader(seval_to_Color4B, orvel::Color4B(7, 7, 7, 7))},
        {"Color3F", reader(seval_to_Color3F, orvel::Color3F(7, 7, 7))},
        {"Color4F", reader(seval_to_Color4F, orvel::Color4F(7, 7, 7, 7))},
    };
    // The out text is in the format join produces. The err text must equal everything captured, so
    // an empty string demands that nothing is logged.
    struct Case {
        const char* reader;
        const char* expr;
        const char* out;
        bool ok;
        std::string err;
    };
    // NaN counts as a number, and 1e39 exceeds the float range and becomes inf. Byte channels drop
    // the fraction and keep the low eight bits: 256 gives 0, 1.9 gives 1, -1 gives 255, 300 gives
    // 300 - 256 = 44, and 1e10, a multiple of 256, gives 0. The reset value depends on the type:
    // Color4B and Color4F fall back to opaque black (alpha 255 and 1), the others to zeros.
    const Case cases[] = {
        {"Vec2", "({x: 1.5, y: -2})", "1.5,-2", true, ""},
        {"Vec2", "({x: 1})", "0,0", false, ""},
        {"Vec2", "({x: 1, y: '2'})", "0,0", false, ""},
        {"Vec2", "({x: 1, y: undefined})", "0,0", false, ""},
        {"Vec2", "({x: NaN, y: 1e39})", "nan,inf", true, ""},
        {"Vec2", "5", "7,7", false, failureLines(261, "seval_to_Vec2", "Convert parameter to Vec2 failed!")},
        {"Vec2", "null", "7,7", false, failureLines(261, "seval_to_Vec2", "Convert parameter to Vec2 failed!")},
        {"Vec3", "({x: 1, y: 2, z: 3, w: 4})", "1,2,3", true, ""},
        {"Vec3", "({x: 1, y: 2})", "0,0,0", false, ""},
        {"Vec3", "'xyz'", "7,7,7", false, failureLines(277, "seval_to_Vec3", "Convert parameter to Vec3 failed!")},
        {"Vec4", "({x: 1, y: 2, z: 3, w: 0.25})", "1,2,3,0.25", true, ""},
        {"Vec4", "({x: 1, y: 2, z: 3})", "0,0,0,0", false, ""},
        {"Vec4", "true", "7,7,7,7", false, failureLines(297, "seval_to_Vec4", "Convert parameter to Vec4 failed!")},
        {"Size", "({width: 640, height: 480})", "640,480", true, ""},
        {"Size", "({w: 640, h: 480})", "0,0", false, ""},
        {"Size", "undefined", "7,7", false, failureLines(393, "seval_to_Size", "Convert parameter to Size failed!")},
        {"Rect", "({x: 1, y: 2, w: 3, h: 4})", "1,2,3,4", true, ""},
        // The writer's shape does not read back.
        {"Rect", "({x: 1, y: 2, width: 3, height: 4})", "0,0,0,0", false, ""},
        {"Rect", "0", "7,7,7,7", false, failureLines(1213, "seval_to_Rect", "Convert parameter to Rect failed!")},
        {"Color3B", "({r: 256, g: 1.9, b: -1})", "0,1,255", true, ""},
        {"Color3B", "({r: 1, g: 2})", "0,0,0", false, ""},
        {"Color3B", "1", "7,7,7", false, failureLines(436, "seval_to_Color3B", "Convert parameter to Color3B failed!")},
        {"Color4B", "({r: 300, g: -1, b: 0, a: 255})", "44,255,0,255", true, ""},
        {"Color4B", "({r: 65536 + 3, g: NaN, b: 0, a: 1e10})", "3,0,0,0", true, ""},
        {"Color4B", "({r: 1, g: 2, b: 3, a: 'x'})", "0,0,0,255", false, ""},
        {"Color4B", "'red'", "7,7,7,7", false,
         failureLines(456, "seval_to_Color4B", "Convert parameter to Color4B failed!")},
        {"Color4F", "({r: 0.25, g: 0.5, b: 0.75, a: 1.5})", "0.25,0.5,0.75,1.5", true, ""},
        {"Color4F", "({r: 0.25, g: 0.5, b: 0.75})", "0,0,0,1", false, ""},
        {"Color4F", "null", "7,7,7,7", false,
         failureLines(480, "seval_to_Color4F", "Convert parameter to Color4F failed!")},
        {"Color3F", "({r: 0.1, g: 0.2, b: 0.3, a: 0})", "0.100000001,0.200000003,0.300000012", true, ""},
        {"Color3F", "({r: 0.1, g: true, b: 0.3})", "0,0,0", false, ""},
        {"Color3F", "false", "7,7,7", false,
         failureLines(504, "seval_to_Color3F", "Convert parameter to Color3F failed!")},
    };
    for (const Case& c : cases) {
        // Evaluated before the capture starts, so the compared log holds only what the converter
        // itself writes.
        se::Value v = scriptValue(c.expr);
        std::pair<std::string, bool> result;
        Captured log = capture([&] { result = readers.at(c.reader)(v); });
        EXPECT_EQ(result.first, c.out) << c.reader << " of " << c.expr;
        EXPECT_EQ(result.second, c.ok) << c.reader << " of " << c.expr;
        EXPECT_EQ(log.err, c.err) << c.reader << " of " << c.expr;
    }
}

// A typed array is copied as bytes over the front of the matrix, up to its 64 bytes, and the
// remaining elements keep their old values. Other objects are read through the names m00 to m15,
// and any gap or wrong type there yields the identity.
TEST_F(ConversionsValueTypes, MatrixFromTypedArraysAndNamedElements) {
    // Gives elements 100 to 115, all different and unlike any input, so an element that was
    // skipped, shifted or overwritten can be recognised by its position.
    auto sequence = [] {
        orvel::Mat4 m;
        for (int i = 0; i < 16; ++i) m.m[i] = static_cast<float>(100 + i);
        return m;
    };
    // The expectation is an edit of the preset rather than a full matrix, so a case states only
    // what the converter should change and the rest is checked as untouched.
    struct Case {
        const char* expr;
        std::function<void(orvel::Mat4*)> expect;  // applied to the preset to give the expected matrix
        bool ok;
        std::string err;
    };
    const Case cases[] = {
        {"(function() { var a = new Float32Array(32); for (var i = 0; i < 32; ++i) a[i] = i; return a; })()",
         [](orvel::Mat4* m) {
             // The source has 32 elements; the last sixteen must be ignored rather than written
             // past the end of the matrix.
             for (int i = 0; i < 16; ++i) m->m[i] = static_cast<float>(i);
         },
         true, ""},
        {"new Float32Array([1, 2, 3, 4])",
         [](orvel::Mat4* m) {
             // Four floats fill m[0] to m[3] with 1 to 4, while m[4] to m[15] must still hold 104
             // to 115.
             for (int i = 0; i < 4; ++i) m->m[i] = static_cast<float>(i + 1);
         },
         true, ""},
        // The element type is not looked at: raw bytes.
        {"new Uint8Array([0, 0, 128, 63])", [](orvel::Mat4* m) { m->m[0] = 1.0f; }, true, ""},
        {"new Float32Array([9, 8, 7]).subarray(1)",
         [](orvel::Mat4* m) {
             // The view begins one element into its buffer, so reading must start at the view's
             // offset. Starting at the buffer would give 9 first instead of 8.
             m->m[0] = 8;
             m->m[1] = 7;
         },
         true, ""},
        {"(function() { var o = {}; for (var i = 0; i < 16; ++i) o['m' + (i < 10 ? '0' : '') + i] = -i; return o; })()",
         [](orvel::Mat4* m) {
             // The sign is applied after the cast on purpose. Script's -i is negative zero for i =
             // 0, and the comparison is bitwise; negating the integer first would give positive
             // zero and a mismatch.
             for (int i = 0; i < 16; ++i) m->m[i] = -static_cast<float>(i);
         },
         true, ""},
        {"(function() { var o = {}; for (var i = 0; i < 15; ++i) o['m' + (i < 10 ? '0' : '') + i] = i; return o; })()",
         [](orvel::Mat4* m) { *m = orvel::Mat4::IDENTITY; }, false, ""},
        {"(function() { var o = {}; for (var i = 0; i < 16; ++i) o['m' + (i < 10 ? '0' : '') + i] = i; o.m07 = 'x'; return o; })()",
         [](orvel::Mat4* m) { *m = orvel::Mat4::IDENTITY; }, false,
         "E/jswrapper (378): [ERROR] (scripting/js-bindings/manual/jsb_conversions, 378): 7, not supported type in matrix\n"},
        // An array (the writer's shape) has no m00.
        {"[1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16]", [](orvel::Mat4* m) { *m = orvel::Mat4::IDENTITY; },
         false, ""},
        {"5", [](orvel::Mat4*) {}, false, failureLines(340, "seval_to_Mat4", "Convert parameter to Matrix4 failed!")},
    };
    for (const Case& c : cases) {
        se::Value v = scriptValue(c.expr);
        orvel::Mat4 out = sequence();
        orvel::Mat4 expected = sequence();
        c.expect(&expected);
        // Seeded with the opposite of the expected result, so the check passes only if the
        // converter ran and its return value was stored.
        bool ok = !c.ok;
        Captured log = capture([&] { ok = seval_to_Mat4(v, &out); });
        EXPECT_EQ(ok, c.ok) << c.expr;
        // A bitwise comparison of all sixteen floats, which also tells 0 from -0.
        EXPECT_EQ(memcmp(out.m, expected.m, sizeof(out.m)), 0) << c.expr;
        EXPECT_EQ(log.err, c.err) << c.expr;
    }
}

// Any typed array gives its raw bytes, whatever its element type. Everything else is refused with
// a log line and leaves the old contents, including a bare ArrayBuffer and a DataView.
TEST_F(ConversionsValueTypes, DataTakesTypedArraysOnly) {
    struct Case {
        const char* expr;
        std::vector<uint8_t> bytes;
        bool ok;
        bool logged;
    };
    // Multi-byte elements appear low byte first: 0x0201 gives 1, 2, and the float 1 gives 0, 0,
    // 128, 63. Int8 -1 is the byte 255. An empty typed array is a success that clears the output,
    // unlike the refusals, which keep the preset byte 9.
    const Case cases[] = {
        {"new Uint8Array([1, 2, 255])", {1, 2, 255}, true, false},
        {"new Int8Array([-1])", {255}, true, false},
        {"new Uint16Array([0x0201])", {1, 2}, true, false},
        {"new Float32Array([1])", {0, 0, 128, 63}, true, false},
        {"new Uint8Array([5, 6, 7, 8]).subarray(1, 3)", {6, 7}, true, false},
        {"new Uint8Array(0)", {}, true, false},
        {"new ArrayBuffer(4)", {9}, false, true},
        {"new DataView(new ArrayBuffer(4))", {9}, false, true},
        {"[1, 2]", {9}, false, true},
        {"'bytes'", {9}, false, true},
    };
    // All refused kinds share this one message, so a case needs only a flag to say whether it is
    // expected.
    const std::string line = failureLines(1067, "seval_to_Data", "Convert parameter to Data failed!");
    for (const Case& c : cases) {
        se::Value v = scriptValue(c.expr);
        orvel::Data data;
        uint8_t nine = 9;
        // The preset byte makes a cleared buffer distinguishable from one the converter never
        // touched.
        data.copy(&nine, 1);
        bool ok = !c.ok;
        Captured log = capture([&] { ok = seval_to_Data(v, &data); });
        EXPECT_EQ(ok, c.ok) << c.expr;
        std::vector<uint8_t> got(data.getBytes(), data.getBytes() + data.getSize());
        EXPECT_EQ(got, c.bytes) << c.expr;
        EXPECT_EQ(log.err, c.logged ? line : "") << c.expr;
    }
}

TEST_F(ConversionsValueTypes, DataWriterCopiesIntoARootedUint8Array) {
    // Starts as a number, so the null check shows that the writer really replaced the value when
    // given empty data.
    se::Value v(1);
    ASSERT_TRUE(Data_to_seval(orvel::Data::Null, &v));
    EXPECT_TRUE(v.isNull());

    orvel::Data data;
    const uint8_t bytes[] = {0, 1, 254, 255};
    data.copy(bytes, 4);
    ASSERT_TRUE(Data_to_seval(data, &v));
    // The value itself holds the root here, unlike the vector and colour writers, whose result is
    // checked below to be unrooted.
    EXPECT_TRUE(v.isAutoRootUnroot());
    EXPECT_TRUE(v.toObject()->isRooted());
    EXPECT_EQ(describe(v), "Uint8Array[0,1,254,255]");
    // A copy: changing the data afterwards does not reach script.
    data.getBytes()[0] = 77;
    EXPECT_EQ(describe(v), "Uint8Array[0,1,254,255]");
    // Compared with the original bytes array, not with data, whose first byte is now 77.
    orvel::Data back;
    ASSERT_TRUE(seval_to_Data(v, &back));
    ASSERT_EQ(back.getSize(), 4);
    EXPECT_EQ(memcmp(back.getBytes(), bytes, 4), 0);
}

// Elements go through the Vec2 reader, so its rules carry over: a missing property fails silently,
// and a non-object element logs that reader's message. Either way the points already read are
// dropped. A value that is not an array is refused before the output is touched, and array-like
// objects count as not an array.
TEST_F(ConversionsValueTypes, VectorOfPointsReadsEachElement) {
    struct Case {
        const char* expr;
        std::vector<orvel::Vec2> out;
        bool ok;
        std::string err;
    };
    const Case cases[] = {
        {"[{x: 1, y: 2}, {x: -3, y: 4.5}]", {{1, 2}, {-3, 4.5f}}, true, ""},
        {"[]", {}, true, ""},
        {"[{x: 1, y: 2}, {x: 1}]", {}, false, ""},
        {"[{x: 1, y: 2}, 5]", {}, false, failureLines(261, "seval_to_Vec2", "Convert parameter to Vec2 failed!")},
        {"5",
         {{9, 9}},
         false,
         failureLines(891, "seval_to_std_vector_Vec2", "Convert parameter to vector of Vec2 failed!")},
        {"({0: {x: 1, y: 1}, length: 1})",
         {{9, 9}},
         false,
         failureLines(893, "seval_to_std_vector_Vec2", "Convert parameter to vector of Vec2 failed!")},
    };
    for (const Case& c : cases) {
        se::Value v = scriptValue(c.expr);
        std::vector<orvel::Vec2> out;
        // Only the two refused kinds expect one element, so only they start with the 9,9 point.
        // The array ending in 5 also logs but expects an empty result, so it starts empty.
        if (!c.err.empty() && c.out.size() == 1) out.push_back({9, 9});  // a kind failure leaves the output alone
        bool ok = !c.ok;
        Captured log = capture([&] { ok = seval_to_std_vector_Vec2(v, &out); });
        EXPECT_EQ(ok, c.ok) << c.expr;
        // Has to stop the test on a mismatch, because the loop below indexes both vectors by the
        // size of one.
        ASSERT_EQ(out.size(), c.out.size()) << c.expr;
        for (size_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(show(out[i]), show(c.out[i])) << c.expr;
        }
        EXPECT_EQ(log.err, c.err) << c.expr;
    }
}

// Pins property names and their order. One value is reused throughout, so each writer must also
// replace whatever the previous one left.
TEST_F(ConversionsValueTypes, WritersMakeTheirShapes) {
    se::Value v;
    ASSERT_TRUE(Vec2_to_seval(orvel::Vec2(1.5f, -2), &v));
    EXPECT_EQ(describe(v), "{x:1.5,y:-2}");
    ASSERT_TRUE(Vec3_to_seval(orvel::Vec3(1, 2, 3), &v));
    EXPECT_EQ(describe(v), "{x:1,y:2,z:3}");
    ASSERT_TRUE(Vec4_to_seval(orvel::Vec4(1, 2, 3, 4), &v));
    EXPECT_EQ(describe(v), "{x:1,y:2,z:3,w:4}");
    ASSERT_TRUE(Size_to_seval(orvel::Size(640, 480), &v));
    EXPECT_EQ(describe(v), "{width:640,height:480}");
    ASSERT_TRUE(Rect_to_seval(orvel::Rect(1, 2, 3, 4), &v));
    EXPECT_EQ(describe(v), "{x:1,y:2,width:3,height:4}");
    ASSERT_TRUE(Color3B_to_seval(orvel::Color3B(1, 2, 3), &v));
    // The three-channel type has no alpha, yet its writer adds a:255. The Color3F writer adds
    // none.
    EXPECT_EQ(describe(v), "{r:1,g:2,b:3,a:255}");
    ASSERT_TRUE(Color4B_to_seval(orvel::Color4B(1, 2, 3, 0), &v));
    EXPECT_EQ(describe(v), "{r:1,g:2,b:3,a:0}");
    ASSERT_TRUE(Color3F_to_seval(orvel::Color3F(0.5f, 0.25f, 1), &v));
    EXPECT_EQ(describe(v), "{r:0.5,g:0.25,b:1}");
    ASSERT_TRUE(Color4F_to_seval(orvel::Color4F(0.5f, 0.25f, 1, 0), &v));
    EXPECT_EQ(describe(v), "{r:0.5,g:0.25,b:1,a:0}");
    // Looks at the last value written, the Color4F object: it is held by a single reference and is
    // not rooted by the value.
    EXPECT_FALSE(v.isAutoRootUnroot());
    EXPECT_EQ(v.toObject()->getRefCount(), 1);

    orvel::Mat4 m;
    // The translation lands in elements 12 to 14 of the flat array, which fixes the element order
    // script sees as column-major.
    m.translate(5, 6, 7);
    ASSERT_TRUE(Mat4_to_seval(m, &v));
    EXPECT_EQ(describe(v), "[1,0,0,0,0,1,0,0,0,0,1,0,5,6,7,1]");

    orvel::extension::ManifestAsset asset;
    asset.md5 = "d41d8cd98f00b204e9800998ecf8427e";
    asset.path = "res/a.png";
    asset.compressed = true;
    // 0.1f is not exactly 0.1. Widened to double it prints as 0.10000000149011612, so the expected
    // text shows that the float is passed on without rounding.
    asset.size = 0.1f;
    asset.downloadState = 2;
    ASSERT_TRUE(ManifestAsset_to_seval(asset, &v));
    EXPECT_EQ(describe(v),
              "{md5:\"d41d8cd98f00b204e9800998ecf8427e\",path:\"res/a.png\",compressed:true,"
              "size:0.10000000149011612,downloadState:2}");
}

TEST_F(ConversionsValueTypes, DownloadRecords) {
    const std::string kNotObject =
        failureLines(1087, "seval_to_DownloaderHints", "Convert parameter to DownloaderHints failed!");
    // Field failures differ only in position and text. The function name is the same for all of
    // them.
    auto field = [](int line, const char* text) { return failureLines(line, "seval_to_DownloaderHints", text); };
    struct Case {
        const char* expr;
        bool ok;
        uint32_t tasks;
        uint32_t timeout;
        const char* suffix;
        std::string logged;
    };
    // Numbers are truncated and wrapped to 32 bits: -1 becomes 4294967295, and 2**32 + 7.9 becomes
    // 7. Fields are checked in the order count, timeout, suffix, each for presence and then for
    // type, so an empty object reports the count. A property that exists but holds undefined is
    // reported as the wrong type, not as missing.
    const Case cases[] = {
        {"({countOfMaxProcessingTasks: 4, timeoutInSeconds: 30, tempFileNameSuffix: '.part'})", true, 4, 30, ".part",
         ""},
        {"({countOfMaxProcessingTasks: -1, timeoutInSeconds: 2**32 + 7.9, tempFileNameSuffix: ''})", true, 4294967295u,
         7, "", ""},
        // One field missing or mistyped: every field becomes zero, also those already read,
        // and the first such field is named.
        {"({timeoutInSeconds: 30, tempFileNameSuffix: '.t'})", false, 0, 0, "",
         field(1088, "Convert parameter to DownloaderHints failed: countOfMaxProcessingTasks is missing")},
        {"({countOfMaxProcessingTasks: 4, tempFileNameSuffix: '.t'})", false, 0, 0, "",
         field(1090, "Convert parameter to DownloaderHints failed: timeoutInSeconds is missing")},
        {"({countOfMaxProcessingTasks: 4, timeoutInSeconds: 30})", false, 0, 0, "",
         field(1092, "Convert parameter to DownloaderHints failed: tempFileNameSuffix is missing")},
        {"({})", false, 0, 0, "",
         field(1088, "Convert parameter to DownloaderHints failed: countOfMaxProcessingTasks is missing")},
        {"({countOfMaxProcessingTasks: true, timeoutInSeconds: 30, tempFileNameSuffix: '.t'})", false, 0, 0, "",
         field(1089, "Convert parameter to DownloaderHints failed: countOfMaxProcessingTasks is not a Number")},
        {"({countOfMaxProcessingTasks: 4, timeoutInSeconds: '30', tempFileNameSuffix: '.t'})", false, 0, 0, "",
         field(1091, "Convert parameter to DownloaderHints failed: timeoutInSeconds is not a Number")},
        {"({countOfMaxProcessingTasks: 4, timeoutInSeconds: undefined, tempFileNameSuffix: '.t'})", false, 0, 0, "",
         field(1091, "Convert parameter to DownloaderHints failed: timeoutInSeconds is not a Number")},
        {"({countOfMaxProcessingTasks: 4, timeoutInSeconds: 30, tempFileNameSuffix: 5})", false, 0, 0, "",
         field(1093, "Convert parameter to DownloaderHints failed: tempFileNameSuffix is not a String")},
        // Not an object: logged, the hints untouched.
        {"5", false, 6, 45, ".tmp", kNotObject},
        {"undefined", false, 6, 45, ".tmp", kNotObject},
    };
    for (const Case& c : cases) {
        se::Value v = scriptValue(c.expr);
        // Default constructed, which is where the 6, 45 and ".tmp" expected for refused values
        // come from. Changing those defaults means changing the table.
        orvel::network::DownloaderHints hints;
        bool ok = !c.ok;
        Captured log = capture([&] { ok = seval_to_DownloaderHints(v, &hints); });
        EXPECT_EQ(ok, c.ok) << c.expr;
        EXPECT_EQ(hints.countOfMaxProcessingTasks, c.tasks) << c.expr;
        EXPECT_EQ(hints.timeoutInSeconds, c.timeout) << c.expr;
        EXPECT_EQ(hints.tempFileNameSuffix, c.suffix) << c.expr;
        EXPECT_EQ(log.err, c.logged) << c.expr;
    }

    orvel::network::DownloadTask task;
    task.identifier = "img-1";
    // The space must reach script as it is, without escaping, and the empty storage path must
    // still appear as a property.
    task.requestURL = "http://127.0.0.1:8080/a b.png";
    task.storagePath = "";
    se::Value v;
    ASSERT_TRUE(DownloadTask_to_seval(task, &v));
    EXPECT_EQ(describe(v), "{identifier:\"img-1\",requestURL:\"http://127.0.0.1:8080/a b.png\",storagePath:\"\"}");
}

// Writes random values to script and reads them back, expecting identical bits. This can hold
// because every float fits exactly in the double that script uses.
TEST_F(ConversionsValueTypes, RoundTripsAreExact) {
    // A new seed on each run widens coverage over time. It is both printed and attached to failure
    // messages, so a failing run can be repeated by putting that number here.
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    printf("ConversionsValueTypes.RoundTripsAreExact seed %u\n", seed);
    std::mt19937 rng(seed);
    // Any float bit pattern but NaN (NaN never compares equal).
    auto anyFloat = [&rng] {
        // Draws again on NaN, which fewer than one pattern in 256 is, so the loop ends quickly.
        // Infinities, denormals and negative zero are kept as useful inputs.
        for (;;) {
            uint32_t bits = static_cast<uint32_t>(rng());
            float f;
            memcpy(&f, &bits, sizeof(f));
            if (!std::isnan(f)) return f;
        }
    };
    // Bitwise rather than ==, so a lost sign on zero counts as a failure.
    auto sameBits = [](const void* a, const void* b, size_t n) { return memcmp(a, b, n) == 0; };
    se::Value v;
    for (int round = 0; round < 200; ++round) {
        orvel::Vec2 v2(anyFloat(), anyFloat()), v2b;
        // The && keeps the reader from running on a stale value when the writer fails.
        ASSERT_TRUE(Vec2_to_seval(v2, &v) && seval_to_Vec2(v, &v2b));
        EXPECT_TRUE(sameBits(&v2, &v2b, sizeof(v2)));
        orvel::Vec3 v3(anyFloat(), anyFloat(), anyFloat()), v3b;
        ASSERT_TRUE(Vec3_to_seval(v3, &v) && seval_to_Vec3(v, &v3b));
        EXPECT_TRUE(sameBits(&v3, &v3b, sizeof(v3)));
        orvel::Vec4 v4(anyFloat(), anyFloat(), anyFloat(), anyFloat()), v4b;
        ASSERT_TRUE(Vec4_to_seval(v4, &v) && seval_to_Vec4(v, &v4b));
        EXPECT_TRUE(sameBits(&v4, &v4b, sizeof(v4)));
        orvel::Size size(anyFloat(), anyFloat()), sizeb;
        ASSERT_TRUE(Size_to_seval(size, &v) && seval_to_Size(v, &sizeb));
        EXPECT_TRUE(sameBits(&size, &sizeb, sizeof(size)));
        // The mask keeps channels within 0 to 255, where the reader's wrapping changes nothing and
        // equality can be expected.
        orvel::Color3B c3b(rng() & 0xFF, rng() & 0xFF, rng() & 0xFF), c3bb;
        ASSERT_TRUE(Color3B_to_seval(c3b, &v) && seval_to_Color3B(v, &c3bb));
        EXPECT_EQ(c3b, c3bb);
        orvel::Color4B c4b(rng() & 0xFF, rng() & 0xFF, rng() & 0xFF, rng() & 0xFF), c4bb;
        ASSERT_TRUE(Color4B_to_seval(c4b, &v) && seval_to_Color4B(v, &c4bb));
        EXPECT_EQ(c4b, c4bb);
        orvel::Color3F c3f(anyFloat(), anyFloat(), anyFloat()), c3fb;
        ASSERT_TRUE(Color3F_to_seval(c3f, &v) && seval_to_Color3F(v, &c3fb));
        EXPECT_TRUE(sameBits(&c3f, &c3fb, sizeof(c3f)));
        orvel::Color4F c4f(anyFloat(), anyFloat(), anyFloat(), anyFloat()), c4fb;
        ASSERT_TRUE(Color4F_to_seval(c4f, &v) && seval_to_Color4F(v, &c4fb));
        EXPECT_TRUE(sameBits(&c4f, &c4fb, sizeof(c4f)));

        // The rectangle's writer names its size width/height; script renames it for the reader.
        orvel::Rect rect(anyFloat(), anyFloat(), anyFloat(), anyFloat()), rectb;
        ASSERT_TRUE(Rect_to_seval(rect, &v));
        // The written object is published as a global so that script can build the w/h form from
        // it. That form is pushed to __cases and popped straight off again for the reader.
        engine->getGlobalObject()->setProperty("r", v);
        ASSERT_TRUE(eval("__cases.push({x: r.x, y: r.y, w: r.width, h: r.height})"));
        ASSERT_TRUE(seval_to_Rect(scriptValue("__cases.pop()"), &rectb));
        EXPECT_TRUE(sameBits(&rect, &rectb, sizeof(rect)));

        // The matrix's writer makes an Array; script hands it back as a Float32Array.
        orvel::Mat4 m, mb;
        for (float& f : m.m) f = anyFloat();
        ASSERT_TRUE(Mat4_to_seval(m, &v));
        engine->getGlobalObject()->setProperty("mat", v);
        // The Float32Array constructor turns each number back into a float, exact here because
        // every number began as one. The reader then copies the raw bytes.
        ASSERT_TRUE(seval_to_Mat4(scriptValue("new Float32Array(mat)"), &mb));
        EXPECT_TRUE(sameBits(m.m, mb.m, sizeof(m.m)));

        // Lengths run from 0 to 63, so the empty case turns up about once in 64 rounds.
        std::vector<uint8_t> bytes(rng() % 64);
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
        orvel::Data data, datab;
        data.copy(bytes.data(), static_cast<int32_t>(bytes.size()));
        ASSERT_TRUE(Data_to_seval(data, &v));
        // Empty data is written as null, which is not a typed array, so there is nothing to read
        // back.
        if (bytes.empty()) {
            EXPECT_TRUE(v.isNull());
        } else {
            ASSERT_TRUE(seval_to_Data(v, &datab));
            ASSERT_EQ(datab.getSize(), data.getSize());
            EXPECT_TRUE(sameBits(datab.getBytes(), data.getBytes(), bytes.size()));
        }
        // EXPECT failures do not leave the loop by themselves. Stopping after the first bad round
        // keeps one fault from being reported up to 200 times.
        if (HasFailure()) break;
        // Empties the script array between rounds, so values left in it do not pile up over the
        // run.
        ASSERT_TRUE(eval("__cases.length = 0"));
    }
}

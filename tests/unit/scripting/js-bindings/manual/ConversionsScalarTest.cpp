// Scalar, container, variant and skeletal-runtime conversions fed with real
// script values: numbers at the edges, NaN, strings, arrays, typed arrays of
// every kind, nested objects and wrong kinds; results and exact log lines.
#include "ConversionsTestSupport.h"

#include "editor-support/spine/PathConstraintData.h"
#include "scripting/js-bindings/manual/jsb_conversions_spine.h"

#include <gmock/gmock.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>

using conv_test::ConversionsFixture;
using conv_test::failureLines;
using script_test::capture;
using script_test::Captured;

namespace {

// Pushes script values through the conversion readers and native values through the writers, and
// compares results, outputs and log text with tables. Script expressions become se::Value through
// scriptValue(), readers write into outputs that often hold a marker beforehand, and written
// values are read back through script or describe(). Output that a reader leaves alone, empties or
// extends is told apart by what the output held before the call. The tables pin edge behaviour,
// such as wrapping and partial failure, so a change in a reader shows up as a changed row.
class Conversions : public ConversionsFixture {};

// These overloads turn outputs into text so that one table can hold expectations for every reader.
// They cover the wide types only, so callers cast narrower ones first.
std::string text(int64_t v) { return std::to_string(v); }
std::string text(uint64_t v) { return std::to_string(v); }
std::string text(bool v) { return v ? "true" : "false"; }
// Negative zero compares equal to zero, so the sign bit is asked for explicitly. With 17
// significant digits each distinct double gets its own text: the float 0.1 widened to double reads
// 0.10000000149011612, the double 0.1 reads 0.10000000000000001.
std::string text(double v) {
    if (v == 0 && std::signbit(v)) return "-0";
    // The longest output of this format is about 24 characters, a sign, 17 digits, the point and
    // an exponent, so 40 leaves room.
    char buf[40];
    snprintf(buf, sizeof(buf), "%.17g", v);
    return buf;
}
std::string text(const std::string& v) { return v; }

// Runs one reader on a value: (output as text, result).
using Reader = std::function<std::pair<std::string, bool>(const se::Value&)>;

// Wraps a typed reader so that all of them fit one map. T is the type the reader writes and Shown
// the wide type used for its text. Without the cast an int8_t would match several text() overloads
// equally well and not compile.
template <typename T, typename Shown>
Reader reader(bool (*fn)(const se::Value&, T*), T start) {
    return [fn, start](const se::Value& v) {
        // A fresh copy for each call, so the result of one case cannot leak into the next.
        T out = start;
        bool ok = fn(v, &out);
        return std::make_pair(text(static_cast<Shown>(out)), ok);
    };
}

}  // namespace

// Integer readers cut the fraction toward zero and then wrap to their width: 65535.9 becomes 65535
// and reads as -1 in int16, and 300 reads as 300 - 256 = 44 in uint8. NaN and infinities give 0
// and still succeed. A value of the wrong kind gives 0 and fails. The float and double readers
// refuse NaN but accept infinity. The boolean reader goes through an integer, so 0.5 and
// 4294967296 both read as false.
TEST_F(Conversions, ScalarReadersFollowTheirKindRules) {
    // Outputs start at a sentinel: a scalar reader always writes its output.
    const std::map<std::string, Reader> readers = {
        {"int32", reader<int32_t, int64_t>(seval_to_int32, 99)},
        {"int16", reader<int16_t, int64_t>(seval_to_int16, 99)},
        {"int8", reader<int8_t, int64_t>(seval_to_int8, 99)},
        {"uint32", reader<uint32_t, uint64_t>(seval_to_uint32, 99)},
        {"uint16", reader<uint16_t, uint64_t>(seval_to_uint16, 99)},
        {"uint8", reader<uint8_t, uint64_t>(seval_to_uint8, 99)},
        {"long", reader<int32_t, int64_t>(seval_to_long, 99)},
        {"ulong", reader<uint32_t, uint64_t>(seval_to_ulong, 99)},
        {"size", reader<uint32_t, uint64_t>(seval_to_size, 99)},
        {"ssize", reader<int32_t, int64_t>(seval_to_ssize, 99)},
        {"longlong", reader<int64_t, int64_t>(seval_to_longlong, 99)},
        {"float", reader<float, double>(seval_to_float, 99.0f)},
        {"double", reader<double, double>(seval_to_double, 99.0)},
        {"boolean", reader<bool, bool>(seval_to_boolean, true)},
        {"string", reader<std::string, std::string>(seval_to_std_string, "x")},
    };
    // out is the text of the output after the call, for failures as well: they must show 0, not
    // the 99 the output started with.
    struct Case {
        const char* reader;
        const char* expr;
        const char* out;
        bool ok;
    };
    const Case cases[] = {
        {"int32", "3.9", "3", true},
        {"int32", "-3.9", "-3", true},
        {"int32", "true", "1", true},
        {"int32", "false", "0", true},
        {"int32", "'5'", "0", false},
        {"int32", "2147483648", "-2147483648", true},
        {"int32", "4294967297", "1", true},
        {"int32", "-2147483649", "2147483647", true},
        {"int32", "1e300", "0", true},
        {"int32", "NaN", "0", true},
        {"int32", "-Infinity", "0", true},
        {"int32", "null", "0", false},
        {"int32", "undefined", "0", false},
        {"int32", "({})", "0", false},
        {"int32", "[7]", "0", false},
        {"int16", "32768", "-32768", true},
        {"int16", "65535.9", "-1", true},
        {"int16", "-32769", "32767", true},
        {"int16", "true", "1", true},
        {"int16", "'1'", "0", false},
        {"int8", "128", "-128", true},
        {"int8", "255", "-1", true},
        {"int8", "-129", "127", true},
        {"int8", "false", "0", true},
        {"uint32", "-1", "4294967295", true},
        {"uint32", "4294967296", "0", true},
        {"uint32", "4294967295.9", "4294967295", true},
        {"uint32", "true", "1", true},
        {"uint32", "null", "0", false},
        {"uint16", "-1", "65535", true},
        {"uint16", "65536", "0", true},
        {"uint16", "true", "1", true},
        {"uint8", "256", "0", true},
        {"uint8", "300", "44", true},
        {"uint8", "-1", "255", true},
        {"uint8", "0.99", "0", true},
        // The long family refuses Booleans.
        {"long", "true", "0", false},
        {"long", "-7.9", "-7", true},
        {"long", "2147483648", "-2147483648", true},
        {"long", "'1'", "0", false},
        {"ulong", "-1", "4294967295", true},
        {"ulong", "false", "0", false},
        {"size", "-1", "4294967295", true},
        {"size", "4294967295", "4294967295", true},
        {"size", "true", "0", false},
        {"ssize", "-5.5", "-5", true},
        {"ssize", "undefined", "0", false},
        // 64-bit reads keep every integer a double holds.
        {"longlong", "-7.9", "-7", true},
        {"longlong", "2**40 + 3", "1099511627779", true},
        {"longlong", "-(2**53)", "-9007199254740992", true},
        {"longlong", "2**63", "-9223372036854775808", true},
        {"longlong", "2**64 + 2**12", "4096", true},
        {"longlong", "NaN", "0", true},
        {"longlong", "true", "0", false},
        {"float", "1.5", "1.5", true},
        {"float", "0.1", "0.10000000149011612", true},
        {"float", "-0", "-0", true},
        {"float", "NaN", "0", false},
        {"float", "1e39", "inf", true},
        {"float", "true", "0", false},
        {"float", "'1.5'", "0", false},
        {"double", "0.1", "0.10000000000000001", true},
        {"double", "-Infinity", "-inf", true},
        {"double", "NaN", "0", false},
        {"double", "null", "0", false},
        {"boolean", "0.5", "false", true},
        {"boolean", "-1", "true", true},
        {"boolean", "NaN", "false", true},
        {"boolean", "4294967296", "false", true},
        {"boolean", "''", "false", true},
        {"boolean", "'0'", "true", true},
        {"boolean", "({})", "true", true},
        {"boolean", "[]", "true", true},
        {"boolean", "false", "false", true},
        {"boolean", "undefined", "false", true},
        {"boolean", "null", "false", true},
        {"string", "undefined", "undefined", true},
        {"string", "null", "null", true},
        {"string", "1.5", "1.5", true},
        {"string", "0.1", "0.10000000000000001", true},
        {"string", "true", "true", true},
        {"string", "'h\\u00e9llo \\u4e16\\u754c'", "h\xc3\xa9llo \xe4\xb8\x96\xe7\x95\x8c", true},
        {"string", "[1, 'a']", "1,a", true},
        {"string", "({})", "[object Object]", true},
    };
    for (const Case& c : cases) {
        se::Value v = scriptValue(c.expr);
        Captured log;
        std::pair<std::string, bool> result;
        // A reader name missing from the map makes at() throw, so a mistyped row fails loudly and
        // is not skipped.
        log = capture([&] { result = readers.at(c.reader)(v); });
        EXPECT_EQ(result.first, c.out) << c.reader << " of " << c.expr;
        EXPECT_EQ(result.second, c.ok) << c.reader << " of " << c.expr;
        // A failed scalar read is reported through its return value alone; callers that want a
        // message have to write it themselves.
        EXPECT_EQ(log.out + log.err, "") << "scalar readers never log: " << c.reader << " of " << c.expr;
    }
}

// Checks the written number from inside script, because a value could look right in C++ and still
// be changed on its way into the engine. The 64-bit rows stop at 2^53 in size, up to which a
// double holds every integer exactly.
TEST_F(Conversions, ScalarWritersGiveTheNumbersScriptSees) {
    struct Case {
        std::function<bool(se::Value*)> write;
        const char* seen;  // typeof and text as script sees them
    };
    const Case cases[] = {
        {[](se::Value* v) { return boolean_to_seval(true, v); }, "boolean true"},
        {[](se::Value* v) { return int8_to_seval(-128, v); }, "number -128"},
        {[](se::Value* v) { return uint8_to_seval(255, v); }, "number 255"},
        {[](se::Value* v) { return int16_to_seval(-32768, v); }, "number -32768"},
        {[](se::Value* v) { return uint16_to_seval(65535, v); }, "number 65535"},
        {[](se::Value* v) { return int32_to_seval(INT32_MIN, v); }, "number -2147483648"},
        {[](se::Value* v) { return uint32_to_seval(UINT32_MAX, v); }, "number 4294967295"},
        {[](se::Value* v) { return long_to_seval(-7, v); }, "number -7"},
        {[](se::Value* v) { return ulong_to_seval(3000000000u, v); }, "number 3000000000"},
        {[](se::Value* v) { return ssize_to_seval(-1, v); }, "number -1"},
        // Sizes and 64-bit counts keep their value past 2^31.
        {[](se::Value* v) { return size_to_seval(3000000000u, v); }, "number 3000000000"},
        {[](se::Value* v) { return longlong_to_seval(int64_t(1) << 31, v); }, "number 2147483648"},
        {[](se::Value* v) { return longlong_to_seval(5000000000LL, v); }, "number 5000000000"},
        {[](se::Value* v) { return longlong_to_seval(-(int64_t(1) << 53), v); }, "number -9007199254740992"},
        {[](se::Value* v) { return float_to_seval(0.1f, v); }, "number 0.10000000149011612"},
        {[](se::Value* v) { return float_to_seval(NAN, v); }, "number NaN"},
        {[](se::Value* v) { return double_to_seval(-0.0, v); }, "number -0"},
        {[](se::Value* v) { return std_string_to_seval("\"q\" \xe4\xb8\x96", v); }, "string \\\"q\\\" \xe4\xb8\x96"},
    };
    for (const Case& c : cases) {
        se::Value v;
        ASSERT_TRUE(c.write(&v));
        engine->getGlobalObject()->setProperty("w", v);
        // String(-0) gives "0", so Object.is picks out negative zero first. Strings go through
        // JSON.stringify with the outer quotes sliced off, which makes an embedded quote visible
        // as a backslash and a quote.
        EXPECT_EQ(evalText("typeof w + ' ' + (typeof w === 'string' ? JSON.stringify(w).slice(1, -1) : "
                           "Object.is(w, -0) ? '-0' : String(w))"),
                  c.seen);
    }
}

// Plain arrays and typed arrays take different paths. Array elements follow number rules, so 2**32
// + 5 reads as 5 and NaN as 0 in the int reader, and one wrong element fails the whole read. Typed
// arrays are copied by element type, and a type the reader does not handle logs one line but still
// returns true with nothing added.
TEST_F(Conversions, ContainerReadersTakeArraysAndTypedArrays) {
    struct Case {
        const char* reader;
        const char* expr;
        std::string out;  // elements joined by ','
        bool ok;
        // Compared in full, so the rows with an empty string also demand that a failure caused by
        // a bad element stays silent.
        std::string err;  // exact standard error
    };
    // Each of these adapters reads into an empty vector and joins the elements with commas. An
    // empty vector and a vector holding one empty string would look alike, so the string rows use
    // several elements.
    auto strings = [](const se::Value& v, bool* ok) {
        std::vector<std::string> out;
        *ok = seval_to_std_vector_string(v, &out);
        std::string s;
        for (size_t i = 0; i < out.size(); ++i) s += (i ? "," : "") + out[i];
        return s;
    };
    auto floats = [](const se::Value& v, bool* ok) {
        std::vector<float> out;
        *ok = seval_to_std_vector_float(v, &out);
        std::string s;
        // The cast picks the double overload of text(), which gives the nan, inf and 17-digit
        // forms used in the table.
        for (size_t i = 0; i < out.size(); ++i) s += (i ? "," : "") + text(static_cast<double>(out[i]));
        return s;
    };
    auto ints = [](const se::Value& v, bool* ok) {
        std::vector<int> out;
        *ok = seval_to_std_vector_int(v, &out);
        std::string s;
        for (size_t i = 0; i < out.size(); ++i) s += (i ? "," : "") + std::to_string(out[i]);
        return s;
    };
    auto uint16s = [](const se::Value& v, bool* ok) {
        std::vector<uint16_t> out;
        *ok = seval_to_std_vector_uint16(v, &out);
        std::string s;
        for (size_t i = 0; i < out.size(); ++i) s += (i ? "," : "") + std::to_string(out[i]);
        return s;
    };
    // The adapters are stored under the names used in the table's reader column, and each hands
    // back its reader's result through the bool pointer.
    const std::map<std::string, std::function<std::string(const se::Value&, bool*)>> readers = {
        {"string", strings}, {"float", floats}, {"int", ints}, {"uint16", uint16s}};
    // The same reader fails at two points with the same message, and the numbers 718 and 720 tell
    // them apart: first for a value that is no object, then for an object that is no array.
    const std::string stringNotObject =
        failureLines(718, "seval_to_std_vector_string", "Convert parameter to vector of String failed!");
    const std::string stringNotArray =
        failureLines(720, "seval_to_std_vector_string", "Convert parameter to vector of String failed!");
    const std::string floatNotObject =
        failureLines(869, "seval_to_std_vector_float", "Convert parameter to vector of float failed!");
    const std::string floatNotArray =
        failureLines(871, "seval_to_std_vector_float", "Convert parameter to vector of float failed!");
    const std::string intNotObject =
        failureLines(740, "seval_to_std_vector_int", "Convert parameter to vector of int failed!");
    const std::string uint16NotObject =
        failureLines(815, "seval_to_std_vector_uint16", "Convert parameter to vector of uint16 failed!");
    // Int8Array and Int16Array elements reach the int vector as unsigned: -1 becomes 255 from 8
    // bits and 65535 from 16. From 32 bits the pattern is kept, so 4294967295 becomes -1. A
    // subarray must start at its own offset: [1, 2, 3, 4] cut by subarray(1, 3) gives 2,3 and not
    // 1,2.
    const Case cases[] = {
        {"string", "['a', '', 'b']", "a,,b", true, ""},
        {"string", "[]", "", true, ""},
        {"string", "['a', 1]", "", false, ""},
        {"string", "['a', undefined]", "", false, ""},
        {"string", "[, 'a']", "", false, ""},
        {"string", "5", "", false, stringNotObject},
        {"string", "'ab'", "", false, stringNotObject},
        {"string", "null", "", false, stringNotObject},
        {"string", "({length: 1, 0: 'a'})", "", false, stringNotArray},
        {"float", "[1, NaN, -2.5, 1e39]", "1,nan,-2.5,inf", true, ""},
        {"float", "[1, '2']", "", false, ""},
        {"float", "[true]", "", false, ""},
        {"float", "'x'", "", false, floatNotObject},
        {"float", "new Float32Array(2)", "", false, floatNotArray},
        {"int", "[3.9, -1, 2**32 + 5, NaN]", "3,-1,5,0", true, ""},
        {"int", "[1, 'a']", "", false, ""},
        {"int", "[1, true]", "", false, ""},
        {"int", "new Int8Array([-1, 5, -128])", "255,5,128", true, ""},
        {"int", "new Uint8Array([0, 255])", "0,255", true, ""},
        {"int", "new Uint8ClampedArray([300, -4])", "255,0", true, ""},
        {"int", "new Int16Array([-1, 300])", "65535,300", true, ""},
        {"int", "new Uint16Array([65535])", "65535", true, ""},
        {"int", "new Int32Array([-1, 2147483647])", "-1,2147483647", true, ""},
        {"int", "new Uint32Array([4294967295, 7])", "-1,7", true, ""},
        {"int", "new Int16Array([1, 2, 3, 4]).subarray(1, 3)", "2,3", true, ""},
        {"int", "new Int32Array(0)", "", true, ""},
        {"int", "new Float32Array([1.5])", "", true, "E/jswrapper (790): Unsupported typed array: 8\n"},
        {"int", "new Float64Array([1])", "", true, "E/jswrapper (790): Unsupported typed array: 9\n"},
        {"int", "new BigInt64Array(1)", "", true, "E/jswrapper (790): Unsupported typed array: 0\n"},
        {"int", "({0: 1, length: 1})", "", true, ""},
        {"int", "new DataView(new ArrayBuffer(4))", "", true, ""},
        {"int", "new ArrayBuffer(4)", "", true, ""},
        {"int", "5", "", false, intNotObject},
        {"int", "undefined", "", false, intNotObject},
        {"uint16", "[65536, -1, 3.5]", "0,65535,3", true, ""},
        {"uint16", "[1, null]", "", false, ""},
        {"uint16", "new Int16Array([-1, 2])", "65535,2", true, ""},
        {"uint16", "new Uint16Array([9, 8]).subarray(1)", "8", true, ""},
        {"uint16", "new Uint8Array([1, 2])", "", true, "E/jswrapper (850): Unsupported typed array: 4\n"},
        {"uint16", "new Int32Array([1])", "", true, "E/jswrapper (850): Unsupported typed array: 3\n"},
        {"uint16", "({})", "", true, ""},
        {"uint16", "true", "", false, uint16NotObject},
    };
    for (const Case& c : cases) {
        se::Value v = scriptValue(c.expr);
        // Starts as the opposite of the expected result, so an adapter that did not set it would
        // fail the check.
        bool ok = !c.ok;
        std::string out;
        Captured log = capture([&] { out = readers.at(c.reader)(v, &ok); });
        EXPECT_EQ(out, c.out) << c.reader << " of " << c.expr;
        EXPECT_EQ(ok, c.ok) << c.reader << " of " << c.expr;
        EXPECT_EQ(log.err, c.err) << c.reader << " of " << c.expr;
        EXPECT_EQ(log.out, "") << c.reader << " of " << c.expr;
    }
}

// What a filled vector holds after a call depends on the kind of input, and a true result alone
// does not tell whether it was emptied, left alone or extended. Callers that reuse a vector have
// to clear it themselves.
TEST_F(Conversions, FailedVectorReadsEmptyWhatTheyAppended) {
    std::vector<int> ints;
    // 1 and 2 have already been appended when 'x' stops the read, and they must not be left
    // behind.
    EXPECT_FALSE(seval_to_std_vector_int(scriptValue("[1, 2, 'x']"), &ints));
    EXPECT_TRUE(ints.empty());
    // A non-array object empties the output and succeeds.
    ints = {4, 5};
    EXPECT_TRUE(seval_to_std_vector_int(scriptValue("({})"), &ints));
    EXPECT_TRUE(ints.empty());
    // An unsupported typed array leaves the output as it was.
    ints = {4, 5};
    capture([&] { EXPECT_TRUE(seval_to_std_vector_int(scriptValue("new Float32Array(1)"), &ints)); });
    EXPECT_EQ(ints, (std::vector<int>{4, 5}));
    // Readers append.
    std::vector<std::string> strings = {"z"};
    EXPECT_TRUE(seval_to_std_vector_string(scriptValue("['a']"), &strings));
    EXPECT_EQ(strings, (std::vector<std::string>{"z", "a"}));
}

// Undefined and null count as an empty map: they clear the output and succeed. A number or a
// string is refused before the map is touched, so the old entry survives.
TEST_F(Conversions, StringMapReaderAndWriter) {
    using StringMap = std::map<std::string, std::string>;
    struct Case {
        const char* expr;
        // The marker entry shows which way a row went: gone after a clear, still there after a
        // refusal, and unchanged when script offers another value for the same key.
        StringMap out;  // from a map that held keep -> me
        bool ok;
        std::string err;
    };
    const Case cases[] = {
        {"undefined", {}, true, ""},
        {"null", {}, true, ""},
        // Entries are added; one already present stays.
        {"({a: 1, b: 'x', c: null, d: undefined, e: 0.5, keep: 'other'})",
         {{"a", "1"}, {"b", "x"}, {"c", "null"}, {"d", "undefined"}, {"e", "0.5"}, {"keep", "me"}},
         true,
         ""},
        {"['p', 'q']", {{"0", "p"}, {"1", "q"}, {"keep", "me"}}, true, ""},
        {"5",
         {{"keep", "me"}},
         false,
         failureLines(948, "seval_to_std_map_string_string", "Convert parameter to map of String to String failed!")},
        {"'text'",
         {{"keep", "me"}},
         false,
         failureLines(948, "seval_to_std_map_string_string", "Convert parameter to map of String to String failed!")},
    };
    for (const Case& c : cases) {
        se::Value v = scriptValue(c.expr);
        StringMap out = {{"keep", "me"}};
        bool ok = !c.ok;
        Captured log = capture([&] { ok = seval_to_std_map_string_string(v, &out); });
        EXPECT_EQ(out, c.out) << c.expr;
        EXPECT_EQ(ok, c.ok) << c.expr;
        EXPECT_EQ(log.err, c.err) << c.expr;
    }
    // A property that cannot be read empties the map (the engine reports the script error).
    StringMap out = {{"keep", "me"}};
    // The getter throws in the middle of the read, when the object has already been accepted. In
    // contrast to a refused number, even the entry from before the call is lost.
    se::Value throwing = scriptValue("({a: 1, get bad() { throw new Error('no'); }})");
    capture([&] { EXPECT_FALSE(seval_to_std_map_string_string(throwing, &out)); });
    EXPECT_TRUE(out.empty());

    se::Value written;
    // The entry with the empty name is left out of the script object, so the written object has
    // two properties and not three.
    ASSERT_TRUE(std_map_string_string_to_seval({{"", "dropped"}, {"k", "v"}, {"n", "1"}}, &written));
    EXPECT_EQ(describe(written), "{k:\"v\",n:\"1\"}");
}

// Every reader of an object into a map reads each property by its whole name: a name
// holding a NUL byte takes its own value, never the one of the name cut there; a name
// holding a lone surrogate, which UTF-8 cannot carry, fails the read with a line naming it.
TEST_F(Conversions, MapReadersReadEachPropertyByItsWholeName) {
    using Read = std::function<bool(const se::Value&, std::map<std::string, std::string>*)>;
    // Both readers are brought to one signature so that the same rows run against each. The
    // variant map is turned into strings entry by entry for the comparison.
    const std::pair<const char*, Read> readers[] = {
        {"seval_to_ovvaluemap",
         [](const se::Value& v, std::map<std::string, std::string>* out) {
             orvel::ValueMap map;
             bool ok = seval_to_ovvaluemap(v, &map);
             for (const auto& entry : map) (*out)[entry.first] = entry.second.asString();
             return ok;
         }},
        {"seval_to_std_map_string_string",
         [](const se::Value& v, std::map<std::string, std::string>* out) {
             return seval_to_std_map_string_string(v, out);
         }},
    };
    using Map = std::map<std::string, std::string>;
    // The length is given because a string built from the bare literal would end at the NUL and
    // hold only "a", the very name this test must tell apart.
    const std::string nulKey("a\0b", 3);
    // The line spells the NUL and the surrogate as visible escapes, so the log shows the whole
    // name and is not cut at the NUL.
    const std::string surrogateLine =
        "E/jswrapper: the property name x\\0\\uD800 holds a lone surrogate, which UTF-8 cannot carry\n";
    struct Case {
        const char* expr;
        Map out;
        bool ok;
        std::string err;
    };
    // A surrogate pair is one character and becomes four UTF-8 bytes, so the third row succeeds.
    // In the last row half a pair fails the read, and the map comes out empty although the
    // property a was readable.
    const Case cases[] = {
        {"({a: 'A', 'a\\0b': 'B'})", {{"a", "A"}, {nulKey, "B"}}, true, ""},
        {"({'a\\0b': 'B'})", {{nulKey, "B"}}, true, ""},
        {"({'\\u00e9\\ud83d\\ude00': 'pair'})", {{"\xC3\xA9\xF0\x9F\x98\x80", "pair"}}, true, ""},
        {"({a: 'A', 'x\\0\\ud800': 'B'})", {}, false, surrogateLine},
    };
    for (const auto& reader : readers) {
        for (const Case& c : cases) {
            se::Value v = scriptValue(c.expr);
            Map out;
            bool ok = !c.ok;
            Captured log = capture([&] { ok = reader.second(v, &out); });
            EXPECT_EQ(ok, c.ok) << reader.first << " " << c.expr;
            EXPECT_EQ(out, c.out) << reader.first << " " << c.expr;
            EXPECT_EQ(log.err, c.err) << reader.first << " " << c.expr;
        }
    }
}

// Writes several vectors into the same value, each result replacing the last, and checks at the
// end who still holds the final array.
TEST_F(Conversions, VectorWritersMakeArraysOfTheirElements) {
    se::Value v;
    ASSERT_TRUE(std_vector_to_seval(std::vector<int>{1, -2, INT32_MIN}, &v));
    EXPECT_EQ(describe(v), "[1,-2,-2147483648]");
    ASSERT_TRUE(std_vector_to_seval(std::vector<uint16_t>{0, 65535}, &v));
    EXPECT_EQ(describe(v), "[0,65535]");
    // Negative zero and NaN pass through unchanged, so the writer must not send floats through an
    // integer on the way.
    ASSERT_TRUE(std_vector_to_seval(std::vector<float>{0.5f, -0.0f, NAN}, &v));
    EXPECT_EQ(describe(v), "[0.5,-0,NaN]");
    ASSERT_TRUE(std_vector_string_to_seval({"a", "", "\xc3\xa9"}, &v));
    EXPECT_EQ(describe(v), "[\"a\",\"\",\"\xc3\xa9\"]");
    ASSERT_TRUE(std_vector_to_seval(std::vector<std::string>{}, &v));
    EXPECT_EQ(describe(v), "[]");
    EXPECT_FALSE(v.isAutoRootUnroot());
    // The writer's own holds are gone: the output holds the one reference.
    EXPECT_EQ(v.toObject()->getRefCount(), 1);
    // An unrooted array survives a collection only if something else reaches it, so a caller that
    // keeps it for longer has to attach it to script or root it.
    EXPECT_FALSE(v.toObject()->isRooted());
}

// Script has one number type, so numbers come back as doubles, even whole ones: 1 is expected as
// Value(1.0). An object that is no array is read by its properties, which turns a Uint8Array into
// a map with the keys "0" and "1" and a function into an empty map.
TEST_F(Conversions, VariantReaderMapsEachKind) {
    using orvel::Value;
    using orvel::ValueMap;
    using orvel::ValueVector;
    struct Case {
        const char* expr;
        Value out;
        bool ok;
    };
    const Case cases[] = {
        {"1.5", Value(1.5), true},
        {"true", Value(true), true},
        {"'s'", Value("s"), true},
        {"null", Value(), true},
        {"undefined", Value(), true},
        {"[1, 's', true]", Value(ValueVector{Value(1.0), Value("s"), Value(true)}), true},
        {"({a: {b: [1, null]}, c: ''})",
         Value(ValueMap{{"a", Value(ValueMap{{"b", Value(ValueVector{Value(1.0), Value()})}})}, {"c", Value("")}}),
         true},
        {"new Uint8Array([7, 8])", Value(ValueMap{{"0", Value(7.0)}, {"1", Value(8.0)}}), true},
        {"(function() {})", Value(ValueMap{}), true},
        // A property that cannot be read fails the whole value (the engine reports the script error).
        {"[1, {get x() { throw 1; }}]", Value(), false},
        {"({a: [1, {get x() { throw 1; }}]})", Value(), false},
    };
    for (const Case& c : cases) {
        // Starts as a string, so the null value expected after a failure must have been put there
        // by the reader.
        Value out("sentinel");
        bool ok = !c.ok;
        Captured log = capture([&] { ok = seval_to_ovvalue(scriptValue(c.expr), &out); });
        EXPECT_EQ(ok, c.ok) << c.expr;
        EXPECT_EQ(out, c.out) << c.expr << ": " << out.getDescription();
        // Failed rows also carry the engine's own report of the script error, whose text is not
        // fixed here, so only successful rows must stay silent.
        if (c.ok) {
            EXPECT_EQ(log.err, "") << c.expr;
        }
    }
    // A value that contains itself fails with a line instead of exhausting the stack.
    Value out;
    bool ok = true;
    Captured log = capture([&] {
        // The array n inside a holds a itself, so each step down finds another map and another
        // array until the depth limit ends the descent.
        ok = seval_to_ovvalue(scriptValue("(function() { var a = {n: [1]}; a.n.push(a); return a; })()"), &out);
    });
    EXPECT_FALSE(ok);
    EXPECT_TRUE(out.isNull());
    EXPECT_EQ(log.err,
              "E/jswrapper: seval_to_ovvalue: values nested deeper than 512 levels (a value that contains itself?)\n");
    // Deep but finite nesting still converts.
    ASSERT_TRUE(seval_to_ovvalue(
        scriptValue("(function() { var v = 1; for (var i = 0; i < 200; ++i) v = [v]; return v; })()"), &out));
    // Counts the wrappers by following the first element down until something other than a vector
    // turns up. Each of the 200 loop rounds in script added one level, well within the limit of
    // 512.
    int depth = 0;
    const Value* p = &out;
    while (p->getType() == Value::Type::VECTOR) {
        p = &p->asValueVector()[0];
        ++depth;
    }
    EXPECT_EQ(depth, 200);
    EXPECT_EQ(*p, Value(1.0));
}

// The container readers are stricter than the variant reader: an object with index keys becomes a
// map there but is refused as a vector here. Their failures empty the output in each case tested.
TEST_F(Conversions, VariantContainerReaders) {
    using orvel::Value;
    // Filled beforehand, as are the outputs further down, so that an empty result proves the
    // reader cleared it.
    orvel::ValueVector vector{Value(1)};
    EXPECT_FALSE(seval_to_ovvaluevector(scriptValue("({0: 1})"), &vector));
    EXPECT_TRUE(vector.empty());
    vector = {Value(1)};
    EXPECT_FALSE(seval_to_ovvaluevector(scriptValue("5"), &vector));
    EXPECT_TRUE(vector.empty());
    EXPECT_TRUE(seval_to_ovvaluevector(scriptValue("[[], {}]"), &vector));
    EXPECT_EQ(vector, (orvel::ValueVector{Value(orvel::ValueVector{}), Value(orvel::ValueMap{})}));

    // The argument-list form.
    se::ValueArray args{se::Value(2.0), se::Value("t"), se::Value::Null};
    orvel::ValueVector fromArgs;
    // This overload takes the arguments of a call as a native list, without a script array around
    // them.
    EXPECT_TRUE(seval_to_ovvaluevector(args, &fromArgs));
    EXPECT_EQ(fromArgs, (orvel::ValueVector{Value(2.0), Value("t"), Value()}));

    orvel::ValueMap map{{"old", Value(1)}};
    EXPECT_FALSE(seval_to_ovvaluemap(scriptValue("7"), &map));
    EXPECT_TRUE(map.empty());
    map = {{"old", Value(1)}};
    // Null ends in an empty map just as the refused 7 does, so only the returned result separates
    // no entries from wrong input.
    EXPECT_TRUE(seval_to_ovvaluemap(scriptValue("null"), &map));
    EXPECT_TRUE(map.empty());

    // Integer keys: digits only; one debug line per other name.
    orvel::ValueMapIntKey intMap;
    // '007' is all digits and reads as 7. The sign in -5 disqualifies it, and 99999999999 is
    // skipped although it is all digits, being larger than a 32-bit int can hold. Skipped names do
    // not fail the read.
    Captured log = capture([&] {
        EXPECT_TRUE(
            seval_to_ovvaluemapintkey(scriptValue("({3: 1, a: 2, '007': 'x', '-5': 3, '99999999999': 4})"), &intMap));
    });
    EXPECT_EQ(intMap, (orvel::ValueMapIntKey{{3, Value(1.0)}, {7, Value("x")}}));
    EXPECT_EQ(log.out,
              "D/jswrapper (641): seval_to_ovvaluemapintkey, found not numeric key: a\n"
              "D/jswrapper (641): seval_to_ovvaluemapintkey, found not numeric key: -5\n"
              "D/jswrapper (641): seval_to_ovvaluemapintkey, found not numeric key: 99999999999\n");
    EXPECT_EQ(log.err, "");
    EXPECT_FALSE(seval_to_ovvaluemapintkey(scriptValue("'x'"), &intMap));
    EXPECT_TRUE(intMap.empty());
}

// Covers one value of each kind with a script form, then the one kind that has none. The unsigned
// row uses 4000000000, which would turn negative if it were written through a signed int. In the
// map row the entry with the empty name is dropped.
TEST_F(Conversions, VariantWriterMapsEachType) {
    using orvel::Value;
    struct Case {
        Value in;
        const char* seen;
    };
    orvel::ValueMapIntKey intKeys{{-5, Value("neg")}, {12, Value(true)}};
    const Case cases[] = {
        {Value(), "null"},
        {Value(-5), "-5"},
        {Value(4000000000u), "4000000000"},
        {Value(0.5f), "0.5"},
        {Value(0.1), "0.1"},
        {Value(false), "false"},
        {Value("\xc3\xa9"), "\"\xc3\xa9\""},
        {Value(orvel::ValueVector{Value(1), Value(orvel::ValueVector{}), Value()}), "[1,[],null]"},
        {Value(orvel::ValueMap{{"", Value(1)}, {"k", Value(orvel::ValueMap{{"n", Value(2.5)}})}}), "{k:{n:2.5}}"},
    };
    for (const Case& c : cases) {
        se::Value v;
        ASSERT_TRUE(ovvalue_to_seval(c.in, &v)) << c.in.getDescription();
        EXPECT_EQ(describe(v), c.seen) << c.in.getDescription();
    }
    se::Value v;
    ASSERT_TRUE(ovvalue_to_seval(Value(intKeys), &v));
    engine->getGlobalObject()->setProperty("ik", v);
    // Script has no integer property names in this sense: the keys are written as text, so even
    // the negative one is found under '-5'.
    EXPECT_EQ(evalText("ik['-5'] + ':' + ik['12']"), "neg:true");

    // A BYTE value has no script form: one line, the output untouched.
    v.setString("untouched");
    // The output stays untouched only when the unsupported value is passed directly. Inside a
    // container, as checked next, the output becomes undefined.
    Captured log = capture([&] { EXPECT_FALSE(ovvalue_to_seval(Value(static_cast<unsigned char>(3)), &v)); });
    EXPECT_EQ(log.err, "E/jswrapper (2471): Could not the way to convert orvel::Value::Type (1) type!\n");
    EXPECT_EQ(v.toString(), "untouched");
    // Inside a container it fails the whole container.
    log = capture([&] {
        // The first element could be converted, but a partly filled array must not reach script,
        // so it is lost with the rest.
        EXPECT_FALSE(ovvalue_to_seval(Value(orvel::ValueVector{Value(1), Value(static_cast<unsigned char>(3))}), &v));
    });
    EXPECT_TRUE(v.isUndefined());
    log = capture([&] {
        EXPECT_FALSE(ovvaluemap_to_seval(orvel::ValueMap{{"b", Value(static_cast<unsigned char>(3))}}, &v));
    });
    EXPECT_TRUE(v.isUndefined());

    // A vector of maps keeps failed maps as undefined and always succeeds.
    std::vector<orvel::ValueMap> maps{{{"a", Value(1)}}, {{"b", Value(static_cast<unsigned char>(3))}}, {}};
    // Returning true despite the failed second map means the caller cannot detect it from the
    // result. The undefined in its place keeps the later maps at their own index.
    capture([&] { EXPECT_TRUE(std_vector_ovvaluemap_to_seval(maps, &v)); });
    EXPECT_EQ(describe(v), "[{a:1},undefined,{}]");
}

// The numbers are given as doubles on purpose: an int would go out as a script number and come
// back as a double. 9007199254740991 is 2^53 - 1, the largest integer below which no double
// rounding can blur neighbours.
TEST_F(Conversions, VariantRoundTripIsExact) {
    using orvel::Value;
    // Only the kinds script values come back as (doubles, booleans, strings, containers).
    Value original(orvel::ValueMap{
        {"name", Value("h\xc3\xa9ro")},
        {"hp", Value(-0.25)},
        {"big", Value(9007199254740991.0)},
        {"alive", Value(true)},
        {"none", Value()},
        {"items", Value(orvel::ValueVector{Value(1.0), Value("two"), Value(orvel::ValueMap{{"x", Value(3.0)}})})},
    });
    se::Value v;
    ASSERT_TRUE(ovvalue_to_seval(original, &v));
    Value back;
    ASSERT_TRUE(seval_to_ovvalue(v, &back));
    EXPECT_EQ(back, original) << back.getDescription();
}

TEST_F(Conversions, SpineStringsAndNumbersBothWays) {
    spine::Vector<spine::String> names;
    // The doubled backslash leaves the escape for script to resolve, so the script string really
    // contains a NUL character between a and b.
    ASSERT_TRUE(seval_to_spine_Vector_String(scriptValue("['walk', 'a\\u0000b', '']"), &names));
    ASSERT_EQ(names.size(), 3u);
    // Compared through buffer and length together, since a read up to the first NUL would miss the
    // tail of the second name.
    EXPECT_EQ(std::string(names[0].buffer(), names[0].length()), "walk");
    EXPECT_EQ(names[1].length(), 3u);
    EXPECT_EQ(std::string(names[1].buffer(), names[1].length()), std::string("a\0b", 3));
    EXPECT_EQ(names[2].length(), 0u);

    const char* refused[] = {"['a', 1]", "['a', null]", "5", "undefined"};
    // The vector still holds the three names when the first refused input is read, and later
    // rounds start empty. The first row also appends 'a' before it meets the bad element.
    for (const char* expr : refused) {
        EXPECT_FALSE(seval_to_spine_Vector_String(scriptValue(expr), &names)) << expr;
        EXPECT_EQ(names.size(), 0u) << expr;
    }

    spine::Vector<spine::String> out;
    out.add(spine::String("idle"));
    // A string without a buffer becomes null in script, while the empty string added after it
    // becomes "", so the two remain distinguishable.
    out.add(spine::String());  // never set: no buffer
    out.add(spine::String(""));
    se::Value v;
    ASSERT_TRUE(spine_Vector_String_to_seval(out, &v));
    EXPECT_EQ(describe(v), "[\"idle\",null,\"\"]");

    spine::Vector<float> floats;
    floats.add(0.5f);
    // The nearest float to -1e30 is slightly off, and script shows it widened to a double, hence
    // -1.0000000150474662e+30 in the expected text.
    floats.add(-1e30f);
    ASSERT_TRUE(spine_Vector_T_to_seval(floats, &v));
    EXPECT_EQ(describe(v), "[0.5,-1.0000000150474662e+30]");
    spine::Vector<uint16_t> indices;
    indices.add(0);
    indices.add(65535);
    ASSERT_TRUE(spine_Vector_T_to_seval(indices, &v));
    EXPECT_EQ(describe(v), "[0,65535]");
    ASSERT_TRUE(spine_Vector_T_to_seval(spine::Vector<float>(), &v));
    EXPECT_EQ(describe(v), "[]");
}

TEST_F(Conversions, SpineTextTakesAnyValueAndEnumsTakeIntegers) {
    // A text argument never fails: every value reaches the runtime in its forced string form.
    const struct {
        const char* expr;
        const char* text;
    } texts[] = {
        {"'head'", "head"}, {"null", "null"}, {"undefined", "undefined"},  {"0.1", "0.10000000000000001"},
        {"true", "true"},   {"''", ""},       {"({})", "[object Object]"},
    };
    for (const auto& c : texts) {
        // Holds other text beforehand, so the empty-string row proves that the reader replaced it.
        spine::String text("old");
        ASSERT_TRUE(seval_to_spine_String(scriptValue(c.expr), &text)) << c.expr;
        EXPECT_EQ(std::string(text.buffer(), text.length()), c.text) << c.expr;
    }
    se::Value v;
    ASSERT_TRUE(spine_String_to_seval(spine::String(), &v));
    EXPECT_TRUE(v.isNull());
    ASSERT_TRUE(spine_String_to_seval(spine::String(""), &v));
    EXPECT_EQ(describe(v), "\"\"");

    const struct {
        const char* expr;
        bool ok;
        int value;
    } modes[] = {{"2", true, 2}, {"1.9", true, 1}, {"true", true, 1}, {"'2'", false, 0}, {"null", false, 0}};
    // Enums follow the rules of the int32 reader: 1.9 is cut to 1, true counts as 1, and strings
    // and null are refused.
    for (const auto& c : modes) {
        spine::RotateMode mode = spine::RotateMode_Tangent;
        EXPECT_EQ(seval_to_spine_enum(scriptValue(c.expr), &mode), c.ok) << c.expr;
        // The enum is compared only after a success; what a refused read leaves in it is not
        // pinned by this test.
        if (c.ok) {
            EXPECT_EQ(static_cast<int>(mode), c.value) << c.expr;
        }
    }
    ASSERT_TRUE(spine_enum_to_seval(spine::SpacingMode_Percent, &v));
    EXPECT_EQ(describe(v), "2");
}

/*
 * Checks XML property lists in both directions through FileUtilsLinux, with Python's plistlib and
 * xmllint as outside judges, and then the SAX parser on its own. The fixture supplies a file
 * utility and a temporary directory; XML text goes in through readMap or readDict, and files go
 * through paths under tmp. The map from pythonFixture links the two halves: it is the expected
 * result when a Python script writes the file, and the input when Python reads ours. Containers
 * are wrapped in Value for comparison, so one equality covers a whole tree.
 */
#include "platform/DictMaker.h"
#include "platform/SAXParser.h"
#include "platform/linux/FileUtilsLinux.h"
#include "unit/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

using orvel::FileUtilsLinux;
using orvel::Value;
using orvel::ValueMap;
using orvel::ValueVector;
using testutil::quote;
using testutil::readFile;
using testutil::TempDir;
namespace fs = std::filesystem;
using testutil::writeFile;

namespace {

// An absolute path, so the interpreter does not depend on PATH; xmllint is called by its bare name
// and does.
const char* const kPython = "/usr/bin/python3";

// GoogleTest builds a new fixture object for each TEST_F, so no files or state carry over from one
// test to the next.
class PlistTest : public ::testing::Test {
protected:
    void SetUp() override {
        files.reset(new FileUtilsLinux());
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use files
        // without checking it.
        ASSERT_TRUE(files->init());
    }
    ValueMap readMap(const std::string& xml) { return files->getValueMapFromData(xml.data(), xml.size()); }
    // Supplies the root dict, so a case needs to spell out only the key and value elements inside
    // it.
    ValueMap readDict(const std::string& body) {
        return readMap("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>" + body + "</dict></plist>");
    }

    TempDir tmp;
    std::unique_ptr<FileUtilsLinux> files;
};

// What the Python fixture below holds, as our containers.
ValueMap pythonFixture() {
    return ValueMap{
        {"name", Value("Orvel & <friends>")},
        {"unicode", Value("h\xc3\xa9llo \xe2\x9c\x93")},
        {"count", Value(42)},
        {"negative", Value(-7)},
        {"pi", Value(3.141592653589793)},
        {"half", Value(0.5)},
        {"yes", Value(true)},
        {"no", Value(false)},
        {"empty_dict", Value(ValueMap())},
        {"empty_list", Value(ValueVector())},
        {"empty_string", Value("")},
        {"nested", Value(ValueMap{{"level", Value(2)}, {"inner", Value(ValueMap{{"deep", Value("value")}})}})},
        {"list", Value(ValueVector{Value(1), Value("two"), Value(3.25), Value(true), Value(ValueMap{{"k", Value("v")}}),
                                   Value(ValueVector{Value(false)})})},
    };
}

const char* const kPythonFixtureScript = R"(
import plistlib, sys
data = {
    "name": "Orvel & <friends>",
    "unicode": "h\u00e9llo \u2713",
    "count": 42, "negative": -7, "pi": 3.141592653589793, "half": 0.5,
    "yes": True, "no": False,
    "empty_dict": {}, "empty_list": [], "empty_string": "",
    "nested": {"level": 2, "inner": {"deep": "value"}},
    "list": [1, "two", 3.25, True, {"k": "v"}, [False]],
}
with open(sys.argv[1], "wb") as f:
    plistlib.dump(data, f)
with open(sys.argv[2], "wb") as f:
    plistlib.dump([1, "a", {"b": True}, 2.5], f)
)";

}  // namespace

TEST_F(PlistTest, ReadsWhatPythonPlistlibWrites) {
    std::string script = tmp / "make.py";
    writeFile(script, kPythonFixtureScript);
    std::string mapPath = tmp / "map.plist";
    std::string arrayPath = tmp / "array.plist";
    // Fatal on failure, because the reads below need both files. Quoting keeps each path a single
    // shell word.
    ASSERT_EQ(testutil::run(std::string(kPython) + " " + quote(script) + " " + quote(mapPath) + " " + quote(arrayPath)),
              0);

    ValueMap map = files->getValueMapFromFile(mapPath);
    EXPECT_EQ(Value(map), Value(pythonFixture())) << Value(map).getDescription();
    // The number's type follows the plist element: plistlib writes a Python float as real and an
    // int as integer.
    EXPECT_EQ(map["pi"].getType(), Value::Type::DOUBLE);
    EXPECT_EQ(map["count"].getType(), Value::Type::INTEGER);

    ValueVector expected{Value(1), Value("a"), Value(ValueMap{{"b", Value(true)}}), Value(2.5)};
    EXPECT_EQ(Value(files->getValueVectorFromFile(arrayPath)), Value(expected));
    // The wrong root kind gives an empty container.
    EXPECT_TRUE(files->getValueMapFromFile(arrayPath).empty());
    EXPECT_TRUE(files->getValueVectorFromFile(mapPath).empty());
    // Unresolved names read nothing.
    EXPECT_TRUE(files->getValueMapFromFile("missing.plist").empty());
    EXPECT_TRUE(files->getValueVectorFromFile("missing.plist").empty());
}

TEST_F(PlistTest, OurFilesAreAcceptedByPlistlibAndXmllint) {
    ValueMap map = pythonFixture();
    // 1.5 is exact in binary, so the float shows up in the JSON without rounding digits.
    map["float"] = Value(1.5f);
    // Written as a subtraction because 2147483648 does not fit an int, so the smallest int cannot
    // be a plain negated int literal.
    map["big"] = Value(-2147483647 - 1);
    std::string path = tmp / "ours.plist";
    ASSERT_TRUE(files->writeToFile(map, path));
    EXPECT_EQ(testutil::run("xmllint --noout " + quote(path)), 0);

    std::string script = tmp / "check.py";
    writeFile(script, R"(
import json, plistlib, sys
with open(sys.argv[1], "rb") as f:
    print(json.dumps(plistlib.load(f), sort_keys=True, ensure_ascii=True))
)");
    std::string json = testutil::capture(std::string(kPython) + " " + quote(script) + " " + quote(path));
    EXPECT_EQ(json,
              "{\"big\": -2147483648, \"count\": 42, \"empty_dict\": {}, \"empty_list\": [], \"empty_string\": "
              "\"\", \"float\": 1.5, \"half\": 0.5, \"list\": [1, \"two\", 3.25, true, {\"k\": \"v\"}, [false]], "
              "\"name\": \"Orvel & <friends>\", \"negative\": -7, \"nested\": {\"inner\": {\"deep\": \"value\"}, "
              "\"level\": 2}, \"no\": false, \"pi\": 3.141592653589793, \"unicode\": \"h\\u00e9llo \\u2713\", "
              "\"yes\": true}\n");

    ValueVector vec{Value("a"), Value(ValueMap{{"k", Value(1)}}), Value(ValueVector{})};
    std::string vecPath = tmp / "vec.plist";
    ASSERT_TRUE(files->writeValueVectorToFile(vec, vecPath));
    EXPECT_EQ(testutil::run("xmllint --noout " + quote(vecPath)), 0);
    // The same script serves here because plistlib.load accepts an array root as well as a dict.
    EXPECT_EQ(testutil::capture(std::string(kPython) + " " + quote(script) + " " + quote(vecPath)),
              "[\"a\", {\"k\": 1}, []]\n");
}

TEST_F(PlistTest, WrittenLayout) {
    std::string path = tmp / "one.plist";
    // A single key, so the exact text cannot depend on the order in which the map is walked.
    ASSERT_TRUE(files->writeToFile(ValueMap{{"a", Value(1)}}, path));
    EXPECT_EQ(readFile(path),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
              "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
              "<plist version=\"1.0\">\n"
              "    <dict>\n"
              "        <key>a</key>\n"
              "        <integer>1</integer>\n"
              "    </dict>\n"
              "</plist>\n");
    // Writes over the previous file. The self-closing form does not occur in the one-key layout,
    // so finding it shows that the new content arrived.
    ASSERT_TRUE(files->writeToFile(ValueMap(), path));
    EXPECT_NE(readFile(path).find("    <dict/>\n"), std::string::npos);
    // The parent directories do not exist; the writer reports failure and does not create them.
    EXPECT_FALSE(files->writeToFile(ValueMap(), tmp / "missing/dir/x.plist"));
}

TEST_F(PlistTest, RoundTripOfOurOwnFiles) {
    ValueMap map{
        {"s", Value("text")},
        {"i", Value(-12)},
        {"b", Value(true)},
        {"d", Value(0.1)},
        {"f", Value(1.23456789f)},
        {"nested", Value(ValueMap{{"v", Value(ValueVector{Value(1), Value(ValueMap{{"x", Value("y")}})})}})},
        {"u", Value(7u)},  // no plist form: left out
        {"byte", Value((unsigned char)1)},
        {"none", Value()},
    };
    std::string path = tmp / "rt.plist";
    ASSERT_TRUE(files->writeValueMapToFile(map, path));
    ValueMap back = files->getValueMapFromFile(path);

    // The expectation is the input minus the three entries that have no plist form.
    ValueMap expected = map;
    expected.erase("u");
    expected.erase("byte");
    expected.erase("none");
    // The nearest float is about 1.23456788, which rounds to 1.2345679 when written.
    expected["f"] = Value(1.2345679);  // a float comes back as a double of its 7 written digits
    EXPECT_EQ(Value(back), Value(expected)) << Value(back).getDescription();
    EXPECT_EQ(back["f"].getType(), Value::Type::DOUBLE);
    // Looks at the file itself because the reader drops a key that has no value, so a stray key
    // element would not show in the map read back.
    EXPECT_EQ(readFile(path).find("<key>u</key>"), std::string::npos);
}

// Pins how the reader treats odd but well-formed input. A key followed by another key is dropped,
// and so is one whose value is a date or data element; a repeated key keeps its last value, even
// of another type. Integers take their leading digits, so 12abc gives 12 and empty text gives 0,
// and they keep the low 32 bits: 4294967297 is 2^32 + 1 and gives 1.
TEST_F(PlistTest, ReaderEdgeCases) {
    struct Case {
        const char* body;
        ValueMap expected;
    } cases[] = {
        {"<key>a</key><dict><key>b</key><integer>1</integer></dict>", {{"a", Value(ValueMap{{"b", Value(1)}})}}},
        {"<key>a</key><key>b</key><string>x</string>", {{"b", Value("x")}}},
        {"<key>i</key><integer>12abc</integer>", {{"i", Value(12)}}},
        {"<key>i</key><integer></integer><key>j</key><integer/>", {{"i", Value(0)}, {"j", Value(0)}}},
        {"<key>i</key><integer>4294967297</integer><key>n</key><integer>-5</integer>",
         {{"i", Value(1)}, {"n", Value(-5)}}},
        {"<key>r</key><real>1.5</real><key>e</key><real>-2e3</real>", {{"r", Value(1.5)}, {"e", Value(-2000.0)}}},
        {"<key>s</key><string>a &amp; b &lt;c&gt; &#x41;</string>", {{"s", Value("a & b <c> A")}}},
        {"<key>c</key><string><![CDATA[<raw> & ]]></string>", {{"c", Value("<raw> & ")}}},
        {"<key>w</key><string>  two  spaces </string>", {{"w", Value("  two  spaces ")}}},
        {"<key>d</key><date>2020-01-01T00:00:00Z</date><key>s</key><string>x</string>", {{"s", Value("x")}}},
        {"<key>b</key><data>AAEC</data>", {}},
        {"<key>k</key><integer>1</integer><key>k</key><string>last</string>", {{"k", Value("last")}}},
        {"<key>a</key><array><integer>1</integer><dict><key>k</key><true/></dict><array><false/></array>"
         "</array><key>after</key><string>z</string>",
         {{"a", Value(ValueVector{Value(1), Value(ValueMap{{"k", Value(true)}}), Value(ValueVector{Value(false)})})},
          {"after", Value("z")}}},
        {"<key>a</key><array/><key>m</key><dict/>", {{"a", Value(ValueVector())}, {"m", Value(ValueMap())}}},
    };
    for (const Case& c : cases) {
        ValueMap got = readDict(c.body);
        // Non-fatal, so one failing row does not hide the rows after it; the body is printed to
        // identify the row.
        EXPECT_EQ(Value(got), Value(c.expected)) << c.body << "\n" << Value(got).getDescription();
    }
}

TEST_F(PlistTest, DocumentsThatDoNotFit) {
    EXPECT_TRUE(readMap("").empty());
    EXPECT_TRUE(readMap("<plist><dict><key>a</key><integer>1</integer>").empty());  // malformed
    // The root decides the kind: a dict inside a root array is not taken as the map.
    EXPECT_TRUE(readMap("<plist><array><dict><key>a</key><true/></dict></array></plist>").empty());
    // Values outside the root container go nowhere.
    ValueMap m = readMap(
        "<plist><dict><key>a</key><integer>1</integer></dict><key>z</key><integer>2</integer>"
        "<string>loose</string></plist>");
    EXPECT_EQ(Value(m), Value(ValueMap{{"a", Value(1)}}));
    // Deeper than the XML parser allows: refused whole, not a crash.
    std::string deep = "<plist>";
    for (int i = 0; i < 5000; ++i) deep += "<array>";
    EXPECT_TRUE(readMap(deep).empty());
    orvel::DictMaker maker;
    std::string arrayDoc = "<plist><array><string>x</string></array></plist>";
    EXPECT_EQ(Value(maker.readVectorFromData(arrayDoc.data(), arrayDoc.size())), Value(ValueVector{Value("x")}));
}

namespace {
// Flattens the callbacks into strings, so that content and order can be checked with a single
// vector comparison.
class Recorder : public orvel::SAXDelegator {
public:
    void startElement(void* ctx, const char* name, const char** atts) override {
        std::string line = std::string("start ") + name;
        // The attributes come as alternating names and values ended by a null pointer. An element
        // without attributes must still pass a list holding just that null, since the loop reads
        // the first entry unconditionally.
        for (const char** a = atts; *a; ++a) line += std::string(" ") + *a;
        events.push_back(line);
        contexts.push_back(ctx);
    }
    void endElement(void*, const char* name) override { events.push_back(std::string("end ") + name); }
    // The text is taken by its length, without relying on a terminator; the length is recorded
    // too.
    void textHandler(void*, const char* text, size_t length) override {
        events.push_back("text " + std::string(text, length) + " " + std::to_string(length));
    }
    std::vector<std::string> events;
    std::vector<void*> contexts;
};
}  // namespace

TEST(SAXParser, ReportsElementsAttributesAndText) {
    Recorder recorder;
    orvel::SAXParser parser;
    EXPECT_TRUE(parser.init("UTF-8"));
    // The parser is given a plain pointer, so the recorder is declared first and outlives it.
    parser.setDelegator(&recorder);
    std::string xml = "<?xml version=\"1.0\"?><!-- c --><root x=\"1\" y=\"two\"><child/>t&amp;t</root>";
    EXPECT_TRUE(parser.parse(xml.data(), xml.size()));
    // The declaration and the comment raise no events, and t&amp;t arrives decoded as one piece of
    // 3 characters, not split at the entity.
    EXPECT_EQ(recorder.events,
              (std::vector<std::string>{"start root x 1 y two", "start child", "end child", "text t&t 3", "end root"}));
    ASSERT_FALSE(recorder.contexts.empty());
    EXPECT_EQ(recorder.contexts[0], &parser);
    EXPECT_FALSE(parser.parse(std::string("/no/such/file.xml")));
}

// Our own files keep what XML can carry exactly: an empty key after others, carriage
// returns, and reals at their shortest exact form.
TEST_F(PlistTest, EmptyKeysCarriageReturnsAndRealsComeBackEqual) {
    // XML parsers turn a bare carriage return, or one before a newline, into a newline, so it
    // survives only as a character reference. The reals include the smallest and largest positive
    // doubles and 0.1 + 0.2, which needs 17 significant digits.
    ValueMap map{
        {"a", Value("first")},
        {"", Value("the empty key")},
        {"cr", Value(std::string("one\rtwo\r\nthree"))},
        {"reals", Value(ValueVector{Value(1e-20), Value(5e-324), Value(0.1 + 0.2), Value(1.7976931348623157e308),
                                    Value(-123456789.12345679)})},
        {"nested", Value(ValueMap{{"z", Value(1)}, {"", Value(ValueMap{{"", Value("deep")}})}})},
    };
    std::string path = tmp / "exact.plist";
    ASSERT_TRUE(files->writeToFile(map, path));
    EXPECT_NE(readFile(path).find("one&#13;two&#13;\nthree"), std::string::npos) << readFile(path);
    EXPECT_EQ(Value(files->getValueMapFromFile(path)), Value(map));
    // <key/> reads as the empty key too.
    ValueMap read = readDict("<key>k</key><string>v</string><key/><string>e</string>");
    EXPECT_EQ(Value(read), Value(ValueMap{{"k", Value("v")}, {"", Value("e")}}));
}

// A string or key XML cannot carry fails the whole write, and no file is left.
TEST_F(PlistTest, CharactersXmlCannotCarryAreRefused) {
    // The explicit length keeps the zero byte; built from the literal alone, the string would end
    // after the a.
    const std::string nul("a\0b", 3);
    const std::vector<std::pair<const char*, ValueMap>> cases = {
        {"nul", ValueMap{{"s", Value(nul)}}},
        {"control", ValueMap{{"s", Value("bell\x07")}}},
        {"key", ValueMap{{nul, Value("v")}}},
        {"deep", ValueMap{{"l", Value(ValueVector{Value("ok"), Value(ValueMap{{"x", Value("esc\x1b")}})})}}},
    };
    for (const auto& c : cases) {
        std::string path = tmp / (std::string(c.first) + ".plist");
        EXPECT_FALSE(files->writeToFile(c.second, path)) << c.first;
        // Each case has its own file name, so a file found here could not be left over from an
        // earlier case.
        EXPECT_FALSE(fs::exists(path)) << c.first;
    }
    EXPECT_FALSE(files->writeValueVectorToFile(ValueVector{Value("x\x01")}, tmp / "v.plist"));
    // Tab and newline are control characters that XML 1.0 does allow, so the refusal must not
    // cover them.
    EXPECT_TRUE(files->writeToFile(ValueMap{{"s", Value("tab\tline\n")}}, tmp / "fine.plist"));
}

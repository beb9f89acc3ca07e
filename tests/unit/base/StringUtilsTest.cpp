// Text helpers: the six converters and their wrappers checked against Python's
// strict codecs on generated inputs (tests/tools/utf_cases.py, fresh seed each run,
// ORVEL_TEST_SEED replays one), plus tables for the rest.
#include "base/ConvertUTF.h"
#include "base/StringUtils.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace orvel::StringUtils;

namespace {

// Text in the variable that is not a number parses as 0 and so selects seed 0, not a random one.
uint32_t testSeed() {
    if (const char* s = std::getenv("ORVEL_TEST_SEED")) return static_cast<uint32_t>(std::strtoul(s, nullptr, 10));
    return std::random_device{}();
}

// The tools directory is taken as a sibling of the data directory. Without the variable the path
// is relative, so the test then has to start from the directory that contains tests.
std::filesystem::path toolsDir() {
    const char* data = std::getenv("ORVEL_TEST_DATA");
    return std::filesystem::path(data ? data : "tests/data") / ".." / "tools";
}

// Reads fixed-width big-endian hex: 2 digits per unit for char, 4 for char16_t and 8 for char32_t,
// so "d83dde00" gives the two UTF-16 units D83D and DE00. A lone "-" means empty text, because an
// empty field would vanish when the line is split at white space.
template <typename Unit>
std::basic_string<Unit> unhex(const std::string& hex) {
    std::basic_string<Unit> out;
    if (hex == "-") return out;
    const size_t width = 2 * sizeof(Unit);
    for (size_t i = 0; i + width <= hex.size(); i += width) {
        out.push_back(static_cast<Unit>(std::stoul(hex.substr(i, width), nullptr, 16)));
    }
    return out;
}

// The inverse of unhex, including "-" for empty text, so results can be compared directly with the
// fields of a case and a mismatch prints legibly.
template <typename Unit>
std::string hexOf(const std::basic_string<Unit>& s) {
    std::string out;
    char buf[16];
    for (Unit u : s) {
        // The unsigned conversion stops sign extension: where char is signed, byte E4 would
        // otherwise print as ffffffe4 and not e4.
        snprintf(buf, sizeof buf, "%0*x", int(2 * sizeof(Unit)), unsigned(std::make_unsigned_t<Unit>(u)));
        out += buf;
    }
    return out.empty() ? "-" : out;
}

// One line of utf_cases.py output.
struct Case {
    std::string line;
    // Source form by unit width: 8, 16 or 32.
    int src = 0;
    std::string input;
    bool ok = false;
    // Set for failing cases only. The value "end" marks input that was cut short.
    std::string reason;
    // Where Python reports the first error, counted in source units: bytes for UTF-8, 16-bit units
    // for UTF-16.
    size_t index = 0;
    std::string u8, u16, u32;  // strict decode (whole input or the part before the error)
    // UTF-8 input: the bytes that remain after the ill-formed ones are dropped. The default "-" is
    // empty text.
    std::string fix = "-";
    // UTF-8 input: the expected number of characters, left at 0 when the line has no count.
    size_t count = 0;
    size_t stop = 0;  // UTF-32 input: first surrogate
    // UTF-32 input: what the converters to UTF-8 and UTF-16 write for the units before stop.
    std::string stop8 = "-", stop16 = "-";
};

// A line holds the source form, the input and a verdict, then reason and index if the verdict is
// not "ok", then the three decoded forms, then optional keys with their values. An unknown key is
// refused, so a change in the generator's format cannot go unnoticed.
bool parseCase(const std::string& line, Case& c) {
    std::istringstream in(line);
    std::string verdict;
    c.line = line;
    if (!(in >> c.src >> c.input >> verdict)) return false;
    c.ok = verdict == "ok";
    // These two fields exist on failing lines alone; reading them for an "ok" line would swallow
    // the decoded forms.
    if (!c.ok && !(in >> c.reason >> c.index)) return false;
    if (!(in >> c.u8 >> c.u16 >> c.u32)) return false;
    std::string key;
    while (in >> key) {
        if (key == "fix") in >> c.fix;
        else if (key == "count") in >> c.count;
        else if (key == "stop") in >> c.stop >> c.stop8 >> c.stop16;
        else return false;
    }
    return true;
}

// Runs one converter in strict mode with ample room.
template <typename Src, typename Dst, typename SrcUnit, typename DstUnit>
ConversionResult runConverter(const Src& in, Dst& out, size_t& consumed,
                              ConversionResult (*convert)(const SrcUnit**, const SrcUnit*, DstUnit**, DstUnit*,
                                                          ConversionFlags)) {
    // Four target units per source unit cover the worst case, one UTF-32 unit becoming four UTF-8
    // bytes. The extra one keeps the buffer from being empty when the input is.
    std::vector<DstUnit> room(in.size() * 4 + 1);
    const SrcUnit* begin = reinterpret_cast<const SrcUnit*>(in.data());
    const SrcUnit* source = begin;
    DstUnit* target = room.data();
    ConversionResult r = convert(&source, begin + in.size(), &target, room.data() + room.size(), strictConversion);
    // The converter advances source itself, so the distance from begin tells how much it accepted
    // before stopping.
    consumed = static_cast<size_t>(source - begin);
    // Filled on failure as well, so callers can check what was written before the error.
    out.assign(reinterpret_cast<const typename Dst::value_type*>(room.data()),
               static_cast<size_t>(target - room.data()));
    return r;
}

// A wrapper must give the expected text, or fail and leave its output untouched.
template <typename In, typename Out>
void checkWrapper(const char* name, bool (*wrapper)(const In&, Out&), const In& in, bool ok, const Out& expected,
                  const std::string& line) {
    Out out;
    // A marker that must survive a failure and must be gone after a success, which also shows that
    // the wrapper replaces its output and does not append to it.
    out.push_back(typename Out::value_type('#'));
    const Out before = out;
    bool result = wrapper(in, out);
    EXPECT_EQ(result, ok) << name << " on: " << line;
    // Compared as hex so that a mismatch in unprintable text can be read.
    if (ok) EXPECT_EQ(hexOf(out), hexOf(expected)) << name << " on: " << line;
    else EXPECT_EQ(out, before) << name << " changed its output on failure: " << line;
}

// Takes one UTF-8 input through the two wrappers, the two raw converters, the validity check,
// fixUTF8, the character count and UTF8CharVector, all against the fields of the same case.
void checkUTF8Case(const Case& c) {
    const std::string in = unhex<char>(c.input);
    const auto* bytes = reinterpret_cast<const uint8_t*>(in.data());
    const std::u16string want16 = unhex<char16_t>(c.u16);
    const std::u32string want32 = unhex<char32_t>(c.u32);
    checkWrapper("UTF8ToUTF16", UTF8ToUTF16, in, c.ok, want16, c.line);
    checkWrapper("UTF8ToUTF32", UTF8ToUTF32, in, c.ok, want32, c.line);

    // The converters stop where Python reports the first error, with what decodes
    // before it written out. Python reports "unexpected end of data" only when the
    // bytes present could still begin a character; the reference converter says
    // "source exhausted" whenever the sequence its lead byte announces (F8 to FF
    // announce 5 or 6 bytes) is longer than the rest of the input, even when the
    // bytes present are already wrong (E0 80 at the end, a lone C0 or F8).
    ConversionResult expected = conversionOK;
    // Well-formed input is consumed whole; otherwise both converters and isLegalUTF8String must
    // stop at the index Python gives.
    size_t stopAt = in.size();
    if (!c.ok) {
        stopAt = c.index;
        // The length comes from the lead byte alone. For E0 80 at the end, E0 announces 3 bytes
        // and 2 are left, so sourceExhausted is expected although Python calls the sequence
        // invalid.
        const bool runsPastEnd = static_cast<size_t>(utf8SequenceLength(bytes[c.index])) > in.size() - c.index;
        // Checked in one direction: a cut sequence always runs past the end, but one that runs
        // past the end need not be reported as "end".
        if (c.reason == "end") {
            EXPECT_TRUE(runsPastEnd) << c.line;
        }
        expected = runsPastEnd ? sourceExhausted : sourceIllegal;
    }
    std::u16string out16;
    std::u32string out32;
    size_t consumed = 0;
    EXPECT_EQ(runConverter(in, out16, consumed, convertUTF8toUTF16), expected) << c.line;
    EXPECT_EQ(consumed, stopAt) << c.line;
    EXPECT_EQ(hexOf(out16), c.u16) << c.line;
    EXPECT_EQ(runConverter(in, out32, consumed, convertUTF8toUTF32), expected) << c.line;
    EXPECT_EQ(consumed, stopAt) << c.line;
    EXPECT_EQ(hexOf(out32), c.u32) << c.line;

    // isLegalUTF8String moves the cursor past the legal sequences, so it must rest on the first
    // bad one, or at the end.
    const uint8_t* cursor = bytes;
    EXPECT_EQ(isLegalUTF8String(&cursor, bytes + in.size()), c.ok) << c.line;
    EXPECT_EQ(static_cast<size_t>(cursor - bytes), stopAt) << c.line;

    // Dropping ill-formed bytes one at a time keeps what errors="ignore" keeps.
    std::string fixed = "pre";
    fixUTF8(in, fixed);
    EXPECT_EQ(hexOf(fixed), hexOf(std::string("pre") + unhex<char>(c.fix))) << c.line;

    // The std::string and C string overloads must agree, so the count for the first also ends at a
    // NUL.
    EXPECT_EQ(countUTF8Characters(in), c.count) << c.line;
    EXPECT_EQ(countUTF8Characters(in.c_str()), c.count) << c.line;
    UTF8CharVector chars(in);
    EXPECT_EQ(chars.length(), c.count) << c.line;
    // c_str() cuts the expected text at the first NUL, as the count does: "a", NUL, "b" gives one
    // character and the string "a". A count of 0 leaves the vector empty.
    EXPECT_EQ(chars.getString(), c.count ? std::string(in.c_str()) : std::string()) << c.line;
}

// The same comparison for UTF-16 input, through both wrappers and both raw converters. The index
// counts 16-bit units, so a surrogate pair takes two.
void checkUTF16Case(const Case& c) {
    const std::u16string in = unhex<char16_t>(c.input);
    const std::string want8 = unhex<char>(c.u8);
    const std::u32string want32 = unhex<char32_t>(c.u32);
    checkWrapper("UTF16ToUTF8", UTF16ToUTF8, in, c.ok, want8, c.line);
    checkWrapper("UTF16ToUTF32", UTF16ToUTF32, in, c.ok, want32, c.line);

    // A high surrogate as the last unit is "source exhausted", as Python's
    // "unexpected end of data"; every other lone surrogate is illegal.
    ConversionResult expected = c.ok ? conversionOK : c.reason == "end" ? sourceExhausted : sourceIllegal;
    size_t stopAt = c.ok ? in.size() : c.index;
    std::string out8;
    std::u32string out32;
    size_t consumed = 0;
    EXPECT_EQ(runConverter(in, out8, consumed, convertUTF16toUTF8), expected) << c.line;
    EXPECT_EQ(consumed, stopAt) << c.line;
    EXPECT_EQ(hexOf(out8), c.u8) << c.line;
    EXPECT_EQ(runConverter(in, out32, consumed, convertUTF16toUTF32), expected) << c.line;
    EXPECT_EQ(consumed, stopAt) << c.line;
    EXPECT_EQ(hexOf(out32), c.u32) << c.line;
}

// Checks UTF-32 input. The wrappers must fail on any bad unit and are held to Python's verdict;
// the raw converters are held to the separate stop fields.
void checkUTF32Case(const Case& c) {
    const std::u32string in = unhex<char32_t>(c.input);
    const std::string want8 = unhex<char>(c.u8);
    const std::u16string want16 = unhex<char16_t>(c.u16);
    checkWrapper("UTF32ToUTF8", UTF32ToUTF8, in, c.ok, want8, c.line);
    checkWrapper("UTF32ToUTF16", UTF32ToUTF16, in, c.ok, want16, c.line);

    // Python stops at the first value above 10FFFF; the reference converter goes
    // on past it (UTF-8 gets U+FFFD, UTF-16 skips it) and only stops at a
    // surrogate, so its output is what errors="replace" / "ignore" give for the
    // units before the first surrogate.
    std::string out8;
    std::u16string out16;
    size_t consumed = 0;
    // A value above 10FFFF does not stop the loop but still turns the final result into
    // sourceIllegal, even if everything after it converts.
    const ConversionResult expected = c.ok ? conversionOK : sourceIllegal;
    // For 110000 D800 Python's index is 0, but the converters pass the first unit and stop at the
    // surrogate, so consumed is 1.
    const size_t stopAt = c.ok ? in.size() : c.stop;
    EXPECT_EQ(runConverter(in, out8, consumed, convertUTF32toUTF8), expected) << c.line;
    EXPECT_EQ(consumed, stopAt) << c.line;
    EXPECT_EQ(hexOf(out8), c.ok ? c.u8 : c.stop8) << c.line;
    EXPECT_EQ(runConverter(in, out16, consumed, convertUTF32toUTF16), expected) << c.line;
    EXPECT_EQ(consumed, stopAt) << c.line;
    EXPECT_EQ(hexOf(out16), c.ok ? c.u16 : c.stop16) << c.line;
}

// Well-formed text converts from each form to the other two exactly as Python encodes it.
void checkEncodings(const Case& c) {
    const std::string s8 = unhex<char>(c.u8);
    const std::u16string s16 = unhex<char16_t>(c.u16);
    const std::u32string s32 = unhex<char32_t>(c.u32);
    checkWrapper("UTF8ToUTF16", UTF8ToUTF16, s8, true, s16, c.line);
    checkWrapper("UTF8ToUTF32", UTF8ToUTF32, s8, true, s32, c.line);
    checkWrapper("UTF16ToUTF8", UTF16ToUTF8, s16, true, s8, c.line);
    checkWrapper("UTF16ToUTF32", UTF16ToUTF32, s16, true, s32, c.line);
    checkWrapper("UTF32ToUTF8", UTF32ToUTF8, s32, true, s8, c.line);
    checkWrapper("UTF32ToUTF16", UTF32ToUTF16, s32, true, s16, c.line);
}

}  // namespace

// Runs the Python generator into a temporary file, then checks the cases line by line. Each line
// carries its own expected values, so nothing about the encodings is worked out again here.
TEST(StringUtils, ConvertersMatchPythonStrictCodecs) {
    const uint32_t seed = testSeed();
    // Printed before any check, so a failing run can be repeated with the same inputs.
    std::printf("StringUtils.ConvertersMatchPythonStrictCodecs seed %u (replay: ORVEL_TEST_SEED=%u)\n", seed, seed);
    // The second random number keeps two runs with the same seed from writing to the same file.
    const auto casesPath = std::filesystem::temp_directory_path() / ("orvel_utf_cases_" + std::to_string(seed) + "_" +
                                                                     std::to_string(std::random_device{}()) + ".txt");
    // The quotes keep paths with spaces in one piece when the shell splits the command.
    const std::string command = "/usr/bin/python3 '" + (toolsDir() / "utf_cases.py").string() + "' --seed " +
                                std::to_string(seed) + " > '" + casesPath.string() + "'";
    // Without a complete case file the rest is meaningless, so a generator that exits with an
    // error ends the test here.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream file(casesPath);
    std::string line;
    // Indexed directly by the source form, so 32 must be a valid index.
    int counts[33] = {};
    int casesAfterFailure = 0;
    while (std::getline(file, line)) {
        // Lines starting with # are not cases.
        if (line.empty() || line[0] == '#') continue;
        Case c;
        ASSERT_TRUE(parseCase(line, c)) << "unreadable case: " << line;
        // The last branch returns from the test on any other form, which also keeps the index into
        // counts below within bounds.
        if (c.src == 8) checkUTF8Case(c);
        else if (c.src == 16) checkUTF16Case(c);
        else if (c.src == 32) checkUTF32Case(c);
        else FAIL() << "unknown source form: " << line;
        if (c.ok) checkEncodings(c);
        ++counts[c.src];
        // HasFailure stays true once a check has failed, so this counts the failing case and those
        // after it. It keeps one broken rule from printing an error for every remaining case.
        if (HasFailure() && ++casesAfterFailure > 20) FAIL() << "stopping 20 cases after the first failure";
    }
    std::filesystem::remove(casesPath);
    std::printf("cases: %d UTF-8, %d UTF-16, %d UTF-32\n", counts[8], counts[16], counts[32]);
    // An empty case file would otherwise pass without checking anything.
    for (int src : {8, 16, 32}) EXPECT_GT(counts[src], 0) << "the generator gave no UTF-" << src << " cases";
}

// Runs each of the six converters with exactly enough room and with too little, so an error of one
// in the limit check shows up in either direction.
TEST(StringUtils, ConverterResultsAtTheEdgesOfTheOutput) {
    // Each converter stops with "target exhausted" before a character that does
    // not fit, leaving the source at that character.
    struct Case {
        const char* name;
        // A plain function pointer, which the lambdas below convert to because they capture
        // nothing. That in turn requires the input arrays to be static.
        ConversionResult (*run)(size_t room, size_t& consumed, size_t& written);
        size_t room;
        ConversionResult result;
        size_t consumed, written;
    };
    // The letter A followed by U+1F600, which takes four bytes in UTF-8, two units in UTF-16 and
    // one in UTF-32. A character of one unit before a long one shows that the first is kept when
    // the second does not fit.
    static const uint8_t kSmile8[] = {0x41, 0xF0, 0x9F, 0x98, 0x80};
    static const char16_t kSmile16[] = {0x41, 0xD83D, 0xDE00};
    static const char32_t kSmile32[] = {0x41, 0x1F600};
    auto run8to16 = [](size_t room, size_t& consumed, size_t& written) {
        // One unit more than the converter is told about, so that the buffer exists even for room
        // 0.
        std::vector<char16_t> out(room + 1);
        const uint8_t* s = kSmile8;
        char16_t* t = out.data();
        auto r = convertUTF8toUTF16(&s, kSmile8 + 5, &t, out.data() + room, strictConversion);
        // Both are counted in units of their own form, so a complete run gives 5 bytes consumed
        // and 3 units written.
        consumed = s - kSmile8, written = t - out.data();
        return r;
    };
    auto run8to32 = [](size_t room, size_t& consumed, size_t& written) {
        std::vector<char32_t> out(room + 1);
        const uint8_t* s = kSmile8;
        char32_t* t = out.data();
        auto r = convertUTF8toUTF32(&s, kSmile8 + 5, &t, out.data() + room, strictConversion);
        consumed = s - kSmile8, written = t - out.data();
        return r;
    };
    auto run16to8 = [](size_t room, size_t& consumed, size_t& written) {
        std::vector<uint8_t> out(room + 1);
        const char16_t* s = kSmile16;
        uint8_t* t = out.data();
        auto r = convertUTF16toUTF8(&s, kSmile16 + 3, &t, out.data() + room, strictConversion);
        consumed = s - kSmile16, written = t - out.data();
        return r;
    };
    auto run16to32 = [](size_t room, size_t& consumed, size_t& written) {
        std::vector<char32_t> out(room + 1);
        const char16_t* s = kSmile16;
        char32_t* t = out.data();
        auto r = convertUTF16toUTF32(&s, kSmile16 + 3, &t, out.data() + room, strictConversion);
        consumed = s - kSmile16, written = t - out.data();
        return r;
    };
    auto run32to8 = [](size_t room, size_t& consumed, size_t& written) {
        std::vector<uint8_t> out(room + 1);
        const char32_t* s = kSmile32;
        uint8_t* t = out.data();
        auto r = convertUTF32toUTF8(&s, kSmile32 + 2, &t, out.data() + room, strictConversion);
        consumed = s - kSmile32, written = t - out.data();
        return r;
    };
    auto run32to16 = [](size_t room, size_t& consumed, size_t& written) {
        std::vector<char16_t> out(room + 1);
        const char32_t* s = kSmile32;
        char16_t* t = out.data();
        auto r = convertUTF32toUTF16(&s, kSmile32 + 2, &t, out.data() + room, strictConversion);
        consumed = s - kSmile32, written = t - out.data();
        return r;
    };
    // In "one unit for a pair" the room is 2: A takes one unit, the pair needs two and one is
    // left, so half a pair must not be written and both counts stay at 1. From 16 to 8 with room
    // 4, A leaves three bytes for a character of four, with the same outcome.
    const Case cases[] = {
        {"8->16 no room", run8to16, 0, targetExhausted, 0, 0},
        {"8->16 one unit for a pair", run8to16, 2, targetExhausted, 1, 1},
        {"8->16 fits", run8to16, 3, conversionOK, 5, 3},
        {"8->32 no room for the second", run8to32, 1, targetExhausted, 1, 1},
        {"8->32 fits", run8to32, 2, conversionOK, 5, 2},
        {"16->8 three bytes for four", run16to8, 4, targetExhausted, 1, 1},
        {"16->8 fits", run16to8, 5, conversionOK, 3, 5},
        {"16->32 no room for the pair", run16to32, 1, targetExhausted, 1, 1},
        {"16->32 fits", run16to32, 2, conversionOK, 3, 2},
        {"32->8 three bytes for four", run32to8, 4, targetExhausted, 1, 1},
        {"32->8 fits", run32to8, 5, conversionOK, 2, 5},
        {"32->16 one unit for a pair", run32to16, 2, targetExhausted, 1, 1},
        {"32->16 fits", run32to16, 3, conversionOK, 2, 3},
    };
    for (const Case& c : cases) {
        // Starts at a value no row expects, so a count that was never set cannot pass for 0.
        size_t consumed = 99, written = 99;
        EXPECT_EQ(c.run(c.room, consumed, written), c.result) << c.name;
        EXPECT_EQ(consumed, c.consumed) << c.name;
        EXPECT_EQ(written, c.written) << c.name;
    }
}

// Gives the converters ill-formed input in lenient mode and checks both the result code and the
// units written.
TEST(StringUtils, LenientConversions) {
    // The engine converts strictly; the lenient mode replaces or passes through.
    {
        const char16_t in[] = {0x41, 0xDC00, 0xD800, 0x42};  // lone low, then high followed by a non-low
        const char16_t* s = in;
        uint8_t out[16];
        uint8_t* t = out;
        EXPECT_EQ(convertUTF16toUTF8(&s, in + 4, &t, out + 16, lenientConversion), conversionOK);
        // Each lone surrogate is encoded as if it were a character: DC00 becomes ED B0 80 and D800
        // becomes ED A0 80. The literal is split before B because B is a hex digit and would be
        // read as part of the escape.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), t - out),
                  "A\xED\xB0\x80\xED\xA0\x80"
                  "B");
        // The converter moved s to the end of the input, so it is set back before each further
        // run.
        s = in;
        char32_t out32[4];
        char32_t* t32 = out32;
        EXPECT_EQ(convertUTF16toUTF32(&s, in + 4, &t32, out32 + 4, lenientConversion), conversionOK);
        EXPECT_EQ(std::u32string(out32, t32), (std::u32string{0x41, 0xDC00, 0xD800, 0x42}));
        const char16_t last[] = {0x41, 0xD800};  // a high surrogate at the end is never passed on
        s = last;
        t = out;
        EXPECT_EQ(convertUTF16toUTF8(&s, last + 2, &t, out + 16, lenientConversion), sourceExhausted);
        // The source rests on the high surrogate, so a caller that gets more input can continue
        // with it.
        EXPECT_EQ(s, last + 1);
    }
    {
        const char32_t in[] = {0xD800, 0x110000, 0x43};
        const char32_t* s = in;
        char16_t out16[8];
        char16_t* t16 = out16;
        // Towards UTF-16 both bad values become U+FFFD and the result is still conversionOK,
        // unlike the UTF-8 direction below.
        EXPECT_EQ(convertUTF32toUTF16(&s, in + 3, &t16, out16 + 8, lenientConversion), conversionOK);
        EXPECT_EQ(std::u16string(out16, t16), (std::u16string{0xFFFD, 0xFFFD, 0x43}));
        s = in;
        uint8_t out8[16];
        uint8_t* t8 = out8;
        // a surrogate is written as it is; above 10FFFF is still illegal
        EXPECT_EQ(convertUTF32toUTF8(&s, in + 3, &t8, out8 + 16, lenientConversion), sourceIllegal);
        // The conversion goes on after the illegal value: 110000 is written as U+FFFD, EF BF BD,
        // and C still follows, although the result is sourceIllegal.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out8), t8 - out8),
                  "\xED\xA0\x80\xEF\xBF\xBD"
                  "C");
    }
}

// Fixed examples for the wrappers that need neither Python nor a seed.
TEST(StringUtils, ConversionExamples) {
    std::u16string u16 = u"keep";
    // Empty input is a success, so the old text is replaced by nothing.
    EXPECT_TRUE(UTF8ToUTF16("", u16));
    EXPECT_TRUE(u16.empty());
    u16 = u"keep";
    // C0 80 is an overlong form of NUL and ED A0 80 encodes the surrogate D800; strict UTF-8
    // allows neither.
    EXPECT_FALSE(UTF8ToUTF16("\xC0\x80", u16));
    EXPECT_FALSE(UTF8ToUTF16("\xED\xA0\x80", u16));
    EXPECT_EQ(u16, u"keep");
    EXPECT_TRUE(UTF8ToUTF16("\xF0\x9F\x98\x80", u16));
    EXPECT_EQ(u16, (std::u16string{0xD83D, 0xDE00}));

    std::string u8 = "keep";
    EXPECT_FALSE(UTF16ToUTF8(std::u16string{0xD800}, u8));
    EXPECT_EQ(u8, "keep");
    EXPECT_TRUE(UTF16ToUTF8(std::u16string{0xD83D, 0xDE00}, u8));
    EXPECT_EQ(u8, "\xF0\x9F\x98\x80");
    EXPECT_FALSE(UTF32ToUTF16(std::u32string{0x110000}, u16));

    std::u32string u32;
    // One character each of one, three and four bytes, which become one UTF-32 unit apiece.
    EXPECT_TRUE(UTF8ToUTF32("a\xE4\xB8\xAD\xF0\x9F\x98\x80", u32));
    EXPECT_EQ(u32, (std::u32string{0x61, 0x4E2D, 0x1F600}));
    // embedded NULs are ordinary characters to the converters
    EXPECT_TRUE(UTF8ToUTF32(std::string("a\0b", 3), u32));
    EXPECT_EQ(u32, (std::u32string{0x61, 0, 0x62}));
}

TEST(StringUtils, UTF8SequenceRules) {
    for (int b = 0; b < 256; ++b) {
        // The length follows from the lead byte's range alone. Continuation bytes 80 to BF count
        // as 1, and F8 and above still announce 5 or 6 although no legal sequence is that long.
        int expected = b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : b < 0xF8 ? 4 : b < 0xFC ? 5 : 6;
        EXPECT_EQ(utf8SequenceLength(static_cast<uint8_t>(b)), expected) << b;
    }
    struct Case {
        std::vector<uint8_t> bytes;
        // Passed to isLegalUTF8 separately from the bytes, which allows a row with one byte and
        // length 0.
        int length;
        bool legal;
    } cases[] = {
        {{0x41}, 1, true},
        {{0xC2, 0x80}, 2, true},
        {{0xF4, 0x8F, 0xBF, 0xBF}, 4, true},
        {{0xF8, 0x88, 0x80, 0x80, 0x80}, 5, false},
        {{0x80}, 1, false},
        {{0xC1, 0xBF}, 2, false},
        {{0xF5, 0x80, 0x80, 0x80}, 4, false},
        // a length other than the one the lead byte announces is not one sequence
        {{0x41, 0x80}, 2, false},
        {{0xC2, 0x80, 0x80}, 3, false},
        {{0xE4, 0xB8}, 2, false},
        {{0x41}, 0, false},
    };
    for (const Case& c : cases) EXPECT_EQ(isLegalUTF8(c.bytes.data(), c.length), c.legal) << c.bytes.size();

    const uint8_t tail[] = {0x41, 0xE4, 0xB8};
    // Here the length is read from the lead byte and checked against the end pointer: 41 needs one
    // byte and has three, while E4 needs three and has two.
    EXPECT_TRUE(isLegalUTF8At(tail, tail + 3));
    EXPECT_FALSE(isLegalUTF8At(tail + 1, tail + 3));  // runs past the end
}

TEST(StringUtils, CountAndFix) {
    EXPECT_EQ(countUTF8Characters("abcd"), 4u);
    // One cut sequence makes the whole count 0, not 3, so 0 can mean empty or ill-formed text.
    EXPECT_EQ(countUTF8Characters("abc\xE4"), 0u);
    EXPECT_EQ(countUTF8Characters(static_cast<const char*>(nullptr)), 0u);
    // The explicit length 6 carries the NUL and the FF into the string. The count ends at the NUL,
    // so the FF after it does not make the text ill-formed.
    EXPECT_EQ(countUTF8Characters(std::string("\xE4\xB8\xAD"
                                              "a\0\xFF",
                                              6)),
              2u);  // stops at the NUL
    // Existing text must stay in front of the result.
    std::string out = "x";
    fixUTF8("\x41\xFF\x42", out);
    EXPECT_EQ(out, "xAB");
    out.clear();
    fixUTF8("\xE4\xB8\xAD\xE4\xB8", out);  // the last legal sequence is kept, the cut one dropped
    EXPECT_EQ(out, "\xE4\xB8\xAD");
}

// Positions and lengths in UTF8CharVector are counted in characters, not bytes, which these edits
// check with characters of one to four bytes.
TEST(StringUtils, UTF8CharVectorEditing) {
    // Ill-formed text leaves the vector empty; the valid characters at its start are not kept.
    UTF8CharVector bad(
        "ab\xFF"
        "c");
    EXPECT_EQ(bad.length(), 0u);

    // Three characters in eight bytes, so an index in bytes would give different results below.
    UTF8CharVector v("a\xE4\xB8\xAD\xF0\x9F\x98\x80");
    ASSERT_EQ(v.length(), 3u);
    EXPECT_EQ(v.getChars()[1], "\xE4\xB8\xAD");
    EXPECT_TRUE(v.insert(3, "z"));  // at the length: appends
    EXPECT_EQ(v.getString(), "a\xE4\xB8\xAD\xF0\x9F\x98\x80z");
    // The length is 4 after the append, so 4 would still be accepted and 5 is not.
    EXPECT_FALSE(v.insert(5, "z"));  // past the length
    // Two characters of two bytes each, which take the length from 4 to 6.
    EXPECT_TRUE(v.insert(1, "\xC3\xA9\xC3\xA9"));
    EXPECT_EQ(v.length(), 6u);
    EXPECT_EQ(v.getString(), "a\xC3\xA9\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80z");
    // Inserting nothing is a success, whereas ill-formed text is a failure; the length stays 6
    // after both.
    EXPECT_TRUE(v.insert(0, ""));
    EXPECT_FALSE(v.insert(0, "\xE4\xB8"));  // not valid UTF-8: nothing inserted
    EXPECT_EQ(v.length(), 6u);

    UTF8CharVector w("xy");
    // Inserting a vector into itself must use its contents from before the insert: x, then xy,
    // then y.
    EXPECT_TRUE(w.insert(1, w));
    EXPECT_EQ(w.getString(), "xxyy");
    EXPECT_TRUE(w.insert(0, v));
    // The 4 characters of w and the 6 of v.
    EXPECT_EQ(w.length(), 10u);
    w.replace("");
    EXPECT_EQ(w.length(), 0u);
}

TEST(StringUtils, UnitClassesAndTrim) {
    // The values sit on both sides of the range ends, such as 9FBF inside and 9FC0 outside, so a
    // limit that is off by one fails.
    struct Cjk {
        char16_t u;
        bool cjk;
    } cjk[] = {
        {0x4E00, true},  {0x9FBF, true},  {0x9FC0, false}, {0x3040, true},  {0x2E7F, false}, {0x2E80, true},
        {0x2FDF, true},  {0x2FE0, false}, {0x2FF0, true},  {0x30FF, true},  {0x3100, true},  {0x4DFF, true},
        {0xABFF, false}, {0xAC00, true},  {0xD7AF, true},  {0xD7B0, false}, {0xF8FF, false}, {0xF900, true},
        {0xFAFF, true},  {0xFE2F, false}, {0xFE30, true},  {0xFE4F, true},  {0xFE50, false}, {0x41, false},
    };
    for (const auto& c : cjk) EXPECT_EQ(isCJKCharacter(c.u), c.cjk) << std::hex << int(c.u);

    const std::vector<char16_t> spaces = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,  0x1680,
                                          0x2000, 0x2005, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    // Mostly direct neighbours of the space characters, such as 200B after 200A and 3001 after
    // 3000.
    const std::vector<char16_t> others = {0x08,   0x0E,   0x1F,   0x21,   0x84,   0x86,   0x9F,   0x1FFF,
                                          0x200B, 0x202A, 0x205E, 0x2060, 0x2FFF, 0x3001, 0xFEFF, 0x41};
    for (char16_t u : spaces) EXPECT_TRUE(isSpaceCharacter(u)) << std::hex << int(u);
    for (char16_t u : others) EXPECT_FALSE(isSpaceCharacter(u)) << std::hex << int(u);

    // Trimming works from the end alone: leading and inner spaces stay, and text made up of spaces
    // becomes empty.
    struct Trim {
        std::vector<char16_t> in, out;
    } trims[] = {
        {{u'A', 0x20, 0x3000}, {u'A'}},
        {{0x20, u'A'}, {0x20, u'A'}},
        {{0x20, 0x0A, 0x3000}, {}},
        {{}, {}},
        {{u'A', 0x20, u'B', 0x09}, {u'A', 0x20, u'B'}},
    };
    for (auto& t : trims) {
        std::vector<char16_t> v = t.in;
        trimTrailingSpaces(v);
        EXPECT_EQ(v, t.out);
    }

    // The result is the index of the last unit that differs from the given one, or -1 if there is
    // none, which covers both empty input and input made up of that unit.
    EXPECT_EQ(lastIndexNotChar16({}, u' '), -1);
    EXPECT_EQ(lastIndexNotChar16({u' ', u' '}, u' '), -1);
    EXPECT_EQ(lastIndexNotChar16({u'a', u' ', u' '}, u' '), 0);
    EXPECT_EQ(lastIndexNotChar16({u'a', u'b'}, u' '), 1);
}

// Short results come back whole; longer ones are cut without an error.
TEST(StringUtils, FormatCutsLongOutput) {
    EXPECT_EQ(format("%d-%s-%.2f", 42, "x", 1.5), "42-x-1.50");
    EXPECT_EQ(format("%s", ""), "");
    const std::string big(200000, 'q');
    const std::string out = format("%s", big.c_str());
    // The limit is 100 * 1024 - 1 characters, well below the 200000 asked for.
    EXPECT_EQ(out.size(), 102399u);
    EXPECT_EQ(out, big.substr(0, 102399));
}

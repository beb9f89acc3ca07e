// WTF-8: lone surrogates kept both ways, pairs always joined, and bytes that are no
// character read as U+FFFD per maximal part (ScriptValueTest checks the same against
// the script engine's own decoding).
#include "base/Wtf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace orvel;

namespace {

const std::string kHigh = "\xED\xA0\x80";  // U+D800
const std::string kLow = "\xED\xB0\x80";   // U+DC00
const std::string kReplacement = "\xEF\xBF\xBD";

}  // namespace

TEST(Wtf8, LoneSurrogatesCrossBothWaysAndPairsJoin) {
    struct Case {
        std::u16string units;
        std::string wtf8;
        bool surrogate;
    };
    const std::vector<Case> cases = {
        {u"", "", false},
        {u"plain", "plain", false},
        {std::u16string(u"a\0b", 3), std::string("a\0b", 3), false},
        {u"\u00e9\u4e2d\U0001F3AE", "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x8E\xAE", false},
        {u"\uD7FF\uE000\uFFFD", "\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBD", false},
        {std::u16string(1, 0xD800), kHigh, true},
        {std::u16string(1, 0xDC00), kLow, true},
        {u"a" + std::u16string(1, 0xD800) + u"b", "a" + kHigh + "b", true},
        // A low half before a high one is no pair.
        {std::u16string{0xDC00, 0xD800}, kLow + kHigh, true},
        {std::u16string{0xD83C, 0xDFAE, 0xD83C}, "\xF0\x9F\x8E\xAE\xED\xA0\xBC", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wtf8);
        EXPECT_EQ(wtf8::fromUtf16(c.units), c.wtf8);
        EXPECT_EQ(wtf8::toUtf16(c.wtf8), c.units);
        EXPECT_EQ(wtf8::hasSurrogate(c.wtf8), c.surrogate);
    }
    // A pair written as two three-byte forms reads as the pair.
    EXPECT_EQ(wtf8::toUtf16("\xED\xA0\xBC\xED\xBE\xAE"), u"\U0001F3AE");
}

TEST(Wtf8, ToUtf8ReplacesEachLoneSurrogateAndKeepsTheLength) {
    EXPECT_EQ(wtf8::toUtf8("a" + kHigh + "b" + kLow), "a" + kReplacement + "b" + kReplacement);
    EXPECT_EQ(wtf8::toUtf8("\xED\x9F\xBF plain"), "\xED\x9F\xBF plain");
    // Cut forms are no surrogates: left for the reader.
    EXPECT_EQ(wtf8::toUtf8("\xED\xA0"), "\xED\xA0");
    EXPECT_FALSE(wtf8::hasSurrogate("\xED\xA0"));
    EXPECT_FALSE(wtf8::hasSurrogate("\xED\xA0x"));
}

TEST(Wtf8, BytesThatAreNoCharacterReadAsOneReplacementPerMaximalPart) {
    struct Case {
        std::string bytes;
        std::u16string asWtf8;
        std::string asUtf8;
    };
    const std::u16string r(1, 0xFFFD);
    const std::vector<Case> cases = {
        {"\x80", r, kReplacement},
        {"\xC0\x80", r + r, kReplacement + kReplacement},
        {"\xE4\xB8", r, kReplacement},  // cut at the end: one part
        {"\xE4\xB8x", r + u"x", kReplacement + "x"},
        {"\xF0\x9F\x8E", r, kReplacement},
        {"\xF0\x80\x80\x80", r + r + r + r, kReplacement + kReplacement + kReplacement + kReplacement},
        {"\xF4\x90\x80\x80", r + r + r + r, kReplacement + kReplacement + kReplacement + kReplacement},
        {"\xFF", r, kReplacement},
        // A surrogate's form is a character in WTF-8 and three parts in UTF-8.
        {kHigh, std::u16string(1, 0xD800), kReplacement + kReplacement + kReplacement},
        // A cut one is no character in either: read as UTF-8 reads it.
        {"\xED\xA0", r + r, kReplacement + kReplacement},
        {"\xED\xBFx", r + r + u"x", kReplacement + kReplacement + "x"},
        {"ok \xEF\xBF\xBD", u"ok \uFFFD", "ok " + kReplacement},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_EQ(wtf8::toUtf16(c.bytes), c.asWtf8);
        EXPECT_EQ(wtf8::wellFormedUtf8(c.bytes.data(), c.bytes.size()), c.asUtf8);
    }
    std::string beyond;
    wtf8::appendCodePoint(&beyond, 0x110000);
    EXPECT_EQ(beyond, kReplacement);
}

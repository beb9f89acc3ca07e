// WTF-8 readers and writers over the one UTF-8 decoder and encoders of
// base/ConvertUTF.h, which read both ways: WTF-8 (a surrogate form is a character) and
// UTF-8 (it is not). Any thread.
#include "base/Wtf8.h"

#include "base/ConvertUTF.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace orvel {
namespace wtf8 {

namespace {

using StringUtils::kIllFormedUTF8;

// Converts script text between UTF-16, WTF-8 and strict UTF-8, one code point at a time. The
// readers pass a flag to the shared decoder that decides whether a surrogate form counts as a
// character, and they turn ill-formed input into U+FFFD. The functions that look for or rewrite
// lone surrogates share one scanner, which returns the end pointer when nothing is left.
constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kMaxCodePoint = 0x10FFFF;
constexpr char kSurrogateLead = '\xED';
constexpr size_t kFormBytes = 3;

const uint8_t* bytesOf(const char* text) { return reinterpret_cast<const uint8_t*>(text); }

bool isLead(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isTrail(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// The first whole surrogate form in [p, end), or end.
const char* findSurrogateForm(const char* p, const char* end) {
    while (static_cast<size_t>(end - p) >= kFormBytes) {
        // The last two bytes are left out of the search, so a lead that is found has its whole
        // form in range: with 5 bytes left, only the first 3 are searched.
        const void* found = memchr(p, kSurrogateLead, static_cast<size_t>(end - p) - (kFormBytes - 1));
        if (!found) break;
        p = static_cast<const char*>(found);
        const uint8_t* at = bytesOf(p);
        // The decoder advances the pointer it is given, so it gets a copy and p stays on the lead
        // byte.
        const char32_t cp = StringUtils::decodeUTF8Char(&at, at + kFormBytes, true);
        if (cp >= 0xD800 && cp <= 0xDFFF) return p;
        // ED also starts ordinary characters, U+D000 to U+D7FF (ED 95 9C is U+D55C), so the search
        // goes on past this lead.
        ++p;
    }
    return end;
}

}  // namespace

bool hasSurrogate(const char* bytes, size_t length) {
    return findSurrogateForm(bytes, bytes + length) != bytes + length;
}

std::u16string toUtf16(const char* bytes, size_t length) {
    std::u16string out;
    // Enough for well-formed text: one to three bytes give one unit, and four bytes give two.
    out.reserve(length);
    const uint8_t* p = bytesOf(bytes);
    const uint8_t* end = p + length;
    char16_t units[2];
    while (p < end) {
        char32_t cp = StringUtils::decodeUTF8Char(&p, end, true);
        out.append(units,
                   static_cast<size_t>(StringUtils::encodeUTF16Char(cp == kIllFormedUTF8 ? kReplacement : cp, units)));
    }
    return out;
}

std::string fromUtf16(const char16_t* units, size_t count) {
    std::string out;
    out.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        char32_t cp = units[i];
        // Only a lead directly followed by a trail is joined: D83D DE00 becomes U+1F600. Any other
        // surrogate keeps its own value and is written as three bytes.
        if (isLead(units[i]) && i + 1 < count && isTrail(units[i + 1])) {
            cp = StringUtils::joinSurrogates(units[i], units[i + 1]);
            ++i;
        }
        appendCodePoint(&out, cp);
    }
    return out;
}

void appendCodePoint(std::string* out, char32_t cp) {
    uint8_t bytes[4];
    const int length = StringUtils::encodeUTF8Char(cp > kMaxCodePoint ? kReplacement : cp, bytes);
    out->append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
}

std::string toUtf8(std::string text) {
    // Both forms take three bytes: replaced in place.
    char* begin = &text[0];
    const char* end = begin + text.size();
    for (const char* at = findSurrogateForm(begin, end); at != end; at = findSurrogateForm(at + kFormBytes, end)) {
        // The scanner returns a const pointer, so the writable address is rebuilt from its offset.
        // The length does not change, which keeps end valid through the loop.
        memcpy(begin + (at - begin), "\xEF\xBF\xBD", kFormBytes);
    }
    return text;
}

std::string escapeSurrogates(const std::string& text) {
    std::string out;
    const char* p = text.data();
    const char* end = p + text.size();
    for (const char* at = findSurrogateForm(p, end); at != end; at = findSurrogateForm(p, end)) {
        out.append(p, static_cast<size_t>(at - p));
        const uint8_t* form = bytesOf(at);
        const char32_t unit = StringUtils::decodeUTF8Char(&form, form + kFormBytes, true);
        char escaped[8];
        snprintf(escaped, sizeof(escaped), "\\u%04X", static_cast<unsigned>(unit));
        out += escaped;
        p = at + kFormBytes;
    }
    out.append(p, static_cast<size_t>(end - p));
    return out;
}

std::string wellFormedUtf8(const char* bytes, size_t length) {
    std::string out;
    out.reserve(length);
    const uint8_t* p = bytesOf(bytes);
    const uint8_t* end = p + length;
    while (p < end) {
        const uint8_t* start = p;
        // Here a surrogate form is ill-formed, unlike in toUtf16. The output can outgrow the
        // reserve, as a single bad byte FF becomes the three bytes of U+FFFD.
        if (StringUtils::decodeUTF8Char(&p, end, false) == kIllFormedUTF8) {
            appendCodePoint(&out, kReplacement);
        } else {
            out.append(reinterpret_cast<const char*>(start), static_cast<size_t>(p - start));
        }
    }
    return out;
}

}  // namespace wtf8
}  // namespace orvel

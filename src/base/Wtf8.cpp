// WTF-8 readers and writers. One decoder serves both readings of bytes: WTF-8 (a
// surrogate form is a character) and UTF-8 (it is not). Any thread.
#include "base/Wtf8.h"

#include <cstdint>
#include <cstring>

namespace orvel {
namespace wtf8 {

namespace {

constexpr char32_t kReplacement = 0xFFFD;
// What decode gives for bytes that are no character.
constexpr char32_t kIllFormed = 0xFFFFFFFF;
constexpr char32_t kMaxCodePoint = 0x10FFFF;
constexpr uint8_t kSurrogateLead = 0xED;
// After ED, A0 to BF start a surrogate's form; 80 to 9F start U+D000 to U+D7FF.
constexpr uint8_t kSurrogateSecondMin = 0xA0;

const uint8_t* bytesOf(const char* text) { return reinterpret_cast<const uint8_t*>(text); }

bool isContinuation(uint8_t b) { return b >= 0x80 && b <= 0xBF; }

// ED A0..BF 80..BF at p (three bytes there).
bool isSurrogateForm(const uint8_t* p) {
    return p[0] == kSurrogateLead && p[1] >= kSurrogateSecondMin && isContinuation(p[1]) && isContinuation(p[2]);
}

// The code point at p (p < end), p moved past it. An ill-formed sequence gives
// kIllFormed and moves past its maximal part: the lead and the continuation bytes that
// fit it.
char32_t decode(const uint8_t*& p, const uint8_t* end, bool surrogates) {
    const uint8_t lead = *p++;
    if (lead < 0x80) return lead;
    int needed = 0;
    uint8_t lower = 0x80;
    uint8_t upper = 0xBF;
    char32_t cp = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 2;
        cp = lead & 0x0F;
        if (lead == 0xE0) lower = 0xA0;
        // Only a whole surrogate form is one: a cut one is read as UTF-8 reads it.
        if (lead == kSurrogateLead && !(surrogates && end - p >= 2 && isSurrogateForm(p - 1))) upper = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 3;
        cp = lead & 0x07;
        if (lead == 0xF0) lower = 0x90;
        if (lead == 0xF4) upper = 0x8F;
    } else {
        return kIllFormed;
    }
    for (int i = 0; i < needed; ++i) {
        if (p == end || *p < lower || *p > upper) return kIllFormed;
        cp = (cp << 6) | (*p++ & 0x3F);
        lower = 0x80;
        upper = 0xBF;
    }
    return cp;
}

void appendUnit(std::u16string* out, char32_t cp) {
    if (cp < 0x10000) {
        out->push_back(static_cast<char16_t>(cp));
        return;
    }
    cp -= 0x10000;
    out->push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out->push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
}

bool isLead(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isTrail(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

bool hasSurrogate(const char* bytes, size_t length) {
    const char* p = bytes;
    const char* end = bytes + length;
    while (end - p >= 3) {
        const void* found = memchr(p, static_cast<char>(kSurrogateLead), static_cast<size_t>(end - p - 2));
        if (!found) return false;
        p = static_cast<const char*>(found);
        if (isSurrogateForm(bytesOf(p))) return true;
        ++p;
    }
    return false;
}

std::u16string toUtf16(const char* bytes, size_t length) {
    std::u16string out;
    out.reserve(length);
    const uint8_t* p = bytesOf(bytes);
    const uint8_t* end = p + length;
    while (p < end) {
        char32_t cp = decode(p, end, true);
        appendUnit(&out, cp == kIllFormed ? kReplacement : cp);
    }
    return out;
}

std::string fromUtf16(const char16_t* units, size_t count) {
    std::string out;
    out.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        char32_t cp = units[i];
        if (isLead(units[i]) && i + 1 < count && isTrail(units[i + 1])) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        }
        appendCodePoint(&out, cp);
    }
    return out;
}

void appendCodePoint(std::string* out, char32_t cp) {
    if (cp > kMaxCodePoint) cp = kReplacement;
    if (cp < 0x80) {
        out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string toUtf8(std::string text) {
    size_t at = 0;
    while ((at = text.find(static_cast<char>(kSurrogateLead), at)) != std::string::npos) {
        const bool surrogate = text.size() - at >= 3 && isSurrogateForm(bytesOf(text.data()) + at);
        if (surrogate) text.replace(at, 3, "\xEF\xBF\xBD", 3);
        at += surrogate ? 3 : 1;
    }
    return text;
}

std::string wellFormedUtf8(const char* bytes, size_t length) {
    std::string out;
    out.reserve(length);
    const uint8_t* p = bytesOf(bytes);
    const uint8_t* end = p + length;
    while (p < end) {
        const uint8_t* start = p;
        if (decode(p, end, false) == kIllFormed) {
            appendCodePoint(&out, kReplacement);
        } else {
            out.append(reinterpret_cast<const char*>(start), static_cast<size_t>(p - start));
        }
    }
    return out;
}

}  // namespace wtf8
}  // namespace orvel

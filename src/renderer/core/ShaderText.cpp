// Hand-written matchers for the shader template patterns. The text is UTF-8; the
// patterns' \s and '.' follow JavaScript (Unicode spaces, four line terminators),
// \w and \d are ASCII as in JavaScript without the u flag. Every matcher is a
// forward scan: these patterns never need to backtrack. Any thread.
#include "renderer/core/ShaderText.h"

#include "base/Log.h"

#include <cstdint>
#include <cstring>

namespace orvel {
namespace renderer {
namespace shadertext {

namespace {

constexpr char kUnrollBadRange[] =
    "E/renderer (139): Unroll For Loops Error: begin and end of range must be an int num.\n";
constexpr char kUnrollTooLarge[] =
    "E/renderer: Unroll For Loops Error: unrolling %s over [%lld, %lld) would make more than %zu bytes of shader text; "
    "the loop is left as written.\n";

// Longer digit runs than this do not fit a 64-bit count.
constexpr size_t kMaxRangeDigits = 18;

constexpr const char* kQualifiers[] = {"lowp", "mediump", "highp"};

bool startsWith(const std::string& text, size_t pos, const char* literal, size_t length) {
    return text.size() >= pos && text.size() - pos >= length && std::memcmp(text.data() + pos, literal, length) == 0;
}

template <size_t N>
bool startsWith(const std::string& text, size_t pos, const char (&literal)[N]) {
    return startsWith(text, pos, literal, N - 1);
}

bool isWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// (lowp|mediump|highp) at pos: its length, or 0.
size_t qualifierAt(const std::string& text, size_t pos) {
    for (const char* qualifier : kQualifiers) {
        size_t length = std::strlen(qualifier);
        if (startsWith(text, pos, qualifier, length)) return length;
    }
    return 0;
}

// \s* from pos: the position after the run.
size_t skipWhitespace(const std::string& text, size_t pos) {
    for (size_t n = whitespaceAt(text, pos); n != 0; n = whitespaceAt(text, pos)) pos += n;
    return pos;
}

// \s+ from pos: the position after the run, or npos when there is none.
size_t skipSomeWhitespace(const std::string& text, size_t pos) {
    size_t end = skipWhitespace(text, pos);
    return end == pos ? std::string::npos : end;
}

// Runs a matcher at every position left to right; a match (end > pos) is replaced
// by the replacement and the scan goes on after it, as a global replace does.
// first is the set of bytes a match can start with (null: any).
template <class Matcher>
std::string replaceMatches(const std::string& source, const char* first, const std::string& replacement,
                           Matcher match) {
    std::string out;
    out.reserve(source.size());
    size_t copied = 0;
    size_t pos = 0;
    while (pos < source.size()) {
        if (first && !std::strchr(first, source[pos])) {
            ++pos;
            continue;
        }
        size_t end = match(source, pos);
        if (end == std::string::npos) {
            ++pos;
            continue;
        }
        out.append(source, copied, pos - copied);
        out += replacement;
        copied = pos = end;
    }
    out.append(source, copied, std::string::npos);
    return out;
}

// precision\s+(lowp|mediump|highp).*?;
size_t matchPrecisionStatement(const std::string& text, size_t pos) {
    if (!startsWith(text, pos, "precision")) return std::string::npos;
    size_t p = skipSomeWhitespace(text, pos + 9);
    if (p == std::string::npos) return std::string::npos;
    size_t q = qualifierAt(text, p);
    if (q == 0) return std::string::npos;
    // Multi-byte characters hold no ';' and no ASCII terminator byte, so stepping
    // by bytes meets the same first ';' or terminator as stepping by characters.
    for (p += q; p < text.size(); ++p) {
        if (text[p] == ';') return p + 1;
        if (lineTerminatorAt(text, p) != 0) return std::string::npos;
    }
    return std::string::npos;
}

// (lowp|mediump|highp)\s
size_t matchQualifierAndSpace(const std::string& text, size_t pos) {
    size_t q = qualifierAt(text, pos);
    if (q == 0) return std::string::npos;
    size_t n = whitespaceAt(text, pos + q);
    return n == 0 ? std::string::npos : pos + q + n;
}

// precision\s+(lowp|mediump|highp)\s+float\s*?;
size_t matchPrecisionFloat(const std::string& text, size_t pos) {
    if (!startsWith(text, pos, "precision")) return std::string::npos;
    size_t p = skipSomeWhitespace(text, pos + 9);
    if (p == std::string::npos) return std::string::npos;
    size_t q = qualifierAt(text, p);
    if (q == 0) return std::string::npos;
    p = skipSomeWhitespace(text, p + q);
    if (p == std::string::npos || !startsWith(text, p, "float")) return std::string::npos;
    p = skipWhitespace(text, p + 5);
    return p < text.size() && text[p] == ';' ? p + 1 : std::string::npos;
}

// \s(lowp|mediump|highp)\s
size_t matchSpacedQualifier(const std::string& text, size_t pos) {
    size_t n = whitespaceAt(text, pos);
    if (n == 0) return std::string::npos;
    return matchQualifierAndSpace(text, pos + n);
}

// One "#pragma for" block found at pos.
struct LoopBlock {
    size_t end = std::string::npos;  // after "#pragma endFor"; npos when pos starts none
    std::string variable;
    std::string begin;
    std::string finish;
    size_t bodyStart = 0;
    size_t bodyEnd = 0;
};

// (\d+) at pos: the position after the digits, or npos.
size_t digitsAt(const std::string& text, size_t pos, std::string* digits) {
    size_t p = pos;
    while (p < text.size() && isDigit(text[p])) ++p;
    if (p == pos) return std::string::npos;
    digits->assign(text, pos, p - pos);
    return p;
}

LoopBlock matchLoop(const std::string& text, size_t pos) {
    static constexpr char kEndFor[] = "#pragma endFor";
    LoopBlock block;
    if (!startsWith(text, pos, "#pragma for ")) return block;
    size_t p = pos + 12;
    size_t variableStart = p;
    while (p < text.size() && isWordChar(text[p])) ++p;
    if (p == variableStart) return block;
    block.variable.assign(text, variableStart, p - variableStart);
    if (!startsWith(text, p, " in range(")) return block;
    p = skipWhitespace(text, p + 10);
    p = digitsAt(text, p, &block.begin);
    if (p == std::string::npos) return block;
    p = skipWhitespace(text, p);
    if (p >= text.size() || text[p] != ',') return block;
    p = skipWhitespace(text, p + 1);
    p = digitsAt(text, p, &block.finish);
    if (p == std::string::npos) return block;
    p = skipWhitespace(text, p);
    if (p >= text.size() || text[p] != ')') return block;
    block.bodyStart = p + 1;
    // ([\s\S]+?): at least one character, then the first "#pragma endFor".
    if (block.bodyStart >= text.size()) return block;
    size_t endFor = text.find(kEndFor, block.bodyStart + 1);
    if (endFor == std::string::npos) return block;
    block.bodyEnd = endFor;
    block.end = endFor + sizeof(kEndFor) - 1;
    return block;
}

// A decimal run as a number; false when it is too long for 64 bits.
bool parseCount(const std::string& digits, long long* out) {
    size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos) {
        *out = 0;
        return true;
    }
    if (digits.size() - first > kMaxRangeDigits) return false;
    long long value = 0;
    for (size_t i = first; i < digits.size(); ++i) value = value * 10 + (digits[i] - '0');
    *out = value;
    return true;
}

// The expansion of one block appended to out; false (nothing appended) when the
// block must stay as written.
bool expandLoop(const std::string& text, const LoopBlock& block, std::string* out) {
    long long begin = 0;
    long long end = 0;
    if (!parseCount(block.begin, &begin) || !parseCount(block.finish, &end)) {
        printDebugLog(kUnrollBadRange);
        return false;
    }
    if (begin >= end) return true;
    const std::string body(text, block.bodyStart, block.bodyEnd - block.bodyStart);
    const std::string marker = "{" + block.variable + "}";
    // Each copy grows by at most the width of the largest index per marker.
    size_t markers = 0;
    for (size_t at = body.find(marker); at != std::string::npos; at = body.find(marker, at + marker.size())) ++markers;
    const unsigned long long iterations = static_cast<unsigned long long>(end - begin);
    const size_t perCopy = body.size() + markers * 20;
    if (iterations > kMaxUnrolledBytes || perCopy * iterations > kMaxUnrolledBytes) {
        printDebugLog(kUnrollTooLarge, block.variable.c_str(), begin, end, kMaxUnrolledBytes);
        return false;
    }
    for (long long i = begin; i < end; ++i) *out += replaceAll(body, marker, std::to_string(i));
    return true;
}

}  // namespace

size_t whitespaceAt(const std::string& text, size_t pos) {
    if (pos >= text.size()) return 0;
    const auto* s = reinterpret_cast<const unsigned char*>(text.data()) + pos;
    size_t left = text.size() - pos;
    unsigned char c = s[0];
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    if (c < 0x80) return 0;
    if (c == 0xC2) return left >= 2 && s[1] == 0xA0 ? 2 : 0;  // U+00A0
    if (left < 3) return 0;
    if (c == 0xE1) return s[1] == 0x9A && s[2] == 0x80 ? 3 : 0;  // U+1680
    if (c == 0xE2) {
        if (s[1] == 0x80) {
            // U+2000..U+200A, U+2028, U+2029, U+202F
            return (s[2] >= 0x80 && s[2] <= 0x8A) || s[2] == 0xA8 || s[2] == 0xA9 || s[2] == 0xAF ? 3 : 0;
        }
        return s[1] == 0x81 && s[2] == 0x9F ? 3 : 0;  // U+205F
    }
    if (c == 0xE3) return s[1] == 0x80 && s[2] == 0x80 ? 3 : 0;  // U+3000
    if (c == 0xEF) return s[1] == 0xBB && s[2] == 0xBF ? 3 : 0;  // U+FEFF
    return 0;
}

size_t lineTerminatorAt(const std::string& text, size_t pos) {
    if (pos >= text.size()) return 0;
    const auto* s = reinterpret_cast<const unsigned char*>(text.data()) + pos;
    if (s[0] == '\n' || s[0] == '\r') return 1;
    // U+2028 and U+2029
    if (s[0] == 0xE2 && text.size() - pos >= 3 && s[1] == 0x80 && (s[2] == 0xA8 || s[2] == 0xA9)) return 3;
    return 0;
}

std::string stripPrecision(const std::string& source) {
    std::string statementsGone = replaceMatches(source, "p", std::string(), matchPrecisionStatement);
    return replaceMatches(statementsGone, "lmh", std::string(), matchQualifierAndSpace);
}

std::string stripPrecisionQualifiers(const std::string& source) {
    std::string statementsGone = replaceMatches(source, "p", std::string(), matchPrecisionFloat);
    return replaceMatches(statementsGone, nullptr, " ", matchSpacedQualifier);
}

std::string replaceAll(const std::string& source, const std::string& name, const std::string& text) {
    if (name.empty()) return source;
    std::string out;
    size_t copied = 0;
    for (size_t at = source.find(name); at != std::string::npos; at = source.find(name, copied)) {
        out.append(source, copied, at - copied);
        out += text;
        copied = at + name.size();
    }
    if (copied == 0) return source;
    out.append(source, copied, std::string::npos);
    return out;
}

std::string unrollLoops(const std::string& source) {
    std::string out;
    size_t copied = 0;
    size_t pos = source.find("#pragma for ");
    while (pos != std::string::npos) {
        LoopBlock block = matchLoop(source, pos);
        if (block.end == std::string::npos) {
            pos = source.find("#pragma for ", pos + 1);
            continue;
        }
        std::string expansion;
        if (expandLoop(source, block, &expansion)) {
            out.append(source, copied, pos - copied);
            out += expansion;
            copied = block.end;
        }
        pos = source.find("#pragma for ", block.end);
    }
    out.append(source, copied, std::string::npos);
    return out;
}

}  // namespace shadertext
}  // namespace renderer
}  // namespace orvel

// Text helpers over the reference converters. Conversions write into a working
// string with 4 bytes of room per input unit, so a strict run never runs out of
// room; only ill-formed input fails. Any thread.
#include "base/StringUtils.h"

#include "base/ConvertUTF.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace orvel {
namespace StringUtils {

namespace {

constexpr size_t kFormatBufferSize = 102400;
// Covers the widest growth among the six conversions: a UTF-8 byte becomes at most one 4-byte
// UTF-32 unit, a UTF-16 unit at most 3 bytes of UTF-8 or 4 of UTF-32, and a UTF-32 unit at most 4
// bytes in either other form.
constexpr size_t kRoomPerInputUnit = 4;  // bytes of output per input unit

template <typename Unit>
const uint8_t* bytesOf(const Unit* p) {
    return reinterpret_cast<const uint8_t*>(p);
}

// The working string's units as the converter's unit type.
inline const uint8_t* units(const char* p) { return reinterpret_cast<const uint8_t*>(p); }
inline uint8_t* units(char* p) { return reinterpret_cast<uint8_t*>(p); }
// The 16-bit and 32-bit overloads return the pointer unchanged, which lets convertUTF call units()
// on the data of every string type it handles.
inline const char16_t* units(const char16_t* p) { return p; }
inline char16_t* units(char16_t* p) { return p; }
inline const char32_t* units(const char32_t* p) { return p; }
inline char32_t* units(char32_t* p) { return p; }

// The unit types are deduced from the converter's signature. The result is built in a separate
// string and moved into out only after full success, so each failure return leaves out untouched.
template <typename In, typename Out, typename SrcUnit, typename DstUnit>
bool convertUTF(const In& in, Out& out,
                ConversionResult (*convert)(const SrcUnit**, const SrcUnit*, DstUnit**, DstUnit*, ConversionFlags)) {
    if (in.empty()) {
        out.clear();
        return true;
    }
    using OutUnit = typename Out::value_type;
    // Keeps the multiplication below from wrapping round to less room than the converter needs.
    if (in.size() > std::numeric_limits<size_t>::max() / kRoomPerInputUnit) return false;
    // Turns bytes of room into output units: 3 input units give 12 bytes, which is 12 units of
    // UTF-8, 6 of UTF-16 or 3 of UTF-32.
    const size_t room = in.size() * kRoomPerInputUnit / sizeof(OutUnit);
    Out working;
    // resize can throw bad_alloc or length_error; both derive from std::exception and become a
    // plain false here.
    try {
        working.resize(room);
    } catch (const std::exception&) {
        log("StringUtils: no memory to convert %zu units", in.size());
        return false;
    }
    const SrcUnit* source = units(in.data());
    DstUnit* targetBegin = units(&working[0]);
    DstUnit* target = targetBegin;
    // The converter advances target as it writes, so its distance from targetBegin is the number
    // of units produced; the resize below cuts off the spare room.
    ConversionResult result = convert(&source, source + in.size(), &target, targetBegin + room, strictConversion);
    if (result != conversionOK) return false;
    working.resize(static_cast<size_t>(target - targetBegin));
    out = std::move(working);
    return true;
}

// Cuts a valid text (up to its first NUL) into characters.
bool cutCharacters(const std::string& text, std::vector<std::string>& chars) {
    // The count doubles as the validity check: it is 0 for ill-formed text and for text that
    // starts with a NUL. Once it has passed, the loop can take each length from the lead byte
    // alone without checking for the end.
    if (text.empty() || countUTF8Characters(text) == 0) return false;
    const char* p = text.c_str();
    while (*p) {
        int length = utf8SequenceLength(static_cast<uint8_t>(*p));
        chars.emplace_back(p, static_cast<size_t>(length));
        p += length;
    }
    return true;
}

}  // namespace

std::string format(const char* fmt, ...) {
    char* buffer = static_cast<char*>(malloc(kFormatBufferSize));
    if (!buffer) return std::string();
    va_list args;
    va_start(args, fmt);
    // vsnprintf returns the length the full text would have had, so n may exceed the buffer size;
    // only a negative n means failure. The result is read up to the NUL, which gives the cut text
    // in that case.
    int n = vsnprintf(buffer, kFormatBufferSize, fmt, args);
    va_end(args);
    std::string result;
    if (n >= 0) result = buffer;
    free(buffer);
    return result;
}

bool UTF8ToUTF16(const std::string& in, std::u16string& out) { return convertUTF(in, out, convertUTF8toUTF16); }
bool UTF8ToUTF32(const std::string& in, std::u32string& out) { return convertUTF(in, out, convertUTF8toUTF32); }
bool UTF16ToUTF8(const std::u16string& in, std::string& out) { return convertUTF(in, out, convertUTF16toUTF8); }
bool UTF16ToUTF32(const std::u16string& in, std::u32string& out) { return convertUTF(in, out, convertUTF16toUTF32); }
bool UTF32ToUTF8(const std::u32string& in, std::string& out) { return convertUTF(in, out, convertUTF32toUTF8); }
bool UTF32ToUTF16(const std::u32string& in, std::u16string& out) { return convertUTF(in, out, convertUTF32toUTF16); }

void fixUTF8(const std::string& in, std::string& out) {
    const uint8_t* p = bytesOf(in.data());
    const uint8_t* end = p + in.size();
    // Runs by size, so a NUL inside the text does not end it. For the bytes 41 FF 42 the FF is
    // dropped and "AB" is appended; for E2 82 41, a sequence missing its last byte, E2 and then 82
    // are dropped and "A" remains.
    while (p < end) {
        if (!isLegalUTF8At(p, end)) {
            ++p;  // drop only the first byte; a character may start at the next
            continue;
        }
        int length = utf8SequenceLength(*p);
        out.append(reinterpret_cast<const char*>(p), static_cast<size_t>(length));
        p += length;
    }
}

size_t countUTF8Characters(const char* text) {
    if (!text) return 0;
    const uint8_t* p = bytesOf(text);
    const uint8_t* end = p + strlen(text);
    size_t count = 0;
    while (p < end) {
        int length = utf8SequenceLength(*p);
        // The length test must come first, so that the legality test never looks past the end: a
        // text ending in E2 82 announces 3 bytes but has 2 left, and the whole count becomes 0.
        if (length > end - p || !isLegalUTF8(p, length)) return 0;
        p += length;
        ++count;
    }
    return count;
}

size_t countUTF8Characters(const std::string& text) { return countUTF8Characters(text.c_str()); }

std::string showNulBytes(const std::string& text) {
    std::string shown;
    shown.reserve(text.size());
    for (char c : text) {
        if (c == '\0') {
            shown += "\\0";
        } else {
            shown += c;
        }
    }
    return shown;
}

std::ptrdiff_t lastIndexNotChar16(const std::vector<char16_t>& str, char16_t c) {
    // The size is made signed before the subtraction, so an empty vector starts at -1 and skips
    // the loop.
    std::ptrdiff_t i = static_cast<std::ptrdiff_t>(str.size()) - 1;
    while (i >= 0 && str[static_cast<size_t>(i)] == c) --i;
    return i;
}

// Works on single UTF-16 units, so ideographs outside the basic plane are not recognized: they
// arrive as surrogates (D800 to DFFF), which no range holds. The ranges don't overlap, so their
// order has no effect on the result.
bool isCJKCharacter(char16_t ch) {
    struct Range {
        char16_t first, last;
    };
    static constexpr Range kRanges[] = {
        {0x4E00, 0x9FBF},  // CJK unified ideographs
        {0x2E80, 0x2FDF},  // radicals supplement, Kangxi radicals
        {0x2FF0, 0x30FF},  // description characters, symbols and punctuation, Hiragana, Katakana
        {0x3100, 0x31BF},  // Bopomofo, Hangul compatibility Jamo, Kanbun, Bopomofo extended
        {0x31C0, 0x4DFF},  // strokes through extension A
        {0xAC00, 0xD7AF},  // Hangul syllables
        {0xF900, 0xFAFF},  // compatibility ideographs
        {0xFE30, 0xFE4F},  // compatibility forms
    };
    for (const Range& r : kRanges) {
        if (ch >= r.first && ch <= r.last) return true;
    }
    return false;
}

// Includes the no-break space 00A0 and the ideographic space 3000; the latter also counts as CJK
// above. The zero-width space 200B lies just past the 2000 to 200A range and is not included.
bool isSpaceCharacter(char16_t ch) {
    return (ch >= 0x0009 && ch <= 0x000D) || ch == 0x0020 || ch == 0x0085 || ch == 0x00A0 || ch == 0x1680 ||
           (ch >= 0x2000 && ch <= 0x200A) || ch == 0x2028 || ch == 0x2029 || ch == 0x202F || ch == 0x205F ||
           ch == 0x3000;
}

void trimTrailingSpaces(std::vector<char16_t>& str) {
    size_t keep = str.size();
    while (keep > 0 && isSpaceCharacter(str[keep - 1])) --keep;
    str.resize(keep);
}

UTF8CharVector::UTF8CharVector(const std::string& text) { replace(text); }

void UTF8CharVector::replace(const std::string& text) {
    _chars.clear();
    cutCharacters(text, _chars);
}

bool UTF8CharVector::insert(size_t index, const std::string& text) {
    if (index > _chars.size()) return false;
    // Must precede the cut, since cutCharacters also returns false for a text without characters,
    // and that would be reported as invalid UTF-8.
    if (text.c_str()[0] == '\0') return true;  // no characters before the NUL
    std::vector<std::string> chars;
    if (!cutCharacters(text, chars)) {
        log("UTF8CharVector: text to insert is not valid UTF-8");
        return false;
    }
    // An index equal to the size is allowed and appends.
    _chars.insert(_chars.begin() + static_cast<std::ptrdiff_t>(index), chars.begin(), chars.end());
    return true;
}

bool UTF8CharVector::insert(size_t index, const UTF8CharVector& chars) {
    if (index > _chars.size()) return false;
    // vector::insert must not be given a range from the vector it changes, hence the copy.
    // Inserting "ab" into itself at index 1 gives "aabb".
    if (&chars == this) {
        std::vector<std::string> copy = chars._chars;
        _chars.insert(_chars.begin() + static_cast<std::ptrdiff_t>(index), copy.begin(), copy.end());
    } else {
        _chars.insert(_chars.begin() + static_cast<std::ptrdiff_t>(index), chars._chars.begin(), chars._chars.end());
    }
    return true;
}

std::string UTF8CharVector::getString() const {
    std::string text;
    for (const std::string& c : _chars) text += c;
    return text;
}

}  // namespace StringUtils
}  // namespace orvel

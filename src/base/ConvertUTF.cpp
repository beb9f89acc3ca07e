// Reference-converter semantics over char16_t / char32_t units. Pointer arithmetic
// never steps past the end of a buffer: room is checked before writing. Any thread.
#include "base/ConvertUTF.h"

namespace orvel {
namespace StringUtils {

namespace {

constexpr char32_t kReplacementChar = 0xFFFD;
constexpr char32_t kMaxBMP = 0xFFFF;
constexpr char32_t kMaxUTF16 = 0x10FFFF;
constexpr char32_t kMaxLegalUTF32 = 0x10FFFF;
constexpr char32_t kSurrogateHighStart = 0xD800;
constexpr char32_t kSurrogateHighEnd = 0xDBFF;
constexpr char32_t kSurrogateLowStart = 0xDC00;
constexpr char32_t kSurrogateLowEnd = 0xDFFF;
constexpr int kHalfShift = 10;
constexpr char32_t kHalfBase = 0x10000;
constexpr char32_t kHalfMask = 0x3FF;

// What the lead byte's top bits leave of the code point, per sequence length.
constexpr char32_t kOffsetsFromUTF8[6] = {0x00000000, 0x00003080, 0x000E2080, 0x03C82080, 0xFA082080, 0x82082080};
constexpr uint8_t kFirstByteMark[7] = {0x00, 0x00, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};

bool isSurrogate(char32_t c) { return c >= kSurrogateHighStart && c <= kSurrogateLowEnd; }
bool isHighSurrogate(char32_t c) { return c >= kSurrogateHighStart && c <= kSurrogateHighEnd; }
bool isLowSurrogate(char32_t c) { return c >= kSurrogateLowStart && c <= kSurrogateLowEnd; }

// Decodes a sequence already checked by isLegalUTF8 (so at most 4 bytes).
char32_t decodeUTF8(const uint8_t* s, int length) {
    char32_t ch = 0;
    for (int i = 0; i < length; ++i) {
        if (i) ch <<= 6;
        ch += s[i];
    }
    return ch - kOffsetsFromUTF8[length - 1];
}

int utf8LengthOf(char32_t ch) {
    if (ch < 0x80) return 1;
    if (ch < 0x800) return 2;
    if (ch < 0x10000) return 3;
    return 4;
}

// Writes ch (at most 10FFFF) as length bytes.
void encodeUTF8(char32_t ch, int length, uint8_t* target) {
    constexpr char32_t kByteMask = 0xBF;
    constexpr char32_t kByteMark = 0x80;
    for (int i = length - 1; i > 0; --i) {
        target[i] = static_cast<uint8_t>((ch | kByteMark) & kByteMask);
        ch >>= 6;
    }
    target[0] = static_cast<uint8_t>(ch | kFirstByteMark[length]);
}

}  // namespace

int utf8SequenceLength(uint8_t lead) {
    if (lead < 0xC0) return 1;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    if (lead < 0xF8) return 4;
    if (lead < 0xFC) return 5;
    return 6;
}

bool isLegalUTF8(const uint8_t* source, int length) {
    if (length < 1 || length > 4) return false;
    const uint8_t lead = source[0];
    if ((lead >= 0x80 && lead < 0xC2) || lead > 0xF4) return false;
    // A sequence is only well-formed at the length its lead byte announces.
    if (utf8SequenceLength(lead) != length) return false;
    for (int i = 1; i < length; ++i) {
        if (source[i] < 0x80 || source[i] > 0xBF) return false;
    }
    if (length >= 2) {
        const uint8_t second = source[1];
        switch (lead) {
            case 0xE0: return second >= 0xA0;  // overlong below U+0800
            case 0xED: return second <= 0x9F;  // surrogates
            case 0xF0: return second >= 0x90;  // overlong below U+10000
            case 0xF4: return second <= 0x8F;  // above U+10FFFF
            default: break;
        }
    }
    return true;
}

bool isLegalUTF8At(const uint8_t* source, const uint8_t* end) {
    const int length = utf8SequenceLength(*source);
    if (length > end - source) return false;
    return isLegalUTF8(source, length);
}

bool isLegalUTF8String(const uint8_t** source, const uint8_t* end) {
    while (*source != end) {
        const int length = utf8SequenceLength(**source);
        if (length > end - *source || !isLegalUTF8(*source, length)) return false;
        *source += length;
    }
    return true;
}

ConversionResult convertUTF8toUTF16(const uint8_t** sourceStart, const uint8_t* sourceEnd, char16_t** targetStart,
                                    char16_t* targetEnd, ConversionFlags flags) {
    ConversionResult result = conversionOK;
    const uint8_t* source = *sourceStart;
    char16_t* target = *targetStart;
    while (source < sourceEnd) {
        if (*source < 0x80 && target < targetEnd) {  // ASCII needs no checks
            *target++ = static_cast<char16_t>(*source++);
            continue;
        }
        const int length = utf8SequenceLength(*source);
        if (length > sourceEnd - source) {
            result = sourceExhausted;
            break;
        }
        if (!isLegalUTF8(source, length)) {
            result = sourceIllegal;
            break;
        }
        const char32_t ch = decodeUTF8(source, length);
        if (target >= targetEnd) {
            result = targetExhausted;
            break;
        }
        if (ch <= kMaxBMP) {
            if (isSurrogate(ch)) {
                if (flags == strictConversion) {
                    result = sourceIllegal;
                    break;
                }
                *target++ = kReplacementChar;
            } else {
                *target++ = static_cast<char16_t>(ch);
            }
        } else if (ch > kMaxUTF16) {
            if (flags == strictConversion) {
                result = sourceIllegal;
                break;
            }
            *target++ = kReplacementChar;
        } else {
            if (targetEnd - target < 2) {
                result = targetExhausted;
                break;
            }
            const char32_t v = ch - kHalfBase;
            *target++ = static_cast<char16_t>((v >> kHalfShift) + kSurrogateHighStart);
            *target++ = static_cast<char16_t>((v & kHalfMask) + kSurrogateLowStart);
        }
        source += length;
    }
    *sourceStart = source;
    *targetStart = target;
    return result;
}

ConversionResult convertUTF8toUTF32(const uint8_t** sourceStart, const uint8_t* sourceEnd, char32_t** targetStart,
                                    char32_t* targetEnd, ConversionFlags flags) {
    ConversionResult result = conversionOK;
    const uint8_t* source = *sourceStart;
    char32_t* target = *targetStart;
    while (source < sourceEnd) {
        if (*source < 0x80 && target < targetEnd) {  // ASCII needs no checks
            *target++ = static_cast<char32_t>(*source++);
            continue;
        }
        const int length = utf8SequenceLength(*source);
        if (length > sourceEnd - source) {
            result = sourceExhausted;
            break;
        }
        if (!isLegalUTF8(source, length)) {
            result = sourceIllegal;
            break;
        }
        const char32_t ch = decodeUTF8(source, length);
        if (target >= targetEnd) {
            result = targetExhausted;
            break;
        }
        if (ch <= kMaxLegalUTF32) {
            if (isSurrogate(ch)) {
                if (flags == strictConversion) {
                    result = sourceIllegal;
                    break;
                }
                *target++ = kReplacementChar;
            } else {
                *target++ = ch;
            }
        } else {
            // the reference converter goes on after this one in both modes
            result = sourceIllegal;
            *target++ = kReplacementChar;
        }
        source += length;
    }
    *sourceStart = source;
    *targetStart = target;
    return result;
}

namespace {

// Reads one character from UTF-16 at *source, applying the surrogate rules.
// Returns conversionOK with the code point, or the result to stop with.
ConversionResult readUTF16(const char16_t*& source, const char16_t* sourceEnd, ConversionFlags flags, char32_t& ch) {
    ch = *source++;
    if (isHighSurrogate(ch)) {
        if (source >= sourceEnd) {
            --source;
            return sourceExhausted;
        }
        const char32_t ch2 = *source;
        if (isLowSurrogate(ch2)) {
            ch = ((ch - kSurrogateHighStart) << kHalfShift) + (ch2 - kSurrogateLowStart) + kHalfBase;
            ++source;
        } else if (flags == strictConversion) {
            --source;
            return sourceIllegal;
        }
    } else if (flags == strictConversion && isLowSurrogate(ch)) {
        --source;
        return sourceIllegal;
    }
    return conversionOK;
}

}  // namespace

ConversionResult convertUTF16toUTF32(const char16_t** sourceStart, const char16_t* sourceEnd, char32_t** targetStart,
                                     char32_t* targetEnd, ConversionFlags flags) {
    ConversionResult result = conversionOK;
    const char16_t* source = *sourceStart;
    char32_t* target = *targetStart;
    while (source < sourceEnd) {
        const char16_t* oldSource = source;
        char32_t ch;
        result = readUTF16(source, sourceEnd, flags, ch);
        if (result != conversionOK) break;
        if (target >= targetEnd) {
            source = oldSource;
            result = targetExhausted;
            break;
        }
        *target++ = ch;
    }
    *sourceStart = source;
    *targetStart = target;
    return result;
}

ConversionResult convertUTF16toUTF8(const char16_t** sourceStart, const char16_t* sourceEnd, uint8_t** targetStart,
                                    uint8_t* targetEnd, ConversionFlags flags) {
    ConversionResult result = conversionOK;
    const char16_t* source = *sourceStart;
    uint8_t* target = *targetStart;
    while (source < sourceEnd) {
        const char16_t* oldSource = source;
        char32_t ch;
        result = readUTF16(source, sourceEnd, flags, ch);
        if (result != conversionOK) break;
        const int length = utf8LengthOf(ch);
        if (targetEnd - target < length) {
            source = oldSource;
            result = targetExhausted;
            break;
        }
        encodeUTF8(ch, length, target);
        target += length;
    }
    *sourceStart = source;
    *targetStart = target;
    return result;
}

ConversionResult convertUTF32toUTF16(const char32_t** sourceStart, const char32_t* sourceEnd, char16_t** targetStart,
                                     char16_t* targetEnd, ConversionFlags flags) {
    ConversionResult result = conversionOK;
    const char32_t* source = *sourceStart;
    char16_t* target = *targetStart;
    while (source < sourceEnd) {
        if (target >= targetEnd) {
            result = targetExhausted;
            break;
        }
        const char32_t ch = *source;
        if (ch <= kMaxBMP) {
            if (isSurrogate(ch)) {
                if (flags == strictConversion) {
                    result = sourceIllegal;
                    break;
                }
                *target++ = kReplacementChar;
            } else {
                *target++ = static_cast<char16_t>(ch);
            }
        } else if (ch > kMaxLegalUTF32) {
            // strict: skipped, and the conversion goes on
            if (flags == strictConversion) {
                result = sourceIllegal;
            } else {
                *target++ = kReplacementChar;
            }
        } else {
            if (targetEnd - target < 2) {
                result = targetExhausted;
                break;
            }
            const char32_t v = ch - kHalfBase;
            *target++ = static_cast<char16_t>((v >> kHalfShift) + kSurrogateHighStart);
            *target++ = static_cast<char16_t>((v & kHalfMask) + kSurrogateLowStart);
        }
        ++source;
    }
    *sourceStart = source;
    *targetStart = target;
    return result;
}

ConversionResult convertUTF32toUTF8(const char32_t** sourceStart, const char32_t* sourceEnd, uint8_t** targetStart,
                                    uint8_t* targetEnd, ConversionFlags flags) {
    ConversionResult result = conversionOK;
    const char32_t* source = *sourceStart;
    uint8_t* target = *targetStart;
    while (source < sourceEnd) {
        char32_t ch = *source;
        if (flags == strictConversion && isSurrogate(ch)) {
            result = sourceIllegal;
            break;
        }
        bool illegal = false;
        if (ch > kMaxLegalUTF32) {
            // written as U+FFFD, and the conversion goes on
            ch = kReplacementChar;
            illegal = true;
        }
        const int length = utf8LengthOf(ch);
        if (targetEnd - target < length) {
            result = targetExhausted;
            break;
        }
        encodeUTF8(ch, length, target);
        target += length;
        if (illegal) result = sourceIllegal;
        ++source;
    }
    *sourceStart = source;
    *targetStart = target;
    return result;
}

}  // namespace StringUtils
}  // namespace orvel

// Reference-converter semantics over char16_t / char32_t units. Pointer arithmetic
// never steps past the end of a buffer: room is checked before writing. Any thread.
#include "base/ConvertUTF.h"

namespace orvel {
namespace StringUtils {

namespace {

constexpr char32_t kReplacementChar = 0xFFFD;
constexpr char32_t kMaxBMP = 0xFFFF;
constexpr char32_t kMaxLegalUTF32 = 0x10FFFF;
constexpr char32_t kSurrogateHighStart = 0xD800;
constexpr char32_t kSurrogateHighEnd = 0xDBFF;
constexpr char32_t kSurrogateLowStart = 0xDC00;
constexpr char32_t kSurrogateLowEnd = 0xDFFF;
constexpr int kHalfShift = 10;
// Subtracting this leaves 20 bits for code points up to 10FFFF, ten for each surrogate.
constexpr char32_t kHalfBase = 0x10000;
constexpr char32_t kHalfMask = 0x3FF;

bool isSurrogate(char32_t c) { return c >= kSurrogateHighStart && c <= kSurrogateLowEnd; }
bool isHighSurrogate(char32_t c) { return c >= kSurrogateHighStart && c <= kSurrogateHighEnd; }
bool isLowSurrogate(char32_t c) { return c >= kSurrogateLowStart && c <= kSurrogateLowEnd; }
bool isContinuation(uint8_t b) { return b >= 0x80 && b <= 0xBF; }

// The limits are where the payload bits run out: 7 bits in one byte, 11 in two, 16 in three. Any
// larger value counts as 4, so callers must keep ch at or below 10FFFF.
int utf8LengthOf(char32_t ch) {
    if (ch < 0x80) return 1;
    if (ch < 0x800) return 2;
    if (ch < 0x10000) return 3;
    return 4;
}

// The character of the sequence at source whose length its lead announces:
// conversionOK with it, sourceExhausted when that runs past end, else sourceIllegal.
ConversionResult readLegalUTF8(const uint8_t* source, const uint8_t* end, char32_t* ch, int* length) {
    *length = utf8SequenceLength(*source);
    // Length is judged before content, so a cut sequence is sourceExhausted even if its bytes are
    // already wrong: E2 41 at the end of the input announces 3 bytes and has 2. This check also
    // keeps the decoder inside the buffer.
    if (*length > end - source) return sourceExhausted;
    const uint8_t* next = source;
    *ch = decodeUTF8Char(&next, source + *length, false);
    // kIllFormedUTF8 lies above 10FFFF, so it cannot be mistaken for a decoded character.
    return *ch != kIllFormedUTF8 && next == source + *length ? conversionOK : sourceIllegal;
}

// The unnamed pointer only selects the overload by unit type, which lets one template serve both
// UTF-16 and UTF-32.
int unitsOf(char32_t ch, const char16_t*) { return ch > kMaxBMP ? 2 : 1; }
int unitsOf(char32_t, const char32_t*) { return 1; }
int writeUnits(char32_t ch, char16_t* target) { return encodeUTF16Char(ch, target); }
int writeUnits(char32_t ch, char32_t* target) {
    *target = ch;
    return 1;
}

// UTF-8 to UTF-16 or UTF-32. Only legal sequences convert, so both modes are strict:
// a surrogate's form or a code point past 10FFFF never decodes.
template <typename Unit>
ConversionResult convertFromUTF8(const uint8_t** sourceStart, const uint8_t* sourceEnd, Unit** targetStart,
                                 Unit* targetEnd) {
    ConversionResult result = conversionOK;
    // Local cursors move only after a character has been decoded and found to fit, so whatever
    // stops the loop, the values written back point at the first unconverted character.
    const uint8_t* source = *sourceStart;
    Unit* target = *targetStart;
    while (source < sourceEnd) {
        // With a full target, ASCII falls through to the general path, which reports
        // targetExhausted.
        if (*source < 0x80 && target < targetEnd) {  // ASCII needs no checks
            *target++ = static_cast<Unit>(*source++);
            continue;
        }
        char32_t ch = 0;
        int length = 0;
        result = readLegalUTF8(source, sourceEnd, &ch, &length);
        if (result != conversionOK) break;
        // The remaining room is compared as a count. U+1F600 with one UTF-16 unit left stops here,
        // so half a pair is never written.
        if (targetEnd - target < unitsOf(ch, target)) {
            result = targetExhausted;
            break;
        }
        target += writeUnits(ch, target);
        source += length;
    }
    *sourceStart = source;
    *targetStart = target;
    return result;
}

}  // namespace

// Classifies by range alone. Continuation bytes 80 to BF give 1, and C0, C1 and F5 to FF get a
// length too, although decodeUTF8Char rejects them all as leads. A length from here is no proof of
// a legal sequence.
int utf8SequenceLength(uint8_t lead) {
    if (lead < 0xC0) return 1;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    if (lead < 0xF8) return 4;
    if (lead < 0xFC) return 5;
    return 6;
}

// Each accepted continuation byte shifts six more bits into ch. For E2 82 AC the lead leaves 2,
// then 82 makes it 0x82, and AC makes it 0x20AC. The lead is consumed before any test, so every
// call advances by at least one byte and a reading loop cannot stall.
char32_t decodeUTF8Char(const uint8_t** source, const uint8_t* end, bool surrogateForms) {
    const uint8_t* p = *source;
    const uint8_t lead = *p++;
    *source = p;
    if (lead < 0x80) return lead;
    int needed = 0;
    // These bounds apply to the second byte, where overlong forms, surrogates and values past
    // 10FFFF can be told apart. The loop widens them to the plain continuation range afterwards.
    uint8_t lower = 0x80;
    uint8_t upper = 0xBF;
    char32_t ch = 0;
    // C0 and C1 are left out because they could only spell values below 0x80, which belong in one
    // byte.
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1;
        ch = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 2;
        ch = lead & 0x0F;
        if (lead == 0xE0) lower = 0xA0;  // overlong below U+0800
        // Only a whole surrogate form is one: a cut one is read as UTF-8 reads it.
        const bool wholeSurrogate = end - p >= 2 && p[0] >= 0xA0 && isContinuation(p[0]) && isContinuation(p[1]);
        // ED followed by A0 or more would decode to D800 or above, so the second byte is capped at
        // 9F unless a whole surrogate form is wanted and present.
        if (lead == 0xED && !(surrogateForms && wholeSurrogate)) upper = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 3;
        ch = lead & 0x07;
        if (lead == 0xF0) lower = 0x90;  // overlong below U+10000
        if (lead == 0xF4) upper = 0x8F;  // above U+10FFFF
    } else {
        return kIllFormedUTF8;
    }
    for (int i = 0; i < needed; ++i) {
        // The offending byte is not consumed, so the next call starts on it: E2 82 41 gives one
        // ill-formed result for E2 82, then 'A'.
        if (p == end || *p < lower || *p > upper) {
            *source = p;
            return kIllFormedUTF8;
        }
        ch = (ch << 6) | (*p++ & 0x3F);
        lower = 0x80;
        upper = 0xBF;
    }
    *source = p;
    return ch;
}

// Fills from the last byte backwards, peeling off six bits each time; what remains goes into the
// lead. U+20AC gives AC, then 82, and the leftover 2 joined with E0 gives E2.
int encodeUTF8Char(char32_t ch, uint8_t* target) {
    constexpr uint8_t kFirstByteMark[5] = {0x00, 0x00, 0xC0, 0xE0, 0xF0};
    const int length = utf8LengthOf(ch);
    for (int i = length - 1; i > 0; --i) {
        target[i] = static_cast<uint8_t>(0x80 | (ch & 0x3F));
        ch >>= 6;
    }
    target[0] = static_cast<uint8_t>(ch | kFirstByteMark[length]);
    return length;
}

// For U+1F600, v is F600: its upper ten bits, 3D, give D83D and its lower ten, 200, give DE00.
int encodeUTF16Char(char32_t ch, char16_t* target) {
    if (ch <= kMaxBMP) {
        target[0] = static_cast<char16_t>(ch);
        return 1;
    }
    const char32_t v = ch - kHalfBase;
    target[0] = static_cast<char16_t>((v >> kHalfShift) + kSurrogateHighStart);
    target[1] = static_cast<char16_t>((v & kHalfMask) + kSurrogateLowStart);
    return 2;
}

// Inverse of the pair branch above. The ranges are not checked, so callers must first establish
// that the units are a high and a low surrogate in that order.
char32_t joinSurrogates(char16_t high, char16_t low) {
    return ((static_cast<char32_t>(high) - kSurrogateHighStart) << kHalfShift) +
           (static_cast<char32_t>(low) - kSurrogateLowStart) + kHalfBase;
}

bool isLegalUTF8(const uint8_t* source, int length) {
    // Tested before *source is read, so a zero length touches no memory.
    if (length < 1 || length > 4) return false;
    // A sequence is only well-formed at the length its lead byte announces.
    if (utf8SequenceLength(*source) != length) return false;
    char32_t ch = 0;
    return readLegalUTF8(source, source + length, &ch, &length) == conversionOK;
}

// The lead is read unconditionally, so source must be before end.
bool isLegalUTF8At(const uint8_t* source, const uint8_t* end) {
    char32_t ch = 0;
    int length = 0;
    return readLegalUTF8(source, end, &ch, &length) == conversionOK;
}

// An empty range is legal. The loop tests for inequality, so *source must not start beyond end;
// the length check in readLegalUTF8 keeps it from stepping over.
bool isLegalUTF8String(const uint8_t** source, const uint8_t* end) {
    while (*source != end) {
        char32_t ch = 0;
        int length = 0;
        if (readLegalUTF8(*source, end, &ch, &length) != conversionOK) return false;
        *source += length;
    }
    return true;
}

ConversionResult convertUTF8toUTF16(const uint8_t** sourceStart, const uint8_t* sourceEnd, char16_t** targetStart,
                                    char16_t* targetEnd, ConversionFlags) {
    return convertFromUTF8(sourceStart, sourceEnd, targetStart, targetEnd);
}

ConversionResult convertUTF8toUTF32(const uint8_t** sourceStart, const uint8_t* sourceEnd, char32_t** targetStart,
                                    char32_t* targetEnd, ConversionFlags) {
    return convertFromUTF8(sourceStart, sourceEnd, targetStart, targetEnd);
}

namespace {

// Reads one character from UTF-16 at *source, applying the surrogate rules.
// Returns conversionOK with the code point, or the result to stop with.
ConversionResult readUTF16(const char16_t*& source, const char16_t* sourceEnd, ConversionFlags flags, char32_t& ch) {
    // Steps over the first unit at once, so each failing path below steps back to leave source on
    // the character that stopped it.
    ch = *source++;
    if (isHighSurrogate(ch)) {
        // A high surrogate as the last unit is sourceExhausted in both modes, since its partner
        // may come with more input.
        if (source >= sourceEnd) {
            --source;
            return sourceExhausted;
        }
        const char32_t ch2 = *source;
        if (isLowSurrogate(ch2)) {
            ch = joinSurrogates(static_cast<char16_t>(ch), static_cast<char16_t>(ch2));
            // In lenient mode an unpaired surrogate is returned as its own code point, and the
            // unit after a lone high one is left for the next call.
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
        // readUTF16 has moved one or two units by the time room is checked, so the start is kept
        // for going back when the character does not fit.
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
        // A lone surrogate let through in lenient mode takes three bytes here: D800 becomes ED A0
        // 80.
        const int length = utf8LengthOf(ch);
        if (targetEnd - target < length) {
            source = oldSource;
            result = targetExhausted;
            break;
        }
        target += encodeUTF8Char(ch, target);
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
        // Room is required before the character is examined, so a full target gives
        // targetExhausted even for one that would be rejected or skipped.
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
                // The result outlives later good characters unless another stop replaces it:
                // 110000 followed by 41 writes only 'A' and returns sourceIllegal with all input
                // consumed.
                result = sourceIllegal;
            } else {
                *target++ = kReplacementChar;
            }
        } else {
            if (targetEnd - target < 2) {
                result = targetExhausted;
                break;
            }
            target += encodeUTF16Char(ch, target);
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
        // Strict mode stops on the surrogate without consuming it; lenient mode writes its
        // three-byte form.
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
        target += encodeUTF8Char(ch, target);
        // Set only once U+FFFD has been written, in both modes. If it did not fit, targetExhausted
        // is returned with source still on the character.
        if (illegal) result = sourceIllegal;
        ++source;
    }
    *sourceStart = source;
    *targetStart = target;
    return result;
}

}  // namespace StringUtils
}  // namespace orvel

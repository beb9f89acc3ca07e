// Converters between the three Unicode encoding forms, with the strict and lenient
// modes of the Unicode consortium's reference converter, and UTF-8 well-formedness
// checks. The engine's string helpers always convert strictly. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvel {
namespace StringUtils {

enum ConversionResult {
    conversionOK = 0,
    sourceExhausted = 1,  // the input ends inside a character
    targetExhausted = 2,  // no room for the next character
    sourceIllegal = 3,
};

enum ConversionFlags {
    strictConversion = 0,
    lenientConversion,  // ill-formed characters become U+FFFD or pass through
};

// Each converter advances *sourceStart and *targetStart past the last character
// converted; it stops at the first result 1, 2 or a stopping 3.
ConversionResult convertUTF8toUTF16(const uint8_t** sourceStart, const uint8_t* sourceEnd, char16_t** targetStart,
                                    char16_t* targetEnd, ConversionFlags flags);
ConversionResult convertUTF8toUTF32(const uint8_t** sourceStart, const uint8_t* sourceEnd, char32_t** targetStart,
                                    char32_t* targetEnd, ConversionFlags flags);
ConversionResult convertUTF16toUTF8(const char16_t** sourceStart, const char16_t* sourceEnd, uint8_t** targetStart,
                                    uint8_t* targetEnd, ConversionFlags flags);
ConversionResult convertUTF16toUTF32(const char16_t** sourceStart, const char16_t* sourceEnd, char32_t** targetStart,
                                     char32_t* targetEnd, ConversionFlags flags);
ConversionResult convertUTF32toUTF8(const char32_t** sourceStart, const char32_t* sourceEnd, uint8_t** targetStart,
                                    uint8_t* targetEnd, ConversionFlags flags);
ConversionResult convertUTF32toUTF16(const char32_t** sourceStart, const char32_t* sourceEnd, char16_t** targetStart,
                                     char16_t* targetEnd, ConversionFlags flags);

// The one UTF-8 decoder (Wtf8 reads through it too). The character at *source
// (source < end), *source moved past it; bytes that are no character give
// kIllFormedUTF8 and move past their maximal part (the lead and the continuation bytes
// that fit it), so a reader makes one U+FFFD of each. With surrogateForms a whole
// three-byte form of a surrogate code point (ED A0 80 to ED BF BF) is one character,
// as WTF-8 has it; without, it is ill-formed, as UTF-8 has it.
constexpr char32_t kIllFormedUTF8 = 0xFFFFFFFF;
char32_t decodeUTF8Char(const uint8_t** source, const uint8_t* end, bool surrogateForms);
// Writes the UTF-8 form of ch (at most 10FFFF; a surrogate's three bytes too) to
// target, which has room for 4 bytes; returns the bytes written.
int encodeUTF8Char(char32_t ch, uint8_t* target);
// Writes ch (at most 10FFFF) as one or two UTF-16 units; returns the units written.
int encodeUTF16Char(char32_t ch, char16_t* target);
// The code point of a high and a low surrogate.
char32_t joinSurrogates(char16_t high, char16_t low);

// 1 + the trailing bytes a lead byte announces (5 and 6 for F8 to FF, never legal).
int utf8SequenceLength(uint8_t lead);
// Whether the length bytes form one well-formed UTF-8 sequence.
bool isLegalUTF8(const uint8_t* source, int length);
// False when the sequence announced at source runs past end, else isLegalUTF8.
bool isLegalUTF8At(const uint8_t* source, const uint8_t* end);
// True when every sequence up to end is complete and legal; otherwise false with
// *source left at the first bad sequence.
bool isLegalUTF8String(const uint8_t** source, const uint8_t* end);

}  // namespace StringUtils
}  // namespace orvel

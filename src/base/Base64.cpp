// Base64 decoding and encoding. The decoding table is built at compile time, so
// nothing here is shared mutable state.
#include "base/Base64.h"

#include "base/Log.h"

#include <array>
#include <cstdlib>

namespace orvel {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr unsigned char kNotADigit = 0xFF;
// Both functions return an int32_t length, so sizes are held to its range.
constexpr size_t kMaxSize = static_cast<size_t>(INT32_MAX);

constexpr std::array<unsigned char, 256> makeDecodeTable() {
    std::array<unsigned char, 256> table{};
    for (auto& entry : table) entry = kNotADigit;
    // 'A' maps to 0 and '/' to 63. The other byte values, '=' included, stay kNotADigit.
    for (unsigned char i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
    return table;
}

constexpr std::array<unsigned char, 256> kDecodeTable = makeDecodeTable();

}  // namespace

int32_t base64Decode(const unsigned char* in, size_t inLength, unsigned char** out) {
    if (!out) return 0;
    *out = nullptr;
    if (!in || inLength > kMaxSize) return 0;
    // Sized from the raw length, skipped characters included. The extra byte covers a short tail:
    // "TQ=" has length 3, so 3 / 4 * 3 + 1 = 1, just the one byte it decodes to. It also gives
    // empty input a real buffer, so that *out is not null although the result is 0.
    auto* buffer = static_cast<unsigned char*>(malloc(inLength / 4 * 3 + 1));
    if (!buffer) return 0;

    size_t length = 0;
    uint32_t bits = 0;
    int digits = 0;
    bool sawPad = false;
    for (size_t i = 0; i < inLength; ++i) {
        if (in[i] == '=') {
            sawPad = true;
            break;
        }
        unsigned char value = kDecodeTable[in[i]];
        if (value == kNotADigit) continue;
        // Four 6-bit digits fill 24 bits, which leave as three bytes, high byte first. "TWFu"
        // gives 19, 22, 5, 46 and so "Man".
        bits = (bits << 6) | value;
        if (++digits == 4) {
            buffer[length++] = static_cast<unsigned char>(bits >> 16);
            buffer[length++] = static_cast<unsigned char>(bits >> 8);
            buffer[length++] = static_cast<unsigned char>(bits);
            bits = 0;
            digits = 0;
        }
    }

    bool error = false;
    if (sawPad) {
        if (digits == 1) {
            printErrorLog("base64Decode: encoding incomplete: at least 2 bits missing\n");
            error = true;
        } else if (digits == 2) {
            // Two digits hold 12 bits, of which the low 4 are filler. "TQ==" gives 19 * 64 + 16 =
            // 1232, and 1232 >> 4 = 77, 'M'.
            buffer[length++] = static_cast<unsigned char>(bits >> 4);
        } else if (digits == 3) {
            // Three digits hold 18 bits: two bytes and 2 filler bits, which the shift by 2 drops.
            buffer[length++] = static_cast<unsigned char>(bits >> 10);
            buffer[length++] = static_cast<unsigned char>(bits >> 2);
        }
    } else if (digits > 0) {
        // Without '=' a partial group is refused, even when its 2 or 3 digits hold whole bytes.
        printErrorLog("base64 encoding incomplete: at least %d bits truncated\n", (4 - digits) * 6);
        error = true;
    }
    if (error) {
        free(buffer);
        return 0;
    }
    *out = buffer;
    return static_cast<int32_t>(length);
}

int32_t base64Encode(const unsigned char* in, size_t inLength, char** out) {
    if (!out) return 0;
    *out = nullptr;
    // Tested before the sum below, so that neither inLength + 2 nor the text length can overflow.
    // At the limit, 1610612730 bytes give 2147483640 characters, which still fits.
    if (inLength > kMaxSize / 4 * 3 - 3) return 0;
    size_t outLength = (inLength + 2) / 3 * 4;
    auto* text = static_cast<char*>(malloc(outLength + 1));
    if (!text) return 0;
    size_t o = 0;
    size_t i = 0;
    // Written as i + 2 < inLength because inLength - 2 would wrap for inputs under two bytes.
    for (; i + 2 < inLength; i += 3) {
        uint32_t v = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8) | in[i + 2];
        text[o++] = kAlphabet[(v >> 18) & 63];
        text[o++] = kAlphabet[(v >> 12) & 63];
        text[o++] = kAlphabet[(v >> 6) & 63];
        text[o++] = kAlphabet[v & 63];
    }
    // One or two bytes remain, and the absent ones count as zero bits. "M" becomes "TQ==" and "Ma"
    // becomes "TWE=".
    if (i < inLength) {
        uint32_t v = uint32_t(in[i]) << 16;
        bool two = i + 1 < inLength;
        if (two) v |= uint32_t(in[i + 1]) << 8;
        text[o++] = kAlphabet[(v >> 18) & 63];
        text[o++] = kAlphabet[(v >> 12) & 63];
        text[o++] = two ? kAlphabet[(v >> 6) & 63] : '=';
        text[o++] = '=';
    }
    text[o] = '\0';
    *out = text;
    return static_cast<int32_t>(outLength);
}

}  // namespace orvel

// XXTEA byte-buffer cipher. Words are 32-bit little-endian whatever the host;
// sizes are computed in size_t and capped at INT32_MAX, the size type of Data.
// Any thread.
#include "base/xxtea.h"

#include "base/Log.h"

#include <cstdlib>
#include <cstring>

namespace {

// Treats a whole buffer as one XXTEA block. The exported functions check their arguments, pack
// data and key into words, run the word cipher in place over a scratch copy and unpack the result
// into a new buffer. Encryption adds a final word with the byte length; decryption uses that word
// both to trim the padding and to reject data that did not decipher properly.
constexpr uint32_t kDelta = 0x9E3779B9u;
constexpr size_t kKeyBytes = 16;
constexpr size_t kMaxBytes = 0x7FFFFFFF;  // INT32_MAX

// Both p & 3 and e lie in 0..3, so the key index does too: p = 5 and e = 2 give 1 ^ 2 = 3.
inline uint32_t mx(uint32_t sum, uint32_t y, uint32_t z, size_t p, uint32_t e, const uint32_t* k) {
    return (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^ ((sum ^ y) + (k[(p & 3) ^ e] ^ z));
}

}  // namespace

namespace orvel {
namespace xxtea {

void encipherWords(uint32_t* v, size_t n, const uint32_t k[4]) {
    if (n < 2) return;  // a one-word block is left as it is
    // Short blocks get more rounds: 32 for two words, 7 for 52, and 6 from 53 words up.
    uint32_t rounds = static_cast<uint32_t>(6 + 52 / n);
    uint32_t sum = 0;
    uint32_t z = v[n - 1];
    uint32_t y;
    do {
        sum += kDelta;
        uint32_t e = (sum >> 2) & 3;
        size_t p;
        for (p = 0; p < n - 1; ++p) {
            y = v[p + 1];
            // z carries the word just written into the next step, so each word mixes its new left
            // neighbour with its still old right one.
            z = v[p] += mx(sum, y, z, p, e, k);
        }
        // p is n - 1 here. The last word's right neighbour wraps round to v[0], which this round
        // has already changed.
        y = v[0];
        z = v[n - 1] += mx(sum, y, z, p, e, k);
    } while (--rounds);
}

void decipherWords(uint32_t* v, size_t n, const uint32_t k[4]) {
    if (n < 2) return;
    uint32_t rounds = static_cast<uint32_t>(6 + 52 / n);
    // Starts at the sum of the last enciphering round (modulo 2^32) and steps down after use, so
    // the rounds are undone in reverse.
    uint32_t sum = rounds * kDelta;
    uint32_t y = v[0];
    uint32_t z;
    do {
        uint32_t e = (sum >> 2) & 3;
        size_t p;
        // Runs from the end because undoing v[p] needs the restored right neighbour and the still
        // enciphered left one, the same pair that enciphered it.
        for (p = n - 1; p > 0; --p) {
            z = v[p - 1];
            y = v[p] -= mx(sum, y, z, p, e, k);
        }
        z = v[n - 1];
        y = v[0] -= mx(sum, y, z, p, e, k);
        sum -= kDelta;
    } while (--rounds);
}

}  // namespace xxtea
}  // namespace orvel

namespace {

// Packs bytes into little-endian words; the last word is zero-filled.
void toWords(const unsigned char* bytes, size_t length, uint32_t* words) {
    size_t n = (length + 3) / 4;
    // Cleared first because the tail loop ORs its bytes in. Six bytes make two words: the main
    // loop fills word 0, the tail puts bytes 4 and 5 into the low half of word 1.
    if (n) words[n - 1] = 0;
    for (size_t i = 0; i + 4 <= length; i += 4) {
        words[i / 4] = uint32_t(bytes[i]) | uint32_t(bytes[i + 1]) << 8 | uint32_t(bytes[i + 2]) << 16 |
                       uint32_t(bytes[i + 3]) << 24;
    }
    for (size_t i = length & ~size_t(3); i < length; ++i) words[i / 4] |= uint32_t(bytes[i]) << (8 * (i % 4));
}

void toBytes(const uint32_t* words, size_t length, unsigned char* bytes) {
    // Stops at length, even inside a word: length 5 takes four bytes of words[0] and the low one
    // of words[1].
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<unsigned char>(words[i / 4] >> (8 * (i % 4)));
}

// The callers ignore the result, since checkArguments has already refused a null key with a
// length.
bool keyWords(const unsigned char* key, uint32_t keyLength, uint32_t* k) {
    if (!key && keyLength) return false;
    unsigned char block[kKeyBytes] = {};
    if (keyLength) memcpy(block, key, keyLength < kKeyBytes ? keyLength : kKeyBytes);
    toWords(block, kKeyBytes, k);
    return true;
}

bool checkArguments(const char* function, const unsigned char* data, uint32_t dataLength, const unsigned char* key,
                    uint32_t keyLength, uint32_t* outLength) {
    if (!outLength) {
        orvel::log("%s: no place for the output length", function);
        return false;
    }
    *outLength = 0;
    if ((!data && dataLength) || (!key && keyLength)) {
        orvel::log("%s: null buffer with a non-zero length", function);
        return false;
    }
    if (dataLength > kMaxBytes) {
        orvel::log("%s: input of %u bytes is larger than %zu", function, dataLength, kMaxBytes);
        return false;
    }
    return true;
}

}  // namespace

extern "C" unsigned char* xxtea_encrypt(const unsigned char* data, uint32_t data_length, const unsigned char* key,
                                        uint32_t key_length, uint32_t* out_length) {
    if (!checkArguments("xxtea_encrypt", data, data_length, key, key_length, out_length)) return nullptr;
    // Five bytes need two data words, so n is 3 and the output 12 bytes.
    size_t n = (size_t(data_length) + 3) / 4 + 1;  // data words plus the length word
    size_t outBytes = n * 4;
    // An accepted input can still grow past the limit: 2147483644 bytes would become 2147483648.
    if (outBytes > kMaxBytes) {
        orvel::log("xxtea_encrypt: enciphered form of %u bytes would be larger than %zu", data_length, kMaxBytes);
        return nullptr;
    }
    uint32_t k[4];
    keyWords(key, key_length, k);
    auto* words = static_cast<uint32_t*>(malloc(outBytes));
    auto* out = static_cast<unsigned char*>(malloc(outBytes + 1));
    if (!words || !out) {
        free(words);
        free(out);
        orvel::log("xxtea_encrypt: out of memory for %zu bytes", outBytes);
        return nullptr;
    }
    toWords(data, data_length, words);
    // toWords filled only the first n - 1 words; the length has to be in place before enciphering.
    words[n - 1] = data_length;
    orvel::xxtea::encipherWords(words, n, k);
    toBytes(words, outBytes, out);
    free(words);
    out[outBytes] = 0;
    *out_length = static_cast<uint32_t>(outBytes);
    return out;
}

extern "C" unsigned char* xxtea_decrypt(const unsigned char* data, uint32_t data_length, const unsigned char* key,
                                        uint32_t key_length, uint32_t* out_length) {
    if (!checkArguments("xxtea_decrypt", data, data_length, key, key_length, out_length)) return nullptr;
    if (data_length == 0) return nullptr;
    size_t n = (size_t(data_length) + 3) / 4;
    // A single word cannot hold data and its length; nothing to decipher.
    if (n < 2) return nullptr;
    uint32_t k[4];
    keyWords(key, key_length, k);
    auto* words = static_cast<uint32_t*>(malloc(n * 4));
    if (!words) {
        orvel::log("xxtea_decrypt: out of memory for %zu bytes", n * 4);
        return nullptr;
    }
    toWords(data, data_length, words);
    orvel::xxtea::decipherWords(words, n, k);
    // The stored length must leave between 0 and 3 bytes of padding.
    size_t stored = words[n - 1];
    // With n = 3 there are 8 data bytes, so only stored lengths 5 to 8 pass.
    size_t maxLength = 4 * n - 4;
    if (stored + 3 < maxLength || stored > maxLength) {
        free(words);
        return nullptr;
    }
    auto* out = static_cast<unsigned char*>(malloc(stored + 1));
    if (!out) {
        free(words);
        orvel::log("xxtea_decrypt: out of memory for %zu bytes", stored + 1);
        return nullptr;
    }
    toBytes(words, stored, out);
    free(words);
    // The extra byte is not counted in *out_length.
    out[stored] = 0;
    *out_length = static_cast<uint32_t>(stored);
    return out;
}

// XXTEA (Corrected Block TEA) over byte buffers, with the plaintext length stored
// in an extra enciphered word. The two C functions are exported by name for other
// modules. Any thread: no shared state.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define ORVEL_XXTEA_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

// Both return a malloc'd buffer (caller frees) holding *out_length bytes plus a
// trailing 0 byte, or null with *out_length = 0. The key is used as 16 bytes:
// longer keys are cut, shorter ones padded with zero bytes. Inputs above
// INT32_MAX bytes are refused.
ORVEL_XXTEA_EXPORT unsigned char* xxtea_encrypt(const unsigned char* data, uint32_t data_length,
                                                const unsigned char* key, uint32_t key_length, uint32_t* out_length);
// Null also when the stored length does not fit the data (wrong key, damaged data).
ORVEL_XXTEA_EXPORT unsigned char* xxtea_decrypt(const unsigned char* data, uint32_t data_length,
                                                const unsigned char* key, uint32_t key_length, uint32_t* out_length);

#ifdef __cplusplus
}

namespace orvel {

class Data;

namespace xxtea {

// The bare block cipher over n words in place; fewer than two words are left as they are.
void encipherWords(uint32_t* words, size_t n, const uint32_t key[4]);
void decipherWords(uint32_t* words, size_t n, const uint32_t key[4]);

// xxtea_decrypt without copies, for large inputs: deciphers the buffer in place, so its
// first *out_length bytes are the plaintext (a length that is not a whole number of
// words first grows the buffer to one). False, with the buffer's bytes undefined,
// wherever xxtea_decrypt gives null.
bool decryptInPlace(Data* data, const unsigned char* key, uint32_t key_length, size_t* out_length);

}  // namespace xxtea
}  // namespace orvel
#endif

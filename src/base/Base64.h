// Base64 with the standard alphabet and '=' padding (data URLs of images).
// Buffers are malloc'd; the caller frees them. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvel {

// Characters outside the alphabet (line breaks, spaces) are skipped; decoding ends
// at the first '='. Returns the decoded length and the bytes in *out, or 0 with
// *out null when the text is incomplete (a line goes to standard error).
int32_t base64Decode(const unsigned char* in, size_t inLength, unsigned char** out);
// Returns (inLength + 2) / 3 * 4 and the NUL-terminated text in *out; 0 with *out
// null when the text would not fit a 32-bit size.
int32_t base64Encode(const unsigned char* in, size_t inLength, char** out);

}  // namespace orvel

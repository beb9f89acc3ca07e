// What the image codecs share: the size limits every header is checked against,
// little-endian readers and the one checked file write. One file per codec under
// platform/image/ defines its Image members. Any thread.
#pragma once

#include "platform/Image.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orvel {
namespace imagecodec {

constexpr size_t kMaxDataLen = 0x7FFFFFFF;  // the size type of Data
constexpr uint32_t kCompressedNone = 0xFFFFFFFF;
constexpr size_t kPvrHeaderSize = 52;
constexpr size_t kPngSignatureSize = 8;

using PF = Image::PixelFormat;

inline uint32_t readLE32(const unsigned char* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline uint64_t readLE64(const unsigned char* p) { return uint64_t(readLE32(p)) | (uint64_t(readLE32(p + 4)) << 32); }

inline bool fitsDataLen(size_t n) { return n > 0 && n <= kMaxDataLen; }

inline bool isPowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Header sizes arrive as 32-bit words; the Image keeps signed 32-bit sizes.
inline bool validDimension(uint32_t v) { return v > 0 && v <= 0x7FFFFFFF; }

// Bytes an uncompressed w x h level occupies; GL reads that many whatever a
// level's recorded length says, so a level must hold them all.
inline bool holdsPixels(size_t w, size_t h, size_t bpp, size_t available) {
    return (unsigned __int128)w * h * bpp <= (unsigned __int128)available * 8;
}

// The largest image any codec decodes: a side of 16,384, the context's largest
// texture once it is known (whichever is smaller), and 2^28 pixels. Checked on the
// header's sizes before anything is allocated; false after a log line.
constexpr uint64_t kMaxImageSide = 16384;
constexpr uint64_t kMaxImagePixels = uint64_t(1) << 28;
bool imageSizeAllowed(uint64_t width, uint64_t height, const char* codec);
// The context's largest texture side (0: not known); set by the main thread when the
// context's limits are read, read by decoding workers.
void setContextTextureLimit(int32_t side);

// One checked write that replaces the target, so a failed save never leaves
// half a file where a good one was.
bool writeImageFile(const std::string& path, std::vector<unsigned char>& bytes);

}  // namespace imagecodec
}  // namespace orvel

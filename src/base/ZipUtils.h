// Compressed data helpers: zlib/gzip inflation in memory and from files, and the
// engine's OVZ image container ("OVZ!" plain, "OVZp" scrambled). Buffers handed
// out are malloc'd; the caller frees them. Any thread (the OVZ key state is locked).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace orvel {

class ZipUtils {
public:
    // No output grows past this: it is the size type of orvel::Data.
    static constexpr size_t kMaxInflatedSize = static_cast<size_t>(INT32_MAX);
    static constexpr size_t kDefaultFirstOutputSize = 256 * 1024;

    // zlib or gzip data (the header tells which). Returns the inflated length and a
    // new buffer in *out, or 0 with *out null on any failure, including input that
    // ends before its stream does and output beyond maxOutLength.
    static size_t inflateMemory(const unsigned char* in, size_t inLength, unsigned char** out);
    static size_t inflateMemoryWithSizeHint(const unsigned char* in, size_t inLength, unsigned char** out,
                                            size_t outLengthHint, size_t maxOutLength = kMaxInflatedSize);

    static bool isGZipBuffer(const unsigned char* buffer, size_t length);
    static bool isGZipFile(const std::string& path);
    // Whole gzip file (a plain file reads as it is). -1 with *out null when it cannot
    // be read, is corrupt, ends inside its stream, or inflates past maxOutLength.
    static int32_t inflateGZipFile(const std::string& path, unsigned char** out,
                                   size_t maxOutLength = kMaxInflatedSize);

    static bool isOVZBuffer(const unsigned char* buffer, size_t length);
    static bool isOVZFile(const std::string& path);
    // The header's uncompressed length, or -1 with *out null. Bytes the stream does
    // not fill up to that length are zero. The input is never modified.
    static int32_t inflateOVZBuffer(const unsigned char* buffer, size_t length, unsigned char** out);
    static int32_t inflateOVZFile(const std::string& path, unsigned char** out);

    // Key of "OVZp" payloads; no key is built in.
    static void setOVZKey(uint32_t key1, uint32_t key2, uint32_t key3, uint32_t key4);
    static void setOVZKeyPart(int index, uint32_t value);

private:
    static void unscrambleOVZ(uint32_t* words, size_t count);
};

}  // namespace orvel

// Inflation with an output cap, the gzip file reader and the OVZ container. The
// OVZ key stream is shared by every thread, so it lives behind one mutex.
#include "base/ZipUtils.h"

#include "base/Data.h"
#include "base/FileAccess.h"
#include "base/ResizableBuffer.h"
#include "base/xxtea.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

namespace orvel {

namespace {

constexpr size_t kGZipFirstChunk = 512 * 1024;
constexpr size_t kGZipMinimumSize = 18;    // a 10-byte header and an 8-byte trailer
constexpr size_t kDeflateMaxRatio = 1032;  // no deflate stream inflates further per input byte
constexpr size_t kOVZHeaderSize = 16;
constexpr int kWindowBitsZlib = 15;
constexpr int kWindowBitsZlibOrGzip = 15 + 32;

// OVZ key stream: 1024 words from XXTEA over a zero block; the first 512 payload
// words are all scrambled, after that every 64th.
constexpr size_t kKeyStreamWords = 1024;
constexpr size_t kFullyScrambledWords = 512;
constexpr size_t kScrambleStride = 64;

struct OVZKeyState {
    std::mutex mutex;
    uint32_t key[4] = {0, 0, 0, 0};
    uint32_t stream[kKeyStreamWords] = {};
    bool streamValid = false;
};

OVZKeyState& ovzKey() {
    static OVZKeyState state;
    return state;
}

uint32_t readBE32(const unsigned char* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

uint16_t readBE16(const unsigned char* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// Inflates into a buffer that starts at firstSize and doubles up to maxSize.
// Fails on corrupt data, on input that ends inside the stream (zlib can make no
// more progress) and on output past maxSize.
bool inflateCapped(const unsigned char* in, size_t inLength, int windowBits, size_t firstSize, size_t maxSize,
                   unsigned char** out, size_t* outLength) {
    *out = nullptr;
    *outLength = 0;
    if (!in || inLength > std::numeric_limits<uInt>::max()) return false;
    maxSize = std::min(maxSize, ZipUtils::kMaxInflatedSize);
    size_t size = std::max<size_t>(1, std::min(firstSize, maxSize));
    auto* buffer = static_cast<unsigned char*>(malloc(size));
    if (!buffer) return false;

    z_stream stream{};
    stream.next_in = const_cast<Bytef*>(in);
    stream.avail_in = static_cast<uInt>(inLength);
    stream.next_out = buffer;
    stream.avail_out = static_cast<uInt>(size);
    if (inflateInit2(&stream, windowBits) != Z_OK) {
        free(buffer);
        return false;
    }

    bool ok = false;
    for (;;) {
        int ret = inflate(&stream, Z_NO_FLUSH);
        if (ret == Z_STREAM_END) {
            ok = true;
            break;
        }
        if (ret != Z_OK && ret != Z_BUF_ERROR) break;  // data, memory, dictionary errors
        if (stream.avail_out > 0) break;               // room left but no progress: input ended early
        if (size >= maxSize) {
            // Full at the cap: the stream may still end here without more output.
            unsigned char probe;
            stream.next_out = &probe;
            stream.avail_out = 1;
            ok = inflate(&stream, Z_NO_FLUSH) == Z_STREAM_END && stream.avail_out == 1;
            break;
        }
        size_t newSize = std::min(size * 2, maxSize);
        auto* grown = static_cast<unsigned char*>(realloc(buffer, newSize));
        if (!grown) break;
        buffer = grown;
        stream.next_out = buffer + size;
        stream.avail_out = static_cast<uInt>(newSize - size);
        size = newSize;
    }
    size_t produced = static_cast<size_t>(stream.total_out);
    inflateEnd(&stream);
    if (!ok) {
        free(buffer);
        return false;
    }
    *out = buffer;
    *outLength = produced;
    return true;
}

}  // namespace

size_t ZipUtils::inflateMemory(const unsigned char* in, size_t inLength, unsigned char** out) {
    return inflateMemoryWithSizeHint(in, inLength, out, kDefaultFirstOutputSize);
}

size_t ZipUtils::inflateMemoryWithSizeHint(const unsigned char* in, size_t inLength, unsigned char** out,
                                           size_t outLengthHint, size_t maxOutLength) {
    unsigned char* buffer = nullptr;
    size_t length = 0;
    if (!inflateCapped(in, inLength, kWindowBitsZlibOrGzip, outLengthHint, maxOutLength, &buffer, &length)) {
        if (out) *out = nullptr;
        return 0;
    }
    if (!out) {
        free(buffer);
        return 0;
    }
    *out = buffer;
    return length;
}

bool ZipUtils::inflateMemoryToBuffer(const unsigned char* in, size_t inLength, ResizableBuffer* out,
                                     size_t maxOutLength) {
    if (!out) return false;
    if (!in || inLength > std::numeric_limits<uInt>::max()) {
        out->resize(0);
        return false;
    }
    const size_t cap = std::min(maxOutLength, kMaxInflatedSize);
    size_t size = kDefaultFirstOutputSize;
    if (isGZipBuffer(in, inLength) && inLength >= kGZipMinimumSize) {
        // ISIZE, the length modulo 2^32: only a hint, trusted as far as the input could reach.
        const unsigned char* t = in + inLength - 4;
        size_t stated = uint32_t(t[0]) | (uint32_t(t[1]) << 8) | (uint32_t(t[2]) << 16) | (uint32_t(t[3]) << 24);
        if (stated > 0 && stated <= inLength * kDeflateMaxRatio) size = stated;
    }
    size = std::max<size_t>(1, std::min(size, cap));
    out->resize(size);
    if (!out->buffer()) {
        out->resize(0);
        return false;
    }

    z_stream stream{};
    stream.next_in = const_cast<Bytef*>(in);
    stream.avail_in = static_cast<uInt>(inLength);
    stream.next_out = static_cast<Bytef*>(out->buffer());
    stream.avail_out = static_cast<uInt>(std::min<size_t>(size, std::numeric_limits<uInt>::max()));
    if (inflateInit2(&stream, kWindowBitsZlibOrGzip) != Z_OK) {
        out->resize(0);
        return false;
    }
    bool ok = false;
    for (;;) {
        int ret = inflate(&stream, Z_NO_FLUSH);
        if (ret == Z_STREAM_END) {
            ok = true;
            break;
        }
        if (ret != Z_OK && ret != Z_BUF_ERROR) break;  // data, memory, dictionary errors
        if (stream.avail_out > 0) break;               // room left but no progress: input ended early
        size_t produced = static_cast<size_t>(stream.total_out);
        if (produced >= cap) {
            // Full at the cap: the stream may still end here without more output.
            unsigned char probe;
            stream.next_out = &probe;
            stream.avail_out = 1;
            ok = inflate(&stream, Z_NO_FLUSH) == Z_STREAM_END && stream.avail_out == 1;
            break;
        }
        if (produced >= size) {
            size = std::min(size * 2, cap);
            out->resize(size);
            if (!out->buffer()) break;
        }
        stream.next_out = static_cast<Bytef*>(out->buffer()) + produced;
        stream.avail_out = static_cast<uInt>(std::min<size_t>(size - produced, std::numeric_limits<uInt>::max()));
    }
    size_t produced = static_cast<size_t>(stream.total_out);
    inflateEnd(&stream);
    out->resize(ok ? produced : 0);
    return ok;
}

bool ZipUtils::isGZipBuffer(const unsigned char* buffer, size_t length) {
    return buffer && length > 1 && buffer[0] == 0x1F && buffer[1] == 0x8B;
}

bool ZipUtils::isGZipFile(const std::string& path) {
    Data data = readFileData(path);
    return !data.isNull() && isGZipBuffer(data.getBytes(), static_cast<size_t>(data.getSize()));
}

int32_t ZipUtils::inflateGZipFile(const std::string& path, unsigned char** out, size_t maxOutLength) {
    if (!out) return -1;
    *out = nullptr;
    gzFile file = gzopen(pathForOpen(path).c_str(), "rb");
    if (!file) return -1;

    const size_t cap = std::min(maxOutLength, kMaxInflatedSize);
    size_t size = std::min(kGZipFirstChunk, cap);
    size_t chunk = kGZipFirstChunk;
    auto* buffer = static_cast<unsigned char*>(malloc(std::max<size_t>(size, 1)));
    size_t total = 0;
    size_t want = size;
    bool ok = buffer != nullptr;
    while (ok) {
        if (want == 0) {
            // Full at the cap: anything more makes the file too large.
            unsigned char probe;
            ok = gzread(file, &probe, 1) == 0;
            break;
        }
        int n = gzread(file, buffer + total, static_cast<unsigned>(want));
        if (n < 0) {
            ok = false;
            break;
        }
        total += static_cast<size_t>(n);
        if (static_cast<size_t>(n) < want) break;  // the file is complete
        chunk *= 2;
        size_t grow = std::min(chunk, cap - total);
        if (grow > 0) {
            auto* grown = static_cast<unsigned char*>(realloc(buffer, size + grow));
            if (!grown) {
                ok = false;
                break;
            }
            buffer = grown;
            size += grow;
        }
        want = grow;
    }
    // A stream cut short reads as a short count; zlib then reports Z_BUF_ERROR.
    int err = Z_OK;
    if (ok) gzerror(file, &err);
    int closed = gzclose_r(file);
    if (!ok || err != Z_OK || closed != Z_OK) {
        free(buffer);
        return -1;
    }
    *out = buffer;
    return static_cast<int32_t>(total);
}

bool ZipUtils::isOVZBuffer(const unsigned char* buffer, size_t length) {
    return buffer && length > 15 && buffer[0] == 'O' && buffer[1] == 'V' && buffer[2] == 'Z' &&
           (buffer[3] == '!' || buffer[3] == 'p');
}

bool ZipUtils::isOVZFile(const std::string& path) {
    Data data = readFileData(path);
    return !data.isNull() && isOVZBuffer(data.getBytes(), static_cast<size_t>(data.getSize()));
}

int32_t ZipUtils::inflateOVZBuffer(const unsigned char* buffer, size_t length, unsigned char** out) {
    if (!out) return -1;
    *out = nullptr;
    if (!buffer || length < kOVZHeaderSize) return -1;
    if (buffer[0] != 'O' || buffer[1] != 'V' || buffer[2] != 'Z') return -1;
    uint16_t compression = readBE16(buffer + 4);
    uint16_t version = readBE16(buffer + 6);

    std::vector<unsigned char> unscrambled;
    const unsigned char* bytes = buffer;
    if (buffer[3] == '!') {
        if (version > 2 || compression != 0) return -1;
    } else if (buffer[3] == 'p') {
        if (version != 0 || compression != 0) return -1;
        // Unscramble a copy: the caller's bytes stay as they were.
        unscrambled.assign(buffer, buffer + length);
        size_t count = (length - 12) / 4;
        std::vector<uint32_t> words(count);
        for (size_t i = 0; i < count; ++i) {
            const unsigned char* p = &unscrambled[12 + i * 4];
            words[i] = uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
        }
        unscrambleOVZ(words.data(), count);
        for (size_t i = 0; i < count; ++i) {
            unsigned char* p = &unscrambled[12 + i * 4];
            for (int b = 0; b < 4; ++b) p[b] = static_cast<unsigned char>(words[i] >> (8 * b));
        }
        bytes = unscrambled.data();
    } else {
        return -1;
    }

    uint32_t declared = readBE32(bytes + 12);
    if (declared > kMaxInflatedSize) return -1;
    // Deflate expands at most about 1032:1, so a larger declared length is a forged
    // header; refusing it keeps a tiny file from claiming a huge zero-filled buffer.
    constexpr size_t kMaxDeflateRatio = 1032;
    if (declared > (length - kOVZHeaderSize) * kMaxDeflateRatio + 1024) return -1;
    unsigned char* inflated = nullptr;
    size_t produced = 0;
    // Grow toward the declared length instead of trusting it up front.
    if (!inflateCapped(bytes + kOVZHeaderSize, length - kOVZHeaderSize, kWindowBitsZlib,
                       std::min<size_t>(declared, kDefaultFirstOutputSize), declared, &inflated, &produced)) {
        return -1;
    }
    size_t full = std::max<size_t>(declared, 1);
    auto* result = static_cast<unsigned char*>(realloc(inflated, full));
    if (!result) {
        free(inflated);
        return -1;
    }
    if (produced < declared) memset(result + produced, 0, declared - produced);
    *out = result;
    return static_cast<int32_t>(declared);
}

int32_t ZipUtils::inflateOVZFile(const std::string& path, unsigned char** out) {
    if (!out) return -1;
    *out = nullptr;
    Data data = readFileData(path);
    if (data.isNull()) return -1;
    return inflateOVZBuffer(data.getBytes(), static_cast<size_t>(data.getSize()), out);
}

void ZipUtils::setOVZKey(uint32_t key1, uint32_t key2, uint32_t key3, uint32_t key4) {
    setOVZKeyPart(0, key1);
    setOVZKeyPart(1, key2);
    setOVZKeyPart(2, key3);
    setOVZKeyPart(3, key4);
}

void ZipUtils::setOVZKeyPart(int index, uint32_t value) {
    if (index < 0 || index > 3) return;
    OVZKeyState& state = ovzKey();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.key[index] != value) {
        state.key[index] = value;
        state.streamValid = false;
    }
}

void ZipUtils::unscrambleOVZ(uint32_t* words, size_t count) {
    OVZKeyState& state = ovzKey();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (!state.streamValid) {
        // Always from a zero block, so the stream depends on the key alone.
        std::fill(std::begin(state.stream), std::end(state.stream), 0u);
        xxtea::encipherWords(state.stream, kKeyStreamWords, state.key);
        state.streamValid = true;
    }
    size_t k = 0;
    size_t i = 0;
    for (; i < count && i < kFullyScrambledWords; ++i) {
        words[i] ^= state.stream[k];
        k = (k + 1) % kKeyStreamWords;
    }
    for (; i < count; i += kScrambleStride) {
        words[i] ^= state.stream[k];
        k = (k + 1) % kKeyStreamWords;
    }
}

}  // namespace orvel

// TGA reader over a memory buffer. Every size from the header is computed in
// size_t and checked against the bytes present before it is used. Any thread.
#include "platform/image/Tga.h"

#include "base/Data.h"
#include "base/FileAccess.h"
#include "base/Log.h"
#include "platform/image/ImageCodec.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace orvel {
namespace {

constexpr size_t kHeaderSize = 18;
constexpr uint8_t kTypeIndexed = 1;
constexpr uint8_t kTypeTrueColour = 2;
constexpr uint8_t kTypeGrey = 3;
constexpr uint8_t kTypeRunLength = 10;
// Descriptor bit 5: set when the file stores its top row first.
constexpr uint8_t kTopLeftOrigin = 0x20;
// The low four descriptor bits count the alpha bits of a pixel; only zero or nonzero matters here.
constexpr uint8_t kAlphaBitsMask = 0x0F;
constexpr size_t kMaxImageBytes = 0x7FFFFFFF;  // the size type of Data
constexpr size_t kMaxPacketPixels = 128;

constexpr const char* kLogRunLengthShort =
    "E/image: a run-length TGA image of %u x %u needs at least %zu bytes of pixel data and has %zu: refused\n";

uint32_t readLE16(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8); }

// 24/32-bit TGA pixels are stored BGR(A).
void swapRedBlue(uint8_t* pixel) {
    uint8_t t = pixel[0];
    pixel[0] = pixel[2];
    pixel[2] = t;
}

// TGA keeps 16-bit pixels as A1R5G5B5; GL's 5-5-5-1 layout wants R5G5B5A1.
// Files that declare no alpha bit are opaque whatever the top bit holds.
void convert16BitPixel(uint8_t* pixel, bool hasAlphaBit) {
    // Moves the colour up one bit and puts alpha at the bottom. Opaque red 0xFC00 becomes 0x7C00
    // << 1 | 1 = 0xF801.
    uint32_t v = readLE16(pixel);
    uint32_t alpha = hasAlphaBit ? (v >> 15) : 1;
    uint32_t out = ((v & 0x7FFF) << 1) | alpha;
    pixel[0] = uint8_t(out);
    pixel[1] = uint8_t(out >> 8);
}

// Brings one pixel into the order the renderer expects, in place. Alpha in a 32-bit pixel stays in
// byte 3, and 8-bit pixels pass through unchanged.
void fixPixel(uint8_t* pixel, size_t bytesPerPixel, bool hasAlphaBit) {
    if (bytesPerPixel >= 3) swapRedBlue(pixel);
    else if (bytesPerPixel == 2) convert16BitPixel(pixel, hasAlphaBit);
}

// Zeroed, so imageData is null until pixels exist and freeTga can take a record from any early
// exit.
TgaImage* newRecord() {
    auto* image = static_cast<TgaImage*>(calloc(1, sizeof(TgaImage)));
    return image;
}

// Swaps rows from the outside inwards through one spare row. With 5 rows it swaps 0 with 4 and 1
// with 3, and the middle one stays. If the spare row cannot be allocated, no pixel has moved.
bool flipRows(TgaImage* image, size_t rowBytes) {
    auto* row = static_cast<uint8_t*>(malloc(rowBytes));
    if (!row) return false;
    for (int32_t i = 0; i < image->height / 2; ++i) {
        uint8_t* a = image->imageData + size_t(i) * rowBytes;
        uint8_t* b = image->imageData + size_t(image->height - 1 - i) * rowBytes;
        memcpy(row, a, rowBytes);
        memcpy(a, b, rowBytes);
        memcpy(b, row, rowBytes);
    }
    free(row);
    return true;
}

}  // namespace

// Null means no buffer or no memory for the record. Other failures return a record with a status,
// so the caller must check it and release the record with freeTga. Pixels are copied out, so the
// buffer may go away afterwards.
TgaImage* readTgaBuffer(const uint8_t* buffer, int32_t length) {
    if (!buffer) return nullptr;
    TgaImage* image = newRecord();
    if (!image) return nullptr;
    // Compared as signed numbers, so a negative length is refused before it is turned into size_t.
    if (length < int32_t(kHeaderSize)) {
        image->status = TGA_ERROR_MEMORY;
        return image;
    }
    const size_t size = size_t(length);
    image->type = buffer[2];
    uint32_t width = readLE16(buffer + 12), height = readLE16(buffer + 14);
    image->pixelDepth = buffer[16];
    const uint8_t descriptor = buffer[17];
    image->flipped = (descriptor & kTopLeftOrigin) ? 1 : 0;

    if (image->type == kTypeIndexed) {
        image->status = TGA_ERROR_INDEXED;
        return image;
    }
    if (image->type != kTypeTrueColour && image->type != kTypeGrey && image->type != kTypeRunLength) {
        image->status = TGA_ERROR_UNSUPPORTED;
        return image;
    }
    // The record holds signed 16-bit sizes; only whole-byte depths are readable.
    const uint8_t depth = image->pixelDepth;
    if (width == 0 || height == 0 || width > 0x7FFF || height > 0x7FFF ||
        (depth != 8 && depth != 16 && depth != 24 && depth != 32)) {
        image->status = TGA_ERROR_UNSUPPORTED;
        return image;
    }
    if (!orvel::imagecodec::imageSizeAllowed(width, height, "TGA")) {
        image->status = TGA_ERROR_MEMORY;
        return image;
    }
    image->width = int16_t(width);
    image->height = int16_t(height);

    // Pixels follow the image ID field and any colour map.
    size_t offset = kHeaderSize + buffer[0];
    // A true-colour or grey file may still carry a colour map, which has to be skipped. Entry
    // sizes round up to whole bytes: 256 entries of 24 bits take 768 bytes, and a 15-bit entry
    // takes 2.
    if (buffer[1] != 0) {
        size_t entries = readLE16(buffer + 5);
        size_t entryBytes = (size_t(buffer[7]) + 7) / 8;
        offset += entries * entryBytes;
    }

    const size_t bytesPerPixel = depth / 8;
    const size_t pixelCount = size_t(width) * height;
    const size_t total = pixelCount * bytesPerPixel;
    if (total > kMaxImageBytes) {
        image->status = TGA_ERROR_MEMORY;
        return image;
    }
    const bool hasAlphaBit = (descriptor & kAlphaBitsMask) != 0;

    if (image->type == kTypeTrueColour || image->type == kTypeGrey) {
        // The first half protects the subtraction in the second: the ID field and colour map may
        // claim to end past the buffer.
        if (offset > size || size - offset < total) {
            image->status = TGA_ERROR_READING;
            return image;
        }
        image->imageData = static_cast<uint8_t*>(malloc(total));
        if (!image->imageData) {
            image->status = TGA_ERROR_MEMORY;
            return image;
        }
        memcpy(image->imageData, buffer + offset, total);
        if (bytesPerPixel >= 2) {
            for (size_t i = 0; i < total; i += bytesPerPixel)
                fixPixel(image->imageData + i, bytesPerPixel, hasAlphaBit);
        }
    } else {
        // A packet stores at most 128 pixels and takes its packet byte and at least
        // one pixel: bytes that cannot encode the claimed pixels are refused before
        // those are allocated (a header alone may claim a gigabyte of them).
        const size_t available = offset < size ? size - offset : 0;
        // The packet count is rounded up: 300 pixels of 3 bytes need at least 3 packets of 1 + 3
        // bytes, so 12 bytes.
        const size_t needed = (pixelCount + kMaxPacketPixels - 1) / kMaxPacketPixels * (1 + bytesPerPixel);
        if (available < needed) {
            printErrorLog(kLogRunLengthShort, width, height, needed, available);
            image->status = TGA_ERROR_READING;
            return image;
        }
        // Pixels a short stream leaves unwritten stay zero.
        image->imageData = static_cast<uint8_t*>(calloc(total, 1));
        if (!image->imageData) {
            image->status = TGA_ERROR_MEMORY;
            return image;
        }
        uint8_t* out = image->imageData;
        size_t stored = 0;
        size_t pos = offset;
        // Each turn consumes at least the packet byte, so the loop ends even on damaged data.
        while (stored < pixelCount && pos < size) {
            const uint8_t packet = buffer[pos++];
            // The low seven bits hold the count less one: 0x85 is a run of 6. The count is cut to
            // the pixels still missing, so a packet that runs past the image cannot write past the
            // buffer.
            const size_t count = std::min<size_t>((packet & 0x7F) + 1, pixelCount - stored);
            if (packet & 0x80) {
                if (size - pos < bytesPerPixel) break;
                // Four bytes are enough, as the depth check above allows 32 bits at most.
                uint8_t pixel[4];
                memcpy(pixel, buffer + pos, bytesPerPixel);
                pos += bytesPerPixel;
                // Converted once before it is repeated; the copies need no further work.
                fixPixel(pixel, bytesPerPixel, hasAlphaBit);
                for (size_t i = 0; i < count; ++i, out += bytesPerPixel) memcpy(out, pixel, bytesPerPixel);
                stored += count;
            } else {
                size_t available = (size - pos) / bytesPerPixel;
                // A raw packet may be cut off by the end of the buffer. The whole pixels present
                // are kept, and the shortage then ends the loop.
                size_t take = std::min(count, available);
                memcpy(out, buffer + pos, take * bytesPerPixel);
                for (size_t i = 0; i < take; ++i) fixPixel(out + i * bytesPerPixel, bytesPerPixel, hasAlphaBit);
                out += take * bytesPerPixel;
                pos += take * bytesPerPixel;
                stored += take;
                if (take < count) break;
            }
        }
    }

    // A run-length stream that ended early arrives here too and counts as success, with the rest
    // of its pixels zero.
    image->status = TGA_OK;
    if (image->flipped) {
        // After the swap files of both origins have their bottom row first, and flipped is cleared
        // to say so. If it fails, the record keeps its pixels along with the error status.
        if (flipRows(image, size_t(width) * bytesPerPixel)) image->flipped = 0;
        else image->status = TGA_ERROR_MEMORY;
    }
    return image;
}

// Null also covers a file that could not be read, so a caller has both null and status to check.
TgaImage* readTgaFile(const std::string& path) {
    Data data = readFileData(path);
    if (data.isNull()) return nullptr;
    return readTgaBuffer(data.getBytes(), data.getSize());
}

void convertTgaToGrey(TgaImage* image) {
    // 16-bit pixels hold fewer than three bytes: leave them, as 8-bit ones.
    if (!image || !image->imageData || image->pixelDepth < 24) return;
    const size_t bytesPerPixel = image->pixelDepth / 8;
    const size_t count = size_t(image->width) * size_t(image->height);
    // At least one byte is requested, because malloc(0) may return null and would look like a
    // failure.
    auto* grey = static_cast<uint8_t*>(malloc(count ? count : 1));
    if (!grey) return;
    const uint8_t* p = image->imageData;
    // Weights red, green and blue in the order the reader left them and cuts off the fraction:
    // 200, 100, 50 gives 60 + 59 + 5.5, stored as 124. A fourth byte is skipped, so alpha is lost.
    for (size_t i = 0; i < count; ++i, p += bytesPerPixel)
        grey[i] = uint8_t(int(0.30 * p[0] + 0.59 * p[1] + 0.11 * p[2]));
    free(image->imageData);
    image->imageData = grey;
    // Depth and type change together with the pixels, so initWithTgaData sees an 8-bit grey image,
    // even if the file was run-length coded.
    image->pixelDepth = 8;
    image->type = kTypeGrey;
}

// Accepts null, and a record whose imageData was already taken over by initWithTgaData.
void freeTga(TgaImage* image) {
    if (!image) return;
    free(image->imageData);
    free(image);
}

}  // namespace orvel

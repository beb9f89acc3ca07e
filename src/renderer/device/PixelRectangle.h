// Where a pixel rectangle lies in client memory: the bytes of one pixel of a GL format
// and type, and the rows GL reads for an upload or writes for a read-back at a pixel-store
// state. Plain arithmetic on GL's enum values, no GL call. Any thread.
#pragma once

#include <cstdint>

namespace orvel {
namespace renderer {

// Bytes of one pixel as GL reads or writes it in client memory; 0 when GL does not take
// the pair there.
uint32_t pixelBytes(uint32_t format, uint32_t type);

// GL's pack or unpack state that lays out a rectangle's rows.
struct PixelStore {
    int32_t alignment = 4;  // 1, 2, 4 or 8; GL keeps 4 for any other value
    int32_t rowLength = 0;  // pixels per row; 0 for the rectangle's width
    int32_t skipPixels = 0;
    int32_t skipRows = 0;
};

// The rows of a rectangle, from its start: rowBytes at first, first + stride, ... One
// past the last byte is end(); an empty rectangle has no rows.
struct PixelRows {
    uint64_t first = 0;
    uint64_t rowBytes = 0;
    uint64_t stride = 0;
    uint64_t rows = 0;
    uint64_t end() const { return rows == 0 ? 0 : first + (rows - 1) * stride + rowBytes; }
};

// The rows of a width x height rectangle of pixels of pixelBytes: each row padded to the
// alignment, the last one not. No rows for an empty rectangle or pixels of 0 bytes; false
// when the rectangle's end does not fit 64 bits.
bool pixelRows(int32_t width, int32_t height, uint32_t pixelBytes, const PixelStore& store, PixelRows* rows);

}  // namespace renderer
}  // namespace orvel

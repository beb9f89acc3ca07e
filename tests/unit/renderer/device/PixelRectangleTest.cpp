// The device's pixel-rectangle arithmetic, no GL call: bytes per pixel of GL's formats
// and types, and where each row of a rectangle lies at a pixel-store state. Expected
// values are worked out by hand from GL's rules (rows padded to the alignment, the
// skipped rows and pixels first). The totals are also checked through the WebGL
// binding's table (WebGLPixels.RectangleBytesFollowTheRowLayout).
#include "renderer/device/PixelRectangle.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdint>

using orvel::renderer::PixelRows;
using orvel::renderer::PixelStore;

namespace {

struct FormatCase {
    GLenum format, type;
    uint32_t bytes;  // 0: GL takes no such pixels from client memory
};

// clang-format off
const FormatCase kFormats[] = {
    {GL_ALPHA,           GL_UNSIGNED_BYTE,                  1},
    {GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE,                  2},
    {GL_RGB,             GL_UNSIGNED_BYTE,                  3},
    {GL_BGRA,            GL_UNSIGNED_BYTE,                  4},
    {GL_RG,              GL_HALF_FLOAT,                     4},
    {GL_RGBA,            GL_FLOAT,                          16},
    {GL_RGBA_INTEGER,    GL_UNSIGNED_SHORT,                 8},
    {GL_RGB,             GL_UNSIGNED_SHORT_5_6_5,           2},
    {GL_BGRA,            GL_UNSIGNED_SHORT_1_5_5_5_REV,     2},
    {GL_RGB,             GL_UNSIGNED_BYTE_3_3_2,            1},
    {GL_BGRA,            GL_UNSIGNED_INT_8_8_8_8_REV,       4},
    {GL_DEPTH_STENCIL,   GL_UNSIGNED_INT_24_8,              4},
    {GL_DEPTH_STENCIL,   GL_FLOAT_32_UNSIGNED_INT_24_8_REV, 8},
    {GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT,                 2},
    {GL_RGBA,            GL_BITMAP,                         0},
    {0x1234,             GL_UNSIGNED_BYTE,                  0},
    {GL_RGBA,            0x1234,                            0},
};
// clang-format on

TEST(PixelRectangle, BytesPerPixelOfEachFormatAndType) {
    for (const FormatCase& c : kFormats) {
        SCOPED_TRACE(testing::Message() << "format 0x" << std::hex << c.format << " type 0x" << c.type);
        EXPECT_EQ(orvel::renderer::pixelBytes(c.format, c.type), c.bytes);
    }
}

struct RowsCase {
    const char* what;
    int32_t width, height;
    uint32_t pixelBytes;
    PixelStore store;  // alignment, row length, skip pixels, skip rows
    bool fits;
    PixelRows rows;  // first, row bytes, stride, rows
    uint64_t end;
};

const RowsCase kRows[] = {
    {"3x2 RGB at 4: 9-byte rows 12 apart", 3, 2, 3, {4, 0, 0, 0}, true, {0, 9, 12, 2}, 21},
    {"3x2 RGB at 1: back to back", 3, 2, 3, {1, 0, 0, 0}, true, {0, 9, 9, 2}, 18},
    {"4x3 RGBA in rows of 10 pixels: the 24 bytes between rows are no row's",
     4,
     3,
     4,
     {4, 10, 0, 0},
     true,
     {0, 16, 40, 3},
     96},
    {"2 skipped rows of 32 and 3 skipped pixels come first", 4, 2, 4, {4, 8, 3, 2}, true, {76, 16, 32, 2}, 124},
    {"a row length below the width overlaps the rows", 4, 2, 1, {1, 2, 0, 0}, true, {0, 4, 2, 2}, 6},
    {"negative skips and row length count as none", 3, 2, 3, {4, -7, -5, -5}, true, {0, 9, 12, 2}, 21},
    {"no height: no rows", 5, 0, 4, {4, 0, 0, 0}, true, {}, 0},
    {"negative width: no rows", -3, 2, 4, {4, 0, 0, 0}, true, {}, 0},
    {"pixels of no bytes: no rows", 3, 2, 0, {4, 0, 0, 0}, true, {}, 0},
    {"past 64 bits", 1, INT32_MAX, 16, {8, INT32_MAX, 0, INT32_MAX}, false, {}, 0},
};

TEST(PixelRectangle, RowsFollowThePixelStore) {
    for (const RowsCase& c : kRows) {
        SCOPED_TRACE(c.what);
        PixelRows rows{1, 2, 3, 4};
        EXPECT_EQ(orvel::renderer::pixelRows(c.width, c.height, c.pixelBytes, c.store, &rows), c.fits);
        EXPECT_EQ(rows.first, c.rows.first);
        EXPECT_EQ(rows.rowBytes, c.rows.rowBytes);
        EXPECT_EQ(rows.stride, c.rows.stride);
        EXPECT_EQ(rows.rows, c.rows.rows);
        EXPECT_EQ(rows.end(), c.end);
    }
}

}  // namespace

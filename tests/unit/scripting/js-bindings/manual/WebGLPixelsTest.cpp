// The WebGL binding's pixel arithmetic on its own, with no script engine and no GL
// call: bytes per pixel, the bytes a rectangle covers at a pixel-store state, and the
// alignment an upload gets. Expected values are worked out by hand from GL's rules:
// each row but the last padded to the alignment, the skipped rows and pixels first.
#include "scripting/js-bindings/manual/jsb_webgl_pixels.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdint>

using jsb_webgl::PixelStore;

namespace {

struct FormatCase {
    GLenum format, type;
    bool baseFormat;
    int32_t readBytes, uploadBytes;  // 0: the call does not take the pair
};

// clang-format off
const FormatCase kFormats[] = {
    {GL_ALPHA,           GL_UNSIGNED_BYTE,          true,  1,  1},
    {GL_LUMINANCE,       GL_UNSIGNED_BYTE,          true,  1,  1},
    {GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE,          true,  2,  2},
    {GL_RGB,             GL_UNSIGNED_BYTE,          true,  3,  3},
    {GL_RGBA,            GL_UNSIGNED_BYTE,          true,  4,  4},
    {GL_RGB,             GL_UNSIGNED_SHORT_5_6_5,   true,  2,  2},
    {GL_RGBA,            GL_UNSIGNED_SHORT_4_4_4_4, true,  2,  2},
    {GL_RGBA,            GL_UNSIGNED_SHORT_5_5_5_1, true,  2,  2},
    {GL_ALPHA,           GL_FLOAT,                  true,  4,  0},
    {GL_RGB,             GL_FLOAT,                  true,  12, 0},
    {GL_RGBA,            GL_FLOAT,                  true,  16, 0},
    {GL_RGBA,            GL_UNSIGNED_SHORT,         true,  0,  0},
    {GL_BGRA,            GL_UNSIGNED_BYTE,          false, 0,  0},
    {GL_DEPTH_COMPONENT, GL_UNSIGNED_BYTE,          false, 0,  0},
};
// clang-format on

TEST(WebGLPixels, BytesPerPixelOfEachFormatAndType) {
    for (const FormatCase& c : kFormats) {
        SCOPED_TRACE(testing::Message() << "format 0x" << std::hex << c.format << " type 0x" << c.type);
        EXPECT_EQ(jsb_webgl::isBaseFormat(c.format), c.baseFormat);
        EXPECT_EQ(jsb_webgl::readPixelsBytesPerPixel(c.format, c.type), c.readBytes);
        EXPECT_EQ(jsb_webgl::uploadBytesPerPixel(c.format, c.type), c.uploadBytes);
    }
}

struct RectangleCase {
    const char* what;
    int32_t width, height, pixelBytes;
    PixelStore store;  // alignment, row length, skip pixels, skip rows
    bool fits;
    uint64_t bytes;
};

const RectangleCase kRectangles[] = {
    {"3x2 RGB at 4: a 9-byte row padded to 12, the last row not", 3, 2, 3, {4, 0, 0, 0}, true, 21},
    {"3x2 RGB at 1: no padding", 3, 2, 3, {1, 0, 0, 0}, true, 18},
    {"3x2 RGB at 8: rows of 16", 3, 2, 3, {8, 0, 0, 0}, true, 25},
    {"1x1 RGBA at 8: one unpadded row", 1, 1, 4, {8, 0, 0, 0}, true, 4},
    {"1x3 ALPHA at 4: 1-byte rows padded to 4", 1, 3, 1, {4, 0, 0, 0}, true, 9},
    {"5x3 LUMINANCE at 2: rows of 6", 5, 3, 1, {2, 0, 0, 0}, true, 17},
    {"3x3 565 at 4: 6-byte rows padded to 8", 3, 3, 2, {4, 0, 0, 0}, true, 22},
    {"2x2 4444 at 4: 4-byte rows need nothing", 2, 2, 2, {4, 0, 0, 0}, true, 8},
    {"3x2 RGBA float at 8: 48-byte rows", 3, 2, 16, {8, 0, 0, 0}, true, 96},
    {"alignment 3 counts as 4", 3, 2, 3, {3, 0, 0, 0}, true, 21},
    {"alignment 0 counts as 4", 3, 2, 3, {0, 0, 0, 0}, true, 21},
    {"row length 10 sets the stride: 40 + 16", 4, 2, 4, {4, 10, 0, 0}, true, 56},
    {"3 skipped rows of 32 and 2 skipped pixels: 4 * 32 + 6 * 4", 4, 2, 4, {4, 8, 2, 3}, true, 152},
    {"negative skips count as none", 3, 2, 3, {4, 0, -5, -5}, true, 21},
    {"no width: nothing", 0, 5, 4, {4, 0, 0, 0}, true, 0},
    {"no height: nothing", 5, 0, 4, {4, 0, 0, 0}, true, 0},
    {"negative width: nothing", -3, 2, 4, {4, 0, 0, 0}, true, 0},
    {"over 64 bits", INT32_MAX, INT32_MAX, 16, {8, 0, 0, 0}, false, 0},
    {"row length over 64 bits", 1, INT32_MAX, 16, {8, INT32_MAX, 0, INT32_MAX}, false, 0},
};

TEST(WebGLPixels, RectangleBytesFollowTheRowLayout) {
    for (const RectangleCase& c : kRectangles) {
        SCOPED_TRACE(c.what);
        uint64_t bytes = 12345;
        EXPECT_EQ(jsb_webgl::rectangleBytes(c.width, c.height, c.pixelBytes, c.store, &bytes), c.fits);
        EXPECT_EQ(bytes, c.bytes);
    }
}

struct AlignmentCase {
    int32_t width;
    GLenum format;
    int32_t alignment;  // the largest of 8, 4, 2, 1 dividing the row's bytes
};

// clang-format off
const AlignmentCase kAlignments[] = {
    {2, GL_RGBA, 8},  {1, GL_RGBA, 4},  {0, GL_RGBA, 8},
    {3, GL_RGB, 1},   {2, GL_RGB, 2},   {4, GL_RGB, 4},   {8, GL_RGB, 8},
    {3, GL_LUMINANCE_ALPHA, 2}, {4, GL_LUMINANCE_ALPHA, 8},
    {5, GL_ALPHA, 1}, {6, GL_LUMINANCE, 2}, {16, GL_LUMINANCE, 8},
};
// clang-format on

TEST(WebGLPixels, UploadAlignmentIsTheLargestDividingTheRow) {
    for (const AlignmentCase& c : kAlignments) {
        SCOPED_TRACE(testing::Message() << c.width << " pixels of format 0x" << std::hex << c.format);
        EXPECT_EQ(jsb_webgl::unpackAlignmentFor(c.width, c.format), c.alignment);
    }
    for (int32_t a : {1, 2, 4, 8}) EXPECT_TRUE(jsb_webgl::isAlignment(a)) << a;
    for (int32_t a : {0, 3, 16, -4}) EXPECT_FALSE(jsb_webgl::isAlignment(a)) << a;
}

}  // namespace

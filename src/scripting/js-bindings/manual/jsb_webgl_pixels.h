// Pixel rectangles of the WebGL binding's uploads and read-backs: bytes per pixel of a
// format and type, the bytes GL touches for a rectangle at a pixel-store state, and the
// unpack alignment chosen for an upload. Plain arithmetic on GL's enum values (no GL
// call, no script engine), so tests of any layer reach it. Any thread.
#pragma once

#include "renderer/device/PixelRectangle.h"

#include <cstdint>

namespace jsb_webgl {

// Colour components of a base format (GL_ALPHA .. GL_LUMINANCE_ALPHA); 0 for others.
int32_t componentCount(uint32_t format);

// The base formats WebGL uploads and copies take.
bool isBaseFormat(uint32_t format);

// GL_UNSIGNED_SHORT_4_4_4_4, _5_5_5_1 and _5_6_5: a whole pixel in 2 bytes.
bool isPackedType(uint32_t type);

// Bytes per pixel, 0 for a format and type GL does not take there: readPixels also
// takes GL_FLOAT; uploads take GL_UNSIGNED_BYTE and the packed types.
int32_t readPixelsBytesPerPixel(uint32_t format, uint32_t type);
int32_t uploadBytesPerPixel(uint32_t format, uint32_t type);

// GL's pack or unpack state that lays out the rows of a rectangle (the device's).
using PixelStore = orvel::renderer::PixelStore;

// Bytes GL touches for a width x height rectangle: every row but the last padded to
// the alignment, the last one unpadded; 0 for an empty rectangle. False when the
// count does not fit 64 bits. The device's row layout (renderer::pixelRows).
bool rectangleBytes(int32_t width, int32_t height, int32_t pixelBytes, const PixelStore& store, uint64_t* bytes);

// The unpack alignment an upload gets when the script names none: the largest of 8,
// 4, 2 and 1 that divides the row, counted as width times 4 for GL_RGBA, 3 for GL_RGB,
// 2 for GL_LUMINANCE_ALPHA and 1 for any other format.
int32_t unpackAlignmentFor(int32_t width, uint32_t format);

// The alignments GL takes.
bool isAlignment(int32_t alignment);

}  // namespace jsb_webgl

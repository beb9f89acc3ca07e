// Pixel-rectangle arithmetic of the device (see the header). Any thread.
#include "renderer/device/PixelRectangle.h"

// GL's enum values only; nothing here calls GL.
#include <GL/glew.h>

namespace orvel {
namespace renderer {

namespace {

// Turns a GL format and type into a pixel size, and a rectangle with its pixel-store state into
// the byte offsets of its rows. The size is components times bytes per component, a fixed number
// for packed types, or 0 when the format or type is not listed. pixelRows takes that size from its
// caller, so an unlisted pair becomes a rectangle without rows. The functions work on their
// arguments alone and share no state.
uint32_t formatComponents(uint32_t format) {
    switch (format) {
        case GL_RED:
        case GL_GREEN:
        case GL_BLUE:
        case GL_ALPHA:
        case GL_LUMINANCE:
        case GL_RED_INTEGER:
        case GL_GREEN_INTEGER:
        case GL_BLUE_INTEGER:
        case GL_DEPTH_COMPONENT:
        case GL_STENCIL_INDEX:
        case GL_DEPTH_STENCIL: return 1;
        case GL_LUMINANCE_ALPHA:
        case GL_RG:
        case GL_RG_INTEGER: return 2;
        case GL_RGB:
        case GL_BGR:
        case GL_RGB_INTEGER:
        case GL_BGR_INTEGER: return 3;
        case GL_RGBA:
        case GL_BGRA:
        case GL_RGBA_INTEGER:
        case GL_BGRA_INTEGER: return 4;
        default: return 0;
    }
}

bool isAlignment(int32_t a) { return a == 1 || a == 2 || a == 4 || a == 8; }

// Keeps a negative skip from turning into a huge unsigned offset; it counts as 0.
uint64_t nonNegative(int32_t value) { return value > 0 ? static_cast<uint64_t>(value) : 0; }

}  // namespace

uint32_t pixelBytes(uint32_t format, uint32_t type) {
    const uint32_t components = formatComponents(format);
    // An unlisted format gives 0 even with a packed type, whose cases below never look at the
    // component count.
    if (components == 0) return 0;
    switch (type) {
        case GL_BYTE:
        case GL_UNSIGNED_BYTE: return components;
        case GL_SHORT:
        case GL_UNSIGNED_SHORT:
        case GL_HALF_FLOAT:
        case GL_HALF_FLOAT_OES: return components * 2;
        case GL_INT:
        case GL_UNSIGNED_INT:
        case GL_FLOAT: return components * 4;
        // Packed types: a whole pixel in one value.
        case GL_UNSIGNED_BYTE_3_3_2:
        case GL_UNSIGNED_BYTE_2_3_3_REV: return 1;
        case GL_UNSIGNED_SHORT_5_6_5:
        case GL_UNSIGNED_SHORT_5_6_5_REV:
        case GL_UNSIGNED_SHORT_4_4_4_4:
        case GL_UNSIGNED_SHORT_4_4_4_4_REV:
        case GL_UNSIGNED_SHORT_5_5_5_1:
        case GL_UNSIGNED_SHORT_1_5_5_5_REV: return 2;
        case GL_UNSIGNED_INT_24_8:
        case GL_UNSIGNED_INT_8_8_8_8:
        case GL_UNSIGNED_INT_8_8_8_8_REV:
        case GL_UNSIGNED_INT_10_10_10_2:
        case GL_UNSIGNED_INT_2_10_10_10_REV:
        case GL_UNSIGNED_INT_10F_11F_11F_REV:
        case GL_UNSIGNED_INT_5_9_9_9_REV: return 4;
        // Two 32-bit words: a float depth, then a word whose low 8 bits are the stencil.
        case GL_FLOAT_32_UNSIGNED_INT_24_8_REV: return 8;
        default: return 0;
    }
}

bool pixelRows(int32_t width, int32_t height, uint32_t pixelBytes, const PixelStore& store, PixelRows* rows) {
    *rows = PixelRows();
    if (width <= 0 || height <= 0 || pixelBytes == 0) return true;  // GL refuses or touches nothing
    const uint64_t alignment = static_cast<uint64_t>(isAlignment(store.alignment) ? store.alignment : 4);
    // rowLength only spaces the rows; width decides how many bytes of each are touched. For 3
    // pixels of 3 bytes at alignment 4 and no rowLength, rowBytes is 9 and stride is (9 + 3) / 4 *
    // 4 = 12.
    const uint64_t rowPixels = store.rowLength > 0 ? nonNegative(store.rowLength) : nonNegative(width);
    // Below 2^31 pixels of below 2^32 bytes: none of these overflow.
    const uint64_t stride = (rowPixels * pixelBytes + alignment - 1) / alignment * alignment;
    const uint64_t rowBytes = nonNegative(width) * pixelBytes;
    const uint64_t skipped = nonNegative(store.skipPixels) * pixelBytes;
    uint64_t first = 0;
    uint64_t last = 0;
    uint64_t end = 0;
    // Two such rows without skips give first 0, last 12 and end 21, not 24. Large skips can push
    // the end past 64 bits; the caller then gets false and the empty rows set on entry.
    if (__builtin_mul_overflow(nonNegative(store.skipRows), stride, &first) ||
        __builtin_add_overflow(first, skipped, &first) ||
        __builtin_mul_overflow(nonNegative(height) - 1, stride, &last) || __builtin_add_overflow(first, last, &end) ||
        __builtin_add_overflow(end, rowBytes, &end)) {
        return false;
    }
    *rows = {first, rowBytes, stride, nonNegative(height)};
    return true;
}

}  // namespace renderer
}  // namespace orvel

// Pixel-rectangle arithmetic of the WebGL binding (see the header). Any thread.
#include "scripting/js-bindings/manual/jsb_webgl_pixels.h"

// GL's enum values only; nothing here calls GL.
#include <GL/glew.h>

namespace jsb_webgl {

// A format outside the five gives 0, which the byte counts below pass on as "GL does not take this
// here".
int32_t componentCount(uint32_t format) {
    switch (format) {
        case GL_ALPHA:
        case GL_LUMINANCE: return 1;
        case GL_LUMINANCE_ALPHA: return 2;
        case GL_RGB: return 3;
        case GL_RGBA: return 4;
        default: return 0;
    }
}

bool isBaseFormat(uint32_t f) {
    return f == GL_ALPHA || f == GL_RGB || f == GL_RGBA || f == GL_LUMINANCE || f == GL_LUMINANCE_ALPHA;
}

bool isPackedType(uint32_t type) {
    return type == GL_UNSIGNED_SHORT_4_4_4_4 || type == GL_UNSIGNED_SHORT_5_5_5_1 || type == GL_UNSIGNED_SHORT_5_6_5;
}

int32_t readPixelsBytesPerPixel(uint32_t format, uint32_t type) {
    // Tested before the type's own size, since a packed type holds the whole pixel in 2 bytes
    // whatever the component count; the format is not looked at here.
    if (isPackedType(type)) return 2;
    if (type == GL_UNSIGNED_BYTE) return componentCount(format);
    // Four bytes per float, so GL_RGBA gives 16 and an unknown format stays 0.
    if (type == GL_FLOAT) return 4 * componentCount(format);
    return 0;
}

int32_t uploadBytesPerPixel(uint32_t format, uint32_t type) {
    if (isPackedType(type)) return 2;
    if (type == GL_UNSIGNED_BYTE) return componentCount(format);
    return 0;
}

// A zero or negative pixelBytes counts as 0 bytes per pixel. The byte count is written even when
// the answer is false, so callers test the answer before using it.
bool rectangleBytes(int32_t width, int32_t height, int32_t pixelBytes, const PixelStore& store, uint64_t* bytes) {
    orvel::renderer::PixelRows rows;
    const bool fits =
        orvel::renderer::pixelRows(width, height, pixelBytes > 0 ? static_cast<uint32_t>(pixelBytes) : 0, store, &rows);
    *bytes = rows.end();
    return fits;
}

int32_t unpackAlignmentFor(int32_t width, uint32_t format) {
    const int32_t pixelBytes = format == GL_RGBA ? 4 : format == GL_RGB ? 3 : format == GL_LUMINANCE_ALPHA ? 2 : 1;
    // Widened first, because a large width times 4 can overflow 32 bits. Width 6 in GL_RGB makes a
    // row of 18 bytes and gives 2; width 5 in GL_LUMINANCE gives 1.
    const int64_t row = static_cast<int64_t>(width) * pixelBytes;
    return row % 8 == 0 ? 8 : row % 4 == 0 ? 4 : row % 2 == 0 ? 2 : 1;
}

bool isAlignment(int32_t a) { return a == 1 || a == 2 || a == 4 || a == 8; }

}  // namespace jsb_webgl

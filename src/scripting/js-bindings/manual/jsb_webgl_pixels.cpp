// Pixel-rectangle arithmetic of the WebGL binding (see the header). Any thread.
#include "scripting/js-bindings/manual/jsb_webgl_pixels.h"

// GL's enum values only; nothing here calls GL.
#include <GL/glew.h>

namespace jsb_webgl {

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
    if (isPackedType(type)) return 2;
    if (type == GL_UNSIGNED_BYTE) return componentCount(format);
    if (type == GL_FLOAT) return 4 * componentCount(format);
    return 0;
}

int32_t uploadBytesPerPixel(uint32_t format, uint32_t type) {
    if (isPackedType(type)) return 2;
    if (type == GL_UNSIGNED_BYTE) return componentCount(format);
    return 0;
}

bool rectangleBytes(int32_t width, int32_t height, int32_t pixelBytes, const PixelStore& store, uint64_t* bytes) {
    *bytes = 0;
    if (width <= 0 || height <= 0) return true;  // GL refuses or reads nothing
    const uint64_t alignment = static_cast<uint64_t>(isAlignment(store.alignment) ? store.alignment : 4);
    const uint64_t rowPixels = static_cast<uint64_t>(store.rowLength > 0 ? store.rowLength : width);
    const uint64_t rowBytes = rowPixels * static_cast<uint64_t>(pixelBytes);
    const uint64_t stride = (rowBytes + alignment - 1) / alignment * alignment;
    const uint64_t rows =
        static_cast<uint64_t>(store.skipRows > 0 ? store.skipRows : 0) + static_cast<uint64_t>(height) - 1;
    const uint64_t last =
        (static_cast<uint64_t>(store.skipPixels > 0 ? store.skipPixels : 0) + static_cast<uint64_t>(width)) *
        static_cast<uint64_t>(pixelBytes);
    uint64_t total = 0;
    if (__builtin_mul_overflow(rows, stride, &total) || __builtin_add_overflow(total, last, &total)) return false;
    *bytes = total;
    return true;
}

int32_t unpackAlignmentFor(int32_t width, uint32_t format) {
    const int32_t pixelBytes = format == GL_RGBA ? 4 : format == GL_RGB ? 3 : format == GL_LUMINANCE_ALPHA ? 2 : 1;
    const int64_t row = static_cast<int64_t>(width) * pixelBytes;
    return row % 8 == 0 ? 8 : row % 4 == 0 ? 4 : row % 2 == 0 ? 2 : 1;
}

bool isAlignment(int32_t a) { return a == 1 || a == 2 || a == 4 || a == 8; }

}  // namespace jsb_webgl

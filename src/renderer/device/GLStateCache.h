// The GL state cache shared by the graphics device and the WebGL binding: buffer,
// vertex-array, texture-unit, attribute-array and unpack state, so redundant GL calls
// are skipped, plus the two WebGL unpack options applied to pixels before an upload.
// Main thread only; plain process-wide data like the GL context it mirrors.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvel {
namespace glstate {

// WebGL pixel-store names that desktop GL lacks; they never reach GL.
constexpr uint32_t UNPACK_FLIP_Y_WEBGL = 0x9240;
constexpr uint32_t UNPACK_PREMULTIPLY_ALPHA_WEBGL = 0x9241;
constexpr uint32_t UNPACK_COLORSPACE_CONVERSION_WEBGL = 0x9243;

constexpr uint32_t kMaxTextureUnits = 32;
constexpr uint32_t kMaxVertexAttributes = 16;

struct TextureBinding {
    uint32_t target;
    uint32_t name;
};

struct VertexAttribPointerInfo {
    uint32_t index;
    int32_t buffer;  // the cached array-buffer binding when the pointer was set
    int32_t size;
    uint32_t type;
    bool normalized;
    int32_t stride;
    const void* pointer;
};

// Bindings. GL_ARRAY_BUFFER and GL_ELEMENT_ARRAY_BUFFER binds are skipped when the
// name is already bound; other targets pass straight to GL.
void bindBuffer(uint32_t target, uint32_t name);
void bindVertexArray(uint32_t name);
// Forgets a cached array or element binding of any deleted name, then deletes.
void deleteBuffers(int32_t count, const uint32_t* names);
void activeTexture(uint32_t unit);
void bindTexture(uint32_t target, uint32_t name);
void bindFramebuffer(uint32_t target, uint32_t name);
void viewport(int32_t x, int32_t y, int32_t width, int32_t height);
void scissor(int32_t x, int32_t y, int32_t width, int32_t height);

// Attribute arrays 0 to 15; a higher index does nothing at all.
void enableVertexAttribArray(uint32_t index);
void disableVertexAttribArray(uint32_t index);
void vertexAttribPointer(uint32_t index, int32_t size, uint32_t type, bool normalized, int32_t stride,
                         const void* pointer);

// The WebGL options are kept here; GL_UNPACK_ALIGNMENT is filtered; the rest pass on.
void pixelStorei(uint32_t name, int32_t value);
bool isFlipY();
bool isPremultiplyAlpha();

// Applies flipY and premultiplyAlpha in place to width x height pixels of format
// (GL_RGB, GL_RGBA, GL_LUMINANCE, GL_LUMINANCE_ALPHA; others are left alone). Rows are
// laid out at the cached unpack alignment. Data shorter than byteCount implies, or
// null data, is left untouched.
void prepareImageData(uint32_t format, uint32_t width, uint32_t height, size_t byteCount, uint8_t* data);

// Cached bindings; -1 when nothing is recorded.
int32_t getBoundArrayBuffer();
int32_t getBoundElementArrayBuffer();
int32_t getBoundVertexArray();
int32_t getUnpackAlignment();
uint32_t getActiveUnit();
// The unit's record; a unit of 32 or more gives {0, 0}.
TextureBinding getTextureBinding(uint32_t unit);
// The record of an enabled array below 16, else null.
const VertexAttribPointerInfo* getVertexAttribPointer(uint32_t index);
// Bytes of one vertex over the enabled arrays that point into the bound array buffer.
size_t getVertexDataSize();

// Forgets the buffer, vertex-array, alignment and attribute state and the WebGL
// options. Texture units and the active unit stay. No GL call.
void reset();

}  // namespace glstate
}  // namespace orvel

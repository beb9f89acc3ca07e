// The GL state cache shared by the graphics device and the WebGL binding: the one owner
// of what is bound (buffers, vertex array, program, frame buffer, texture units) and of
// the attribute-array and unpack state, so redundant GL calls are skipped and the two
// never disagree, plus the two WebGL unpack options applied to pixels before an upload.
// Every bind and every delete of those objects goes through here, never straight to GL.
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

// Bindings: a bind of what is already bound is skipped. Buffers: GL_ARRAY_BUFFER and
// GL_ELEMENT_ARRAY_BUFFER are cached, other targets pass straight to GL.
void bindBuffer(uint32_t target, uint32_t name);
void bindVertexArray(uint32_t name);
// Forgets a cached array or element binding of any deleted name, then deletes.
void deleteBuffers(int32_t count, const uint32_t* names);
// Units from GL_TEXTURE0 to GL_TEXTURE0 + 31 are cached; any other unit reaches GL and
// leaves the active unit unknown until the next cached one.
void activeTexture(uint32_t unit);
// Binds on the active unit.
void bindTexture(uint32_t target, uint32_t name);
// Makes the unit (an index, 0 for GL_TEXTURE0) active when it is not, then binds on it.
void bindTextureOnUnit(uint32_t unit, uint32_t target, uint32_t name);
// A deleted texture that is bound leaves its units bound to 0, as GL does.
void deleteTextures(int32_t count, const uint32_t* names);
// GL_FRAMEBUFFER is cached; GL_READ_FRAMEBUFFER or GL_DRAW_FRAMEBUFFER binds reach GL
// and leave the cached binding unknown.
void bindFramebuffer(uint32_t target, uint32_t name);
// A deleted frame buffer that is bound leaves frame buffer 0 bound, as GL does.
void deleteFramebuffers(int32_t count, const uint32_t* names);
void useProgram(uint32_t name);
// Deleting the program in use leaves the cached one unknown, so the next use reaches GL.
void deleteProgram(uint32_t name);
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
int32_t getBoundFramebuffer();
int32_t getCurrentProgram();
int32_t getUnpackAlignment();
// The cached active unit's index; kUnknownUnit after a unit the cache does not hold.
constexpr uint32_t kUnknownUnit = UINT32_MAX;
uint32_t getActiveUnit();
// The unit's record; {0, 0} when it is not known (a unit of 32 or more, or after reset).
TextureBinding getTextureBinding(uint32_t unit);
// Bit i set while attribute array i (below 16) is enabled.
uint32_t getEnabledVertexAttribArrays();
// The record of an enabled array below 16, else null.
const VertexAttribPointerInfo* getVertexAttribPointer(uint32_t index);
// Bytes of one vertex over the enabled arrays that point into the bound array buffer.
size_t getVertexDataSize();

// Forgets everything bound, the alignment, the attribute pointers and the WebGL
// options, so the next call of each kind reaches GL: for a new GL context, a relaunch,
// or GL state changed behind the cache. Its only GL calls disable every attribute
// array, so none is left reading a buffer deleted since.
void reset();

}  // namespace glstate
}  // namespace orvel

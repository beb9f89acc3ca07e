// GL state cache: remembers what went through it so repeated binds are dropped, and
// applies the WebGL flip and premultiply options to pixel data. Main thread only.
#include "renderer/device/GLStateCache.h"

#include "renderer/device/GLFunctions.h"

#include <GL/glew.h>

#include <algorithm>
#include <array>
#include <memory>

namespace orvel {
namespace glstate {

namespace {

// Outside the range of names GL normally hands out, so comparing it with a requested name fails
// and the bind goes through. The getters return it as is, so their callers must expect -1 as well
// as 0, which means "nothing bound".
constexpr int32_t kUnknown = -1;

// Target 0 is no GL target: the unit's binding is not known, so the next bind reaches GL.
constexpr TextureBinding kUnknownBinding = {0, 0};

// Each slot holds this, index 0 included, until vertexAttribPointer writes it. Size 0 makes an
// array that is enabled but never given a pointer add nothing in getVertexDataSize.
const VertexAttribPointerInfo kInitialPointer = {0, 0, 0, GL_UNSIGNED_BYTE, false, 0, nullptr};

// Mirrors GL only as long as state changes go through these functions; a direct GL call would
// leave a stale entry and a later bind could be dropped wrongly.
struct Cache {
    int32_t arrayBuffer = kUnknown;
    int32_t elementBuffer = kUnknown;
    int32_t vertexArray = kUnknown;
    int32_t framebuffer = kUnknown;
    int32_t program = kUnknown;
    int32_t unpackAlignment = kUnknown;
    // One bit per attribute index, so kMaxVertexAttributes must not exceed 32.
    uint32_t enabledAttributes = 0;
    // Either kUnknownUnit or below kMaxTextureUnits; bindTexture indexes units with it and checks
    // only for the former.
    uint32_t activeUnit = kUnknownUnit;
    bool flipY = false;
    bool premultiplyAlpha = false;
    std::array<TextureBinding, kMaxTextureUnits> units;
    std::array<VertexAttribPointerInfo, kMaxVertexAttributes> pointers;

    Cache() {
        units.fill(kUnknownBinding);
        pointers.fill(kInitialPointer);
    }
};

Cache cache;

// [alpha][value] -> value premultiplied by alpha, rounded up; built on first use.
std::unique_ptr<uint8_t[]> premultiplyTable;

// Rounding up keeps any nonzero product at 1 or more: alpha 128 and value 100 give (12800 + 254) /
// 255 = 51, where truncation would give 50. Alpha 255 returns the value unchanged and alpha 0
// returns 0.
const uint8_t* getPremultiplyTable() {
    if (!premultiplyTable) {
        premultiplyTable.reset(new uint8_t[256 * 256]);
        for (uint32_t a = 0; a < 256; ++a) {
            for (uint32_t v = 0; v < 256; ++v)
                premultiplyTable[a * 256 + v] = static_cast<uint8_t>((a * v + 254) / 255);
        }
    }
    return premultiplyTable.get();
}

// Bytes per pixel that the format alone implies, 0 for formats left alone.
uint32_t bytesPerPixel(uint32_t format) {
    switch (format) {
        case GL_RGB: return 3;
        case GL_RGBA: return 4;
        case GL_LUMINANCE: return 1;
        case GL_LUMINANCE_ALPHA: return 2;
        default: return 0;
    }
}

// True when the product fits in size_t; on false, out holds a wrapped value and must not be used.
bool mulSize(size_t a, size_t b, size_t* out) { return !__builtin_mul_overflow(a, b, out); }

}  // namespace

// Only the array and element array targets are remembered; a bind to another target reaches GL
// every time.
void bindBuffer(uint32_t target, uint32_t name) {
    int32_t* cached = nullptr;
    if (target == GL_ARRAY_BUFFER) cached = &cache.arrayBuffer;
    else if (target == GL_ELEMENT_ARRAY_BUFFER) cached = &cache.elementBuffer;
    if (cached) {
        if (*cached == static_cast<int32_t>(name)) return;
        *cached = static_cast<int32_t>(name);
    }
    gl::fn.BindBuffer(target, name);
}

void bindVertexArray(uint32_t name) {
    if (cache.vertexArray == static_cast<int32_t>(name)) return;
    cache.vertexArray = static_cast<int32_t>(name);
    gl::fn.BindVertexArray(name);
}

// GL may hand out a deleted name again. Forgetting it here lets the first bind of the new buffer
// through instead of being mistaken for a repeat.
void deleteBuffers(int32_t count, const uint32_t* names) {
    if (count <= 0 || !names) return;
    for (int32_t i = 0; i < count; ++i) {
        int32_t name = static_cast<int32_t>(names[i]);
        if (name == cache.arrayBuffer) cache.arrayBuffer = kUnknown;
        else if (name == cache.elementBuffer) cache.elementBuffer = kUnknown;
    }
    gl::fn.DeleteBuffers(count, names);
}

void activeTexture(uint32_t unit) {
    uint32_t index = unit - GL_TEXTURE0;
    // The subtraction is unsigned, so a value below GL_TEXTURE0 wraps to a huge index and lands
    // here too. GL still gets the call, and bindTexture stops caching until a tracked unit is
    // selected.
    if (index >= kMaxTextureUnits) {
        cache.activeUnit = kUnknownUnit;
        gl::fn.ActiveTexture(unit);
        return;
    }
    if (cache.activeUnit == index) return;
    cache.activeUnit = index;
    gl::fn.ActiveTexture(unit);
}

void bindTexture(uint32_t target, uint32_t name) {
    if (cache.activeUnit == kUnknownUnit) {
        gl::fn.BindTexture(target, name);
        return;
    }
    // GL keeps one binding per target on a unit, but only the latest pair is kept here. Binding 2D
    // texture 5, then cube map 7, then 2D texture 5 again sends all three calls, which is
    // redundant but correct.
    TextureBinding& bound = cache.units[cache.activeUnit];
    if (bound.target == target && bound.name == name) return;
    bound = {target, name};
    gl::fn.BindTexture(target, name);
}

// On a cache hit the active unit stays as it was, so callers must not assume that this unit is
// active afterwards.
void bindTextureOnUnit(uint32_t unit, uint32_t target, uint32_t name) {
    if (unit < kMaxTextureUnits) {
        const TextureBinding& bound = cache.units[unit];
        if (bound.target == target && bound.name == name) return;
    }
    activeTexture(GL_TEXTURE0 + unit);
    bindTexture(target, name);
}

void deleteTextures(int32_t count, const uint32_t* names) {
    if (count <= 0 || !names) return;
    for (int32_t i = 0; i < count; ++i) {
        if (names[i] == 0) continue;
        for (TextureBinding& bound : cache.units) {
            // GL reverts a deleted texture's binding to 0 on the units of the current context. The
            // target is kept, so binding 0 to it next is dropped as a repeat.
            if (bound.target != 0 && bound.name == names[i]) bound.name = 0;
        }
    }
    gl::fn.DeleteTextures(count, names);
}

void bindFramebuffer(uint32_t target, uint32_t name) {
    if (target != GL_FRAMEBUFFER) {
        // GL_FRAMEBUFFER sets the draw and read bindings together, while other targets may split
        // them. One field can't describe a split, so the next GL_FRAMEBUFFER bind must reach GL.
        cache.framebuffer = kUnknown;
        gl::fn.BindFramebuffer(target, name);
        return;
    }
    if (cache.framebuffer == static_cast<int32_t>(name)) return;
    cache.framebuffer = static_cast<int32_t>(name);
    gl::fn.BindFramebuffer(target, name);
}

void deleteFramebuffers(int32_t count, const uint32_t* names) {
    if (count <= 0 || !names) return;
    for (int32_t i = 0; i < count; ++i) {
        // Deleting the bound framebuffer makes GL fall back to framebuffer 0, so that is recorded
        // as known state.
        if (names[i] != 0 && static_cast<int32_t>(names[i]) == cache.framebuffer) cache.framebuffer = 0;
    }
    gl::fn.DeleteFramebuffers(count, names);
}

void useProgram(uint32_t name) {
    if (cache.program == static_cast<int32_t>(name)) return;
    cache.program = static_cast<int32_t>(name);
    gl::fn.UseProgram(name);
}

void deleteProgram(uint32_t name) {
    // GL keeps a deleted program in use until another replaces it, so the binding is not 0.
    // Marking it unknown sends the next useProgram through, even if the name has been reused.
    if (name != 0 && static_cast<int32_t>(name) == cache.program) cache.program = kUnknown;
    gl::fn.DeleteProgram(name);
}

// Viewport and scissor are not cached; each call reaches GL.
void viewport(int32_t x, int32_t y, int32_t width, int32_t height) { gl::fn.Viewport(x, y, width, height); }

void scissor(int32_t x, int32_t y, int32_t width, int32_t height) { gl::fn.Scissor(x, y, width, height); }

// An index beyond the tracked range is ignored and never reaches GL, unlike an untracked texture
// unit, which is passed on.
void enableVertexAttribArray(uint32_t index) {
    if (index >= kMaxVertexAttributes) return;
    uint32_t bit = 1u << index;
    if (cache.enabledAttributes & bit) return;
    cache.enabledAttributes |= bit;
    gl::fn.EnableVertexAttribArray(index);
}

void disableVertexAttribArray(uint32_t index) {
    if (index >= kMaxVertexAttributes) return;
    uint32_t bit = 1u << index;
    if (!(cache.enabledAttributes & bit)) return;
    gl::fn.DisableVertexAttribArray(index);
    cache.enabledAttributes &= ~bit;
}

void vertexAttribPointer(uint32_t index, int32_t size, uint32_t type, bool normalized, int32_t stride,
                         const void* pointer) {
    if (index >= kMaxVertexAttributes) return;
    // GL ties the attribute to the array buffer bound at this moment, so that name is stored with
    // it; later binds don't change it. The GL call itself is never dropped.
    cache.pointers[index] = {index, cache.arrayBuffer, size, type, normalized, stride, pointer};
    gl::fn.VertexAttribPointer(index, size, type, normalized ? GL_TRUE : GL_FALSE, stride, pointer);
}

// The WebGL options exist only in the cache, for prepareImageData to apply, because native GL has
// no such parameters.
void pixelStorei(uint32_t name, int32_t value) {
    switch (name) {
        case UNPACK_FLIP_Y_WEBGL: cache.flipY = value != 0; return;
        case UNPACK_PREMULTIPLY_ALPHA_WEBGL: cache.premultiplyAlpha = value != 0; return;
        case UNPACK_COLORSPACE_CONVERSION_WEBGL: return;
        case GL_UNPACK_ALIGNMENT:
            if (cache.unpackAlignment == value) return;
            gl::fn.PixelStorei(name, value);
            cache.unpackAlignment = value;
            return;
        default: gl::fn.PixelStorei(name, value); return;
    }
}

bool isFlipY() { return cache.flipY; }
bool isPremultiplyAlpha() { return cache.premultiplyAlpha; }

// Changes the caller's pixels in place, so running it twice on the same data flips it back and
// premultiplies it twice. The component type isn't passed: data must have 8-bit components. Null
// data, unhandled formats and buffers that are too short are left untouched.
void prepareImageData(uint32_t format, uint32_t width, uint32_t height, size_t byteCount, uint8_t* data) {
    if (!data || (!cache.flipY && !cache.premultiplyAlpha)) return;
    uint32_t pixelBytes = bytesPerPixel(format);
    if (pixelBytes == 0 || width == 0 || height == 0) return;

    // Rows start at the unpack alignment, as GL will read them.
    size_t alignment = 1;
    if (cache.unpackAlignment == 2 || cache.unpackAlignment == 4 || cache.unpackAlignment == 8) {
        alignment = static_cast<size_t>(cache.unpackAlignment);
    }
    size_t rowBytes = static_cast<size_t>(width) * pixelBytes;
    // Rounds up to the alignment: 3 RGB pixels are 9 bytes, and with alignment 4 the stride is 12.
    size_t stride = (rowBytes + alignment - 1) / alignment * alignment;
    size_t needed = 0;
    // The last row needs no padding: two such rows need 12 + 9 = 21 bytes, not 24. A size that
    // overflows is rejected before any pixel is touched.
    if (!mulSize(stride, height - 1, &needed) || __builtin_add_overflow(needed, rowBytes, &needed)) return;
    if (byteCount < needed) return;

    if (cache.flipY) {
        // Stops at half the height, since going further would swap the rows back; with an odd
        // height the middle row stays put. Padding bytes are not moved.
        for (uint32_t i = 0; i < height / 2; ++i) {
            uint8_t* top = data + stride * i;
            uint8_t* bottom = data + stride * (height - 1 - i);
            std::swap_ranges(top, top + rowBytes, bottom);
        }
    }
    // Formats without alpha have nothing to multiply by. The alpha byte itself is kept.
    if (cache.premultiplyAlpha && (format == GL_RGBA || format == GL_LUMINANCE_ALPHA)) {
        const uint8_t* table = getPremultiplyTable();
        for (uint32_t row = 0; row < height; ++row) {
            uint8_t* p = data + stride * row;
            uint8_t* end = p + rowBytes;
            if (format == GL_RGBA) {
                for (; p < end; p += 4) {
                    const uint8_t* alphaRow = table + p[3] * 256;
                    p[0] = alphaRow[p[0]];
                    p[1] = alphaRow[p[1]];
                    p[2] = alphaRow[p[2]];
                }
            } else {
                for (; p < end; p += 2) p[0] = table[p[1] * 256 + p[0]];
            }
        }
    }
}

int32_t getBoundArrayBuffer() { return cache.arrayBuffer; }
int32_t getBoundElementArrayBuffer() { return cache.elementBuffer; }
int32_t getBoundVertexArray() { return cache.vertexArray; }
int32_t getBoundFramebuffer() { return cache.framebuffer; }
int32_t getCurrentProgram() { return cache.program; }
int32_t getUnpackAlignment() { return cache.unpackAlignment; }
uint32_t getActiveUnit() { return cache.activeUnit; }

TextureBinding getTextureBinding(uint32_t unit) {
    if (unit >= kMaxTextureUnits) return {0, 0};
    return cache.units[unit];
}

uint32_t getEnabledVertexAttribArrays() { return cache.enabledAttributes; }

// Null for an index out of range or a disabled array. Otherwise it points into the cache, so later
// vertexAttribPointer and reset calls change what the caller sees.
const VertexAttribPointerInfo* getVertexAttribPointer(uint32_t index) {
    if (index >= kMaxVertexAttributes || !(cache.enabledAttributes & (1u << index))) return nullptr;
    return &cache.pointers[index];
}

// Bytes of one vertex, without stride padding, summed over enabled arrays sourced from the
// currently bound array buffer. Three floats plus four unsigned bytes give 12 + 4 = 16. Types not
// listed count as 0.
size_t getVertexDataSize() {
    size_t total = 0;
    for (uint32_t i = 0; i < kMaxVertexAttributes; ++i) {
        if (!(cache.enabledAttributes & (1u << i))) continue;
        const VertexAttribPointerInfo& info = cache.pointers[i];
        if (info.buffer != cache.arrayBuffer) continue;
        size_t componentBytes = 0;
        switch (info.type) {
            case GL_BYTE:
            case GL_UNSIGNED_BYTE: componentBytes = 1; break;
            case GL_SHORT:
            case GL_UNSIGNED_SHORT: componentBytes = 2; break;
            case GL_FLOAT: componentBytes = 4; break;
            default: break;
        }
        if (info.size > 0) total += static_cast<size_t>(info.size) * componentBytes;
    }
    return total;
}

void reset() {
    // Arrays left enabled may point into buffers deleted since (the last game's, after
    // a relaunch): GL would read them as client memory. Off for real, so the cache's
    // mask is GL's and every array is enabled again by the draw that feeds it.
    for (uint32_t i = 0; i < kMaxVertexAttributes; ++i) gl::fn.DisableVertexAttribArray(i);
    // GL's own bindings are not touched; forgetting them makes the next bind of each kind go
    // through. The premultiply table survives, as its contents depend on no state.
    cache.arrayBuffer = kUnknown;
    cache.elementBuffer = kUnknown;
    cache.vertexArray = kUnknown;
    cache.framebuffer = kUnknown;
    cache.program = kUnknown;
    cache.unpackAlignment = kUnknown;
    cache.enabledAttributes = 0;
    cache.pointers.fill(kInitialPointer);
    cache.units.fill(kUnknownBinding);
    cache.activeUnit = kUnknownUnit;
    cache.flipY = false;
    cache.premultiplyAlpha = false;
}

}  // namespace glstate
}  // namespace orvel

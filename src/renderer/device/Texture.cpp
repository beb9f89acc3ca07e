// Texture defaults, the filter mapping and GL texture deletion. Main thread only.
#include "renderer/device/Texture.h"

#include "base/Log.h"
#include "renderer/device/GLFunctions.h"
#include "renderer/device/GLStateCache.h"

#include <GL/glew.h>

namespace orvel {
namespace renderer {

namespace {
// Gives device textures their common defaults, turns filter codes into GL minification filters and
// deletes the GL texture at the end of life. init() fills in the fields but creates no GL object;
// a derived class does that and stores the name in _glID, which the destructor hands to the state
// cache for deletion.
constexpr char kUnknownFilter[] = "W/renderer (106): Unknown filter: %u\n";
constexpr char kUnknownMipFilter[] = "W/renderer (112): Unknown mipFilter: %u\n";
constexpr char kInvalidTexture[] = "E/renderer (68): Invalid texture: %p\n";
}  // namespace

Texture::~Texture() {
    // Without a GL name there is nothing to delete, for example when init() was never called or
    // failed.
    if (_glID == 0) {
        printDebugLog(kInvalidTexture, static_cast<void*>(this));
        return;
    }
    glstate::deleteTextures(1, &_glID);
    _glID = 0;
}

// Leaves _glID untouched, so a repeated init can keep the GL texture it already has.
bool Texture::init(DeviceGraphics* device) {
    if (!device) return false;
    _device = device;
    _target = 0xFFFFFFFFu;
    _width = 4;
    _height = 4;
    _hasMipmap = false;
    _compressed = false;
    _anisotropy = 1;
    _minFilter = kFilterLinear;
    _magFilter = kFilterLinear;
    _mipFilter = kFilterLinear;
    _wrapS = GL_REPEAT;
    _wrapT = GL_REPEAT;
    return true;
}

uint32_t Texture::glFilter(uint8_t filter, uint8_t mipFilter) {
    bool known = true;
    if (filter > kFilterLinear) {
        printDebugLog(kUnknownFilter, static_cast<unsigned>(filter));
        known = false;
    }
    // The code for no mip filter is 255, above the valid range, so it has to be excepted before
    // the range test.
    if (mipFilter != kMipFilterNone && mipFilter > kFilterLinear) {
        printDebugLog(kUnknownMipFilter, static_cast<unsigned>(mipFilter));
        known = false;
    }
    // One bad code discards both, but the choice between mipmapped and plain filtering survives:
    // filter 7 with mip filter 255 gives GL_LINEAR.
    if (!known) return mipFilter == kMipFilterNone ? GL_LINEAR : GL_LINEAR_MIPMAP_LINEAR;

    if (filter == kFilterNearest) {
        if (mipFilter == kMipFilterNone) return GL_NEAREST;
        // The first part of the GL name is the filter within a level, the last part the filter
        // between levels.
        return mipFilter == kFilterNearest ? GL_NEAREST_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_LINEAR;
    }
    if (mipFilter == kMipFilterNone) return GL_LINEAR;
    return mipFilter == kFilterNearest ? GL_LINEAR_MIPMAP_NEAREST : GL_LINEAR_MIPMAP_LINEAR;
}

}  // namespace renderer
}  // namespace orvel

// 2D texture uploads: every level goes through the unpack options of the state cache,
// and data shorter than the rectangle needs is refused before GL sees it.
// Main thread only.
#include "renderer/device/Texture2D.h"

#include "base/Log.h"
#include "renderer/device/DeviceGraphics.h"
#include "renderer/device/GLFunctions.h"
#include "renderer/device/GLStateCache.h"
#include "renderer/device/PixelRectangle.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstddef>

namespace orvel {
namespace renderer {

namespace {
// Creates 2D textures and fills them with whole mip levels or rectangles. init() makes the GL
// texture and goes through update(), which copies the options, uploads each image as one level,
// sets filters and wraps, and may generate mipmaps. Each public upload binds the texture on unit
// 0, works on that binding, then calls restoreUnit0(). The private upload methods and
// applySamplingParameters() rely on the texture being bound already. Uncompressed data is measured
// against its rectangle before GL reads it.
constexpr char kInvalidMipmap[] = "E/renderer (86): texture-2d mipmap is invalid, should have a 1x1 mipmap.\n";
constexpr char kNpotWrap[] = "W/renderer (270): WebGL1 doesn't support all wrap modes with NPOT textures\n";
constexpr char kNpotMipmap[] = "W/renderer (278): NPOT textures do not support mipmap filter\n";
constexpr char kNotCreated[] = "E/renderer: The texture (%p) has no GL texture; call init first\n";
constexpr char kUnknownPixelFormat[] = "E/renderer: Unknown texture pixel format 0x%x with type 0x%x\n";
constexpr char kDataTooShort[] = "E/renderer: Texture data is too short: %u bytes for %ux%u, %zu needed\n";

// Mip levels past this are 1 x 1 anyway; it also keeps shifts defined.
constexpr uint32_t kMaxLevelShift = 16;

// Subtracting 1 flips the lowest set bit and those below it, so a single-bit value leaves nothing
// in common: 8 & 7 is 0, while 6 & 5 is 4. Zero would pass that test and is excluded first.
bool isPowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Halves the size once per level, rounding down but not below 1: a size of 5 gives 5, 2, 1, 1. A
// size of 0 stays 0 at every level.
uint16_t levelSize(uint16_t size, size_t level) {
    if (level == 0 || size == 0) return size;
    uint32_t s = level < kMaxLevelShift ? static_cast<uint32_t>(size) >> level : 0;
    return static_cast<uint16_t>(std::max<uint32_t>(s, 1));
}

// Picks the largest unpack alignment GL accepts that divides the row size, so the rows need no
// padding. bpp counts bits: 3 pixels of 16 bits make 6 bytes and give 2, while 3 pixels of 32 bits
// make 12 bytes and give 4. When the alignment is not to be computed, or bpp is unknown, 1 fits
// rows of every length.
int32_t rowAlignment(bool computed, uint16_t width, uint8_t bpp) {
    if (!computed || bpp == 0) return 1;
    size_t rowBytes = static_cast<size_t>(width) * bpp / 8;
    if (rowBytes % 8 == 0) return 8;
    if (rowBytes % 4 == 0) return 4;
    if (rowBytes % 2 == 0) return 2;
    return 1;
}

// True when length covers width x height pixels at the alignment; logs otherwise.
bool checkDataLength(uint32_t format, uint32_t type, uint16_t width, uint16_t height, int32_t alignment,
                     uint32_t length) {
    uint32_t bytes = pixelBytes(format, type);
    // A size of zero marks a format and type pair whose length cannot be worked out, so the upload
    // is refused.
    if (bytes == 0) {
        printDebugLog(kUnknownPixelFormat, format, type);
        return false;
    }
    PixelStore store;
    // The length must be measured with the same alignment the upload sets, because GL steps from
    // row to row by it.
    store.alignment = alignment;
    PixelRows rows;
    pixelRows(width, height, bytes, store, &rows);  // at most 2^16 rows of 2^19 bytes: fits
    const size_t needed = static_cast<size_t>(rows.end());
    if (length < needed) {
        printDebugLog(kDataTooShort, length, static_cast<unsigned>(width), static_cast<unsigned>(height), needed);
        return false;
    }
    return true;
}

}  // namespace

bool Texture2D::init(DeviceGraphics* device, const Options& options) {
    // Runs first because it resets the fields to defaults, including the target, which the next
    // line replaces.
    if (!Texture::init(device)) return false;
    _target = GL_TEXTURE_2D;
    // A second init reuses the GL texture rather than leaking it.
    if (_glID == 0) gl::fn.GenTextures(1, &_glID);
    if (options.images.empty()) {
        // An image with null data makes update() run its loop once for level 0, and GL then
        // allocates storage with undefined contents. The options are const, so the entry goes into
        // a copy.
        Options withStorage = options;
        withStorage.images.push_back(Image{});
        update(withStorage);
    } else {
        update(options);
    }
    return true;
}

// The fields are taken over before the check for a GL texture, so they change even when nothing is
// uploaded. With an empty image list no level is uploaded, and just the sampling parameters and
// possible mipmap generation remain.
void Texture2D::update(const Options& options) {
    _width = options.width;
    _height = options.height;
    _anisotropy = options.anisotropy;
    _minFilter = options.minFilter;
    _magFilter = options.magFilter;
    _mipFilter = options.mipFilter;
    _wrapS = options.wrapS;
    _wrapT = options.wrapT;
    _glFormat = options.glFormat;
    _glInternalFormat = options.glInternalFormat;
    _glType = options.glType;
    _compressed = options.compressed;
    _bpp = options.bpp;
    _hasMipmap = options.hasMipmap;

    if (_glID == 0) {
        printDebugLog(kNotCreated, static_cast<void*>(this));
        return;
    }

    bool genMipmap = _hasMipmap;
    size_t imageCount = options.images.size();
    if (imageCount > 1) {
        // The caller supplied the smaller levels, and generating them would overwrite those
        // images.
        genMipmap = false;
        uint32_t largest = std::max(_width, _height);
        // The last level should be 1 on its longer side: a size of 8 needs 4 images, as 8 >> 3 is
        // 1, while 3 images end at 2. A mismatch is just logged, and the upload goes on.
        uint32_t last = imageCount - 1 < kMaxLevelShift ? largest >> (imageCount - 1) : 0;
        if (last != 1) printDebugLog(kInvalidMipmap);
    }
    bool pot = isPowerOfTwo(_width) && isPowerOfTwo(_height);

    // Uploads, parameters and mipmap generation below all act on the texture bound to the active
    // unit, so this binding must hold until restoreUnit0().
    glstate::bindTextureOnUnit(0, GL_TEXTURE_2D, _glID);
    for (size_t i = 0; i < imageCount; ++i) {
        ImageOption option;
        option.data = options.images[i].data;
        option.length = options.images[i].length;
        option.level = static_cast<uint32_t>(i);
        // GL levels are never smaller than 1 x 1.
        option.width = levelSize(_width, i);
        option.height = levelSize(_height, i);
        option.flipY = options.flipY;
        option.premultiplyAlpha = options.premultiplyAlpha;
        uploadImage(option);
    }
    applySamplingParameters();
    // GL derives the smaller levels from level 0, so this has to follow the upload loop. Sizes
    // that are not powers of two are left with level 0 alone, which fits the mip filter being
    // dropped for them in applySamplingParameters().
    if (pot && genMipmap) {
        gl::fn.Hint(GL_GENERATE_MIPMAP_HINT, GL_NICEST);
        gl::fn.GenerateMipmap(GL_TEXTURE_2D);
    }
    restoreUnit0();
}

// Replaces one level and leaves the stored size, formats and sampling parameters as they are. The
// data is read in the format and type of the last update().
void Texture2D::updateImage(const ImageOption& option) {
    if (_glID == 0) {
        printDebugLog(kNotCreated, static_cast<void*>(this));
        return;
    }
    glstate::bindTextureOnUnit(0, GL_TEXTURE_2D, _glID);
    uploadImage(option);
    restoreUnit0();
}

void Texture2D::updateSubImage(const SubImageOption& option) {
    if (_glID == 0) {
        printDebugLog(kNotCreated, static_cast<void*>(this));
        return;
    }
    glstate::bindTextureOnUnit(0, GL_TEXTURE_2D, _glID);
    uploadSubImage(option);
    restoreUnit0();
}

// Specifies a whole level, storage included. Expects the texture to be bound on the active unit.
void Texture2D::uploadImage(const ImageOption& option) {
    int32_t alignment = rowAlignment(_hasMipmap && !_compressed, option.width, _bpp);
    // Null data just allocates storage, so there is no length to check. Compressed data is stored
    // in blocks, and its length does not follow from bytes per pixel.
    if (option.data && !_compressed &&
        !checkDataLength(_glFormat, _glType, option.width, option.height, alignment, option.length)) {
        return;
    }
    // Unpack settings outlive an upload, so every upload sets all three again rather than inherit
    // those of the one before.
    glstate::pixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    glstate::pixelStorei(glstate::UNPACK_FLIP_Y_WEBGL, option.flipY);
    glstate::pixelStorei(glstate::UNPACK_PREMULTIPLY_ALPHA_WEBGL, option.premultiplyAlpha);
    glstate::prepareImageData(_glFormat, option.width, option.height, option.length, option.data);
    GLint level = static_cast<GLint>(option.level);
    if (_compressed) {
        gl::fn.CompressedTexImage2D(GL_TEXTURE_2D, level, _glInternalFormat, option.width, option.height, 0,
                                    static_cast<GLsizei>(option.length), option.data);
    } else {
        gl::fn.TexImage2D(GL_TEXTURE_2D, level, static_cast<GLint>(_glInternalFormat), option.width, option.height, 0,
                          _glFormat, _glType, option.data);
    }
}

// Overwrites a rectangle of a level that already has storage, since GL cannot create the level
// through these calls. The rectangle must lie within the level.
void Texture2D::uploadSubImage(const SubImageOption& option) {
    int32_t alignment = rowAlignment(!_hasMipmap && !_compressed, option.width, _bpp);
    if (option.data && !_compressed &&
        !checkDataLength(_glFormat, _glType, option.width, option.height, alignment, option.length)) {
        return;
    }
    glstate::pixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    glstate::pixelStorei(glstate::UNPACK_FLIP_Y_WEBGL, option.flipY);
    glstate::pixelStorei(glstate::UNPACK_PREMULTIPLY_ALPHA_WEBGL, option.premultiplyAlpha);
    glstate::prepareImageData(_glFormat, option.width, option.height, option.length, option.data);
    if (_compressed) {
        gl::fn.CompressedTexSubImage2D(GL_TEXTURE_2D, option.level, option.x, option.y, option.width, option.height,
                                       _glFormat, static_cast<GLsizei>(option.length), option.data);
    } else {
        gl::fn.TexSubImage2D(GL_TEXTURE_2D, option.level, option.x, option.y, option.width, option.height, _glFormat,
                             _glType, option.data);
    }
}

void Texture2D::applySamplingParameters() {
    bool pot = isPowerOfTwo(_width) && isPowerOfTwo(_height);
    // Sizes such as 100 x 64 are limited to clamped wraps. Both wraps are overwritten in the
    // fields too, so these match what GL is given.
    if (!pot && (_wrapS != GL_CLAMP_TO_EDGE || _wrapT != GL_CLAMP_TO_EDGE)) {
        printDebugLog(kNpotWrap);
        _wrapS = GL_CLAMP_TO_EDGE;
        _wrapT = GL_CLAMP_TO_EDGE;
    }
    // A mipmapped filter on a texture without mipmaps would leave it incomplete in GL, so the mip
    // filter counts only with _hasMipmap. The change stays local and _mipFilter keeps the
    // requested code.
    uint8_t mip = _hasMipmap ? _mipFilter : kMipFilterNone;
    if (!pot && mip != kMipFilterNone) {
        printDebugLog(kNpotMipmap);
        mip = kMipFilterNone;
    }
    gl::fn.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(glFilter(_minFilter, mip)));
    gl::fn.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER,
                         static_cast<GLint>(glFilter(_magFilter, kMipFilterNone)));
    gl::fn.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, _wrapS);
    gl::fn.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, _wrapT);
}

// Ends the borrowing of unit 0: the device is asked to restore that unit, and without a device the
// 2D texture is simply unbound.
void Texture2D::restoreUnit0() {
    if (_device) {
        _device->restoreTexture(0);
    } else {
        glstate::bindTexture(GL_TEXTURE_2D, 0);
    }
}

}  // namespace renderer
}  // namespace orvel

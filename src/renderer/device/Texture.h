// Base of the device's textures: size, formats, filters and wraps, and the records
// that describe uploads. Main thread only.
#pragma once

#include "renderer/device/RenderTarget.h"
#include "renderer/device/ResourceEnums.h"

#include <cstdint>
#include <vector>

namespace orvel {
namespace renderer {

class DeviceGraphics;

class Texture : public RenderTarget {
public:
    // Filter codes: 0 nearest, 1 linear; mip filter 255 means none.
    static constexpr uint8_t kFilterNearest = 0;
    static constexpr uint8_t kFilterLinear = 1;
    static constexpr uint8_t kMipFilterNone = 255;

    // One mip level's pixels; the data is borrowed and may be rewritten in place by the
    // flip and premultiply options.
    struct Image {
        uint8_t* data = nullptr;
        uint32_t length = 0;
    };

    struct Options {
        std::vector<Image> images;  // entry i is mip level i
        int32_t anisotropy = 1;
        uint32_t glInternalFormat = pixel::kRgba;
        uint32_t glFormat = pixel::kRgb;
        uint32_t glType = pixel::kUnsignedByte;
        uint16_t width = 4;
        uint16_t height = 4;
        uint8_t bpp = 0;
        uint16_t wrapS = wrap::kClampToEdge;
        uint16_t wrapT = wrap::kClampToEdge;
        uint8_t minFilter = 1;
        uint8_t magFilter = 1;
        uint8_t mipFilter = 1;
        bool hasMipmap = false;
        bool flipY = false;
        bool premultiplyAlpha = false;
        bool compressed = false;
    };

    struct ImageOption {
        uint8_t* data = nullptr;
        uint32_t length = 0;
        uint32_t level = 0;
        uint16_t width = 0;
        uint16_t height = 0;
        bool flipY = false;
        bool premultiplyAlpha = false;
    };

    struct SubImageOption {
        uint32_t length = 0;
        uint16_t x = 0;
        uint16_t y = 0;
        uint16_t width = 0;
        uint16_t height = 0;
        uint8_t* data = nullptr;
        uint8_t level = 0;
        bool flipY = false;
        bool premultiplyAlpha = false;
    };

    Texture() = default;
    // Deletes the GL texture.
    ~Texture() override;

    // False when device is null; otherwise the defaults of a new texture.
    bool init(DeviceGraphics* device);

    uint16_t getWidth() const { return _width; }
    uint16_t getHeight() const { return _height; }
    uint32_t getTarget() const { return _target; }
    bool isAlphaAtlas() const { return _alphaAtlas; }
    void setAlphaAtlas(bool alphaAtlas) { _alphaAtlas = alphaAtlas; }

    // GL minification filter for a filter code and a mip-filter code.
    static uint32_t glFilter(uint8_t filter, uint8_t mipFilter);

protected:
    DeviceGraphics* _device = nullptr;
    int32_t _anisotropy = 1;  // kept, never passed to GL
    uint32_t _target = 0;
    uint16_t _wrapS = wrap::kRepeat;
    uint16_t _wrapT = wrap::kRepeat;
    uint16_t _width = 4;
    uint16_t _height = 4;
    uint8_t _bpp = 0;
    uint8_t _minFilter = 1;
    uint8_t _magFilter = 1;
    uint8_t _mipFilter = 1;
    uint32_t _glInternalFormat = 0;
    uint32_t _glFormat = 0;
    uint32_t _glType = 0;
    bool _hasMipmap = false;
    bool _compressed = false;
    bool _alphaAtlas = false;
};

}  // namespace renderer
}  // namespace orvel

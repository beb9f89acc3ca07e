// GL render buffer: off-screen storage for depth, stencil or colour attachments.
// Main thread only.
#pragma once

#include "renderer/device/RenderTarget.h"
#include "renderer/device/ResourceEnums.h"

#include <cstdint>

namespace orvel {
namespace renderer {

class DeviceGraphics;

class RenderBuffer : public RenderTarget {
public:
    RenderBuffer() = default;
    // Deletes the GL render buffer.
    ~RenderBuffer() override;

    // A new autoreleased render buffer, or null.
    static RenderBuffer* create(DeviceGraphics* device, uint32_t format, uint16_t width, uint16_t height);

    // Allocates the storage; the render buffer bound before stays bound.
    bool init(DeviceGraphics* device, uint32_t format, uint16_t width, uint16_t height);

    uint32_t getFormat() const { return _format; }
    uint16_t getWidth() const { return _width; }
    uint16_t getHeight() const { return _height; }

private:
    DeviceGraphics* _device = nullptr;
    uint32_t _format = pixel::kRgba4;
    uint16_t _width = 0;
    uint16_t _height = 0;
};

}  // namespace renderer
}  // namespace orvel

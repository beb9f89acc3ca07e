// GL frame buffer: the colour, depth and stencil targets that the device attaches
// when it binds the frame buffer. Main thread only.
#pragma once

#include "base/RefPtr.h"
#include "renderer/device/GraphicsHandle.h"
#include "renderer/device/RenderTarget.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvel {
namespace renderer {

class DeviceGraphics;

class FrameBuffer : public GraphicsHandle {
public:
    // Colour slots beyond this are refused; GL has no attachment past COLOR_ATTACHMENT15.
    static constexpr size_t kMaxColorSlots = 16;

    FrameBuffer() = default;
    ~FrameBuffer() override;

    // Stores the size and creates the GL frame buffer; nothing is bound or attached.
    bool init(DeviceGraphics* device, uint16_t width, uint16_t height);

    void setColorBuffer(RenderTarget* target, size_t index);
    void setColorBuffers(const std::vector<RenderTarget*>& targets);
    void setDepthBuffer(RenderTarget* target);
    void setStencilBuffer(RenderTarget* target);
    // Held, not attached.
    void setDepthStencilBuffer(RenderTarget* target);

    const std::vector<RefPtr<RenderTarget>>& getColorBuffers() const { return _colorBuffers; }
    RenderTarget* getDepthBuffer() const { return _depthBuffer.get(); }
    RenderTarget* getStencilBuffer() const { return _stencilBuffer.get(); }
    RenderTarget* getDepthStencilBuffer() const { return _depthStencilBuffer.get(); }

    uint16_t getWidth() const { return _width; }
    uint16_t getHeight() const { return _height; }

    // Releases every target and deletes the GL frame buffer.
    void destroy();

private:
    DeviceGraphics* _device = nullptr;
    std::vector<RefPtr<RenderTarget>> _colorBuffers;
    RefPtr<RenderTarget> _depthBuffer;
    RefPtr<RenderTarget> _stencilBuffer;
    RefPtr<RenderTarget> _depthStencilBuffer;
    uint16_t _width = 0;
    uint16_t _height = 0;
};

}  // namespace renderer
}  // namespace orvel

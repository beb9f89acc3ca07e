// Frame buffer targets: retained while attached to this frame buffer.
// Main thread only.
#include "renderer/device/FrameBuffer.h"

#include "base/Log.h"
#include "renderer/device/GLFunctions.h"
#include "renderer/device/GLStateCache.h"
#include "renderer/device/RenderTarget.h"

namespace orvel {
namespace renderer {

namespace {
constexpr char kColorSlotTooHigh[] = "E/renderer: Colour buffer index %zu is too high (at most %zu)\n";
}  // namespace

FrameBuffer::~FrameBuffer() { destroy(); }

bool FrameBuffer::init(DeviceGraphics* device, uint16_t width, uint16_t height) {
    _device = device;
    _width = width;
    _height = height;
    // A second init reuses the GL frame buffer rather than leaking it.
    if (_glID == 0) gl::fn.GenFramebuffers(1, &_glID);
    return true;
}

void FrameBuffer::setColorBuffer(RenderTarget* target, size_t index) {
    if (index >= kMaxColorSlots) {
        printDebugLog(kColorSlotTooHigh, index, kMaxColorSlots - 1);
        return;
    }
    if (index >= _colorBuffers.size()) _colorBuffers.resize(index + 1);
    _colorBuffers[index] = target;
}

void FrameBuffer::setColorBuffers(const std::vector<RenderTarget*>& targets) {
    // The new ones are held before the old ones go: a target in both lists stays alive.
    _colorBuffers = std::vector<RefPtr<RenderTarget>>(targets.begin(), targets.end());
}

void FrameBuffer::setDepthBuffer(RenderTarget* target) { _depthBuffer = target; }
void FrameBuffer::setStencilBuffer(RenderTarget* target) { _stencilBuffer = target; }
void FrameBuffer::setDepthStencilBuffer(RenderTarget* target) { _depthStencilBuffer = target; }

void FrameBuffer::destroy() {
    _colorBuffers.clear();
    _depthBuffer.reset();
    _stencilBuffer.reset();
    _depthStencilBuffer.reset();
    if (_glID != 0) {
        glstate::deleteFramebuffers(1, &_glID);
        _glID = 0;
    }
}

}  // namespace renderer
}  // namespace orvel

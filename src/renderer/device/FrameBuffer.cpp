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

void replace(RenderTarget*& slot, RenderTarget* target) {
    if (target) target->retain();
    if (slot) slot->release();
    slot = target;
}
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
    if (index >= _colorBuffers.size()) _colorBuffers.resize(index + 1, nullptr);
    replace(_colorBuffers[index], target);
}

void FrameBuffer::setColorBuffers(const std::vector<RenderTarget*>& targets) {
    for (RenderTarget* target : targets) {
        if (target) target->retain();
    }
    for (RenderTarget* old : _colorBuffers) {
        if (old) old->release();
    }
    _colorBuffers = targets;
}

void FrameBuffer::setDepthBuffer(RenderTarget* target) { replace(_depthBuffer, target); }
void FrameBuffer::setStencilBuffer(RenderTarget* target) { replace(_stencilBuffer, target); }
void FrameBuffer::setDepthStencilBuffer(RenderTarget* target) { replace(_depthStencilBuffer, target); }

void FrameBuffer::destroy() {
    for (RenderTarget* target : _colorBuffers) {
        if (target) target->release();
    }
    _colorBuffers.clear();
    replace(_depthBuffer, nullptr);
    replace(_stencilBuffer, nullptr);
    replace(_depthStencilBuffer, nullptr);
    if (_glID != 0) {
        glstate::deleteFramebuffers(1, &_glID);
        _glID = 0;
    }
}

}  // namespace renderer
}  // namespace orvel

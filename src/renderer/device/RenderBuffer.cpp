// Render buffer storage. Main thread only.
#include "renderer/device/RenderBuffer.h"

#include "base/Log.h"
#include "renderer/device/GLFunctions.h"

#include <GL/glew.h>

#include <new>

namespace orvel {
namespace renderer {

namespace {
// Allocates storage for a GL render buffer of a given format and size, and deletes the GL object
// along with its owner. create makes the object, runs init and returns an autoreleased pointer, or
// null when either step fails. An object destroyed without a GL name only logs an error.
constexpr char kInvalidRenderBuffer[] = "E/renderer (43): The render-buffer (%p) is invalid!\n";
}  // namespace

RenderBuffer::~RenderBuffer() {
    if (_glID == 0) {
        printDebugLog(kInvalidRenderBuffer, static_cast<void*>(this));
        return;
    }
    gl::fn.DeleteRenderbuffers(1, &_glID);
    _glID = 0;
}

RenderBuffer* RenderBuffer::create(DeviceGraphics* device, uint32_t format, uint16_t width, uint16_t height) {
    RenderBuffer* buffer = new (std::nothrow) RenderBuffer();
    if (!buffer) return nullptr;
    if (!buffer->init(device, format, width, height)) {
        buffer->release();
        return nullptr;
    }
    buffer->autorelease();
    return buffer;
}

bool RenderBuffer::init(DeviceGraphics* device, uint32_t format, uint16_t width, uint16_t height) {
    _device = device;
    _format = format;
    _width = width;
    _height = height;

    // Storage can only be set on the bound render buffer, so the current binding is read from GL
    // first and put back afterwards; otherwise the caller would go on with this one bound.
    GLint previous = 0;
    gl::fn.GetIntegerv(GL_RENDERBUFFER_BINDING, &previous);
    // A second init reuses the GL render buffer rather than leaking it.
    if (_glID == 0) gl::fn.GenRenderbuffers(1, &_glID);
    gl::fn.BindRenderbuffer(GL_RENDERBUFFER, _glID);
    gl::fn.RenderbufferStorage(GL_RENDERBUFFER, format, width, height);
    gl::fn.BindRenderbuffer(GL_RENDERBUFFER, static_cast<GLuint>(previous));
    return true;
}

}  // namespace renderer
}  // namespace orvel

// Vertex buffers: their format and vertex count around the shared upload rule
// (BufferStorage.h). Main thread only.
#include "renderer/device/VertexBuffer.h"

#include "base/Log.h"
#include "renderer/device/BufferStorage.h"
#include "renderer/device/GLFunctions.h"
#include "renderer/device/GLStateCache.h"
#include "renderer/device/VertexFormat.h"

#include <GL/glew.h>

#include <cstdint>

namespace orvel {
namespace renderer {

namespace {
// Keeps a GL array buffer together with its vertex format, byte size and vertex count. init()
// checks the size, records the fields and uploads through update(), which leaves the transfer to
// uploadBufferData and corrects the vertex count if the storage grew. destroy() drops the format
// and the GL name; update() then refuses to run until another init().
constexpr char kBufferDestroyed[] = "E/renderer (81): The buffer is destroyed\n";
constexpr char kBytesExceed[] = "E/renderer: Failed to update vertex buffer data, bytes exceed.\n";
constexpr char kNoFormat[] = "E/renderer: A vertex buffer needs a vertex format\n";
constexpr char kTooLarge[] = "E/renderer: Vertex buffer of %u vertices of %u bytes is too large\n";
}  // namespace

VertexBuffer::~VertexBuffer() {
    destroy();
    setFormat(nullptr);  // also when there never was a GL buffer
    _fetchDataCallback = nullptr;
}

void VertexBuffer::setFormat(VertexFormat* format) { _format = format; }

bool VertexBuffer::init(DeviceGraphics* device, VertexFormat* format, uint16_t usage, const void* data,
                        uint32_t byteLength, uint32_t numVertices) {
    if (!format) {
        printDebugLog(kNoFormat);
        return false;
    }
    // Widened before multiplying: with a 64-bit size_t, 65536 vertices of 65536 bytes give
    // 4294967296, which is refused instead of wrapping to 0. Both checks come before any field
    // changes, so a refused init leaves the buffer as it was.
    size_t bytes = static_cast<size_t>(format->getBytes()) * numVertices;
    if (bytes > UINT32_MAX) {
        printDebugLog(kTooLarge, numVertices, format->getBytes());
        return false;
    }
    _device = device;
    setFormat(format);
    _usage = usage;
    _numVertices = numVertices;
    // Must be set before update(), because a reused GL buffer may still have storage of the
    // earlier size.
    _needNewBuffer = true;
    _bytes = static_cast<uint32_t>(bytes);
    // A second init reuses the GL buffer rather than leaking it.
    if (_glID == 0) gl::fn.GenBuffers(1, &_glID);
    update(0, data, byteLength);
    return true;
}

void VertexBuffer::update(uint32_t byteOffset, const void* data, uint32_t byteLength) {
    if (_glID == 0) {
        printDebugLog(kBufferDestroyed);
        return;
    }
    BufferUpload upload = uploadBufferData(GL_ARRAY_BUFFER, _glID, _usage, _bytes, _needNewBuffer, byteOffset, data,
                                           byteLength, kBytesExceed);
    // Nothing was accepted, so the vertex count stays as it is.
    if (upload == BufferUpload::REFUSED) return;
    if (upload == BufferUpload::GREW) {
        uint32_t vertexBytes = _format ? _format->getBytes() : 0;
        // Whole vertices only: 100 bytes at 24 bytes each count as 4. Without a format, or with
        // one of zero bytes, the count is 0 rather than a division by zero.
        _numVertices = vertexBytes ? _bytes / vertexBytes : 0;
    }
    glstate::bindBuffer(GL_ARRAY_BUFFER, 0);
}

void VertexBuffer::destroy() {
    // Makes a repeated call harmless, including the one from the destructor after an explicit
    // destroy().
    if (_glID == 0) return;
    setFormat(nullptr);
    glstate::deleteBuffers(1, &_glID);
    _glID = 0;
}

}  // namespace renderer
}  // namespace orvel

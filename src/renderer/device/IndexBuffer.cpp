// Index buffers: their index format and count around the shared upload rule
// (BufferStorage.h). Main thread only.
#include "renderer/device/IndexBuffer.h"

#include "base/Log.h"
#include "renderer/device/BufferStorage.h"
#include "renderer/device/DeviceGraphics.h"
#include "renderer/device/GLFunctions.h"
#include "renderer/device/GLStateCache.h"

#include <GL/glew.h>

#include <cstdint>

namespace orvel {
namespace renderer {

namespace {
// Sizes an element buffer from an index format and a count, and sends bytes to it through
// uploadBufferData. init records the layout and ends in update, so the first upload and later ones
// take the same path. After destroy the GL name is 0, and update only logs until init generates
// another.
constexpr char kBufferDestroyed[] = "E/renderer (85): The buffer is destroyed\n";
constexpr char kBytesExceed[] = "E/renderer (94): Failed to update index buffer data, bytes exceed.\n";
constexpr char kTooLarge[] = "E/renderer: Index buffer of %u indices of %u bytes is too large\n";
}  // namespace

uint32_t IndexBuffer::formatBytes(uint16_t format) {
    switch (format) {
        case GL_UNSIGNED_BYTE: return 1;
        case GL_UNSIGNED_SHORT: return 2;
        case GL_UNSIGNED_INT: return 4;
        default: return 0;
    }
}

IndexBuffer::~IndexBuffer() {
    destroy();
    _fetchDataCallback = nullptr;
}

bool IndexBuffer::init(DeviceGraphics* device, uint16_t format, uint16_t usage, const void* data, uint32_t byteLength,
                       uint32_t numIndices) {
    uint32_t bytesPerIndex = formatBytes(format);
    // With a 64-bit size_t, 2^30 indices of 4 bytes give 2^32, one past UINT32_MAX, so init
    // returns false before any field changes.
    size_t bytes = static_cast<size_t>(bytesPerIndex) * numIndices;
    if (bytes > UINT32_MAX) {
        printDebugLog(kTooLarge, numIndices, bytesPerIndex);
        return false;
    }
    _device = device;
    _format = format;
    _usage = usage;
    _numIndices = numIndices;
    _needNewBuffer = true;
    _bytesPerIndex = bytesPerIndex;
    _bytes = static_cast<uint32_t>(bytes);
    // A second init reuses the GL buffer rather than leaking it.
    if (_glID == 0) gl::fn.GenBuffers(1, &_glID);
    update(0, data, byteLength);
    return true;
}

void IndexBuffer::update(uint32_t byteOffset, const void* data, uint32_t byteLength) {
    if (_glID == 0) {
        printDebugLog(kBufferDestroyed);
        return;
    }
    // An init with byteLength 0 stops here, with the GL name made and _needNewBuffer still true
    // for the next update.
    if (byteLength == 0) return;
    BufferUpload upload = uploadBufferData(GL_ELEMENT_ARRAY_BUFFER, _glID, _usage, _bytes, _needNewBuffer, byteOffset,
                                           data, byteLength, kBytesExceed);
    if (upload == BufferUpload::REFUSED) return;
    // After growth the count follows the storage: 12 bytes of 2-byte indices make 6. An unknown
    // format has 0 bytes per index, so the test avoids a division by zero.
    if (upload == BufferUpload::GREW) _numIndices = _bytesPerIndex ? _bytes / _bytesPerIndex : 0;
    if (_device) {
        _device->restoreIndexBuffer();
    } else {
        glstate::bindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    }
}

void IndexBuffer::destroy() {
    if (_glID == 0) return;
    glstate::deleteBuffers(1, &_glID);
    // With the name at 0, the destructor's own call after an explicit destroy does nothing.
    _glID = 0;
}

}  // namespace renderer
}  // namespace orvel

// Buffer uploads shared by vertex and index buffers. Main thread only.
#include "renderer/device/BufferStorage.h"

#include "base/Log.h"
#include "renderer/device/GLFunctions.h"
#include "renderer/device/GLStateCache.h"

#include <cstddef>

namespace orvel {
namespace renderer {

BufferUpload uploadBufferData(uint32_t target, uint32_t name, uint16_t usage, uint32_t& bytes, bool& needNewBuffer,
                              uint32_t byteOffset, const void* data, uint32_t byteLength, const char* bytesExceedLog) {
    BufferUpload result = BufferUpload::UPLOADED;
    size_t end = static_cast<size_t>(byteOffset) + byteLength;
    if (data && end > bytes) {
        if (byteOffset != 0) {
            printDebugLog("%s", bytesExceedLog);
            return BufferUpload::REFUSED;
        }
        needNewBuffer = true;
        bytes = byteLength;
        result = BufferUpload::GREW;
    }

    glstate::bindBuffer(target, name);
    if (needNewBuffer) {
        // The data covers only [byteOffset, end): GL must not read past it.
        bool wholeStorage = byteOffset == 0 && byteLength == bytes;
        gl::fn.BufferData(target, bytes, wholeStorage ? data : nullptr, usage);
        if (data && !wholeStorage) gl::fn.BufferSubData(target, byteOffset, byteLength, data);
        needNewBuffer = false;
    } else if (data) {
        // Without data there is nothing to copy into the existing storage.
        gl::fn.BufferSubData(target, byteOffset, byteLength, data);
    }
    return result;
}

}  // namespace renderer
}  // namespace orvel

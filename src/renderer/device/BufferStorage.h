// The storage rule vertex and index buffers share: the first upload after init or a
// growth (re)allocates the GL storage, later uploads replace a range. Main thread only.
#pragma once

#include <cstdint>

namespace orvel {
namespace renderer {

enum class BufferUpload : uint8_t {
    REFUSED,   // logged; nothing reached GL
    UPLOADED,  // within the storage
    GREW,      // data from offset 0 past the storage: the storage is now byteLength bytes
};

// Binds name to target (GL_ARRAY_BUFFER or GL_ELEMENT_ARRAY_BUFFER, through the state
// cache) and uploads; bytes and needNewBuffer are the buffer's own fields. Data past the
// storage at a non-zero offset is refused with bytesExceedLog. The caller restores the
// binding.
BufferUpload uploadBufferData(uint32_t target, uint32_t name, uint16_t usage, uint32_t& bytes, bool& needNewBuffer,
                              uint32_t byteOffset, const void* data, uint32_t byteLength, const char* bytesExceedLog);

}  // namespace renderer
}  // namespace orvel

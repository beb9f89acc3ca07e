// GL element (index) buffer: its storage size, index format and count, and the
// upload path that grows the storage on demand. Main thread only.
#pragma once

#include "renderer/device/GraphicsHandle.h"
#include "renderer/device/ResourceEnums.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>

namespace orvel {
namespace renderer {

class DeviceGraphics;

class IndexBuffer : public GraphicsHandle {
public:
    // Called with a pointer to a byte count; returns the data (or null) and writes its size.
    using FetchDataCallback = std::function<uint8_t*(size_t* bytes)>;

    IndexBuffer() = default;
    ~IndexBuffer() override;

    // Creates the GL buffer (reused when there is one) and uploads data. False only when
    // numIndices of this format cannot be described in 32 bits.
    bool init(DeviceGraphics* device, uint16_t format, uint16_t usage, const void* data, uint32_t byteLength,
              uint32_t numIndices);
    void update(uint32_t byteOffset, const void* data, uint32_t byteLength);
    void destroy();

    uint32_t getBytes() const { return _bytes; }
    void setBytes(uint32_t bytes) { _bytes = bytes; }
    uint32_t getCount() const { return _numIndices; }
    void setCount(uint32_t count) { _numIndices = count; }
    uint16_t getUsage() const { return _usage; }
    void setUsage(uint16_t usage) { _usage = usage; }
    uint16_t getFormat() const { return _format; }
    // Only the field: the bytes per index are not recomputed.
    void setFormat(uint16_t format) { _format = format; }
    uint32_t getBytesPerIndex() const { return _bytesPerIndex; }
    void setBytesPerIndex(uint32_t bytesPerIndex) { _bytesPerIndex = bytesPerIndex; }

    void setFetchDataCallback(FetchDataCallback callback) { _fetchDataCallback = std::move(callback); }
    const FetchDataCallback& getFetchDataCallback() const { return _fetchDataCallback; }

    // Bytes per index of each indexType; 0 for any other value.
    static uint32_t formatBytes(uint16_t format);

private:
    DeviceGraphics* _device = nullptr;
    uint16_t _format = indexType::kUint16;
    uint16_t _usage = usage::kStaticDraw;
    uint32_t _numIndices = 0;
    uint32_t _bytesPerIndex = 0;
    uint32_t _bytes = 0;
    bool _needNewBuffer = true;
    FetchDataCallback _fetchDataCallback;
};

}  // namespace renderer
}  // namespace orvel

// GL array (vertex) buffer with the vertex format that describes its contents.
// Main thread only.
#pragma once

#include "base/RefPtr.h"
#include "renderer/device/GraphicsHandle.h"
#include "renderer/device/ResourceEnums.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>

namespace orvel {
namespace renderer {

class DeviceGraphics;
class VertexFormat;

class VertexBuffer : public GraphicsHandle {
public:
    // Called with a pointer to a byte count; returns the data (or null) and writes its size.
    using FetchDataCallback = std::function<uint8_t*(size_t* bytes)>;

    VertexBuffer() = default;
    ~VertexBuffer() override;

    // Creates the GL buffer (reused when there is one) and uploads data. False when the
    // format is null or numVertices of it cannot be described in 32 bits.
    bool init(DeviceGraphics* device, VertexFormat* format, uint16_t usage, const void* data, uint32_t byteLength,
              uint32_t numVertices);
    void update(uint32_t byteOffset, const void* data, uint32_t byteLength);
    void destroy();

    // Retains the new format and releases the old one.
    void setFormat(VertexFormat* format);
    VertexFormat* getFormat() const { return _format.get(); }

    uint32_t getBytes() const { return _bytes; }
    void setBytes(uint32_t bytes) { _bytes = bytes; }
    uint32_t getCount() const { return _numVertices; }
    void setCount(uint32_t count) { _numVertices = count; }
    uint16_t getUsage() const { return _usage; }
    void setUsage(uint16_t usage) { _usage = usage; }

    void setFetchDataCallback(FetchDataCallback callback) { _fetchDataCallback = std::move(callback); }
    const FetchDataCallback& getFetchDataCallback() const { return _fetchDataCallback; }

private:
    DeviceGraphics* _device = nullptr;
    RefPtr<VertexFormat> _format;
    uint16_t _usage = usage::kStaticDraw;
    uint32_t _numVertices = 0;
    uint32_t _bytes = 0;
    bool _needNewBuffer = true;
    FetchDataCallback _fetchDataCallback;
};

}  // namespace renderer
}  // namespace orvel

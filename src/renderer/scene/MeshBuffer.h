// MeshBuffer: the batcher's dynamic geometry for one vertex format: CPU vertex and
// index arrays that grow by doubling and never shrink, and GPU buffer pairs of at
// most 65,535 vertices each (so 16-bit indices reach every vertex), reused from
// frame to frame and uploaded once per pair per frame. Main thread only.
#pragma once

#include "base/RefPtr.h"
#include "renderer/device/IndexBuffer.h"
#include "renderer/device/VertexBuffer.h"
#include "renderer/device/VertexFormat.h"
#include "renderer/scene/ModelBatcher.h"

#include <cstdint>
#include <vector>

namespace orvel {
namespace renderer {

class MeshBuffer {
public:
    // Vertices one GPU pair holds: every index fits in 16 bits.
    static constexpr uint32_t kMaxVertices = 65535;
    static constexpr uint32_t kInitVertices = 16384;
    static constexpr uint32_t kInitIndices = 24576;
    // The CPU arrays stay addressable by the 32-bit offsets and GL's sizes.
    static constexpr size_t kMaxArrayBytes = size_t(1) << 30;

    // Where the last request's room starts.
    struct OffsetInfo {
        uint32_t byteOffset = 0;
        uint32_t indexOffset = 0;
        uint32_t vertexOffset = 0;
    };

    // Creates the first GPU pair through the batcher's graphics device.
    MeshBuffer(ModelBatcher* batcher, VertexFormat* format);
    ~MeshBuffer();
    MeshBuffer(const MeshBuffer&) = delete;
    MeshBuffer& operator=(const MeshBuffer&) = delete;

    // Reserves room for vertexCount vertices and indexCount indices, moving on to
    // the next GPU pair when the current one would pass kMaxVertices; the room
    // starts at getOffsetInfo(). False, after a log line, for a request no pair can
    // hold (kMaxVertices + 1 vertices or more) or too large to address.
    bool request(uint32_t vertexCount, uint32_t indexCount) {
        // Inline for the common case, every sprite of a frame: this buffer is open
        // and the pair and both arrays have room. Switching, growth and refusal are
        // in requestSlow.
        const size_t vertexBytes = size_t(vertexCount) * _bytesPerVertex;
        const size_t neededBytes = size_t(_byteOffset) + vertexBytes;
        const size_t neededIndices = size_t(_indexOffset) + indexCount;
        if (_batcher && _batcher->getCurrentBuffer() == this && vertexCount <= kMaxVertices - _vertexOffset &&
            vertexBytes <= kMaxArrayBytes / 2 && indexCount <= kMaxArrayBytes / 4 &&
            neededBytes <= _vData.size() * sizeof(uint32_t) && neededIndices <= _iData.size()) {
            takeRoom(vertexCount, indexCount, neededBytes);
            return true;
        }
        return requestSlow(vertexCount, indexCount);
    }
    // Gives back the room of the last request (its offsets as request returned them).
    void cancelRequest(const OffsetInfo& offsets);
    const OffsetInfo& getOffsetInfo() const { return _offsetInfo; }

    // Uploads what was written since the last switch into the current pair.
    void uploadData();
    // Start of a frame: first pair, everything written forgotten.
    void reset();

    uint8_t* getVertexBytes() { return reinterpret_cast<uint8_t*>(_vData.data()); }
    uint16_t* getIndices() { return _iData.data(); }
    VertexFormat* getVertexFormat() const { return _vertexFormat.get(); }
    uint32_t getBytesPerVertex() const { return _bytesPerVertex; }
    VertexBuffer* getVB() const { return _vb; }
    IndexBuffer* getIB() const { return _ib; }
    uint32_t getIndexStart() const { return _indexStart; }
    void setIndexStart(uint32_t start) { _indexStart = start; }
    uint32_t getIndexOffset() const { return _indexOffset; }
    uint32_t getVertexOffset() const { return _vertexOffset; }
    uint32_t getByteOffset() const { return _byteOffset; }
    uint32_t getPairIndex() const { return _arrOffset; }
    size_t getPairCount() const { return _vbArr.size(); }
    // Capacities of the CPU arrays: 32-bit words of vertex data, indices.
    uint32_t getVDataCount() const { return static_cast<uint32_t>(_vData.size()); }
    uint32_t getIDataCount() const { return static_cast<uint32_t>(_iData.size()); }

private:
    bool requestSlow(uint32_t vertexCount, uint32_t indexCount);
    // Hands out the room at the current offsets once it is known to fit; neededBytes
    // is where the vertex bytes end after it.
    void takeRoom(uint32_t vertexCount, uint32_t indexCount, size_t neededBytes) {
        _offsetInfo.byteOffset = _byteOffset;
        _offsetInfo.indexOffset = _indexOffset;
        _offsetInfo.vertexOffset = _vertexOffset;
        _vertexOffset += vertexCount;
        _indexOffset += indexCount;
        _byteOffset = static_cast<uint32_t>(neededBytes);
    }
    // A new GPU pair; the second and later have storage for the CPU capacities.
    void addPair(bool presetStorage);
    void selectPair(uint32_t index);

    std::vector<uint32_t> _vData;
    std::vector<uint16_t> _iData;
    // Held, so no later format can take its address while the batcher keys by it.
    RefPtr<VertexFormat> _vertexFormat;
    uint32_t _byteOffset = 0;
    uint32_t _indexStart = 0;
    uint32_t _indexOffset = 0;
    uint32_t _vertexOffset = 0;
    uint32_t _bytesPerVertex = 0;
    ModelBatcher* _batcher = nullptr;
    uint32_t _arrOffset = 0;
    std::vector<RefPtr<VertexBuffer>> _vbArr;
    std::vector<RefPtr<IndexBuffer>> _ibArr;
    VertexBuffer* _vb = nullptr;
    IndexBuffer* _ib = nullptr;
    OffsetInfo _offsetInfo;
};

}  // namespace renderer
}  // namespace orvel

// MeshBuffer: one vertex format's CPU vertex and 16-bit index buffers, and the
// GPU buffer pairs they are uploaded into. A frame's geometry goes into the
// current pair; when its vertices would pass 65535, what was written is uploaded
// and writing goes on into the next pair (made when first needed). Pairs are kept
// and reused from pair 0 every frame. Main thread only (GL).
#pragma once

#include "base/RefPtr.h"
#include "editor-support/middleware/IOBuffer.h"
#include "renderer/device/IndexBuffer.h"
#include "renderer/device/VertexBuffer.h"

#include <cstdint>
#include <vector>

namespace orvel {
namespace middleware {

class MeshBuffer {
public:
    // Vertex formats by their 32-bit words per vertex.
    static constexpr int kFormatPosUvColor = 5;
    static constexpr int kFormatPosUvTwoColor = 6;
    static constexpr uint32_t kMaxVertices = 65535;
    static constexpr uint32_t kIndexBufferBytes = 1024000;

    explicit MeshBuffer(int vertexFormat);
    virtual ~MeshBuffer();
    MeshBuffer(const MeshBuffer&) = delete;
    MeshBuffer& operator=(const MeshBuffer&) = delete;

    // Back to pair 0 with both write positions at 0.
    void reset();
    // Uploads the bytes written so far into the current GPU pair (nothing when none).
    void uploadIB();
    void uploadVB();
    // On to the next GPU pair.
    void next();

    IOBuffer& getVB() { return _vb; }
    IOBuffer& getIB() { return _ib; }
    renderer::VertexBuffer* getGLVB() const { return _glVBs[_bufferPos].get(); }
    renderer::IndexBuffer* getGLIB() const { return _glIBs[_bufferPos].get(); }
    uint32_t getBufferPos() const { return _bufferPos; }
    uint32_t getPairCount() const { return static_cast<uint32_t>(_glVBs.size()); }
    int getVertexFormat() const { return _vertexFormat; }

private:
    void addIndexBuffer();
    void addVertexBuffer();

    std::vector<RefPtr<renderer::IndexBuffer>> _glIBs;
    std::vector<RefPtr<renderer::VertexBuffer>> _glVBs;
    uint32_t _bufferPos = 0;
    IOBuffer _vb;
    IOBuffer _ib;
    int _vertexFormat = 0;
};

}  // namespace middleware
}  // namespace orvel

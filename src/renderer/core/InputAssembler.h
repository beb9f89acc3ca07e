// What one draw call reads: a vertex buffer, an optional index buffer, the
// primitive type and a range of indices. A value; it holds its buffers retained.
// Main thread only.
#pragma once

#include "base/RefPtr.h"

#include <cstdint>

namespace orvel {
namespace renderer {

class IndexBuffer;
class VertexBuffer;

class InputAssembler {
public:
    static constexpr int32_t kTriangles = 4;  // GL_TRIANGLES
    static constexpr int32_t kAllIndices = -1;

    InputAssembler();
    InputAssembler(const InputAssembler& other);
    // Takes the buffers over and leaves other at the defaults.
    InputAssembler(InputAssembler&& other) noexcept;
    InputAssembler& operator=(const InputAssembler& other);
    InputAssembler& operator=(InputAssembler&& other) noexcept;
    ~InputAssembler();

    // Sets the three (buffers retained); true.
    bool init(VertexBuffer* vertexBuffer, IndexBuffer* indexBuffer, int32_t primitiveType);
    // Releases both buffers and returns every field to its default.
    void clear();

    // count, or without one the index buffer's index count, or without an index
    // buffer the vertex buffer's vertex count.
    uint32_t getPrimitiveCount() const;
    // True when both share the buffers and other's range starts where this one ends.
    bool isMergeable(const InputAssembler& other) const;

    void setVertexBuffer(VertexBuffer* buffer);
    void setIndexBuffer(IndexBuffer* buffer);
    VertexBuffer* getVertexBuffer() const { return _vertexBuffer.get(); }
    IndexBuffer* getIndexBuffer() const { return _indexBuffer.get(); }
    int32_t getPrimitiveType() const { return _primitiveType; }
    void setPrimitiveType(int32_t type) { _primitiveType = type; }
    int32_t getStart() const { return _start; }
    void setStart(int32_t start) { _start = start; }
    int32_t getCount() const { return _count; }
    void setCount(int32_t count) { _count = count; }

private:
    RefPtr<VertexBuffer> _vertexBuffer;
    RefPtr<IndexBuffer> _indexBuffer;
    int32_t _primitiveType = kTriangles;
    int32_t _start = 0;
    int32_t _count = kAllIndices;
};

}  // namespace renderer
}  // namespace orvel

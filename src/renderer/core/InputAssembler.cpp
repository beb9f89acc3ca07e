// Input assemblers: buffer ownership, primitive counts and merging. Main thread only.
#include "renderer/core/InputAssembler.h"

#include "renderer/device/IndexBuffer.h"
#include "renderer/device/VertexBuffer.h"

#include <utility>

namespace orvel {
namespace renderer {

// Holds the buffers, primitive type and index range of a draw, and governs how they are shared or
// handed over. Copies share the same buffers through references of their own, while moves leave
// the source at its defaults. Init and copy assignment go through the buffer setters; move
// assignment and destruction go through clear.
InputAssembler::InputAssembler() = default;

InputAssembler::InputAssembler(const InputAssembler& other)
    : _vertexBuffer(other._vertexBuffer),
      _indexBuffer(other._indexBuffer),
      _primitiveType(other._primitiveType),
      _start(other._start),
      _count(other._count) {}

InputAssembler::InputAssembler(InputAssembler&& other) noexcept
    : _vertexBuffer(std::move(other._vertexBuffer)),
      _indexBuffer(std::move(other._indexBuffer)),
      _primitiveType(other._primitiveType),
      _start(other._start),
      _count(other._count) {
    // Moving the two pointers empties them, but the plain fields keep their values, so they are
    // reset by hand to leave other like a cleared object.
    other._primitiveType = kTriangles;
    other._start = 0;
    other._count = kAllIndices;
}

InputAssembler& InputAssembler::operator=(const InputAssembler& other) {
    if (this == &other) return *this;
    setVertexBuffer(other._vertexBuffer.get());
    setIndexBuffer(other._indexBuffer.get());
    _primitiveType = other._primitiveType;
    _start = other._start;
    _count = other._count;
    return *this;
}

InputAssembler& InputAssembler::operator=(InputAssembler&& other) noexcept {
    if (this == &other) return *this;
    // Clearing first matters: the swaps then hand other the defaults instead of this object's old
    // buffers.
    clear();
    std::swap(_vertexBuffer, other._vertexBuffer);
    std::swap(_indexBuffer, other._indexBuffer);
    std::swap(_primitiveType, other._primitiveType);
    std::swap(_start, other._start);
    std::swap(_count, other._count);
    return *this;
}

InputAssembler::~InputAssembler() { clear(); }

bool InputAssembler::init(VertexBuffer* vertexBuffer, IndexBuffer* indexBuffer, int32_t primitiveType) {
    setVertexBuffer(vertexBuffer);
    setIndexBuffer(indexBuffer);
    _primitiveType = primitiveType;
    return true;
}

void InputAssembler::clear() {
    _vertexBuffer.reset();
    _indexBuffer.reset();
    _primitiveType = kTriangles;
    _start = 0;
    _count = kAllIndices;
}

uint32_t InputAssembler::getPrimitiveCount() const {
    // An explicit count wins even when it is 0: with a 36-index buffer and a count of 6 the result
    // is 6.
    if (_count != kAllIndices) return static_cast<uint32_t>(_count);
    if (_indexBuffer) return _indexBuffer->getCount();
    return _vertexBuffer ? _vertexBuffer->getCount() : 0;
}

bool InputAssembler::isMergeable(const InputAssembler& other) const {
    // The sum is taken in 64 bits so that it cannot overflow. Start 6 with count 12 accepts a
    // range starting at 18; the reverse order is refused.
    return _indexBuffer.get() == other._indexBuffer.get() && _vertexBuffer.get() == other._vertexBuffer.get() &&
           static_cast<int64_t>(_start) + _count == other._start;
}

void InputAssembler::setVertexBuffer(VertexBuffer* buffer) { _vertexBuffer.reset(buffer); }

void InputAssembler::setIndexBuffer(IndexBuffer* buffer) { _indexBuffer.reset(buffer); }

}  // namespace renderer
}  // namespace orvel

// MeshBuffer: the GPU pairs and the frame cycle. Main thread only (GL).
#include "editor-support/middleware/MeshBuffer.h"

#include "renderer/device/DeviceGraphics.h"
#include "renderer/device/ResourceEnums.h"
#include "renderer/device/VertexFormat.h"

namespace orvel {
namespace middleware {

namespace {
// Collects one vertex format's geometry in CPU buffers and uploads it into a row of GPU buffer
// pairs. After reset, writing starts at pair 0; when the vertex buffer would pass its maximum, the
// full callback uploads both buffers, rewinds them and moves on a pair. The last pair's bytes wait
// for the owner to call the upload methods. Both GPU lists share the index _bufferPos, so they
// have to grow together.
constexpr uint32_t kBytesPerWord = 4;
constexpr uint32_t kBytesPerIndex = 2;

renderer::VertexFormat* layoutOf(int vertexFormat) {
    switch (vertexFormat) {
        case MeshBuffer::kFormatPosUvColor: return renderer::VertexFormat::posUvColor();
        case MeshBuffer::kFormatPosUvTwoColor: return renderer::VertexFormat::posUvTwoColor();
        default: return nullptr;
    }
}
}  // namespace

MeshBuffer::MeshBuffer(int vertexFormat)
    : MeshBuffer(vertexFormat,
                 kMaxVertices * kBytesPerWord * static_cast<uint32_t>(vertexFormat > 0 ? vertexFormat : 0),
                 kIndexBufferBytes) {}

MeshBuffer::MeshBuffer(int vertexFormat, uint32_t vertexBytes, uint32_t indexBytes)
    : _vb(vertexBytes), _ib(indexBytes), _vertexFormat(vertexFormat) {
    // Format 5 gives 65535 * 4 * 5 = 1310700 bytes, which keeps every vertex of a pair within
    // reach of a 16-bit index. A format of 0 or below gives 0, which IOBuffer takes as no maximum.
    _vb.setMaxSize(kMaxVertices * kBytesPerWord * static_cast<uint32_t>(vertexFormat > 0 ? vertexFormat : 0));
    // Past the maximum: what this frame wrote goes into the pair in use, and
    // writing starts again at the next one.
    _vb.setFullCallback([this] {
        // The uploads come first: they send the bytes up to the write position, which the resets
        // clear, into the pair that next leaves behind.
        uploadVB();
        uploadIB();
        _vb.reset();
        _ib.reset();
        next();
    });
    addIndexBuffer();
    addVertexBuffer();
}

MeshBuffer::~MeshBuffer() = default;

void MeshBuffer::addIndexBuffer() {
    auto ib = RefPtr<renderer::IndexBuffer>::adopt(new renderer::IndexBuffer());
    // The size is passed as a count of indices: the default 1024000 bytes hold 512000.
    ib->init(renderer::DeviceGraphics::getInstance(), renderer::indexType::kUint16, renderer::usage::kStaticDraw,
             nullptr, 0, _ib.getCapacity() / kBytesPerIndex);
    _glIBs.push_back(std::move(ib));
}

void MeshBuffer::addVertexBuffer() {
    auto vb = RefPtr<renderer::VertexBuffer>::adopt(new renderer::VertexBuffer());
    renderer::VertexFormat* layout = layoutOf(_vertexFormat);
    // Formats other than 5 and 6 have no layout; their GPU buffers stay without one.
    if (layout) {
        vb->init(renderer::DeviceGraphics::getInstance(), layout, renderer::usage::kDynamicDraw, nullptr, 0,
                 _vb.getCapacity() / layout->getBytes());
    }
    _glVBs.push_back(std::move(vb));
}

void MeshBuffer::reset() {
    _bufferPos = 0;
    _vb.reset();
    _ib.reset();
}

void MeshBuffer::uploadIB() {
    if (_ib.getCurPos() == 0) return;
    getGLIB()->update(0, _ib.getBuffer(), _ib.getCurPos());
}

void MeshBuffer::uploadVB() {
    if (_vb.getCurPos() == 0) return;
    getGLVB()->update(0, _vb.getBuffer(), _vb.getCurPos());
}

void MeshBuffer::next() {
    ++_bufferPos;
    if (_glIBs.size() <= _bufferPos) addIndexBuffer();
    if (_glVBs.size() <= _bufferPos) addVertexBuffer();
}

}  // namespace middleware
}  // namespace orvel

// Sprite assemblers: local positions from the local data, the move to world space
// in the script's vertex array, and the quad fast path. Main thread only.
#include "renderer/scene/AssemblerSprite.h"

#include "base/Log.h"
#include "math/Mat4.h"
#include "renderer/scene/MeshBuffer.h"
#include "renderer/scene/ModelBatcher.h"
#include "renderer/scene/NodeProxy.h"
#include "renderer/scene/RenderFlags.h"

#include <cstring>

namespace orvel {
namespace renderer {

namespace {

constexpr char kTooShort[] =
    "W/renderer: Sprite record %u: its vertex data or local data is too short for the sprite; nothing is drawn\n";
constexpr uint32_t kFloatBytes = 4;
constexpr uint32_t kGridSide = 4;
// The node events that move or fade a sprite's vertices this frame.
constexpr uint32_t kNodeChanged = NodeFlag::WORLD_TRANSFORM_CHANGED | NodeFlag::OPACITY_CHANGED;
// The quad's corners as (x, y) entries of the local data: bottom-left,
// bottom-right, top-left, top-right.
constexpr uint32_t kCorners[4][2] = {{0, 1}, {2, 1}, {0, 3}, {2, 3}};
// A quad's vertices are a few dozen bytes: copied inline in 16-byte moves, where
// the call into the library's memcpy would cost more than the copy.
constexpr size_t kCopyBlock = 16;
constexpr size_t kInlineCopyBytes = 256;

// A quad's six 16-bit indices, four in one word and two in another: the range
// check and the move by the vertex offset work on every lane at once, and no
// 2-byte stores are read back by a wider load (which stalls the store buffer).
struct QuadIndices {
    uint64_t low = 0;
    uint32_t high = 0;
};
constexpr uint64_t kQuadLanes4 = 0x0001000100010001ull;
constexpr uint32_t kQuadLanes2 = 0x00010001u;
// Lane bits set only in an index of 4 or more, past the quad's vertices.
constexpr uint64_t kQuadLanesBeyond4 = 0xFFFCFFFCFFFCFFFCull;
constexpr uint32_t kQuadLanesBeyond2 = 0xFFFCFFFCu;
static_assert(SimpleSprite2D::kVertices == 4 && SimpleSprite2D::kIndices == 6, "the lane masks assume a quad");

inline void copyVertexBytes(uint8_t* dst, const uint8_t* src, size_t n) {
    if (n < kCopyBlock || n > kInlineCopyBytes) {
        std::memcpy(dst, src, n);
        return;
    }
    // The last block may overlap the one before; source and destination never do.
    for (size_t i = 0; i + kCopyBlock < n; i += kCopyBlock) std::memcpy(dst + i, src + i, kCopyBlock);
    std::memcpy(dst + n - kCopyBlock, src + n - kCopyBlock, kCopyBlock);
}

}  // namespace

AssemblerSprite::~AssemblerSprite() = default;

void AssemblerSprite::setLocalData(se::Object* array) {
    if (array) _localData.set(array);
}

float AssemblerSprite::local(uint32_t i) const {
    float v;
    std::memcpy(&v, _localData.data() + size_t(i) * kFloatBytes, sizeof(v));
    return v;
}

void AssemblerSprite::writeVertex(uint8_t* vertices, uint32_t vertex, const float* values, uint32_t count) const {
    std::memcpy(vertices + size_t(vertex) * wordStride(), values, size_t(count) * kFloatBytes);
}

bool AssemblerSprite::needsRefresh(const NodeProxy* node) const {
    return isDirty(AssemblerFlag::UPDATE_VERTICES) || (node && (node->getDirtyFlags() & kNodeChanged));
}

bool AssemblerSprite::inputFits(uint32_t index) {
    const LocalNeeds needs = localNeeds();
    if (needs.vertices == 0) return true;
    RenderData* data = _datas ? _datas->getRenderData(0) : nullptr;
    const size_t written = size_t(needs.positionFloats) * kFloatBytes;
    const bool fits = data && _localData.length() >= size_t(needs.localFloats) * kFloatBytes &&
                      written <= wordStride() &&
                      size_t(needs.vertices - 1) * wordStride() + written <= data->getVBytes();
    if (!fits) warnOnce(kTooShort, index);
    return fits;
}

void AssemblerSprite::refresh(NodeProxy* node, ModelBatcher* batcher) {
    if (!needsRefresh(node) || _refreshedCommit == batcher->getCommitSerial()) return;
    _refreshedCommit = batcher->getCommitSerial();
    updateLocalVerts();
    updateWorldVerts(node ? node->getWorldMatrix() : Mat4::IDENTITY);
}

void AssemblerSprite::updateWorldVerts(const Mat4& world) {
    if (_datas && _bytesPerVertex > 0) {
        for (uint32_t i = 0; i < _iaDatas.size(); ++i) {
            const IARenderData& record = _iaDatas[i];
            const int64_t meshIndex = record.meshIndex < 0 ? int64_t(i) : int64_t(record.meshIndex);
            RenderData* data = _datas->getRenderData(static_cast<size_t>(meshIndex));
            if (!data) continue;
            const int64_t vertices = data->getVBytes() / _bytesPerVertex;
            const int64_t start = record.verticesStart;
            const int64_t count = record.verticesCount < 0 ? vertices : record.verticesCount;
            if (start < 0 || start + count > vertices) continue;
            transformPositions(data->getVData() + size_t(start) * _bytesPerVertex, static_cast<uint32_t>(count), world);
        }
    }
    disableDirty(AssemblerFlag::UPDATE_VERTICES);
}

void AssemblerSprite::fillBuffers(NodeProxy* node, ModelBatcher* batcher, uint32_t index) {
    if (!_datas || !_vfmt || !batcher || index >= _iaDatas.size()) return;
    if (!inputFits(index)) return;
    Range range;
    if (!resolveRange(index, _bytesPerVertex, &range)) return;
    refresh(node, batcher);
    uint32_t byteOffset = 0;
    // The positions are in world space already.
    copyRange(batcher->getBuffer(_vfmt.get()), index, range, _bytesPerVertex, &byteOffset);
}

void SimpleSprite2D::fillBuffers(NodeProxy* node, ModelBatcher* batcher, uint32_t index) {
    if (!_datas || !_vfmt || !batcher) return;
    RenderData* data = _datas->getRenderData(0);
    if (!data) return;
    // The quad is copied whole and its six indices name its four vertices; the
    // positions written take the first two words of each vertex.
    const uint32_t stride = wordStride();
    if (_localData.length() < kLocalFloats * kFloatBytes || 2 * kFloatBytes > stride ||
        data->getVBytes() < kVertices * _bytesPerVertex || data->getIndexCount() < kIndices) {
        warnOnce(kTooShort, index);
        return;
    }
    QuadIndices quad;
    std::memcpy(&quad.low, data->getIData(), sizeof(quad.low));
    std::memcpy(&quad.high, data->getIData() + sizeof(quad.low), sizeof(quad.high));
    if ((quad.low & kQuadLanesBeyond4) != 0 || (quad.high & kQuadLanesBeyond2) != 0) {
        warnOnce(kTooShort, index);
        return;
    }
    MeshBuffer* buffer = batcher->getBuffer(_vfmt.get());
    if (!buffer || !buffer->request(kVertices, kIndices)) return;
    const MeshBuffer::OffsetInfo& offsets = buffer->getOffsetInfo();

    uint8_t* vertices = data->getVData();
    uint8_t* out = buffer->getVertexBytes() + offsets.byteOffset;
    copyVertexBytes(out, vertices, size_t(kVertices) * _bytesPerVertex);
    if (needsRefresh(node)) {
        // Written into the script's vertices and the batch alike, after the copy:
        // reading back the fresh positions would wait on the stores.
        const float* m = (node ? node->getWorldMatrix() : Mat4::IDENTITY).m;
        float corners[kLocalFloats];
        std::memcpy(corners, _localData.data(), sizeof(corners));
        for (uint32_t v = 0; v < kVertices; ++v) {
            const float x = corners[kCorners[v][0]];
            const float y = corners[kCorners[v][1]];
            const float world[2] = {m[0] * x + m[4] * y + m[12], m[1] * x + m[5] * y + m[13]};
            std::memcpy(vertices + size_t(v) * stride, world, sizeof(world));
            std::memcpy(out + size_t(v) * stride, world, sizeof(world));
        }
        disableDirty(AssemblerFlag::UPDATE_VERTICES);
    }
    // Every index is below 4 and the quad's room ends at or below 65,535 vertices,
    // so no lane carries into the next.
    const uint64_t shift = offsets.vertexOffset;
    quad.low += shift * kQuadLanes4;
    quad.high += static_cast<uint32_t>(shift) * kQuadLanes2;
    uint8_t* dst = reinterpret_cast<uint8_t*>(buffer->getIndices() + offsets.indexOffset);
    std::memcpy(dst, &quad.low, sizeof(quad.low));
    std::memcpy(dst + sizeof(quad.low), &quad.high, sizeof(quad.high));
}

void SimpleSprite3D::updateLocalVerts() {
    RenderData* data = _datas ? _datas->getRenderData(0) : nullptr;
    if (!data) return;
    for (uint32_t v = 0; v < 4; ++v) {
        const float position[3] = {local(kCorners[v][0]), local(kCorners[v][1]), 0.0f};
        writeVertex(data->getVData(), v, position, 3);
    }
}

void SlicedSprite2D::updateLocalVerts() {
    RenderData* data = _datas ? _datas->getRenderData(0) : nullptr;
    if (!data) return;
    for (uint32_t r = 0; r < kGridSide; ++r) {
        for (uint32_t c = 0; c < kGridSide; ++c) {
            const float position[2] = {local(2 * c), local(2 * r + 1)};
            writeVertex(data->getVData(), r * kGridSide + c, position, 2);
        }
    }
}

void SlicedSprite3D::updateLocalVerts() {
    RenderData* data = _datas ? _datas->getRenderData(0) : nullptr;
    if (!data) return;
    for (uint32_t r = 0; r < kGridSide; ++r) {
        for (uint32_t c = 0; c < kGridSide; ++c) {
            const float position[3] = {local(2 * c), local(2 * r + 1), 0.0f};
            writeVertex(data->getVData(), r * kGridSide + c, position, 3);
        }
    }
}

}  // namespace renderer
}  // namespace orvel

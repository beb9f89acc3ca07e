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
    const uint8_t* indexBytes = data->getIData();
    bool fits = _localData.length() >= kLocalFloats * kFloatBytes && 2 * kFloatBytes <= stride &&
                data->getVBytes() >= kVertices * _bytesPerVertex && data->getIndexCount() >= kIndices;
    uint16_t quad[kIndices] = {};
    if (fits) {
        std::memcpy(quad, indexBytes, sizeof(quad));
        uint16_t highest = 0;
        for (uint16_t k : quad) highest = k > highest ? k : highest;
        fits = highest < kVertices;
    }
    if (!fits) {
        warnOnce(kTooShort, index);
        return;
    }
    MeshBuffer* buffer = batcher->getBuffer(_vfmt.get());
    if (!buffer || !buffer->request(kVertices, kIndices)) return;
    const MeshBuffer::OffsetInfo& offsets = buffer->getOffsetInfo();

    uint8_t* vertices = data->getVData();
    if (needsRefresh(node)) {
        const float* m = (node ? node->getWorldMatrix() : Mat4::IDENTITY).m;
        float corners[kLocalFloats];
        std::memcpy(corners, _localData.data(), sizeof(corners));
        for (uint32_t v = 0; v < kVertices; ++v) {
            const float x = corners[kCorners[v][0]];
            const float y = corners[kCorners[v][1]];
            const float world[2] = {m[0] * x + m[4] * y + m[12], m[1] * x + m[5] * y + m[13]};
            std::memcpy(vertices + size_t(v) * stride, world, sizeof(world));
        }
        disableDirty(AssemblerFlag::UPDATE_VERTICES);
    }
    std::memcpy(buffer->getVertexBytes() + offsets.byteOffset, vertices, size_t(kVertices) * _bytesPerVertex);
    uint16_t* dst = buffer->getIndices() + offsets.indexOffset;
    const auto shift = static_cast<uint16_t>(offsets.vertexOffset);
    for (uint32_t k = 0; k < kIndices; ++k) quad[k] = static_cast<uint16_t>(quad[k] + shift);
    std::memcpy(dst, quad, sizeof(quad));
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

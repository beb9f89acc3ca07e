// Assembler: records, their ranges checked against the meshes, the copy into the
// batcher's mesh buffer, the move to world space and the opacity pass.
// Main thread only.
#include "renderer/scene/Assembler.h"

#include "base/Log.h"
#include "math/Mat4.h"
#include "renderer/core/BuiltinNames.h"
#include "renderer/core/Pass.h"
#include "renderer/device/StateEnums.h"
#include "renderer/scene/MeshBuffer.h"
#include "renderer/scene/ModelBatcher.h"
#include "renderer/scene/NodeProxy.h"
#include "renderer/scene/RenderFlags.h"

#include <cstring>

namespace orvel {
namespace renderer {

namespace {

// Keeps one record per draw range and turns it into vertices and indices in the batcher's mesh
// buffer. The update methods fill the records, and handle passes the assembler to the batcher.
// fillBuffers then resolves a record against its mesh, copies the range and moves the copied
// positions to world space, each step running only if the one before succeeded. Opacity takes
// another path: it is written into the render data itself, so it has to come before the copy to
// show in that batch. Range warnings share one flag, which changes to the records, list or format
// clear.
constexpr char kRecordTooLarge[] =
    "W/renderer: Assembler record %u is beyond the %u records an assembler holds; ignored\n";
constexpr char kRangeOutside[] =
    "W/renderer: Assembler record %u reaches past its render data (vertex or index range); the record is skipped\n";
constexpr char kIndexOutside[] =
    "W/renderer: Assembler record %u has an index outside its vertex range; the record is skipped\n";

constexpr uint32_t kFloatBytes = 4;
constexpr uint32_t kColorBytes = 4;
constexpr double kOpacityScale = 255.0;

// Goes through memcpy because the bytes may lie at any alignment, where a float pointer would be
// undefined behaviour.
inline float loadFloat(const uint8_t* p) {
    float v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

inline void storeFloat(uint8_t* p, float v) { std::memcpy(p, &v, sizeof(v)); }

}  // namespace

Assembler::~Assembler() = default;

void Assembler::handle(NodeProxy* node, ModelBatcher* batcher, Scene* scene) {
    if (batcher) batcher->commit(node, this, node ? node->getCullingMask() : 0);
}

// Only the records go; the render data list and vertex format stay set for the records added next.
void Assembler::reset() { _iaDatas.clear(); }

// One flag serves both messages and all records, so the first bad record silences the others until
// rangesChanged; a bad range would otherwise log at each fill.
void Assembler::warnOnce(const char* format, uint32_t index) {
    if (_warned) return;
    _warned = true;
    printDebugLog(format, index);
}

// Index 3 on a list of one record adds records 1 to 3, and the two between keep their defaults,
// meaning the whole mesh of their own index. The warning is re-armed even when the list does not
// grow.
bool Assembler::growRecords(uint32_t index) {
    if (index >= kMaxRecords) {
        printDebugLog(kRecordTooLarge, index, kMaxRecords);
        return false;
    }
    _iaDatas.grow(size_t(index) + 1);
    rangesChanged();
    return true;
}

void Assembler::setRenderDataList(RenderDataList* list) {
    if (list == _datas.get()) return;
    _datas = list;
    rangesChanged();
}

// Caches what the per-vertex loops need. The element pointers lead into the format's own map, so
// they rely on _vfmt holding a reference to it. For position, uv0 and colour this gives 20 bytes
// per vertex, position at word 0 and alpha at byte 16 + 3 = 19.
void Assembler::setVertexFormat(VertexFormat* format) {
    if (format == _vfmt.get()) return;
    _vfmt = format;
    _posElement = format ? format->getElement(builtin::kPosition) : nullptr;
    _colorElement = format ? format->getElement(builtin::kColor) : nullptr;
    _bytesPerVertex = format ? format->getBytes() : 0;
    _posOffset = _posElement ? _posElement->offset / kFloatBytes : 0;
    _alphaOffset = _colorElement ? _colorElement->offset + 3 : 0;
    rangesChanged();
}

void Assembler::updateEffect(uint32_t index, EffectVariant* effect) {
    if (growRecords(index)) _iaDatas[index].effect = effect;
}

void Assembler::updateMeshIndex(uint32_t index, int32_t meshIndex) {
    if (growRecords(index)) _iaDatas[index].meshIndex = meshIndex;
}

void Assembler::updateVerticesRange(uint32_t index, int32_t start, int32_t count) {
    if (!growRecords(index)) return;
    _iaDatas[index].verticesStart = start;
    _iaDatas[index].verticesCount = count;
    // Has no effect while no dirty array is attached.
    enableDirty(AssemblerFlag::UPDATE_OPACITY);
}

void Assembler::updateIndicesRange(uint32_t index, int32_t start, int32_t count) {
    if (!growRecords(index)) return;
    _iaDatas[index].indicesStart = start;
    _iaDatas[index].indicesCount = count;
}

// Turns the record's defaults into real numbers and bounds them by the mesh. A missing list,
// record or mesh fails without a log; only a range that does not fit is reported.
bool Assembler::resolveRange(uint32_t index, uint32_t bytesPerVertex, Range* out) {
    if (!_datas || index >= _iaDatas.size() || bytesPerVertex == 0) return false;
    const IARenderData& record = _iaDatas[index];
    const int64_t meshIndex = record.meshIndex < 0 ? int64_t(index) : int64_t(record.meshIndex);
    RenderData* data = _datas->getRenderData(static_cast<size_t>(meshIndex));
    if (!data) return false;
    // Rounds down, so a partial vertex at the end of the data is not counted.
    const uint64_t vertices = data->getVBytes() / bytesPerVertex;
    const uint64_t indices = data->getIndexCount();
    const int64_t vStart = record.verticesStart;
    // A negative count means the mesh's full count, not the rest after the start: with 4 vertices,
    // start 1 and count -1 give 1 + 4 = 5, and the record is refused.
    const int64_t vCount = record.verticesCount < 0 ? int64_t(vertices) : record.verticesCount;
    const int64_t iStart = record.indicesStart;
    const int64_t iCount = record.indicesCount < 0 ? int64_t(indices) : record.indicesCount;
    // The sums are made in 64 bits, so a large start plus a large count from script cannot wrap
    // round and pass. The negative starts must be refused before the casts to unsigned.
    if (vStart < 0 || iStart < 0 || uint64_t(vStart + vCount) > vertices || uint64_t(iStart + iCount) > indices) {
        warnOnce(kRangeOutside, index);
        return false;
    }
    out->data = data;
    out->verticesStart = static_cast<uint32_t>(vStart);
    out->verticesCount = static_cast<uint32_t>(vCount);
    out->indicesStart = static_cast<uint32_t>(iStart);
    out->indicesCount = static_cast<uint32_t>(iCount);
    return true;
}

// Indices are checked and rebased first and vertices copied last, so a bad index is found before
// any vertex is written. On success byteOffset tells the caller where the vertices landed.
bool Assembler::copyRange(MeshBuffer* buffer, uint32_t index, const Range& range, uint32_t bytesPerVertex,
                          uint32_t* byteOffset) {
    if (!buffer || !buffer->request(range.verticesCount, range.indicesCount)) return false;
    const MeshBuffer::OffsetInfo offsets = buffer->getOffsetInfo();
    const uint8_t* src = range.data->getIData() + size_t(range.indicesStart) * sizeof(uint16_t);
    uint16_t* dst = buffer->getIndices() + offsets.indexOffset;
    const uint32_t first = range.verticesStart;
    const uint32_t shift = offsets.vertexOffset;
    for (uint32_t k = 0; k < range.indicesCount; ++k) {
        uint16_t source;
        std::memcpy(&source, src + size_t(k) * sizeof(uint16_t), sizeof(source));
        // Below the range it would name earlier geometry (or wrap), above it
        // geometry not written yet.
        const uint32_t local = uint32_t(source) - first;
        // With a range of 4 vertices from 4 and a vertex offset of 100, index 6 becomes 2 and is
        // stored as 102, while 3 and 8 are both refused.
        if (source < first || local >= range.verticesCount) {
            // Indices already written stay in the buffer, but their room is given back.
            buffer->cancelRequest(offsets);
            warnOnce(kIndexOutside, index);
            return false;
        }
        dst[k] = static_cast<uint16_t>(local + shift);
    }
    std::memcpy(buffer->getVertexBytes() + offsets.byteOffset,
                range.data->getVData() + size_t(range.verticesStart) * bytesPerVertex,
                size_t(range.verticesCount) * bytesPerVertex);
    *byteOffset = offsets.byteOffset;
    return true;
}

// Works in place on 2- or 3-float positions; other counts, or a position reaching past the stride,
// leave the vertices as they are.
void Assembler::transformPositions(uint8_t* bytes, uint32_t count, const Mat4& world) const {
    if (!_posElement || count == 0) return;
    // Vertices are walked in whole 32-bit words, as the format's floats lie.
    const size_t stride = _bytesPerVertex & ~(kFloatBytes - 1);
    const size_t pos = size_t(_posOffset) * kFloatBytes;
    const uint32_t components = _posElement->num;
    if ((components != 2 && components != 3) || pos + components * kFloatBytes > stride) return;
    const float* m = world.m;
    uint8_t* p = bytes + pos;
    // Two floats are taken as z = 0 with no divide by w. A scale of 2 and a translation of (10, 5)
    // move (3, 4) to (16, 13).
    if (components == 2) {
        for (uint32_t v = 0; v < count; ++v, p += stride) {
            const float x = loadFloat(p);
            const float y = loadFloat(p + kFloatBytes);
            storeFloat(p, m[0] * x + m[4] * y + m[12]);
            storeFloat(p + kFloatBytes, m[1] * x + m[5] * y + m[13]);
        }
        return;
    }
    for (uint32_t v = 0; v < count; ++v, p += stride) {
        // All three are read before the first store, since the results overwrite them.
        const float x = loadFloat(p);
        const float y = loadFloat(p + kFloatBytes);
        const float z = loadFloat(p + 2 * kFloatBytes);
        float w = m[3] * x + m[7] * y + m[11] * z + m[15];
        // Keeps the divide from producing infinities or NaNs.
        if (w == 0.0f) w = 1.0f;
        storeFloat(p, (m[0] * x + m[4] * y + m[8] * z + m[12]) / w);
        storeFloat(p + kFloatBytes, (m[1] * x + m[5] * y + m[9] * z + m[13]) / w);
        storeFloat(p + 2 * kFloatBytes, (m[2] * x + m[6] * y + m[10] * z + m[14]) / w);
    }
}

void Assembler::fillBuffers(NodeProxy* node, ModelBatcher* batcher, uint32_t index) {
    if (!_datas || !_vfmt || !batcher) return;
    MeshBuffer* buffer = batcher->getBuffer(_vfmt.get());
    Range range;
    if (!resolveRange(index, _bytesPerVertex, &range)) return;
    uint32_t byteOffset = 0;
    if (!copyRange(buffer, index, range, _bytesPerVertex, &byteOffset)) return;
    // The matrix is applied to the copy in the buffer, so the render data keeps its local
    // positions and the next fill starts from them again. Without a node they stay local.
    if (!getUseModel() && !_ignoreWorldMatrix && node) {
        transformPositions(buffer->getVertexBytes() + byteOffset, range.verticesCount, node->getWorldMatrix());
    }
}

// Looks only at mesh 0 and record 0, whatever mesh index that record names.
void Assembler::collectHint(CommitHint* hint) const {
    // Null stays null: a prefetch of it is dropped without a fault.
    const RenderDataList* list = _datas.get();
    const RenderData* data = list ? list->getRenderData(0) : nullptr;
    hint->object = reinterpret_cast<const uint8_t*>(this);
    hint->list = list ? list->hotBegin() : nullptr;
    hint->data = data ? static_cast<const uint8_t*>(data->hotBegin()) : nullptr;
    hint->dataLast = data ? static_cast<const uint8_t*>(data->hotBegin()) + data->hotBytes() - 1 : nullptr;
    hint->vertices = data ? data->getVData() : nullptr;
    // Address of the last byte, so 80 bytes give an offset of 79; with no bytes there is no last
    // one, and the subtraction would point before the data.
    hint->verticesLast = data && data->getVBytes() ? data->getVData() + data->getVBytes() - 1 : nullptr;
    hint->indices = data ? data->getIData() : nullptr;
    hint->local = _commitArray ? _commitArray->data() : nullptr;
    hint->dirty = dirtyData();
    const EffectVariant* effect = _iaDatas.empty() ? nullptr : _iaDatas[0].effect.get();
    hint->effect = effect;
    hint->pass = effect && !effect->getPasses().empty() ? effect->getPasses().at(0) : nullptr;
}

void Assembler::updateOpacity(uint32_t index, uint8_t opacity) {
    writeOpacity(index, opacity, _bytesPerVertex, _colorElement);
}

// Covers the whole mesh, not just the record's vertex range. The early returns leave
// UPDATE_OPACITY raised, as it is cleared only after the colours are written.
void Assembler::writeOpacity(uint32_t index, uint8_t opacity, uint32_t bytesPerVertex,
                             const VertexFormat::Element* colorElement) {
    if (!colorElement || !_datas || !_vfmt || index >= _iaDatas.size()) return;
    const uint32_t alphaOffset = colorElement->offset + 3;
    const IARenderData& record = _iaDatas[index];
    const int64_t meshIndex = record.meshIndex < 0 ? int64_t(index) : int64_t(record.meshIndex);
    RenderData* data = _datas->getRenderData(static_cast<size_t>(meshIndex));
    if (!data || bytesPerVertex == 0 || alphaOffset >= bytesPerVertex) return;
    const uint32_t count = data->getVBytes() / bytesPerVertex;
    uint8_t* bytes = data->getVData();

    EffectVariant* effect = record.effect.get();
    // A first pass whose source blend factor is one expects colours already multiplied by alpha,
    // so red, green and blue must fade too; otherwise, or without an effect, only the alpha byte
    // changes.
    const bool premultiplied =
        effect && !effect->getPasses().empty() && effect->getPasses().at(0)->getState(Pass::BLEND_SRC) == blend::kOne;
    if (premultiplied && alphaOffset >= kColorBytes - 1) {
        // The colours are scaled from the script's own colour, which is kept beside
        // what was last written: a fade over frames must not scale its own output.
        std::vector<uint32_t>& written = data->writtenColors();
        std::vector<uint32_t>& source = data->sourceColors();
        // A changed vertex count makes the kept colours useless, so the mesh's present bytes
        // become the new source.
        const bool fresh = written.size() != count;
        if (fresh) {
            written.resize(count);
            source.resize(count);
        }
        const double scale = opacity / kOpacityScale;
        uint8_t* p = bytes + (alphaOffset - (kColorBytes - 1));
        for (uint32_t v = 0; v < count; ++v, p += bytesPerVertex) {
            uint32_t current;
            std::memcpy(&current, p, sizeof(current));
            // Bytes that differ from the last output were set by script since then, and become the
            // new source.
            if (fresh || current != written[v]) source[v] = current;
            uint8_t rgba[kColorBytes];
            std::memcpy(rgba, &source[v], sizeof(rgba));
            // Red 200 at opacity 128 gives 100 after truncation; at 64 the next pass gives 50,
            // taken from 200 again and not from 100.
            for (uint32_t c = 0; c < 3; ++c) rgba[c] = static_cast<uint8_t>(rgba[c] * scale);
            // The opacity replaces the source alpha and is not multiplied with it.
            rgba[3] = opacity;
            std::memcpy(p, rgba, sizeof(rgba));
            std::memcpy(&written[v], rgba, sizeof(rgba));
        }
    } else {
        uint8_t* p = bytes + alphaOffset;
        for (uint32_t v = 0; v < count; ++v, p += bytesPerVertex) *p = opacity;
    }
    disableDirty(AssemblerFlag::UPDATE_OPACITY);
}

}  // namespace renderer
}  // namespace orvel

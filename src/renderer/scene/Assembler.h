// Assembler: an assembler whose geometry lives in script arrays (render data),
// described per draw range by an IA render data record; at commit time each range
// is checked against its mesh, copied into the batcher's mesh buffer and, unless
// the model carries the matrix, moved to world space. Sprites, masks, tiled maps
// and 3D particles derive from it. Main thread only.
#pragma once

#include "base/RefPtr.h"
#include "renderer/core/EffectVariant.h"
#include "renderer/device/VertexFormat.h"
#include "renderer/scene/AssemblerBase.h"
#include "renderer/scene/RenderData.h"

#include <cstdint>
#include <vector>

namespace orvel {
class Mat4;
namespace renderer {

class MeshBuffer;
struct CommitHint;

// One draw range: its effect, which mesh, and the vertex and index range of it
// (-1 counts mean the whole mesh, mesh index -1 the record's own index).
struct IARenderData {
    RefPtr<EffectVariant> effect;
    int32_t meshIndex = -1;
    int32_t verticesStart = 0;
    int32_t verticesCount = -1;
    int32_t indicesStart = 0;
    int32_t indicesCount = -1;
};

// The records of one assembler. The first lies inside the assembler, where the
// batcher reads it with the assembler's other fields: nearly every assembler has
// one record, and a separate allocation costs a cache miss per commit.
class IARenderDataList {
public:
    size_t size() const { return _size; }
    bool empty() const { return _size == 0; }
    IARenderData& operator[](size_t index) { return index == 0 ? _first : _rest[index - 1]; }
    const IARenderData& operator[](size_t index) const { return index == 0 ? _first : _rest[index - 1]; }
    // Grows to count records (new ones default); a smaller count changes nothing.
    void grow(size_t count) {
        if (count <= _size) return;
        if (count > 1) _rest.resize(count - 1);
        _size = count;
    }
    // Back to no records; the storage of the others is kept for the next ones.
    void clear() {
        _first = IARenderData();
        _rest.clear();
        _size = 0;
    }

private:
    IARenderData _first;
    size_t _size = 0;
    std::vector<IARenderData> _rest;
};

class Assembler : public AssemblerBase {
public:
    // The most records one assembler holds: an index from script beyond it is refused.
    static constexpr uint32_t kMaxRecords = 65536;

    Assembler() = default;
    ~Assembler() override;

    // Commits this assembler to the batcher with the node's culling mask.
    void handle(NodeProxy* node, ModelBatcher* batcher, Scene* scene) override;
    // Empties the records (their effects let go).
    void reset() override;

    // Called by the batcher before each record is filled.
    virtual void beforeFillBuffers(uint32_t index) {}
    // Copies record index into the batcher's mesh buffer.
    virtual void fillBuffers(NodeProxy* node, ModelBatcher* batcher, uint32_t index);
    virtual void setRenderDataList(RenderDataList* list);
    virtual void setVertexFormat(VertexFormat* format);
    // Writes opacity into the colours of every vertex of record index's mesh.
    virtual void updateOpacity(uint32_t index, uint8_t opacity);
    virtual void updateEffect(uint32_t index, EffectVariant* effect);

    void updateMeshIndex(uint32_t index, int32_t meshIndex);
    // Also raises UPDATE_OPACITY: the new range's colours need the opacity.
    void updateVerticesRange(uint32_t index, int32_t start, int32_t count);
    void updateIndicesRange(uint32_t index, int32_t start, int32_t count);
    void ignoreWorldMatrix() { _ignoreWorldMatrix = true; }
    void ignoreOpacityFlag() { _ignoreOpacityFlag = true; }
    bool isIgnoreWorldMatrix() const { return _ignoreWorldMatrix; }
    bool isIgnoreOpacityFlag() const { return _ignoreOpacityFlag; }

    // The record's effect, or null when index is not below the record count.
    EffectVariant* getEffect(uint32_t index) const {
        return index < _iaDatas.size() ? _iaDatas[index].effect.get() : nullptr;
    }
    uint32_t getIACount() const { return static_cast<uint32_t>(_iaDatas.size()); }
    const IARenderData* getIARenderData(uint32_t index) const {
        return index < _iaDatas.size() ? &_iaDatas[index] : nullptr;
    }
    RenderDataList* getRenderDataList() const { return _datas.get(); }
    VertexFormat* getVertexFormat() const { return _vfmt.get(); }
    uint32_t getBytesPerVertex() const { return _bytesPerVertex; }
    // The lines a commit of this assembler reads, for the batcher to fetch early
    // in the next frame.
    void collectHint(CommitHint* hint) const;

protected:
    // A record's range resolved against its mesh: all in vertices and indices.
    struct Range {
        RenderData* data = nullptr;
        uint32_t verticesStart = 0;
        uint32_t verticesCount = 0;
        uint32_t indicesStart = 0;
        uint32_t indicesCount = 0;
    };

    // Record index's mesh and ranges with vertices of bytesPerVertex bytes; false
    // (logged once until a range or the list changes) when a range does not fit.
    bool resolveRange(uint32_t index, uint32_t bytesPerVertex, Range* out);
    // Requests room in buffer and copies the range's vertices and indices, the
    // indices moved to where the vertices land. False, with the room given back,
    // when an index points outside the range's vertices.
    bool copyRange(MeshBuffer* buffer, uint32_t index, const Range& range, uint32_t bytesPerVertex,
                   uint32_t* byteOffset);
    // The opacity pass over record index's mesh read as vertices of bytesPerVertex
    // bytes with that colour element.
    void writeOpacity(uint32_t index, uint8_t opacity, uint32_t bytesPerVertex,
                      const VertexFormat::Element* colorElement);
    // Positions of count vertices at bytes moved by world as the format says.
    void transformPositions(uint8_t* bytes, uint32_t count, const Mat4& world) const;
    // Grows the records to index + 1; false, logged, beyond kMaxRecords.
    bool growRecords(uint32_t index);
    // Logs a skipped record once; a new range or list lets it log again.
    void warnOnce(const char* format, uint32_t index);
    void rangesChanged() { _warned = false; }

    RefPtr<RenderDataList> _datas;
    IARenderDataList _iaDatas;
    uint32_t _bytesPerVertex = 0;
    uint32_t _posOffset = 0;
    uint32_t _alphaOffset = 0;
    RefPtr<VertexFormat> _vfmt;
    const VertexFormat::Element* _posElement = nullptr;
    const VertexFormat::Element* _colorElement = nullptr;
    bool _ignoreWorldMatrix = false;
    bool _ignoreOpacityFlag = false;
    bool _warned = false;
    // An array a subclass reads at every commit (the sprites' local data).
    const ScriptArray* _commitArray = nullptr;
};

}  // namespace renderer
}  // namespace orvel

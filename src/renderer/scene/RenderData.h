// RenderData: one mesh an assembler draws from, a script vertex array and a script
// index array (16-bit indices) held in place. RenderDataList: the meshes of one
// assembler, indexed by mesh index. Main thread only.
#pragma once

#include "base/Ref.h"
#include "base/SharedBufferView.h"
#include "renderer/scene/ScriptArray.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace se {
class Object;
}

namespace orvel {
namespace renderer {

class RenderData {
public:
    RenderData() = default;
    RenderData(RenderData&&) = default;
    RenderData& operator=(RenderData&&) = default;
    virtual ~RenderData() = default;

    // Attach a script array: null is ignored (the previous one stays), the array
    // already held changes nothing, any other lets the old one go.
    void setVertices(se::Object* array);
    void setIndices(se::Object* array);
    // Native bytes without a script object (native owners, tests, benchmarks).
    void setVerticesView(SharedBufferView view);
    void setIndicesView(SharedBufferView view);
    // Lets both arrays go.
    void clear();

    uint8_t* getVData() const { return _vertices.data(); }
    uint32_t getVBytes() const { return clampBytes(_vertices.length()); }
    // The 16-bit indices as bytes: the array may sit at any offset of its buffer.
    const uint8_t* getIData() const { return _indices.data(); }
    uint32_t getIBytes() const { return clampBytes(_indices.length()); }
    uint32_t getIndexCount() const { return getIBytes() / sizeof(uint16_t); }
    // The bytes a commit reads here: both arrays' slots.
    const void* hotBegin() const { return &_vertices; }
    size_t hotBytes() const {
        return size_t(reinterpret_cast<const uint8_t*>(&_indices + 1) - reinterpret_cast<const uint8_t*>(&_vertices));
    }
    uint16_t getIndex(uint32_t i) const {
        uint16_t value = 0;
        std::memcpy(&value, _indices.data() + size_t(i) * sizeof(uint16_t), sizeof(value));
        return value;
    }

    // What the opacity pass last wrote into each vertex colour, and the colour it
    // came from, so a fade scales the script's colour and never its own output.
    std::vector<uint32_t>& writtenColors() { return _writtenColors; }
    std::vector<uint32_t>& sourceColors() { return _sourceColors; }

private:
    // New vertices: their colours are the script's again.
    void forgetColors();
    static uint32_t clampBytes(size_t n) { return n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n); }

    ScriptArray _vertices;
    ScriptArray _indices;
    std::vector<uint32_t> _writtenColors;
    std::vector<uint32_t> _sourceColors;
};

class RenderDataList : public Ref {
public:
    // The most meshes one list holds: an index from script beyond it is refused.
    static constexpr uint32_t kMaxMeshes = 65536;

    RenderDataList() = default;
    ~RenderDataList() override = default;

    // Grows the list to index + 1 and attaches both arrays to that mesh; false,
    // after a log line, for an index at or beyond kMaxMeshes.
    bool updateMesh(uint32_t index, se::Object* vertices, se::Object* indices);
    bool updateMeshViews(uint32_t index, SharedBufferView vertices, SharedBufferView indices);
    // Lets every array go and empties the list.
    void clear();

    // Where a commit reads the list (its slots).
    const void* hotBegin() const { return &_datas; }
    // The mesh, or null when index is not below the size.
    RenderData* getRenderData(size_t index) { return index < _datas.size() ? &_datas[index] : nullptr; }
    const RenderData* getRenderData(size_t index) const { return index < _datas.size() ? &_datas[index] : nullptr; }
    size_t getMeshCount() const { return _datas.size(); }

private:
    bool grow(uint32_t index);

    std::vector<RenderData> _datas;
};

}  // namespace renderer
}  // namespace orvel

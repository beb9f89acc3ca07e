// The sprite assemblers: AssemblerSprite computes vertex positions natively from a
// small script array of local coordinates, writing them in world space into the
// script's vertex array whenever the sprite or its node changed; SimpleSprite2D
// (one quad written straight into the batch), SimpleSprite3D (the quad with z 0),
// SlicedSprite2D and SlicedSprite3D (the 4x4 grid of a nine-slice sprite).
// A sprite whose vertex data or local data is too short draws nothing that frame.
// Main thread only.
#pragma once

#include "renderer/scene/Assembler.h"
#include "renderer/scene/ScriptArray.h"

#include <cstdint>

namespace orvel {
namespace renderer {

class AssemblerSprite : public Assembler {
public:
    AssemblerSprite() { _commitArray = &_localData; }
    ~AssemblerSprite() override;

    bool isSpriteAssembler() const override { return true; }
    void fillBuffers(NodeProxy* node, ModelBatcher* batcher, uint32_t index) override;
    // A null array is ignored; the array held already changes nothing.
    virtual void setLocalData(se::Object* array);
    // Moves every record's vertex range to world space in the script's array.
    virtual void updateWorldVerts(const Mat4& world);
    // Writes the local positions from the local data into render data 0.
    virtual void updateLocalVerts() {}

    // Native local data without a script object (tests, benchmarks).
    void setLocalDataView(SharedBufferView view) { _localData.setView(std::move(view)); }

protected:
    // What the local update needs: local floats, and vertices of render data 0 of
    // which it writes the first positionFloats floats.
    struct LocalNeeds {
        uint32_t localFloats = 0;
        uint32_t vertices = 0;
        uint32_t positionFloats = 0;
    };
    virtual LocalNeeds localNeeds() const { return {}; }

    // The sprite changed (UPDATE_VERTICES) or its node moved or faded this frame.
    bool needsRefresh(const NodeProxy* node) const;
    // Runs the local and world updates at most once per commit: the records of
    // one commit share the vertices.
    void refresh(NodeProxy* node, ModelBatcher* batcher);
    // Local data and render data 0 are long enough for localNeeds (logged once
    // when not).
    bool inputFits(uint32_t index);
    float local(uint32_t i) const;
    // Stride of render data 0's vertices in whole 32-bit words, in bytes.
    uint32_t wordStride() const { return _bytesPerVertex & ~3u; }
    void writeVertex(uint8_t* vertices, uint32_t vertex, const float* values, uint32_t count) const;

    ScriptArray _localData;
    uint64_t _refreshedCommit = 0;
};

class SimpleSprite2D : public AssemblerSprite {
public:
    static constexpr uint32_t kVertices = 4;
    static constexpr uint32_t kIndices = 6;
    static constexpr uint32_t kLocalFloats = 4;

    // One quad from render data 0, whatever the record.
    void fillBuffers(NodeProxy* node, ModelBatcher* batcher, uint32_t index) override;

protected:
    LocalNeeds localNeeds() const override { return {kLocalFloats, kVertices, 2}; }
};

class SimpleSprite3D : public AssemblerSprite {
public:
    void updateLocalVerts() override;

protected:
    LocalNeeds localNeeds() const override { return {4, 4, 3}; }
};

class SlicedSprite2D : public AssemblerSprite {
public:
    void updateLocalVerts() override;

protected:
    LocalNeeds localNeeds() const override { return {8, 16, 2}; }
};

class SlicedSprite3D : public AssemblerSprite {
public:
    void updateLocalVerts() override;

protected:
    LocalNeeds localNeeds() const override { return {8, 16, 3}; }
};

}  // namespace renderer
}  // namespace orvel

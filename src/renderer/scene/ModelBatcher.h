// ModelBatcher: turns what the assemblers hand over during the node traversal into
// models of the scene. Common input (Assembler) is copied into a mesh buffer per
// vertex format and cut into a model whenever the batching key (effect hash,
// culling mask, use-model) changes; custom input (CustomAssembler) references ready
// buffer ranges and merges ranges that continue each other. Models, mesh buffers
// and GPU pairs are reused from frame to frame. Main thread only.
#pragma once

#include "base/RefPtr.h"
#include "math/Mat4.h"
#include "renderer/core/InputAssembler.h"
#include "renderer/scene/FrameStages.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace orvel {
namespace renderer {

class Assembler;
class CustomAssembler;
class EffectVariant;
class MeshBuffer;
class Model;
class NodeProxy;
class RenderFlow;
class StencilManager;
class VertexFormat;

// Where one commit read, recorded for the same commit of the next frame: the
// assembler object, the slots of its render data list and first render data,
// the script arrays (vertices, indices, local data, dirty word), and the first
// record's effect and its first pass.
struct CommitHint {
    const uint8_t* object = nullptr;
    const void* list = nullptr;
    const uint8_t* data = nullptr;
    const void* dataLast = nullptr;
    const void* vertices = nullptr;
    const void* verticesLast = nullptr;
    const void* indices = nullptr;
    const void* local = nullptr;
    const void* dirty = nullptr;
    const void* effect = nullptr;
    const void* pass = nullptr;
};

class ModelBatcher : public FrameBatcher {
public:
    enum CommitState : int32_t { NONE = 0, COMMON = 1, CUSTOM = 2 };
    static constexpr size_t kInitModels = 16;
    // How many commits ahead the walk fetches what the next assemblers read.
    static constexpr uint32_t kHintsAhead = 6;
    // Fetching early pays once a frame's sprites (about 1 KB of objects each)
    // outgrow the caches; below this many commits in the last frame it only costs.
    static constexpr uint32_t kHintFromCommits = 20000;

    // The flow gives the scene the models go to and the graphics device of the
    // mesh buffers; either may be null (nothing is then appended or drawn).
    explicit ModelBatcher(RenderFlow* flow);
    ~ModelBatcher() override;
    ModelBatcher(const ModelBatcher&) = delete;
    ModelBatcher& operator=(const ModelBatcher&) = delete;

    void startBatch() override;
    // Emits the open batches and uploads every mesh buffer.
    void terminateBatch() override;
    void commit(NodeProxy* node, Assembler* assembler, int32_t cullingMask);
    void commitIA(NodeProxy* node, CustomAssembler* assembler, int32_t cullingMask);
    void flush();
    void flushIA();
    void changeCommitState(CommitState state);
    // The mesh buffer of format, created on first use; null for a null format.
    MeshBuffer* getBuffer(VertexFormat* format) {
        // Consecutive commits nearly always share the format of the open buffer.
        if (format && format == _bufferFormat) return _buffer;
        return findBuffer(format);
    }
    void setCurrentEffect(EffectVariant* effect);
    void reset();
    ModelBatcher* getModelBatcher() override { return this; }

    RenderFlow* getFlow() const { return _flow; }
    MeshBuffer* getCurrentBuffer() const { return _buffer; }
    void setCurrentBuffer(MeshBuffer* buffer);
    EffectVariant* getCurrentEffect() const { return _currentEffect.get(); }
    CommitState getCommitState() const { return _commitState; }
    bool isWalking() const { return _walking; }
    // Models emitted in this frame.
    int32_t getModelCount() const { return _modelOffset; }
    // Counts the commit calls, so an assembler can tell the records of one commit
    // from those of the next.
    uint64_t getCommitSerial() const { return _commitSerial; }
    const std::unordered_map<VertexFormat*, MeshBuffer*>& getBuffers() const { return _buffers; }

private:
    // Starts a batch of this key after emitting the open one.
    void openBatch(EffectVariant* effect, const Mat4& world, bool useModel, int32_t cullingMask);
    // A pooled model for the open batch, appended to the scene.
    void emitModel();
    MeshBuffer* findBuffer(VertexFormat* format);
    // Takes this commit's hint slot and fetches the lines of the one kHintsAhead on.
    uint32_t beginHint();

    int32_t _modelOffset = 0;
    int32_t _cullingMask = 0;
    bool _useModel = false;
    bool _walking = false;
    Mat4 _modelMat;
    CommitState _commitState = NONE;
    MeshBuffer* _buffer = nullptr;
    // _buffer's format, kept beside it so the per-commit lookup reads no buffer.
    VertexFormat* _bufferFormat = nullptr;
    RefPtr<EffectVariant> _currentEffect;
    RenderFlow* _flow = nullptr;
    StencilManager* _stencilManager = nullptr;
    InputAssembler _ia;
    std::vector<Model*> _modelPool;
    std::unordered_map<VertexFormat*, MeshBuffer*> _buffers;
    uint64_t _commitSerial = 0;
    // What each commit of the last frame read, by its number in the frame. A frame
    // nearly always commits the same assemblers in the same order, so while commit
    // n runs, the lines commit n + kHintsAhead read last frame are fetched and the
    // scattered objects of a sprite (assembler, render data, script arrays) arrive
    // before they are needed. The addresses are only prefetched, never read
    // through: one left by memory that has gone costs a wasted fetch, nothing else.
    // Grows to the most commits a frame made and stays.
    std::vector<CommitHint> _hints;
    // Commits so far in this frame, and whether this frame records and fetches.
    uint32_t _commitIndex = 0;
    bool _hinting = false;
};

}  // namespace renderer
}  // namespace orvel

// CustomAssembler: an assembler whose geometry already sits in GPU buffers; each
// draw range is a pooled input assembler with its own effect. The skeletal
// runtimes, the particle simulator, the labels and the mesh assembler use it.
// Main thread only.
#pragma once

#include "base/RefPtr.h"
#include "renderer/core/EffectVariant.h"
#include "renderer/core/InputAssembler.h"
#include "renderer/scene/AssemblerBase.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace orvel {
namespace renderer {

class IndexBuffer;
class VertexBuffer;

class CustomAssembler : public AssemblerBase {
public:
    CustomAssembler() = default;
    ~CustomAssembler() override;

    // Commits this assembler's ranges to the batcher with the node's culling mask.
    void handle(NodeProxy* node, ModelBatcher* batcher, Scene* scene) override;
    // No range in use (the pool keeps its input assemblers, their buffers let go).
    void reset() override;

    virtual void updateIARange(uint32_t index, int32_t start, int32_t count);
    virtual void updateIABuffer(uint32_t index, VertexBuffer* vertexBuffer, IndexBuffer* indexBuffer);
    virtual uint32_t getIACount() const { return _iaCount; }
    // The pooled input assembler of index, appended when index is the pool size;
    // null, logged, beyond that.
    virtual InputAssembler* adjustIA(uint32_t index);
    // Appends at the end, replaces below it, logs beyond it; null is stored as null.
    virtual void updateEffect(uint32_t index, EffectVariant* effect);
    virtual void clearEffect();

    InputAssembler* getIA(uint32_t index) const {
        return index < _iaCount && index < _iaPool.size() ? _iaPool[index].get() : nullptr;
    }
    EffectVariant* getEffect(uint32_t index) const { return index < _effects.size() ? _effects[index].get() : nullptr; }
    size_t getIAPoolSize() const { return _iaPool.size(); }
    size_t getEffectCount() const { return _effects.size(); }

protected:
    std::vector<std::unique_ptr<InputAssembler>> _iaPool;
    std::vector<RefPtr<EffectVariant>> _effects;
    uint32_t _iaCount = 0;
};

}  // namespace renderer
}  // namespace orvel

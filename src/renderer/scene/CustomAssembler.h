// CustomAssembler: an assembler whose geometry already sits in GPU buffers:
// each draw range is an input assembler with its own effect. The middleware
// objects (skeletons, particle emitters) and the labels fill one per node. Main
// thread only.
#pragma once

#include "base/RefPtr.h"
#include "renderer/core/EffectVariant.h"
#include "renderer/core/InputAssembler.h"
#include "renderer/scene/AssemblerBase.h"

#include <cstddef>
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

    // No input assembler in use; the pool keeps its objects, cleared.
    void reset() override;
    // Each takes input assembler index (appended when index is the pool's size;
    // beyond that logged and ignored) and raises the count in use to index + 1.
    virtual void updateIARange(size_t index, int32_t start, int32_t count);
    virtual void updateIABuffer(size_t index, VertexBuffer* vertexBuffer, IndexBuffer* indexBuffer);
    virtual uint32_t getIACount() const { return _iaCount; }
    virtual InputAssembler* adjustIA(size_t index);
    // Effect index: appended when index is the count, replaced below it, logged
    // beyond.
    virtual void updateEffect(size_t index, EffectVariant* effect);
    virtual void clearEffect() { _effects.clear(); }

    // Null beyond the count in use / the effects held.
    InputAssembler* getIA(size_t index) const { return index < _iaCount ? _iaPool[index].get() : nullptr; }
    EffectVariant* getEffect(size_t index) const { return index < _effects.size() ? _effects[index].get() : nullptr; }

private:
    std::vector<std::unique_ptr<InputAssembler>> _iaPool;
    std::vector<RefPtr<EffectVariant>> _effects;
    uint32_t _iaCount = 0;
};

}  // namespace renderer
}  // namespace orvel

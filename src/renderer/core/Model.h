// One drawable entry of the scene: a world matrix, an effect variant (retained),
// an input assembler, a culling mask and the stencil state of its place among the
// masks, plus the node it stands for when it has one (retained; the transparent
// stage sorts by its position). Plain object owned by a pool; main thread only.
#pragma once

#include "base/RefPtr.h"
#include "math/Mat4.h"
#include "renderer/core/DrawItem.h"
#include "renderer/core/InputAssembler.h"
#include "renderer/core/StencilState.h"

#include <cstdint>

namespace orvel {
namespace renderer {

class EffectVariant;
class NodeProxy;

class Model {
public:
    static constexpr int32_t kAllLayers = -1;
    // The most models the process-wide free list keeps.
    static constexpr size_t kFreeListCapacity = 500;

    Model();
    ~Model();
    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;

    // A recycled model from the process-wide free list, else a new one.
    static Model* takeModel();
    // Resets model and keeps it for reuse while fewer than kFreeListCapacity are
    // kept; deletes it otherwise.
    static void recycleModel(Model* model);
    static size_t getFreeModelCount();

    // (this model, its input assembler, its effect).
    void extractDrawItem(DrawItem& out);
    // Lets the effect and the node go, clears the input assembler and gives the
    // stencil back to the passes.
    void reset();

    void setWorldMatrix(const Mat4& matrix) { _worldMatrix = matrix; }
    const Mat4& getWorldMatrix() const { return _worldMatrix; }
    void setEffect(EffectVariant* effect);
    EffectVariant* getEffect() const { return _effect.get(); }
    void setInputAssembler(const InputAssembler& ia) { _inputAssembler = ia; }
    InputAssembler& getInputAssembler() { return _inputAssembler; }
    const InputAssembler& getInputAssembler() const { return _inputAssembler; }
    void setCullingMask(int32_t mask) { _cullingMask = mask; }
    int32_t getCullingMask() const { return _cullingMask; }
    // Drawn in place of the passes' stencil slots (FROM_PASSES keeps them).
    void setStencil(StencilState stencil) { _stencil = stencil; }
    const StencilState& getStencil() const { return _stencil; }
    void setNode(NodeProxy* node);
    NodeProxy* getNode() const { return _node.get(); }

private:
    Mat4 _worldMatrix;
    RefPtr<EffectVariant> _effect;
    InputAssembler _inputAssembler;
    int32_t _cullingMask = kAllLayers;
    // In the room the alignment of _node leaves after the culling mask.
    StencilState _stencil;
    RefPtr<NodeProxy> _node;
};

}  // namespace renderer
}  // namespace orvel

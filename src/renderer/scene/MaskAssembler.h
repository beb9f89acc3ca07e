// MaskAssembler: opens a stencil mask level for its node's subtree. Its render
// step emits the clearing geometry and the mask shape (its own quad, or a
// sub-assembler's geometry) and switches the stencil manager to clipping; its
// post step, after the children, closes the level. Main thread only.
#pragma once

#include "base/RefPtr.h"
#include "renderer/scene/AssemblerSprite.h"

namespace orvel {
namespace renderer {

class MaskAssembler : public SimpleSprite2D {
public:
    MaskAssembler() = default;
    ~MaskAssembler() override;

    void handle(NodeProxy* node, ModelBatcher* batcher, Scene* scene) override;
    void postHandle(NodeProxy* node, ModelBatcher* batcher, Scene* scene) override;

    void setMaskInverted(bool inverted) { _maskInverted = inverted; }
    bool getMaskInverted() const { return _maskInverted; }
    void setImageStencil(bool value) { _imageStencil = value; }
    void setRenderSubHandle(Assembler* handle) { _renderSubHandle = handle; }
    void setClearSubHandle(Assembler* handle) { _clearSubHandle = handle; }

private:
    bool _maskInverted = false;
    bool _imageStencil = false;
    RefPtr<Assembler> _renderSubHandle;
    RefPtr<Assembler> _clearSubHandle;
};

}  // namespace renderer
}  // namespace orvel

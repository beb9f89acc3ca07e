// MaskAssembler: the stencil stages around a masked subtree. Main thread only.
#include "renderer/scene/MaskAssembler.h"

#include "renderer/scene/ModelBatcher.h"
#include "renderer/scene/NodeProxy.h"
#include "renderer/scene/StencilManager.h"

namespace orvel {
namespace renderer {

MaskAssembler::~MaskAssembler() = default;

void MaskAssembler::handle(NodeProxy* node, ModelBatcher* batcher, Scene* scene) {
    if (!batcher) return;
    StencilManager* stencil = StencilManager::getInstance();
    const int32_t cullingMask = node ? node->getCullingMask() : 0;
    // Whatever came before is drawn with the stencil state it was batched under.
    batcher->flush();
    batcher->flushIA();

    stencil->pushMask(_maskInverted);
    stencil->clear();
    if (_clearSubHandle) {
        batcher->commit(node, _clearSubHandle.get(), cullingMask);
        batcher->flush();
    }
    stencil->enterLevel();
    if (_imageStencil) {
        batcher->commit(node, this, cullingMask);
    } else if (_renderSubHandle) {
        _renderSubHandle->handle(node, batcher, scene);
    }
    batcher->flush();
    stencil->enableMask();
}

void MaskAssembler::postHandle(NodeProxy* node, ModelBatcher* batcher, Scene* scene) {
    if (!batcher) return;
    batcher->flush();
    batcher->flushIA();
    batcher->setCurrentEffect(getEffect(0));
    StencilManager::getInstance()->exitMask();
}

}  // namespace renderer
}  // namespace orvel

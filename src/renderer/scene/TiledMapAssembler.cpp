// TiledMapAssembler: children visited between the layer's draw ranges.
// Main thread only.
#include "renderer/scene/TiledMapAssembler.h"

#include "math/Mat4.h"
#include "renderer/scene/ModelBatcher.h"
#include "renderer/scene/NodeProxy.h"
#include "renderer/scene/RenderFlow.h"

namespace orvel {
namespace renderer {

TiledMapAssembler::~TiledMapAssembler() = default;

void TiledMapAssembler::handle(NodeProxy* node, ModelBatcher* batcher, Scene* scene) {
    _node = node;
    _batcher = batcher;
    Assembler::handle(node, batcher, scene);
    const uint32_t count = getIACount();
    if (_nodesMap.count(count)) renderNodes(count);
    _node = nullptr;
    _batcher = nullptr;
}

void TiledMapAssembler::beforeFillBuffers(uint32_t index) { renderNodes(index); }

void TiledMapAssembler::renderNodes(uint32_t index) {
    if (!_node || !_batcher) return;
    auto it = _nodesMap.find(index);
    if (it == _nodesMap.end()) return;
    RenderFlow* flow = _batcher->getFlow();
    // Copied: a child's script work may change the map while it is drawn.
    if (_depth == _idCopies.size()) _idCopies.emplace_back();
    std::vector<std::string>& ids = _idCopies[_depth];
    ids = it->second;
    ++_depth;
    for (const std::string& id : ids) {
        NodeProxy* child = _node->getChildByID(id);
        if (!child) continue;
        RefPtr<NodeProxy> keep(child);
        child->enableVisit(true);
        child->setUpdateWorldMatrixEnabled(false);
        child->updateLocalMatrix();
        Mat4 world;
        Mat4::multiply(_node->getWorldMatrix(), child->getLocalMatrix(), &world);
        child->updateWorldMatrix(world);
        NodeProxy::visit(child, _batcher, flow ? flow->getScene() : nullptr);
        child->enableVisit(false);
        child->setUpdateWorldMatrixEnabled(true);
    }
    --_depth;
    // Custom input left open by the children is emitted before the next range.
    _batcher->changeCommitState(ModelBatcher::COMMON);
}

}  // namespace renderer
}  // namespace orvel

// CustomAssembler: the pool of input assemblers and the effects of its ranges.
// Main thread only.
#include "renderer/scene/CustomAssembler.h"

#include "base/Log.h"
#include "renderer/scene/ModelBatcher.h"
#include "renderer/scene/NodeProxy.h"

#include <algorithm>

namespace orvel {
namespace renderer {

namespace {
constexpr char kIAOutOfRange[] = "CustomAssembler:updateIA index:%lu is out of range";
constexpr char kEffectOutOfRange[] = "CustomAssembler:updateEffect index:%lu out of range";
}  // namespace

CustomAssembler::~CustomAssembler() = default;

void CustomAssembler::handle(NodeProxy* node, ModelBatcher* batcher, Scene* scene) {
    if (batcher) batcher->commitIA(node, this, node ? node->getCullingMask() : 0);
}

void CustomAssembler::reset() {
    _iaCount = 0;
    for (auto& ia : _iaPool) ia->clear();
}

InputAssembler* CustomAssembler::adjustIA(uint32_t index) {
    const size_t size = _iaPool.size();
    if (index == size) {
        _iaPool.push_back(std::make_unique<InputAssembler>());
    } else if (index > size) {
        log(kIAOutOfRange, static_cast<unsigned long>(index));
        return nullptr;
    }
    _iaCount = std::max(_iaCount, index + 1);
    return _iaPool[index].get();
}

void CustomAssembler::updateIARange(uint32_t index, int32_t start, int32_t count) {
    InputAssembler* ia = adjustIA(index);
    if (!ia) return;
    ia->setStart(start);
    ia->setCount(count);
}

void CustomAssembler::updateIABuffer(uint32_t index, VertexBuffer* vertexBuffer, IndexBuffer* indexBuffer) {
    InputAssembler* ia = adjustIA(index);
    if (!ia) return;
    ia->setVertexBuffer(vertexBuffer);
    ia->setIndexBuffer(indexBuffer);
}

void CustomAssembler::updateEffect(uint32_t index, EffectVariant* effect) {
    const size_t size = _effects.size();
    if (index == size) {
        _effects.emplace_back(effect);
    } else if (index < size) {
        _effects[index] = effect;
    } else {
        log(kEffectOutOfRange, static_cast<unsigned long>(index));
    }
}

void CustomAssembler::clearEffect() { _effects.clear(); }

}  // namespace renderer
}  // namespace orvel

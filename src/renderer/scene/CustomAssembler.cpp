// Custom assembler: the pool of input assemblers and their effects. Main thread
// only.
#include "renderer/scene/CustomAssembler.h"

#include "base/Log.h"

#include <algorithm>

namespace orvel {
namespace renderer {

namespace {
constexpr const char* kLogIAOutOfRange = "CustomAssembler:updateIA index:%zu is out of range\n";
constexpr const char* kLogEffectOutOfRange = "CustomAssembler:updateEffect index:%zu out of range\n";
}  // namespace

CustomAssembler::~CustomAssembler() = default;

// Only the count and the contents go: the pool keeps its length, so indices used before the reset
// can be taken again in any order, and the effects stay until clearEffect.
void CustomAssembler::reset() {
    _iaCount = 0;
    for (auto& ia : _iaPool) ia->clear();
}

// The pool has no gaps: with two objects in it, index 2 appends a third and index 3 is refused
// with null, which the callers must check.
InputAssembler* CustomAssembler::adjustIA(size_t index) {
    if (index == _iaPool.size()) {
        _iaPool.push_back(std::make_unique<InputAssembler>());
    } else if (index > _iaPool.size()) {
        printDebugLog(kLogIAOutOfRange, index);
        return nullptr;
    }
    // Taking a lower index again must not shrink the range in use: with a count of 3, index 0
    // gives max(3, 1) = 3.
    _iaCount = std::max(_iaCount, static_cast<uint32_t>(index + 1));
    return _iaPool[index].get();
}

void CustomAssembler::updateIARange(size_t index, int32_t start, int32_t count) {
    InputAssembler* ia = adjustIA(index);
    if (!ia) return;
    ia->setStart(start);
    ia->setCount(count);
}

void CustomAssembler::updateIABuffer(size_t index, VertexBuffer* vertexBuffer, IndexBuffer* indexBuffer) {
    InputAssembler* ia = adjustIA(index);
    if (!ia) return;
    ia->setVertexBuffer(vertexBuffer);
    ia->setIndexBuffer(indexBuffer);
}

void CustomAssembler::updateEffect(size_t index, EffectVariant* effect) {
    if (index == _effects.size()) {
        _effects.emplace_back(effect);
    } else if (index < _effects.size()) {
        _effects[index] = effect;
    } else {
        printDebugLog(kLogEffectOutOfRange, index);
    }
}

}  // namespace renderer
}  // namespace orvel

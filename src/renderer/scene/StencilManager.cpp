// StencilManager: the mask levels and the stencil state each stage gives a
// model's passes. Main thread only.
#include "renderer/scene/StencilManager.h"

#include "base/Log.h"
#include "renderer/core/EffectVariant.h"
#include "renderer/core/Pass.h"
#include "renderer/device/StateEnums.h"

namespace orvel {
namespace renderer {

namespace {

constexpr char kPushOutOfRange[] = "StencilManager:pushMask _maxLevel:%d is out of range";
constexpr char kExitEmpty[] = "StencilManager:exitMask _maskStack:%lu size is 0";

constexpr uint32_t kByte = 0xFF;

// Bits 0 .. n-1, as a stencil byte holds them.
uint32_t lowBits(size_t n) {
    // The i < 32 bound keeps the shift defined for any depth; n = 3 gives binary 111.
    uint32_t bits = 0;
    for (size_t i = 0; i < n && i < 32; ++i) bits |= 1u << i;
    return bits;
}

// Shift 3 gives 0x08, while 8 to 31 shift past the byte and are masked to 0, and from 32 on the
// shift itself would be undefined.
uint32_t bitAsByte(size_t shift) { return shift < 32 ? (1u << shift) & kByte : 0; }

}  // namespace

StencilManager* StencilManager::getInstance() {
    static StencilManager* instance = new StencilManager();
    return instance;
}

void StencilManager::pushMask(bool inverted) {
    // The new level is counted before it is pushed, so with a limit of 8 the ninth push is the
    // first to log.
    if (static_cast<int64_t>(_maskStack.size()) + 1 > _maxLevel) log(kPushOutOfRange, _maxLevel);
    _maskStack.push_back(inverted);
    // The stage stays as it was, but the cached state depends on the depth and must be rebuilt
    // here.
    updateState();
}

void StencilManager::exitMask() {
    if (_maskStack.empty()) {
        log(kExitEmpty, 0ul);
        setStage(DISABLED);
        return;
    }
    _maskStack.pop_back();
    // With outer masks still open, drawing goes back to being clipped by those that remain;
    // popping the last one turns the stencil off.
    setStage(_maskStack.empty() ? DISABLED : ENABLED);
}

void StencilManager::reset() {
    _maskStack.clear();
    setStage(DISABLED);
}

void StencilManager::setStage(int32_t stage) {
    _stage = stage;
    updateState();
}

uint32_t StencilManager::getStencilRef() const { return lowBits(_maskStack.size()) & kByte; }

// The bit just above the open levels, which the next push would take: two open masks give 0x04.
uint32_t StencilManager::getWriteMask() const { return bitAsByte(_maskStack.size()); }

// The newest open level's own bit: two open masks give 0x02.
uint32_t StencilManager::getExitWriteMask() const { return _maskStack.empty() ? 0 : bitAsByte(_maskStack.size() - 1); }

// Bits of all open levels except the newest: three open masks give 0x03.
uint32_t StencilManager::getInvertedRef() const {
    return _maskStack.size() < 2 ? 0 : lowBits(_maskStack.size() - 1) & kByte;
}

void StencilManager::updateState() {
    StencilState& state = _state;
    // Starts from defaults so that no ref or mask of the previous stage survives.
    state = StencilState();
    if (_stage == DISABLED) {
        state.mode = StencilState::OFF;
        return;
    }
    if (_maskStack.empty()) return;

    const auto newest = static_cast<uint8_t>(bitAsByte(_maskStack.size() - 1));
    state.writeMask = newest;
    if (_stage == CLEAR || _stage == ENTER_LEVEL) {
        // Clearing writes the level's "outside" value over the cleared area, the
        // mask shape then writes the "inside" value; an inverted mask swaps them.
        const bool inverted = _maskStack.back();
        // A normal mask clears to zero and enters with one; an inverted mask clears to one and
        // enters with zero.
        const bool writeOne = (_stage == CLEAR) == inverted;
        state.mode = writeOne ? StencilState::WRITE_REF : StencilState::WRITE_ZERO;
        state.ref = newest;
        state.readMask = newest;
        return;
    }
    // Three open masks give ref and readMask 0x07, so the test covers every level, with writeMask
    // 0x04.
    state.mode = StencilState::TEST;
    state.ref = static_cast<uint8_t>(getStencilRef());
    state.readMask = state.ref;
}

EffectVariant* StencilManager::handleEffect(EffectVariant* effect) {
    if (!effect) return effect;
    const StencilState state = getState();
    Vector<Pass*>& passes = effect->getPasses();
    for (Pass* pass : passes) {
        if (state.mode == StencilState::OFF) {
            if (pass->getState(Pass::STENCIL_TEST) != 0) pass->setStencilTest(0);
        } else if (state.isSet()) {
            // Front and back faces get the same values, so a model's winding does not change how
            // it is masked.
            pass->setStencilFront(state.func(), state.ref, state.readMask, state.failOp(), state.zFailOp(),
                                  state.zPassOp(), state.writeMask);
            pass->setStencilBack(state.func(), state.ref, state.readMask, state.failOp(), state.zFailOp(),
                                 state.zPassOp(), state.writeMask);
        }
    }
    return effect;
}

}  // namespace renderer
}  // namespace orvel

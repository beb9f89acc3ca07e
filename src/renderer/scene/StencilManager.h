// StencilManager: the process-wide mask stack (one stencil bit per nesting level)
// and the masking stage; the batcher gives every model it emits the stencil state
// of the current stage, so that the model writes the newest mask level, is
// clipped by all open masks, or ignores the stencil. Main thread only.
#pragma once

#include "renderer/core/StencilState.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvel {
namespace renderer {

class EffectVariant;

class StencilManager {
public:
    enum Stage : int32_t { DISABLED = 0, CLEAR = 1, ENTER_LEVEL = 2, ENABLED = 3 };
    // One bit of an 8-bit stencil buffer per level.
    static constexpr int32_t kMaxLevel = 8;

    // The one manager, created on first use and kept for the life of the process.
    static StencilManager* getInstance();

    // Pushes a level (inverted or not); beyond kMaxLevel levels it logs and still
    // pushes, the deeper bits no longer fitting in the stencil byte.
    void pushMask(bool inverted);
    void clear() { setStage(CLEAR); }
    void enterLevel() { setStage(ENTER_LEVEL); }
    void enableMask() { setStage(ENABLED); }
    void exitMask();
    void reset();

    // The stencil state of the current stage and masks. Each emitted model keeps
    // its own: an effect may be shared by models of different places in the tree.
    // Worked out when they change, so a model takes it for the cost of a copy.
    StencilState getState() const { return _state; }
    // Writes getState() into the stencil slots of every pass of effect; returns
    // effect. Only for an effect no other place draws with.
    EffectVariant* handleEffect(EffectVariant* effect);

    int32_t getStage() const { return _stage; }
    size_t getMaskCount() const { return _maskStack.size(); }
    // Every open level's bit.
    uint32_t getStencilRef() const;
    uint32_t getWriteMask() const;
    uint32_t getExitWriteMask() const;
    uint32_t getInvertedRef() const;

private:
    StencilManager() = default;

    void setStage(int32_t stage);
    // _state from the stage and the masks; after every change of either.
    void updateState();

    int32_t _maxLevel = kMaxLevel;
    std::vector<bool> _maskStack;
    int32_t _stage = DISABLED;
    StencilState _state{StencilState::OFF};
};

}  // namespace renderer
}  // namespace orvel

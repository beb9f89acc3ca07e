// Effect variants: child passes over an effect's passes. Main thread only.
#include "renderer/core/EffectVariant.h"

#include "renderer/core/Effect.h"
#include "renderer/core/Pass.h"

namespace orvel {
namespace renderer {

EffectVariant::EffectVariant() = default;

EffectVariant::EffectVariant(Effect* effect) { setEffect(effect); }

EffectVariant::~EffectVariant() {
    _passes.clear();
    if (_effect) _effect->release();
}

void EffectVariant::holdEffect(Effect* effect) {
    if (effect) effect->retain();
    if (_effect) _effect->release();
    _effect = effect;
}

void EffectVariant::setEffect(Effect* effect) {
    // The new effect first: releasing our passes may release the old effect's last holder.
    holdEffect(effect);
    _passes.clear();
    if (!effect) return;
    for (Pass* parent : effect->getPasses()) {
        auto* pass = new Pass(parent->getProgramName(), parent);
        _passes.pushBack(pass);
        pass->release();  // the vector holds it
    }
}

void EffectVariant::copy(const EffectVariant& other) {
    if (&other == this) return;
    holdEffect(other._effect);
    _passes.clear();
    for (Pass* source : other._passes) {
        auto* pass = new Pass();
        pass->copy(*source);
        _passes.pushBack(pass);
        pass->release();  // the vector holds it
    }
}

}  // namespace renderer
}  // namespace orvel

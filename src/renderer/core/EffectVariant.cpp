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
    _effect.reset();
}

void EffectVariant::holdEffect(Effect* effect) { _effect.reset(effect); }

void EffectVariant::setEffect(Effect* effect) {
    // The new effect first: releasing our passes may release the old effect's last holder.
    holdEffect(effect);
    _passes.clear();
    if (!effect) return;
    for (Pass* parent : effect->getPasses()) {
        auto pass = RefPtr<Pass>::adopt(new Pass(parent->getProgramName(), parent));
        _passes.pushBack(pass.get());
    }
}

void EffectVariant::copy(const EffectVariant& other) {
    if (&other == this) return;
    holdEffect(other._effect.get());
    _passes.clear();
    for (Pass* source : other._passes) {
        auto pass = RefPtr<Pass>::adopt(new Pass());
        pass->copy(*source);
        _passes.pushBack(pass.get());
    }
}

}  // namespace renderer
}  // namespace orvel

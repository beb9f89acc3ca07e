// A per-object material made from an effect: one child pass per pass of the effect,
// each falling back to its effect pass, so one object can change a property, a
// define or a state without touching the shared material. It retains its effect
// and each child retains its parent, so no release order leaves a pass dangling.
// Main thread only.
#pragma once

#include "base/RefPtr.h"
#include "base/Vector.h"
#include "renderer/core/EffectBase.h"

namespace orvel {
namespace renderer {

class Effect;

class EffectVariant : public EffectBase {
public:
    EffectVariant();
    explicit EffectVariant(Effect* effect);
    ~EffectVariant() override;

    // Holds effect and makes one child pass per pass of its current technique;
    // null keeps no effect and no passes.
    void setEffect(Effect* effect);
    Effect* getEffect() const { return _effect.get(); }
    // Takes other's effect and a copy of each of its passes (same parents).
    void copy(const EffectVariant& other);

    // The batching key scripts set.
    void updateHash(double hash) { _hash = hash; }
    double getHash() const { return _hash; }

    const Vector<Pass*>& getPasses() const override { return _passes; }
    Vector<Pass*>& getPasses() override { return _passes; }

private:
    void holdEffect(Effect* effect);

    double _hash = 0;
    RefPtr<Effect> _effect;
    Vector<Pass*> _passes;
};

}  // namespace renderer
}  // namespace orvel

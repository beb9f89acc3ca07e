// A shared material: techniques (each retained), one of them current; its passes
// are the current technique's. Main thread only.
#pragma once

#include "base/Vector.h"
#include "renderer/core/EffectBase.h"

namespace orvel {
namespace renderer {

class Technique;

class Effect : public EffectBase {
public:
    Effect();
    ~Effect() override;

    // Replaces the techniques and makes the first current.
    void init(const Vector<Technique*>& techniques);
    // index becomes current when it names a technique; otherwise nothing changes.
    void switchTechnique(int32_t index);
    // Lets every technique go; no technique is current afterwards.
    void clear();
    // Appends a deep copy of each of other's techniques, then makes the first current.
    void copy(const Effect& other);

    const Vector<Pass*>& getPasses() const override;
    Vector<Pass*>& getPasses() override;
    const Vector<Technique*>& getTechniques() const { return _techniques; }
    Technique* getTechnique() const { return _technique; }

private:
    Vector<Technique*> _techniques;
    Technique* _technique = nullptr;
    Vector<Pass*> _noPasses;  // the passes without a current technique: always empty
};

}  // namespace renderer
}  // namespace orvel

// A per-object material made from an effect. For now only what a text label
// holds of it: a reference-counted object it keeps while set; the renderer
// gives it its passes and properties. Main thread only.
#pragma once

#include "base/Ref.h"

namespace orvel {
namespace renderer {

class EffectVariant : public Ref {
public:
    EffectVariant() = default;
    ~EffectVariant() override = default;
};

}  // namespace renderer
}  // namespace orvel

// Interpolations of the swirl vertex effect. Any thread.
#include "editor-support/spine/MathUtil.h"

namespace spine {

// Eases a 0..1 value along a power curve, either at both ends or only towards the end.
RTTI_IMPL_NOPARENT(Interpolation)
RTTI_IMPL(PowInterpolation, Interpolation)
RTTI_IMPL(PowOutInterpolation, Interpolation)

Interpolation::~Interpolation() = default;

float PowInterpolation::apply(float a) {
    if (a <= 0.5f) return std::pow(a * 2, float(_power)) / 2;
    // An even power drops the minus sign of the base, so the divisor puts it back: power 2 at 0.75
    // gives 0.25 / -2 + 1 = 0.875.
    return std::pow((a - 1) * 2, float(_power)) / (_power % 2 == 0 ? -2.0f : 2.0f) + 1;
}

float PowOutInterpolation::apply(float a) {
    return std::pow(a - 1, float(_power)) * (_power % 2 == 0 ? -1.0f : 1.0f) + 1;
}

}  // namespace spine

// Size comparison.
// Pure functions; any thread.
#include "math/Size.h"

#include <cmath>

#include "math/MathUtil.h"

namespace orvel {

bool Size::equals(const Size& target) const {
    return std::fabs(width - target.width) < math::kFloatEpsilon &&
           std::fabs(height - target.height) < math::kFloatEpsilon;
}

}  // namespace orvel

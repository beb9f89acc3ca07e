// Color4B conversion from floats and comparison with Color4F.
// Pure functions; any thread.
#include "base/Color4B.h"

#include "base/Color4F.h"

namespace orvel {

Color4B::Color4B(const Color4F& color)
    : r(Color4F::channelToByte(color.r)),
      g(Color4F::channelToByte(color.g)),
      b(Color4F::channelToByte(color.b)),
      a(Color4F::channelToByte(color.a)) {}

bool Color4B::operator==(const Color4F& right) const { return *this == Color4B(right); }

}  // namespace orvel

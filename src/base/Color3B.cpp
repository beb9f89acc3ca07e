// Color3B conversions and comparisons with the other colour types.
// Pure functions; any thread.
#include "base/Color3B.h"

#include "base/Color4B.h"
#include "base/Color4F.h"

namespace orvel {

Color3B::Color3B(const Color4B& color) : r(color.r), g(color.g), b(color.b) {}

Color3B::Color3B(const Color4F& color)
    : r(Color4F::channelToByte(color.r)), g(Color4F::channelToByte(color.g)), b(Color4F::channelToByte(color.b)) {}

bool Color3B::operator==(const Color4B& right) const {
    return r == right.r && g == right.g && b == right.b && right.a == 255;
}

bool Color3B::operator==(const Color4F& right) const { return right.a == 1.0f && Color4F(*this, 1.0f) == right; }

}  // namespace orvel

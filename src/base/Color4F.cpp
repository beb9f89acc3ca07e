// Color4F conversions from bytes and comparisons with the byte colours.
// Pure functions; any thread.
#include "base/Color4F.h"

#include <cmath>

namespace orvel {

Color4F::Color4F(const Color3B& color, float alpha)
    : r(color.r / 255.0f), g(color.g / 255.0f), b(color.b / 255.0f), a(alpha) {}

Color4F::Color4F(const Color4B& color)
    : r(color.r / 255.0f), g(color.g / 255.0f), b(color.b / 255.0f), a(color.a / 255.0f) {}

bool Color4F::operator==(const Color3B& right) const { return a == 1.0f && Color3B(*this) == right; }

bool Color4F::operator==(const Color4B& right) const { return *this == Color4F(right); }

uint8_t Color4F::channelToByte(float channel) {
    // A plain cast of an out-of-range float is undefined; truncating and keeping the
    // low 8 bits of the integer is what the cast gives for every in-range value.
    float scaled = channel * 255.0f;
    if (!std::isfinite(scaled)) return 0;
    double wrapped = std::fmod(std::trunc(static_cast<double>(scaled)), 256.0);
    if (wrapped < 0.0) wrapped += 256.0;
    return static_cast<uint8_t>(wrapped);
}

}  // namespace orvel

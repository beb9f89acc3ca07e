// RGBA colour in bytes.
// Plain value (bitwise copy, no heap); any thread.
#pragma once

#include <cstdint>

#include "base/Color3B.h"

namespace orvel {

struct Color4F;

struct Color4B {
    uint8_t r;
    uint8_t g;
    uint8_t b;
    uint8_t a;

    constexpr Color4B() : r(0), g(0), b(0), a(0) {}
    constexpr Color4B(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha) : r(red), g(green), b(blue), a(alpha) {}
    constexpr Color4B(const Color3B& color, uint8_t alpha) : r(color.r), g(color.g), b(color.b), a(alpha) {}
    // Each channel times 255, truncated toward zero, low 8 bits kept.
    explicit Color4B(const Color4F& color);

    bool operator==(const Color4B& right) const { return r == right.r && g == right.g && b == right.b && a == right.a; }
    bool operator==(const Color3B& right) const { return right == *this; }
    // Compared after truncating right to bytes.
    bool operator==(const Color4F& right) const;
    bool operator!=(const Color4B& right) const { return !(*this == right); }
    bool operator!=(const Color3B& right) const { return !(*this == right); }
    bool operator!=(const Color4F& right) const { return !(*this == right); }
};

}  // namespace orvel

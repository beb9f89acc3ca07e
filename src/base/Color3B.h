// RGB colour in bytes.
// Plain value (bitwise copy, no heap); any thread.
#pragma once

#include <cstdint>

namespace orvel {

struct Color4B;
struct Color4F;

struct Color3B {
    uint8_t r;
    uint8_t g;
    uint8_t b;

    constexpr Color3B() : r(0), g(0), b(0) {}
    constexpr Color3B(uint8_t red, uint8_t green, uint8_t blue) : r(red), g(green), b(blue) {}
    explicit Color3B(const Color4B& color);
    // Each channel times 255, truncated toward zero, low 8 bits kept.
    explicit Color3B(const Color4F& color);

    bool operator==(const Color3B& right) const { return r == right.r && g == right.g && b == right.b; }
    // Equal channels and an opaque (255) alpha.
    bool operator==(const Color4B& right) const;
    // An alpha of exactly 1 and Color4F(*this, 1) equal to right.
    bool operator==(const Color4F& right) const;
    bool operator!=(const Color3B& right) const { return !(*this == right); }
    bool operator!=(const Color4B& right) const { return !(*this == right); }
    bool operator!=(const Color4F& right) const { return !(*this == right); }
};

}  // namespace orvel

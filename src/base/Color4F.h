// RGBA colour in floats, nominally 0 to 1.
// Plain value (bitwise copy, no heap); any thread.
#pragma once

#include <cstdint>

#include "base/Color3B.h"
#include "base/Color4B.h"

namespace orvel {

struct Color4F {
    float r;
    float g;
    float b;
    float a;

    constexpr Color4F() : r(0.0f), g(0.0f), b(0.0f), a(0.0f) {}
    constexpr Color4F(float red, float green, float blue, float alpha) : r(red), g(green), b(blue), a(alpha) {}
    // Bytes divided by 255.
    Color4F(const Color3B& color, float alpha);
    explicit Color4F(const Color4B& color);

    bool operator==(const Color4F& right) const { return r == right.r && g == right.g && b == right.b && a == right.a; }
    // An alpha of exactly 1 and Color3B(*this) (truncating) equal to right.
    bool operator==(const Color3B& right) const;
    // Compared with right's bytes divided by 255, exactly.
    bool operator==(const Color4B& right) const;
    bool operator!=(const Color4F& right) const { return !(*this == right); }
    bool operator!=(const Color3B& right) const { return !(*this == right); }
    bool operator!=(const Color4B& right) const { return !(*this == right); }

    // A float channel as a byte: times 255, truncated toward zero, low 8 bits kept
    // (NaN and infinities give 0 instead of undefined behaviour).
    static uint8_t channelToByte(float channel);
};

}  // namespace orvel

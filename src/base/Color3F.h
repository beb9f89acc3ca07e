// RGB colour in floats, nominally 0 to 1.
// Plain value (bitwise copy, no heap); any thread.
#pragma once

namespace orvel {

struct Color3F {
    float r;
    float g;
    float b;

    constexpr Color3F() : r(0.0f), g(0.0f), b(0.0f) {}
    constexpr Color3F(float red, float green, float blue) : r(red), g(green), b(blue) {}
};

}  // namespace orvel

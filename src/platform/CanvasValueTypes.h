// Value types the canvas shares with the rest of the engine (text extents and
// float colours). Plain values; any thread.
#pragma once

#if __has_include("math/Size.h") && __has_include("base/Color4F.h")
#include "base/Color4F.h"
#include "math/Size.h"
#else
namespace orvel {

class Size {
public:
    float width;
    float height;
    constexpr Size() : width(0.0f), height(0.0f) {}
    constexpr Size(float w, float h) : width(w), height(h) {}
};

struct Color4F {
    float r;
    float g;
    float b;
    float a;
    constexpr Color4F() : r(0.0f), g(0.0f), b(0.0f), a(0.0f) {}
    constexpr Color4F(float red, float green, float blue, float alpha) : r(red), g(green), b(blue), a(alpha) {}
};

}  // namespace orvel
#endif

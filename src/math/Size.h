// Width and height of a 2D area (text extents, view sizes, sprite frames).
// Plain value (bitwise copy, no heap); any thread.
#pragma once

#include "math/Vec2.h"

namespace orvel {

class Size {
public:
    float width;
    float height;

    constexpr Size() : width(0.0f), height(0.0f) {}
    constexpr Size(float w, float h) : width(w), height(h) {}
    explicit constexpr Size(const Vec2& point) : width(point.x), height(point.y) {}

    Size& operator=(const Vec2& point) {
        setSize(point.x, point.y);
        return *this;
    }

    void setSize(float w, float h) {
        width = w;
        height = h;
    }

    Size operator+(const Size& right) const { return Size(width + right.width, height + right.height); }
    Size operator-(const Size& right) const { return Size(width - right.width, height - right.height); }
    Size operator*(float a) const { return Size(width * a, height * a); }
    // A zero divisor gives infinities or NaN, as float division does.
    Size operator/(float a) const { return Size(width / a, height / a); }

    // Within FLT_EPSILON per component.
    bool equals(const Size& target) const;
};

}  // namespace orvel

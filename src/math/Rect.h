// Axis-aligned 2D rectangle: origin (the corner with the smallest x and y when the
// size is positive) and size. Plain value (bitwise copy, no heap); any thread.
#pragma once

#include "math/Size.h"
#include "math/Vec2.h"

namespace orvel {

class Rect {
public:
    Vec2 origin;
    Size size;

    constexpr Rect() = default;
    constexpr Rect(float x, float y, float width, float height) : origin(x, y), size(width, height) {}
    constexpr Rect(const Vec2& pos, const Size& dimension) : origin(pos), size(dimension) {}

    void setRect(float x, float y, float width, float height) {
        origin.set(x, y);
        size.setSize(width, height);
    }

    float getMinX() const { return origin.x; }
    float getMidX() const { return origin.x + size.width * 0.5f; }
    float getMaxX() const { return origin.x + size.width; }
    float getMinY() const { return origin.y; }
    float getMidY() const { return origin.y + size.height * 0.5f; }
    float getMaxY() const { return origin.y + size.height; }

    // Origins and sizes within FLT_EPSILON per component.
    bool equals(const Rect& rect) const;
    // Edges count as inside.
    bool containsPoint(const Vec2& point) const;
    // Rectangles that only touch intersect.
    bool intersectsRect(const Rect& rect) const;
    bool intersectsCircle(const Vec2& center, float radius) const;
    // Grows this rectangle to cover rect as well (sizes assumed positive).
    void merge(const Rect& rect);
    // A rectangle covering both; copes with negative sizes.
    Rect unionWithRect(const Rect& rect) const;
};

}  // namespace orvel

// Rect containment, intersection and union.
// Pure functions; any thread.
#include "math/Rect.h"

#include <algorithm>
#include <cmath>

namespace orvel {

// Compares, tests and combines axis-aligned rectangles through their edges, origin and origin +
// size. The containment, intersection and merge code takes these edges as stored and so relies on
// sizes that are not negative, while unionWithRect sorts them first. merge rewrites the rectangle
// it is called on; the other methods leave it unchanged.
bool Rect::equals(const Rect& rect) const { return origin.equals(rect.origin) && size.equals(rect.size); }

bool Rect::containsPoint(const Vec2& point) const {
    return point.x >= getMinX() && point.x <= getMaxX() && point.y >= getMinY() && point.y <= getMaxY();
}

bool Rect::intersectsRect(const Rect& rect) const {
    return !(rect.getMinX() > getMaxX() || getMinX() > rect.getMaxX() || rect.getMinY() > getMaxY() ||
             getMinY() > rect.getMaxY());
}

bool Rect::intersectsCircle(const Vec2& center, float radius) const {
    float w = size.width / 2.0f;
    float h = size.height / 2.0f;
    // Absolute distances from the centre fold the four quadrants into one, so a single corner is
    // left to test.
    float dx = std::fabs(center.x - (origin.x + w));
    float dy = std::fabs(center.y - (origin.y + h));
    if (dx > w + radius || dy > h + radius) return false;
    // The circle's centre lies level with a side, and the line above has already shown that side
    // to be within reach.
    if (dx <= w || dy <= h) return true;
    float cx = dx - w;
    float cy = dy - h;
    // Corner case: for a 10 x 10 rectangle at (0, 0), centre (13, 14) and radius 5, cx = 3 and cy
    // = 4, and 25 <= 25 counts as a hit.
    return cx * cx + cy * cy <= radius * radius;
}

void Rect::merge(const Rect& rect) {
    float minX = std::min(getMinX(), rect.getMinX());
    float minY = std::min(getMinY(), rect.getMinY());
    float maxX = std::max(getMaxX(), rect.getMaxX());
    float maxY = std::max(getMaxY(), rect.getMaxY());
    // Written last, because getMaxX() and getMaxY() depend on the origin that this call replaces.
    setRect(minX, minY, maxX - minX, maxY - minY);
}

Rect Rect::unionWithRect(const Rect& rect) const {
    // Order each rectangle's edges first so negative sizes count.
    float thisLeft = origin.x;
    float thisRight = origin.x + size.width;
    float thisBottom = origin.y;
    float thisTop = origin.y + size.height;
    // An origin x of 10 with width -4 gives edges 10 and 6, swapped to 6 and 10.
    if (thisRight < thisLeft) std::swap(thisLeft, thisRight);
    if (thisTop < thisBottom) std::swap(thisBottom, thisTop);

    float otherLeft = rect.origin.x;
    float otherRight = rect.origin.x + rect.size.width;
    float otherBottom = rect.origin.y;
    float otherTop = rect.origin.y + rect.size.height;
    if (otherRight < otherLeft) std::swap(otherLeft, otherRight);
    if (otherTop < otherBottom) std::swap(otherBottom, otherTop);

    float left = std::min(thisLeft, otherLeft);
    float right = std::max(thisRight, otherRight);
    float bottom = std::min(thisBottom, otherBottom);
    float top = std::max(thisTop, otherTop);
    return Rect(left, bottom, right - left, top - bottom);
}

}  // namespace orvel

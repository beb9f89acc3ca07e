// Bounding-box hit tests: crossing-number point tests and edge intersections.
// One thread at a time.
#include "editor-support/spine/SkeletonBounds.h"

#include "editor-support/spine/Bone.h"
#include "editor-support/spine/BoundingBoxAttachment.h"
#include "editor-support/spine/Skeleton.h"
#include "editor-support/spine/Slot.h"

#include <cfloat>

namespace spine {

// Collects the world polygons of a skeleton's bounding-box attachments and answers point, segment
// and box queries on them. update() must run first and again after the pose changes, since the
// queries read only what it stored. _polygons and _boundingBoxes are parallel lists: a hit at
// index i in one names the attachment at i in the other. Polygon objects cycle between _polygons
// and _polygonPool, so repeated updates reuse their memory.
Polygon::Polygon() = default;
Polygon::~Polygon() = default;

SkeletonBounds::SkeletonBounds() = default;

// A polygon sits in exactly one of the two lists, because update() moves it between them, so
// nothing is deleted twice. The attachments are not owned here.
SkeletonBounds::~SkeletonBounds() {
    for (size_t i = 0; i < _polygonPool.size(); ++i) delete _polygonPool[i];
    for (size_t i = 0; i < _polygons.size(); ++i) delete _polygons[i];
}

void SkeletonBounds::update(Skeleton& skeleton, bool updateAabb) {
    // Recycles the previous polygons, so a Polygon pointer kept from before this call may soon
    // hold another attachment's vertices.
    for (size_t i = 0; i < _polygons.size(); ++i) _polygonPool.add(_polygons[i]);
    _polygons.clear();
    _boundingBoxes.clear();
    Vector<Slot*>& slots = skeleton.getSlots();
    for (size_t i = 0; i < slots.size(); ++i) {
        Slot* slot = slots[i];
        if (!slot->hasActiveBones()) continue;
        Attachment* attachment = slot->getAttachment();
        // The exact type match is what makes the static_cast below valid.
        if (!attachment || !attachment->getRTTI().isExactly(BoundingBoxAttachment::rtti)) continue;
        BoundingBoxAttachment* box = static_cast<BoundingBoxAttachment*>(attachment);
        Polygon* polygon;
        if (!_polygonPool.isEmpty()) {
            polygon = _polygonPool[_polygonPool.size() - 1];
            _polygonPool.removeAt(_polygonPool.size() - 1);
        } else {
            polygon = new (__FILE__, __LINE__) Polygon();
        }
        size_t count = box->getWorldVerticesLength();
        polygon->_count = int(count);
        // The buffer must have its full size before the world vertices are written into it with a
        // step of 2 floats per vertex.
        polygon->_vertices.setSize(count, 0);
        if (count) box->computeWorldVertices(*slot, 0, count, polygon->_vertices, 0, 2);
        _boundingBoxes.add(box);
        _polygons.add(polygon);
    }
    // Without updateAabb the stored box keeps its earlier values, so the aabb tests would then
    // answer for an older pose.
    if (!updateAabb) return;
    float minX = FLT_MAX, minY = FLT_MAX, maxX = -FLT_MAX, maxY = -FLT_MAX;
    for (size_t i = 0; i < _polygons.size(); ++i) {
        Polygon* p = _polygons[i];
        for (int k = 0; k + 1 < p->_count; k += 2) {
            float x = p->_vertices[size_t(k)], y = p->_vertices[size_t(k + 1)];
            minX = x < minX ? x : minX;
            minY = y < minY ? y : minY;
            maxX = x > maxX ? x : maxX;
            maxY = y > maxY ? y : maxY;
        }
    }
    // With no vertices the limits are still inverted; zeroing them makes getWidth() and
    // getHeight() return 0.
    if (minX > maxX) minX = minY = maxX = maxY = 0;
    _minX = minX, _minY = minY, _maxX = maxX, _maxY = maxY;
}

bool SkeletonBounds::aabbcontainsPoint(float x, float y) {
    return x >= _minX && x <= _maxX && y >= _minY && y <= _maxY;
}

bool SkeletonBounds::aabbintersectsSegment(float x1, float y1, float x2, float y2) {
    // Rejects a segment lying wholly on or beyond one side. This also makes the line tests below
    // sufficient: if the infinite line hits the box but the segment stops short, both ends lie
    // past the same side and were rejected here.
    if ((x1 <= _minX && x2 <= _minX) || (y1 <= _minY && y2 <= _minY) || (x1 >= _maxX && x2 >= _maxX) ||
        (y1 >= _maxY && y2 >= _maxY))
        return false;
    if (aabbcontainsPoint(x1, y1) || aabbcontainsPoint(x2, y2)) return true;
    // The segment's line meets one of the box's sides within the box.
    float m = x2 != x1 ? (y2 - y1) / (x2 - x1) : 0;
    if (x2 != x1) {
        float y = m * (_minX - x1) + y1;
        if (y >= _minY && y <= _maxY) return true;
        y = m * (_maxX - x1) + y1;
        if (y >= _minY && y <= _maxY) return true;
    }
    if (y2 != y1) {
        float inv = (x2 - x1) / (y2 - y1);
        float x = (_minY - y1) * inv + x1;
        if (x >= _minX && x <= _maxX) return true;
        x = (_maxY - y1) * inv + x1;
        if (x >= _minX && x <= _maxX) return true;
    }
    return false;
}

bool SkeletonBounds::aabbIntersectsSkeleton(SkeletonBounds& bounds) {
    // Strict comparisons, so boxes that merely share an edge do not intersect.
    return _minX < bounds._maxX && _maxX > bounds._minX && _minY < bounds._maxY && _maxY > bounds._minY;
}

bool SkeletonBounds::containsPoint(Polygon* polygon, float x, float y) {
    if (!polygon) return false;
    int n = polygon->_count;
    if (n < 6 || size_t(n) > polygon->_vertices.size()) return false;
    const float* v = polygon->_vertices.buffer();
    bool inside = false;
    for (int i = 0, prev = n - 2; i < n; prev = i, i += 2) {
        float yi = v[i + 1], yp = v[prev + 1];
        // The half-open test counts a vertex lying exactly at height y once for a line passing
        // through it. It also skips horizontal edges, so yp - yi below is never zero.
        if ((yi < y && yp >= y) || (yp < y && yi >= y)) {
            float xi = v[i];
            // Counts edges crossing to the left of the point. For the square 0,0 10,0 10,10 0,10
            // and the point 5,5 only the edge at x = 0 toggles, giving inside.
            if (xi + (y - yi) / (yp - yi) * (v[prev] - xi) < x) inside = !inside;
        }
    }
    return inside;
}

BoundingBoxAttachment* SkeletonBounds::containsPoint(float x, float y) {
    for (size_t i = 0; i < _polygons.size(); ++i) {
        if (containsPoint(_polygons[i], x, y)) return _boundingBoxes[i];
    }
    return nullptr;
}

BoundingBoxAttachment* SkeletonBounds::intersectsSegment(float x1, float y1, float x2, float y2) {
    for (size_t i = 0; i < _polygons.size(); ++i) {
        if (intersectsSegment(_polygons[i], x1, y1, x2, y2)) return _boundingBoxes[i];
    }
    return nullptr;
}

// Tests the outline only: a segment wholly inside that reaches no edge gives false.
bool SkeletonBounds::intersectsSegment(Polygon* polygon, float x1, float y1, float x2, float y2) {
    if (!polygon) return false;
    int n = polygon->_count;
    if (n < 4 || size_t(n) > polygon->_vertices.size()) return false;
    const float* v = polygon->_vertices.buffer();
    float dx = x2 - x1, dy = y2 - y1;
    for (int i = 0, prev = n - 2; i < n; prev = i, i += 2) {
        float ax = v[prev], ay = v[prev + 1], bx = v[i], by = v[i + 1];
        float ex = bx - ax, ey = by - ay;
        float denom = dx * ey - dy * ex;
        if (denom == 0) continue;
        // t is the position along the segment and u along the edge. For 0,5 to 10,5 against the
        // edge 4,0 to 4,10, denom is 100, t is 0.4 and u is 0.5, a hit.
        float t = ((ax - x1) * ey - (ay - y1) * ex) / denom;
        float u = ((ax - x1) * dy - (ay - y1) * dx) / denom;
        if (t >= 0 && t <= 1 && u >= 0 && u <= 1) return true;
    }
    return false;
}

Polygon* SkeletonBounds::getPolygon(BoundingBoxAttachment* attachment) {
    if (!attachment) return nullptr;
    // The index is valid in _polygons because update() adds to both lists together.
    int index = _boundingBoxes.indexOf(attachment);
    return index < 0 ? nullptr : _polygons[size_t(index)];
}

}  // namespace spine

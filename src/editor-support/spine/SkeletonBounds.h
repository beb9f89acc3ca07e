// Hit tests against the bounding-box attachments of a posed skeleton: their world
// polygons and the box around all of them. One thread at a time.
#pragma once

#include "editor-support/spine/SpineObject.h"
#include "editor-support/spine/Vector.h"

namespace spine {

class BoundingBoxAttachment;
class Skeleton;

class Polygon : public SpineObject {
public:
    Polygon();
    ~Polygon() override;
    Vector<float> _vertices;  // x, y pairs
    int _count = 0;           // floats in use
};

class SkeletonBounds : public SpineObject {
public:
    SkeletonBounds();
    ~SkeletonBounds() override;

    // World polygons of the visible bounding boxes; with updateAabb, the box around them.
    void update(Skeleton& skeleton, bool updateAabb);

    bool aabbcontainsPoint(float x, float y);
    bool aabbintersectsSegment(float x1, float y1, float x2, float y2);
    bool aabbIntersectsSkeleton(SkeletonBounds& bounds);
    // False for a null polygon.
    bool containsPoint(Polygon* polygon, float x, float y);
    // The first bounding box containing the point, or null.
    BoundingBoxAttachment* containsPoint(float x, float y);
    BoundingBoxAttachment* intersectsSegment(float x1, float y1, float x2, float y2);
    bool intersectsSegment(Polygon* polygon, float x1, float y1, float x2, float y2);
    Polygon* getPolygon(BoundingBoxAttachment* attachment);

    float getWidth() const { return _maxX - _minX; }
    float getHeight() const { return _maxY - _minY; }
    float getMinX() const { return _minX; }
    float getMinY() const { return _minY; }
    float getMaxX() const { return _maxX; }
    float getMaxY() const { return _maxY; }
    Vector<Polygon*>& getPolygons() { return _polygons; }
    Vector<BoundingBoxAttachment*>& getBoundingBoxes() { return _boundingBoxes; }

private:
    Vector<Polygon*> _polygonPool;
    Vector<BoundingBoxAttachment*> _boundingBoxes;
    Vector<Polygon*> _polygons;
    float _minX = 0, _minY = 0, _maxX = 0, _maxY = 0;
};

}  // namespace spine

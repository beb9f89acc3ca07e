// Splits a simple polygon into triangles (ear clipping) and merges those into
// convex polygons, for clipping. One thread at a time.
#pragma once

#include "editor-support/spine/SpineObject.h"
#include "editor-support/spine/Vector.h"

namespace spine {

class Triangulator : public SpineObject {
public:
    Triangulator();
    ~Triangulator() override;

    // vertices: x, y pairs of a clockwise polygon. Triangle indices, three per triangle.
    Vector<int>& triangulate(Vector<float>& vertices);
    // Convex polygons (x, y pairs, clockwise) covering the triangles.
    Vector<Vector<float>>& decompose(Vector<float>& vertices, Vector<int>& triangles);

private:
    Vector<int> _triangles;
    Vector<int> _indices;
    Vector<bool> _concave;
    Vector<Vector<float>> _polygons;
    Vector<Vector<int>> _polygonIndices;
};

}  // namespace spine

// Ear clipping of a clockwise polygon, then a greedy merge of neighbouring
// triangles into convex polygons. One thread at a time.
#include "editor-support/spine/Triangulator.h"

namespace spine {

namespace {

// Cuts a polygon into triangles one corner at a time, then fuses triangles that share an edge
// while the result stays convex. Both stages rest on the sign of this cross product: (0,0), (0,1),
// (1,1) gives -1, a right turn with y pointing up. Each stage returns a reference to a member
// buffer that its next call clears, so a caller must use or copy the result before then.
float cross(float x1, float y1, float x2, float y2, float x3, float y3) {
    return (x2 - x1) * (y3 - y2) - (y2 - y1) * (x3 - x2);
}

// For a clockwise polygon a vertex is reflex (or flat) when the turn there is not to the right.
bool isConcave(int index, int count, const float* v, const int* indices) {
    // Adding count first keeps the remainder from going negative at index 0; doubling turns a
    // vertex number into the position of its x.
    int prev = indices[(count + index - 1) % count] * 2;
    int cur = indices[index] * 2;
    int next = indices[(index + 1) % count] * 2;
    return cross(v[prev], v[prev + 1], v[cur], v[cur + 1], v[next], v[next + 1]) >= 0;
}

// A point is outside only when the signs disagree, so either winding works and a point on an edge
// counts as inside.
bool inTriangle(float px, float py, float x1, float y1, float x2, float y2, float x3, float y3) {
    float d1 = cross(x1, y1, x2, y2, px, py), d2 = cross(x2, y2, x3, y3, px, py), d3 = cross(x3, y3, x1, y1, px, py);
    bool neg = d1 < 0 || d2 < 0 || d3<0, pos = d1> 0 || d2 > 0 || d3 > 0;
    return !(neg && pos);
}

}  // namespace

Triangulator::Triangulator() = default;

Triangulator::~Triangulator() = default;

// Fewer than three vertices give an empty list. _indices holds the vertices still uncut and
// _concave the flag for each, position by position, so both must be edited together.
Vector<int>& Triangulator::triangulate(Vector<float>& vertices) {
    _triangles.clear();
    int count = int(vertices.size() / 2);
    if (count < 3) return _triangles;
    const float* v = vertices.buffer();
    _indices.clear();
    for (int i = 0; i < count; ++i) _indices.add(i);
    _concave.clear();
    for (int i = 0; i < count; ++i) _concave.add(isConcave(i, count, v, _indices.buffer()));

    // Every pass removes one vertex, so the loop ends on any input: five vertices take two passes
    // and, with the final triangle, give three.
    while (count > 3) {
        int ear = -1;
        for (int i = 0; i < count && ear < 0; ++i) {
            if (_concave[size_t(i)]) continue;
            int p = _indices[size_t((count + i - 1) % count)] * 2, c = _indices[size_t(i)] * 2;
            int n = _indices[size_t((i + 1) % count)] * 2;
            bool blocked = false;
            // Only reflex vertices can lie inside a candidate ear.
            for (int k = 0; k < count && !blocked; ++k) {
                if (!_concave[size_t(k)]) continue;
                int q = _indices[size_t(k)] * 2;
                // The candidate's own corners lie on its boundary and would otherwise block it.
                if (q == p || q == c || q == n) continue;
                blocked = inTriangle(v[q], v[q + 1], v[p], v[p + 1], v[c], v[c + 1], v[n], v[n + 1]);
            }
            if (!blocked) ear = i;
        }
        if (ear < 0) {
            // Degenerate input: take any convex corner, else the first one, to keep going.
            ear = 0;
            for (int i = 0; i < count; ++i) {
                if (!_concave[size_t(i)]) {
                    ear = i;
                    break;
                }
            }
        }
        int prev = (count + ear - 1) % count, next = (ear + 1) % count;
        _triangles.add(_indices[size_t(prev)]);
        _triangles.add(_indices[size_t(ear)]);
        _triangles.add(_indices[size_t(next)]);
        _indices.removeAt(size_t(ear));
        _concave.removeAt(size_t(ear));
        --count;
        // Positions after the removal, with count already reduced: cutting ear 4 of 5 leaves count
        // 4 and neighbours 3 and 0.
        int prevIndex = ear == 0 ? count - 1 : ear - 1;
        int nextIndex = ear == count ? 0 : ear;
        // Only the two neighbours have a new adjacent vertex, so the other flags remain valid.
        _concave[size_t(prevIndex)] = isConcave(prevIndex, count, v, _indices.buffer());
        _concave[size_t(nextIndex)] = isConcave(nextIndex, count, v, _indices.buffer());
    }
    if (count == 3) {
        _triangles.add(_indices[2]);
        _triangles.add(_indices[0]);
        _triangles.add(_indices[1]);
    }
    return _triangles;
}

Vector<Vector<float>>& Triangulator::decompose(Vector<float>& vertices, Vector<int>& triangles) {
    _polygons.clear();
    _polygonIndices.clear();
    const float* v = vertices.buffer();
    size_t vertexCount = vertices.size() / 2;
    for (size_t t = 0; t + 2 < triangles.size(); t += 3) {
        int tri[3] = {triangles[t], triangles[t + 1], triangles[t + 2]};
        // The cast turns a negative index into a huge one, so a single comparison rejects both
        // kinds and the triangle is skipped.
        if (size_t(tri[0]) >= vertexCount || size_t(tri[1]) >= vertexCount || size_t(tri[2]) >= vertexCount) continue;
        bool merged = false;
        // Join a polygon that has the triangle's edge (reversed) if it stays convex.
        for (size_t p = 0; p < _polygonIndices.size() && !merged; ++p) {
            Vector<int>& poly = _polygonIndices[p];
            size_t n = poly.size();
            for (size_t e = 0; e < n && !merged; ++e) {
                int u = poly[e], w = poly[(e + 1) % n];
                for (int k = 0; k < 3; ++k) {
                    // Neighbours with the same winding run along their shared edge in opposite
                    // directions, hence w before u.
                    if (tri[k] != w || tri[(k + 1) % 3] != u) continue;
                    int apex = tri[(k + 2) % 3];
                    int before = poly[(e + n - 1) % n], after = poly[(e + 2) % n];
                    // Inserting the apex changes the old corners only at u and w, so just those
                    // are tested; a straight line is accepted.
                    bool convexAtU = cross(v[before * 2], v[before * 2 + 1], v[u * 2], v[u * 2 + 1], v[apex * 2],
                                           v[apex * 2 + 1]) <= 0;
                    bool convexAtW = cross(v[apex * 2], v[apex * 2 + 1], v[w * 2], v[w * 2 + 1], v[after * 2],
                                           v[after * 2 + 1]) <= 0;
                    if (convexAtU && convexAtW) {
                        Vector<int> grown;
                        // Puts the apex between u and w: polygon 0, 1, 2 with shared edge 1-2 and
                        // apex 3 becomes 0, 1, 3, 2.
                        for (size_t i = 0; i <= e; ++i) grown.add(poly[i]);
                        grown.add(apex);
                        for (size_t i = e + 1; i < n; ++i) grown.add(poly[i]);
                        poly = grown;
                        merged = true;
                    }
                    break;
                }
            }
        }
        // A triangle that fits nowhere starts a polygon that later ones may join, so the outcome
        // depends on triangle order.
        if (!merged) {
            Vector<int> poly;
            for (int k = 0; k < 3; ++k) poly.add(tri[k]);
            _polygonIndices.add(poly);
        }
    }
    // Coordinates are written only after all merging, while the polygons can still be handled as
    // short index lists before that.
    for (size_t p = 0; p < _polygonIndices.size(); ++p) {
        Vector<float> polygon;
        for (size_t i = 0; i < _polygonIndices[p].size(); ++i) {
            int index = _polygonIndices[p][i];
            polygon.add(v[index * 2]);
            polygon.add(v[index * 2 + 1]);
        }
        _polygons.add(static_cast<Vector<float>&&>(polygon));
    }
    return _polygons;
}

}  // namespace spine

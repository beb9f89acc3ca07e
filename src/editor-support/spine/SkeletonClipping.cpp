// Triangle clipping by Sutherland-Hodgman against each convex part of the clip
// polygon; clipped pieces become fans with barycentric UVs. Main thread only.
#include "editor-support/spine/SkeletonClipping.h"

#include "editor-support/spine/ClippingAttachment.h"
#include "editor-support/spine/Slot.h"
#include "editor-support/spine/SlotData.h"

#include <cmath>

namespace spine {

namespace {
// Clips triangles to the area of a clipping attachment. clipStart() turns the attachment's outline
// into closed, clockwise convex parts; clipTriangles() then runs each triangle against those parts
// through clip() and gathers vertices, UVs and indices, until clipEnd() drops everything. Results
// must be used before the next clipTriangles() or clipEnd(), as both clear them. clip() hands its
// polygon back in the shared _clipOutput, which the next call overwrites.
constexpr float kParallel = 0.000001f;
constexpr size_t kMaxClippedVertices = 65535;  // 16-bit indices
}  // namespace

SkeletonClipping::SkeletonClipping() = default;
SkeletonClipping::~SkeletonClipping() = default;

size_t SkeletonClipping::clipStart(Slot& slot, ClippingAttachment* clip) {
    // Clips do not nest: while one is active, another start is ignored and the first stays in
    // force.
    if (_clipAttachment || !clip) return 0;
    // Set before the size check on purpose of effect: with an active clip and no parts,
    // clipTriangles() emits nothing.
    _clipAttachment = clip;
    size_t n = clip->getWorldVerticesLength();
    _clippingPolygon.clear();
    _clippingPolygons.clear();
    if (n < 6) return 0;  // not a polygon: everything is clipped away
    if (!_clippingPolygon.setSize(n, 0)) return 0;
    clip->computeWorldVertices(slot, 0, n, _clippingPolygon, 0, 2);
    makeClockwise(_clippingPolygon);
    Vector<int>& triangles = _triangulator.triangulate(_clippingPolygon);
    _clippingPolygons = _triangulator.decompose(_clippingPolygon, triangles);
    for (size_t i = 0; i < _clippingPolygons.size(); ++i) {
        Vector<float>& polygon = _clippingPolygons[i];
        // clip() takes the right of an edge as inside, so each part needs clockwise order whatever
        // decompose() returned.
        makeClockwise(polygon);
        // Repeating the first point closes the part, letting clip() read every edge as two
        // neighbouring points without wrapping around.
        polygon.add(polygon[0]);
        polygon.add(polygon[1]);
    }
    return _clippingPolygons.size();
}

void SkeletonClipping::clipEnd(Slot& slot) {
    // Safe to call for slots that do not end the clip; only the attachment's end slot matches.
    if (_clipAttachment && _clipAttachment->getEndSlot() == &slot.getData()) clipEnd();
}

void SkeletonClipping::clipEnd() {
    if (!_clipAttachment) return;
    _clipAttachment = nullptr;
    _clippingPolygons.clear();
    _clippedVertices.clear();
    _clippedUVs.clear();
    _clippedTriangles.clear();
    _clippingPolygon.clear();
}

void SkeletonClipping::makeClockwise(Vector<float>& polygon) {
    size_t n = polygon.size() & ~size_t(1);
    if (n < 6) return;
    // Starts with the closing edge, from the last point to the first; the loop adds the rest. The
    // sum is twice the signed area, negative for clockwise with y up. The triangle 0,0 1,0 1,1
    // gives 1, so it is reversed.
    float area = polygon[n - 2] * polygon[1] - polygon[0] * polygon[n - 1];
    for (size_t i = 0; i + 3 < n; i += 2) area += polygon[i] * polygon[i + 3] - polygon[i + 2] * polygon[i + 1];
    if (area < 0) return;
    // Swaps whole x, y pairs from both ends. With n = 8, pairs 0 and 6 swap, then 2 and 4; with n
    // = 6 the middle pair swaps with itself.
    for (size_t i = 0, last = n - 2, half = n / 2; i < half; i += 2) {
        size_t other = last - i;
        float x = polygon[i], y = polygon[i + 1];
        polygon[i] = polygon[other];
        polygon[i + 1] = polygon[other + 1];
        polygon[other] = x;
        polygon[other + 1] = y;
    }
}

void SkeletonClipping::clipTriangles(Vector<float>& vertices, Vector<unsigned short>& triangles, Vector<float>& uvs,
                                     size_t stride) {
    // Refuse indices or strides that would read past the arrays.
    size_t vertexCount = stride ? vertices.size() / stride : 0;
    for (size_t i = 0; i < triangles.size(); ++i) {
        // For a stride of 2 or more the second test means index * stride + 2 > uvs.size(), so the
        // last vertex need not carry a full stride of UV data. With stride 8 and index 3, 26
        // floats are enough. A stride of 0 makes vertexCount 0, which refuses every index.
        if (triangles[i] >= vertexCount || (size_t(triangles[i]) + 1) * stride > uvs.size() + stride - 2) {
            _clippedVertices.clear();
            _clippedUVs.clear();
            _clippedTriangles.clear();
            return;
        }
    }
    clipTriangles(vertices.buffer(), triangles.buffer(), triangles.size(), uvs.buffer(), stride);
}

void SkeletonClipping::clipTriangles(float* vertices, unsigned short* triangles, size_t trianglesLength, float* uvs,
                                     size_t stride) {
    _clippedVertices.clear();
    _clippedUVs.clear();
    _clippedTriangles.clear();
    // With no active clip the output stays empty; the input is not passed through.
    if (!_clipAttachment) return;
    size_t polygonsCount = _clippingPolygons.size();
    size_t index = 0;
    for (size_t i = 0; i + 2 < trianglesLength; i += 3) {
        size_t v1 = triangles[i] * stride, v2 = triangles[i + 1] * stride, v3 = triangles[i + 2] * stride;
        float x1 = vertices[v1], y1 = vertices[v1 + 1], u1 = uvs[v1], w1 = uvs[v1 + 1];
        float x2 = vertices[v2], y2 = vertices[v2 + 1], u2 = uvs[v2], w2 = uvs[v2 + 1];
        float x3 = vertices[v3], y3 = vertices[v3 + 1], u3 = uvs[v3], w3 = uvs[v3 + 1];
        for (size_t p = 0; p < polygonsCount; ++p) {
            // Index of the first vertex this piece will add. It equals index, since both grow by
            // the number of vertices emitted.
            size_t s = _clippedVertices.size() / 2;
            if (clip(x1, y1, x2, y2, x3, y3, _clippingPolygons[p])) {
                size_t outCount = _clipOutput.size() / 2;
                if (outCount < 3) continue;  // wholly outside this part
                // Stops with the pieces gathered so far. The test comes before any vertex is
                // added, so the lists stay consistent and the highest index, 65534, fits in 16
                // bits.
                if (index + outCount > kMaxClippedVertices) return;
                // Barycentric weights of each output point in the original triangle.
                float d0 = y2 - y3, d1 = x3 - x2, d2 = x1 - x3, d4 = y3 - y1;
                float denom = d0 * d2 + d1 * (y1 - y3);
                // A triangle of zero area gets d = 0, which makes a and b 0 and c 1, so its points
                // take the third corner's UV instead of dividing by zero.
                float d = denom != 0 ? 1 / denom : 0;
                for (size_t ii = 0; ii < outCount; ++ii) {
                    float x = _clipOutput[ii * 2], y = _clipOutput[ii * 2 + 1];
                    _clippedVertices.add(x);
                    _clippedVertices.add(y);
                    float c0 = x - x3, c1 = y - y3;
                    // a, b and c belong to corners 1, 2 and 3 and sum to 1. At corner 1, c0 equals
                    // d2 and c1 equals y1 - y3, so a is 1 and b is 0.
                    float a = (d0 * c0 + d1 * c1) * d, b = (d4 * c0 + d2 * c1) * d, c = 1 - a - b;
                    _clippedUVs.add(u1 * a + u2 * b + u3 * c);
                    _clippedUVs.add(w1 * a + w2 * b + w3 * c);
                }
                // Clipping a triangle to a convex part gives a convex outline, so a fan from its
                // first point covers it: five points with s = 10 give 10,11,12, then 10,12,13,
                // then 10,13,14.
                for (size_t ii = 1; ii + 1 < outCount; ++ii) {
                    _clippedTriangles.add((unsigned short)s);
                    _clippedTriangles.add((unsigned short)(s + ii));
                    _clippedTriangles.add((unsigned short)(s + ii + 1));
                }
                index += outCount;
            } else {
                if (index + 3 > kMaxClippedVertices) return;
                // Nothing was cut, so the original corners and UVs are copied exactly, without
                // rounding from the weights.
                float in[12] = {x1, y1, u1, w1, x2, y2, u2, w2, x3, y3, u3, w3};
                for (int k = 0; k < 3; ++k) {
                    _clippedVertices.add(in[k * 4]);
                    _clippedVertices.add(in[k * 4 + 1]);
                    _clippedUVs.add(in[k * 4 + 2]);
                    _clippedUVs.add(in[k * 4 + 3]);
                }
                _clippedTriangles.add((unsigned short)s);
                _clippedTriangles.add((unsigned short)(s + 1));
                _clippedTriangles.add((unsigned short)(s + 2));
                index += 3;
                break;  // inside one convex part means outside the others
            }
        }
    }
}

// Cuts the triangle by one polygon edge after another, with the output of each pass feeding the
// next. Returns false when no edge cut anything, meaning the triangle lies inside the part.
// Returns true otherwise, with the remaining outline in _clipOutput, empty if nothing is left.
bool SkeletonClipping::clip(float x1, float y1, float x2, float y2, float x3, float y3, const Vector<float>& polygon) {
    bool clipped = false;
    Vector<float>* input = &_scratch;
    Vector<float>* output = &_clipOutput;
    input->clear();
    // The first corner is repeated so that the input is closed, as the passes below expect.
    float tri[8] = {x1, y1, x2, y2, x3, y3, x1, y1};
    for (float f : tri) input->add(f);

    size_t edges = polygon.size() / 2 - 1;  // the polygon is closed
    for (size_t e = 0; e < edges; ++e) {
        float ex = polygon[e * 2], ey = polygon[e * 2 + 1];
        float dx = polygon[e * 2 + 2] - ex, dy = polygon[e * 2 + 3] - ey;
        output->clear();
        size_t n = input->size() / 2 - 1;
        for (size_t i = 0; i < n; ++i) {
            float ax = (*input)[i * 2], ay = (*input)[i * 2 + 1];
            float bx = (*input)[i * 2 + 2], by = (*input)[i * 2 + 3];
            // Inside is the right of each edge of a clockwise polygon.
            bool aIn = dx * (ay - ey) - dy * (ax - ex) <= 0;
            bool bIn = dx * (by - ey) - dy * (bx - ex) <= 0;
            // Each step adds only the end point b when it is inside; a was handled as the end of
            // the previous edge.
            if (aIn && bIn) {
                output->add(bx);
                output->add(by);
                continue;
            }
            if (aIn != bIn) {
                float sx = bx - ax, sy = by - ay;
                float denom = dx * sy - dy * sx;
                if (std::fabs(denom) > kParallel) {
                    // For the edge 0,0 to 0,10 and a side from -2,5 to 2,5, denom is -40 and t is
                    // -20 / -40 = 0.5, giving the point 0,5.
                    float t = (dx * (ey - ay) - dy * (ex - ax)) / denom;
                    output->add(ax + sx * t);
                    output->add(ay + sy * t);
                } else {
                    // A nearly parallel side would divide by almost zero, so the start of the clip
                    // edge stands in for the crossing.
                    output->add(ex);
                    output->add(ey);
                }
                if (bIn) {
                    output->add(bx);
                    output->add(by);
                }
            }
            clipped = true;
        }
        if (output->isEmpty()) {
            // The empty result must be stored in _clipOutput itself, as the current output may be
            // _scratch, and the caller reads the size to skip this part.
            _clipOutput.clear();
            return true;
        }
        // Closes the outline again for the next pass, which takes its edge count from the size
        // less one point.
        output->add((*output)[0]);
        output->add((*output)[1]);
        Vector<float>* swap = input;
        input = output;
        output = swap;
    }
    // The buffers swap after every edge, so an odd number of edges ends in _clipOutput and an even
    // number ends in _scratch and needs the copy.
    if (input != &_clipOutput) _clipOutput = *input;
    // The closing point repeats the first.
    _clipOutput.setSize(_clipOutput.size() - 2, 0);
    return clipped;
}

}  // namespace spine

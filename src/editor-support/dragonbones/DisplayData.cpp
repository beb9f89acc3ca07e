// Display data clearing, shared mesh geometry and the bounding-box hit tests.
#include "editor-support/dragonbones/DisplayData.h"

#include "editor-support/dragonbones/UserData.h"

#include <algorithm>
#include <cmath>

namespace dragonBones {

// Resets pooled display records, lets one mesh use another's geometry, and tests points and
// segments against rectangles, ellipses and polygons. Each derived onClear runs the base version
// first and then sets its own type, since the base resets it to Image. For segments, a shape
// collects its crossings with the outline, and reportCrossings combines them with the inside tests
// of both ends into the result bits, points and normal angles. Rectangles and polygons share the
// edge test, while the ellipse solves a quadratic.
void VerticesData::clear() {
    if (!isShared && weight) weight->returnToPool();
    isShared = false;
    inheritDeform = false;
    offset = 0;
    data = nullptr;
    weight = nullptr;
}

// The weight pointer is replaced without being returned, so the receiver must not own one yet.
// From here on isShared stops clear from returning the other mesh's record. data and inheritDeform
// stay as they were.
void VerticesData::shareFrom(const VerticesData& value) {
    isShared = true;
    offset = value.offset;
    weight = value.weight;
}

void DisplayData::onClear() {
    type = DisplayType::Image;
    name.clear();
    path.clear();
    transform.identity();
    parent = nullptr;
}

void ImageDisplayData::onClear() {
    DisplayData::onClear();
    type = DisplayType::Image;
    pivot.clear();
    texture = nullptr;
}

void ArmatureDisplayData::onClear() {
    DisplayData::onClear();
    // The actions are owned, so they go back to the pool before the list that holds them is
    // emptied.
    for (ActionData* action : actions) action->returnToPool();
    type = DisplayType::Armature;
    inheritAnimation = false;
    actions.clear();
    armature = nullptr;
}

void MeshDisplayData::onClear() {
    DisplayData::onClear();
    type = DisplayType::Mesh;
    vertices.clear();
    texture = nullptr;
}

void BoundingBoxDisplayData::onClear() {
    DisplayData::onClear();
    // The pointer is tested here even on the first call from the constructor, which is why that
    // constructor sets it to null beforehand.
    if (boundingBox) boundingBox->returnToPool();
    type = DisplayType::BoundingBox;
    boundingBox = nullptr;
}

void PathDisplayData::onClear() {
    DisplayData::onClear();
    type = DisplayType::Path;
    closed = false;
    constantSpeed = false;
    vertices.clear();
    curveLengths.clear();
}

namespace {

// Intersections of segment AB with a closed outline; fills the entry nearest to A
// (when A lies outside) and the exit nearest to B (when B lies outside).
struct Crossing {
    // Position along AB, 0 at A and 1 at B; sorting by it orders the crossings from A to B.
    float t;
    float x;
    float y;
    // Neither unit length nor a fixed side is required, because reportCrossings turns it outward
    // and uses only its angle.
    float nx;  // a normal of the crossed edge or curve
    float ny;
};

// An end inside the shape gets no bit, so a segment with both ends inside yields 0 even if it
// crosses a concave outline. With both ends outside and a crossing present the result is 3.
// Outputs whose bit is not set are left untouched.
int reportCrossings(std::vector<Crossing>& crossings, bool aInside, bool bInside, float xA, float yA, float xB,
                    float yB, Point* pointA, Point* pointB, Point* normals) {
    if (crossings.empty()) return 0;
    std::sort(crossings.begin(), crossings.end(), [](const Crossing& l, const Crossing& r) { return l.t < r.t; });
    int result = 0;
    if (!aInside) {
        const Crossing& c = crossings.front();
        // Outward normal: the side that faces A.
        float nx = c.nx, ny = c.ny;
        if (nx * (xA - c.x) + ny * (yA - c.y) < 0.0f) {
            nx = -nx;
            ny = -ny;
        }
        if (pointA) {
            pointA->x = c.x;
            pointA->y = c.y;
        }
        if (normals) normals->x = std::atan2(ny, nx);
        result |= 1;
    }
    if (!bInside) {
        const Crossing& c = crossings.back();
        float nx = c.nx, ny = c.ny;
        if (nx * (xB - c.x) + ny * (yB - c.y) < 0.0f) {
            nx = -nx;
            ny = -ny;
        }
        if (pointB) {
            pointB->x = c.x;
            pointB->y = c.y;
        }
        if (normals) normals->y = std::atan2(ny, nx);
        result |= 2;
    }
    return result;
}

void edgeCrossings(const float* vertices, size_t pointCount, float xA, float yA, float xB, float yB,
                   std::vector<Crossing>& out) {
    const float dx = xB - xA, dy = yB - yA;
    for (size_t i = 0; i < pointCount; ++i) {
        // The last point joins back to the first, closing the outline.
        const size_t j = (i + 1) % pointCount;
        const float x1 = vertices[i * 2], y1 = vertices[i * 2 + 1];
        const float x2 = vertices[j * 2], y2 = vertices[j * 2 + 1];
        const float ex = x2 - x1, ey = y2 - y1;
        const float denominator = dx * ey - dy * ex;
        // Edges of zero length and a segment whose ends coincide also give 0 here, so they add no
        // crossing.
        if (denominator == 0.0f) continue;  // parallel
        // Solves A + t * AB = P1 + u * edge. For A (-10, 0), B (10, 0) and the edge (5, -5) to (5,
        // 5), the denominator is 200, t = 150 / 200 = 0.75 and u = 100 / 200 = 0.5, which gives
        // the point (5, 0).
        const float t = ((x1 - xA) * ey - (y1 - yA) * ex) / denominator;
        const float u = ((x1 - xA) * dy - (y1 - yA) * dx) / denominator;
        // Both ends count, so a segment through a corner can record it once for each edge; this
        // does no harm, as only the first and last crossings are used.
        if (t < 0.0f || t > 1.0f || u < 0.0f || u > 1.0f) continue;
        out.push_back({t, xA + dx * t, yA + dy * t, ey, -ex});
    }
}

// Even-odd rule.
bool polygonContains(const float* vertices, size_t pointCount, float pX, float pY) {
    bool inside = false;
    for (size_t i = 0, j = pointCount - 1; i < pointCount; j = i++) {
        const float yi = vertices[i * 2 + 1], yj = vertices[j * 2 + 1];
        // One comparison is strict for both ends, so a corner exactly at pY is not counted twice
        // when the outline passes through it. Horizontal edges fail the test, which keeps yj - yi
        // from being 0 below.
        if ((yi < pY) != (yj < pY)) {
            const float xi = vertices[i * 2], xj = vertices[j * 2];
            // Only edges to the left of the point toggle the flag: at the centre of a square from
            // -5 to 5, the left edge counts and the right one does not, so one toggle means
            // inside.
            if (xi + (pY - yi) / (yj - yi) * (xj - xi) < pX) inside = !inside;
        }
    }
    return inside;
}

}  // namespace

bool RectangleBoundingBoxData::containsPoint(float pX, float pY) const {
    const float hw = width * 0.5f, hh = height * 0.5f;
    return pX >= -hw && pX <= hw && pY >= -hh && pY <= hh;
}

int RectangleBoundingBoxData::intersectsSegment(float xA, float yA, float xB, float yB, Point* pointA, Point* pointB,
                                                Point* normals) const {
    const float hw = width * 0.5f, hh = height * 0.5f;
    // The corners must run around the outline, since edgeCrossings joins neighbours in the array.
    const float corners[8] = {-hw, -hh, hw, -hh, hw, hh, -hw, hh};
    std::vector<Crossing> crossings;
    edgeCrossings(corners, 4, xA, yA, xB, yB, crossings);
    return reportCrossings(crossings, containsPoint(xA, yA), containsPoint(xB, yB), xA, yA, xB, yB, pointA, pointB,
                           normals);
}

bool EllipseBoundingBoxData::containsPoint(float pX, float pY) const {
    const float a = width * 0.5f, b = height * 0.5f;
    // A flat ellipse contains nothing, and leaving here avoids dividing by zero.
    if (a <= 0.0f || b <= 0.0f) return false;
    const float nx = pX / a, ny = pY / b;
    return nx * nx + ny * ny <= 1.0f;
}

int EllipseBoundingBoxData::intersectsSegment(float xA, float yA, float xB, float yB, Point* pointA, Point* pointB,
                                              Point* normals) const {
    const float a = width * 0.5f, b = height * 0.5f;
    if (a <= 0.0f || b <= 0.0f) return 0;
    // Points of AB as (xA + dx t, yA + dy t) on (x/a)^2 + (y/b)^2 = 1.
    const double dx = xB - xA, dy = yB - yA;
    // For half axes 5 and 3 and a segment from (-10, 0) to (10, 0): qa = 16, qb = -16, qc = 3, the
    // discriminant is 64, and t = 0.25 and 0.75 give x = -5 and 5.
    const double qa = dx * dx / (a * a) + dy * dy / (b * b);
    const double qb = 2.0 * (xA * dx / (a * a) + yA * dy / (b * b));
    const double qc = double(xA) * xA / (a * a) + double(yA) * yA / (b * b) - 1.0;
    std::vector<Crossing> crossings;
    // qa is 0 when A and B coincide, which leaves no crossing and a result of 0.
    if (qa > 0.0) {
        const double discriminant = qb * qb - 4.0 * qa * qc;
        if (discriminant >= 0.0) {
            const double root = std::sqrt(discriminant);
            for (double t : {(-qb - root) / (2.0 * qa), (-qb + root) / (2.0 * qa)}) {
                if (t < 0.0 || t > 1.0) continue;
                const float x = float(xA + dx * t), y = float(yA + dy * t);
                // The gradient of the ellipse equation, without its factor of 2, serves as the
                // normal.
                crossings.push_back({float(t), x, y, x / (a * a), y / (b * b)});
            }
        }
    }
    return reportCrossings(crossings, containsPoint(xA, yA), containsPoint(xB, yB), xA, yA, xB, yB, pointA, pointB,
                           normals);
}

bool PolygonBoundingBoxData::containsPoint(float pX, float pY) const {
    // Six floats are three points, the fewest that enclose an area.
    if (vertices.size() < 6) return false;
    // A cheap rejection before the edge walk. It relies on x, y, width and height matching the
    // vertices; a stale box would refuse points that lie inside.
    if (pX < x || pX > x + width || pY < y || pY > y + height) return false;
    return polygonContains(vertices.data(), vertices.size() / 2, pX, pY);
}

int PolygonBoundingBoxData::intersectsSegment(float xA, float yA, float xB, float yB, Point* pointA, Point* pointB,
                                              Point* normals) const {
    if (vertices.size() < 6) return 0;
    std::vector<Crossing> crossings;
    edgeCrossings(vertices.data(), vertices.size() / 2, xA, yA, xB, yB, crossings);
    return reportCrossings(crossings, containsPoint(xA, yA), containsPoint(xB, yB), xA, yA, xB, yB, pointA, pointB,
                           normals);
}

}  // namespace dragonBones

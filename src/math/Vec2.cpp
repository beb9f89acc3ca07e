// Vec2 arithmetic and the 2D line and segment tests.
// Pure functions; any thread.
#include "math/Vec2.h"

#include <algorithm>
#include <cmath>

#include "math/MathUtil.h"

namespace orvel {

namespace {
// Provides 2D vector arithmetic, angles and rotations, and line tests built on one cross product,
// segmentCross. When the cross product of two directions is not zero, linesIntersect divides by it
// to place the meeting point along each line, and segmentsIntersect and intersectionPoint use
// those positions. When it is zero, linesOverlap and linesParallel tell coincident lines from
// separate ones, and segmentsOverlap goes on to compare ranges per axis. A line given by two
// identical points has no direction, so the line tests return false for it.
bool sameExactly(const Vec2& a, const Vec2& b) { return a.x == b.x && a.y == b.y; }
}  // namespace

void Vec2::add(const Vec2& v1, const Vec2& v2, Vec2* dst) {
    if (!dst) return;
    dst->x = v1.x + v2.x;
    dst->y = v1.y + v2.y;
}

void Vec2::subtract(const Vec2& v1, const Vec2& v2, Vec2* dst) {
    if (!dst) return;
    dst->x = v1.x - v2.x;
    dst->y = v1.y - v2.y;
}

float Vec2::distance(const Vec2& v) const { return math::sqrtf(distanceSquared(v)); }

float Vec2::distanceSquared(const Vec2& v) const {
    float dx = v.x - x;
    float dy = v.y - y;
    return dx * dx + dy * dy;
}

float Vec2::length() const { return math::sqrtf(lengthSquared()); }

void Vec2::normalize() {
    float n = lengthSquared();
    if (n == 1.0f) return;
    n = math::sqrtf(n);
    // Leaves a zero vector as it is instead of dividing by zero.
    if (n < math::kTolerance) return;
    n = 1.0f / n;
    x *= n;
    y *= n;
}

Vec2 Vec2::getNormalized() const {
    Vec2 v(*this);
    v.normalize();
    return v;
}

void Vec2::clamp(const Vec2& min, const Vec2& max) { clamp(*this, min, max, this); }

void Vec2::clamp(const Vec2& v, const Vec2& min, const Vec2& max, Vec2* dst) {
    if (!dst) return;
    float cx = v.x;
    if (cx < min.x) cx = min.x;
    if (cx > max.x) cx = max.x;
    float cy = v.y;
    if (cy < min.y) cy = min.y;
    if (cy > max.y) cy = max.y;
    dst->x = cx;
    dst->y = cy;
}

float Vec2::angle(const Vec2& v1, const Vec2& v2) {
    float dz = v1.x * v2.y - v1.y * v2.x;
    // The cross and dot products share the factor |v1||v2|, so the inputs need no normalising. If
    // either vector is zero the result is pi/2, as only the small added term is left.
    return math::atan2f(std::fabs(dz) + math::kFloatSmall, dot(v1, v2));
}

float Vec2::signedAngle(const Vec2& other) const {
    Vec2 a = getNormalized();
    Vec2 b = other.getNormalized();
    // Positive from +x towards +y: (1, 0) to (0, 1) gives pi/2.
    float r = math::atan2f(a.x * b.y - a.y * b.x, dot(a, b));
    return std::fabs(r) < math::kFloatEpsilon ? 0.0f : r;
}

bool Vec2::equals(const Vec2& v) const {
    // The tolerance is absolute. Floats of magnitude 2 and up lie at least 2.4e-7 apart, so there
    // this amounts to exact equality.
    return std::fabs(x - v.x) < math::kFloatEpsilon && std::fabs(y - v.y) < math::kFloatEpsilon;
}

bool Vec2::equalsWithin(const Vec2& v, float variance) const {
    return x - variance <= v.x && v.x <= x + variance && y - variance <= v.y && v.y <= y + variance;
}

Vec2 Vec2::fromAngle(float a) { return Vec2(math::cosf(a), math::sinf(a)); }

void Vec2::rotateAround(const Vec2& pivot, float angle) {
    float c = math::cosf(angle);
    float s = math::sinf(angle);
    if (pivot.x == 0.0f && pivot.y == 0.0f) {
        // Held in rx because the next line still needs the old x.
        float rx = x * c - y * s;
        y = y * c + x * s;
        x = rx;
        return;
    }
    float dx = x - pivot.x;
    float dy = y - pivot.y;
    x = dx * c - dy * s + pivot.x;
    y = dy * c + dx * s + pivot.y;
}

Vec2 Vec2::rotatedAround(const Vec2& pivot, float angle) const {
    Vec2 r = fromAngle(angle);
    float dx = x - pivot.x;
    float dy = y - pivot.y;
    return Vec2(pivot.x + (dx * r.x - dy * r.y), pivot.y + (dx * r.y + dy * r.x));
}

float Vec2::segmentCross(const Vec2& A, const Vec2& B, const Vec2& C, const Vec2& D) {
    return (B.x - A.x) * (D.y - C.y) - (B.y - A.y) * (D.x - C.x);
}

bool Vec2::linesIntersect(const Vec2& A, const Vec2& B, const Vec2& C, const Vec2& D, float* S, float* T) {
    if (sameExactly(A, B) || sameExactly(C, D)) return false;
    float d = segmentCross(A, B, C, D);
    // Only an exact zero counts as parallel; S and T are then left unwritten, and nearly parallel
    // lines can give very large values.
    if (d == 0.0f) return false;
    // For A(0, 0), B(4, 0), C(1, -1), D(1, 1): d = 8, S = 2 / 8 = 0.25 and T = 4 / 8 = 0.5, which
    // both name the point (1, 0).
    if (S) *S = segmentCross(C, D, C, A) / d;
    if (T) *T = segmentCross(A, B, C, A) / d;
    return true;
}

bool Vec2::linesOverlap(const Vec2& A, const Vec2& B, const Vec2& C, const Vec2& D) {
    if (sameExactly(A, B) || sameExactly(C, D)) return false;
    return segmentCross(A, B, C, D) == 0.0f && (segmentCross(C, D, C, A) == 0.0f || segmentCross(A, B, C, A) == 0.0f);
}

bool Vec2::linesParallel(const Vec2& A, const Vec2& B, const Vec2& C, const Vec2& D) {
    if (sameExactly(A, B) || sameExactly(C, D)) return false;
    // The nonzero offsets from C to A rule out coincident lines, which linesOverlap reports
    // instead.
    return segmentCross(A, B, C, D) == 0.0f && segmentCross(C, D, C, A) != 0.0f && segmentCross(A, B, C, A) != 0.0f;
}

bool Vec2::segmentsIntersect(const Vec2& A, const Vec2& B, const Vec2& C, const Vec2& D) {
    float s = 0.0f;
    float t = 0.0f;
    // Bounds are included, so segments that only share an end point intersect. Collinear segments
    // give false, even when they overlap.
    return linesIntersect(A, B, C, D, &s, &t) && s >= 0.0f && s <= 1.0f && t >= 0.0f && t <= 1.0f;
}

bool Vec2::segmentsOverlap(const Vec2& A, const Vec2& B, const Vec2& C, const Vec2& D, Vec2* start, Vec2* end) {
    if (!linesOverlap(A, B, C, D)) return false;
    // x is handled first, so start->x and end->x may already be written when the y ranges miss, as
    // with two separate segments on one vertical line. Use them only after a true result.
    return rangesOverlap(A.x, B.x, C.x, D.x, start ? &start->x : nullptr, end ? &end->x : nullptr) &&
           rangesOverlap(A.y, B.y, C.y, D.y, start ? &start->y : nullptr, end ? &end->y : nullptr);
}

Vec2 Vec2::intersectionPoint(const Vec2& A, const Vec2& B, const Vec2& C, const Vec2& D) {
    float s = 0.0f;
    float t = 0.0f;
    // ZERO is also a valid meeting point; callers that must tell the two apart need
    // linesIntersect.
    if (!linesIntersect(A, B, C, D, &s, &t)) return ZERO;
    return Vec2(A.x + s * (B.x - A.x), A.y + s * (B.y - A.y));
}

bool Vec2::rangesOverlap(float a1, float a2, float b1, float b2, float* start, float* end) {
    float minA = std::min(a1, a2);
    float maxA = std::max(a1, a2);
    float minB = std::min(b1, b2);
    float maxB = std::max(b1, b2);
    if (maxA < minB || maxB < minA) return false;
    float s;
    float e;
    // Three cases: A starts inside B, A ends inside B, or B lies within A. Ranges [0, 5] and [3,
    // 8] take the second and give 3 to 5; ranges that only touch give start equal to end.
    if (minB <= minA && minA <= maxB) {
        s = minA;
        e = std::min(maxA, maxB);
    } else if (minB <= maxA && maxA <= maxB) {
        s = minB;
        e = maxA;
    } else {
        s = minB;
        e = maxB;
    }
    if (start) *start = s;
    if (end) *end = e;
    return true;
}

}  // namespace orvel

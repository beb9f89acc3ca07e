// Two-component float vector plus the 2D line, segment and range tests built on it.
// Plain value (bitwise copy, no heap); any thread.
#pragma once

namespace orvel {

class Vec2 {
public:
    float x;
    float y;

    // The zero vector (returned by intersectionPoint when lines do not meet).
    static const Vec2 ZERO;

    constexpr Vec2() : x(0.0f), y(0.0f) {}
    constexpr Vec2(float xx, float yy) : x(xx), y(yy) {}

    void set(float xx, float yy) {
        x = xx;
        y = yy;
    }

    static void add(const Vec2& v1, const Vec2& v2, Vec2* dst);
    static void subtract(const Vec2& v1, const Vec2& v2, Vec2* dst);
    static float dot(const Vec2& v1, const Vec2& v2) { return v1.x * v2.x + v1.y * v2.y; }

    float distance(const Vec2& v) const;
    float distanceSquared(const Vec2& v) const;
    float length() const;
    float lengthSquared() const { return x * x + y * y; }
    bool isZero() const { return x == 0.0f && y == 0.0f; }

    void normalize();
    Vec2 getNormalized() const;

    // Per component: raised to min, then lowered to max (max wins when min > max).
    void clamp(const Vec2& min, const Vec2& max);
    static void clamp(const Vec2& v, const Vec2& min, const Vec2& max, Vec2* dst);

    // Unsigned angle between two vectors, 0 to pi.
    static float angle(const Vec2& v1, const Vec2& v2);
    // Signed angle from this to other; 0 when below FLT_EPSILON.
    float signedAngle(const Vec2& other) const;

    bool equals(const Vec2& v) const;                        // within FLT_EPSILON per component
    bool equalsWithin(const Vec2& v, float variance) const;  // bounds included

    static Vec2 fromAngle(float a);
    // Rotates this vector in place about pivot by angle radians.
    void rotateAround(const Vec2& pivot, float angle);
    Vec2 rotatedAround(const Vec2& pivot, float angle) const;

    // Line tests for line AB against line CD.
    static float segmentCross(const Vec2& A, const Vec2& B, const Vec2& C, const Vec2& D);
    // Where the lines meet: A + S (B - A) = C + T (D - C). S and T may be null.
    static bool linesIntersect(const Vec2& A, const Vec2& B, const Vec2& C, const Vec2& D, float* S = nullptr,
                               float* T = nullptr);
    static bool linesOverlap(const Vec2& A, const Vec2& B, const Vec2& C, const Vec2& D);
    static bool linesParallel(const Vec2& A, const Vec2& B, const Vec2& C, const Vec2& D);
    static bool segmentsIntersect(const Vec2& A, const Vec2& B, const Vec2& C, const Vec2& D);
    static bool segmentsOverlap(const Vec2& A, const Vec2& B, const Vec2& C, const Vec2& D, Vec2* start = nullptr,
                                Vec2* end = nullptr);
    static Vec2 intersectionPoint(const Vec2& A, const Vec2& B, const Vec2& C, const Vec2& D);
    // Overlap of the 1D ranges [a1, a2] and [b1, b2] in either order; start/end may be null.
    static bool rangesOverlap(float a1, float a2, float b1, float b2, float* start = nullptr, float* end = nullptr);
};

inline constexpr Vec2 Vec2::ZERO{};

}  // namespace orvel

// Three-component float vector: positions, directions, scales, colours.
// Plain value (bitwise copy, no heap); any thread.
#pragma once

#include "math/MathUtil.h"

namespace orvel {

class Mat4;
class Quaternion;

class Vec3 {
public:
    float x;
    float y;
    float z;

    constexpr Vec3() : x(0.0f), y(0.0f), z(0.0f) {}
    constexpr Vec3(float xx, float yy, float zz) : x(xx), y(yy), z(zz) {}
    explicit Vec3(const float* array) { set(array); }
    // The vector from `from` to `to`.
    Vec3(const Vec3& from, const Vec3& to) { set(from, to); }

    void set(float xx, float yy, float zz) {
        x = xx;
        y = yy;
        z = zz;
    }
    void set(const float* array);
    void set(const Vec3& from, const Vec3& to) { set(to.x - from.x, to.y - from.y, to.z - from.z); }

    static void add(const Vec3& v1, const Vec3& v2, Vec3* dst);
    static void subtract(const Vec3& v1, const Vec3& v2, Vec3* dst);
    // Component-by-component product.
    void multiply(const Vec3& v) {
        x *= v.x;
        y *= v.y;
        z *= v.z;
    }
    static void multiply(const Vec3& v1, const Vec3& v2, Vec3* dst);

    float dot(const Vec3& v) const { return x * v.x + y * v.y + z * v.z; }
    static float dot(const Vec3& v1, const Vec3& v2) { return v1.x * v2.x + v1.y * v2.y + v1.z * v2.z; }
    // this = this x v
    void cross(const Vec3& v) { cross(*this, v, this); }
    static void cross(const Vec3& v1, const Vec3& v2, Vec3* dst);

    float distance(const Vec3& v) const;
    float distanceSquared(const Vec3& v) const;
    float length() const;
    float lengthSquared() const { return x * x + y * y + z * z; }

    // Unsigned angle between two vectors, 0 to pi.
    static float angle(const Vec3& v1, const Vec3& v2);

    // Per component: raised to min, then lowered to max (max wins when min > max).
    void clamp(const Vec3& min, const Vec3& max);
    static void clamp(const Vec3& v, const Vec3& min, const Vec3& max, Vec3* dst);

    // Unchanged when the length is already exactly 1 or below 2e-37. Inline: the
    // particle step calls it for every particle.
    void normalize() {
        float n = lengthSquared();
        if (n == 1.0f) return;
        n = math::sqrtf(n);
        if (n < math::kTolerance) return;
        n = 1.0f / n;
        x *= n;
        y *= n;
        z *= n;
    }
    Vec3 getNormalized() const;

    void negate() {
        x = -x;
        y = -y;
        z = -z;
    }
    void scale(float s) {
        x *= s;
        y *= s;
        z *= s;
    }
    bool isZero() const { return x == 0.0f && y == 0.0f && z == 0.0f; }
    bool isOne() const { return x == 1.0f && y == 1.0f && z == 1.0f; }

    // 0xRRGGBB to (r, g, b) in 0..1.
    static Vec3 fromColor(unsigned int color);

    // Moves towards target; responseTime is how long it takes to get most of the way.
    void smooth(const Vec3& target, float elapsedTime, float responseTime);

    // this = the point (v, 1) transformed by m, divided by the resulting w unless it is 0.
    void transformMat4(const Vec3& v, const Mat4& m);
    static void transformMat4(const Vec3& v, const Mat4& m, Vec3* dst);
    // this = m * v for a column-major 3 x 3 matrix of 9 floats.
    void transformMat3(const Vec3& v, const float* m);
    // Rotates this vector by q (assumed unit length).
    void transformQuat(const Quaternion& q);
};

}  // namespace orvel

// Rotation quaternion (x, y, z vector part, w scalar part) with products,
// inversion, interpolation and conversions. Plain value; any thread.
#pragma once

#include <cmath>

#include "math/Vec3.h"

namespace orvel {

class Mat4;

class Quaternion {
public:
    float x;
    float y;
    float z;
    float w;

    constexpr Quaternion() : x(0.0f), y(0.0f), z(0.0f), w(1.0f) {}
    constexpr Quaternion(float xx, float yy, float zz, float ww) : x(xx), y(yy), z(zz), w(ww) {}
    explicit Quaternion(const float* array);
    // The rotation part of m (identity when m has a zero scale).
    explicit Quaternion(const Mat4& m);
    Quaternion(const Vec3& axis, float angle);

    // Process-wide constants (0, 0, 0, 1) and (0, 0, 0, 0).
    static const Quaternion& identity();
    static const Quaternion& zero();

    bool isIdentity() const { return x == 0.0f && y == 0.0f && z == 0.0f && w == 1.0f; }
    bool isZero() const { return x == 0.0f && y == 0.0f && z == 0.0f && w == 0.0f; }

    // Leaves dst untouched when m has a zero scale.
    static void createFromRotationMatrix(const Mat4& m, Quaternion* dst);
    static void createFromAxisAngle(const Vec3& axis, float angle, Quaternion* dst);

    void conjugate() {
        x = -x;
        y = -y;
        z = -z;
    }
    Quaternion getConjugated() const;

    // False, and unchanged, when the squared length is below 1e-6.
    bool inverse();
    Quaternion getInversed() const;

    // this = this * q (Hamilton product).
    void multiply(const Quaternion& q) { multiply(*this, q, this); }
    // dst = q1 * q2; dst may be q1 or q2.
    static void multiply(const Quaternion& q1, const Quaternion& q2, Quaternion* dst);

    // Unchanged when the length is already exactly 1 or below 1e-6.
    void normalize();
    Quaternion getNormalized() const;

    void set(float xx, float yy, float zz, float ww) {
        x = xx;
        y = yy;
        z = zz;
        w = ww;
    }
    void set(const float* array);
    void set(const Mat4& m);
    void set(const Vec3& axis, float angle);
    void set(const Quaternion& q) { *this = q; }
    void setIdentity() { set(0.0f, 0.0f, 0.0f, 1.0f); }

    // Writes the unit rotation axis and returns the angle in radians.
    float toAxisAngle(Vec3* axis) const;
    // Euler angles in degrees: x bank, y heading, z attitude.
    void toEuler(Vec3* out) const;

    // Component-wise, not normalised; t == 0 and t == 1 give the inputs exactly.
    static void lerp(const Quaternion& q1, const Quaternion& q2, float t, Quaternion* dst);
    // Fast polynomial spherical interpolation along the shorter arc.
    static void slerp(const Quaternion& q1, const Quaternion& q2, float t, Quaternion* dst);
    // Spherical cubic interpolation between q1 and q2 with the control points s1 and s2.
    static void squad(const Quaternion& q1, const Quaternion& q2, const Quaternion& s1, const Quaternion& s2, float t,
                      Quaternion* dst);

private:
    // Textbook slerp without the shorter-arc flip (what squad is defined on).
    static void slerpExact(const Quaternion& q1, const Quaternion& q2, float t, Quaternion* dst);
};

inline void Quaternion::multiply(const Quaternion& q1, const Quaternion& q2, Quaternion* dst) {
    if (!dst) return;
    float rx = q1.w * q2.x + q1.x * q2.w + q1.y * q2.z - q1.z * q2.y;
    float ry = q1.w * q2.y - q1.x * q2.z + q1.y * q2.w + q1.z * q2.x;
    float rz = q1.w * q2.z + q1.x * q2.y - q1.y * q2.x + q1.z * q2.w;
    float rw = q1.w * q2.w - q1.x * q2.x - q1.y * q2.y - q1.z * q2.z;
    dst->set(rx, ry, rz, rw);
}

namespace detail {
// The series behind the fast slerp's weights.
inline float slerpSeries(float v, float k) {
    constexpr float kC4 = 4.409171e-5f;
    constexpr float kC3 = 0.0015873016f;
    constexpr float kC2 = 0.033333335f;
    constexpr float kC1 = 0.33333334f;
    return (((((v - 16.0f) * (k * kC4) - kC3) * (v - 9.0f) * k + kC2) * (v - 4.0f) * k - kC1) * (v - 1.0f) * k + 1.0f);
}
}  // namespace detail

inline void Quaternion::slerp(const Quaternion& q1, const Quaternion& q2, float t, Quaternion* dst) {
    if (!dst) return;
    if (t == 0.0f) {
        *dst = q1;
        return;
    }
    if (t == 1.0f) {
        *dst = q2;
        return;
    }
    if (q1.x == q2.x && q1.y == q2.y && q1.z == q2.z && q1.w == q2.w) {
        *dst = q1;
        return;
    }

    // Polynomial weights on the bisected interval: no trigonometry, one Newton step
    // for the half-angle secant, and a length fix-up at the end.
    float d = q1.x * q2.x + q1.y * q2.y + q1.z * q2.z + q1.w * q2.w;
    float sign = d >= 0.0f ? 1.0f : -1.0f;
    float m = 1.0f + std::fabs(d);

    float r = 1.09f - (0.476537f - 0.0903321f * m) * m;
    r = (1.5f - r * m * r) * r;
    float k = 1.0f - r * m;

    float u = t - 0.5f;
    float a = std::fabs(u);
    float b = 2.0f * a;
    float p = detail::slerpSeries(b * b, k);
    float b2 = 1.0f - 2.0f * a;
    float q = detail::slerpSeries(b2 * b2, k) * r * b2;

    float weight2 = p * (a + u) + q;
    float weight1 = (p * (a - u) + q) * sign;

    float rx = weight2 * q2.x + weight1 * q1.x;
    float ry = weight2 * q2.y + weight1 * q1.y;
    float rz = weight2 * q2.z + weight1 * q1.z;
    float rw = weight2 * q2.w + weight1 * q1.w;
    float f = 1.5f - 0.5f * (rx * rx + ry * ry + rz * rz + rw * rw);
    dst->set(rx * f, ry * f, rz * f, rw * f);
}

}  // namespace orvel

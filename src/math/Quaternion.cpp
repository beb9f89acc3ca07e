// Quaternion inversion, interpolation and conversions.
// Pure functions over values; the two constants are constant-initialised. Any thread.
#include "math/Quaternion.h"

#include <cmath>

#include "math/Mat4.h"
#include "math/MathUtil.h"

namespace orvel {

namespace {
// Above this (or below its negation) x*y + z*w puts the attitude at a pole.
constexpr float kEulerPole = 0.499999f;
// The exact slerp gives up on angles whose sine is this small.
constexpr float kSlerpSinLimit = 1.0e-5f;
}  // namespace

// Starting from the identity matters: set(array) returns without writing when array is null, so
// the object still holds (0, 0, 0, 1).
Quaternion::Quaternion(const float* array) : Quaternion() { set(array); }

Quaternion::Quaternion(const Mat4& m) : Quaternion() { set(m); }

Quaternion::Quaternion(const Vec3& axis, float angle) : Quaternion() { set(axis, angle); }

const Quaternion& Quaternion::identity() {
    static const Quaternion value(0.0f, 0.0f, 0.0f, 1.0f);
    return value;
}

const Quaternion& Quaternion::zero() {
    static const Quaternion value(0.0f, 0.0f, 0.0f, 0.0f);
    return value;
}

void Quaternion::createFromRotationMatrix(const Mat4& m, Quaternion* dst) { m.getRotation(dst); }

// The angle is in radians. The axis may have another length than 1, since a copy is normalised.
// Half the angle goes in: pi about (0, 0, 2) gives about (0, 0, 1, 0).
void Quaternion::createFromAxisAngle(const Vec3& axis, float angle, Quaternion* dst) {
    if (!dst) return;
    float halfAngle = angle * 0.5f;
    float s = math::sinf(halfAngle);
    Vec3 n(axis);
    n.normalize();
    dst->set(n.x * s, n.y * s, n.z * s, math::cosf(halfAngle));
}

Quaternion Quaternion::getConjugated() const {
    Quaternion q(*this);
    q.conjugate();
    return q;
}

// Conjugate divided by the squared length: (0, 0, 0, 2) has n = 4 and becomes (0, 0, 0, 0.5).
bool Quaternion::inverse() {
    float n = x * x + y * y + z * z + w * w;
    if (n == 1.0f) {
        conjugate();
        return true;
    }
    // The limit applies to the squared length, so lengths under about 0.001 are refused.
    // normalize() tests the length itself and still scales such values.
    if (n < math::kEpsilon) return false;
    n = 1.0f / n;
    x = -x * n;
    y = -y * n;
    z = -z * n;
    w = w * n;
    return true;
}

// The result of inverse() is dropped, so a quaternion too short to invert comes back as an
// unchanged copy.
Quaternion Quaternion::getInversed() const {
    Quaternion q(*this);
    q.inverse();
    return q;
}

void Quaternion::normalize() {
    float n = x * x + y * y + z * z + w * w;
    if (n == 1.0f) return;
    n = math::sqrtf(n);
    if (n < math::kEpsilon) return;
    n = 1.0f / n;
    x *= n;
    y *= n;
    z *= n;
    w *= n;
}

Quaternion Quaternion::getNormalized() const {
    Quaternion q(*this);
    q.normalize();
    return q;
}

void Quaternion::set(const float* array) {
    if (!array) return;
    set(array[0], array[1], array[2], array[3]);
}

void Quaternion::set(const Mat4& m) { createFromRotationMatrix(m, this); }

void Quaternion::set(const Vec3& axis, float angle) { createFromAxisAngle(axis, angle, this); }

float Quaternion::toAxisAngle(Vec3* axis) const {
    Quaternion q = getNormalized();
    if (axis) {
        axis->set(q.x, q.y, q.z);
        axis->normalize();
    }
    // Undoes the half angle of createFromAxisAngle: w = 0 gives pi, and a negative w gives an
    // angle above pi.
    return 2.0f * math::acosf(q.w);
}

void Quaternion::toEuler(Vec3* out) const {
    if (!out) return;
    // For a unit quaternion t is half the sine of the attitude. Nothing is normalised here, so the
    // caller must pass unit length.
    float t = x * y + z * w;
    // At a pole bank and heading turn about the same axis, so bank is set to 0 and heading carries
    // the whole turn.
    if (t > kEulerPole) {
        out->set(0.0f, 2.0f * math::atan2f(x, w) * math::kRadToDeg, 90.0f);
        return;
    }
    if (t < -kEulerPole) {
        out->set(0.0f, -2.0f * math::atan2f(x, w) * math::kRadToDeg, -90.0f);
        return;
    }
    float bank = math::atan2f(2.0f * x * w - 2.0f * y * z, 1.0f - 2.0f * x * x - 2.0f * z * z);
    float heading = math::atan2f(2.0f * y * w - 2.0f * x * z, 1.0f - 2.0f * y * y - 2.0f * z * z);
    // The pole checks above keep 2t within about 0.999998 of zero, inside the domain of asin.
    float attitude = math::asinf(2.0f * t);
    out->set(bank * math::kRadToDeg, heading * math::kRadToDeg, attitude * math::kRadToDeg);
}

void Quaternion::lerp(const Quaternion& q1, const Quaternion& q2, float t, Quaternion* dst) {
    if (!dst) return;
    if (t == 0.0f) {
        *dst = q1;
        return;
    }
    if (t == 1.0f) {
        *dst = q2;
        return;
    }
    float t1 = 1.0f - t;
    dst->set(t1 * q1.x + t * q2.x, t1 * q1.y + t * q2.y, t1 * q1.z + t * q2.z, t1 * q1.w + t * q2.w);
}

void Quaternion::slerpExact(const Quaternion& q1, const Quaternion& q2, float t, Quaternion* dst) {
    float c = q1.x * q2.x + q1.y * q2.y + q1.z * q2.z + q1.w * q2.w;
    // Keeps acos in its domain and the square root below from a negative argument.
    if (std::fabs(c) >= 1.0f) {
        *dst = q1;
        return;
    }
    float omega = math::acosf(c);
    float s = math::sqrtf(1.0f - c * c);
    // s is a divisor below; it nears 0 when the inputs are almost equal or almost opposite.
    if (std::fabs(s) <= kSlerpSinLimit) {
        *dst = q1;
        return;
    }
    float r1 = math::sinf((1.0f - t) * omega) / s;
    float r2 = math::sinf(t * omega) / s;
    dst->set(q1.x * r1 + q2.x * r2, q1.y * r1 + q2.y * r2, q1.z * r1 + q2.z * r2, q1.w * r1 + q2.w * r2);
}

void Quaternion::squad(const Quaternion& q1, const Quaternion& q2, const Quaternion& s1, const Quaternion& s2, float t,
                       Quaternion* dst) {
    if (!dst) return;
    Quaternion a;
    Quaternion b;
    slerpExact(q1, q2, t, &a);
    slerpExact(s1, s2, t, &b);
    // The blend factor is 0 at t = 0 and t = 1, so the curve starts at q1 and ends at q2. It peaks
    // at 0.5 for t = 0.5, where s1 and s2 pull hardest.
    slerpExact(a, b, 2.0f * t * (1.0f - t), dst);
}

}  // namespace orvel

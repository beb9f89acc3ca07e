// Vec3 arithmetic and transforms by matrices and quaternions.
// Pure functions; any thread.
#include "math/Vec3.h"

#include "math/Mat4.h"
#include "math/MathUtil.h"
#include "math/Quaternion.h"

namespace orvel {

// Does component-wise arithmetic on 3D vectors and carries them through matrices and quaternions.
// The static methods that take a dst do nothing when it is null, and they work out every component
// before writing, so dst may be one of the inputs. Matrices are read column by column: the 4 x 4
// form treats the vector as a point and applies translation, the 3 x 3 form has none.
void Vec3::set(const float* array) {
    if (!array) return;
    x = array[0];
    y = array[1];
    z = array[2];
}

void Vec3::add(const Vec3& v1, const Vec3& v2, Vec3* dst) {
    if (!dst) return;
    dst->set(v1.x + v2.x, v1.y + v2.y, v1.z + v2.z);
}

void Vec3::subtract(const Vec3& v1, const Vec3& v2, Vec3* dst) {
    if (!dst) return;
    dst->set(v1.x - v2.x, v1.y - v2.y, v1.z - v2.z);
}

void Vec3::multiply(const Vec3& v1, const Vec3& v2, Vec3* dst) {
    if (!dst) return;
    dst->set(v1.x * v2.x, v1.y * v2.y, v1.z * v2.z);
}

void Vec3::cross(const Vec3& v1, const Vec3& v2, Vec3* dst) {
    if (!dst) return;
    // Right-handed order: (1, 0, 0) with (0, 1, 0) gives (0, 0, 1), and swapping the inputs flips
    // the sign.
    dst->set(v1.y * v2.z - v1.z * v2.y, v1.z * v2.x - v1.x * v2.z, v1.x * v2.y - v1.y * v2.x);
}

float Vec3::distance(const Vec3& v) const { return math::sqrtf(distanceSquared(v)); }

float Vec3::distanceSquared(const Vec3& v) const {
    float dx = v.x - x;
    float dy = v.y - y;
    float dz = v.z - z;
    return dx * dx + dy * dy + dz * dz;
}

float Vec3::length() const { return math::sqrtf(lengthSquared()); }

float Vec3::angle(const Vec3& v1, const Vec3& v2) {
    Vec3 c;
    cross(v1, v2, &c);
    // The length of the cross product carries no sign, so the angle runs from 0 to pi. A zero
    // vector gives pi/2.
    return math::atan2f(c.length() + math::kFloatSmall, dot(v1, v2));
}

void Vec3::clamp(const Vec3& min, const Vec3& max) { clamp(*this, min, max, this); }

void Vec3::clamp(const Vec3& v, const Vec3& min, const Vec3& max, Vec3* dst) {
    if (!dst) return;
    float c[3] = {v.x, v.y, v.z};
    const float lo[3] = {min.x, min.y, min.z};
    const float hi[3] = {max.x, max.y, max.z};
    for (int i = 0; i < 3; ++i) {
        if (c[i] < lo[i]) c[i] = lo[i];
        // The upper bound is applied last and wins if the bounds cross: 3 with min 5 and max 2
        // becomes 2.
        if (c[i] > hi[i]) c[i] = hi[i];
    }
    dst->set(c);
}

Vec3 Vec3::getNormalized() const {
    Vec3 v(*this);
    v.normalize();
    return v;
}

// Red comes from bits 16 to 23, and the top eight bits are ignored: 0xFF8000 gives about (1,
// 0.502, 0).
Vec3 Vec3::fromColor(unsigned int color) {
    return Vec3(static_cast<float>((color >> 16) & 0xffu) / 255.0f, static_cast<float>((color >> 8) & 0xffu) / 255.0f,
                static_cast<float>(color & 0xffu) / 255.0f);
}

void Vec3::smooth(const Vec3& target, float elapsedTime, float responseTime) {
    // Also keeps the division below from becoming 0 / 0 when both times are zero.
    if (elapsedTime <= 0.0f) return;
    // The share of the remaining gap to close: 0.1 elapsed with a response of 0.3 gives 0.25, so 0
    // moves to 2 on its way to 8.
    float f = elapsedTime / (elapsedTime + responseTime);
    x += (target.x - x) * f;
    y += (target.y - y) * f;
    z += (target.z - z) * f;
}

void Vec3::transformMat4(const Vec3& v, const Mat4& m) { transformMat4(v, m, this); }

void Vec3::transformMat4(const Vec3& v, const Mat4& mat, Vec3* dst) {
    if (!dst) return;
    const float* m = mat.m;
    float rx = m[0] * v.x + m[4] * v.y + m[8] * v.z + m[12];
    float ry = m[1] * v.x + m[5] * v.y + m[9] * v.z + m[13];
    float rz = m[2] * v.x + m[6] * v.y + m[10] * v.z + m[14];
    float w = m[3] * v.x + m[7] * v.y + m[11] * v.z + m[15];
    // Perspective divide. An affine matrix has w = 1 and is unaffected; with w = 0 the undivided
    // values are kept.
    if (w != 0.0f) {
        rx /= w;
        ry /= w;
        rz /= w;
    }
    dst->set(rx, ry, rz);
}

void Vec3::transformMat3(const Vec3& v, const float* m) {
    if (!m) return;
    // Locals hold the result because v may be this very vector.
    float rx = m[0] * v.x + m[3] * v.y + m[6] * v.z;
    float ry = m[1] * v.x + m[4] * v.y + m[7] * v.z;
    float rz = m[2] * v.x + m[5] * v.y + m[8] * v.z;
    set(rx, ry, rz);
}

void Vec3::transformQuat(const Quaternion& q) {
    // q v q*, expanded for a unit q.
    float ix = q.w * x + q.y * z - q.z * y;
    float iy = q.w * y + q.z * x - q.x * z;
    float iz = q.w * z + q.x * y - q.y * x;
    float iw = -q.x * x - q.y * y - q.z * z;
    // Second product, by the conjugate; x, y and z may be overwritten now since only the i terms
    // are read. A quaternion of length 2 would scale the vector by 4.
    x = ix * q.w - iw * q.x - iy * q.z + iz * q.y;
    y = iy * q.w - iw * q.y - iz * q.x + ix * q.z;
    z = iz * q.w - iw * q.z - ix * q.y + iy * q.x;
}

}  // namespace orvel

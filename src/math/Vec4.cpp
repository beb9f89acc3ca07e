// Vec4 arithmetic.
// Pure functions; any thread.
#include "math/Vec4.h"

#include "math/MathUtil.h"

namespace orvel {

// Out-of-line arithmetic on four floats, where the lengths, distances and normalising build on the
// squared forms. The static functions that take dst do nothing when it is null. They work out the
// whole result before writing it, so dst may be one of the inputs, and the in-place members rely
// on this by passing this as both.
void Vec4::set(const float* array) {
    if (!array) return;
    set(array[0], array[1], array[2], array[3]);
}

void Vec4::add(const Vec4& v1, const Vec4& v2, Vec4* dst) {
    if (!dst) return;
    dst->set(v1.x + v2.x, v1.y + v2.y, v1.z + v2.z, v1.w + v2.w);
}

void Vec4::subtract(const Vec4& v1, const Vec4& v2, Vec4* dst) {
    if (!dst) return;
    dst->set(v1.x - v2.x, v1.y - v2.y, v1.z - v2.z, v1.w - v2.w);
}

float Vec4::distance(const Vec4& v) const { return math::sqrtf(distanceSquared(v)); }

float Vec4::distanceSquared(const Vec4& v) const {
    float dx = v.x - x;
    float dy = v.y - y;
    float dz = v.z - z;
    float dw = v.w - w;
    return dx * dx + dy * dy + dz * dz + dw * dw;
}

float Vec4::length() const { return math::sqrtf(lengthSquared()); }

float Vec4::angle(const Vec4& v1, const Vec4& v2) {
    // The vector part of the quaternion-style product of the two.
    float dx = v1.w * v2.x - v1.x * v2.w - v1.y * v2.z + v1.z * v2.y;
    // With dx and dz this has length |v1||v2|sin(angle), while the dot product is
    // |v1||v2|cos(angle), so atan2f needs no unit vectors. For (1,0,0,0) and (0,1,0,0) only dz is
    // nonzero, at -1, and the dot is 0: a quarter turn.
    float dy = v1.w * v2.y - v1.y * v2.w - v1.z * v2.x + v1.x * v2.z;
    float dz = v1.w * v2.z - v1.z * v2.w - v1.x * v2.y + v1.y * v2.x;
    float len = math::sqrtf(dx * dx + dy * dy + dz * dz);
    return math::atan2f(len + math::kFloatSmall, dot(v1, v2));
}

void Vec4::clamp(const Vec4& min, const Vec4& max) { clamp(*this, min, max, this); }

void Vec4::clamp(const Vec4& v, const Vec4& min, const Vec4& max, Vec4* dst) {
    if (!dst) return;
    float c[4] = {v.x, v.y, v.z, v.w};
    const float lo[4] = {min.x, min.y, min.z, min.w};
    const float hi[4] = {max.x, max.y, max.z, max.w};
    for (int i = 0; i < 4; ++i) {
        if (c[i] < lo[i]) c[i] = lo[i];
        if (c[i] > hi[i]) c[i] = hi[i];
    }
    dst->set(c);
}

void Vec4::normalize() {
    float n = lengthSquared();
    if (n == 1.0f) return;
    n = math::sqrtf(n);
    // A zero vector stops here, before the division.
    if (n < math::kTolerance) return;
    n = 1.0f / n;
    scale(n);
}

Vec4 Vec4::getNormalized() const {
    Vec4 v(*this);
    v.normalize();
    return v;
}

Vec4 Vec4::fromColor(unsigned int color) {
    float c[4];
    // Shifts run 24, 16, 8, 0, so 0xFF8000FF gives about (1, 0.502, 0, 1).
    for (int i = 0; i < 4; ++i) c[i] = static_cast<float>((color >> (24 - 8 * i)) & 0xffu) / 255.0f;
    return Vec4(c);
}

}  // namespace orvel

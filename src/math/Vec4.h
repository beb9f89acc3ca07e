// Four-component float vector: homogeneous points, plane equations, RGBA colours.
// Plain value (bitwise copy, no heap); any thread.
#pragma once

namespace orvel {

class Vec4 {
public:
    float x;
    float y;
    float z;
    float w;

    constexpr Vec4() : x(0.0f), y(0.0f), z(0.0f), w(0.0f) {}
    constexpr Vec4(float xx, float yy, float zz, float ww) : x(xx), y(yy), z(zz), w(ww) {}
    explicit Vec4(const float* array) { set(array); }
    // The vector from `from` to `to`.
    Vec4(const Vec4& from, const Vec4& to) { set(from, to); }

    void set(float xx, float yy, float zz, float ww) {
        x = xx;
        y = yy;
        z = zz;
        w = ww;
    }
    void set(const float* array);
    void set(const Vec4& from, const Vec4& to) { set(to.x - from.x, to.y - from.y, to.z - from.z, to.w - from.w); }

    void add(const Vec4& v) { add(*this, v, this); }
    static void add(const Vec4& v1, const Vec4& v2, Vec4* dst);
    void subtract(const Vec4& v) { subtract(*this, v, this); }
    static void subtract(const Vec4& v1, const Vec4& v2, Vec4* dst);

    float dot(const Vec4& v) const { return x * v.x + y * v.y + z * v.z + w * v.w; }
    static float dot(const Vec4& v1, const Vec4& v2) { return v1.dot(v2); }

    float distance(const Vec4& v) const;
    float distanceSquared(const Vec4& v) const;
    float length() const;
    float lengthSquared() const { return x * x + y * y + z * z + w * w; }

    // Unsigned angle between two vectors, 0 to pi.
    static float angle(const Vec4& v1, const Vec4& v2);

    // Per component: raised to min, then lowered to max (max wins when min > max).
    void clamp(const Vec4& min, const Vec4& max);
    static void clamp(const Vec4& v, const Vec4& min, const Vec4& max, Vec4* dst);

    // Unchanged when the length is already exactly 1 or below 2e-37.
    void normalize();
    Vec4 getNormalized() const;

    void negate() {
        x = -x;
        y = -y;
        z = -z;
        w = -w;
    }
    void scale(float s) {
        x *= s;
        y *= s;
        z *= s;
        w *= s;
    }
    bool isZero() const { return x == 0.0f && y == 0.0f && z == 0.0f && w == 0.0f; }
    bool isOne() const { return x == 1.0f && y == 1.0f && z == 1.0f && w == 1.0f; }

    // 0xRRGGBBAA to (r, g, b, a) in 0..1.
    static Vec4 fromColor(unsigned int color);
};

}  // namespace orvel

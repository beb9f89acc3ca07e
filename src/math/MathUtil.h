// Scalar helpers, the tolerances the math types share, and the raw 4 x 4 matrix
// routines that Mat4 wraps (column-major float[16]). Pure functions; any thread.
#pragma once

#include <cmath>
#include <cstring>

// Column-at-a-time SSE for the matrix product and the 4-vector transform. Each lane
// sums in the same order as the scalar form, so both give the same bits.
#if defined(__SSE__) && !defined(ORVEL_MATH_NO_SIMD)
#include <xmmintrin.h>
#define ORVEL_MATH_SSE 1
#else
#define ORVEL_MATH_SSE 0
#endif

namespace orvel {

namespace math {
// Added to cross-product lengths so atan2 never sees (0, 0).
constexpr float kFloatSmall = 1.0e-37f;
// Below this a length or a determinant counts as zero.
constexpr float kTolerance = 2.0e-37f;
constexpr float kEpsilon = 1.0e-6f;
constexpr float kFloatEpsilon = 1.1920929e-7f;  // FLT_EPSILON
constexpr float kDegToRad = 0.017453292f;
constexpr float kRadToDeg = 57.29578f;

// Square roots and trigonometry run in double and round to float.
inline float sqrtf(float v) { return static_cast<float>(std::sqrt(static_cast<double>(v))); }
inline float sinf(float v) { return static_cast<float>(std::sin(static_cast<double>(v))); }
inline float cosf(float v) { return static_cast<float>(std::cos(static_cast<double>(v))); }
inline float tanf(float v) { return static_cast<float>(std::tan(static_cast<double>(v))); }
inline float acosf(float v) { return static_cast<float>(std::acos(static_cast<double>(v))); }
inline float asinf(float v) { return static_cast<float>(std::asin(static_cast<double>(v))); }
inline float atan2f(float y, float x) {
    return static_cast<float>(std::atan2(static_cast<double>(y), static_cast<double>(x)));
}
}  // namespace math

class MathUtil {
public:
    static float lerp(float from, float to, float t) { return (1.0f - t) * from + t * to; }

    // Moves *x towards target; responseTime is how long it takes to get most of the way.
    static void smooth(float* x, float target, float elapsedTime, float responseTime);
    // As above with separate times for rising (target above x) and falling.
    static void smooth(float* x, float target, float elapsedTime, float riseTime, float fallTime);

    // Every routine below reads all inputs before writing dst, so dst may alias one.
    static void addMatrix(const float* m, float scalar, float* dst);
    static void addMatrix(const float* m1, const float* m2, float* dst);
    static void subtractMatrix(const float* m1, const float* m2, float* dst);
    static void multiplyMatrix(const float* m, float scalar, float* dst);
    static void multiplyMatrix(const float* m1, const float* m2, float* dst);
    static void negateMatrix(const float* m, float* dst);
    static void transposeMatrix(const float* m, float* dst);
    static void transformVec4(const float* m, float x, float y, float z, float w, float* dst);
    static void transformVec4(const float* m, const float* v, float* dst);
};

// Combines a hash into seed (renderer keys).
inline void hashCombine(unsigned& seed, const unsigned& value) {
    seed ^= value + 0x9e3779b9u + (seed << 6) + (seed >> 2);
}

// ---- inline bodies: these sit on the per-node and per-vertex paths ----

inline void MathUtil::addMatrix(const float* m, float scalar, float* dst) {
    for (int i = 0; i < 16; ++i) dst[i] = m[i] + scalar;
}

inline void MathUtil::addMatrix(const float* m1, const float* m2, float* dst) {
    for (int i = 0; i < 16; ++i) dst[i] = m1[i] + m2[i];
}

inline void MathUtil::subtractMatrix(const float* m1, const float* m2, float* dst) {
    for (int i = 0; i < 16; ++i) dst[i] = m1[i] - m2[i];
}

inline void MathUtil::multiplyMatrix(const float* m, float scalar, float* dst) {
    for (int i = 0; i < 16; ++i) dst[i] = m[i] * scalar;
}

inline void MathUtil::multiplyMatrix(const float* m1, const float* m2, float* dst) {
    // Column c of the product is m1 times column c of m2, summed k = 0..3 in order.
    // Every input is read before the first store, so dst may alias m1 or m2.
#if ORVEL_MATH_SSE
    const __m128 c0 = _mm_loadu_ps(m1);
    const __m128 c1 = _mm_loadu_ps(m1 + 4);
    const __m128 c2 = _mm_loadu_ps(m1 + 8);
    const __m128 c3 = _mm_loadu_ps(m1 + 12);
    auto column = [&](const float* b) {
        const __m128 v = _mm_loadu_ps(b);
        __m128 r = _mm_mul_ps(c0, _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 0, 0, 0)));
        r = _mm_add_ps(r, _mm_mul_ps(c1, _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 1, 1, 1))));
        r = _mm_add_ps(r, _mm_mul_ps(c2, _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 2, 2, 2))));
        return _mm_add_ps(r, _mm_mul_ps(c3, _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 3, 3))));
    };
    const __m128 r0 = column(m2);
    const __m128 r1 = column(m2 + 4);
    const __m128 r2 = column(m2 + 8);
    const __m128 r3 = column(m2 + 12);
    _mm_storeu_ps(dst, r0);
    _mm_storeu_ps(dst + 4, r1);
    _mm_storeu_ps(dst + 8, r2);
    _mm_storeu_ps(dst + 12, r3);
#else
    float product[16];
    for (int c = 0; c < 4; ++c) {
        const float b0 = m2[c * 4 + 0];
        const float b1 = m2[c * 4 + 1];
        const float b2 = m2[c * 4 + 2];
        const float b3 = m2[c * 4 + 3];
        for (int r = 0; r < 4; ++r) {
            product[c * 4 + r] = m1[r] * b0 + m1[4 + r] * b1 + m1[8 + r] * b2 + m1[12 + r] * b3;
        }
    }
    std::memcpy(dst, product, sizeof(product));
#endif
}

inline void MathUtil::negateMatrix(const float* m, float* dst) {
    for (int i = 0; i < 16; ++i) dst[i] = -m[i];
}

inline void MathUtil::transposeMatrix(const float* m, float* dst) {
    float t[16];
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) t[r * 4 + c] = m[c * 4 + r];
    }
    std::memcpy(dst, t, sizeof(t));
}

inline void MathUtil::transformVec4(const float* m, float x, float y, float z, float w, float* dst) {
#if ORVEL_MATH_SSE
    __m128 r = _mm_mul_ps(_mm_loadu_ps(m), _mm_set1_ps(x));
    r = _mm_add_ps(r, _mm_mul_ps(_mm_loadu_ps(m + 4), _mm_set1_ps(y)));
    r = _mm_add_ps(r, _mm_mul_ps(_mm_loadu_ps(m + 8), _mm_set1_ps(z)));
    r = _mm_add_ps(r, _mm_mul_ps(_mm_loadu_ps(m + 12), _mm_set1_ps(w)));
    _mm_storeu_ps(dst, r);
#else
    float out[4];
    for (int r = 0; r < 4; ++r) out[r] = m[r] * x + m[4 + r] * y + m[8 + r] * z + m[12 + r] * w;
    dst[0] = out[0];
    dst[1] = out[1];
    dst[2] = out[2];
    dst[3] = out[3];
#endif
}

inline void MathUtil::transformVec4(const float* m, const float* v, float* dst) {
    transformVec4(m, v[0], v[1], v[2], v[3], dst);
}

}  // namespace orvel

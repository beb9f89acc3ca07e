// The matrix work of the node passes, on 16-float column-major matrices held in
// node memory: local = T·R·S from a node's position/rotation/scale, and
// world = parent × local. Header-only so the passes inline it. Any thread.
#pragma once

#include <cstdint>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace orvel {
namespace renderer {
namespace nodemath {

// out = T(x, y, z) · R(quaternion) · S(sx, sy, sz) from the ten floats of a node's
// trs element (position xyz, rotation xyzw, scale xyz). A 2D node ignores the
// position's z and uses a z scale of 1. The same as multiplying the three
// matrices out: every product with a 0 or 1 is exact.
inline void composeTRS(const float* trs, bool is3D, float* out) {
    const float x = trs[3], y = trs[4], z = trs[5], w = trs[6];
    const float sx = trs[7], sy = trs[8], sz = is3D ? trs[9] : 1.0f;
    const float x2 = x + x, y2 = y + y, z2 = z + z;
    const float xx2 = x * x2, yy2 = y * y2, zz2 = z * z2;
    const float xy2 = x * y2, xz2 = x * z2, yz2 = y * z2;
    const float wx2 = w * x2, wy2 = w * y2, wz2 = w * z2;

    out[0] = (1.0f - yy2 - zz2) * sx;
    out[1] = (xy2 + wz2) * sx;
    out[2] = (xz2 - wy2) * sx;
    out[3] = 0.0f;
    out[4] = (xy2 - wz2) * sy;
    out[5] = (1.0f - xx2 - zz2) * sy;
    out[6] = (yz2 + wx2) * sy;
    out[7] = 0.0f;
    out[8] = (xz2 + wy2) * sz;
    out[9] = (yz2 - wx2) * sz;
    out[10] = (1.0f - xx2 - yy2) * sz;
    out[11] = 0.0f;
    out[12] = trs[0];
    out[13] = trs[1];
    out[14] = is3D ? trs[2] : 0.0f;
    out[15] = 1.0f;
}

// out = a × b (column-major). out may be b, not a.
inline void multiply(const float* a, const float* b, float* out) {
#if defined(__SSE__)
    const __m128 a0 = _mm_loadu_ps(a);
    const __m128 a1 = _mm_loadu_ps(a + 4);
    const __m128 a2 = _mm_loadu_ps(a + 8);
    const __m128 a3 = _mm_loadu_ps(a + 12);
    for (int c = 0; c < 4; ++c) {
        const float* col = b + c * 4;
        __m128 r = _mm_mul_ps(a0, _mm_set1_ps(col[0]));
        r = _mm_add_ps(r, _mm_mul_ps(a1, _mm_set1_ps(col[1])));
        r = _mm_add_ps(r, _mm_mul_ps(a2, _mm_set1_ps(col[2])));
        r = _mm_add_ps(r, _mm_mul_ps(a3, _mm_set1_ps(col[3])));
        _mm_storeu_ps(out + c * 4, r);
    }
#else
    float r[16];
    for (int c = 0; c < 4; ++c) {
        for (int row = 0; row < 4; ++row) {
            r[c * 4 + row] =
                a[row] * b[c * 4] + a[4 + row] * b[c * 4 + 1] + a[8 + row] * b[c * 4 + 2] + a[12 + row] * b[c * 4 + 3];
        }
    }
    for (int i = 0; i < 16; ++i) out[i] = r[i];
#endif
}

// A node's real opacity from its own and its parent's real opacity.
inline uint8_t inheritOpacity(uint8_t opacity, uint8_t parentOpacity) {
    return static_cast<uint8_t>(static_cast<double>(static_cast<float>(opacity * parentOpacity)) / 255.0);
}

}  // namespace nodemath
}  // namespace renderer
}  // namespace orvel

// The blend factors a skeletal slot draws with, against GL's own enumerations, for
// every mode with and without premultiplied texels; the effect hash's part of a batch key
// and the whole key.
#include "editor-support/middleware/SlotBlend.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

using orvel::middleware::effectHashKey;
using orvel::middleware::skeletalBatchKey;
using orvel::middleware::SlotBlend;
using orvel::middleware::slotBlendFactors;

TEST(SlotBlend, EachModeTakesGLFactorsForStraightAndPremultipliedTexels) {
    struct Case {
        SlotBlend mode;
        bool premultiplied;
        GLenum src;
        GLenum dst;
    } cases[] = {
        {SlotBlend::Normal, false, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA},
        {SlotBlend::Normal, true, GL_ONE, GL_ONE_MINUS_SRC_ALPHA},
        {SlotBlend::Additive, false, GL_SRC_ALPHA, GL_ONE},
        {SlotBlend::Additive, true, GL_ONE, GL_ONE},
        {SlotBlend::Multiply, false, GL_DST_COLOR, GL_ONE_MINUS_SRC_ALPHA},
        {SlotBlend::Multiply, true, GL_DST_COLOR, GL_ONE_MINUS_SRC_ALPHA},
        {SlotBlend::Screen, false, GL_ONE, GL_ONE_MINUS_SRC_COLOR},
        {SlotBlend::Screen, true, GL_ONE, GL_ONE_MINUS_SRC_COLOR},
        // A mode the rule does not name draws as Normal.
        {static_cast<SlotBlend>(7), false, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA},
        {static_cast<SlotBlend>(7), true, GL_ONE, GL_ONE_MINUS_SRC_ALPHA},
    };
    for (const Case& c : cases) {
        const auto factors = slotBlendFactors(c.mode, c.premultiplied);
        EXPECT_EQ(factors.src, c.src) << int(c.mode) << " premultiplied " << c.premultiplied;
        EXPECT_EQ(factors.dst, c.dst) << int(c.mode) << " premultiplied " << c.premultiplied;
    }
}

// Any Number script sets: NaN and the infinities give 0, the rest their truncation
// modulo 2^32, past 2^63 too; finite values below 2^63 key as a 64-bit truncation did.
TEST(SlotBlend, EffectHashKeyIsTheHashAsToUint32) {
    const double kInfinity = std::numeric_limits<double>::infinity();
    const struct {
        double hash;
        uint32_t key;
    } cases[] = {
        {0.0, 0u},
        {3.9, 3u},
        {-0.5, 0u},
        {-3.0, 4294967293u},
        {4294967301.0, 5u},
        {9000000000000001.0, static_cast<uint32_t>(9000000000000001ull % 4294967296ull)},
        {-9223372036854775808.0, 0u},
        {9223372036854775808.0, 0u},
        {1e19, static_cast<uint32_t>(10000000000000000000ull % 4294967296ull)},
        {-1e19, static_cast<uint32_t>(4294967296ull - 10000000000000000000ull % 4294967296ull)},
        {1e300, 0u},
        {std::nan(""), 0u},
        {kInfinity, 0u},
        {-kInfinity, 0u},
    };
    for (const auto& c : cases) EXPECT_EQ(effectHashKey(c.hash), c.key) << c.hash;
}

// Spine keys tint then batching, DragonBones batching alone; the parts add modulo 2^32,
// so a GL name past 16 bits carries into the blend mode, and the blend mode keeps 8 bits.
TEST(SlotBlend, SkeletalBatchKeyAddsTextureBlendSwitchesAndEffectHash) {
    const struct {
        double hash;
        bool spine;
        bool tint;
        bool batch;
        int32_t blend;
        uint32_t texture;
        uint32_t key;
    } cases[] = {
        {0, true, false, false, 0, 7, 7u},
        {0, true, true, false, 1, 7, 16842759u},
        {0, true, false, true, 2, 7, 33685511u},
        {37, true, true, true, 3, 65535, 2533621759u},
        {63.7, true, false, true, 1, 70000, 4261548400u},
        {4294967301.0, true, true, false, 0, 1, 352321537u},
        {-3, true, false, false, 2, 3, 4093771779u},
        {std::nan(""), true, true, true, 3, 12, 50528268u},
        {0, false, false, false, 0, 0, 0u},
        {0, false, false, true, 0, 7, 16777223u},
        {37, false, false, false, 13, 65535, 1242431487u},
        {37, false, false, true, 3, 70000, 1258557808u},
        {-3, false, false, true, 300, 4294967294u, 4213964798u},
        {1e19, false, false, false, 1, 2, 65538u},
    };
    for (const auto& c : cases) {
        const uint32_t key = c.spine ? skeletalBatchKey(c.hash, {c.tint, c.batch}, c.blend, c.texture)
                                     : skeletalBatchKey(c.hash, {c.batch}, c.blend, c.texture);
        EXPECT_EQ(key, c.key) << c.hash << " spine " << c.spine << " tint " << c.tint << " batch " << c.batch
                              << " blend " << c.blend << " texture " << c.texture;
    }
}

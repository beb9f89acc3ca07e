// The blend factors a skeletal slot draws with, against GL's own enumerations, for
// every mode with and without premultiplied texels.
#include "editor-support/middleware/SlotBlend.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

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

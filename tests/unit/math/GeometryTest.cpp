// Size, Rect and the colour types: containment and intersection rules at the
// edges, unions with negative sizes, and the byte/float colour conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/Color3B.h"
#include "base/Color3F.h"
#include "base/Color4B.h"
#include "base/Color4F.h"
#include "math/Rect.h"
#include "math/Size.h"

using orvel::Color3B;
using orvel::Color3F;
using orvel::Color4B;
using orvel::Color4F;
using orvel::Rect;
using orvel::Size;
using orvel::Vec2;

namespace {
::testing::AssertionResult rectIs(const Rect& r, float x, float y, float w, float h) {
    // Compared exactly, without the tolerance of Rect::equals; the expected values are small whole
    // numbers that floats hold exactly.
    if (r.origin.x == x && r.origin.y == y && r.size.width == w && r.size.height == h)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << r.origin.x << ", " << r.origin.y << ", " << r.size.width << ", "
                                         << r.size.height << ")";
}
}  // namespace

TEST(Size, ArithmeticAndTolerantEquality) {
    Size a(4, 2);
    Size sum = a + Size(1, 1);
    EXPECT_EQ(sum.width, 5.0f);
    Size diff = a - Size(1, 3);
    // 2 - 3: a negative size is kept, not clamped to zero.
    EXPECT_EQ(diff.height, -1.0f);
    Size scaled = a * 0.5f;
    EXPECT_EQ(scaled.width, 2.0f);
    Size halved = a / 2.0f;
    EXPECT_EQ(halved.height, 1.0f);
    // dividing by zero is not reported: the floats say what happened
    Size inf = a / 0.0f;
    EXPECT_TRUE(std::isinf(inf.width) && inf.width > 0);
    EXPECT_TRUE(std::isinf(inf.height));
    // 0 / 0 is NaN, while the nonzero sides above become infinite.
    EXPECT_TRUE(std::isnan((Size(0, 1) / 0.0f).width));

    // Floats just above 1 are about 1.19e-7 apart, so 1 + 5e-8 rounds back to 1, while 1 + 2.5e-7
    // lands two steps up and must already count as different.
    EXPECT_TRUE(Size(1, 1).equals(Size(1.0f + 5e-8f, 1.0f)));
    EXPECT_FALSE(Size(1, 1).equals(Size(1.0f + 2.5e-7f, 1.0f)));
    Size fromPoint(Vec2(3, 7));
    EXPECT_EQ(fromPoint.height, 7.0f);
    // Assigning a point works like constructing from one: x becomes the width, y the height.
    fromPoint = Vec2(8, 9);
    EXPECT_EQ(fromPoint.width, 8.0f);
    fromPoint.setSize(1, 2);
    EXPECT_EQ(fromPoint.height, 2.0f);
}

TEST(Rect, BoundsAndEdgesCountAsInside) {
    Rect r(10, 20, 30, 40);
    // Maximum is origin plus size, 10 + 30 = 40, and the middle is origin plus half the size, 10 +
    // 15 = 25.
    EXPECT_EQ(r.getMinX(), 10.0f);
    EXPECT_EQ(r.getMidX(), 25.0f);
    EXPECT_EQ(r.getMaxX(), 40.0f);
    EXPECT_EQ(r.getMinY(), 20.0f);
    EXPECT_EQ(r.getMidY(), 40.0f);
    EXPECT_EQ(r.getMaxY(), 60.0f);

    struct Case {
        Vec2 p;
        bool inside;
    };
    // The inside points are one on the right edge, the two opposite corners and the centre. Each
    // outside point misses on one axis only, so both axes have to be checked.
    const Case points[] = {{{40, 30}, true},      {{10, 20}, true},     {{40, 60}, true},    {{25, 40}, true},
                           {{40.01f, 30}, false}, {{9.99f, 30}, false}, {{20, 60.5f}, false}};
    for (const Case& c : points) EXPECT_EQ(r.containsPoint(c.p), c.inside) << c.p.x << "," << c.p.y;

    EXPECT_TRUE(Rect(0, 0, 10, 10).intersectsRect(Rect(10, 0, 5, 5)));   // shared edge
    EXPECT_TRUE(Rect(0, 0, 10, 10).intersectsRect(Rect(10, 10, 5, 5)));  // shared corner
    EXPECT_TRUE(Rect(0, 0, 10, 10).intersectsRect(Rect(2, 2, 1, 1)));    // inside
    EXPECT_FALSE(Rect(0, 0, 10, 10).intersectsRect(Rect(10.5f, 0, 5, 5)));
    // The second rect spans y from -6 to -1 and stops one unit short of the first.
    EXPECT_FALSE(Rect(0, 0, 10, 10).intersectsRect(Rect(0, -6, 5, 5)));

    // Near zero a float can hold 5e-8, so this pair really differs and matches only through the
    // tolerance.
    EXPECT_TRUE(Rect(0, 0, 1, 1).equals(Rect(5e-8f, 0, 1, 1)));
    EXPECT_FALSE(Rect(0, 0, 1, 1).equals(Rect(0, 0, 1, 1.001f)));
    Rect set;
    set.setRect(1, 2, 3, 4);
    EXPECT_TRUE(rectIs(set, 1, 2, 3, 4));
    EXPECT_TRUE(rectIs(Rect(Vec2(1, 2), Size(3, 4)), 1, 2, 3, 4));
    EXPECT_TRUE(rectIs(Rect(), 0, 0, 0, 0));
}

TEST(Rect, IntersectsCircle) {
    Rect r(0, 0, 10, 10);
    struct Case {
        const char* what;
        Vec2 center;
        float radius;
        bool hit;
    };
    // Touching counts as a hit. Beside an edge the distance to that edge decides: from (12, 5) it
    // is 12 - 10 = 2. Off a corner it is the distance to the corner: (11.9, 11.9) is within 2 on
    // each axis, but about 2.69 away from (10, 10), so it misses.
    const Case cases[] = {
        {"centre inside", {5, 5}, 1, true},
        {"beside an edge, reaching it", {12, 5}, 2, true},
        {"beside an edge, short of it", {12.5f, 5}, 2, false},
        {"far above", {5, 30}, 5, false},
        {"off a corner, reaching it", {13, 14}, 5, true},       // 3-4-5 to the corner
        {"off a corner, short of it", {13, 14}, 4.99f, false},  // inside the bounding box test
        {"off a corner, diagonal miss", {11.9f, 11.9f}, 2, false},
    };
    for (const Case& c : cases) EXPECT_EQ(r.intersectsCircle(c.center, c.radius), c.hit) << c.what;
}

TEST(Rect, MergeAndUnion) {
    Rect a(0, 0, 10, 10);
    // merge grows the rect in place, while unionWithRect below returns the union.
    a.merge(Rect(20, 20, 5, 5));
    EXPECT_TRUE(rectIs(a, 0, 0, 25, 25));
    Rect b(5, 5, 1, 1);
    b.merge(Rect(-5, 7, 2, 10));
    // x runs from min(5, -5) = -5 to max(6, -3) = 6, a width of 11; y runs from 5 to max(6, 17) =
    // 17, a height of 12.
    EXPECT_TRUE(rectIs(b, -5, 5, 11, 12));

    // negative sizes are turned around before the union
    EXPECT_TRUE(rectIs(Rect(10, 10, -10, -10).unionWithRect(Rect(0, 0, 1, 1)), 0, 0, 10, 10));
    // The same pair swapped: the argument's negative size has to be turned around as well as the
    // receiver's.
    EXPECT_TRUE(rectIs(Rect(0, 0, 1, 1).unionWithRect(Rect(10, 10, -10, -10)), 0, 0, 10, 10));
    // Rects that do not touch still give one bounding box, with the gap between them included.
    EXPECT_TRUE(rectIs(Rect(0, 0, 2, 2).unionWithRect(Rect(5, 5, 1, 1)), 0, 0, 6, 6));
}

TEST(Color, ConversionsTruncateTowardZero) {
    EXPECT_EQ(Color4B(Color4F(1, 1, 1, 1)), Color4B(255, 255, 255, 255));
    Color4B nearlyRed(Color4F(0.999f, 0, 0, 1));
    EXPECT_EQ(nearlyRed.r, 254);  // 254.745 truncated
    // 127.5, 63.75 and 25.5 lose their fractions; rounding to nearest would give 128, 64 and 26.
    // The alpha of 0.3 is dropped.
    Color3B c3(Color4F(0.5f, 0.25f, 0.1f, 0.3f));
    EXPECT_EQ(c3, Color3B(127, 63, 25));
    // out of range: the low 8 bits of the truncated integer; never undefined
    Color4B wrapped(
        Color4F(2.0f, -0.5f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()));
    // 2.0 * 255 = 510 is 0x1FE, whose low byte is 254.
    EXPECT_EQ(wrapped.r, (510 & 0xFF));
    // -0.5 * 255 = -127.5 truncates to -127, which is 129 as an unsigned byte.
    EXPECT_EQ(wrapped.g, static_cast<uint8_t>(-127));
    // NaN and infinity have no integer value to take bits from; both must give 0.
    EXPECT_EQ(wrapped.b, 0);
    EXPECT_EQ(wrapped.a, 0);
    // About 2.55e12 does not fit in 32 bits, so the low byte has to come from a 64-bit integer.
    EXPECT_EQ(Color4B(Color4F(1e10f, 0, 0, 0)).r, static_cast<uint8_t>(static_cast<long long>(1e10f * 255.0f) & 0xFF));

    Color4F f(Color4B(255, 0, 51, 102));
    EXPECT_EQ(f.r, 1.0f);
    // 51 / 255 is exactly one fifth, so a single division by 255 rounds to the same float as 0.2f.
    EXPECT_EQ(f.b, 0.2f);
    EXPECT_EQ(f.a, 102 / 255.0f);
    Color4F withAlpha(Color3B(255, 255, 0), 0.5f);
    EXPECT_EQ(withAlpha.g, 1.0f);
    EXPECT_EQ(withAlpha.a, 0.5f);
    // Going up to four channels takes the alpha as an argument; going down to three discards it.
    EXPECT_EQ(Color4B(Color3B(1, 2, 3), 4), Color4B(1, 2, 3, 4));
    EXPECT_EQ(Color3B(Color4B(1, 2, 3, 4)), Color3B(1, 2, 3));
    Color3F plain(0.1f, 0.2f, 0.3f);
    EXPECT_EQ(plain.b, 0.3f);
    EXPECT_EQ(Color3F().r, 0.0f);
    // Default colours have alpha 0: they are transparent, not opaque black.
    EXPECT_EQ(Color4F().a, 0.0f);
    EXPECT_EQ(Color4B().a, 0);
}

TEST(Color, CrossTypeEquality) {
    // Color3B against Color4B: an opaque alpha is part of the match
    EXPECT_TRUE(Color3B(255, 0, 0) == Color4B(255, 0, 0, 255));
    // Both operand orders are checked, since cross-type equality here can depend on which side a
    // colour stands.
    EXPECT_TRUE(Color4B(255, 0, 0, 255) == Color3B(255, 0, 0));
    EXPECT_FALSE(Color3B(255, 0, 0) == Color4B(255, 0, 0, 254));
    EXPECT_TRUE(Color3B(255, 0, 0) != Color4B(255, 0, 0, 254));

    // Color3B against Color4F: alpha exactly 1
    EXPECT_TRUE(Color3B(255, 0, 51) == Color4F(1.0f, 0.0f, 0.2f, 1.0f));
    EXPECT_FALSE(Color3B(255, 0, 0) == Color4F(1.0f, 0.0f, 0.0f, 0.99f));
    EXPECT_FALSE(Color4F(1.0f, 0.0f, 0.0f, 0.99f) == Color3B(255, 0, 0));
    // from the float side the float colour is truncated; from the byte side it is exact
    Color4F almost(0.9999f, 0.0f, 0.0f, 1.0f);
    // 0.9999 * 255 = 254.97 truncates to 254 and matches. With the operands swapped, 254 / 255 is
    // about 0.9961, which is not 0.9999.
    EXPECT_TRUE(almost == Color3B(254, 0, 0));
    EXPECT_FALSE(Color3B(254, 0, 0) == almost);

    // Color4B against Color4F
    EXPECT_TRUE(Color4B(254, 0, 0, 255) == Color4F(0.9999f, 0, 0, 1));
    EXPECT_FALSE(Color4F(0.9999f, 0, 0, 1) == Color4B(254, 0, 0, 255));
    EXPECT_TRUE(Color4F(1, 0, 0.2f, 1) == Color4B(255, 0, 51, 255));
    // A difference in alpha alone makes two float colours unequal.
    EXPECT_TRUE(Color4F(1, 0, 0, 1) != Color4F(1, 0, 0, 0.5f));
    EXPECT_FALSE(Color4F(1, 0, 0, 1) != Color4F(1, 0, 0, 1));
}

// Matrices, quaternions and vectors against GLM (an independent implementation of
// the same OpenGL conventions), plus the bit-level rules GLM has no opinion on.
#include <gtest/gtest.h>

#define GLM_ENABLE_EXPERIMENTAL
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <glm/gtx/matrix_decompose.hpp>
#include <glm/gtx/quaternion.hpp>
#include <glm/gtx/vector_angle.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "math/Mat4.h"
#include "math/MathUtil.h"
#include "math/Quaternion.h"
#include "math/Vec2.h"
#include "math/Vec3.h"
#include "math/Vec4.h"

using orvel::Mat4;
using orvel::Quaternion;
using orvel::Vec2;
using orvel::Vec3;
using orvel::Vec4;

namespace {

// The nearest float to pi is slightly larger than pi, so results at a half turn are compared with
// a tolerance.
constexpr float kPi = 3.14159265358979f;

// Seed for the randomised cases; ORVEL_TEST_SEED replays a run.
uint32_t testSeed() {
    // The variable is read as a decimal number, and strtoul gives 0 for text that has no digits,
    // so such text runs with seed 0. Tests that draw random values call this themselves and start
    // a fresh generator, so their values do not depend on which other tests ran before them.
    const char* env = std::getenv("ORVEL_TEST_SEED");
    uint32_t seed = env ? static_cast<uint32_t>(std::strtoul(env, nullptr, 10)) : 20240611u;
    std::printf("[ seed ] ORVEL_TEST_SEED=%u\n", seed);
    return seed;
}

// Source of random inputs for the comparisons with GLM. The helpers draw from one engine, so
// adding, removing or reordering a draw shifts the later values in that test and changes what a
// given seed replays.
struct Rng {
    explicit Rng(uint32_t seed) : engine(seed) {}
    // The result lies in [lo, hi). A seed repeats its values within one build, but the standard
    // leaves the algorithm of the distribution to the library, so another toolchain may produce
    // different numbers from the same seed.
    float operator()(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(engine); }
    Vec3 vec3(float lo, float hi) { return Vec3((*this)(lo, hi), (*this)(lo, hi), (*this)(lo, hi)); }
    // Gives a unit direction by drawing a point in the cube from -1 to 1 and normalising it.
    // Points closer than 0.1 to the origin are drawn again, because dividing by a tiny length
    // would magnify rounding errors. A retry uses up three more numbers of the sequence.
    Vec3 unitVec3() {
        Vec3 v;
        do v = vec3(-1.0f, 1.0f);
        while (v.length() < 0.1f);
        v.normalize();
        return v;
    }
    // Builds a unit quaternion from a random axis and an angle within half a turn either way. Half
    // of that angle stays within a quarter turn, so w comes out at about zero or above; tests that
    // need the negated form have to flip it themselves.
    Quaternion unitQuat() {
        Vec3 axis = unitVec3();
        Quaternion q;
        Quaternion::createFromAxisAngle(axis, (*this)(-kPi, kPi), &q);
        return q;
    }
    // Fills the 16 entries independently, so the bottom row is not (0, 0, 0, 1) and code that
    // assumes an affine matrix shows up as a mismatch. The result can be nearly singular, so a
    // test that inverts it must check the determinant first.
    Mat4 general() {
        Mat4 m;
        for (float& e : m.m) e = (*this)(-3.0f, 3.0f);
        return m;
    }
    // Translation * rotation * scale with positive scales.
    Mat4 trs(Vec3* t = nullptr, Quaternion* r = nullptr, Vec3* s = nullptr) {
        // The three parts are drawn in a fixed order whether or not the caller asks for them, so
        // passing null pointers does not change the random sequence.
        Vec3 tt = vec3(-50.0f, 50.0f);
        Quaternion rr = unitQuat();
        Vec3 ss = vec3(0.2f, 5.0f);
        Mat4 m;
        Mat4::createTranslation(tt, &m);
        // Rotate and scale multiply on the right, giving T * R * S. With scale innermost, the
        // first three columns are the rotation's columns times ss.x, ss.y and ss.z, which lets
        // decompose recover the scale from the column lengths. Swapping these two calls would
        // introduce shear.
        m.rotate(rr);
        m.scale(ss);
        if (t) *t = tt;
        if (r) *r = rr;
        if (s) *s = ss;
        return m;
    }
    std::mt19937 engine;
};

// The 16 floats are copied without a transpose because both libraries store matrices by column.
glm::mat4 toGlm(const Mat4& m) { return glm::make_mat4(m.m); }
glm::vec3 toGlm(const Vec3& v) { return glm::vec3(v.x, v.y, v.z); }
// GLM's constructor takes w first, while Quaternion keeps x, y, z, w in that order.
glm::quat toGlm(const Quaternion& q) { return glm::quat(q.w, q.x, q.y, q.z); }

// Above a trace of 1e-6 the rotation comes from the trace (4 w^2), a small difference
// of floats near 1 just short of a half turn: the error grows as 1 / w^2 there
// (measured: error * w^2 stays below 1.5e-7). The other branches are well conditioned.
float rotationTolerance(const glm::quat& reference) {
    // For a rotation matrix, the sum of the diagonal including the bottom-right 1 equals 4 w^2, so
    // the reference's w tells which branch the extraction takes.
    float w2 = reference.w * reference.w;
    if (4.0f * w2 <= 1e-6f) return 1e-5f;
    // The factor is twice the measured bound. With w = 0.001, w2 is 1e-6 and the tolerance is 0.3;
    // from w2 = 0.03 upwards the quotient is at most 1e-5 and the fixed floor applies.
    return std::max(1e-5f, 3e-7f / w2);
}

// Stricter than ==: 0.0f and -0.0f differ here, while a NaN matches an identical NaN. It compares
// whole objects, so it needs types without padding, which the size assertions at the end of the
// file guarantee.
bool sameBits(const void* a, const void* b, size_t n) { return std::memcmp(a, b, n) == 0; }

// |a - b| <= tol * max(1, |b|): absolute near zero, relative for large entries.
::testing::AssertionResult near(const float* actual, const float* expected, int count, float tol) {
    for (int i = 0; i < count; ++i) {
        float scale = std::max(1.0f, std::fabs(expected[i]));
        // The negated <= makes a NaN on either side fail, since comparisons with NaN are false;
        // writing > instead would let it pass. With tol = 1e-5, an expected 50 allows 5e-4 and an
        // expected 0.01 allows 1e-5. A tol of 0 demands equal values but still accepts -0.0f for
        // 0.0f.
        if (!(std::fabs(actual[i] - expected[i]) <= tol * scale)) {
            return ::testing::AssertionFailure()
                   << "element " << i << ": " << actual[i] << " vs reference " << expected[i];
        }
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult nearMat(const Mat4& a, const glm::mat4& b, float tol = 1e-5f) {
    return near(a.m, glm::value_ptr(b), 16, tol);
}

::testing::AssertionResult nearVec(const Vec3& a, const glm::vec3& b, float tol = 1e-5f) {
    // Reads x, y and z as an array of three floats starting at x, which relies on the members
    // being packed in that order.
    return near(&a.x, glm::value_ptr(b), 3, tol);
}

// q and -q are the same rotation.
::testing::AssertionResult nearRotation(const Quaternion& a, const glm::quat& b, float tol = 1e-5f) {
    // The reference is laid out by member name in x, y, z, w order, so the comparison does not
    // depend on how GLM stores a quaternion.
    const float ref[4] = {b.x, b.y, b.z, b.w};
    const float neg[4] = {-b.x, -b.y, -b.z, -b.w};
    // The sign is flipped for the whole quaternion, not per component, so a result with just some
    // signs wrong fails both attempts. When both fail, the message quotes the negated reference.
    if (near(&a.x, ref, 4, tol)) return ::testing::AssertionSuccess();
    return near(&a.x, neg, 4, tol);
}

}  // namespace

// ---------------------------------------------------------------- Mat4

TEST(Mat4, DefaultIsIdentityAndNegativeZeroIsNot) {
    Mat4 m;
    EXPECT_TRUE(sameBits(m.m, Mat4::IDENTITY.m, sizeof(m.m)));
    EXPECT_TRUE(sameBits(m.m, glm::value_ptr(glm::mat4(1.0f)), sizeof(m.m)));
    EXPECT_TRUE(m.isIdentity());
    // This entry is zero in the identity, so isIdentity can reject the matrix only if it looks at
    // bits rather than values.
    m.m[4] = -0.0f;  // == 0.0f, but not the same bits
    EXPECT_FALSE(m.isIdentity());
    m.setIdentity();
    EXPECT_TRUE(m.isIdentity());
    m.setZero();
    for (float e : m.m) EXPECT_EQ(e, 0.0f);
    // negation turns zeros into negative zeros
    Mat4 n = Mat4::IDENTITY.getNegated();
    // EXPECT_EQ treats -0.0f and 0.0f as equal, so the sign bit has to be read directly.
    EXPECT_TRUE(std::signbit(n.m[1]));
    EXPECT_EQ(n.m[0], -1.0f);
}

TEST(Mat4, RowOrderArgumentsAreStoredColumnMajor) {
    Mat4 m(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    // row 0 is (1, 2, 3, 4): m[c*4 + 0]
    const float expected[16] = {1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 4, 8, 12, 16};
    EXPECT_TRUE(sameBits(m.m, expected, sizeof(expected)));
    // The array constructor takes the values in storage order, unlike the 16-argument one, so the
    // expected array goes in and comes out unchanged.
    Mat4 fromArray(expected);
    EXPECT_TRUE(sameBits(fromArray.m, expected, sizeof(expected)));
    Mat4 viaSet;
    viaSet.set(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    EXPECT_TRUE(sameBits(viaSet.m, expected, sizeof(expected)));
    // Transposing moves values without calculating, so exact bits can be demanded even against
    // GLM.
    EXPECT_TRUE(sameBits(m.getTransposed().m, glm::value_ptr(glm::transpose(toGlm(m))), sizeof(expected)));
}

TEST(Mat4, MultiplyMatchesGlmAndMayWriteIntoAnInput) {
    Rng rng(testSeed());
    for (int i = 0; i < 200; ++i) {
        Mat4 a = rng.general();
        Mat4 b = rng.general();
        Mat4 c;
        Mat4::multiply(a, b, &c);
        // An ASSERT rather than an EXPECT, because c serves as the reference for the bit
        // comparisons below and they would mean little if it were wrong.
        ASSERT_TRUE(nearMat(c, toGlm(a) * toGlm(b))) << "case " << i;

        // The destination is also the left operand here, and the right operand further down.
        // Writing entries straight into it would overwrite inputs that later entries still need.
        // Requiring the same bits as c also ties these calls and the member form to the same order
        // of arithmetic.
        Mat4 intoA = a;
        Mat4::multiply(intoA, b, &intoA);
        EXPECT_TRUE(sameBits(intoA.m, c.m, sizeof(c.m)));
        Mat4 intoB = b;
        Mat4::multiply(a, intoB, &intoB);
        EXPECT_TRUE(sameBits(intoB.m, c.m, sizeof(c.m)));
        Mat4 member = a;
        member.multiply(b);
        EXPECT_TRUE(sameBits(member.m, c.m, sizeof(c.m)));
    }
}

TEST(Mat4, ElementWiseArithmetic) {
    Rng rng(testSeed());
    Mat4 a = rng.general();
    Mat4 b = rng.general();
    Mat4 r;
    Mat4::add(a, b, &r);
    // A tolerance of zero works because each entry is the result of one float operation, rounded
    // the same way on both sides.
    EXPECT_TRUE(nearMat(r, toGlm(a) + toGlm(b), 0.0f));
    Mat4::subtract(a, b, &r);
    EXPECT_TRUE(nearMat(r, toGlm(a) - toGlm(b), 0.0f));
    a.add(2.5f, &r);
    EXPECT_TRUE(nearMat(r, toGlm(a) + 2.5f, 0.0f));
    Mat4::multiply(a, -3.0f, &r);
    EXPECT_TRUE(nearMat(r, toGlm(a) * -3.0f, 0.0f));
    // Adding b and then subtracting it rounds twice and need not return exactly a, so this chain
    // gets a small tolerance where the single operations above had none.
    Mat4 inPlace = a;
    inPlace.add(b);
    inPlace.subtract(b);
    inPlace.multiply(2.0f);
    inPlace.add(1.0f);
    EXPECT_TRUE(nearMat(inPlace, toGlm(a) * 2.0f + 1.0f, 1e-6f));
}

TEST(Mat4, ViewAndProjectionBuildersMatchGlm) {
    Rng rng(testSeed());
    for (int i = 0; i < 100; ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        Vec3 eye = rng.vec3(-20.0f, 20.0f);
        Vec3 target = rng.vec3(-20.0f, 20.0f);
        Vec3 up = rng.vec3(-2.0f, 2.0f);  // normalised by the builder
        Mat4 m;
        Mat4::createLookAt(eye, target, up, &m);
        EXPECT_TRUE(nearMat(m, glm::lookAtRH(toGlm(eye), toGlm(target), toGlm(up)), 1e-4f));
        // The overload with nine floats must agree bit for bit with the vector form, so the two
        // cannot drift apart in their arithmetic.
        Mat4 nine;
        Mat4::createLookAt(eye.x, eye.y, eye.z, target.x, target.y, target.z, up.x, up.y, up.z, &nine);
        EXPECT_TRUE(sameBits(nine.m, m.m, sizeof(m.m)));

        // createPerspective takes the field of view in degrees, while GLM expects radians, hence
        // the conversion in the reference.
        float fov = rng(10.0f, 170.0f);
        float aspect = rng(0.3f, 3.0f);
        float zNear = rng(0.01f, 5.0f);
        // The far plane is at least about 1 beyond the near plane, and the box sides below are
        // spaced likewise, so the projection formulas do not divide by a difference close to zero.
        float zFar = zNear + rng(1.0f, 1000.0f);
        Mat4::createPerspective(fov, aspect, zNear, zFar, &m);
        EXPECT_TRUE(nearMat(m, glm::perspectiveRH_NO(glm::radians(fov), aspect, zNear, zFar), 1e-5f));

        float left = rng(-100.0f, 0.0f), right = left + rng(1.0f, 200.0f);
        float bottom = rng(-100.0f, 0.0f), top = bottom + rng(1.0f, 200.0f);
        Mat4::createOrthographicOffCenter(left, right, bottom, top, zNear, zFar, &m);
        glm::mat4 ortho = glm::orthoRH_NO(left, right, bottom, top, zNear, zFar);
        EXPECT_TRUE(nearMat(m, ortho, 1e-5f));
        // In spite of the two names, both builders take six bounds and must give the same matrix,
        // even when the box is not centred on the axis.
        Mat4::createOrthographic(left, right, bottom, top, zNear, zFar, &m);
        EXPECT_TRUE(nearMat(m, ortho, 1e-5f));
    }
}

TEST(Mat4, PerspectiveWithHalfAngleOnAMultipleOfHalfPiLeavesDstUntouched) {
    // The half angles are 90, 0, 180 and -90 degrees. The projection needs the cotangent of the
    // half angle, and there the tangent is either zero or has no finite value.
    for (float fov : {180.0f, 0.0f, 360.0f, -180.0f}) {
        // Filled with 16 distinct nonzero values so that even a partly written result shows up in
        // the comparison.
        Mat4 dst(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
        Mat4 before = dst;
        Mat4::createPerspective(fov, 1.5f, 0.1f, 100.0f, &dst);
        EXPECT_TRUE(sameBits(dst.m, before.m, sizeof(dst.m))) << "fov " << fov;
    }
    Mat4 dst;
    // A half angle of 89.5 degrees is steep but valid. The default matrix is the identity with 0
    // in entry 11, so a nonzero value there proves that the projection was written.
    Mat4::createPerspective(179.0f, 1.0f, 0.1f, 100.0f, &dst);
    EXPECT_NE(dst.m[11], 0.0f);
}

TEST(Mat4, RotationScaleTranslationBuildersMatchGlm) {
    Rng rng(testSeed());
    const glm::mat4 I(1.0f);
    for (int i = 0; i < 100; ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        float angle = rng(-2.0f * kPi, 2.0f * kPi);
        Vec3 axis = rng.vec3(-3.0f, 3.0f);  // normalised by the builder
        Mat4 m;
        Mat4::createRotation(axis, angle, &m);
        EXPECT_TRUE(nearMat(m, glm::rotate(I, angle, toGlm(axis))));
        Mat4::createRotationX(angle, &m);
        EXPECT_TRUE(nearMat(m, glm::rotate(I, angle, glm::vec3(1, 0, 0))));
        Mat4::createRotationY(angle, &m);
        EXPECT_TRUE(nearMat(m, glm::rotate(I, angle, glm::vec3(0, 1, 0))));
        Mat4::createRotationZ(angle, &m);
        EXPECT_TRUE(nearMat(m, glm::rotate(I, angle, glm::vec3(0, 0, 1))));

        Quaternion q = rng.unitQuat();
        Mat4::createRotation(q, &m);
        EXPECT_TRUE(nearMat(m, glm::mat4_cast(toGlm(q))));

        Vec3 s = rng.vec3(-4.0f, 4.0f);
        Mat4::createScale(s, &m);
        EXPECT_TRUE(nearMat(m, glm::scale(I, toGlm(s)), 0.0f));
        Vec3 t = rng.vec3(-100.0f, 100.0f);
        Mat4::createTranslation(t.x, t.y, t.z, &m);
        EXPECT_TRUE(nearMat(m, glm::translate(I, toGlm(t)), 0.0f));
    }
    // A zero axis is used as it is: no NaN from normalising it.
    Mat4 m;
    // Dividing by the zero length would give 0 / 0. The test asks just for entries that are not
    // NaN and does not fix which matrix comes out.
    Mat4::createRotation(Vec3(0, 0, 0), 1.0f, &m);
    for (float e : m.m) EXPECT_FALSE(std::isnan(e));
}

// Each in-place call must equal the current matrix times the new transform, so the new step acts
// in the local frame of what is already there. Multiplying on the left would still give a
// plausible matrix, which is why the base has its own translation, rotation and scale.
TEST(Mat4, ComposesOnTheRightLikeGlm) {
    Rng rng(testSeed());
    for (int i = 0; i < 50; ++i) {
        Mat4 base = rng.trs();
        glm::mat4 g = toGlm(base);
        Vec3 v = rng.vec3(-5.0f, 5.0f);
        float angle = rng(-kPi, kPi);
        Quaternion q = rng.unitQuat();
        Mat4 dst;
        struct Case {
            const char* what;
            Mat4 ours;
            glm::mat4 ref;
        };
        // One copy per operation, so that each result is compared against the same starting matrix
        // g rather than against an accumulated one.
        Mat4 m1 = base, m2 = base, m3 = base, m4 = base, m5 = base, m6 = base, m7 = base, m8 = base;
        m1.translate(v);
        m2.rotate(q);
        // The vector v also serves as a rotation axis here and is not of unit length, so rotate
        // has to cope with that as glm::rotate does.
        m3.rotate(v, angle);
        m4.rotateX(angle);
        m5.rotateY(angle);
        m6.rotateZ(angle);
        m7.scale(v);
        m8.scale(2.5f);
        const Case cases[] = {
            {"translate", m1, glm::translate(g, toGlm(v))},
            {"rotate q", m2, g * glm::mat4_cast(toGlm(q))},
            {"rotate axis", m3, glm::rotate(g, angle, toGlm(v))},
            {"rotateX", m4, glm::rotate(g, angle, glm::vec3(1, 0, 0))},
            {"rotateY", m5, glm::rotate(g, angle, glm::vec3(0, 1, 0))},
            {"rotateZ", m6, glm::rotate(g, angle, glm::vec3(0, 0, 1))},
            {"scale v", m7, glm::scale(g, toGlm(v))},
            {"scale s", m8, glm::scale(g, glm::vec3(2.5f))},
        };
        for (const Case& c : cases) EXPECT_TRUE(nearMat(c.ours, c.ref, 1e-4f)) << c.what;

        // the dst forms leave the matrix alone
        Mat4 copy = base;
        // The two-argument form must leave its source as it was and produce the same bits as the
        // in-place form. Since dst is reused for the later calls, it also has to be overwritten
        // completely each time.
        copy.translate(v, &dst);
        EXPECT_TRUE(sameBits(copy.m, base.m, sizeof(base.m)));
        EXPECT_TRUE(sameBits(dst.m, m1.m, sizeof(dst.m)));
        copy.rotateZ(angle, &dst);
        EXPECT_TRUE(sameBits(dst.m, m6.m, sizeof(dst.m)));
        copy.scale(2.5f, &dst);
        EXPECT_TRUE(sameBits(dst.m, m8.m, sizeof(dst.m)));
        EXPECT_TRUE(sameBits(copy.m, base.m, sizeof(base.m)));
    }
}

TEST(Mat4, InverseAndDeterminantMatchGlm) {
    Rng rng(testSeed());
    int inverted = 0;
    for (int i = 0; i < 300; ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        // Even cases are affine with a positive determinant, the product of the three scales; odd
        // cases use 16 free entries and can have either sign.
        Mat4 m = (i % 2) ? rng.general() : rng.trs();
        glm::mat4 g = toGlm(m);
        float det = m.determinant();
        float refDet = glm::determinant(g);
        EXPECT_NEAR(det, refDet, 1e-4f * std::max(1.0f, std::fabs(refDet)));
        if (std::fabs(refDet) < 1e-2f) continue;  // too ill-conditioned to compare in float
        Mat4 inv = m;
        ASSERT_TRUE(inv.inverse());
        EXPECT_TRUE(nearMat(inv, glm::inverse(g), 1e-3f));
        // Multiplying back to the identity checks the inverse without relying on GLM.
        Mat4 product;
        Mat4::multiply(m, inv, &product);
        EXPECT_TRUE(nearMat(product, glm::mat4(1.0f), 1e-3f));
        EXPECT_TRUE(sameBits(m.getInversed().m, inv.m, sizeof(inv.m)));
        ++inverted;
    }
    // Guards the skip above: if most cases were dropped as ill-conditioned, the test would pass
    // while comparing very little.
    EXPECT_GT(inverted, 200);
}

TEST(Mat4, InverseRefusesDeterminantsAtOrBelowTheTolerance) {
    // det = 1e-38: refused, nothing changed.
    Mat4 tiny;
    Mat4::createScale(1e-19f, 1e-19f, 1.0f, &tiny);
    // A translation leaves the determinant as it is but makes the matrix more than a plain scale,
    // so a partial write during a refused inverse would be noticed.
    tiny.m[12] = 3.0f;
    EXPECT_LE(std::fabs(tiny.determinant()), 2e-37f);
    Mat4 before = tiny;
    EXPECT_FALSE(tiny.inverse());
    EXPECT_TRUE(sameBits(tiny.m, before.m, sizeof(before.m)));
    // getInversed has no return flag for failure: after a refusal the caller receives a copy of
    // the original matrix.
    Mat4 copy = tiny.getInversed();
    EXPECT_TRUE(sameBits(copy.m, before.m, sizeof(before.m)));

    Mat4 zero;
    zero.setZero();
    EXPECT_FALSE(zero.inverse());

    // det = 1e-36 is above it and inverts.
    Mat4 small;
    Mat4::createScale(1e-18f, 1e-18f, 1.0f, &small);
    ASSERT_TRUE(small.inverse());
    // The expected entry is 1 / 1e-18 = 1e18, and the allowance of 1e12 is one part in a million.
    // An absolute tolerance of ordinary size would be far below the spacing of floats at this
    // magnitude.
    EXPECT_NEAR(small.m[0], 1e18f, 1e12f);
    EXPECT_EQ(small.m[10], 1.0f);
}

TEST(Mat4, DecomposeMatchesGlm) {
    Rng rng(testSeed());
    for (int i = 0; i < 200; ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        Vec3 t, s;
        Quaternion r;
        Mat4 m = rng.trs(&t, &r, &s);

        glm::vec3 gScale, gTranslation, gSkew;
        glm::vec4 gPerspective;
        glm::quat gRotation;
        ASSERT_TRUE(glm::decompose(toGlm(m), gScale, gRotation, gTranslation, gSkew, gPerspective));

        Vec3 scale, translation;
        Quaternion rotation;
        ASSERT_TRUE(m.decompose(&scale, &rotation, &translation));
        // Translation is compared exactly because it is the last column as stored, with no
        // arithmetic applied.
        EXPECT_TRUE(nearVec(translation, gTranslation, 0.0f));
        EXPECT_TRUE(nearVec(scale, gScale, 1e-5f));
        // the rotation of the normalised columns, as GLM extracts it from a pure rotation
        glm::mat3 pure(glm::vec3(m.m[0], m.m[1], m.m[2]) / scale.x, glm::vec3(m.m[4], m.m[5], m.m[6]) / scale.y,
                       glm::vec3(m.m[8], m.m[9], m.m[10]) / scale.z);
        // The reference is extracted from the same matrix that decompose sees once its own scale
        // is divided out. Both sides then start from nearly the same rotation, and the tolerance
        // has to cover little more than the extraction.
        glm::quat ref = glm::quat_cast(pure);
        float tol = rotationTolerance(ref);
        EXPECT_TRUE(nearRotation(rotation, ref, tol));
        // The second comparison is with the quaternion that built the matrix, so an error shared
        // by both extraction methods would still be caught.
        EXPECT_TRUE(nearRotation(rotation, toGlm(r), tol));

        Vec3 only;
        m.getScale(&only);
        // getScale, getTranslation and the Quaternion constructor must match decompose bit for
        // bit, so a caller may mix them without seeing small differences.
        EXPECT_TRUE(sameBits(&only, &scale, sizeof(only)));
        m.getTranslation(&only);
        EXPECT_TRUE(sameBits(&only, &translation, sizeof(only)));
        Quaternion fromMatrix(m);
        EXPECT_TRUE(sameBits(&fromMatrix, &rotation, sizeof(rotation)));
    }
}

TEST(Mat4, DecomposeTakesEveryExtractionBranch) {
    // Half turns put the trace near 0 and select each largest-diagonal branch.
    const Vec3 axes[] = {Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, 1), Vec3(1, 1, 0), Vec3(0.2f, 0.3f, 0.9f)};
    // A half turn about x has the diagonal (1, -1, -1), so x is the largest; the y and z axes work
    // alike. The axis (1, 1, 0) gives about (0, 0, -1), a near tie between x and y, and the last
    // axis leans mostly towards z.
    for (const Vec3& axis : axes) {
        // At 0.999 of a half turn w is about 0.00157, so 4 w^2 is about 1e-5, still above the 1e-6
        // limit: the trace branch at its least accurate, with a tolerance of about 0.12. The
        // angles 0.5 and 2.0 use that branch where it is accurate.
        for (float angle : {kPi, -kPi, 0.999f * kPi, -0.95f * kPi, 0.5f, 2.0f}) {
            Mat4 m;
            Mat4::createRotation(axis, angle, &m);
            // A translation is added to show that the extracted rotation does not depend on it.
            m.m[12] = 4.0f;
            Quaternion q;
            ASSERT_TRUE(m.getRotation(&q));
            glm::quat ref = glm::quat_cast(glm::mat3(toGlm(m)));
            EXPECT_TRUE(nearRotation(q, ref, rotationTolerance(ref)))
                << "axis " << axis.x << "," << axis.y << "," << axis.z << " angle " << angle;
        }
    }
}

TEST(Mat4, DecomposeOfMirroredAndDegenerateMatrices) {
    // A mirror shows as a negative z scale, and the parts recompose the matrix.
    Mat4 mirrored;
    Mat4::createTranslation(1, 2, 3, &mirrored);
    mirrored.rotate(Vec3(0.3f, -1, 0.5f), 0.7f);
    mirrored.scale(2.0f, 3.0f, -4.0f);
    Vec3 s, t;
    Quaternion r;
    // Column lengths are positive and would give 2, 3 and 4. The determinant of this matrix is
    // negative, so one scale must carry the minus sign for the remainder to be a proper rotation
    // that a quaternion can hold.
    ASSERT_TRUE(mirrored.decompose(&s, &r, &t));
    EXPECT_NEAR(s.x, 2.0f, 1e-5f);
    EXPECT_NEAR(s.y, 3.0f, 1e-5f);
    EXPECT_NEAR(s.z, -4.0f, 1e-5f);
    glm::mat4 recomposed =
        glm::translate(glm::mat4(1.0f), toGlm(t)) * glm::mat4_cast(toGlm(r)) * glm::scale(glm::mat4(1.0f), toGlm(s));
    EXPECT_TRUE(nearMat(mirrored, recomposed, 1e-5f));

    // A zero column: translation and scale are written, the rotation is refused.
    Mat4 flat;
    Mat4::createTranslation(7, 8, 9, &flat);
    flat.scale(2.0f, 0.0f, 3.0f);
    // The preset values differ from the expected results, so the checks below can tell written
    // outputs from untouched ones.
    Vec3 scale(-1, -1, -1), translation(-1, -1, -1);
    Quaternion untouched(0.1f, 0.2f, 0.3f, 0.4f);
    EXPECT_FALSE(flat.decompose(&scale, &untouched, &translation));
    EXPECT_EQ(translation.x, 7.0f);
    EXPECT_EQ(translation.z, 9.0f);
    EXPECT_EQ(scale.x, 2.0f);
    EXPECT_EQ(scale.y, 0.0f);
    EXPECT_EQ(untouched.x, 0.1f);
    EXPECT_EQ(untouched.w, 0.4f);
    // The same matrix succeeds once no rotation is requested, because the zero column only
    // prevents the rotation from being found. Null is accepted for each output.
    EXPECT_TRUE(flat.decompose(&scale, nullptr, &translation));
    EXPECT_TRUE(flat.decompose(nullptr, nullptr, nullptr));
    // A quaternion made from it stays the identity.
    EXPECT_TRUE(Quaternion(flat).isIdentity());
}

TEST(Mat4, TransformsMatchGlm) {
    Rng rng(testSeed());
    for (int i = 0; i < 100; ++i) {
        Mat4 m = rng.general();
        glm::mat4 g = toGlm(m);
        Vec3 p = rng.vec3(-10.0f, 10.0f);
        float w = rng(-2.0f, 2.0f);

        // transformPoint uses w = 1 and transformVector w = 0, so the latter ignores the
        // translation column. Neither divides by the resulting w; with these general matrices that
        // w is rarely 1, so a stray division would show.
        Vec3 point = p;
        m.transformPoint(&point);
        EXPECT_TRUE(nearVec(point, glm::vec3(g * glm::vec4(toGlm(p), 1.0f))));
        Vec3 dir = p;
        m.transformVector(&dir);
        EXPECT_TRUE(nearVec(dir, glm::vec3(g * glm::vec4(toGlm(p), 0.0f))));
        Vec3 dst;
        m.transformVector(p, &dst);
        EXPECT_TRUE(sameBits(&dst, &dir, sizeof(dst)));
        m.transformVector(p.x, p.y, p.z, w, &dst);  // three rows, no division
        EXPECT_TRUE(nearVec(dst, glm::vec3(g * glm::vec4(toGlm(p), w))));

        Vec4 v(p.x, p.y, p.z, w);
        Vec4 out;
        m.transformVector(v, &out);
        glm::vec4 ref = g * glm::vec4(p.x, p.y, p.z, w);
        EXPECT_TRUE(near(&out.x, glm::value_ptr(ref), 4, 1e-5f));
        m.transformVector(&v);
        EXPECT_TRUE(sameBits(&v, &out, sizeof(v)));

        // Vec3::transformMat4 divides by w
        Vec3 projected;
        projected.transformMat4(p, m);
        glm::vec4 h = g * glm::vec4(toGlm(p), 1.0f);
        // The tolerance is looser than above because dividing by a small h.w magnifies rounding
        // errors.
        EXPECT_TRUE(nearVec(projected, glm::vec3(h) / h.w, 1e-3f));
    }
}

TEST(Mat4, BillboardFacesTheCamera) {
    Rng rng(testSeed());
    for (int i = 0; i < 50; ++i) {
        Vec3 object = rng.vec3(-10.0f, 10.0f);
        Vec3 camera = rng.vec3(-10.0f, 10.0f);
        Vec3 up(0.0f, 1.0f, 0.0f);
        Mat4 m;
        // The third column ends up pointing from the camera to the object, because a view matrix
        // looks down its negative z axis and this one looks from the object at the camera.
        Mat4::createBillboard(object, camera, up, &m);
        // the inverse of a view from the object towards the camera
        glm::mat4 ref = glm::inverse(glm::lookAtRH(toGlm(object), toGlm(camera), toGlm(up)));
        EXPECT_TRUE(nearMat(m, ref, 1e-4f));
    }
    // Camera on the object: rotation stays identity, unless a forward vector is given.
    Vec3 object(1, 2, 3);
    Mat4 m;
    // With both positions equal there is no direction to face, and normalising the difference
    // would divide by zero. The result must be the plain translation, bit for bit.
    Mat4::createBillboard(object, object, Vec3(0, 1, 0), &m);
    Mat4 expected;
    Mat4::createTranslation(object, &expected);
    EXPECT_TRUE(sameBits(m.m, expected.m, sizeof(m.m)));
    Vec3 forward(1, 0, 0);
    // The forward vector takes the place of object minus camera. With the object at (1, 2, 3) and
    // forward (1, 0, 0), the reference therefore looks at (0, 2, 3).
    Mat4::createBillboard(object, object, Vec3(0, 1, 0), forward, &m);
    glm::mat4 ref = glm::inverse(glm::lookAtRH(toGlm(object), toGlm(object) - toGlm(forward), glm::vec3(0, 1, 0)));
    EXPECT_TRUE(nearMat(m, ref, 1e-5f));
}

TEST(Mat4, DirectionVectorsAreTheFirstThreeColumns) {
    // Numbered entries show at once which column is read: right is (1, 5, 9), up is (2, 6, 10) and
    // back is (3, 7, 11). Left, down and forward are their negations. The values come back as
    // stored, without being normalised.
    Mat4 m(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    Vec3 v;
    m.getRightVector(&v);
    EXPECT_EQ(v.x, 1.0f);
    EXPECT_EQ(v.y, 5.0f);
    EXPECT_EQ(v.z, 9.0f);
    m.getLeftVector(&v);
    EXPECT_EQ(v.x, -1.0f);
    EXPECT_EQ(v.z, -9.0f);
    m.getUpVector(&v);
    EXPECT_EQ(v.x, 2.0f);
    EXPECT_EQ(v.y, 6.0f);
    EXPECT_EQ(v.z, 10.0f);
    m.getDownVector(&v);
    EXPECT_EQ(v.y, -6.0f);
    m.getBackVector(&v);
    EXPECT_EQ(v.x, 3.0f);
    EXPECT_EQ(v.y, 7.0f);
    EXPECT_EQ(v.z, 11.0f);
    m.getForwardVector(&v);
    EXPECT_EQ(v.z, -11.0f);
}

// ---------------------------------------------------------------- Quaternion

TEST(Quaternion, ConstantsAndDefaults) {
    EXPECT_TRUE(Quaternion().isIdentity());
    EXPECT_TRUE(Quaternion::identity().isIdentity());
    EXPECT_TRUE(Quaternion::zero().isZero());
    // Comparing addresses checks that identity() returns a reference to one shared object rather
    // than a new value per call.
    EXPECT_EQ(&Quaternion::identity(), &Quaternion::identity());
    // This is the same rotation as the identity, but isIdentity compares components, not
    // rotations.
    EXPECT_FALSE(Quaternion(0, 0, 0, -1).isIdentity());
    const float values[4] = {1, 2, 3, 4};
    Quaternion q(values);
    EXPECT_EQ(q.x, 1.0f);
    EXPECT_EQ(q.w, 4.0f);
}

TEST(Quaternion, ProductsAndAxisAngleMatchGlm) {
    Rng rng(testSeed());
    for (int i = 0; i < 200; ++i) {
        // The factors are deliberately not of unit length, since the product formula holds for any
        // quaternion and must not normalise.
        Quaternion a(rng(-2, 2), rng(-2, 2), rng(-2, 2), rng(-2, 2));
        Quaternion b(rng(-2, 2), rng(-2, 2), rng(-2, 2), rng(-2, 2));
        Quaternion c;
        Quaternion::multiply(a, b, &c);
        glm::quat ref = toGlm(a) * toGlm(b);
        const float r[4] = {ref.x, ref.y, ref.z, ref.w};
        EXPECT_TRUE(near(&c.x, r, 4, 1e-5f));
        Quaternion intoB = b;
        Quaternion::multiply(a, intoB, &intoB);
        EXPECT_TRUE(sameBits(&intoB, &c, sizeof(c)));
        Quaternion member = a;
        member.multiply(b);
        EXPECT_TRUE(sameBits(&member, &c, sizeof(c)));

        Vec3 axis = rng.vec3(-3.0f, 3.0f);
        float angle = rng(-kPi, kPi);
        Quaternion fromAxis(axis, angle);
        EXPECT_TRUE(nearRotation(fromAxis, glm::angleAxis(angle, glm::normalize(toGlm(axis)))));
        // back again: w = cos(angle / 2) >= 0, so a negative angle comes back as the flipped axis
        Vec3 outAxis;
        // Example: -1 radian about y is stored with w = cos(0.5) = 0.878 and y = -0.479.
        // Converting back gives an angle of +1 about -y, which is the same rotation.
        float outAngle = fromAxis.toAxisAngle(&outAxis);
        // For tiny angles w is so close to 1 that a float can hardly tell them apart (cos(0.005) =
        // 0.99999), and the vector part is too short to give a reliable axis.
        if (std::fabs(angle) > 1e-2f) {
            EXPECT_NEAR(outAngle, std::fabs(angle), 1e-3f);
            glm::vec3 n = glm::normalize(toGlm(axis)) * (angle < 0 ? -1.0f : 1.0f);
            EXPECT_TRUE(nearVec(outAxis, n, 1e-3f));
        }

        // rotating a vector equals multiplying by the rotation matrix
        Quaternion u = rng.unitQuat();
        Vec3 v = rng.vec3(-5.0f, 5.0f);
        Vec3 rotated = v;
        rotated.transformQuat(u);
        EXPECT_TRUE(nearVec(rotated, toGlm(u) * toGlm(v), 1e-5f));
    }
}

TEST(Quaternion, InverseNormalizeAndConjugate) {
    // unit: the conjugate, bit for bit
    Quaternion unit(0.0f, 0.6f, 0.0f, 0.8f);
    // The following bit comparison depends on the squared length rounding to exactly 1 in float,
    // so that is asserted first. Other components of nearly unit length might not take the same
    // path.
    ASSERT_EQ(unit.x * unit.x + unit.y * unit.y + unit.z * unit.z + unit.w * unit.w, 1.0f);
    Quaternion inv = unit;
    EXPECT_TRUE(inv.inverse());
    Quaternion conj = unit.getConjugated();
    EXPECT_TRUE(sameBits(&inv, &conj, sizeof(inv)));
    EXPECT_EQ(conj.y, -0.6f);

    // too short: refused, unchanged
    Quaternion tiny(0.0f, 0.0f, 0.0f, 1e-4f);
    // The squared length is about 1e-8, which is already too small for inverse. It reports this
    // through its return value, while getInversed below just hands back a copy.
    EXPECT_FALSE(tiny.inverse());
    EXPECT_EQ(tiny.w, 1e-4f);
    Quaternion copy = tiny.getInversed();
    EXPECT_TRUE(sameBits(&copy, &tiny, sizeof(tiny)));

    // general: GLM's inverse
    Quaternion g(1.0f, -2.0f, 0.5f, 3.0f);
    Quaternion gi = g.getInversed();
    glm::quat ref = glm::inverse(toGlm(g));
    const float r[4] = {ref.x, ref.y, ref.z, ref.w};
    EXPECT_TRUE(near(&gi.x, r, 4, 1e-6f));

    Quaternion n = g.getNormalized();
    glm::quat rn = glm::normalize(toGlm(g));
    const float nr[4] = {rn.x, rn.y, rn.z, rn.w};
    EXPECT_TRUE(near(&n.x, nr, 4, 1e-6f));
    Quaternion small(0.0f, 0.0f, 0.0f, 1e-7f);
    small.normalize();
    // normalize has no return value, so leaving the quaternion unchanged is the sole sign that its
    // length was too small to divide by.
    EXPECT_EQ(small.w, 1e-7f);
}

TEST(Quaternion, LerpEndsAreTheInputsBitForBit) {
    Quaternion a(-0.0f, 0.25f, -1e-30f, 0.75f);
    Quaternion b(0.5f, -0.0f, 3.0f, -0.5f);
    Quaternion r;
    // The negative zeros are what make this strict. Computing a * (1 - t) + b * t at t = 0 would
    // turn a.x into -0.0f + 0.0f = +0.0f, so the ends have to be returned directly instead of
    // calculated.
    Quaternion::lerp(a, b, 0.0f, &r);
    EXPECT_TRUE(sameBits(&r, &a, sizeof(r)));
    Quaternion::lerp(a, b, 1.0f, &r);
    EXPECT_TRUE(sameBits(&r, &b, sizeof(r)));
    Quaternion::lerp(a, b, 0.5f, &r);
    // Plain lerp does not normalise: z is halfway between -1e-30 and 3, well above what a unit
    // quaternion can hold.
    EXPECT_FLOAT_EQ(r.z, 1.5f);
    // The dot product of a and b is about -0.375, which would normally make slerp flip a sign for
    // the shorter arc. At the ends the inputs must still come back with their own signs, and here
    // they are not even of unit length.
    Quaternion::slerp(a, b, 0.0f, &r);
    EXPECT_TRUE(sameBits(&r, &a, sizeof(r)));
    Quaternion::slerp(a, b, 1.0f, &r);
    EXPECT_TRUE(sameBits(&r, &b, sizeof(r)));
    Quaternion::slerp(a, a, 0.3f, &r);
    EXPECT_TRUE(sameBits(&r, &a, sizeof(r)));

    EXPECT_EQ(orvel::MathUtil::lerp(1.25f, -7.5f, 0.0f), 1.25f);
    EXPECT_EQ(orvel::MathUtil::lerp(1.25f, -7.5f, 1.0f), -7.5f);
    EXPECT_EQ(orvel::MathUtil::lerp(2.0f, 4.0f, 0.25f), 2.5f);
}

TEST(Quaternion, SlerpMatchesGlmAlongTheShorterArc) {
    Rng rng(testSeed());
    float worst = 0.0f;
    for (int i = 0; i < 2000; ++i) {
        Quaternion a = rng.unitQuat();
        Quaternion b = rng.unitQuat();
        if (i % 3 == 0) b.set(-b.x, -b.y, -b.z, -b.w);  // the same rotation, the long way round
        float t = rng(0.0f, 1.0f);
        Quaternion r;
        Quaternion::slerp(a, b, t, &r);
        // GLM flips q2 towards q1 where we flip q1: the same rotation, maybe negated.
        glm::quat ref = glm::slerp(toGlm(a), toGlm(b), t);
        // The dot product tells whether the two results lie on opposite sides. Negating the whole
        // reference then allows a component-by-component comparison.
        float sign = (r.x * ref.x + r.y * ref.y + r.z * ref.z + r.w * ref.w) < 0.0f ? -1.0f : 1.0f;
        const float g[4] = {sign * ref.x, sign * ref.y, sign * ref.z, sign * ref.w};
        // The largest error is collected for the printed line at the end and decides nothing; the
        // assertion below sets the limit.
        for (int k = 0; k < 4; ++k) worst = std::max(worst, std::fabs((&r.x)[k] - g[k]));
        ASSERT_TRUE(near(&r.x, g, 4, 1e-5f)) << "case " << i << " t " << t;
    }
    std::printf("[ info ] largest slerp difference from GLM: %g\n", worst);
}

TEST(Quaternion, SquadMatchesGlm) {
    Rng rng(testSeed());
    for (int i = 0; i < 300; ++i) {
        Quaternion q1 = rng.unitQuat(), q2 = rng.unitQuat(), s1 = rng.unitQuat(), s2 = rng.unitQuat();
        float t = rng(0.0f, 1.0f);
        Quaternion r;
        // squad blends q1 to q2 and s1 to s2 by t, then blends those two results by 2t(1 - t),
        // which is 0.42 at t = 0.3 and 0 at both ends. Unlike in the slerp test no sign difference
        // is allowed, so the inner steps may not flip an input towards the other.
        Quaternion::squad(q1, q2, s1, s2, t, &r);
        glm::quat ref = glm::squad(toGlm(q1), toGlm(q2), toGlm(s1), toGlm(s2), t);
        const float g[4] = {ref.x, ref.y, ref.z, ref.w};
        EXPECT_TRUE(near(&r.x, g, 4, 1e-4f)) << "case " << i;
    }
    // identical inputs short-cut to the first
    Quaternion q = Quaternion::identity(), r;
    Quaternion::squad(q, q, q, q, 0.4f, &r);
    EXPECT_TRUE(r.isIdentity());
}

TEST(Quaternion, ToEulerGivesBankHeadingAttitudeInDegrees) {
    Rng rng(testSeed());
    const glm::vec3 X(1, 0, 0), Y(0, 1, 0), Z(0, 0, 1);
    for (int i = 0; i < 200; ++i) {
        // Attitude stops at 89 degrees because heading and bank turn about the same axis at 90 and
        // can no longer be told apart. The other two stop at 179, since 180 and -180 are the same
        // angle but would compare as 360 apart.
        float bank = rng(-179.0f, 179.0f), heading = rng(-179.0f, 179.0f), attitude = rng(-89.0f, 89.0f);
        // heading about y, then attitude about z, then bank about x
        glm::quat g = glm::angleAxis(glm::radians(heading), Y) * glm::angleAxis(glm::radians(attitude), Z) *
                      glm::angleAxis(glm::radians(bank), X);
        Quaternion q(g.x, g.y, g.z, g.w);
        Vec3 e;
        q.toEuler(&e);
        EXPECT_NEAR(e.x, bank, 2e-2f);
        EXPECT_NEAR(e.y, heading, 2e-2f);
        EXPECT_NEAR(e.z, attitude, 2e-2f);
    }
    // at the pole (x*y + z*w = 0.5): z = 90, x = 0
    Vec3 e;
    Quaternion(0.5f, 0.5f, 0.5f, 0.5f).toEuler(&e);
    EXPECT_EQ(e.x, 0.0f);
    EXPECT_EQ(e.z, 90.0f);
    // At the pole the whole remaining turn is reported as heading: 2 * atan2(0.5, 0.5) is 90
    // degrees, with bank fixed at zero.
    EXPECT_NEAR(e.y, 90.0f, 1e-4f);
    Quaternion(-0.5f, 0.5f, -0.5f, 0.5f).toEuler(&e);
    EXPECT_EQ(e.z, -90.0f);
    // a pure rotation about z gives its angle
    Quaternion z(Vec3(0, 0, 1), glm::radians(37.0f));
    z.toEuler(&e);
    EXPECT_NEAR(e.z, 37.0f, 1e-4f);
}

// ---------------------------------------------------------------- vectors

TEST(Vec3, ProductsAnglesAndTransformsMatchGlm) {
    Rng rng(testSeed());
    for (int i = 0; i < 200; ++i) {
        Vec3 a = rng.vec3(-10, 10), b = rng.vec3(-10, 10);
        Vec3 c;
        Vec3::cross(a, b, &c);
        EXPECT_TRUE(nearVec(c, glm::cross(toGlm(a), toGlm(b)), 1e-5f));
        EXPECT_NEAR(Vec3::dot(a, b), glm::dot(toGlm(a), toGlm(b)), 1e-4f);
        // glm::angle requires unit vectors, whereas Vec3::angle accepts vectors of any length.
        EXPECT_NEAR(Vec3::angle(a, b), glm::angle(glm::normalize(toGlm(a)), glm::normalize(toGlm(b))), 1e-3f);
        EXPECT_NEAR(a.length(), glm::length(toGlm(a)), 1e-5f);
        EXPECT_NEAR(a.distance(b), glm::distance(toGlm(a), toGlm(b)), 1e-4f);
        EXPECT_TRUE(nearVec(a.getNormalized(), glm::normalize(toGlm(a)), 1e-6f));
        Vec3 product;
        Vec3::multiply(a, b, &product);
        EXPECT_TRUE(nearVec(product, toGlm(a) * toGlm(b), 0.0f));

        const float m3[9] = {rng(-2, 2), rng(-2, 2), rng(-2, 2), rng(-2, 2), rng(-2, 2),
                             rng(-2, 2), rng(-2, 2), rng(-2, 2), rng(-2, 2)};
        Vec3 t;
        // The nine floats are read by column, as make_mat3 reads them. Reading them by row would
        // apply the transpose.
        t.transformMat3(a, m3);
        EXPECT_TRUE(nearVec(t, glm::make_mat3(m3) * toGlm(a), 1e-5f));
    }
    // w == 0 is not divided
    Mat4 m;
    // With the other entries from the identity, the resulting w is 0 for any point, so the
    // coordinates must come through undivided instead of becoming infinite.
    m.m[15] = 0.0f;
    Vec3 v;
    v.transformMat4(Vec3(1, 2, 3), m);
    EXPECT_EQ(v.x, 1.0f);
    EXPECT_EQ(v.z, 3.0f);
    Vec3 out;
    Vec3::transformMat4(Vec3(1, 2, 3), Mat4::IDENTITY, &out);
    EXPECT_EQ(out.y, 2.0f);
}

TEST(Vec3, NormalizeClampAndHelpers) {
    Vec3 zero;
    zero.normalize();
    EXPECT_TRUE(zero.isZero());
    Vec3 unit(0.0f, 0.6f, 0.8f);
    // The squared length must be exactly 1 here, because the check below expects normalize to
    // return such a vector without touching its bits.
    ASSERT_EQ(unit.lengthSquared(), 1.0f);
    Vec3 copy = unit;
    copy.normalize();
    EXPECT_TRUE(sameBits(&copy, &unit, sizeof(unit)));

    // min above max: max wins
    Vec3 c(5, -5, 0.5f);
    // The lower bound is applied first and the upper bound last: 5 is raised to 10 and then cut to
    // 1, and 0.5 is raised to 2 and then cut to 1.
    c.clamp(Vec3(10, 10, 2), Vec3(1, 1, 1));
    EXPECT_EQ(c.x, 1.0f);
    EXPECT_EQ(c.y, 1.0f);
    EXPECT_EQ(c.z, 1.0f);
    Vec3 d;
    Vec3::clamp(Vec3(5, -5, 0.5f), Vec3(0, 0, 0), Vec3(1, 1, 1), &d);
    EXPECT_EQ(d.x, 1.0f);
    EXPECT_EQ(d.y, 0.0f);
    EXPECT_EQ(d.z, 0.5f);

    // Red is the high byte of the 24-bit value: FF gives 255 / 255 = 1, 80 gives 128 / 255 and 00
    // gives 0.
    Vec3 color = Vec3::fromColor(0xFF8000u);
    EXPECT_EQ(color.x, 1.0f);
    EXPECT_EQ(color.y, 128.0f / 255.0f);
    EXPECT_EQ(color.z, 0.0f);

    Vec3 s(0, 0, 0);
    // The value moves by the fraction elapsed / (elapsed + response) of the remaining distance,
    // here 1 / 2 of 10. With an elapsed time of 0, as in the next call, it stays where it is.
    s.smooth(Vec3(10, 10, 10), 1.0f, 1.0f);
    EXPECT_EQ(s.x, 5.0f);
    s.smooth(Vec3(100, 100, 100), 0.0f, 1.0f);
    EXPECT_EQ(s.x, 5.0f);
    // The constructor from two points gives second minus first, so z is 8 - 3.
    EXPECT_EQ(Vec3(Vec3(1, 2, 3), Vec3(4, 6, 8)).z, 5.0f);
}

TEST(Vec4, AngleNormalizeClampAndColour) {
    Vec4 a(1, 0, 0, 0), b(0, 1, 0, 0);
    EXPECT_NEAR(Vec4::angle(a, b), kPi / 2, 1e-6f);
    EXPECT_NEAR(Vec4::angle(a, a), 0.0f, 1e-6f);
    Vec4 v(2, 0, 0, 0);
    v.normalize();
    EXPECT_EQ(v.x, 1.0f);
    Vec4 zero;
    zero.normalize();
    EXPECT_TRUE(zero.isZero());
    Vec4 c(5, -5, 0.5f, 2);
    c.clamp(Vec4(3, 3, 3, 3), Vec4(1, 1, 1, 1));
    EXPECT_TRUE(c.isOne());
    // Here the value has four bytes, with x from the highest and w from the lowest, so a 24-bit
    // colour meant for Vec3::fromColor would land one component too far along.
    Vec4 color = Vec4::fromColor(0x11223344u);
    EXPECT_EQ(color.x, 0x11 / 255.0f);
    EXPECT_EQ(color.w, 0x44 / 255.0f);
    Vec4 sum;
    Vec4::add(Vec4(1, 2, 3, 4), Vec4(1, 1, 1, 1), &sum);
    EXPECT_EQ(sum.w, 5.0f);
    sum.subtract(Vec4(1, 1, 1, 1));
    EXPECT_EQ(sum.x, 1.0f);
    EXPECT_EQ(Vec4(1, 2, 3, 4).dot(Vec4(1, 1, 1, 1)), 10.0f);
    EXPECT_FLOAT_EQ(Vec4(0, 0, 0, 0).distance(Vec4(1, 1, 1, 1)), 2.0f);
}

TEST(Vec2, NormalizeAnglesAndComparisons) {
    Vec2 tiny(1e-38f, 0.0f);
    // The square of 1e-38 is far below the smallest float and becomes 0, so there is no usable
    // length and the vector is left alone.
    tiny.normalize();
    EXPECT_EQ(tiny.x, 1e-38f);
    Vec2 v(3, 4);
    EXPECT_EQ(v.length(), 5.0f);
    v.normalize();
    EXPECT_FLOAT_EQ(v.x, 0.6f);

    EXPECT_NEAR(Vec2::angle(Vec2(1, 0), Vec2(0, -1)), kPi / 2, 1e-6f);  // unsigned
    // The sign follows the cross product, 1 * -1 - 0 * 0 = -1, so a clockwise turn is negative.
    EXPECT_NEAR(Vec2(1, 0).signedAngle(Vec2(0, -1)), -kPi / 2, 1e-6f);
    EXPECT_EQ(Vec2(1, 0).signedAngle(Vec2(5, 0)), 0.0f);

    // Floats just above 1 are about 1.2e-7 apart, so 1 + 5e-8 rounds back to exactly 1. The next
    // line's 1 + 2.5e-7 is two steps away and already counts as different.
    EXPECT_TRUE(Vec2(1, 1).equals(Vec2(1.0f + 5e-8f, 1)));
    EXPECT_FALSE(Vec2(1, 1).equals(Vec2(1.0f + 2.5e-7f, 1)));
    EXPECT_TRUE(Vec2(1, 1).equalsWithin(Vec2(1.5f, 0.5f), 0.5f));  // bounds included
    EXPECT_FALSE(Vec2(1, 1).equalsWithin(Vec2(1.5f, 0.49f), 0.5f));

    Vec2 c(5, -5);
    c.clamp(Vec2(10, 10), Vec2(1, 1));
    EXPECT_EQ(c.x, 1.0f);
    EXPECT_EQ(c.y, 1.0f);

    Vec2 r(2, 1);
    // Relative to the centre the point is (1, 0); a quarter turn anticlockwise makes it (0, 1),
    // and adding the centre back gives (1, 2).
    r.rotateAround(Vec2(1, 1), kPi / 2);
    EXPECT_NEAR(r.x, 1.0f, 1e-6f);
    EXPECT_NEAR(r.y, 2.0f, 1e-6f);
    Vec2 o(1, 0);
    o.rotateAround(Vec2::ZERO, kPi / 2);
    EXPECT_NEAR(o.x, 0.0f, 1e-6f);
    EXPECT_NEAR(o.y, 1.0f, 1e-6f);
    Vec2 rr = Vec2(2, 1).rotatedAround(Vec2(1, 1), kPi / 2);
    EXPECT_NEAR(rr.x, 1.0f, 1e-6f);
    EXPECT_NEAR(rr.y, 2.0f, 1e-6f);
    Vec2 f = Vec2::fromAngle(kPi);
    EXPECT_NEAR(f.x, -1.0f, 1e-6f);
    EXPECT_TRUE(Vec2::ZERO.isZero());
}

TEST(Vec2, LineAndSegmentTests) {
    // One pair of lines, AB and CD, with the expected answer of four predicates. The same points
    // are read both as endless lines and as segments, which is where the answers can differ.
    struct Case {
        const char* what;
        Vec2 A, B, C, D;
        bool intersect, overlap, parallel, segments;
    };
    const Case cases[] = {
        {"crossing segments", {0, 0}, {2, 2}, {0, 2}, {2, 0}, true, false, false, true},
        {"lines cross beyond the segments", {0, 0}, {1, 1}, {3, 0}, {4, -1}, true, false, false, false},
        {"parallel", {0, 0}, {1, 0}, {0, 1}, {1, 1}, false, false, true, false},
        {"collinear", {0, 0}, {2, 0}, {1, 0}, {3, 0}, false, true, false, false},
        {"degenerate AB", {1, 1}, {1, 1}, {0, 0}, {2, 2}, false, false, false, false},
        {"degenerate CD", {0, 0}, {2, 2}, {5, 5}, {5, 5}, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        float s = 42.0f, t = 43.0f;
        // In the second row the lines meet at (1.5, 1.5), which is past B = (1, 1), so the line
        // test succeeds while the segment test fails.
        EXPECT_EQ(Vec2::linesIntersect(c.A, c.B, c.C, c.D, &s, &t), c.intersect);
        if (!c.intersect) {
            EXPECT_EQ(s, 42.0f);  // left unwritten
            EXPECT_EQ(t, 43.0f);
        }
        // Overlap and parallel exclude each other: collinear lines count as overlapping, not as
        // parallel. A line whose two points coincide has no direction, and all four tests answer
        // false for it, even where that point lies on the other line.
        EXPECT_EQ(Vec2::linesOverlap(c.A, c.B, c.C, c.D), c.overlap);
        EXPECT_EQ(Vec2::linesParallel(c.A, c.B, c.C, c.D), c.parallel);
        EXPECT_EQ(Vec2::segmentsIntersect(c.A, c.B, c.C, c.D), c.segments);
    }
    Vec2 p = Vec2::intersectionPoint(Vec2(0, 0), Vec2(2, 2), Vec2(0, 2), Vec2(2, 0));
    EXPECT_FLOAT_EQ(p.x, 1.0f);
    EXPECT_FLOAT_EQ(p.y, 1.0f);
    Vec2 none = Vec2::intersectionPoint(Vec2(0, 0), Vec2(1, 0), Vec2(0, 1), Vec2(1, 1));
    // Zero is the answer for lines that do not meet, so it looks the same as a crossing at the
    // origin. Callers that must tell them apart can ask linesIntersect.
    EXPECT_TRUE(none.isZero());
    EXPECT_EQ(Vec2::segmentCross(Vec2(0, 0), Vec2(1, 0), Vec2(0, 0), Vec2(0, 1)), 1.0f);

    Vec2 start, end;
    // The second segment is given from its far end to its near end. The shared part still comes
    // out in ascending order, from (2, 2) to (4, 4).
    EXPECT_TRUE(Vec2::segmentsOverlap(Vec2(0, 0), Vec2(4, 4), Vec2(6, 6), Vec2(2, 2), &start, &end));
    EXPECT_EQ(start.x, 2.0f);
    EXPECT_EQ(end.y, 4.0f);
    EXPECT_FALSE(Vec2::segmentsOverlap(Vec2(0, 0), Vec2(1, 1), Vec2(2, 2), Vec2(3, 3), &start, &end));
    EXPECT_TRUE(Vec2::segmentsOverlap(Vec2(0, 0), Vec2(4, 4), Vec2(1, 1), Vec2(2, 2)));  // no outputs

    struct Range {
        float a1, a2, b1, b2;
        bool overlap;
        float start, end;
    };
    const Range ranges[] = {
        {0, 4, 2, 6, true, 2, 4},     // b starts inside a
        {2, 6, 0, 4, true, 2, 4},     // a starts inside b
        {0, 10, 2, 4, true, 2, 4},    // b inside a
        {4, 0, 6, 2, true, 2, 4},     // reversed ends
        {0, 2, 2, 3, true, 2, 2},     // touching
        {0, 1, 2, 3, false, -1, -1},  // disjoint
    };
    for (const Range& r : ranges) {
        // Preset to the values that the disjoint row expects, so that row also checks that the
        // outputs are not written when there is no overlap.
        float s = -1, e = -1;
        EXPECT_EQ(Vec2::rangesOverlap(r.a1, r.a2, r.b1, r.b2, &s, &e), r.overlap);
        EXPECT_EQ(s, r.start);
        EXPECT_EQ(e, r.end);
    }
}

TEST(MathUtil, SmoothAndHashCombine) {
    float x = 0.0f;
    // The step is 10 * 1 / (1 + 3) = 2.5. A negative elapsed time, tried next, must not move the
    // value away from the target.
    orvel::MathUtil::smooth(&x, 10.0f, 1.0f, 3.0f);
    EXPECT_EQ(x, 2.5f);
    orvel::MathUtil::smooth(&x, 100.0f, -1.0f, 3.0f);
    EXPECT_EQ(x, 2.5f);
    float y = 10.0f;
    orvel::MathUtil::smooth(&y, 0.0f, 1.0f, 100.0f, 1.0f);  // falling uses the fall time
    // The result is 10 - 10 * 1 / (1 + 1) = 5. Using the rise time of 100 by mistake would give
    // about 9.9, so the two times cannot be confused unnoticed.
    EXPECT_EQ(y, 5.0f);
    float z = 0.0f;
    orvel::MathUtil::smooth(&z, 10.0f, 1.0f, 1.0f, 100.0f);  // rising uses the rise time
    EXPECT_EQ(z, 5.0f);

    unsigned seed = 0;
    orvel::hashCombine(seed, 0u);
    // With seed and value both 0, the shifted terms vanish and the additive constant is left
    // alone.
    EXPECT_EQ(seed, 0x9e3779b9u);
    unsigned s2 = 1;
    orvel::hashCombine(s2, 2u);
    // For seed 1 the shifts give 64 and 0, so the sum is the constant plus 66, or 0x9e3779fb, and
    // the xor with 1 makes it 0x9e3779fa. Stored hashes or expected orders would change if this
    // formula did.
    EXPECT_EQ(s2, 1u ^ (2u + 0x9e3779b9u + (1u << 6) + (1u >> 2)));
}

// Copied bitwise, and shared with script typed arrays in these sizes.
static_assert(std::is_trivially_copyable<Mat4>::value && std::is_trivially_copyable<Quaternion>::value &&
                  std::is_trivially_copyable<Vec2>::value && std::is_trivially_copyable<Vec3>::value &&
                  std::is_trivially_copyable<Vec4>::value,
              "plain values");
// These sizes leave no room for padding or further members: 16 floats make 64 bytes and 3 make 12.
// The helpers above that read a vector as a float array or compare it with memcmp rely on this as
// well.
static_assert(sizeof(Mat4) == 64 && sizeof(Quaternion) == 16 && sizeof(Vec4) == 16 && sizeof(Vec3) == 12 &&
                  sizeof(Vec2) == 8,
              "packed floats");

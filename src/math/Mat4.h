// 4 x 4 float matrix, column-major (row r, column c at m[c*4 + r]), with the
// OpenGL-style view and projection builders. Plain value; any thread.
#pragma once

#include "math/MathUtil.h"
#include "math/Vec3.h"
#include "math/Vec4.h"

namespace orvel {

class Quaternion;

class Mat4 {
public:
    float m[16];

    static const Mat4 IDENTITY;

    constexpr Mat4()
        : m{1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f} {}
    // Elements given row by row (m11 m12 m13 m14, m21 ...), stored column-major.
    Mat4(float m11, float m12, float m13, float m14, float m21, float m22, float m23, float m24, float m31, float m32,
         float m33, float m34, float m41, float m42, float m43, float m44);
    // 16 floats copied as stored (column-major).
    explicit Mat4(const float* mat);

    // Builders. Each writes every element of dst unless noted.
    static void createLookAt(const Vec3& eyePosition, const Vec3& targetPosition, const Vec3& up, Mat4* dst);
    static void createLookAt(float eyePositionX, float eyePositionY, float eyePositionZ, float targetPositionX,
                             float targetPositionY, float targetPositionZ, float upX, float upY, float upZ, Mat4* dst);
    // fieldOfView in degrees; dst is left untouched when half of it is a multiple of pi/2.
    static void createPerspective(float fieldOfView, float aspectRatio, float zNearPlane, float zFarPlane, Mat4* dst);
    static void createOrthographic(float left, float right, float bottom, float top, float zNearPlane, float zFarPlane,
                                   Mat4* dst);
    static void createOrthographicOffCenter(float left, float right, float bottom, float top, float zNearPlane,
                                            float zFarPlane, Mat4* dst);
    static void createBillboard(const Vec3& objectPosition, const Vec3& cameraPosition, const Vec3& cameraUpVector,
                                Mat4* dst);
    static void createBillboard(const Vec3& objectPosition, const Vec3& cameraPosition, const Vec3& cameraUpVector,
                                const Vec3& cameraForwardVector, Mat4* dst);
    static void createScale(const Vec3& scale, Mat4* dst);
    static void createScale(float xScale, float yScale, float zScale, Mat4* dst);
    // From a unit quaternion (not normalised here).
    static void createRotation(const Quaternion& quat, Mat4* dst);
    static void createRotation(const Vec3& axis, float angle, Mat4* dst);
    static void createRotationX(float angle, Mat4* dst);
    static void createRotationY(float angle, Mat4* dst);
    static void createRotationZ(float angle, Mat4* dst);
    static void createTranslation(const Vec3& translation, Mat4* dst);
    static void createTranslation(float xTranslation, float yTranslation, float zTranslation, Mat4* dst);

    // Element-wise; the scalar forms apply to all 16 elements.
    void add(float scalar) { add(scalar, this); }
    void add(float scalar, Mat4* dst) const { MathUtil::addMatrix(m, scalar, dst->m); }
    void add(const Mat4& mat) { add(*this, mat, this); }
    static void add(const Mat4& m1, const Mat4& m2, Mat4* dst) { MathUtil::addMatrix(m1.m, m2.m, dst->m); }
    void subtract(const Mat4& mat) { subtract(*this, mat, this); }
    static void subtract(const Mat4& m1, const Mat4& m2, Mat4* dst) { MathUtil::subtractMatrix(m1.m, m2.m, dst->m); }

    // Products: this = this * mat; dst = m1 * m2 (dst may be m1 or m2).
    void multiply(float scalar) { multiply(scalar, this); }
    void multiply(float scalar, Mat4* dst) const { multiply(*this, scalar, dst); }
    static void multiply(const Mat4& mat, float scalar, Mat4* dst) { MathUtil::multiplyMatrix(mat.m, scalar, dst->m); }
    void multiply(const Mat4& mat) { multiply(*this, mat, this); }
    static void multiply(const Mat4& m1, const Mat4& m2, Mat4* dst) { MathUtil::multiplyMatrix(m1.m, m2.m, dst->m); }

    // Each output may be null. False (rotation not written) when a scale is zero.
    bool decompose(Vec3* scale, Quaternion* rotation, Vec3* translation) const;
    float determinant() const;
    void getScale(Vec3* scale) const;
    bool getRotation(Quaternion* rotation) const;
    void getTranslation(Vec3* translation) const;
    void getUpVector(Vec3* dst) const;
    void getDownVector(Vec3* dst) const;
    void getLeftVector(Vec3* dst) const;
    void getRightVector(Vec3* dst) const;
    void getForwardVector(Vec3* dst) const;
    void getBackVector(Vec3* dst) const;

    // False, and the matrix unchanged, when |determinant| <= 2e-37.
    bool inverse();
    // A singular matrix comes back unchanged.
    Mat4 getInversed() const;

    // Bitwise comparison with IDENTITY (-0.0 is not 0.0).
    bool isIdentity() const;

    void negate() { MathUtil::negateMatrix(m, m); }
    Mat4 getNegated() const;

    // Composition on the right: this (or dst) = this * X, so X acts on points first.
    void rotate(const Quaternion& q) { rotate(q, this); }
    void rotate(const Quaternion& q, Mat4* dst) const;
    void rotate(const Vec3& axis, float angle) { rotate(axis, angle, this); }
    void rotate(const Vec3& axis, float angle, Mat4* dst) const;
    void rotateX(float angle) { rotateX(angle, this); }
    void rotateX(float angle, Mat4* dst) const;
    void rotateY(float angle) { rotateY(angle, this); }
    void rotateY(float angle, Mat4* dst) const;
    void rotateZ(float angle) { rotateZ(angle, this); }
    void rotateZ(float angle, Mat4* dst) const;
    void scale(float value) { scale(value, this); }
    void scale(float value, Mat4* dst) const { scale(value, value, value, dst); }
    void scale(float xScale, float yScale, float zScale) { scale(xScale, yScale, zScale, this); }
    void scale(float xScale, float yScale, float zScale, Mat4* dst) const;
    void scale(const Vec3& s) { scale(s.x, s.y, s.z, this); }
    void scale(const Vec3& s, Mat4* dst) const { scale(s.x, s.y, s.z, dst); }
    void translate(float x, float y, float z) { translate(x, y, z, this); }
    void translate(float x, float y, float z, Mat4* dst) const;
    void translate(const Vec3& t) { translate(t.x, t.y, t.z, this); }
    void translate(const Vec3& t, Mat4* dst) const { translate(t.x, t.y, t.z, dst); }

    // Row order, as the constructor.
    void set(float m11, float m12, float m13, float m14, float m21, float m22, float m23, float m24, float m31,
             float m32, float m33, float m34, float m41, float m42, float m43, float m44);
    void set(const float* mat);
    void set(const Mat4& mat) { *this = mat; }
    void setIdentity() { *this = IDENTITY; }
    void setZero() { std::memset(m, 0, sizeof(m)); }

    // The first three rows of M * (x, y, z, w); nothing is divided.
    void transformVector(float x, float y, float z, float w, Vec3* dst) const;
    // Points (w = 1) and directions (w = 0).
    void transformPoint(Vec3* point) const { transformVector(point->x, point->y, point->z, 1.0f, point); }
    void transformVector(Vec3* vector) const { transformVector(vector->x, vector->y, vector->z, 0.0f, vector); }
    void transformVector(const Vec3& vector, Vec3* dst) const {
        transformVector(vector.x, vector.y, vector.z, 0.0f, dst);
    }
    // All four rows: dst = M * v.
    void transformVector(Vec4* vector) const { transformVector(*vector, vector); }
    void transformVector(const Vec4& vector, Vec4* dst) const {
        float out[4];
        MathUtil::transformVec4(m, vector.x, vector.y, vector.z, vector.w, out);
        dst->set(out);
    }

    void transpose() { MathUtil::transposeMatrix(m, m); }
    Mat4 getTransposed() const;
};

inline constexpr Mat4 Mat4::IDENTITY{};

inline void Mat4::transformVector(float x, float y, float z, float w, Vec3* dst) const {
    // The fourth row comes along in the vector form and is dropped.
    float r[4];
    MathUtil::transformVec4(m, x, y, z, w, r);
    dst->set(r[0], r[1], r[2]);
}

inline float Mat4::determinant() const {
    // 2 x 2 minors of the first two and the last two columns.
    float a0 = m[0] * m[5] - m[1] * m[4];
    float a1 = m[0] * m[6] - m[2] * m[4];
    float a2 = m[0] * m[7] - m[3] * m[4];
    float a3 = m[1] * m[6] - m[2] * m[5];
    float a4 = m[1] * m[7] - m[3] * m[5];
    float a5 = m[2] * m[7] - m[3] * m[6];
    float b0 = m[8] * m[13] - m[9] * m[12];
    float b1 = m[8] * m[14] - m[10] * m[12];
    float b2 = m[8] * m[15] - m[11] * m[12];
    float b3 = m[9] * m[14] - m[10] * m[13];
    float b4 = m[9] * m[15] - m[11] * m[13];
    float b5 = m[10] * m[15] - m[11] * m[14];
    return a0 * b5 - a1 * b4 + a2 * b3 + a3 * b2 - a4 * b1 + a5 * b0;
}

inline bool Mat4::inverse() {
    float a0 = m[0] * m[5] - m[1] * m[4];
    float a1 = m[0] * m[6] - m[2] * m[4];
    float a2 = m[0] * m[7] - m[3] * m[4];
    float a3 = m[1] * m[6] - m[2] * m[5];
    float a4 = m[1] * m[7] - m[3] * m[5];
    float a5 = m[2] * m[7] - m[3] * m[6];
    float b0 = m[8] * m[13] - m[9] * m[12];
    float b1 = m[8] * m[14] - m[10] * m[12];
    float b2 = m[8] * m[15] - m[11] * m[12];
    float b3 = m[9] * m[14] - m[10] * m[13];
    float b4 = m[9] * m[15] - m[11] * m[13];
    float b5 = m[10] * m[15] - m[11] * m[14];
    float det = a0 * b5 - a1 * b4 + a2 * b3 + a3 * b2 - a4 * b1 + a5 * b0;
    if (std::fabs(det) <= math::kTolerance) return false;

    // Adjugate (transposed cofactors) over the same minors.
    float adj[16];
    adj[0] = m[5] * b5 - m[6] * b4 + m[7] * b3;
    adj[1] = -m[1] * b5 + m[2] * b4 - m[3] * b3;
    adj[2] = m[13] * a5 - m[14] * a4 + m[15] * a3;
    adj[3] = -m[9] * a5 + m[10] * a4 - m[11] * a3;
    adj[4] = -m[4] * b5 + m[6] * b2 - m[7] * b1;
    adj[5] = m[0] * b5 - m[2] * b2 + m[3] * b1;
    adj[6] = -m[12] * a5 + m[14] * a2 - m[15] * a1;
    adj[7] = m[8] * a5 - m[10] * a2 + m[11] * a1;
    adj[8] = m[4] * b4 - m[5] * b2 + m[7] * b0;
    adj[9] = -m[0] * b4 + m[1] * b2 - m[3] * b0;
    adj[10] = m[12] * a4 - m[13] * a2 + m[15] * a0;
    adj[11] = -m[8] * a4 + m[9] * a2 - m[11] * a0;
    adj[12] = -m[4] * b3 + m[5] * b1 - m[6] * b0;
    adj[13] = m[0] * b3 - m[1] * b1 + m[2] * b0;
    adj[14] = -m[12] * a3 + m[13] * a1 - m[14] * a0;
    adj[15] = m[8] * a3 - m[9] * a1 + m[10] * a0;
    MathUtil::multiplyMatrix(adj, 1.0f / det, m);
    return true;
}

inline Mat4 Mat4::getInversed() const {
    Mat4 mat(*this);
    mat.inverse();
    return mat;
}

}  // namespace orvel

// Mat4 builders (view, projection, rotation, scale, translation, billboard),
// decomposition and composition on the right. Pure functions; any thread.
#include "math/Mat4.h"

#include <cmath>

#include "math/Quaternion.h"

namespace orvel {

namespace {
// float(pi / 2): half a field of view this close to a multiple of it has no perspective.
constexpr double kHalfPi = 1.5707963705062866;

// Builds a translation to the object plus a rotation whose z column points from the camera to the
// object, so local -z faces the camera. Both public overloads end here after their null check; a
// null cameraForwardVector marks the one without a fallback direction.
void createBillboardHelper(const Vec3& objectPosition, const Vec3& cameraPosition, const Vec3& cameraUpVector,
                           const Vec3* cameraForwardVector, Mat4* dst) {
    Vec3 delta(objectPosition, cameraPosition);
    // Only the length of delta is used, and it is compared squared, so no square root is needed.
    // Below the limit, the direction between the two points is too short to give a facing.
    bool isSufficientDelta = delta.lengthSquared() > math::kEpsilon;

    // Identity and position are written first so that the early return below still leaves a
    // complete matrix: the object's translation with no rotation.
    dst->setIdentity();
    dst->m[12] = objectPosition.x;
    dst->m[13] = objectPosition.y;
    dst->m[14] = objectPosition.z;

    // With the camera on the object, the forward vector (when given) decides the facing.
    if (!isSufficientDelta && !cameraForwardVector) return;
    Vec3 target;
    if (isSufficientDelta) {
        target = cameraPosition;
    } else {
        // Stepping back from the object against the forward vector makes createLookAt's z axis,
        // eye minus target, equal to that vector. The object thus keeps the orientation it has
        // when the camera stands some way behind it.
        Vec3::subtract(objectPosition, *cameraForwardVector, &target);
    }
    Mat4 lookAt;
    Mat4::createLookAt(objectPosition, target, cameraUpVector, &lookAt);
    // createLookAt stores its axes in rows, as a view matrix needs. Copying them transposed puts
    // them in columns, which inverts the rotation and turns it into an object's orientation. The
    // translation of lookAt is left out, since m[12] to m[14] already hold the position.
    dst->m[0] = lookAt.m[0];
    dst->m[1] = lookAt.m[4];
    dst->m[2] = lookAt.m[8];
    dst->m[4] = lookAt.m[1];
    dst->m[5] = lookAt.m[5];
    dst->m[6] = lookAt.m[9];
    dst->m[8] = lookAt.m[2];
    dst->m[9] = lookAt.m[6];
    dst->m[10] = lookAt.m[10];
}
}  // namespace

Mat4::Mat4(float m11, float m12, float m13, float m14, float m21, float m22, float m23, float m24, float m31, float m32,
           float m33, float m34, float m41, float m42, float m43, float m44) {
    set(m11, m12, m13, m14, m21, m22, m23, m24, m31, m32, m33, m34, m41, m42, m43, m44);
}

// Delegating to the default constructor first means a null mat yields the identity, because set
// then copies nothing.
Mat4::Mat4(const float* mat) : Mat4() { set(mat); }

void Mat4::createLookAt(const Vec3& eyePosition, const Vec3& targetPosition, const Vec3& up, Mat4* dst) {
    createLookAt(eyePosition.x, eyePosition.y, eyePosition.z, targetPosition.x, targetPosition.y, targetPosition.z,
                 up.x, up.y, up.z, dst);
}

// Builds an orthonormal camera basis and writes it as a view matrix. up need not be perpendicular
// to the view direction, but must not be parallel to it, or the cross product vanishes and gives
// no x axis. With the eye at (0, 0, 5), the target at the origin and up (0, 1, 0), the axes are
// the unit axes and m[14] is -5.
void Mat4::createLookAt(float eyePositionX, float eyePositionY, float eyePositionZ, float targetPositionX,
                        float targetPositionY, float targetPositionZ, float upX, float upY, float upZ, Mat4* dst) {
    if (!dst) return;
    Vec3 eye(eyePositionX, eyePositionY, eyePositionZ);
    Vec3 target(targetPositionX, targetPositionY, targetPositionZ);
    Vec3 up(upX, upY, upZ);
    up.normalize();

    Vec3 zaxis;
    // Eye minus target points backwards, so what the camera looks at ends up at negative z.
    Vec3::subtract(eye, target, &zaxis);
    zaxis.normalize();
    Vec3 xaxis;
    Vec3::cross(up, zaxis, &xaxis);
    // The cross product of two unit vectors has the sine of their angle as its length, so a tilted
    // up vector makes this normalisation necessary.
    xaxis.normalize();
    Vec3 yaxis;
    Vec3::cross(zaxis, xaxis, &yaxis);
    yaxis.normalize();

    float* m = dst->m;
    m[0] = xaxis.x;
    m[1] = yaxis.x;
    m[2] = zaxis.x;
    m[3] = 0.0f;
    m[4] = xaxis.y;
    m[5] = yaxis.y;
    m[6] = zaxis.y;
    m[7] = 0.0f;
    m[8] = xaxis.z;
    m[9] = yaxis.z;
    m[10] = zaxis.z;
    m[11] = 0.0f;
    // The translation is the eye projected on each axis and negated, which brings the eye itself
    // to the origin.
    m[12] = -Vec3::dot(xaxis, eye);
    m[13] = -Vec3::dot(yaxis, eye);
    m[14] = -Vec3::dot(zaxis, eye);
    m[15] = 1.0f;
}

void Mat4::createPerspective(float fieldOfView, float aspectRatio, float zNearPlane, float zFarPlane, Mat4* dst) {
    if (!dst) return;
    float halfAngle = fieldOfView * math::kDegToRad * 0.5f;
    // Leaves before dst is touched; a zero field of view would otherwise divide by a zero tangent
    // on the next line.
    if (std::fabs(std::fmod(static_cast<double>(halfAngle), kHalfPi)) < static_cast<double>(math::kEpsilon)) return;
    // Cotangent of half the vertical angle: 90 degrees gives f = 1, and an aspect ratio of 2 then
    // gives m[0] = 0.5. The aspect ratio must not be zero, and the two planes must differ.
    float f = 1.0f / math::tanf(halfAngle);
    float depth = zFarPlane - zNearPlane;
    dst->setZero();
    dst->m[0] = f / aspectRatio;
    dst->m[5] = f;
    // Together with m[14] this maps the near plane to -1 and the far plane to 1 after the division
    // by w. For planes 1 and 3, m[10] is -2 and m[14] is -3: z = -1 gives -1 / 1, and z = -3 gives
    // 3 / 3.
    dst->m[10] = -(zNearPlane + zFarPlane) / depth;
    // Puts -z into w, so the later division shrinks things with distance. m[15] has to stay at the
    // zero from setZero for w to be that distance alone.
    dst->m[11] = -1.0f;
    dst->m[14] = -2.0f * zFarPlane * zNearPlane / depth;
}

void Mat4::createOrthographic(float left, float right, float bottom, float top, float zNearPlane, float zFarPlane,
                              Mat4* dst) {
    createOrthographicOffCenter(left, right, bottom, top, zNearPlane, zFarPlane, dst);
}

// Maps the box linearly to -1..1 on each axis, so opposite sides must differ. With left 0 and
// right 4, m[0] is 0.5 and m[12] is -1, taking x = 0 to -1 and x = 4 to 1. The planes are
// distances along negative z, as in createPerspective.
void Mat4::createOrthographicOffCenter(float left, float right, float bottom, float top, float zNearPlane,
                                       float zFarPlane, Mat4* dst) {
    if (!dst) return;
    dst->setZero();
    dst->m[0] = 2.0f / (right - left);
    dst->m[5] = 2.0f / (top - bottom);
    dst->m[10] = 2.0f / (zNearPlane - zFarPlane);
    dst->m[12] = (left + right) / (left - right);
    dst->m[13] = (bottom + top) / (bottom - top);
    dst->m[14] = (zNearPlane + zFarPlane) / (zNearPlane - zFarPlane);
    dst->m[15] = 1.0f;
}

void Mat4::createBillboard(const Vec3& objectPosition, const Vec3& cameraPosition, const Vec3& cameraUpVector,
                           Mat4* dst) {
    if (!dst) return;
    createBillboardHelper(objectPosition, cameraPosition, cameraUpVector, nullptr, dst);
}

void Mat4::createBillboard(const Vec3& objectPosition, const Vec3& cameraPosition, const Vec3& cameraUpVector,
                           const Vec3& cameraForwardVector, Mat4* dst) {
    if (!dst) return;
    createBillboardHelper(objectPosition, cameraPosition, cameraUpVector, &cameraForwardVector, dst);
}

void Mat4::createScale(const Vec3& scale, Mat4* dst) { createScale(scale.x, scale.y, scale.z, dst); }

void Mat4::createScale(float xScale, float yScale, float zScale, Mat4* dst) {
    if (!dst) return;
    *dst = IDENTITY;
    dst->m[0] = xScale;
    dst->m[5] = yScale;
    dst->m[10] = zScale;
}

void Mat4::createRotation(const Quaternion& q, Mat4* dst) {
    if (!dst) return;
    // The doubled products rely on a unit quaternion; another length would bring scale into the
    // result. A quarter turn about z, (0, 0, 0.7071, 0.7071), gives zz2 and wz2 of about 1, hence
    // m[0] = 0 and m[1] = 1: x turns to y.
    float x2 = q.x + q.x;
    float y2 = q.y + q.y;
    float z2 = q.z + q.z;
    float xx2 = q.x * x2;
    float yy2 = q.y * y2;
    float zz2 = q.z * z2;
    float xy2 = q.x * y2;
    float xz2 = q.x * z2;
    float yz2 = q.y * z2;
    float wx2 = q.w * x2;
    float wy2 = q.w * y2;
    float wz2 = q.w * z2;

    float* m = dst->m;
    m[0] = 1.0f - yy2 - zz2;
    m[1] = xy2 + wz2;
    m[2] = xz2 - wy2;
    m[3] = 0.0f;
    m[4] = xy2 - wz2;
    m[5] = 1.0f - xx2 - zz2;
    m[6] = yz2 + wx2;
    m[7] = 0.0f;
    m[8] = xz2 + wy2;
    m[9] = yz2 - wx2;
    m[10] = 1.0f - xx2 - yy2;
    m[11] = 0.0f;
    m[12] = 0.0f;
    m[13] = 0.0f;
    m[14] = 0.0f;
    m[15] = 1.0f;
}

// Axis-angle rotation. The angle goes to the cosine and sine without the degree conversion that
// createPerspective applies.
void Mat4::createRotation(const Vec3& axis, float angle, Mat4* dst) {
    if (!dst) return;
    float x = axis.x;
    float y = axis.y;
    float z = axis.z;
    float n = x * x + y * y + z * z;
    // n is still the squared length here, so an exactly unit axis skips the square root. An axis
    // of (0, 0, 2) has n = 4, then a length of 2, and is scaled by 0.5.
    if (n != 1.0f) {
        n = math::sqrtf(n);
        // A zero-length axis is used as given.
        if (n > math::kEpsilon) {
            n = 1.0f / n;
            x *= n;
            y *= n;
            z *= n;
        }
    }

    float c = math::cosf(angle);
    float s = math::sinf(angle);
    float t = 1.0f - c;
    float tx = t * x;
    float ty = t * y;
    float tz = t * z;
    float sx = s * x;
    float sy = s * y;
    float sz = s * z;

    float* m = dst->m;
    m[0] = tx * x + c;
    m[1] = tx * y + sz;
    m[2] = tx * z - sy;
    m[3] = 0.0f;
    m[4] = tx * y - sz;
    m[5] = ty * y + c;
    m[6] = ty * z + sx;
    m[7] = 0.0f;
    m[8] = tx * z + sy;
    m[9] = ty * z - sx;
    m[10] = tz * z + c;
    m[11] = 0.0f;
    m[12] = 0.0f;
    m[13] = 0.0f;
    m[14] = 0.0f;
    m[15] = 1.0f;
}

void Mat4::createRotationX(float angle, Mat4* dst) {
    if (!dst) return;
    *dst = IDENTITY;
    float c = math::cosf(angle);
    float s = math::sinf(angle);
    dst->m[5] = c;
    dst->m[6] = s;
    dst->m[9] = -s;
    dst->m[10] = c;
}

void Mat4::createRotationY(float angle, Mat4* dst) {
    if (!dst) return;
    *dst = IDENTITY;
    float c = math::cosf(angle);
    float s = math::sinf(angle);
    dst->m[0] = c;
    // The signs are swapped against the X and Z builders because a positive turn about y carries z
    // towards x, and x towards -z.
    dst->m[2] = -s;
    dst->m[8] = s;
    dst->m[10] = c;
}

void Mat4::createRotationZ(float angle, Mat4* dst) {
    if (!dst) return;
    *dst = IDENTITY;
    float c = math::cosf(angle);
    float s = math::sinf(angle);
    dst->m[0] = c;
    dst->m[1] = s;
    dst->m[4] = -s;
    dst->m[5] = c;
}

void Mat4::createTranslation(const Vec3& translation, Mat4* dst) {
    createTranslation(translation.x, translation.y, translation.z, dst);
}

void Mat4::createTranslation(float xTranslation, float yTranslation, float zTranslation, Mat4* dst) {
    if (!dst) return;
    *dst = IDENTITY;
    dst->m[12] = xTranslation;
    dst->m[13] = yTranslation;
    dst->m[14] = zTranslation;
}

// Reads the scale from the column lengths and the rotation from the normalised columns, so it
// expects perpendicular columns; shear has no output of its own. Translation and scale are written
// before the zero-scale test, so they are valid even when the result is false.
bool Mat4::decompose(Vec3* scale, Quaternion* rotation, Vec3* translation) const {
    if (translation) translation->set(m[12], m[13], m[14]);
    if (!scale && !rotation) return true;

    Vec3 xaxis(m[0], m[1], m[2]);
    Vec3 yaxis(m[4], m[5], m[6]);
    Vec3 zaxis(m[8], m[9], m[10]);
    float scaleX = xaxis.length();
    float scaleY = yaxis.length();
    float scaleZ = zaxis.length();
    // A mirrored matrix puts its reflection on z.
    if (determinant() < 0.0f) scaleZ = -scaleZ;
    if (scale) scale->set(scaleX, scaleY, scaleZ);

    if (!rotation) return true;
    // scaleZ may be negative by now, hence the absolute value. The test precedes the divisions by
    // the three scales.
    if (scaleX < math::kTolerance || scaleY < math::kTolerance || std::fabs(scaleZ) < math::kTolerance) return false;

    xaxis.set(xaxis.x / scaleX, xaxis.y / scaleX, xaxis.z / scaleX);
    yaxis.set(yaxis.x / scaleY, yaxis.y / scaleY, yaxis.z / scaleY);
    // Dividing by a negative scaleZ also flips the z column, leaving a proper rotation that a
    // quaternion can express. A mirror on x, scale (-1, 1, 1), therefore comes out as scale (1, 1,
    // -1) with a half turn about y.
    zaxis.set(zaxis.x / scaleZ, zaxis.y / scaleZ, zaxis.z / scaleZ);

    // Largest-pivot extraction keeps the square root away from zero.
    float trace = xaxis.x + yaxis.y + zaxis.z + 1.0f;
    float x;
    float y;
    float z;
    float w;
    // For a rotation matrix this sum is 4w², so s is 1 / (4w), and the differences of opposite
    // elements, such as 4wx, reduce to x, y and z. The identity gives a sum of 4, s = 0.25 and w =
    // 1.
    if (trace > math::kEpsilon) {
        float s = 0.5f / math::sqrtf(trace);
        w = 0.25f / s;
        x = (yaxis.z - zaxis.y) * s;
        y = (zaxis.x - xaxis.z) * s;
        z = (xaxis.y - yaxis.x) * s;
    } else if (xaxis.x > yaxis.y && xaxis.x > zaxis.z) {
        // With w near zero, the root is taken from the dominant diagonal element instead: here it
        // covers 4x², and the sums of opposite elements give y and z. The next two branches do the
        // same for y and z.
        float s = 0.5f / math::sqrtf(1.0f + xaxis.x - yaxis.y - zaxis.z);
        w = (yaxis.z - zaxis.y) * s;
        x = 0.25f / s;
        y = (yaxis.x + xaxis.y) * s;
        z = (zaxis.x + xaxis.z) * s;
    } else if (yaxis.y > zaxis.z) {
        float s = 0.5f / math::sqrtf(1.0f + yaxis.y - xaxis.x - zaxis.z);
        w = (zaxis.x - xaxis.z) * s;
        x = (yaxis.x + xaxis.y) * s;
        y = 0.25f / s;
        z = (zaxis.y + yaxis.z) * s;
    } else {
        float s = 0.5f / math::sqrtf(1.0f + zaxis.z - xaxis.x - yaxis.y);
        w = (xaxis.y - yaxis.x) * s;
        x = (zaxis.x + xaxis.z) * s;
        y = (zaxis.y + yaxis.z) * s;
        z = 0.25f / s;
    }
    rotation->set(x, y, z, w);
    return true;
}

void Mat4::getScale(Vec3* scale) const { decompose(scale, nullptr, nullptr); }

// On false the caller's quaternion keeps its previous value.
bool Mat4::getRotation(Quaternion* rotation) const { return decompose(nullptr, rotation, nullptr); }

void Mat4::getTranslation(Vec3* translation) const { decompose(nullptr, nullptr, translation); }

// The direction getters return matrix columns without normalising them, so any scale stays in
// their length. They suit an object's transform; a matrix from createLookAt holds the camera's
// axes in its rows.
void Mat4::getUpVector(Vec3* dst) const {
    if (dst) dst->set(m[4], m[5], m[6]);
}

void Mat4::getDownVector(Vec3* dst) const {
    if (dst) dst->set(-m[4], -m[5], -m[6]);
}

void Mat4::getLeftVector(Vec3* dst) const {
    if (dst) dst->set(-m[0], -m[1], -m[2]);
}

void Mat4::getRightVector(Vec3* dst) const {
    if (dst) dst->set(m[0], m[1], m[2]);
}

// Forward is negative z, matching the viewing direction of createLookAt.
void Mat4::getForwardVector(Vec3* dst) const {
    if (dst) dst->set(-m[8], -m[9], -m[10]);
}

void Mat4::getBackVector(Vec3* dst) const {
    if (dst) dst->set(m[8], m[9], m[10]);
}

bool Mat4::isIdentity() const { return std::memcmp(m, IDENTITY.m, sizeof(m)) == 0; }

Mat4 Mat4::getNegated() const {
    Mat4 mat(*this);
    mat.negate();
    return mat;
}

// The rotation is built in a local, so dst may be this matrix, as the in-place overloads require.
// Unlike the builders, these composing methods do not check dst for null.
void Mat4::rotate(const Quaternion& q, Mat4* dst) const {
    Mat4 r;
    createRotation(q, &r);
    multiply(*this, r, dst);
}

void Mat4::rotate(const Vec3& axis, float angle, Mat4* dst) const {
    Mat4 r;
    createRotation(axis, angle, &r);
    multiply(*this, r, dst);
}

void Mat4::rotateX(float angle, Mat4* dst) const {
    Mat4 r;
    createRotationX(angle, &r);
    multiply(*this, r, dst);
}

void Mat4::rotateY(float angle, Mat4* dst) const {
    Mat4 r;
    createRotationY(angle, &r);
    multiply(*this, r, dst);
}

void Mat4::rotateZ(float angle, Mat4* dst) const {
    Mat4 r;
    createRotationZ(angle, &r);
    multiply(*this, r, dst);
}

void Mat4::scale(float xScale, float yScale, float zScale, Mat4* dst) const {
    Mat4 s;
    createScale(xScale, yScale, zScale, &s);
    multiply(*this, s, dst);
}

// The offset passes through the existing transform: on a matrix that scales by 2, translating x by
// 1 moves the result by 2.
void Mat4::translate(float x, float y, float z, Mat4* dst) const {
    Mat4 t;
    createTranslation(x, y, z, &t);
    multiply(*this, t, dst);
}

void Mat4::set(float m11, float m12, float m13, float m14, float m21, float m22, float m23, float m24, float m31,
               float m32, float m33, float m34, float m41, float m42, float m43, float m44) {
    // Arguments arrive by rows and are stored by columns, so m12 lands in m[4], and the
    // translation arguments m14, m24 and m34 land in m[12] to m[14].
    m[0] = m11;
    m[1] = m21;
    m[2] = m31;
    m[3] = m41;
    m[4] = m12;
    m[5] = m22;
    m[6] = m32;
    m[7] = m42;
    m[8] = m13;
    m[9] = m23;
    m[10] = m33;
    m[11] = m43;
    m[12] = m14;
    m[13] = m24;
    m[14] = m34;
    m[15] = m44;
}

// Copies without transposing, unlike the 16-argument form. A null pointer leaves the matrix as it
// was; otherwise 16 readable floats are needed.
void Mat4::set(const float* mat) {
    if (mat) std::memcpy(m, mat, sizeof(m));
}

Mat4 Mat4::getTransposed() const {
    Mat4 mat(*this);
    mat.transpose();
    return mat;
}

}  // namespace orvel

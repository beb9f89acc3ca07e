// Bone world transforms for the five transform modes, and the conversions between
// world, local and applied values. One thread at a time.
#include "editor-support/spine/Bone.h"

#include "editor-support/spine/MathUtil.h"
#include "editor-support/spine/Skeleton.h"

#include <cmath>

namespace spine {

// Builds each bone's world matrix and position from its parent's, then converts points and angles
// through the result. Local values are copied into the applied ones on each update, and the matrix
// is computed from those same inputs. Parents must be updated before their children, since a child
// reads the parent's matrix as it stands. Code that changes the world matrix directly leaves the
// applied values stale until updateAppliedTransform recovers them.
RTTI_IMPL(Bone, Updatable)

namespace {
// Below these the parent's matrix counts as degenerate.
constexpr float kDegenerateScale = 0.0001f;
constexpr float kDegenerateLength = 0.00001f;
}  // namespace

// Shared by all skeletons; a change shows in a bone only when its world transform is next
// computed.
bool Bone::s_yDown = false;

bool Bone::isYDown() { return s_yDown; }
void Bone::setYDown(bool yDown) { s_yDown = yDown; }

// Only the local values are set here. The world matrix stays at identity until the first update,
// and the parent's child list is not touched.
Bone::Bone(BoneData& data, Skeleton& skeleton, Bone* parent) : _data(data), _skeleton(skeleton), _parent(parent) {
    setToSetupPose();
}

Bone::~Bone() = default;

void Bone::setActive(bool active) {
    // A repeated call must not count the same bone twice.
    if (active == _active) return;
    _active = active;
    if (active) {
        // Tested first so that the count never drops below zero.
        if (_skeleton._inactiveBones) --_skeleton._inactiveBones;
    } else {
        ++_skeleton._inactiveBones;
    }
}

void Bone::update() { updateWorldTransform(_x, _y, _rotation, _scaleX, _scaleY, _shearX, _shearY); }

void Bone::updateWorldTransform() { updateWorldTransform(_x, _y, _rotation, _scaleX, _scaleY, _shearX, _shearY); }

// The values passed in become the applied ones while the local pose stays as it was, so a caller
// can pose the bone differently for one update without losing its local values.
void Bone::updateWorldTransform(float x, float y, float rotation, float scaleX, float scaleY, float shearX,
                                float shearY) {
    _ax = x, _ay = y, _arotation = rotation, _ascaleX = scaleX, _ascaleY = scaleY;
    _ashearX = shearX, _ashearY = shearY;
    _appliedValid = true;

    float sx = _skeleton.getScaleX();
    float sy = s_yDown ? -_skeleton.getScaleY() : _skeleton.getScaleY();

    Bone* parent = _parent;
    // A root takes the skeleton's scale and position directly. With rotation 90, unit scales and
    // no shear, rotationY is 180 and the matrix becomes a=0, b=-1, c=1, d=0; with y down, c turns
    // to -1.
    if (!parent) {
        float rotationY = rotation + 90 + shearY;
        _a = MathUtil::cosDeg(rotation + shearX) * scaleX * sx;
        _b = MathUtil::cosDeg(rotationY) * scaleY * sx;
        _c = MathUtil::sinDeg(rotation + shearX) * scaleX * sy;
        _d = MathUtil::sinDeg(rotationY) * scaleY * sy;
        _worldX = x * sx + _skeleton.getX();
        _worldY = y * sy + _skeleton.getY();
        return;
    }

    // Position goes through the full parent matrix in every mode. This has to come before the
    // switch, where some modes overwrite pa to pd.
    float pa = parent->_a, pb = parent->_b, pc = parent->_c, pd = parent->_d;
    _worldX = pa * x + pb * y + parent->_worldX;
    _worldY = pc * x + pd * y + parent->_worldY;

    switch (_data.getTransformMode()) {
        case TransformMode_Normal: {
            float rotationY = rotation + 90 + shearY;
            float la = MathUtil::cosDeg(rotation + shearX) * scaleX;
            float lb = MathUtil::cosDeg(rotationY) * scaleY;
            float lc = MathUtil::sinDeg(rotation + shearX) * scaleX;
            float ld = MathUtil::sinDeg(rotationY) * scaleY;
            _a = pa * la + pb * lc;
            _b = pa * lb + pb * ld;
            _c = pc * la + pd * lc;
            _d = pc * lb + pd * ld;
            // Returns instead of breaking: the parent's matrix already carries the skeleton scale,
            // and the lines after the switch would apply it a second time.
            return;
        }
        case TransformMode_OnlyTranslation: {
            float rotationY = rotation + 90 + shearY;
            _a = MathUtil::cosDeg(rotation + shearX) * scaleX;
            _b = MathUtil::cosDeg(rotationY) * scaleY;
            _c = MathUtil::sinDeg(rotation + shearX) * scaleX;
            _d = MathUtil::sinDeg(rotationY) * scaleY;
            break;
        }
        case TransformMode_NoRotationOrReflection: {
            float s = pa * pa + pc * pc;
            float prx;
            // s is a squared length here, so the limit means a parent x axis about 0.01 long.
            if (s > kDegenerateScale) {
                // The absolute value drops any reflection. pb is then stored without the minus
                // sign of a rotation matrix, which is why _a and _b subtract below. For a parent
                // turned 90 and scaled by 2, s is 1, pb 2, pd 0 and prx 90; an unrotated child
                // gets a=2, b=0, c=0, d=2, so the scale stays and the turn is gone.
                s = std::fabs(pa * pd - pb * pc) / s;
                pa /= sx;
                pc /= sy;
                pb = pc * s;
                pd = pa * s;
                prx = MathUtil::atan2Deg(pc, pa);
            } else {
                // The x axis has collapsed, so the parent's angle is taken from its y axis
                // instead.
                pa = 0;
                pc = 0;
                prx = 90 - MathUtil::atan2Deg(pd, pb);
            }
            float rx = rotation + shearX - prx;
            float ry = rotation + shearY - prx + 90;
            float la = MathUtil::cosDeg(rx) * scaleX;
            float lb = MathUtil::cosDeg(ry) * scaleY;
            float lc = MathUtil::sinDeg(rx) * scaleX;
            float ld = MathUtil::sinDeg(ry) * scaleY;
            _a = pa * la - pb * lc;
            _b = pa * lb - pb * ld;
            _c = pc * la + pd * lc;
            _d = pc * lb + pd * ld;
            break;
        }
        case TransformMode_NoScale:
        case TransformMode_NoScaleOrReflection: {
            float cos = MathUtil::cosDeg(rotation), sin = MathUtil::sinDeg(rotation);
            // Dividing out the skeleton scale keeps it from being normalised away; it is put back
            // after the switch.
            float za = (pa * cos + pb * sin) / sx;
            float zc = (pc * cos + pd * sin) / sy;
            float s = std::sqrt(za * za + zc * zc);
            // A near-zero axis is not inverted, which avoids a division by zero and leaves the
            // bone collapsed.
            if (s > kDegenerateLength) s = 1 / s;
            za *= s;
            zc *= s;
            s = std::sqrt(za * za + zc * zc);
            // A negative determinant alone doesn't prove that a bone is mirrored, as a skeleton
            // flipped on one axis makes it negative too. With sx=1, sy=-1 and a plain parent both
            // sides are true, so s keeps its sign.
            if (_data.getTransformMode() == TransformMode_NoScale && (pa * pd - pb * pc < 0) != ((sx < 0) != (sy < 0)))
                s = -s;
            float r = MathUtil::Pi / 2 + std::atan2(zc, za);
            float zb = std::cos(r) * s;
            float zd = std::sin(r) * s;
            float la = MathUtil::cosDeg(shearX) * scaleX;
            float lb = MathUtil::cosDeg(90 + shearY) * scaleY;
            float lc = MathUtil::sinDeg(shearX) * scaleX;
            float ld = MathUtil::sinDeg(90 + shearY) * scaleY;
            _a = za * la + zb * lc;
            _b = za * lb + zb * ld;
            _c = zc * la + zd * lc;
            _d = zc * lb + zd * ld;
            break;
        }
    }
    _a *= sx;
    _b *= sx;
    _c *= sy;
    _d *= sy;
}

// Applied and world values keep their old contents until the next update.
void Bone::setToSetupPose() {
    _x = _data.getX();
    _y = _data.getY();
    _rotation = _data.getRotation();
    _scaleX = _data.getScaleX();
    _scaleY = _data.getScaleY();
    _shearX = _data.getShearX();
    _shearY = _data.getShearY();
}

float Bone::getWorldRotationX() const { return MathUtil::atan2Deg(_c, _a); }
float Bone::getWorldRotationY() const { return MathUtil::atan2Deg(_d, _b); }
float Bone::getWorldScaleX() const { return std::sqrt(_a * _a + _c * _c); }
float Bone::getWorldScaleY() const { return std::sqrt(_b * _b + _d * _d); }

void Bone::worldToLocal(float worldX, float worldY, float& outLocalX, float& outLocalY) {
    // A zero determinant has no inverse, so the point maps to 0,0. With a=d=2, b=c=0 and the bone
    // at 10,0, world 14,6 gives local 2,3.
    float det = _a * _d - _b * _c;
    if (det == 0) {
        outLocalX = outLocalY = 0;
        return;
    }
    float invDet = 1 / det;
    float x = worldX - _worldX, y = worldY - _worldY;
    outLocalX = x * _d * invDet - y * _b * invDet;
    outLocalY = y * _a * invDet - x * _c * invDet;
}

void Bone::localToWorld(float localX, float localY, float& outWorldX, float& outWorldY) {
    outWorldX = localX * _a + localY * _b + _worldX;
    outWorldY = localX * _c + localY * _d + _worldY;
}

float Bone::worldToLocalRotation(float worldRotation) {
    float sin = MathUtil::sinDeg(worldRotation), cos = MathUtil::cosDeg(worldRotation);
    // The angle is first found relative to the bone's own axes; adding rotation minus x shear
    // makes it comparable with the local rotation. localToWorldRotation subtracts the same amount
    // first.
    return MathUtil::atan2Deg(_a * sin - _c * cos, _d * cos - _b * sin) + _rotation - _shearX;
}

float Bone::localToWorldRotation(float localRotation) {
    localRotation -= _rotation - _shearX;
    float sin = MathUtil::sinDeg(localRotation), cos = MathUtil::cosDeg(localRotation);
    return MathUtil::atan2Deg(cos * _c + sin * _d, cos * _a + sin * _b);
}

void Bone::rotateWorld(float degrees) {
    // Copies are needed because _a and _b are overwritten before _c and _d are computed from the
    // old values.
    float a = _a, b = _b, c = _c, d = _d;
    float cos = MathUtil::cosDeg(degrees), sin = MathUtil::sinDeg(degrees);
    _a = cos * a - sin * c;
    _b = cos * b - sin * d;
    _c = sin * a + cos * c;
    _d = sin * b + cos * d;
    _appliedValid = false;
}

float Bone::getWorldToLocalRotationX() {
    if (!_parent) return _arotation;
    Bone* p = _parent;
    return MathUtil::atan2Deg(p->_a * _c - p->_c * _a, p->_d * _a - p->_b * _c);
}

float Bone::getWorldToLocalRotationY() {
    if (!_parent) return _arotation;
    Bone* p = _parent;
    return MathUtil::atan2Deg(p->_a * _d - p->_c * _b, p->_d * _b - p->_b * _d);
}

void Bone::updateAppliedTransform() {
    _appliedValid = true;
    Bone* parent = _parent;
    if (!parent) {
        _ax = _worldX;
        _ay = _worldY;
        _arotation = MathUtil::atan2Deg(_c, _a);
        _ascaleX = std::sqrt(_a * _a + _c * _c);
        _ascaleY = std::sqrt(_b * _b + _d * _d);
        _ashearX = 0;
        _ashearY = MathUtil::atan2Deg(_a * _b + _c * _d, _a * _d - _b * _c);
        return;
    }
    float pa = parent->_a, pb = parent->_b, pc = parent->_c, pd = parent->_d;
    float det = pa * pd - pb * pc;
    // A parent without an inverse gives 0 here, so the applied position and scales come out as 0
    // rather than infinite.
    float pid = det != 0 ? 1 / det : 0;
    float dx = _worldX - parent->_worldX, dy = _worldY - parent->_worldY;
    _ax = dx * pd * pid - dy * pb * pid;
    _ay = dy * pa * pid - dx * pc * pid;
    float ia = pid * pd, id = pid * pa, ib = pid * pb, ic = pid * pc;
    float ra = ia * _a - ib * _c;
    float rb = ia * _b - ib * _d;
    float rc = id * _c - ic * _a;
    float rd = id * _d - ic * _b;
    // A matrix can't tell x shear from rotation, so all skew goes to y shear. The recovered values
    // may therefore differ from those that built it.
    _ashearX = 0;
    _ascaleX = std::sqrt(ra * ra + rc * rc);
    if (_ascaleX > kDegenerateScale) {
        float rdet = ra * rd - rb * rc;
        _ascaleY = rdet / _ascaleX;
        _ashearY = MathUtil::atan2Deg(ra * rb + rc * rd, rdet);
        _arotation = MathUtil::atan2Deg(rc, ra);
    } else {
        // With no usable x axis, the rotation comes from the y axis, which normally stands 90
        // degrees ahead.
        _ascaleX = 0;
        _ascaleY = std::sqrt(rb * rb + rd * rd);
        _ashearY = 0;
        _arotation = 90 - MathUtil::atan2Deg(rd, rb);
    }
}

}  // namespace spine

// Transform constraints in their four forms: absolute or relative, on world
// matrices or on applied local values. One thread at a time.
#include "editor-support/spine/TransformConstraint.h"

#include "editor-support/spine/Bone.h"
#include "editor-support/spine/MathUtil.h"
#include "editor-support/spine/Skeleton.h"

#include <cmath>

namespace spine {

// Moves a list of bones toward, or by, the transform of one target bone, weighted by mix values
// that the constructor copies from the setup data. Each apply() picks one of four routines from
// the data's local and relative flags. The world routines change the bones' world values in place
// and then clear _appliedValid. The local routines read applied values, refresh them first
// wherever that flag is false, and rebuild the bone through updateWorldTransform. That flag is
// what lets constraints of both kinds work on the same bone one after the other.
RTTI_IMPL(TransformConstraint, Updatable)

namespace {
// An axis no longer than this is left unscaled, because the absolute world form divides by its
// length.
constexpr float kMinScale = 0.00001f;

// Corrects by one turn at most, so that a mix takes the shorter way round: target at 170 degrees
// and bone at -170 differ by 340, which becomes -20.
float wrapRad(float r) {
    if (r > MathUtil::Pi) return r - MathUtil::Pi_2;
    if (r < -MathUtil::Pi) return r + MathUtil::Pi_2;
    return r;
}
}  // namespace

// Keeps a reference to data, which must therefore outlive the constraint. The mixes are copies, so
// setting them here leaves the setup data alone.
TransformConstraint::TransformConstraint(TransformConstraintData& data, Skeleton& skeleton)
    : _data(data),
      _target(nullptr),
      _rotateMix(data.getRotateMix()),
      _translateMix(data.getTranslateMix()),
      _scaleMix(data.getScaleMix()),
      _shearMix(data.getShearMix()) {
    Vector<BoneData*>& bones = data.getBones();
    for (size_t i = 0; i < bones.size(); ++i) {
        int index = bones[i]->getIndex();
        // A bone index outside the skeleton is dropped, so _bones can be shorter than the list in
        // the data.
        if (index >= 0 && size_t(index) < skeleton.getBones().size()) _bones.add(skeleton.getBones()[size_t(index)]);
    }
    if (data.getTarget()) _target = skeleton.findBone(data.getTarget()->getName());
}

TransformConstraint::~TransformConstraint() = default;

int TransformConstraint::getOrder() const { return int(_data.getOrder()); }

void TransformConstraint::update() { apply(); }

// The flags are read on each call, so a change to them in the data takes effect the next time.
void TransformConstraint::apply() {
    if (!_target) return;
    if (_data.isLocal()) {
        if (_data.isRelative()) {
            applyRelativeLocal();
        } else {
            applyAbsoluteLocal();
        }
    } else if (_data.isRelative()) {
        applyRelativeWorld();
    } else {
        applyAbsoluteWorld();
    }
}

// The steps run in a fixed order, rotation, translation, scale, shear, and each works on what the
// one before left in the bone.
void TransformConstraint::applyAbsoluteWorld() {
    Bone& target = *_target;
    float ta = target._a, tb = target._b, tc = target._c, td = target._d;
    // A determinant that is not positive, as in a mirrored target, flips the sign of the offset
    // angles, so that they turn with the target's handedness.
    float degRadReflect = ta * td - tb * tc > 0 ? MathUtil::DegRad : -MathUtil::DegRad;
    float offsetRotation = _data.getOffsetRotation() * degRadReflect;
    float offsetShearY = _data.getOffsetShearY() * degRadReflect;
    for (size_t i = 0; i < _bones.size(); ++i) {
        Bone& bone = *_bones[i];
        bool modified = false;
        if (_rotateMix != 0) {
            float a = bone._a, b = bone._b, c = bone._c, d = bone._d;
            // With the target at 90 degrees, the bone at 30, no offset and a mix of 0.5, the turn
            // is 30 and the bone ends at 60.
            float r = wrapRad(std::atan2(tc, ta) - std::atan2(c, a) + offsetRotation) * _rotateMix;
            float cos = std::cos(r), sin = std::sin(r);
            bone._a = cos * a - sin * c;
            bone._b = cos * b - sin * d;
            bone._c = sin * a + cos * c;
            bone._d = sin * b + cos * d;
            modified = true;
        }
        if (_translateMix != 0) {
            float tx, ty;
            // The offset is a point in the target's own space, so it follows the target's rotation
            // and scale.
            target.localToWorld(_data.getOffsetX(), _data.getOffsetY(), tx, ty);
            bone._worldX += (tx - bone._worldX) * _translateMix;
            bone._worldY += (ty - bone._worldY) * _translateMix;
            modified = true;
        }
        if (_scaleMix > 0) {
            float s = std::sqrt(bone._a * bone._a + bone._c * bone._c);
            if (s > kMinScale) {
                float ts = std::sqrt(ta * ta + tc * tc);
                // Here s changes from a length to a factor: length 2, target 3, no offset and a
                // mix of 0.5 give 2.5 / 2 = 1.25.
                s = (s + (ts - s + _data.getOffsetScaleX()) * _scaleMix) / s;
                bone._a *= s;
                bone._c *= s;
            }
            s = std::sqrt(bone._b * bone._b + bone._d * bone._d);
            if (s > kMinScale) {
                float ts = std::sqrt(tb * tb + td * td);
                s = (s + (ts - s + _data.getOffsetScaleY()) * _scaleMix) / s;
                bone._b *= s;
                bone._d *= s;
            }
            modified = true;
        }
        if (_shearMix > 0) {
            float b = bone._b, d = bone._d;
            float by = std::atan2(d, b);
            // Compares the angle between the target's two axes with the angle between the bone's.
            // Axes 90 degrees apart on the target and 70 on the bone give 20, of which a mix of
            // 0.5 adds 10.
            float r = wrapRad(std::atan2(td, tb) - std::atan2(tc, ta) - (by - std::atan2(bone._c, bone._a)));
            r = by + (r + offsetShearY) * _shearMix;
            // The length is measured before the axis is rewritten, so shear turns it without
            // scaling it.
            float s = std::sqrt(b * b + d * d);
            bone._b = std::cos(r) * s;
            bone._d = std::sin(r) * s;
            modified = true;
        }
        // The applied local values no longer match the world values, so the next local routine to
        // read this bone has to recompute them.
        if (modified) bone._appliedValid = false;
    }
}

// Adds the target's own rotation, position, scale and shear to the bone instead of closing the gap
// between the two.
void TransformConstraint::applyRelativeWorld() {
    Bone& target = *_target;
    float ta = target._a, tb = target._b, tc = target._c, td = target._d;
    float degRadReflect = ta * td - tb * tc > 0 ? MathUtil::DegRad : -MathUtil::DegRad;
    float offsetRotation = _data.getOffsetRotation() * degRadReflect;
    float offsetShearY = _data.getOffsetShearY() * degRadReflect;
    for (size_t i = 0; i < _bones.size(); ++i) {
        Bone& bone = *_bones[i];
        bool modified = false;
        if (_rotateMix != 0) {
            float a = bone._a, b = bone._b, c = bone._c, d = bone._d;
            // The bone's own angle plays no part: a target at 40 degrees with a mix of 0.5 turns
            // any bone by 20.
            float r = wrapRad(std::atan2(tc, ta) + offsetRotation) * _rotateMix;
            float cos = std::cos(r), sin = std::sin(r);
            bone._a = cos * a - sin * c;
            bone._b = cos * b - sin * d;
            bone._c = sin * a + cos * c;
            bone._d = sin * b + cos * d;
            modified = true;
        }
        if (_translateMix != 0) {
            float tx, ty;
            target.localToWorld(_data.getOffsetX(), _data.getOffsetY(), tx, ty);
            bone._worldX += tx * _translateMix;
            bone._worldY += ty * _translateMix;
            modified = true;
        }
        if (_scaleMix > 0) {
            // Scale counts as distance from 1: a target length of 1.5 with a mix of 0.5 multiplies
            // the axis by 1.25. Nothing is divided by the bone's length, so no minimum is needed.
            float s = (std::sqrt(ta * ta + tc * tc) - 1 + _data.getOffsetScaleX()) * _scaleMix + 1;
            bone._a *= s;
            bone._c *= s;
            s = (std::sqrt(tb * tb + td * td) - 1 + _data.getOffsetScaleY()) * _scaleMix + 1;
            bone._b *= s;
            bone._d *= s;
            modified = true;
        }
        if (_shearMix > 0) {
            float r = wrapRad(std::atan2(td, tb) - std::atan2(tc, ta));
            float b = bone._b, d = bone._d;
            // Taking off the right angle leaves only the target's skew: axes 100 degrees apart
            // with a mix of 0.5 add 5 degrees.
            r = std::atan2(d, b) + (r - MathUtil::Pi / 2 + offsetShearY) * _shearMix;
            float s = std::sqrt(b * b + d * d);
            bone._b = std::cos(r) * s;
            bone._d = std::sin(r) * s;
            modified = true;
        }
        if (modified) bone._appliedValid = false;
    }
}

void TransformConstraint::applyAbsoluteLocal() {
    Bone& target = *_target;
    // A world constraint may have changed the target since its applied values were last computed.
    if (!target._appliedValid) target.updateAppliedTransform();
    for (size_t i = 0; i < _bones.size(); ++i) {
        Bone& bone = *_bones[i];
        if (!bone._appliedValid) bone.updateAppliedTransform();
        float rotation = bone._arotation;
        if (_rotateMix != 0)
            rotation += MathUtil::wrap(target._arotation - rotation + _data.getOffsetRotation()) * _rotateMix;
        float x = bone._ax, y = bone._ay;
        if (_translateMix != 0) {
            x += (target._ax - x + _data.getOffsetX()) * _translateMix;
            y += (target._ay - y + _data.getOffsetY()) * _translateMix;
        }
        float scaleX = bone._ascaleX, scaleY = bone._ascaleY;
        if (_scaleMix != 0) {
            scaleX += (target._ascaleX - scaleX + _data.getOffsetScaleX()) * _scaleMix;
            scaleY += (target._ascaleY - scaleY + _data.getOffsetScaleY()) * _scaleMix;
        }
        float shearY = bone._ashearY;
        if (_shearMix != 0) shearY += MathUtil::wrap(target._ashearY - shearY + _data.getOffsetShearY()) * _shearMix;
        // X shear has no mix and passes through unchanged; the other values replace the bone's
        // pose in one call.
        bone.updateWorldTransform(x, y, rotation, scaleX, scaleY, bone._ashearX, shearY);
    }
}

void TransformConstraint::applyRelativeLocal() {
    Bone& target = *_target;
    if (!target._appliedValid) target.updateAppliedTransform();
    for (size_t i = 0; i < _bones.size(); ++i) {
        Bone& bone = *_bones[i];
        if (!bone._appliedValid) bone.updateAppliedTransform();
        float rotation = bone._arotation;
        // No wrap is needed, since the target's angle is added whole and no difference between two
        // angles is taken.
        if (_rotateMix != 0) rotation += (target._arotation + _data.getOffsetRotation()) * _rotateMix;
        float x = bone._ax, y = bone._ay;
        if (_translateMix != 0) {
            x += (target._ax + _data.getOffsetX()) * _translateMix;
            y += (target._ay + _data.getOffsetY()) * _translateMix;
        }
        float scaleX = bone._ascaleX, scaleY = bone._ascaleY;
        if (_scaleMix != 0) {
            // A target scale of 2 with a mix of 0.5 gives a factor of 1.5, so a bone scale of 3
            // becomes 4.5.
            scaleX *= ((target._ascaleX - 1 + _data.getOffsetScaleX()) * _scaleMix) + 1;
            scaleY *= ((target._ascaleY - 1 + _data.getOffsetScaleY()) * _scaleMix) + 1;
        }
        float shearY = bone._ashearY;
        if (_shearMix != 0) shearY += (target._ashearY + _data.getOffsetShearY()) * _shearMix;
        bone.updateWorldTransform(x, y, rotation, scaleX, scaleY, bone._ashearX, shearY);
    }
}

}  // namespace spine

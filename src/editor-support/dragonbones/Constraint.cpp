// One- and two-bone IK.
#include "editor-support/dragonbones/Constraint.h"

#include "editor-support/dragonbones/Armature.h"
#include "editor-support/dragonbones/ArmatureData.h"
#include "editor-support/dragonbones/Bone.h"
#include "editor-support/dragonbones/ConstraintData.h"
#include "editor-support/dragonbones/DragonBones.h"

#include <cmath>

namespace dragonBones {

// Turns a root bone, or a root bone and its child, in world space so that the chain points at or
// reaches for a target bone. init looks the bones up by name and does nothing once bound or when
// given null. update refreshes the chain's world matrices, then picks the solver by whether a
// child bone was found. Both solvers edit the decomposed global transform and write it back into
// the world matrix, which the bones' own update must then leave alone.
void IKConstraint::init(const ConstraintData* constraintData, Armature* armature) {
    if (_constraintData || !constraintData || !armature) return;
    _constraintData = constraintData;
    _armature = armature;
    _target = constraintData->target ? armature->getBone(constraintData->target->name) : nullptr;
    _root = constraintData->root ? armature->getBone(constraintData->root->name) : nullptr;
    _bone = constraintData->bone ? armature->getBone(constraintData->bone->name) : nullptr;
    if (constraintData->type == ConstraintType::IK) {
        const IKConstraintData* data = static_cast<const IKConstraintData*>(constraintData);
        _scaleEnabled = data->scaleEnabled;
        _bendPositive = data->bendPositive;
        _weight = data->weight;
    }
    if (_root) _root->_hasConstraint = true;
    armature->_addConstraint(this);
}

void IKConstraint::invalidUpdate() {
    if (_root) _root->invalidUpdate();
    if (_bone) _bone->invalidUpdate();
}

void IKConstraint::update() {
    if (!_root || !_target) return;
    // The root comes before the child, because the child's world matrix is built on its parent's.
    _root->updateByConstraint();
    if (_bone) {
        _bone->updateByConstraint();
        _computeB();
    } else {
        _computeA();
    }
    // The rewritten world matrices stand; the bones' own update only marks their children.
    _root->invalidUpdate();
    _root->_localDirty = false;
    if (_bone) {
        _bone->invalidUpdate();
        _bone->_localDirty = false;
    }
}

void IKConstraint::_computeA() {
    _target->updateGlobalTransform();
    _root->updateGlobalTransform();
    const Transform& targetGlobal = _target->global;
    Transform& global = _root->global;
    float radian = std::atan2(targetGlobal.y - global.y, targetGlobal.x - global.x);
    // A negative x scale makes the bone point against its rotation angle, so half a turn is added
    // to aim its visible end.
    if (global.scaleX < 0.0f) radian += PI;
    // The weight scales the remaining turn, not the final angle: from rotation 0 towards 1.0
    // radian, weight 0.25 gives 0.25.
    global.rotation += Transform::normalizeRadian(radian - global.rotation) * _weight;
    global.toMatrix(_root->globalTransformMatrix);
    _root->_globalDirty = false;
}

void IKConstraint::_computeB() {
    _target->updateGlobalTransform();
    _root->updateGlobalTransform();
    _bone->updateGlobalTransform();
    const float boneLength = _bone->getBoneData()->length;
    Bone* parent = _root;
    const Transform& targetGlobal = _target->global;
    Transform& parentGlobal = parent->global;
    Transform& global = _bone->global;
    const Matrix& matrix = _bone->globalTransformMatrix;

    // The matrix's x axis carries the world scale, so a bone of length 50 drawn at x scale 2
    // counts as 100 long.
    const float x = matrix.a * boneLength, y = matrix.b * boneLength;
    const float lLL = x * x + y * y;
    const float lL = std::sqrt(lLL);  // the child's world length
    float dX = global.x - parentGlobal.x, dY = global.y - parentGlobal.y;
    const float lPP = dX * dX + dY * dY;
    const float lP = std::sqrt(lPP);  // root to child
    const float rawRadian = global.rotation;
    const float rawParentRadian = parentGlobal.rotation;
    const float rawRadianA = std::atan2(dY, dX);
    dX = targetGlobal.x - parentGlobal.x;
    dY = targetGlobal.y - parentGlobal.y;
    const float lTT = dX * dX + dY * dY;
    const float lT = std::sqrt(lTT);  // root to target

    float radianA = 0.0f;
    // The last test also keeps lT out of the divisions below.
    if (lL + lP <= lT || lT + lL <= lP || lT + lP <= lL || lT == 0.0f) {
        // No triangle: the chain points at the target (folded back when the target is too close).
        radianA = std::atan2(dY, dX);
        // With lengths 2 (root) and 5 (child) and the target 1 away, the root turns its back on
        // the target and the child reaches 3 back to it. If the root is the longer one, it keeps
        // facing the target and only the child folds.
        if (!(lL + lP <= lT) && lP < lL) radianA += PI;
    } else {
        // h is where the elbow's perpendicular meets the root-target line, and r is the elbow's
        // height, both as fractions of lT. For lP 3, lL 4, lT 5: h = 18 / 50 = 0.36 and r = 2.4 /
        // 5 = 0.48, so with the root at the origin and the target at (5, 0) the elbow is at (1.8,
        // 2.4) or (1.8, -2.4).
        const float h = (lPP - lLL + lTT) / (2.0f * lTT);
        const float r = std::sqrt(std::max(0.0f, lPP - h * h * lTT)) / lT;
        const float hX = parentGlobal.x + dX * h, hY = parentGlobal.y + dY * h;
        const float rX = -dY * r, rY = dX * r;
        // In a mirrored space (a mirrored parent, or a mirroring armature flip) the bend turns over.
        bool isMirrored = false;
        if (Bone* parentParent = parent->getParent()) {
            isMirrored = parentParent->globalTransformMatrix.isMirrored();
        } else {
            const bool flipX = _armature->getFlipX();
            const bool flipY = _armature->getFlipY() == DragonBones::yDown;
            isMirrored = flipX != flipY;
        }
        float elbowX, elbowY;
        if (isMirrored != _bendPositive) {
            elbowX = hX - rX;
            elbowY = hY - rY;
        } else {
            elbowX = hX + rX;
            elbowY = hY + rY;
        }
        radianA = std::atan2(elbowY - parentGlobal.y, elbowX - parentGlobal.x);
    }

    // Measured from the root-to-child direction, not from the root's own rotation, since the child
    // need not lie on the root's x axis.
    const float deltaA = Transform::normalizeRadian(radianA - rawRadianA) * _weight;
    parentGlobal.rotation = rawParentRadian + deltaA;
    parentGlobal.toMatrix(parent->globalTransformMatrix);
    parent->_globalDirty = false;

    const float currentRadianA = rawRadianA + deltaA;
    // The child keeps its distance lP from the root and rides the arc by deltaA. Its new position
    // must be set before radianB, which aims from there.
    global.x = parentGlobal.x + std::cos(currentRadianA) * lP;
    global.y = parentGlobal.y + std::sin(currentRadianA) * lP;
    float radianB = std::atan2(targetGlobal.y - global.y, targetGlobal.x - global.x);
    if (global.scaleX < 0.0f) radianB += PI;
    // The child first turns with the root, then towards the target by the weight.
    const float carried = rawRadian + deltaA;
    global.rotation = carried + Transform::normalizeRadian(radianB - carried) * _weight;
    global.toMatrix(_bone->globalTransformMatrix);
    _bone->_globalDirty = false;
}

}  // namespace dragonBones

// Setup data of a transform constraint: bones that copy (part of) a target bone's
// transform, with offsets and mixes. Belongs to SkeletonData. One thread at a time.
#pragma once

#include "editor-support/spine/ConstraintData.h"
#include "editor-support/spine/Vector.h"

namespace spine {

// Stores the settings that TransformConstraint works from; the setters keep values as given,
// without range checks. The constraint resolves the bones and target and copies the mixes in its
// constructor, so later changes to those do not reach an existing constraint. Offsets and flags
// are read through its reference on every apply and do take effect.
class BoneData;

class TransformConstraintData : public ConstraintData {
    RTTI_DECL
public:
    explicit TransformConstraintData(const String& name) : ConstraintData(name) {}
    ~TransformConstraintData() override;

    // Filled through the returned reference. Entries must not be null, because the constraint's
    // constructor reads each one's index.
    Vector<BoneData*>& getBones() { return _bones; }
    BoneData* getTarget() const { return _target; }
    void setTarget(BoneData* target) { _target = target; }
    float getRotateMix() const { return _rotateMix; }
    void setRotateMix(float v) { _rotateMix = v; }
    float getTranslateMix() const { return _translateMix; }
    void setTranslateMix(float v) { _translateMix = v; }
    float getScaleMix() const { return _scaleMix; }
    void setScaleMix(float v) { _scaleMix = v; }
    float getShearMix() const { return _shearMix; }
    void setShearMix(float v) { _shearMix = v; }
    // In degrees: the world forms convert it to radians, the local forms add it directly to the
    // applied rotation.
    float getOffsetRotation() const { return _offsetRotation; }
    void setOffsetRotation(float v) { _offsetRotation = v; }
    float getOffsetX() const { return _offsetX; }
    void setOffsetX(float v) { _offsetX = v; }
    float getOffsetY() const { return _offsetY; }
    void setOffsetY(float v) { _offsetY = v; }
    // Added to the target's scale, not multiplied, so 0 is neutral.
    float getOffsetScaleX() const { return _offsetScaleX; }
    void setOffsetScaleX(float v) { _offsetScaleX = v; }
    float getOffsetScaleY() const { return _offsetScaleY; }
    void setOffsetScaleY(float v) { _offsetScaleY = v; }
    float getOffsetShearY() const { return _offsetShearY; }
    void setOffsetShearY(float v) { _offsetShearY = v; }
    bool isRelative() const { return _relative; }
    void setRelative(bool v) { _relative = v; }
    bool isLocal() const { return _local; }
    void setLocal(bool v) { _local = v; }

private:
    Vector<BoneData*> _bones;
    BoneData* _target = nullptr;
    float _rotateMix = 1, _translateMix = 1, _scaleMix = 1, _shearMix = 1;
    float _offsetRotation = 0, _offsetX = 0, _offsetY = 0, _offsetScaleX = 0, _offsetScaleY = 0, _offsetShearY = 0;
    // With both flags false the absolute world form is used.
    bool _relative = false, _local = false;
};

}  // namespace spine

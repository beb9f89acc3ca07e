// Transform constraint of a skeleton instance: bones take (part of) a target bone's
// rotation, position, scale and shear, in world or local space, absolute or relative.
// One thread at a time.
#pragma once

#include "editor-support/spine/TransformConstraintData.h"
#include "editor-support/spine/Updatable.h"
#include "editor-support/spine/Vector.h"

namespace spine {

class Bone;
class Skeleton;

class TransformConstraint : public Updatable {
    RTTI_DECL
public:
    TransformConstraint(TransformConstraintData& data, Skeleton& skeleton);
    ~TransformConstraint() override;

    // Does nothing without a target.
    void apply();
    void update() override;
    int getOrder() const;

    TransformConstraintData& getData() { return _data; }
    Vector<Bone*>& getBones() { return _bones; }
    Bone* getTarget() const { return _target; }
    void setTarget(Bone* target) { _target = target; }
    float getRotateMix() const { return _rotateMix; }
    void setRotateMix(float v) { _rotateMix = v; }
    float getTranslateMix() const { return _translateMix; }
    void setTranslateMix(float v) { _translateMix = v; }
    float getScaleMix() const { return _scaleMix; }
    void setScaleMix(float v) { _scaleMix = v; }
    float getShearMix() const { return _shearMix; }
    void setShearMix(float v) { _shearMix = v; }

    bool isActive() override { return _active; }
    void setActive(bool active) override { _active = active; }

private:
    friend class Skeleton;
    void applyAbsoluteWorld();
    void applyRelativeWorld();
    void applyAbsoluteLocal();
    void applyRelativeLocal();

    TransformConstraintData& _data;
    Vector<Bone*> _bones;
    Bone* _target;
    float _rotateMix, _translateMix, _scaleMix, _shearMix;
    bool _active = false;
};

}  // namespace spine

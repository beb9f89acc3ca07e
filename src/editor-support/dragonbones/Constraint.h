// Constraint and IKConstraint: a bone (or a two-bone chain) rotated towards a
// target bone, run inside the update of the chain's root bone. Main thread only.
#pragma once

#include "editor-support/dragonbones/BaseObject.h"

namespace dragonBones {

class Armature;
class Bone;
class ConstraintData;

class Constraint : public BaseObject {
public:
    virtual void init(const ConstraintData* constraintData, Armature* armature) = 0;
    virtual void update() = 0;
    virtual void invalidUpdate() = 0;
    const ConstraintData* getConstraintData() const { return _constraintData; }
    Bone* getRoot() const { return _root; }

    const ConstraintData* _constraintData = nullptr;
    Armature* _armature = nullptr;
    Bone* _target = nullptr;
    Bone* _root = nullptr;
    Bone* _bone = nullptr;

protected:
    void onClear() override {
        _constraintData = nullptr;
        _armature = nullptr;
        _target = nullptr;
        _root = nullptr;
        _bone = nullptr;
    }
};

class IKConstraint : public Constraint {
    DRAGONBONES_POOLED(IKConstraint)

public:
    void init(const ConstraintData* constraintData, Armature* armature) override;
    void update() override;
    void invalidUpdate() override;

    bool _scaleEnabled;
    bool _bendPositive;
    float _weight;

protected:
    IKConstraint() { onClear(); }
    void onClear() override {
        Constraint::onClear();
        _scaleEnabled = false;
        _bendPositive = false;
        _weight = 1.0f;
    }

private:
    void _computeA();
    void _computeB();
};

}  // namespace dragonBones

// IK constraint of a skeleton instance: turns one bone, or a parent and child pair,
// so the chain's end reaches the target bone. One thread at a time.
#pragma once

#include "editor-support/spine/IkConstraintData.h"
#include "editor-support/spine/Updatable.h"
#include "editor-support/spine/Vector.h"

namespace spine {

class Bone;
class Skeleton;

class IkConstraint : public Updatable {
    RTTI_DECL
public:
    IkConstraint(IkConstraintData& data, Skeleton& skeleton);
    ~IkConstraint() override;

    // One bone: aim its x axis at the target.
    static void apply(Bone& bone, float targetX, float targetY, bool compress, bool stretch, bool uniform, float alpha);
    // Parent and child: bend the pair so the child's tip reaches the target.
    static void apply(Bone& parent, Bone& child, float targetX, float targetY, int bendDirection, bool stretch,
                      float softness, float alpha);

    // Does nothing without a target or bones.
    void apply();
    void update() override;
    int getOrder() const;

    IkConstraintData& getData() { return _data; }
    Vector<Bone*>& getBones() { return _bones; }
    Bone* getTarget() const { return _target; }
    void setTarget(Bone* target) { _target = target; }
    int getBendDirection() const { return _bendDirection; }
    void setBendDirection(int v) { _bendDirection = v; }
    bool getCompress() const { return _compress; }
    void setCompress(bool v) { _compress = v; }
    bool getStretch() const { return _stretch; }
    void setStretch(bool v) { _stretch = v; }
    float getMix() const { return _mix; }
    void setMix(float v) { _mix = v; }
    float getSoftness() const { return _softness; }
    void setSoftness(float v) { _softness = v; }

    bool isActive() override { return _active; }
    void setActive(bool active) override { _active = active; }

private:
    friend class Skeleton;

    IkConstraintData& _data;
    Vector<Bone*> _bones;
    Bone* _target;
    int _bendDirection;
    bool _compress, _stretch;
    float _mix, _softness;
    bool _active = false;
};

}  // namespace spine

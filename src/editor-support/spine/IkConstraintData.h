// Setup data of an IK constraint: one or two bones reaching for a target bone.
// Belongs to SkeletonData. One thread at a time.
#pragma once

#include "editor-support/spine/ConstraintData.h"
#include "editor-support/spine/Vector.h"

namespace spine {

// Keeps the setup values of an IK constraint, which IkConstraintTimeline blends from under the
// setup blend and returns to before its first key.
class BoneData;

class IkConstraintData : public ConstraintData {
    RTTI_DECL
public:
    explicit IkConstraintData(const String& name) : ConstraintData(name) {}
    ~IkConstraintData() override;

    Vector<BoneData*>& getBones() { return _bones; }
    BoneData* getTarget() const { return _target; }
    void setTarget(BoneData* target) { _target = target; }
    int getBendDirection() const { return _bendDirection; }
    void setBendDirection(int v) { _bendDirection = v; }
    bool getCompress() const { return _compress; }
    void setCompress(bool v) { _compress = v; }
    bool getStretch() const { return _stretch; }
    void setStretch(bool v) { _stretch = v; }
    bool getUniform() const { return _uniform; }
    void setUniform(bool v) { _uniform = v; }
    float getMix() const { return _mix; }
    void setMix(float v) { _mix = v; }
    float getSoftness() const { return _softness; }
    void setSoftness(float v) { _softness = v; }

private:
    Vector<BoneData*> _bones;
    // Null until a target is set, and an IkConstraint without a target does nothing when applied.
    BoneData* _target = nullptr;
    // The timeline copies this and the two switches whole, since a direction or a flag can't be
    // scaled by alpha.
    int _bendDirection = 1;
    bool _compress = false, _stretch = false, _uniform = false;
    // Both blend: with mix 1 here, a keyed 0 and alpha 0.25, the timeline sets 0.75.
    float _mix = 1, _softness = 0;
};

}  // namespace spine

// Constraint records: the IK constraint (one bone, or a two-bone chain whose root is
// the bone's parent). Main thread only.
#pragma once

#include "editor-support/dragonbones/BaseObject.h"
#include "editor-support/dragonbones/DragonBonesCommon.h"

#include <string>

namespace dragonBones {

class BoneData;

class ConstraintData : public BaseObject {
public:
    int order;
    std::string name;
    ConstraintType type;
    const BoneData* target;
    const BoneData* root;  // the bone that rotates first (the chain's parent for two bones)
    const BoneData* bone;  // the chain's child; null for one-bone IK

protected:
    void onClear() override {
        order = 0;
        name.clear();
        type = ConstraintType::IK;
        target = nullptr;
        root = nullptr;
        bone = nullptr;
    }
};

class IKConstraintData : public ConstraintData {
    DRAGONBONES_POOLED(IKConstraintData)

public:
    bool scaleEnabled;
    bool bendPositive;
    float weight;

protected:
    IKConstraintData() { onClear(); }
    void onClear() override {
        ConstraintData::onClear();
        type = ConstraintType::IK;
        scaleEnabled = false;
        bendPositive = false;
        weight = 1.0f;
    }
};

}  // namespace dragonBones

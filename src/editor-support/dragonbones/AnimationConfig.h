// AnimationConfig: the settings of one play call (layer, group, fades, play times,
// bone mask ...). Main thread only.
#pragma once

#include "editor-support/dragonbones/BaseObject.h"
#include "editor-support/dragonbones/DragonBonesCommon.h"

#include <string>
#include <vector>

namespace dragonBones {

class Armature;

class AnimationConfig : public BaseObject {
    DRAGONBONES_POOLED(AnimationConfig)

public:
    bool pauseFadeOut;
    AnimationFadeOutMode fadeOutMode;
    float fadeOutTime;
    bool actionEnabled;
    bool additiveBlending;
    bool displayControl;
    bool pauseFadeIn;
    bool resetToPose;
    int playTimes;  // -1: from the data
    int layer;
    float position;   // seconds
    float duration;   // -1: the whole animation
    float timeScale;  // -100: 1 / the animation's scale
    float weight;
    float fadeInTime;       // -1: the data's fade-in time
    float autoFadeOutTime;  // -1: never
    std::string name;       // state name; empty: the animation's name
    std::string animation;
    std::string group;
    std::vector<std::string> boneMask;

    // Back to the defaults of a play call.
    void clear() { onClear(); }
    void copyFrom(const AnimationConfig& value);
    bool containsBoneMask(const std::string& boneName) const;
    // Adds a bone (and, when recursive, its descendants) of the armature to the mask.
    void addBoneMask(const Armature* armature, const std::string& boneName, bool recursive = true);
    // Removes them; with an empty mask, fills it with every bone outside that subtree first.
    void removeBoneMask(const Armature* armature, const std::string& boneName, bool recursive = true);

protected:
    AnimationConfig() { onClear(); }
    void onClear() override;
};

}  // namespace dragonBones

// Play configuration defaults and bone masks.
#include "editor-support/dragonbones/AnimationConfig.h"

#include "editor-support/dragonbones/Armature.h"
#include "editor-support/dragonbones/Bone.h"

#include <algorithm>

namespace dragonBones {

// The constructor and clear() run this too, so a new, pooled or reused config starts out alike.
// Negative values mark settings left open: AnimationState::init then takes the play times, fade-in
// time and length from the animation's data, and a timeScale of -100 makes it derive the speed
// from the data's scale.
void AnimationConfig::onClear() {
    pauseFadeOut = true;
    fadeOutMode = AnimationFadeOutMode::All;
    fadeOutTime = -1.0f;
    actionEnabled = true;
    additiveBlending = false;
    displayControl = true;
    pauseFadeIn = true;
    resetToPose = true;
    playTimes = -1;
    layer = 0;
    position = 0.0f;
    duration = -1.0f;
    timeScale = -100.0f;
    weight = 1.0f;
    fadeInTime = -1.0f;
    autoFadeOutTime = -1.0f;
    name.clear();
    animation.clear();
    group.clear();
    boneMask.clear();
}

// Copies field by field, mask included. A setting added to the class must be added here and in
// onClear as well, or a copy keeps its earlier value.
void AnimationConfig::copyFrom(const AnimationConfig& value) {
    pauseFadeOut = value.pauseFadeOut;
    fadeOutMode = value.fadeOutMode;
    fadeOutTime = value.fadeOutTime;
    actionEnabled = value.actionEnabled;
    additiveBlending = value.additiveBlending;
    displayControl = value.displayControl;
    pauseFadeIn = value.pauseFadeIn;
    resetToPose = value.resetToPose;
    playTimes = value.playTimes;
    layer = value.layer;
    position = value.position;
    duration = value.duration;
    timeScale = value.timeScale;
    weight = value.weight;
    fadeInTime = value.fadeInTime;
    autoFadeOutTime = value.autoFadeOutTime;
    name = value.name;
    animation = value.animation;
    group = value.group;
    boneMask = value.boneMask;
}

// An empty mask restricts nothing, so it accepts every name, even one that no bone has.
bool AnimationConfig::containsBoneMask(const std::string& boneName) const {
    return boneMask.empty() || std::find(boneMask.begin(), boneMask.end(), boneName) != boneMask.end();
}

// An unknown bone leaves the mask as it was. The first name added to an empty mask narrows it from
// every bone to that bone and, when recursive, its descendants. The searches before each push keep
// names unique.
void AnimationConfig::addBoneMask(const Armature* armature, const std::string& boneName, bool recursive) {
    if (!armature) return;
    const Bone* current = armature->getBone(boneName);
    if (!current) return;
    if (std::find(boneMask.begin(), boneMask.end(), boneName) == boneMask.end()) boneMask.push_back(boneName);
    if (!recursive) return;
    for (const Bone* bone : armature->getBones()) {
        if (current->contains(bone) && std::find(boneMask.begin(), boneMask.end(), bone->getName()) == boneMask.end()) {
            boneMask.push_back(bone->getName());
        }
    }
}

void AnimationConfig::removeBoneMask(const Armature* armature, const std::string& boneName, bool recursive) {
    if (!armature) return;
    auto erase = [this](const std::string& name) {
        boneMask.erase(std::remove(boneMask.begin(), boneMask.end(), name), boneMask.end());
    };
    // The name is erased before the bone is looked up, so a name the armature does not know can
    // still be removed; only the subtree work needs the bone itself.
    erase(boneName);
    const Bone* current = armature->getBone(boneName);
    if (!current || !recursive) return;
    if (!boneMask.empty()) {
        for (const Bone* bone : armature->getBones()) {
            if (current->contains(bone)) erase(bone->getName());
        }
        return;
    }
    // An empty mask means every bone: keep all but this subtree.
    for (const Bone* bone : armature->getBones()) {
        if (bone != current && !current->contains(bone)) boneMask.push_back(bone->getName());
    }
}

}  // namespace dragonBones

// Animation: an armature's animation controller: its states (sorted by layer,
// highest first), play and fade calls, and the per-update blending of the states.
// Main thread only.
#pragma once

#include "editor-support/dragonbones/BaseObject.h"
#include "editor-support/dragonbones/DragonBonesCommon.h"

#include <map>
#include <string>
#include <vector>

namespace dragonBones {

class AnimationConfig;
class AnimationData;
class AnimationState;
class Armature;

class Animation : public BaseObject {
    DRAGONBONES_POOLED(Animation)

public:
    float timeScale;

    void init(Armature* armature);
    void advanceTime(float passedTime);
    // Returns every state to the pool and forgets the last state.
    void reset();
    // Stops one state by name; an empty name stops every state.
    void stop(const std::string& animationName);
    AnimationState* playConfig(AnimationConfig* animationConfig);
    AnimationState* play(const std::string& animationName = "", int playTimes = -1);
    AnimationState* fadeIn(const std::string& animationName, float fadeInTime = -1.0f, int playTimes = -1,
                           int layer = 0, const std::string& group = "",
                           AnimationFadeOutMode fadeOutMode = AnimationFadeOutMode::SameLayerAndGroup);
    AnimationState* gotoAndPlayByTime(const std::string& animationName, float time = 0.0f, int playTimes = -1);
    AnimationState* gotoAndPlayByFrame(const std::string& animationName, unsigned frame = 0, int playTimes = -1);
    AnimationState* gotoAndPlayByProgress(const std::string& animationName, float progress = 0.0f, int playTimes = -1);
    AnimationState* gotoAndStopByTime(const std::string& animationName, float time = 0.0f);
    AnimationState* gotoAndStopByFrame(const std::string& animationName, unsigned frame = 0);
    AnimationState* gotoAndStopByProgress(const std::string& animationName, float progress = 0.0f);
    // The most recently added state of that name.
    AnimationState* getState(const std::string& animationName) const;
    bool hasAnimation(const std::string& animationName) const;
    const std::vector<AnimationState*>& getStates() const { return _animationStates; }
    bool isPlaying() const;
    bool isCompleted() const;
    const std::string& getLastAnimationName() const;
    const std::vector<std::string>& getAnimationNames() const { return _animationNames; }
    const std::map<std::string, AnimationData*>& getAnimations() const { return _animations; }
    void setAnimations(const std::map<std::string, AnimationData*>& value);
    // The configuration the next play call starts from, reset to its defaults.
    AnimationConfig* getAnimationConfig();
    AnimationState* getLastAnimationState() const { return _lastAnimationState; }

    bool _animationDirty;
    float _inheritTimeScale;
    Armature* _armature = nullptr;

protected:
    Animation() { onClear(); }
    void onClear() override;

private:
    void _fadeOut(AnimationConfig* animationConfig);

    std::vector<std::string> _animationNames;
    std::vector<AnimationState*> _animationStates;
    std::map<std::string, AnimationData*> _animations;
    AnimationConfig* _animationConfig = nullptr;
    AnimationState* _lastAnimationState = nullptr;
    bool _startingSubAnimations = false;
};

}  // namespace dragonBones

// AnimationState: one playing animation of an armature: its time, fading, layer,
// group, weight, bone mask, and the timeline states that drive bones, slots,
// constraints and child states. Main thread only.
#pragma once

#include "editor-support/dragonbones/BaseObject.h"
#include "editor-support/dragonbones/DragonBonesCommon.h"
#include "editor-support/dragonbones/Transform.h"

#include <string>
#include <vector>

namespace dragonBones {

class ActionTimelineState;
class AnimationConfig;
class AnimationData;
class Armature;
class Bone;
class Surface;
class TimelineState;
class ZOrderTimelineState;

// The pose a state computes for one bone before blending.
class BonePose : public BaseObject {
    DRAGONBONES_POOLED(BonePose)

public:
    Transform current;
    Transform delta;
    Transform result;

protected:
    BonePose() { onClear(); }
    void onClear() override {
        current.identity();
        delta.identity();
        result.identity();
    }
};

class AnimationState : public BaseObject {
    DRAGONBONES_POOLED(AnimationState)

public:
    bool actionEnabled;
    bool additiveBlending;
    bool displayControl;
    bool resetToPose;
    unsigned playTimes;  // 0: loop forever
    int layer;
    float timeScale;
    float weight;
    float autoFadeOutTime;  // < 0: never fade out on completion
    float fadeTotalTime;
    std::string name;
    std::string group;

    void init(Armature* armature, AnimationData* animationData, AnimationConfig* animationConfig);
    void advanceTime(float passedTime, float cacheFrameRate);
    void play() { _playheadState = 3; }
    void stop() { _playheadState &= 1; }
    void fadeOut(float fadeOutTime, bool pausePlayhead = true);
    bool containsBoneMask(const std::string& boneName) const;
    void addBoneMask(const std::string& boneName, bool recursive = true);
    void removeBoneMask(const std::string& boneName, bool recursive = true);
    void removeAllBoneMask();

    bool isFadeIn() const { return _fadeState < 0; }
    bool isFadeOut() const { return _fadeState > 0; }
    bool isFadeComplete() const { return _fadeState == 0; }
    bool isPlaying() const;
    bool isCompleted() const;
    unsigned getCurrentPlayTimes() const;
    float getTotalTime() const { return _duration; }
    float getCurrentTime() const;
    // Seeks within the current loop; every timeline reloads its key frame.
    void setCurrentTime(float value);
    const std::string& getName() const { return name; }
    AnimationData* getAnimationData() const { return _animationData; }
    AnimationState* getParent() const { return _parent; }

    // Internal state shared with the animation and the timelines.
    int _playheadState;  // bit 1: playing (play/stop), bit 0: not held by a fade-in
    int _fadeState;      // -1 fading in, 0 faded in, 1 fading out
    int _subFadeState;   // -1 fade just started, 0 fading, 1 fade done
    float _position;
    float _duration;
    float _fadeProgress;
    float _weightResult;
    std::vector<std::string> _boneMask;
    AnimationData* _animationData = nullptr;
    Armature* _armature = nullptr;
    ActionTimelineState* _actionTimeline = nullptr;
    AnimationState* _parent = nullptr;  // set for the child states of sub-animation timelines

protected:
    AnimationState() { onClear(); }
    void onClear() override;

private:
    struct BoneEntry {
        Bone* bone;
        BonePose* pose;
        std::vector<TimelineState*> timelines;
        bool isPose;  // holds the setup pose while the state fades in
    };

    void _updateTimelines();
    void _clearTimelines();
    void _advanceFadeTime(float passedTime);
    void _blendBone(BoneEntry& entry, bool isDirty);
    bool _isBoneIncluded(const std::string& boneName) const;

    int _timelineDirty;  // 2: build the timelines, 1: rebuild after a bone mask change
    float _fadeTime;
    float _time;
    std::vector<BoneEntry> _boneEntries;
    std::vector<TimelineState*> _surfaceTimelines;
    std::vector<TimelineState*> _slotTimelines;
    std::vector<TimelineState*> _constraintTimelines;
    std::vector<TimelineState*> _animationTimelines;
    std::vector<TimelineState*> _poseTimelines;  // also in the slot and constraint lists
    ZOrderTimelineState* _zOrderTimeline = nullptr;
};

}  // namespace dragonBones

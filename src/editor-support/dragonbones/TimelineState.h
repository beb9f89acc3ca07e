// Timeline states: what an animation state runs per timeline of its animation
// (actions and events, draw order, bone translate/rotate/scale, surfaces, slot
// display/colour/deform, IK, sub-animations): time mapping, key frame lookup and
// tweening over the data's binary layout. Main thread only.
#pragma once

#include "editor-support/dragonbones/BaseObject.h"
#include "editor-support/dragonbones/DragonBonesCommon.h"
#include "editor-support/dragonbones/Geometry.h"

#include <cstdint>
#include <vector>

namespace dragonBones {

class AnimationData;
class AnimationState;
class Armature;
class Bone;
class BonePose;
class Constraint;
class DragonBonesData;
class Slot;
class Surface;
class TimelineData;
class Transform;

class TimelineState : public BaseObject {
public:
    int playState;  // -1: not started, 0: playing, 1: complete
    int currentPlayTimes;
    float currentTime;

    void init(Armature* armature, AnimationState* animationState, const TimelineData* timelineData);
    // Moves to the state's time; returns whether the timeline's time changed.
    virtual bool update(float passedTime);
    // Reloads the key frame at the next update.
    void invalidate() { _frameIndex = -1; }

    // Tween curves of the format (progress 0..1 to eased progress).
    static float getEasingValue(TweenType tweenType, float progress, float easing);
    static float getEasingCurveValue(float progress, const int16_t* samples, unsigned count);

protected:
    enum class TweenState { None, Once, Always };

    void onClear() override;
    virtual void _onArriveAtFrame() = 0;
    virtual void _onUpdateFrame() = 0;
    bool _setCurrentTime(float passedTime);
    // Index in the frame-int or frame-float array of key frame `frameIndex`'s values.
    unsigned _valueOffset(unsigned valuesPerFrame, int frameIndex) const;
    bool _isFading() const;

    TweenState _tweenState;
    float _frameRate;
    float _frameRateR;
    float _position;
    float _duration;
    float _timeScale;
    float _timeOffset;
    unsigned _timelineOffset;
    unsigned _frameValueOffset;
    unsigned _frameCount;
    unsigned _frameOffset;  // index in frameArray of the current key frame's record
    int _frameIndex;
    const DragonBonesData* _dragonBonesData;
    const AnimationData* _animationData;
    const TimelineData* _timelineData;
    Armature* _armature;
    AnimationState* _animationState;
    TimelineState* _actionTimeline;
    const int16_t* _frameIntArray;
    const float* _frameFloatArray;
    const int16_t* _frameArray;
    const uint16_t* _timelineArray;
    const unsigned* _frameIndices;
};

class TweenTimelineState : public TimelineState {
protected:
    void onClear() override;
    void _onArriveAtFrame() override;
    void _onUpdateFrame() override;

    TweenType _tweenType;
    unsigned _curveCount;
    float _framePosition;
    float _frameDurationR;
    float _tweenProgress;
    float _tweenEasing;
};

// Plays events, sounds and play actions, and keeps the time every other timeline follows.
class ActionTimelineState : public TimelineState {
    DRAGONBONES_POOLED(ActionTimelineState)

public:
    bool update(float passedTime) override;
    void setCurrentTime(float value);

protected:
    ActionTimelineState() { onClear(); }
    void _onArriveAtFrame() override {}
    void _onUpdateFrame() override {}

private:
    void _onCrossFrame(int frameIndex);
};

class ZOrderTimelineState : public TimelineState {
    DRAGONBONES_POOLED(ZOrderTimelineState)

protected:
    ZOrderTimelineState() { onClear(); }
    void _onArriveAtFrame() override;
    void _onUpdateFrame() override {}
};

class BoneTimelineState : public TweenTimelineState {
public:
    Bone* bone;
    BonePose* bonePose;

protected:
    void onClear() override {
        TweenTimelineState::onClear();
        bone = nullptr;
        bonePose = nullptr;
    }
    // The timelines of two pose fields (translate, rotate and skew, scale): the key
    // frame's pair (times `scale`), the way to the next key, and the tween between.
    // `wrapFirst` takes the first field back to key frame 0 the short way (an angle).
    void _arriveAtPair(float Transform::*first, float Transform::*second, float scale, bool wrapFirst);
    void _updatePair(float Transform::*first, float Transform::*second);
};

class BoneAllTimelineState : public BoneTimelineState {
    DRAGONBONES_POOLED(BoneAllTimelineState)

protected:
    BoneAllTimelineState() { onClear(); }
    void _onArriveAtFrame() override;
    void _onUpdateFrame() override;
};

class BoneTranslateTimelineState : public BoneTimelineState {
    DRAGONBONES_POOLED(BoneTranslateTimelineState)

protected:
    BoneTranslateTimelineState() { onClear(); }
    void _onArriveAtFrame() override;
    void _onUpdateFrame() override;
};

class BoneRotateTimelineState : public BoneTimelineState {
    DRAGONBONES_POOLED(BoneRotateTimelineState)

public:
    // A fading-out state keeps its rotation within (-pi, pi] so the blend takes the short way.
    void normalizeRotation();

protected:
    BoneRotateTimelineState() { onClear(); }
    void _onArriveAtFrame() override;
    void _onUpdateFrame() override;
};

class BoneScaleTimelineState : public BoneTimelineState {
    DRAGONBONES_POOLED(BoneScaleTimelineState)

protected:
    BoneScaleTimelineState() { onClear(); }
    void _onArriveAtFrame() override;
    void _onUpdateFrame() override;
};

class SurfaceTimelineState : public TweenTimelineState {
    DRAGONBONES_POOLED(SurfaceTimelineState)

public:
    Surface* surface;
    void blend(bool isDirty);

protected:
    SurfaceTimelineState() { onClear(); }
    void onClear() override;
    void _onArriveAtFrame() override;
    void _onUpdateFrame() override;

private:
    unsigned _deformCount;
    unsigned _valueCount;
    unsigned _valueStart;
    unsigned _constantOffset;
    std::vector<float> _current;
    std::vector<float> _delta;
    std::vector<float> _result;
};

class SlotTimelineState : public TweenTimelineState {
public:
    Slot* slot;

protected:
    void onClear() override {
        TweenTimelineState::onClear();
        slot = nullptr;
    }
};

class SlotDisplayTimelineState : public SlotTimelineState {
    DRAGONBONES_POOLED(SlotDisplayTimelineState)

protected:
    SlotDisplayTimelineState() { onClear(); }
    void _onArriveAtFrame() override;
    void _onUpdateFrame() override {}
};

class SlotColorTimelineState : public SlotTimelineState {
    DRAGONBONES_POOLED(SlotColorTimelineState)

public:
    bool update(float passedTime) override;
    // A fading-out state stops tweening colours.
    void stopTween() { _tweenState = TweenState::None; }

protected:
    SlotColorTimelineState() { onClear(); }
    void onClear() override;
    void _onArriveAtFrame() override;
    void _onUpdateFrame() override;

private:
    bool _dirty;
    ColorTransform _current;
    float _delta[8];
    ColorTransform _result;
};

class DeformTimelineState : public SlotTimelineState {
    DRAGONBONES_POOLED(DeformTimelineState)

public:
    unsigned meshOffset;  // the mesh record this timeline animates
    bool update(float passedTime) override;
    void stopTween() { _tweenState = TweenState::None; }

protected:
    DeformTimelineState() { onClear(); }
    void onClear() override;
    void _onArriveAtFrame() override;
    void _onUpdateFrame() override;

private:
    bool _dirty;
    unsigned _deformCount;
    unsigned _valueCount;
    unsigned _valueStart;
    unsigned _constantOffset;
    std::vector<float> _current;
    std::vector<float> _delta;
    std::vector<float> _result;
};

class ConstraintTimelineState : public TweenTimelineState {
public:
    Constraint* constraint;

protected:
    void onClear() override {
        TweenTimelineState::onClear();
        constraint = nullptr;
    }
};

class IKConstraintTimelineState : public ConstraintTimelineState {
    DRAGONBONES_POOLED(IKConstraintTimelineState)

protected:
    IKConstraintTimelineState() { onClear(); }
    void onClear() override;
    void _onArriveAtFrame() override;
    void _onUpdateFrame() override;

private:
    float _current;
    float _delta;
};

// Drives a child state's time and weight (sub-animation timelines).
class AnimationTimelineState : public TweenTimelineState {
    DRAGONBONES_POOLED(AnimationTimelineState)

public:
    AnimationState* animationState;  // the driven child state

protected:
    AnimationTimelineState() { onClear(); }
    void onClear() override;
    void _onArriveAtFrame() override;
    void _onUpdateFrame() override;

private:
    float _currentTime;
    float _deltaTime;
    float _currentWeight;
    float _deltaWeight;
};

}  // namespace dragonBones

// Timeline evaluation: time mapping, key frame lookup, tweens and curves, and what
// each timeline kind writes (bone poses, slot displays/colours/deforms, IK, draw
// order, events and actions, child states).
#include "editor-support/dragonbones/TimelineState.h"

#include "editor-support/dragonbones/AnimationData.h"
#include "editor-support/dragonbones/AnimationState.h"
#include "editor-support/dragonbones/Armature.h"
#include "editor-support/dragonbones/ArmatureData.h"
#include "editor-support/dragonbones/Bone.h"
#include "editor-support/dragonbones/Constraint.h"
#include "editor-support/dragonbones/ConstraintData.h"
#include "editor-support/dragonbones/DisplayData.h"
#include "editor-support/dragonbones/DragonBonesData.h"
#include "editor-support/dragonbones/EventObject.h"
#include "editor-support/dragonbones/IEventDispatcher.h"
#include "editor-support/dragonbones/Slot.h"
#include "editor-support/dragonbones/UserData.h"

#include <algorithm>
#include <cmath>

namespace dragonBones {

namespace {

// Turns the passed time of an animation state into poses, colours, deforms, weights and events. An
// update maps the time to a play state, loop count and position, looks up the key frame, loads it
// on arrival and then refreshes the tweened value. Subclasses override the loading and writing
// steps and call the base step first, because it sets the tween state and progress they read. Most
// timing is shared: a timeline may copy its time from the state's action timeline, which therefore
// has to be updated earlier in the same pass. init must run before the first update, since onClear
// leaves the data pointers null.
constexpr float kFrameEpsilon = 0.0001f;  // in frames: keeps accumulated float steps on their key frame
constexpr float kLoopEpsilon = 0.00001f;  // in loops: the same for loop ends
// In seconds: puts the time of a finished forward play just past the end of its last loop.
constexpr float kEndEpsilon = 0.000001f;
// Integer arrays hold these values in hundredths, so 150 reads as 1.5.
constexpr float kPercentR = 0.01f;
// Curve samples are held in ten-thousandths, so 2500 reads as 0.25.
constexpr float kCurveSampleR = 0.0001f;

// Numbers the eight colour parts so that tweens and fades can loop over them as floats. The order,
// multipliers before offsets and alpha first in both, has to match setColorComponent, or parts
// would be swapped on the way back.
float colorComponent(const ColorTransform& c, int i) {
    switch (i) {
        case 0: return c.alphaMultiplier;
        case 1: return c.redMultiplier;
        case 2: return c.greenMultiplier;
        case 3: return c.blueMultiplier;
        case 4: return float(c.alphaOffset);
        case 5: return float(c.redOffset);
        case 6: return float(c.greenOffset);
        default: return float(c.blueOffset);
    }
}

void setColorComponent(ColorTransform& c, int i, float value) {
    switch (i) {
        case 0: c.alphaMultiplier = value; break;
        case 1: c.redMultiplier = value; break;
        case 2: c.greenMultiplier = value; break;
        case 3: c.blueMultiplier = value; break;
        // Offsets are integers, so a tweened value is rounded rather than cut off: 254.9999
        // becomes 255, where a plain cast would give 254.
        case 4: c.alphaOffset = clampToInt(std::nearbyint(value)); break;
        case 5: c.redOffset = clampToInt(std::nearbyint(value)); break;
        case 6: c.greenOffset = clampToInt(std::nearbyint(value)); break;
        default: c.blueOffset = clampToInt(std::nearbyint(value)); break;
    }
}

// A colour is eight consecutive integers from offset: four multipliers in hundredths, then four
// whole offsets. The caller must pass an offset with eight entries left in the array.
void readColor(const std::vector<int16_t>& I, unsigned offset, ColorTransform& color) {
    color.alphaMultiplier = I[offset] * kPercentR;
    color.redMultiplier = I[offset + 1] * kPercentR;
    color.greenMultiplier = I[offset + 2] * kPercentR;
    color.blueMultiplier = I[offset + 3] * kPercentR;
    color.alphaOffset = I[offset + 4];
    color.redOffset = I[offset + 5];
    color.greenOffset = I[offset + 6];
    color.blueOffset = I[offset + 7];
}

}  // namespace

// ---------------------------------------------------------------- TimelineState

float TimelineState::getEasingValue(TweenType tweenType, float progress, float easing) {
    float value = progress;
    switch (tweenType) {
        case TweenType::QuadIn: value = progress * progress; break;
        case TweenType::QuadOut: value = 1.0f - (1.0f - progress) * (1.0f - progress); break;
        case TweenType::QuadInOut: value = 0.5f * (1.0f - std::cos(progress * PI)); break;
        // Line and the remaining types keep value equal to progress, so the blend below returns
        // progress unchanged whatever the easing is.
        default: break;
    }
    // Easing is the strength of the curve: 0 is linear and 1 is the full curve. QuadIn at progress
    // 0.5 with easing 0.5 has value 0.25 and gives 0.5 - 0.25 * 0.5 = 0.375.
    return progress + (value - progress) * easing;
}

float TimelineState::getEasingCurveValue(float progress, const int16_t* samples, unsigned count) {
    // Written as a negated test so that NaN also returns here and does not reach the cast to
    // unsigned below.
    if (!(progress > 0.0f)) return 0.0f;
    if (progress >= 1.0f) return 1.0f;
    // The samples are inner points only; the ends 0 and 10000 are implied, so count samples make
    // count + 1 equal segments. With the single sample 8000 and progress 0.75, i is 1, a is 8000,
    // b is 10000, and halfway between them gives 0.9.
    const unsigned segments = count + 1;
    // Progress just under 1 can round up to the full segment count when multiplied; the limit
    // keeps i on the last segment.
    const unsigned i = std::min(static_cast<unsigned>(progress * segments), segments - 1);
    const float a = i == 0 ? 0.0f : samples[i - 1];
    const float b = i == segments - 1 ? 10000.0f : samples[i];
    return (a + (b - a) * (progress * segments - i)) * kCurveSampleR;
}

void TimelineState::onClear() {
    // -1 means not started, 0 playing and 1 completed. The loop count and time also start at -1,
    // values a normal start does not give, so the first evaluation is seen as a change.
    playState = -1;
    currentPlayTimes = -1;
    currentTime = -1.0f;
    _tweenState = TweenState::None;
    _frameRate = 0.0f;
    _frameRateR = 0.0f;
    _position = 0.0f;
    _duration = 0.0f;
    _timeScale = 1.0f;
    _timeOffset = 0.0f;
    _timelineOffset = 0;
    _frameValueOffset = 0;
    _frameCount = 0;
    _frameOffset = 0;
    // -1 means no key frame is loaded, which makes the next update call _onArriveAtFrame.
    _frameIndex = -1;
    _dragonBonesData = nullptr;
    _animationData = nullptr;
    _timelineData = nullptr;
    _armature = nullptr;
    _animationState = nullptr;
    _actionTimeline = nullptr;
    _frameIntArray = nullptr;
    _frameFloatArray = nullptr;
    _frameArray = nullptr;
    _timelineArray = nullptr;
    _frameIndices = nullptr;
}

void TimelineState::init(Armature* armature, AnimationState* animationState, const TimelineData* timelineData) {
    _armature = armature;
    _animationState = animationState;
    _timelineData = timelineData;
    _actionTimeline = animationState->_actionTimeline;
    // The action timeline has no other timeline to follow. A null pointer here is what makes
    // _setCurrentTime work out the time itself instead of copying it.
    if (_actionTimeline == this) _actionTimeline = nullptr;
    _animationData = animationState->getAnimationData();
    _frameRate = static_cast<float>(_animationData->parent->frameRate);
    _frameRateR = 1.0f / _frameRate;
    _position = animationState->_position;
    _duration = animationState->_duration;
    _dragonBonesData = _animationData->parent->parent;
    // These point straight into the vectors of the shared data and are not owned. If one of those
    // vectors is reallocated, init has to run again.
    _frameIntArray = _dragonBonesData->frameIntArray.data();
    _frameFloatArray = _dragonBonesData->frameFloatArray.data();
    _frameArray = _dragonBonesData->frameArray.data();
    _timelineArray = _dragonBonesData->timelineArray.data();
    _frameIndices = _dragonBonesData->frameIndices.data();
    // Without timeline data the frame count stays 0, and subclasses that support this case load
    // default values instead of a key frame.
    if (_timelineData) {
        _timelineOffset = _timelineData->offset;
        // The scale is stored as a percentage and inverted: 200 gives 0.5, so the timeline runs at
        // half speed. The offset is a fraction of the animation's duration in hundredths, so 50
        // shifts the time by half of it.
        _timeScale = 100.0f / _timelineArray[_timelineOffset + BinaryOffset::TimelineScale];
        _timeOffset = _timelineArray[_timelineOffset + BinaryOffset::TimelineOffset] * kPercentR;
        _frameCount = _timelineArray[_timelineOffset + BinaryOffset::TimelineKeyFrameCount];
        _frameValueOffset = _timelineArray[_timelineOffset + BinaryOffset::TimelineFrameValueOffset];
    }
}

// Colour and deform timelines ask this on each update, because a fade changes what they write even
// while the animation time stands still.
bool TimelineState::_isFading() const {
    return _animationState->_fadeState != 0 || _animationState->_subFadeState != 0;
}

// The result is relative to the animation's block in the int or float array, so callers add
// frameIntOffset or frameFloatOffset. With a value offset of 12 and 2 values per frame, key frame
// 3 starts at 18. frameIndex must not be negative.
unsigned TimelineState::_valueOffset(unsigned valuesPerFrame, int frameIndex) const {
    return _frameValueOffset + valuesPerFrame * static_cast<unsigned>(frameIndex);
}

bool TimelineState::_setCurrentTime(float passedTime) {
    const int prevState = playState;
    const int prevPlayTimes = currentPlayTimes;
    const float prevTime = currentTime;
    // With no or one key frame there is nothing to look up by time. Such a timeline counts as
    // completed as soon as the action timeline has started, and its fixed loop count of 1 keeps
    // later loops from reloading it.
    if (_actionTimeline && _frameCount <= 1) {
        playState = _actionTimeline->playState >= 0 ? 1 : -1;
        currentPlayTimes = 1;
        currentTime = _actionTimeline->currentTime;
    } else if (!_actionTimeline || _timeScale != 1.0f || _timeOffset != 0.0f) {
        const unsigned playTimes = _animationState->playTimes;
        const float totalTime = float(playTimes) * _duration;
        passedTime *= _timeScale;
        // The offset is a share of the whole animation's duration, not of the played part held in
        // _duration.
        if (_timeOffset != 0.0f) passedTime += _timeOffset * _animationData->duration;
        const float loopSlack = kLoopEpsilon * _duration;
        // playTimes of 0 loops without end and so skips this branch. The slack, in seconds, lets a
        // sum of float steps that stops just short of the total still complete. The second test
        // does the same for negative, reversed time.
        if (playTimes > 0 && (passedTime >= totalTime - loopSlack || passedTime <= -(totalTime - loopSlack))) {
            // The state changes only while _playheadState is 3; otherwise the time moves to the
            // end but playState stays as it was.
            if (playState <= 0 && _animationState->_playheadState == 3) playState = 1;
            currentPlayTimes = int(playTimes);
            currentTime = passedTime < 0.0f ? 0.0f : _duration + kEndEpsilon;
        } else {
            // Also brings a completed timeline back to playing when the time is moved to before
            // its end.
            if (playState != 0 && _animationState->_playheadState == 3) playState = 0;
            // Guards the division below; a clip without length stays on its first position.
            if (_duration <= 0.0f) {
                currentPlayTimes = 0;
                currentTime = 0.0f;
            } else {
                const bool reverse = passedTime < 0.0f;
                if (reverse) passedTime = -passedTime;
                // For a duration of 2, a passed time of 5 is loop 2 with 1 second in it. At
                // 3.99999 the epsilon lifts 1.999995 over 2, so the new loop has begun, and the
                // max below turns the slightly negative remainder into 0.
                currentPlayTimes = clampToInt(std::floor(passedTime / _duration + kLoopEpsilon));
                const float inLoop = std::max(0.0f, passedTime - float(currentPlayTimes) * _duration);
                // Reversed play measures back from the end: -5 with a duration of 3 leaves 2
                // seconds in the loop and gives a time of 1.
                currentTime = reverse ? _duration - inLoop : inLoop;
            }
        }
        // Up to here the time is relative to the played part; key frame positions count from the
        // start of the animation. The other two branches copy a time that already includes this
        // shift.
        currentTime += _position;
    } else {
        playState = _actionTimeline->playState;
        currentPlayTimes = _actionTimeline->currentPlayTimes;
        currentTime = _actionTimeline->currentTime;
    }
    if (currentPlayTimes == prevPlayTimes && currentTime == prevTime && playState == prevState) return false;
    // A new loop or a (re)start reloads the key frame.
    if ((prevState < 0 && playState != prevState) || (playState <= 0 && currentPlayTimes != prevPlayTimes)) {
        _frameIndex = -1;
    }
    return true;
}

// Returns false when neither time, loop nor play state changed, and then does no work at all.
bool TimelineState::update(float passedTime) {
    if (!_setCurrentTime(passedTime)) return false;
    if (_frameCount > 1) {
        // At 30 frames a second, 0.0999999 s is frame 2.999997; the epsilon makes it 3. The result
        // stays a float until it has been checked against the range, since casting a negative or
        // too large float to unsigned is undefined.
        const float frame = std::floor(currentTime * _frameRate + kFrameEpsilon);
        const unsigned frameCount = _animationData->frameCount;
        unsigned timelineFrame = 0;  // NaN lands on the first frame
        if (frame >= float(frameCount)) {
            timelineFrame = frameCount;
        } else if (frame > 0.0f) {
            timelineFrame = static_cast<unsigned>(frame);
        }
        // The table maps a frame of the animation to the key frame that covers it, so no search is
        // needed. timelineFrame may equal frameCount, so each timeline needs frameCount + 1
        // entries.
        const int frameIndex = int(_frameIndices[unsigned(_timelineData->frameIndicesOffset) + timelineFrame]);
        if (_frameIndex != frameIndex) {
            _frameIndex = frameIndex;
            _frameOffset = _animationData->frameOffset +
                           _timelineArray[_timelineOffset + BinaryOffset::TimelineFrameOffset + unsigned(_frameIndex)];
            _onArriveAtFrame();
        }
    } else if (_frameIndex < 0) {
        _frameIndex = 0;
        if (_timelineData) {
            _frameOffset =
                _animationData->frameOffset + _timelineArray[_timelineOffset + BinaryOffset::TimelineFrameOffset];
        }
        _onArriveAtFrame();
    }
    // Always refreshes the value on each update, while Once writes a held key frame a single time
    // and then rests. Timelines that do not set a tween state stay at None and do all their work
    // on arrival.
    if (_tweenState != TweenState::None) {
        _onUpdateFrame();
        if (_tweenState == TweenState::Once) _tweenState = TweenState::None;
    }
    return true;
}

// ---------------------------------------------------------------- TweenTimelineState

void TweenTimelineState::onClear() {
    TimelineState::onClear();
    _tweenType = TweenType::None;
    _curveCount = 0;
    _framePosition = 0.0f;
    _frameDurationR = 0.0f;
    _tweenProgress = 0.0f;
    _tweenEasing = 0.0f;
}

void TweenTimelineState::_onArriveAtFrame() {
    const int playTimes = int(_animationState->playTimes);
    // The last key frame tweens only if another loop follows, because its target is the first key
    // frame. With 3 play times it tweens in loops 0 and 1 and holds its value in loop 2; with 0
    // play times it tweens in each loop.
    if (_frameCount > 1 &&
        (unsigned(_frameIndex) != _frameCount - 1 || playTimes == 0 || currentPlayTimes < playTimes - 1)) {
        _tweenType = static_cast<TweenType>(_frameArray[_frameOffset + BinaryOffset::FrameTweenType]);
        _tweenState = _tweenType == TweenType::None ? TweenState::Once : TweenState::Always;
        if (_tweenType == TweenType::Curve) {
            // One array entry has two uses: the number of samples for a curve, or the easing
            // strength in hundredths for the eased types.
            _curveCount = unsigned(_frameArray[_frameOffset + BinaryOffset::FrameTweenEasingOrCurveSampleCount]);
        } else if (_tweenType != TweenType::None && _tweenType != TweenType::Line) {
            _tweenEasing = _frameArray[_frameOffset + BinaryOffset::FrameTweenEasingOrCurveSampleCount] * kPercentR;
        }
        _framePosition = _frameArray[_frameOffset + BinaryOffset::FramePosition] * _frameRateR;
        float frameDuration = 0.0f;
        // The last key frame lasts until the end of the animation. With a duration of 1 s and a
        // position of 0.75 s its tween takes 0.25 s, so the reciprocal is 4.
        if (unsigned(_frameIndex) == _frameCount - 1) {
            frameDuration = _animationData->duration - _framePosition;
        } else {
            const unsigned next =
                _animationData->frameOffset +
                _timelineArray[_timelineOffset + BinaryOffset::TimelineFrameOffset + unsigned(_frameIndex) + 1];
            frameDuration = _frameArray[next + BinaryOffset::FramePosition] * _frameRateR - _framePosition;
        }
        // A key frame without length gets a reciprocal of 0, which holds the progress at 0 and
        // avoids dividing by zero.
        _frameDurationR = frameDuration > 0.0f ? 1.0f / frameDuration : 0.0f;
    } else {
        _tweenType = TweenType::None;
        _tweenState = TweenState::Once;
    }
}

void TweenTimelineState::_onUpdateFrame() {
    // A held key frame has progress 0, so subclasses get exactly the loaded value from the same
    // current + delta formula.
    if (_tweenState != TweenState::Always) {
        _tweenProgress = 0.0f;
        return;
    }
    // For a key frame at 0.5 s that lasts 0.25 s, a time of 0.6 s gives 0.1 * 4 = 0.4. The clamp
    // below is needed because the time can lie slightly outside the key frame, for instance past
    // the end on completion.
    float progress = (currentTime - _framePosition) * _frameDurationR;
    progress = std::max(0.0f, std::min(1.0f, progress));
    if (_tweenType == TweenType::Curve) {
        progress =
            getEasingCurveValue(progress, _frameArray + _frameOffset + BinaryOffset::FrameCurveSamples, _curveCount);
    } else if (_tweenType != TweenType::Line) {
        progress = getEasingValue(_tweenType, progress, _tweenEasing);
    }
    _tweenProgress = progress;
}

// ---------------------------------------------------------------- actions and events

void ActionTimelineState::setCurrentTime(float value) {
    _setCurrentTime(value);
    _frameIndex = -1;
}

// An action frame holds its position, the number of actions and then that many indices into the
// armature's action list. Nothing runs here: the actions and events are handed to the armature's
// _bufferAction and _bufferEvent.
void ActionTimelineState::_onCrossFrame(int frameIndex) {
    const unsigned frameOffset =
        _animationData->frameOffset +
        _timelineArray[_timelineOffset + BinaryOffset::TimelineFrameOffset + unsigned(frameIndex)];
    const int actionCount = _frameArray[frameOffset + 1];
    const std::vector<ActionData*>& actions = _armature->getArmatureData()->actions;
    IEventDispatcher* dispatcher = _armature->getProxy();
    for (int i = 0; i < actionCount; ++i) {
        const ActionData* action = actions[unsigned(_frameArray[frameOffset + 2 + unsigned(i)])];
        if (action->type == ActionType::Play) {
            EventObject* event = BaseObject::borrowObject<EventObject>();
            event->time = _frameArray[frameOffset] * _frameRateR;
            event->animationState = _animationState;
            EventObject::actionDataToInstance(action, event, _armature);
            _armature->_bufferAction(event, true);
            continue;
        }
        const char* type = action->type == ActionType::Frame ? EventObject::FRAME_EVENT : EventObject::SOUND_EVENT;
        // Sound events are queued whether or not the proxy listens, while frame events need a
        // listener. Testing first avoids borrowing a pooled event that nobody would receive.
        if (action->type == ActionType::Sound || (dispatcher && dispatcher->hasDBEventListener(type))) {
            EventObject* event = BaseObject::borrowObject<EventObject>();
            event->time = _frameArray[frameOffset] * _frameRateR;
            event->animationState = _animationState;
            EventObject::actionDataToInstance(action, event, _armature);
            _armature->_bufferEvent(event);
        }
    }
}

bool ActionTimelineState::update(float passedTime) {
    // _setCurrentTime overwrites these, and the old values are needed to tell which key frames and
    // loop ends lie between two updates.
    const int prevState = playState;
    const int prevPlayTimes = currentPlayTimes;
    const float prevTime = currentTime;
    if (!_setCurrentTime(passedTime)) return false;
    IEventDispatcher* dispatcher = _armature->getProxy();
    auto raise = [&](const char* type) {
        if (!dispatcher || !dispatcher->hasDBEventListener(type)) return;
        EventObject* event = BaseObject::borrowObject<EventObject>();
        event->type = type;
        event->armature = _armature;
        event->animationState = _animationState;
        event->time = currentTime;
        _armature->_bufferEvent(event);
    };
    bool firstRun = false;
    if (prevState < 0) {
        if (playState == prevState) return true;  // still held by a fade-in
        firstRun = true;
        // Done before START and before the actions of the first key frames, so that they come
        // after the draw order reset.
        if (_animationState->displayControl && _animationState->resetToPose) _armature->_sortZOrder(nullptr, 0);
        raise(EventObject::START);
    }
    // True only on the step into the completed state, so further updates of a finished state do
    // not raise COMPLETE again.
    const bool completed = prevState <= 0 && playState > 0;
    // The count goes from its initial -1 to 0 at the start, which is not the end of a loop;
    // firstRun rules that out.
    const bool looped = currentPlayTimes > prevPlayTimes && !firstRun;
    // Completing ends the last loop at its end; only a new loop wraps the time round.
    const bool wrapped = looped && !completed;
    bool loopRaised = false;

    if (_timelineData && _animationState->actionEnabled && _frameCount > 0) {
        const bool isReverse = _animationState->timeScale < 0.0f;
        // Bounds of the played part in frames, widened so that key frames exactly on its ends
        // count. At 24 frames a second, a position of 0.5 and a duration of 0.5 give 11.9999 to
        // 24.0001.
        const float startFrame = _position * _frameRate - kFrameEpsilon;
        const float endFrame = (_position + _duration) * _frameRate + kFrameEpsilon;
        // If the time is still the initial -1 at the first run, this is a frame before 0, so a
        // forward start also crosses key frames the first step has already passed.
        const float prevFrame = std::floor(prevTime * _frameRate + kFrameEpsilon);
        const float currentFrame = std::floor(currentTime * _frameRate + kFrameEpsilon);
        auto positionOf = [&](unsigned k) {
            return float(_frameArray[_animationData->frameOffset +
                                     _timelineArray[_timelineOffset + BinaryOffset::TimelineFrameOffset + k]]);
        };
        auto inPlayedInterval = [&](float position) { return position >= startFrame && position <= endFrame; };
        // Key frames with lower < position <= upper (lower inclusive at the first run), in time order.
        auto crossForward = [&](float lower, bool inclusive, float upper) {
            for (unsigned k = 0; k < _frameCount; ++k) {
                const float position = positionOf(k);
                if ((inclusive ? position >= lower : position > lower) && position <= upper &&
                    inPlayedInterval(position)) {
                    // Going forward, the first key frame opens the new loop, so the end of the old
                    // loop is raised before its actions.
                    if (k == 0 && wrapped && !loopRaised) {
                        raise(EventObject::LOOP_COMPLETE);
                        loopRaised = true;
                    }
                    _onCrossFrame(int(k));
                }
            }
        };
        auto crossBackward = [&](float upper, bool inclusive, float lower) {
            // Counts down with an unsigned index: the test reads k before the decrement, so key
            // frame 0 is still visited and the loop then stops.
            for (unsigned k = _frameCount; k-- > 0;) {
                const float position = positionOf(k);
                if ((inclusive ? position <= upper : position < upper) && position >= lower &&
                    inPlayedInterval(position)) {
                    _onCrossFrame(int(k));
                    // In reverse, the first key frame is the last one of a loop, so the loop end
                    // is raised after its actions.
                    if (k == 0 && wrapped && !loopRaised) {
                        raise(EventObject::LOOP_COMPLETE);
                        loopRaised = true;
                    }
                }
            }
        };
        const float lastFrame = float(_animationData->frameCount);
        if (!isReverse) {
            if (firstRun || !wrapped) {
                crossForward(prevFrame, firstRun, currentFrame);
            } else {
                // A wrapped step is crossed in two parts. In a 24-frame animation, going from
                // frame 22 to frame 3 crosses the positions above 22 up to 24, then 0 to 3 with 0
                // included. inPlayedInterval drops the positions outside the played part.
                crossForward(prevFrame, false, lastFrame);
                crossForward(0.0f, true, currentFrame);
            }
        } else {
            if (firstRun || !wrapped) {
                crossBackward(prevFrame, firstRun, currentFrame);
            } else {
                // The mirror image of the forward case: down to 0 first, then from the last frame,
                // included, down to the current one.
                crossBackward(prevFrame, false, 0.0f);
                crossBackward(lastFrame, true, currentFrame);
            }
        }
    }
    // Covers loops in which no first key frame was crossed, such as those with actions disabled or
    // without timeline data. The flag limits LOOP_COMPLETE to one per update, even if the step
    // skipped several loops.
    if (looped && !loopRaised) raise(EventObject::LOOP_COMPLETE);
    if (completed) raise(EventObject::COMPLETE);
    return true;
}

// ---------------------------------------------------------------- draw order

void ZOrderTimelineState::_onArriveAtFrame() {
    // A key frame can be loaded while the state has not started. Nothing may be shown then, and
    // nothing is lost, because _setCurrentTime resets _frameIndex at the start and the frame
    // arrives again.
    if (playState < 0 || !_timelineData) return;
    const int count = _frameArray[_frameOffset + 1];
    // An empty list passes null, the same call the action timeline makes when a state resets to
    // the pose.
    if (count > 0) {
        _armature->_sortZOrder(_frameArray, _frameOffset + 2);
    } else {
        _armature->_sortZOrder(nullptr, 0);
    }
}

// ---------------------------------------------------------------- bones

void BoneAllTimelineState::_onArriveAtFrame() {
    TweenTimelineState::_onArriveAtFrame();
    Transform& current = bonePose->current;
    Transform& delta = bonePose->delta;
    // No bone data: the pose is neutral. The base step has set Once, so _onUpdateFrame writes this
    // identity into the result a single time.
    if (!_timelineData) {
        current.identity();
        delta.x = delta.y = delta.rotation = delta.skew = delta.scaleX = delta.scaleY = 0.0f;
        return;
    }
    const float scale = _armature->getArmatureData()->scale;
    const float* values = _frameFloatArray + _animationData->frameFloatOffset;
    const unsigned offset = _valueOffset(6, _frameIndex);
    // Each key frame has six floats. Only the position is a length, so only x and y take the
    // armature's scale.
    current.x = values[offset] * scale;
    current.y = values[offset + 1] * scale;
    current.rotation = values[offset + 2];
    current.skew = values[offset + 3];
    current.scaleX = values[offset + 4];
    current.scaleY = values[offset + 5];
    if (_tweenState == TweenState::Always) {
        const bool isLast = unsigned(_frameIndex) == _frameCount - 1;
        // The target is the following key frame, or the first one when the last key frame tweens
        // into the next loop.
        const unsigned next = isLast ? _frameValueOffset : offset + 6;
        delta.x = values[next] * scale - current.x;
        delta.y = values[next + 1] * scale - current.y;
        delta.rotation = values[next + 2] - current.rotation;
        // From 3.0 back to -3.0 the raw difference is -6.0, almost a full turn; normalised it is
        // about 0.28, the short way round. Between other key frames the difference is used as
        // stored, so that turns of more than half a circle are kept.
        if (isLast) delta.rotation = Transform::normalizeRadian(delta.rotation);
        delta.skew = values[next + 3] - current.skew;
        delta.scaleX = values[next + 4] - current.scaleX;
        delta.scaleY = values[next + 5] - current.scaleY;
    } else {
        delta.x = delta.y = delta.rotation = delta.skew = delta.scaleX = delta.scaleY = 0.0f;
    }
}

void BoneAllTimelineState::_onUpdateFrame() {
    TweenTimelineState::_onUpdateFrame();
    const Transform& current = bonePose->current;
    const Transform& delta = bonePose->delta;
    Transform& result = bonePose->result;
    result.x = current.x + delta.x * _tweenProgress;
    result.y = current.y + delta.y * _tweenProgress;
    result.rotation = current.rotation + delta.rotation * _tweenProgress;
    result.skew = current.skew + delta.skew * _tweenProgress;
    result.scaleX = current.scaleX + delta.scaleX * _tweenProgress;
    result.scaleY = current.scaleY + delta.scaleY * _tweenProgress;
}

// Loads two floats per key frame into the two given members of the pose. Translate, rotate and
// scale timelines touch different members, so they can work on one bonePose together.
// _timelineData is not checked, so these timelines must be created with data. wrapFirst normalises
// the first member when the last key frame tweens to the first.
void BoneTimelineState::_arriveAtPair(float Transform::*first, float Transform::*second, float scale, bool wrapFirst) {
    Transform& current = bonePose->current;
    Transform& delta = bonePose->delta;
    const float* values = _frameFloatArray + _animationData->frameFloatOffset;
    const unsigned offset = _valueOffset(2, _frameIndex);
    current.*first = values[offset] * scale;
    current.*second = values[offset + 1] * scale;
    if (_tweenState == TweenState::Always) {
        const bool isLast = unsigned(_frameIndex) == _frameCount - 1;
        const unsigned next = isLast ? _frameValueOffset : offset + 2;
        delta.*first = values[next] * scale - current.*first;
        if (wrapFirst && isLast) delta.*first = Transform::normalizeRadian(delta.*first);
        delta.*second = values[next + 1] * scale - current.*second;
    } else {
        delta.*first = delta.*second = 0.0f;
    }
}

void BoneTimelineState::_updatePair(float Transform::*first, float Transform::*second) {
    bonePose->result.*first = bonePose->current.*first + bonePose->delta.*first * _tweenProgress;
    bonePose->result.*second = bonePose->current.*second + bonePose->delta.*second * _tweenProgress;
}

void BoneTranslateTimelineState::_onArriveAtFrame() {
    TweenTimelineState::_onArriveAtFrame();
    // Positions are lengths and take the armature's scale; the angles and scale factors of the
    // other two timelines pass 1.
    _arriveAtPair(&Transform::x, &Transform::y, _armature->getArmatureData()->scale, false);
}

void BoneTranslateTimelineState::_onUpdateFrame() {
    TweenTimelineState::_onUpdateFrame();
    _updatePair(&Transform::x, &Transform::y);
}

void BoneRotateTimelineState::_onArriveAtFrame() {
    TweenTimelineState::_onArriveAtFrame();
    // Only rotation is wrapped at the loop end; skew uses the plain difference.
    _arriveAtPair(&Transform::rotation, &Transform::skew, 1.0f, true);
}

void BoneRotateTimelineState::_onUpdateFrame() {
    TweenTimelineState::_onUpdateFrame();
    _updatePair(&Transform::rotation, &Transform::skew);
}

// Takes whole turns out of the angles, which leaves the direction unchanged. delta stays as it is
// because it is a difference: the next _onUpdateFrame adds it to the normalised current value.
void BoneRotateTimelineState::normalizeRotation() {
    bonePose->current.rotation = Transform::normalizeRadian(bonePose->current.rotation);
    bonePose->result.rotation = Transform::normalizeRadian(bonePose->result.rotation);
}

void BoneScaleTimelineState::_onArriveAtFrame() {
    TweenTimelineState::_onArriveAtFrame();
    _arriveAtPair(&Transform::scaleX, &Transform::scaleY, 1.0f, false);
}

void BoneScaleTimelineState::_onUpdateFrame() {
    TweenTimelineState::_onUpdateFrame();
    _updatePair(&Transform::scaleX, &Transform::scaleY);
}

// ---------------------------------------------------------------- deform vectors

namespace {

// The deform vector of key frame `frameIndex` (header already checked).
void readDeform(const int16_t* FI, const float* FF, unsigned headerOffset, unsigned valueOffset, unsigned floatBase,
                int frameIndex, std::vector<float>& out) {
    // Only a middle stretch of the vector is stored per key frame; the values before and after it
    // are the same in all key frames and stored once. With a count of 6, a value start of 2 and a
    // value count of 2, entries 2 and 3 come from the key frame and 0, 1, 4 and 5 from the
    // constants.
    const unsigned count = unsigned(FI[headerOffset + BinaryOffset::DeformCount]);
    const unsigned valueCount = unsigned(FI[headerOffset + BinaryOffset::DeformValueCount]);
    const unsigned valueStart = unsigned(FI[headerOffset + BinaryOffset::DeformValueOffset]);
    const unsigned constant = floatBase + offset16(FI[headerOffset + BinaryOffset::DeformFloatOffset]);
    const unsigned values = floatBase + valueOffset + valueCount * unsigned(frameIndex);
    out.resize(count);
    for (unsigned i = 0; i < count; ++i) {
        if (i < valueStart) {
            out[i] = FF[constant + i];
        } else if (i < valueStart + valueCount) {
            out[i] = FF[values + i - valueStart];
        } else {
            // The constants are stored without a gap for the animated stretch, so entry 4 of that
            // example is constant number 2.
            out[i] = FF[constant + i - valueCount];
        }
    }
}

}  // namespace

void SurfaceTimelineState::onClear() {
    TweenTimelineState::onClear();
    surface = nullptr;
    _deformCount = 0;
    _valueCount = 0;
    _valueStart = 0;
    _constantOffset = 0;
    _current.clear();
    _delta.clear();
    _result.clear();
}

void SurfaceTimelineState::_onArriveAtFrame() {
    TweenTimelineState::_onArriveAtFrame();
    // For deform timelines this entry is not a count but the position of the deform header in the
    // int array.
    const unsigned header =
        _animationData->frameIntOffset + _timelineArray[_timelineOffset + BinaryOffset::TimelineFrameValueCount];
    readDeform(_frameIntArray, _frameFloatArray, header, _frameValueOffset, _animationData->frameFloatOffset,
               _frameIndex, _current);
    _delta.assign(_current.size(), 0.0f);
    if (_tweenState == TweenState::Always) {
        std::vector<float> next;
        // Both vectors are read with the same header and so have equal length, which the loop
        // below relies on. Unlike the slot deform, surface values are used without the armature's
        // scale.
        const int nextIndex = unsigned(_frameIndex) == _frameCount - 1 ? 0 : _frameIndex + 1;
        readDeform(_frameIntArray, _frameFloatArray, header, _frameValueOffset, _animationData->frameFloatOffset,
                   nextIndex, next);
        for (std::size_t i = 0; i < _current.size(); ++i) _delta[i] = next[i] - _current[i];
    }
}

void SurfaceTimelineState::_onUpdateFrame() {
    TweenTimelineState::_onUpdateFrame();
    _result.resize(_current.size());
    for (std::size_t i = 0; i < _current.size(); ++i) _result[i] = _current[i] + _delta[i] * _tweenProgress;
}

void SurfaceTimelineState::blend(bool isDirty) {
    // A result made for another vertex count cannot be applied, so the surface keeps the deform it
    // has.
    if (!surface || _result.size() != surface->_deformVertices.size()) return;
    const int mode = surface->_deformBlendState.update(_animationState->_weightResult, _animationState->layer);
    if (mode == BlendState::kSkip) return;
    const float weight = surface->_deformBlendState.blendWeight;
    std::vector<float>& deform = surface->_deformVertices;
    for (std::size_t i = 0; i < deform.size(); ++i) {
        // kAdd builds on what is already in the vector, while the other mode replaces it, so
        // within a pass a replacing state has to come before the adding ones.
        deform[i] = mode == BlendState::kAdd ? deform[i] + _result[i] * weight : _result[i] * weight;
    }
    // Rewriting an unchanged result needs no new transform. Fading changes the weight, and an
    // added share changes the sum, so these mark the surface even when this timeline is not dirty.
    if (isDirty || _isFading() || mode == BlendState::kAdd) {
        surface->_deformDirty = true;
        surface->_transformDirty = true;
    }
}

// ---------------------------------------------------------------- slots

void SlotDisplayTimelineState::_onArriveAtFrame() {
    // The frame arrives again once the state starts, as in the draw order timeline; until then the
    // slot keeps its display.
    if (playState < 0) return;
    const int displayIndex = _timelineData ? _frameArray[_frameOffset + 1] : slot->getSlotData()->displayIndex;
    if (slot->getDisplayIndex() != displayIndex) slot->_setDisplayIndex(displayIndex, true);
}

void SlotColorTimelineState::onClear() {
    SlotTimelineState::onClear();
    _dirty = false;
    _current.identity();
    std::fill(_delta, _delta + 8, 0.0f);
    _result.identity();
}

void SlotColorTimelineState::_onArriveAtFrame() {
    TweenTimelineState::_onArriveAtFrame();
    // Cleared first because both the return below and a held key frame leave without setting it.
    std::fill(_delta, _delta + 8, 0.0f);
    if (!_timelineData) {
        _current = *slot->getSlotData()->getColor();
        return;
    }
    const std::vector<int16_t>& I = _dragonBonesData->intArray;
    const unsigned base = _animationData->frameIntOffset;
    // A key frame stores one integer, the place of its colour in the shared intArray, so several
    // key frames can use the same eight entries.
    readColor(I, offset16(_frameIntArray[base + _valueOffset(1, _frameIndex)]), _current);
    if (_tweenState == TweenState::Always) {
        const int nextIndex = unsigned(_frameIndex) == _frameCount - 1 ? 0 : _frameIndex + 1;
        ColorTransform next;
        readColor(I, offset16(_frameIntArray[base + _valueOffset(1, nextIndex)]), next);
        for (int i = 0; i < 8; ++i) _delta[i] = colorComponent(next, i) - colorComponent(_current, i);
    }
}

void SlotColorTimelineState::_onUpdateFrame() {
    TweenTimelineState::_onUpdateFrame();
    for (int i = 0; i < 8; ++i) setColorComponent(_result, i, colorComponent(_current, i) + _delta[i] * _tweenProgress);
    _dirty = true;
}

bool SlotColorTimelineState::update(float passedTime) {
    const bool changed = TimelineState::update(passedTime);
    // Checked whatever the base update returned: the fade goes on while the time stands still, for
    // instance on a single key frame.
    if (_isFading()) {
        // Colours do not blend: while fading they move towards this state's colour.
        const float fade = std::pow(_animationState->_fadeProgress, 4.0f);
        ColorTransform color = slot->getColorTransform();
        for (int i = 0; i < 8; ++i) {
            const float from = colorComponent(color, i);
            setColorComponent(color, i, from + (colorComponent(_result, i) - from) * fade);
        }
        if (color != slot->getColorTransform()) slot->_setColor(color);
        _dirty = false;
    } else if (_dirty) {
        _dirty = false;
        if (_result != slot->getColorTransform()) slot->_setColor(_result);
    }
    return changed;
}

void DeformTimelineState::onClear() {
    SlotTimelineState::onClear();
    meshOffset = 0;
    _dirty = false;
    _deformCount = 0;
    _valueCount = 0;
    _valueStart = 0;
    _constantOffset = 0;
    _current.clear();
    _delta.clear();
    _result.clear();
}

void DeformTimelineState::_onArriveAtFrame() {
    TweenTimelineState::_onArriveAtFrame();
    // Without data the target is no deform at all: zeros in the size of the mesh the slot has at
    // this moment, or an empty vector if it has none.
    if (!_timelineData) {
        DeformVertices* deform = slot->getDeformVertices();
        _current.assign(deform ? deform->vertices.size() : 0, 0.0f);
        _delta.assign(_current.size(), 0.0f);
        return;
    }
    const unsigned header =
        _animationData->frameIntOffset + _timelineArray[_timelineOffset + BinaryOffset::TimelineFrameValueCount];
    readDeform(_frameIntArray, _frameFloatArray, header, _frameValueOffset, _animationData->frameFloatOffset,
               _frameIndex, _current);
    const float scale = _armature->getArmatureData()->scale;
    // Deform values are lengths, so they take the armature's scale. The next key frame is scaled
    // in the subtraction below, because _current is already scaled there.
    for (float& value : _current) value *= scale;
    _delta.assign(_current.size(), 0.0f);
    if (_tweenState == TweenState::Always) {
        std::vector<float> next;
        const int nextIndex = unsigned(_frameIndex) == _frameCount - 1 ? 0 : _frameIndex + 1;
        readDeform(_frameIntArray, _frameFloatArray, header, _frameValueOffset, _animationData->frameFloatOffset,
                   nextIndex, next);
        for (std::size_t i = 0; i < _current.size(); ++i) _delta[i] = next[i] * scale - _current[i];
    }
}

void DeformTimelineState::_onUpdateFrame() {
    TweenTimelineState::_onUpdateFrame();
    _result.resize(_current.size());
    for (std::size_t i = 0; i < _current.size(); ++i) _result[i] = _current[i] + _delta[i] * _tweenProgress;
    _dirty = true;
}

bool DeformTimelineState::update(float passedTime) {
    const bool changed = TimelineState::update(passedTime);
    DeformVertices* deform = slot->getDeformVertices();
    if (!deform || !deform->verticesData) return changed;
    const VerticesData* vertices = deform->verticesData;
    // Only the mesh this timeline animates, or a shared mesh that follows its deform.
    if (_timelineData && (vertices->offset != meshOffset || (vertices->isShared && !vertices->inheritDeform))) {
        return changed;
    }
    // The returns up to here leave _dirty set, so a result that cannot be applied now is written
    // later, when the slot shows a mesh that fits it.
    if (_result.size() != deform->vertices.size()) return changed;
    if (_isFading()) {
        // At progress 0.5 each vertex moves a quarter of the way from where it is now to the
        // result. The square makes the step grow earlier than the fourth power used for colours.
        const float fade = _animationState->_fadeProgress * _animationState->_fadeProgress;
        for (std::size_t i = 0; i < _result.size(); ++i) {
            deform->vertices[i] += (_result[i] - deform->vertices[i]) * fade;
        }
        deform->verticesDirty = true;
        _dirty = false;
    } else if (_dirty) {
        _dirty = false;
        deform->vertices = _result;
        deform->verticesDirty = true;
    }
    return changed;
}

// ---------------------------------------------------------------- constraints and child states

void IKConstraintTimelineState::onClear() {
    ConstraintTimelineState::onClear();
    _current = 0.0f;
    _delta = 0.0f;
}

void IKConstraintTimelineState::_onArriveAtFrame() {
    TweenTimelineState::_onArriveAtFrame();
    // The cast is unchecked, so this timeline may be bound only to an IK constraint.
    IKConstraint* ik = static_cast<IKConstraint*>(constraint);
    if (!_timelineData) {
        const IKConstraintData* data = static_cast<const IKConstraintData*>(ik->getConstraintData());
        ik->_bendPositive = data->bendPositive;
        _current = data->weight;
        _delta = 0.0f;
        return;
    }
    const unsigned base = _animationData->frameIntOffset;
    const unsigned offset = base + _valueOffset(2, _frameIndex);
    // Each key frame holds a bend flag and a weight in hundredths. The flag cannot be tweened: it
    // switches on arrival, while the weight moves towards that of the next key frame.
    ik->_bendPositive = _frameIntArray[offset] != 0;
    _current = _frameIntArray[offset + 1] * kPercentR;
    _delta = 0.0f;
    if (_tweenState == TweenState::Always) {
        const int nextIndex = unsigned(_frameIndex) == _frameCount - 1 ? 0 : _frameIndex + 1;
        _delta = _frameIntArray[base + _valueOffset(2, nextIndex) + 1] * kPercentR - _current;
    }
}

void IKConstraintTimelineState::_onUpdateFrame() {
    TweenTimelineState::_onUpdateFrame();
    IKConstraint* ik = static_cast<IKConstraint*>(constraint);
    // The weight goes straight into the field, so invalidUpdate has to follow to tell the
    // constraint of the change.
    ik->_weight = _current + _delta * _tweenProgress;
    ik->invalidUpdate();
}

void AnimationTimelineState::onClear() {
    TweenTimelineState::onClear();
    animationState = nullptr;
    _currentTime = 0.0f;
    _deltaTime = 0.0f;
    _currentWeight = 1.0f;
    _deltaWeight = 0.0f;
}

void AnimationTimelineState::_onArriveAtFrame() {
    TweenTimelineState::_onArriveAtFrame();
    // A child state without timeline data is not driven: _onUpdateFrame makes the same check and
    // leaves its time and weight alone.
    if (!_timelineData) return;
    const unsigned base = _animationData->frameIntOffset;
    const unsigned offset = base + _valueOffset(2, _frameIndex);
    // The child's time is stored in frames of this animation: at 24 frames a second, 12 means 0.5
    // s. The weight beside it is in hundredths.
    _currentTime = _frameIntArray[offset] * _frameRateR;
    _currentWeight = _frameIntArray[offset + 1] * kPercentR;
    _deltaTime = 0.0f;
    _deltaWeight = 0.0f;
    if (_tweenState == TweenState::Always) {
        const int nextIndex = unsigned(_frameIndex) == _frameCount - 1 ? 0 : _frameIndex + 1;
        const unsigned next = base + _valueOffset(2, nextIndex);
        _deltaTime = _frameIntArray[next] * _frameRateR - _currentTime;
        _deltaWeight = _frameIntArray[next + 1] * kPercentR - _currentWeight;
    }
}

void AnimationTimelineState::_onUpdateFrame() {
    TweenTimelineState::_onUpdateFrame();
    if (!animationState || !_timelineData) return;
    const float time = _currentTime + _deltaTime * _tweenProgress;
    // A negative frame value means "not driven".
    if (time >= 0.0f) animationState->setCurrentTime(time);
    // Written even when the time is negative, so a key frame can change the child's weight without
    // moving its time.
    animationState->weight = _currentWeight + _deltaWeight * _tweenProgress;
}

}  // namespace dragonBones

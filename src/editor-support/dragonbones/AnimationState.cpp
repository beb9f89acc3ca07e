// Animation states: setup from a play configuration, fading, the per-update run of
// the timelines, bone blending by layer and weight, bone masks and seeking.
#include "editor-support/dragonbones/AnimationState.h"

#include "editor-support/dragonbones/Animation.h"
#include "editor-support/dragonbones/AnimationConfig.h"
#include "editor-support/dragonbones/AnimationData.h"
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
#include "editor-support/dragonbones/TimelineState.h"

#include <algorithm>
#include <cmath>

namespace dragonBones {

namespace {
// A step small enough not to show but different from zero: it puts a reversed start below zero,
// keeps a seek inside the last play and marks a fade-out that should finish at once.
constexpr float kEndEpsilon = 0.000001f;
// Starting progress of a state with no fade-in time: practically full weight, while the first
// _advanceFadeTime still has a fade to complete and raise events for.
constexpr float kNearlyFaded = 0.999999f;
constexpr float kTimeScaleFromData = -100.0f;
}  // namespace

// The timelines go back to the pool before their pointers are cleared. _fadeState is -1 while
// fading in, 0 when settled and 1 when fading out; _subFadeState is -1 before the fade's first
// step, 0 during it and 1 at its end. A nonzero _timelineDirty makes the next advanceTime build
// the timelines, and a null _armature lets init run again.
void AnimationState::onClear() {
    _clearTimelines();
    if (_actionTimeline) _actionTimeline->returnToPool();
    if (_zOrderTimeline) _zOrderTimeline->returnToPool();
    actionEnabled = false;
    additiveBlending = false;
    displayControl = false;
    resetToPose = false;
    playTimes = 1;
    layer = 0;
    timeScale = 1.0f;
    weight = 1.0f;
    autoFadeOutTime = 0.0f;
    fadeTotalTime = 0.0f;
    name.clear();
    group.clear();
    _playheadState = 0;
    _fadeState = -1;
    _subFadeState = -1;
    _position = 0.0f;
    _duration = 0.0f;
    _fadeProgress = 0.0f;
    _weightResult = 0.0f;
    _boneMask.clear();
    _animationData = nullptr;
    _armature = nullptr;
    _actionTimeline = nullptr;
    _zOrderTimeline = nullptr;
    _parent = nullptr;
    _timelineDirty = 2;
    _fadeTime = 0.0f;
    _time = 0.0f;
}

// Each bone entry owns its pose as well as its timelines. _poseTimelines repeats pointers that the
// slot or constraint list already holds, so it is only cleared; returning its entries would put
// them in the pool twice.
void AnimationState::_clearTimelines() {
    for (BoneEntry& entry : _boneEntries) {
        for (TimelineState* timeline : entry.timelines) timeline->returnToPool();
        entry.pose->returnToPool();
    }
    for (TimelineState* timeline : _surfaceTimelines) timeline->returnToPool();
    for (TimelineState* timeline : _slotTimelines) timeline->returnToPool();
    for (TimelineState* timeline : _constraintTimelines) timeline->returnToPool();
    for (TimelineState* timeline : _animationTimelines) timeline->returnToPool();
    _boneEntries.clear();
    _surfaceTimelines.clear();
    _slotTimelines.clear();
    _constraintTimelines.clear();
    _animationTimelines.clear();
    _poseTimelines.clear();
}

// Works only on a cleared state and leaves it untouched if an argument or the animation's parent
// is missing. It resolves the config's open settings against the animation's data and creates the
// action and z-order timelines; the rest wait for the first advanceTime.
void AnimationState::init(Armature* armature, AnimationData* animationData, AnimationConfig* config) {
    if (_armature || !armature || !animationData || !config || !animationData->parent) return;
    _armature = armature;
    _animationData = animationData;
    resetToPose = config->resetToPose;
    additiveBlending = config->additiveBlending;
    displayControl = config->displayControl;
    actionEnabled = config->actionEnabled;
    layer = config->layer;
    playTimes = config->playTimes < 0 ? animationData->playTimes : unsigned(config->playTimes);
    timeScale = config->timeScale;
    // A data scale of 0.5 gives a time scale of 2; a scale of 0 falls back to 1 to avoid the
    // division.
    if (timeScale <= kTimeScaleFromData) timeScale = animationData->scale != 0.0f ? 1.0f / animationData->scale : 1.0f;
    fadeTotalTime = config->fadeInTime < 0.0f ? animationData->fadeInTime : config->fadeInTime;
    autoFadeOutTime = config->autoFadeOutTime;
    weight = config->weight;
    name = config->name.empty() ? config->animation : config->name;
    group = config->group;
    // The playhead moves only at 3. Bit 2 means playing and bit 1 means not held by a fade, so a
    // paused fade-in starts at 2 and _advanceFadeTime adds the 1 when the fade ends.
    _playheadState = config->pauseFadeIn ? 2 : 3;
    // Without a duration the whole animation plays and the config's position is a start time.
    // Reversed play counts down from zero, so position 0.5 in a 2 second animation becomes -1.5.
    // With a duration, position is where the played section begins, and time starts at its
    // beginning.
    if (config->duration < 0.0f) {
        _position = 0.0f;
        _duration = animationData->duration;
        if (config->position != 0.0f) {
            _time = timeScale >= 0.0f ? config->position : config->position - _duration;
        } else {
            _time = 0.0f;
        }
    } else {
        _position = config->position;
        _duration = config->duration;
        _time = 0.0f;
    }
    // A reversed play that would start at exactly zero is moved just below it, to the side it runs
    // towards.
    if (timeScale < 0.0f && _time == 0.0f) _time = -kEndEpsilon;
    if (fadeTotalTime <= 0.0f) _fadeProgress = kNearlyFaded;
    for (const std::string& boneName : config->boneMask) {
        if (_armature->getBone(boneName)) _boneMask.push_back(boneName);
    }
    // Created even when the animation has no action timeline, because playState, currentTime and
    // currentPlayTimes, which the queries, the cache and the automatic fade-out rely on, are read
    // from it.
    _actionTimeline = BaseObject::borrowObject<ActionTimelineState>();
    _actionTimeline->init(_armature, this, animationData->actionTimeline);
    // The first running update counts key frames from where the state starts.
    _actionTimeline->setCurrentTime(_time);
    // A value below zero counts as playing in isPlaying and as not finished in isCompleted.
    _actionTimeline->playState = -1;
    if (animationData->zOrderTimeline) {
        _zOrderTimeline = BaseObject::borrowObject<ZOrderTimelineState>();
        _zOrderTimeline->init(_armature, this, animationData->zOrderTimeline);
    }
}

bool AnimationState::_isBoneIncluded(const std::string& boneName) const {
    return _boneMask.empty() || std::find(_boneMask.begin(), _boneMask.end(), boneName) != _boneMask.end();
}

// Throws away all timelines except the action and z-order ones and builds them again from the
// animation's data, the bone mask and the armature's current bones, slots and constraints. Runs
// from advanceTime on the first update and after each mask change, so time and fade progress
// survive a rebuild.
void AnimationState::_updateTimelines() {
    _clearTimelines();
    const DragonBonesData* data = _animationData->parent->parent;
    for (Bone* bone : _armature->getBones()) {
        const std::string& boneName = bone->getName();
        if (!_isBoneIncluded(boneName)) continue;
        const std::vector<TimelineData*>* timelines = _animationData->getBoneTimelines(boneName);
        // All timelines of a bone share this one pose, which _blendBone later applies to the bone
        // in a single step. An entry that ends up with neither timelines nor the pose flag gives
        // it back below.
        BoneEntry entry{bone, BaseObject::borrowObject<BonePose>(), {}, false};
        if (timelines && !timelines->empty()) {
            for (const TimelineData* timelineData : *timelines) {
                BoneTimelineState* timeline = nullptr;
                switch (timelineData->type) {
                    case TimelineType::BoneAll: timeline = BaseObject::borrowObject<BoneAllTimelineState>(); break;
                    case TimelineType::BoneTranslate:
                        timeline = BaseObject::borrowObject<BoneTranslateTimelineState>();
                        break;
                    case TimelineType::BoneRotate:
                        timeline = BaseObject::borrowObject<BoneRotateTimelineState>();
                        break;
                    case TimelineType::BoneScale: timeline = BaseObject::borrowObject<BoneScaleTimelineState>(); break;
                    // This continue belongs to the loop, not the switch, so an unsuitable type is
                    // passed over before the null timeline is used.
                    default: continue;
                }
                timeline->bone = bone;
                timeline->bonePose = entry.pose;
                timeline->init(_armature, this, timelineData);
                entry.timelines.push_back(timeline);
            }
        } else if (resetToPose) {
            // An entry without timelines: nothing updates its pose, and blending it draws the bone
            // away from what the previous animation left. advanceTime drops it once the fade-in is
            // over.
            entry.isPose = true;
        }
        if (entry.timelines.empty() && !entry.isPose) {
            entry.pose->returnToPool();
        } else {
            _boneEntries.push_back(entry);
        }
        if (bone->getBoneData()->type == BoneType::Surface) {
            if (const std::vector<TimelineData*>* surfaces = _animationData->getSurfaceTimelines(boneName)) {
                for (const TimelineData* timelineData : *surfaces) {
                    SurfaceTimelineState* timeline = BaseObject::borrowObject<SurfaceTimelineState>();
                    // The cast relies on the bone type tested above.
                    timeline->surface = static_cast<Surface*>(bone);
                    timeline->init(_armature, this, timelineData);
                    _surfaceTimelines.push_back(timeline);
                }
            }
        }
    }

    for (Slot* slot : _armature->getSlots()) {
        // The mask holds bone names, so a slot is in or out according to its parent bone; a slot
        // without a parent is left out.
        if (!slot->getParent() || !_isBoneIncluded(slot->getParent()->getName())) continue;
        bool hasDisplay = false, hasColor = false, hasDeform = false;
        if (const std::vector<TimelineData*>* timelines = _animationData->getSlotTimelines(slot->getName())) {
            for (const TimelineData* timelineData : *timelines) {
                SlotTimelineState* timeline = nullptr;
                switch (timelineData->type) {
                    case TimelineType::SlotDisplay:
                        timeline = BaseObject::borrowObject<SlotDisplayTimelineState>();
                        hasDisplay = true;
                        break;
                    case TimelineType::SlotColor:
                        timeline = BaseObject::borrowObject<SlotColorTimelineState>();
                        hasColor = true;
                        break;
                    case TimelineType::SlotDeform: {
                        DeformTimelineState* deform = BaseObject::borrowObject<DeformTimelineState>();
                        // The timeline's record holds its value offset relative to the animation's
                        // frameIntOffset. The sum is the start of the deform header in
                        // frameIntArray, from which the offset of the mesh it deforms is read.
                        const unsigned header =
                            _animationData->frameIntOffset +
                            data->timelineArray[timelineData->offset + BinaryOffset::TimelineFrameValueCount];
                        deform->meshOffset = offset16(data->frameIntArray[header + BinaryOffset::DeformVertexOffset]);
                        // A slot can have deform timelines for several meshes. Only one for the
                        // mesh shown now counts as animating it; otherwise the shown mesh still
                        // gets a pose timeline below.
                        const DeformVertices* shown = slot->getDeformVertices();
                        if (shown && shown->verticesData && shown->verticesData->offset == deform->meshOffset)
                            hasDeform = true;
                        timeline = deform;
                        break;
                    }
                    default: continue;
                }
                timeline->slot = slot;
                timeline->init(_armature, this, timelineData);
                _slotTimelines.push_back(timeline);
            }
        }
        if (!resetToPose) continue;
        // Parts this animation does not animate return to their setup pose while it fades in.
        if (!hasDisplay) {
            SlotDisplayTimelineState* timeline = BaseObject::borrowObject<SlotDisplayTimelineState>();
            timeline->slot = slot;
            // Null timeline data marks a pose timeline. It is listed twice: _slotTimelines updates
            // and owns it, and _poseTimelines remembers it for removal after the fade-in.
            timeline->init(_armature, this, nullptr);
            _slotTimelines.push_back(timeline);
            _poseTimelines.push_back(timeline);
        }
        if (!hasColor) {
            SlotColorTimelineState* timeline = BaseObject::borrowObject<SlotColorTimelineState>();
            timeline->slot = slot;
            timeline->init(_armature, this, nullptr);
            _slotTimelines.push_back(timeline);
            _poseTimelines.push_back(timeline);
        }
        const DeformVertices* shown = slot->getDeformVertices();
        // Only a slot showing a mesh with deform vertices has anything to reset.
        if (!hasDeform && shown && shown->verticesData && !shown->vertices.empty()) {
            DeformTimelineState* timeline = BaseObject::borrowObject<DeformTimelineState>();
            timeline->slot = slot;
            timeline->meshOffset = shown->verticesData->offset;
            timeline->init(_armature, this, nullptr);
            _slotTimelines.push_back(timeline);
            _poseTimelines.push_back(timeline);
        }
    }

    // Constraints are not filtered by the bone mask.
    for (Constraint* constraint : _armature->getConstraints()) {
        const std::string& constraintName = constraint->getConstraintData()->name;
        const std::vector<TimelineData*>* timelines = _animationData->getConstraintTimelines(constraintName);
        bool animated = false;
        if (timelines) {
            for (const TimelineData* timelineData : *timelines) {
                if (timelineData->type != TimelineType::IKConstraint) continue;
                IKConstraintTimelineState* timeline = BaseObject::borrowObject<IKConstraintTimelineState>();
                timeline->constraint = constraint;
                timeline->init(_armature, this, timelineData);
                _constraintTimelines.push_back(timeline);
                animated = true;
            }
        }
        if (!animated && resetToPose) {
            IKConstraintTimelineState* timeline = BaseObject::borrowObject<IKConstraintTimelineState>();
            timeline->constraint = constraint;
            timeline->init(_armature, this, nullptr);
            _constraintTimelines.push_back(timeline);
            _poseTimelines.push_back(timeline);
        }
    }

    // These timelines drive other states: those whose _parent is this state and whose animation
    // has the entry's name. The children must already be among the animation's states when this
    // runs, or their timelines are left out; if several match, the last one is used.
    for (const auto& entry : _animationData->animationTimelines) {
        AnimationState* child = nullptr;
        for (AnimationState* state : _armature->getAnimation()->getStates()) {
            if (state->_parent == this && state->getAnimationData() && state->getAnimationData()->name == entry.first) {
                child = state;
            }
        }
        if (!child) continue;
        for (const TimelineData* timelineData : entry.second) {
            AnimationTimelineState* timeline = BaseObject::borrowObject<AnimationTimelineState>();
            timeline->animationState = child;
            timeline->init(_armature, this, timelineData);
            _animationTimelines.push_back(timeline);
        }
    }
}

// Moves the fade on, turns it into _fadeProgress and buffers the fade events. Reaching the end of
// a fade-in settles the state and releases a held playhead; a finished fade-out stays at
// _fadeState 1 and _subFadeState 1 with progress 0.
void AnimationState::_advanceFadeTime(float passedTime) {
    const bool isFadeOut = _fadeState > 0;
    IEventDispatcher* dispatcher = _armature->getProxy();
    auto raise = [&](const char* type) {
        // Checking for a listener first avoids borrowing an event object that nobody would
        // receive.
        if (!dispatcher || !dispatcher->hasDBEventListener(type)) return;
        EventObject* event = BaseObject::borrowObject<EventObject>();
        event->type = type;
        event->armature = _armature;
        event->animationState = this;
        _armature->_bufferEvent(event);
    };
    if (_subFadeState < 0) {
        _subFadeState = 0;
        raise(isFadeOut ? EventObject::FADE_OUT : EventObject::FADE_IN);
    }
    // A fade runs forward even when time is stepped backwards.
    if (passedTime < 0.0f) passedTime = -passedTime;
    _fadeTime += passedTime;
    // Testing for the end first also covers a total of 0, so the divisions below never see it.
    // Otherwise 0.1 of 0.4 seconds gives progress 0.25 fading in and 0.75 fading out.
    if (_fadeTime >= fadeTotalTime) {
        _subFadeState = 1;
        _fadeProgress = isFadeOut ? 0.0f : 1.0f;
    } else if (_fadeTime > 0.0f) {
        _fadeProgress = isFadeOut ? 1.0f - _fadeTime / fadeTotalTime : _fadeTime / fadeTotalTime;
    } else {
        _fadeProgress = isFadeOut ? 1.0f : 0.0f;
    }
    if (_subFadeState > 0) {
        if (!isFadeOut) {
            _playheadState |= 1;
            // _subFadeState stays at 1 so that advanceTime, later in the same update, can see that
            // the fade-in has just ended and drop the pose timelines.
            _fadeState = 0;
        }
        raise(isFadeOut ? EventObject::FADE_OUT_COMPLETE : EventObject::FADE_IN_COMPLETE);
    }
}

// Applies the entry's pose to the bone with the share of weight that the bone's blend state grants
// for this layer. Either it replaces the bone's pose or, in add mode, it adds to what earlier
// states wrote in this update, so the order in which states run matters.
void AnimationState::_blendBone(BoneEntry& entry, bool isDirty) {
    Bone* bone = entry.bone;
    const int mode = bone->_blendState.update(_weightResult, layer);
    if (mode == BlendState::kSkip) return;
    const float blendWeight = bone->_blendState.blendWeight;
    const Transform& result = entry.pose->result;
    Transform& pose = bone->animationPose;
    if (mode == BlendState::kAdd) {
        pose.x += result.x * blendWeight;
        pose.y += result.y * blendWeight;
        pose.rotation += result.rotation * blendWeight;
        pose.skew += result.skew * blendWeight;
        // Scale is neutral at 1, not 0, so only the difference from 1 is weighted. A result of 3
        // at weight 0.25 adds 0.5 here, and in the replacing branch below gives 1.5.
        pose.scaleX += (result.scaleX - 1.0f) * blendWeight;
        pose.scaleY += (result.scaleY - 1.0f) * blendWeight;
    } else if (blendWeight != 1.0f) {
        pose.x = result.x * blendWeight;
        pose.y = result.y * blendWeight;
        pose.rotation = result.rotation * blendWeight;
        pose.skew = result.skew * blendWeight;
        pose.scaleX = (result.scaleX - 1.0f) * blendWeight + 1.0f;
        pose.scaleY = (result.scaleY - 1.0f) * blendWeight + 1.0f;
    } else {
        pose = result;
    }
    // A settled state whose timelines changed nothing leaves the bone alone. During a fade the
    // weight changes even when the pose does not, and added poses depend on other states, so both
    // always mark the bone.
    if (isDirty || mode == BlendState::kAdd || _fadeState != 0 || _subFadeState != 0) bone->_transformDirty = true;
}

// One update of the state: fade, playhead, timeline rebuild if needed, weight, then the timelines
// themselves. The fade comes first so that a fade-in ending now lets the playhead move in the same
// update, and it receives the time unscaled, so timeScale does not alter fade lengths.
void AnimationState::advanceTime(float passedTime, float cacheFrameRate) {
    if (!_armature || !_actionTimeline) return;
    if (_fadeState != 0 || _subFadeState != 0) _advanceFadeTime(passedTime);
    if (_playheadState == 3) {
        if (timeScale != 1.0f) passedTime *= timeScale;
        // A non-finite step (an infinite time scale) leaves the playhead where it is.
        if (std::isfinite(_time + passedTime)) _time += passedTime;
    }
    if (_timelineDirty != 0) {
        _updateTimelines();
        _timelineDirty = 0;
    }
    // The playhead has already moved, so a state that is given weight again later carries on from
    // the right time.
    if (weight == 0.0f) return;

    // Cached poses hold the animation at full fade, so a state that is fading computes its own.
    const bool isCacheEnabled = _fadeState == 0 && cacheFrameRate > 0.0f;
    bool isUpdateTimeline = true;
    bool isUpdateBoneTimeline = true;
    const float time = _time;
    _weightResult = weight * _fadeProgress;
    // Dividing by the parent's fade progress leaves the parent's weight without its fade, which
    // would otherwise multiply with the child's own. A parent of weight 0.5 at progress 0.5 has a
    // result of 0.25; the child is scaled by 0.25 / 0.5 = 0.5.
    if (_parent && _parent->_fadeProgress > 0.0f) _weightResult *= _parent->_weightResult / _parent->_fadeProgress;

    // Runs before the other timelines because the cache frame below is taken from its currentTime.
    _actionTimeline->update(time);
    if (!_armature || !_actionTimeline) return;  // an event handler could not reach here, but stay safe
    if (isCacheEnabled) {
        // Quantised to half cache frames, so cached poses repeat exactly.
        const float interval = cacheFrameRate * 2.0f;
        // At 24 cache frames per second the interval is 48, so time 0.51 becomes floor(24.48) / 48
        // = 0.5, and the cache frame index is 12.
        _actionTimeline->currentTime = std::floor(_actionTimeline->currentTime * interval) / interval;
    }
    if (_zOrderTimeline) _zOrderTimeline->update(time);
    if (isCacheEnabled) {
        const std::vector<bool>& cached = _animationData->cachedFrames;
        const int cacheFrameIndex = clampToInt(std::floor(_actionTimeline->currentTime * cacheFrameRate));
        // The armature already shows this cache frame, so no timeline below needs to run.
        if (_armature->_cacheFrameIndex == cacheFrameIndex) {
            isUpdateTimeline = false;
            isUpdateBoneTimeline = false;
        } else {
            _armature->_cacheFrameIndex = cacheFrameIndex;
            if (cacheFrameIndex >= 0 && std::size_t(cacheFrameIndex) < cached.size()) {
                if (cached[std::size_t(cacheFrameIndex)]) {
                    // Only the bones are skipped for a frame already marked; surface, slot,
                    // constraint and animation timelines still run.
                    isUpdateBoneTimeline = false;
                } else {
                    // Marked now because this update goes on to run the bone timelines for the
                    // frame; later visits can skip them.
                    _animationData->cachedFrames[std::size_t(cacheFrameIndex)] = true;
                }
            } else {
                // Outside the table, for instance when the animation has no cache, the index is
                // reset and everything is computed as usual.
                _armature->_cacheFrameIndex = -1;
            }
        }
    }

    if (isUpdateTimeline) {
        if (isUpdateBoneTimeline) {
            for (BoneEntry& entry : _boneEntries) {
                bool dirty = false;
                // The update call stands left of the ||, since the other order would skip the
                // remaining timelines once one had reported a change.
                for (TimelineState* timeline : entry.timelines) dirty = timeline->update(time) || dirty;
                _blendBone(entry, dirty);
            }
        }
        for (TimelineState* timeline : _surfaceTimelines) {
            const bool dirty = timeline->update(time);
            static_cast<SurfaceTimelineState*>(timeline)->blend(dirty);
        }
        // fadeOut clears displayControl, so a state on its way out stops driving the slots while
        // its bones still blend.
        if (displayControl) {
            for (TimelineState* timeline : _slotTimelines) {
                const Slot* slot = static_cast<SlotTimelineState*>(timeline)->slot;
                const std::string& controller = slot->displayController;
                // A slot may name the state or group that is allowed to control it; an empty name
                // admits any state.
                if (controller.empty() || controller == name || controller == group) timeline->update(time);
            }
        }
        for (TimelineState* timeline : _constraintTimelines) timeline->update(time);
        for (TimelineState* timeline : _animationTimelines) timeline->update(time);
    }

    if (_fadeState == 0) {
        if (_subFadeState > 0) {
            // Placed after the timelines have run, so the pose timelines get one last update at
            // full progress before they go.
            _subFadeState = 0;
            // The fade-in is over: setup-pose timelines are no longer needed.
            for (auto it = _boneEntries.begin(); it != _boneEntries.end();) {
                if (it->isPose) {
                    it->pose->returnToPool();
                    it = _boneEntries.erase(it);
                } else {
                    ++it;
                }
            }
            for (TimelineState* timeline : _poseTimelines) {
                // The timeline must leave the list that owns it before it returns to the pool;
                // otherwise it would still be updated, and _clearTimelines would return it a
                // second time.
                _slotTimelines.erase(std::remove(_slotTimelines.begin(), _slotTimelines.end(), timeline),
                                     _slotTimelines.end());
                _constraintTimelines.erase(
                    std::remove(_constraintTimelines.begin(), _constraintTimelines.end(), timeline),
                    _constraintTimelines.end());
                timeline->returnToPool();
            }
            _poseTimelines.clear();
        }
        // The automatic fade-out begins once the last play has finished; a negative time turns it
        // off.
        if (_actionTimeline->playState > 0 && autoFadeOutTime >= 0.0f) fadeOut(autoFadeOutTime);
    }
}

// Starts a fade-out, or shortens one already running, from the current progress. The weight itself
// drops in later advanceTime calls.
void AnimationState::fadeOut(float fadeOutTime, bool pausePlayhead) {
    // Written as a negated test so that NaN becomes 0 along with negative times.
    if (!(fadeOutTime >= 0.0f)) fadeOutTime = 0.0f;
    // Clears bit 1 and keeps bit 2: the playhead stops, yet isPlaying does not change because of
    // it.
    if (pausePlayhead) _playheadState &= 2;
    if (_fadeState > 0) {
        // Already fading out: a longer fade-out does not slow it down.
        if (fadeOutTime > fadeTotalTime - _fadeTime) return;
    } else {
        _fadeState = 1;
        _subFadeState = -1;
        // For an immediate fade-out, or a state that has not become visible, this makes the total
        // below come out as 0, so the next advanceTime completes the fade.
        if (fadeOutTime <= 0.0f || _fadeProgress <= 0.0f) _fadeProgress = kEndEpsilon;
        for (BoneEntry& entry : _boneEntries) {
            for (TimelineState* timeline : entry.timelines) {
                if (BoneRotateTimelineState* rotate = dynamic_cast<BoneRotateTimelineState*>(timeline)) {
                    rotate->normalizeRotation();
                }
            }
        }
        for (TimelineState* timeline : _slotTimelines) {
            // The list mixes slot timeline classes, and the casts pick out those with a tween to
            // stop. With displayControl off from here on, advanceTime no longer updates them.
            if (SlotColorTimelineState* color = dynamic_cast<SlotColorTimelineState*>(timeline)) color->stopTween();
            if (DeformTimelineState* deform = dynamic_cast<DeformTimelineState*>(timeline)) deform->stopTween();
        }
        if (_armature && _armature->getAnimation()) {
            for (AnimationState* state : _armature->getAnimation()->getStates()) {
                // Child states fade along with their parent, with the same time and playhead
                // setting.
                if (state->_parent == this) state->fadeOut(fadeOutTime, pausePlayhead);
            }
        }
    }
    displayControl = false;
    // Stretches the total so that the part still to go lasts fadeOutTime and the weight does not
    // jump. At progress 0.5 with 0.3 seconds asked, the total is 0.6 and _fadeTime starts at 0.3,
    // which again gives 0.5.
    fadeTotalTime = _fadeProgress > kEndEpsilon ? fadeOutTime / _fadeProgress : 0.0f;
    _fadeTime = fadeTotalTime * (1.0f - _fadeProgress);
}

bool AnimationState::containsBoneMask(const std::string& boneName) const { return _isBoneIncluded(boneName); }

// Adding to an empty mask narrows the state from every bone to the named one and, when recursive,
// its descendants. An unknown bone changes nothing and causes no rebuild.
void AnimationState::addBoneMask(const std::string& boneName, bool recursive) {
    if (!_armature) return;
    const Bone* current = _armature->getBone(boneName);
    if (!current) return;
    if (std::find(_boneMask.begin(), _boneMask.end(), boneName) == _boneMask.end()) _boneMask.push_back(boneName);
    if (recursive) {
        for (const Bone* bone : _armature->getBones()) {
            if (current->contains(bone) &&
                std::find(_boneMask.begin(), _boneMask.end(), bone->getName()) == _boneMask.end()) {
                _boneMask.push_back(bone->getName());
            }
        }
    }
    // The timelines still follow the old mask until the next advanceTime rebuilds them.
    _timelineDirty = 1;
}

void AnimationState::removeBoneMask(const std::string& boneName, bool recursive) {
    if (!_armature) return;
    auto erase = [this](const std::string& value) {
        _boneMask.erase(std::remove(_boneMask.begin(), _boneMask.end(), value), _boneMask.end());
    };
    erase(boneName);
    const Bone* current = _armature->getBone(boneName);
    if (current && recursive) {
        if (!_boneMask.empty()) {
            for (const Bone* bone : _armature->getBones()) {
                if (current->contains(bone)) erase(bone->getName());
            }
        } else {
            // An empty mask means every bone: keep all but this subtree.
            for (const Bone* bone : _armature->getBones()) {
                if (bone != current && !current->contains(bone)) _boneMask.push_back(bone->getName());
            }
        }
    }
    _timelineDirty = 1;
}

// An empty mask includes every bone again.
void AnimationState::removeAllBoneMask() {
    _boneMask.clear();
    _timelineDirty = 1;
}

// Tests bit 2 alone, so a state whose playhead is held during its fade-in counts as playing.
bool AnimationState::isPlaying() const {
    return (_playheadState & 2) != 0 && _actionTimeline && _actionTimeline->playState <= 0;
}

bool AnimationState::isCompleted() const { return _actionTimeline && _actionTimeline->playState > 0; }

// The action timeline's count is signed; a missing timeline or a count below 1 reads as 0.
unsigned AnimationState::getCurrentPlayTimes() const {
    return _actionTimeline && _actionTimeline->currentPlayTimes > 0 ? unsigned(_actionTimeline->currentPlayTimes) : 0;
}

float AnimationState::getCurrentTime() const { return _actionTimeline ? _actionTimeline->currentTime : 0.0f; }

// Seeks within the current play: finished plays are kept by adding their length to the value.
// Poses change only at the next advanceTime. A duration of 0 or less is refused, since fmod needs
// a nonzero divisor, and so is a value that is not finite.
void AnimationState::setCurrentTime(float value) {
    if (!_actionTimeline || !(_duration > 0.0f) || !std::isfinite(value)) return;
    // Once the state has completed, its count already includes the last play, so one is taken off
    // to seek inside that play.
    const int currentPlayTimes =
        std::max(0, _actionTimeline->currentPlayTimes - (_actionTimeline->playState > 0 ? 1 : 0));
    if (value < 0.0f || _duration < value) {
        // Wraps a value outside the animation. With a duration of 2 and one finished play, 5
        // becomes 1 + 2 = 3; with none finished, -0.5 becomes 1.5 through the line below.
        value = std::fmod(value, _duration) + float(currentPlayTimes) * _duration;
        if (value < 0.0f) value += _duration;
    } else if (playTimes > 0 && currentPlayTimes == int(playTimes) - 1 && value == _duration) {
        // Seeking to the very end of the last play stops just short of it, so the time stays
        // inside that play.
        value = _duration - kEndEpsilon + float(currentPlayTimes) * _duration;
    } else {
        value += float(currentPlayTimes) * _duration;
    }
    if (_time == value) return;
    _time = value;
    // The action timeline takes the new time directly; the others are invalidated so that they do
    // not carry on from the old playhead.
    _actionTimeline->setCurrentTime(_time);
    if (_zOrderTimeline) _zOrderTimeline->invalidate();
    for (BoneEntry& entry : _boneEntries) {
        for (TimelineState* timeline : entry.timelines) timeline->invalidate();
    }
    for (TimelineState* timeline : _surfaceTimelines) timeline->invalidate();
    for (TimelineState* timeline : _slotTimelines) timeline->invalidate();
    for (TimelineState* timeline : _constraintTimelines) timeline->invalidate();
    for (TimelineState* timeline : _animationTimelines) timeline->invalidate();
}

}  // namespace dragonBones

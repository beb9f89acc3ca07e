// The animation controller: play calls, fade-outs by mode, the state list and its
// per-update walk.
#include "editor-support/dragonbones/Animation.h"

#include "editor-support/dragonbones/AnimationConfig.h"
#include "editor-support/dragonbones/AnimationData.h"
#include "editor-support/dragonbones/AnimationState.h"
#include "editor-support/dragonbones/Armature.h"
#include "editor-support/dragonbones/ArmatureData.h"
#include "editor-support/dragonbones/Bone.h"
#include "editor-support/dragonbones/DragonBones.h"
#include "editor-support/dragonbones/Slot.h"
#include "editor-support/dragonbones/TimelineState.h"

#include <algorithm>
#include <cmath>

namespace dragonBones {

namespace {
// Turns play requests into a list of animation states sorted by layer, and advances that list on
// each update. The play, fade and goto calls fill one shared config and pass it to playConfig,
// which normalises it, fades out older states, inserts the new state and starts related
// animations. advanceTime retires states that have faded out and uses cached frames when a single
// state is left. _animationDirty connects the two: playConfig, reset and removals among several
// states raise it, and advanceTime then re-points the cached frame indices of bones and slots.
// init must come before playing or advancing, as it supplies the armature and the config.
constexpr const char* kNoAnimation = "Armature \"%s\": no animation named \"%s\".";
constexpr float kTimeScaleFromData = -100.0f;  // a config time scale at or below this means 1 / the data's scale
// Keeps a start position that equals the duration just short of the end.
constexpr float kEndEpsilon = 0.000001f;
}  // namespace

// The states and the config go back to the pool before their pointers are dropped. The animation
// data in _animations is not released, because the controller merely refers to it.
void Animation::onClear() {
    for (AnimationState* state : _animationStates) state->returnToPool();
    if (_animationConfig) _animationConfig->returnToPool();
    timeScale = 1.0f;
    _animationDirty = false;
    _inheritTimeScale = 1.0f;
    _animationNames.clear();
    _animationStates.clear();
    _animations.clear();
    _armature = nullptr;
    _animationConfig = nullptr;
    _lastAnimationState = nullptr;
    _startingSubAnimations = false;
}

// Takes effect once: with an armature already set, a second call does nothing until onClear has
// run. The config borrowed here is used without a null check by play, reset and the other calls.
void Animation::init(Armature* armature) {
    if (_armature || !armature) return;
    _armature = armature;
    _animationConfig = BaseObject::borrowObject<AnimationConfig>();
}

void Animation::setAnimations(const std::map<std::string, AnimationData*>& value) {
    // Passing the controller's own map would otherwise clear the source before it is copied.
    if (&_animations == &value) return;
    _animationNames.clear();
    _animations.clear();
    // Keep the data's order for the names.
    const ArmatureData* data = _armature ? _armature->getArmatureData() : nullptr;
    if (data) {
        for (const std::string& name : data->animationNames) {
            auto it = value.find(name);
            if (it != value.end()) {
                _animationNames.push_back(name);
                _animations[name] = it->second;
            }
        }
    }
    // Adds what the data's name list did not mention, in the map's sorted order. With data names
    // walk, idle and a map of idle, jump, walk, the result is walk, idle, jump.
    for (const auto& entry : value) {
        if (_animations.count(entry.first)) continue;
        _animationNames.push_back(entry.first);
        _animations[entry.first] = entry.second;
    }
}

// Fades out older states as the config's mode selects. Sub-animation states, recognised by their
// parent, are passed over in every mode, since they are driven through that parent. Modes without
// a case, None and Single among them, fade nothing.
void Animation::_fadeOut(AnimationConfig* config) {
    switch (config->fadeOutMode) {
        case AnimationFadeOutMode::SameLayer:
            for (AnimationState* state : _animationStates) {
                if (!state->getParent() && state->layer == config->layer)
                    state->fadeOut(config->fadeOutTime, config->pauseFadeOut);
            }
            break;
        case AnimationFadeOutMode::SameGroup:
            for (AnimationState* state : _animationStates) {
                if (!state->getParent() && state->group == config->group)
                    state->fadeOut(config->fadeOutTime, config->pauseFadeOut);
            }
            break;
        case AnimationFadeOutMode::SameLayerAndGroup:
            for (AnimationState* state : _animationStates) {
                if (!state->getParent() && state->layer == config->layer && state->group == config->group) {
                    state->fadeOut(config->fadeOutTime, config->pauseFadeOut);
                }
            }
            break;
        case AnimationFadeOutMode::All:
            for (AnimationState* state : _animationStates) {
                if (!state->getParent()) state->fadeOut(config->fadeOutTime, config->pauseFadeOut);
            }
            break;
        default: break;
    }
}

// Negative time is taken as its absolute value, so it can't run the states backwards. The time is
// scaled, then the list is handled by size: one state may use the frame cache, several are blended
// without it, and none just invalidates the cache index.
void Animation::advanceTime(float passedTime) {
    if (passedTime < 0.0f) passedTime = -passedTime;
    if (_armature->inheritAnimation && _armature->getParent() && _armature->getParent()->getArmature()) {
        // Uses the outer animation's combined scale, so factors multiply through nested armatures:
        // an outer 0.5 and an own 2 give 1. The outer value dates from that animation's latest
        // advance.
        _inheritTimeScale = _armature->getParent()->getArmature()->getAnimation()->_inheritTimeScale * timeScale;
    } else {
        _inheritTimeScale = timeScale;
    }
    if (_inheritTimeScale != 1.0f) passedTime *= _inheritTimeScale;

    const std::size_t count = _animationStates.size();
    if (count == 1) {
        AnimationState* state = _animationStates[0];
        // Both fade fields above zero mark a finished fade-out. The state is handed to the
        // armature's buffer rather than returned to the pool here.
        if (state->_fadeState > 0 && state->_subFadeState > 0) {
            _armature->_bufferObject(state);
            _animationStates.clear();
            _lastAnimationState = nullptr;
        } else {
            AnimationData* animationData = state->getAnimationData();
            const float cacheFrameRate = animationData->cacheFrameRate;
            if (cacheFrameRate <= 0.0f) _armature->_cacheFrameIndex = -1;
            // The cached indices belong to one animation, so they are fetched again after the
            // state list changed. With caching off the flag stays raised until a cached animation
            // runs alone.
            if (_animationDirty && cacheFrameRate > 0.0f) {
                _animationDirty = false;
                for (Bone* bone : _armature->getBones()) {
                    bone->_cachedFrameIndices = animationData->getBoneCachedFrameIndices(bone->getName());
                }
                for (Slot* slot : _armature->getSlots()) {
                    slot->_cachedFrameIndices = animationData->getSlotCachedFrameIndices(slot->getName());
                }
            }
            state->advanceTime(passedTime, cacheFrameRate);
        }
    } else if (count > 1) {
        // Compacts the list in place while walking it. With A, B, C and B finished, C moves to
        // index 1 and the list shrinks to two. The count is fixed beforehand and access is by
        // index, because advancing a state can add others and reallocate the vector.
        std::size_t removed = 0;
        for (std::size_t i = 0; i < count; ++i) {
            AnimationState* state = _animationStates[i];
            if (state->_fadeState > 0 && state->_subFadeState > 0) {
                ++removed;
                _armature->_bufferObject(state);
                // If one state remains, the next update must fetch its cached indices again.
                _animationDirty = true;
                if (_lastAnimationState == state) _lastAnimationState = nullptr;
            } else {
                if (removed > 0) _animationStates[i - removed] = state;
                // A rate of zero turns caching off, since a blend of several states matches no
                // single animation's cached frames.
                state->advanceTime(passedTime, 0.0f);
            }
        }
        if (removed > 0) {
            // States added during the walk (by events or sub-animations) follow the kept ones.
            for (std::size_t i = count; i < _animationStates.size(); ++i)
                _animationStates[i - removed] = _animationStates[i];
            _animationStates.resize(_animationStates.size() - removed);
            // When the last-played state was retired, the end of the list stands in: the newest
            // state on the lowest layer.
            if (!_lastAnimationState && !_animationStates.empty()) _lastAnimationState = _animationStates.back();
        }
        _armature->_cacheFrameIndex = -1;
    } else {
        _armature->_cacheFrameIndex = -1;
    }
}

// Drops all states at once, without fading, and hands them to the armature's buffer before the
// list is cleared.
void Animation::reset() {
    for (AnimationState* state : _animationStates) _armature->_bufferObject(state);
    _animationDirty = true;
    _animationConfig->clear();
    _animationStates.clear();
    _lastAnimationState = nullptr;
}

// An empty name stops every state. A name without a state does nothing, and if several states
// share it, the one getState finds is stopped.
void Animation::stop(const std::string& animationName) {
    if (!animationName.empty()) {
        if (AnimationState* state = getState(animationName)) state->stop();
        return;
    }
    for (AnimationState* state : _animationStates) state->stop();
}

// Returns the shared config, cleared. The caller fills it and passes it to playConfig before any
// other play, fade or goto call, because those clear and refill the same object.
AnimationConfig* Animation::getAnimationConfig() {
    _animationConfig->clear();
    return _animationConfig;
}

// Starts an animation from a config and returns its state, or null for a missing config, armature
// or animation. The config is normalised in place, so the caller sees changed values afterwards.
AnimationState* Animation::playConfig(AnimationConfig* config) {
    if (!config || !_armature) return nullptr;
    const std::string& animationName = config->animation;
    auto found = _animations.find(animationName);
    if (found == _animations.end()) {
        logMessage(LogLevel::Warning, kNoAnimation, _armature->getName().c_str(), animationName.c_str());
        return nullptr;
    }
    AnimationData* animationData = found->second;
    // In this mode a running state of the same animation is returned untouched: it isn't
    // restarted, and the config's other values are ignored.
    if (config->fadeOutMode == AnimationFadeOutMode::Single) {
        for (AnimationState* state : _animationStates) {
            if (state->getAnimationData() == animationData) return state;
        }
    }
    // With no state to blend from, the first animation starts at full strength; otherwise a
    // negative fade time means the data's own.
    if (_animationStates.empty()) {
        config->fadeInTime = 0.0f;
    } else if (config->fadeInTime < 0.0f) {
        config->fadeInTime = animationData->fadeInTime;
    }
    // Must follow the lines above, so that it copies the resolved fade-in time and not a negative
    // placeholder.
    if (config->fadeOutTime < 0.0f) config->fadeOutTime = config->fadeInTime;
    if (config->timeScale <= kTimeScaleFromData) {
        // A data scale of 2 gives a time scale of 0.5; a scale of zero falls back to 1 to avoid
        // the division.
        config->timeScale = animationData->scale != 0.0f ? 1.0f / animationData->scale : 1.0f;
    }
    if (animationData->frameCount > 1) {
        const float duration = animationData->duration;
        if (config->position < 0.0f) {
            // A negative position counts back from the end: with a duration of 2, both -0.5 and
            // -2.5 start at 1.5.
            config->position = duration + std::fmod(config->position, duration);
        } else if (config->position == duration) {
            config->position -= kEndEpsilon;
        } else if (config->position > duration) {
            // Positions past the end wrap around: 5 in an animation of length 2 starts at 1.
            config->position = std::fmod(config->position, duration);
        }
        // Trims a requested stretch to what is left: position 1.5 plus length 1 in a duration of 2
        // leaves 0.5.
        if (config->duration > 0.0f && config->position + config->duration > duration) {
            config->duration = duration - config->position;
        }
        if (config->playTimes < 0) config->playTimes = static_cast<int>(animationData->playTimes);
    } else {
        // With at most one frame there is nothing to loop or seek, so it plays once from the
        // start.
        config->playTimes = 1;
        config->position = 0.0f;
        if (config->duration > 0.0f) config->duration = 0.0f;
    }
    // Has to come after the branch above, which can set the length to zero; either way the state's
    // init then receives -1.
    if (config->duration == 0.0f) config->duration = -1.0f;
    // Runs before the new state joins the list, otherwise a matching mode would fade out the
    // animation being started.
    _fadeOut(config);

    AnimationState* state = BaseObject::borrowObject<AnimationState>();
    state->init(_armature, animationData, config);
    _animationDirty = true;
    _armature->_cacheFrameIndex = -1;
    // Highest layer first; a new state follows the states of its own layer.
    auto position = std::find_if(_animationStates.begin(), _animationStates.end(),
                                 [&](const AnimationState* other) { return state->layer > other->layer; });
    // With layers 2, 1, 1, 0 in the list, a new state on layer 1 goes in before the 0, at index 3.
    _animationStates.insert(position, state);

    // Child armatures that follow this armature play the same animation too.
    for (Slot* slot : _armature->getSlots()) {
        Armature* child = slot->getChildArmature();
        if (!child || !child->inheritAnimation) continue;
        Animation* childAnimation = child->getAnimation();
        // A child that already has a state of this name is left running rather than restarted.
        if (childAnimation->hasAnimation(animationName) && !childAnimation->getState(animationName)) {
            childAnimation->fadeIn(animationName);
        }
    }

    // Sub-animations named by the animation's timelines run as driven child states
    // (one level deep: a child's own sub-animations are not started).
    for (const auto& entry : animationData->animationTimelines) {
        // Skips nested starts, names that this controller doesn't have, and the animation's own
        // name, which would make it its own child.
        if (_startingSubAnimations || !hasAnimation(entry.first) || entry.first == animationName) continue;
        // Uses a separate config because the current one is often the shared config; clearing that
        // would also change animationName, which refers to a string inside it.
        AnimationConfig* childConfig = BaseObject::borrowObject<AnimationConfig>();
        childConfig->animation = entry.first;
        childConfig->playTimes = 1;
        childConfig->layer = state->layer;
        // Any other fading mode could fade out the parent state, which is already in the list.
        childConfig->fadeOutMode = AnimationFadeOutMode::None;
        childConfig->fadeInTime = config->fadeInTime;
        childConfig->resetToPose = false;
        // Held during the nested playConfig call: it blocks further sub-animations and postpones
        // the armature's zero-time advance until the outer call.
        _startingSubAnimations = true;
        AnimationState* child = playConfig(childConfig);
        _startingSubAnimations = false;
        childConfig->returnToPool();
        if (child) {
            // The link excludes the child from _fadeOut, and stopping it leaves its progress to
            // the parent instead of its own clock.
            child->_parent = state;
            child->stop();
        }
    }

    // A sub-animation's parent advances once it has linked all its children.
    if (config->fadeInTime <= 0.0f && !_startingSubAnimations) _armature->advanceTime(0.0f);
    // Assigned at the end because each nested playConfig call sets this field to the
    // sub-animation's state.
    _lastAnimationState = state;
    return state;
}

// With a name, plays it from the start without a fade. With an empty name, it plays the armature's
// default animation if nothing was played yet, resumes a paused state, or restarts the last one.
// The result is the last state, so an unknown name logs a warning and still returns the earlier
// state, if there is one.
AnimationState* Animation::play(const std::string& animationName, int playTimes) {
    _animationConfig->clear();
    _animationConfig->resetToPose = true;
    _animationConfig->playTimes = playTimes;
    _animationConfig->fadeInTime = 0.0f;
    _animationConfig->animation = animationName;
    if (!animationName.empty()) {
        playConfig(_animationConfig);
    } else if (!_lastAnimationState) {
        const ArmatureData* data = _armature ? _armature->getArmatureData() : nullptr;
        if (data && data->defaultAnimation) {
            _animationConfig->animation = data->defaultAnimation->name;
            playConfig(_animationConfig);
        }
    } else if (!_lastAnimationState->isPlaying() && !_lastAnimationState->isCompleted()) {
        _lastAnimationState->play();
    } else {
        _animationConfig->animation = _lastAnimationState->getName();
        playConfig(_animationConfig);
    }
    return _lastAnimationState;
}

// A negative fade time selects the one in the animation's data. Clearing the config first keeps
// settings such as the position of an earlier goto call from leaking into this one.
AnimationState* Animation::fadeIn(const std::string& animationName, float fadeInTime, int playTimes, int layer,
                                  const std::string& group, AnimationFadeOutMode fadeOutMode) {
    _animationConfig->clear();
    _animationConfig->fadeOutMode = fadeOutMode;
    _animationConfig->playTimes = playTimes;
    _animationConfig->layer = layer;
    _animationConfig->fadeInTime = fadeInTime;
    _animationConfig->animation = animationName;
    _animationConfig->group = group;
    return playConfig(_animationConfig);
}

// The time may be negative or beyond the end; playConfig wraps it into the animation's length.
AnimationState* Animation::gotoAndPlayByTime(const std::string& animationName, float time, int playTimes) {
    _animationConfig->clear();
    _animationConfig->resetToPose = true;
    _animationConfig->playTimes = playTimes;
    _animationConfig->position = time;
    _animationConfig->fadeInTime = 0.0f;
    _animationConfig->animation = animationName;
    return playConfig(_animationConfig);
}

AnimationState* Animation::gotoAndPlayByFrame(const std::string& animationName, unsigned frame, int playTimes) {
    auto found = _animations.find(animationName);
    _animationConfig->clear();
    _animationConfig->resetToPose = true;
    _animationConfig->playTimes = playTimes;
    _animationConfig->fadeInTime = 0.0f;
    _animationConfig->animation = animationName;
    if (found != _animations.end() && found->second->frameCount > 0) {
        // With a duration of 2 and 60 frames, frame 15 starts at 0.5. The conversion to float
        // avoids an integer division, and the check above keeps the divisor from being zero.
        _animationConfig->position = found->second->duration * float(frame) / float(found->second->frameCount);
    }
    return playConfig(_animationConfig);
}

AnimationState* Animation::gotoAndPlayByProgress(const std::string& animationName, float progress, int playTimes) {
    auto found = _animations.find(animationName);
    _animationConfig->clear();
    _animationConfig->resetToPose = true;
    _animationConfig->playTimes = playTimes;
    _animationConfig->fadeInTime = 0.0f;
    _animationConfig->animation = animationName;
    // Progress is a fraction of the duration, with negative values raised to 0. In an animation of
    // length 2, 0.25 starts at 0.5, 1 starts just before the end, and 1.25 wraps round to 0.5.
    if (found != _animations.end()) _animationConfig->position = found->second->duration * std::max(progress, 0.0f);
    return playConfig(_animationConfig);
}

// The order shows the pose before freezing it: with no fade-in, playConfig advances the armature
// by zero time, and the state is stopped after that. The frame and progress variants work the same
// way.
AnimationState* Animation::gotoAndStopByTime(const std::string& animationName, float time) {
    AnimationState* state = gotoAndPlayByTime(animationName, time, 1);
    if (state) state->stop();
    return state;
}

AnimationState* Animation::gotoAndStopByFrame(const std::string& animationName, unsigned frame) {
    AnimationState* state = gotoAndPlayByFrame(animationName, frame, 1);
    if (state) state->stop();
    return state;
}

AnimationState* Animation::gotoAndStopByProgress(const std::string& animationName, float progress) {
    AnimationState* state = gotoAndPlayByProgress(animationName, progress, 1);
    if (state) state->stop();
    return state;
}

// Searches from the back, so among states of the same name on one layer the newest wins, and a
// lower layer wins over a higher one.
AnimationState* Animation::getState(const std::string& animationName) const {
    for (auto it = _animationStates.rbegin(); it != _animationStates.rend(); ++it) {
        if ((*it)->name == animationName) return *it;
    }
    return nullptr;
}

bool Animation::hasAnimation(const std::string& animationName) const { return _animations.count(animationName) > 0; }

bool Animation::isPlaying() const {
    for (const AnimationState* state : _animationStates) {
        if (state->isPlaying()) return true;
    }
    return false;
}

// An empty list counts as not completed, so a controller that has played nothing doesn't report an
// end.
bool Animation::isCompleted() const {
    for (const AnimationState* state : _animationStates) {
        if (!state->isCompleted()) return false;
    }
    return !_animationStates.empty();
}

const std::string& Animation::getLastAnimationName() const {
    // The static string gives the returned reference something that outlives the call when there
    // is no last state.
    static const std::string kEmpty;
    return _lastAnimationState ? _lastAnimationState->name : kEmpty;
}

}  // namespace dragonBones

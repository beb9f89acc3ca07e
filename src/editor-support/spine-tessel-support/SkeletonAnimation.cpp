// SkeletonAnimation: the animation state's setup, the per-frame step and the two
// static listeners that route the runtime's events to the object and to track
// entries. Each call that can run script listeners holds a reference on the object
// so a listener that lets script free it cannot delete it mid-call. Main thread only.
#include "editor-support/spine-tessel-support/SkeletonAnimation.h"

#include "base/Log.h"
#include "base/MainThread.h"
#include "base/RefPtr.h"
#include "editor-support/spine/spine.h"

namespace spine {

namespace {
// Plays animations on a skeleton through an AnimationState that this object creates, replaces and
// deletes. Playback calls change the tracks of that state, and update advances it and poses the
// skeleton from it. Events come back through two plain functions, which find the object in the
// state's renderer object slot; listeners of a single track live in a set hung on the entry's own
// slot. Until initialize has run with a skeleton, or state data has been supplied, there is no
// state, and playback calls do nothing or return null.
constexpr char kLogAnimationNotFound[] = "Spine: Animation not found: %s";

// One factor for all SkeletonAnimation objects, multiplied into each step on top of the object's
// own time scale.
float g_globalTimeScale = 1.0f;

void animationCallback(AnimationState* state, EventType type, TrackEntry* entry, Event* event) {
    auto* owner = static_cast<SkeletonAnimation*>(state->getRendererObject());
    if (owner) owner->onAnimationStateEvent(entry, type, event);
}

// The set is deleted only after the event has been passed on, because the entry's dispose listener
// is stored in it. Clearing the slot keeps the freed set from being reached through the entry
// again.
void trackEntryCallback(AnimationState* state, EventType type, TrackEntry* entry, Event* event) {
    auto* owner = static_cast<SkeletonAnimation*>(state->getRendererObject());
    if (owner) owner->onTrackEntryEvent(entry, type, event);
    if (type == EventType_Dispose && entry && entry->getRendererObject()) {
        delete static_cast<TrackListenerSet*>(entry->getRendererObject());
        entry->setRendererObject(nullptr);
    }
}

// Keeps the object alive across a call that may run script.
using KeepAlive = orvel::RefPtr<orvel::Ref>;

// The new object's reference goes to the autorelease pool, so a caller that wants to keep the
// object must take its own.
template <typename T>
SkeletonAnimation* made(T* object) {
    object->autorelease();
    return object;
}
}  // namespace

SkeletonAnimation* SkeletonAnimation::create() { return made(new SkeletonAnimation()); }

// The result of loading is not checked here or in the file variants: the caller gets an object
// even if it ended up without a skeleton.
SkeletonAnimation* SkeletonAnimation::createWithData(SkeletonData* data, bool ownsSkeletonData) {
    auto* object = new SkeletonAnimation();
    object->initWithData(data, ownsSkeletonData);
    return made(object);
}

SkeletonAnimation* SkeletonAnimation::createWithJsonFile(const std::string& skeletonFile, const std::string& atlasFile,
                                                         float scale) {
    auto* object = new SkeletonAnimation();
    object->initWithJsonFile(skeletonFile, atlasFile, scale);
    return made(object);
}

SkeletonAnimation* SkeletonAnimation::createWithJsonFile(const std::string& skeletonFile, Atlas* atlas, float scale) {
    auto* object = new SkeletonAnimation();
    object->initWithJsonFile(skeletonFile, atlas, scale);
    return made(object);
}

SkeletonAnimation* SkeletonAnimation::createWithBinaryFile(const std::string& skeletonFile,
                                                           const std::string& atlasFile, float scale) {
    auto* object = new SkeletonAnimation();
    object->initWithBinaryFile(skeletonFile, atlasFile, scale);
    return made(object);
}

SkeletonAnimation* SkeletonAnimation::createWithBinaryFile(const std::string& skeletonFile, Atlas* atlas, float scale) {
    auto* object = new SkeletonAnimation();
    object->initWithBinaryFile(skeletonFile, atlas, scale);
    return made(object);
}

void SkeletonAnimation::setGlobalTimeScale(float scale) { g_globalTimeScale = scale; }
float SkeletonAnimation::globalTimeScale() { return g_globalTimeScale; }

SkeletonAnimation::SkeletonAnimation() = default;

// The object's listeners are emptied first because clearTracks raises end and dispose events,
// which would otherwise call into script for an object being destroyed. Those dispose events also
// free the listener sets of the track entries, so the tracks are cleared before the state is
// deleted.
SkeletonAnimation::~SkeletonAnimation() {
    _startListener = nullptr;
    _interruptListener = nullptr;
    _endListener = nullptr;
    _disposeListener = nullptr;
    _completeListener = nullptr;
    _eventListener = nullptr;
    if (_state) {
        _state->clearTracks();
        if (_ownsAnimationStateData) delete _state->getData();
        delete _state;
        _state = nullptr;
    }
}

// Calling this again starts over with a new state, so tracks and mix times of the earlier one are
// gone. Without a skeleton an existing state is left as it was.
void SkeletonAnimation::initialize() {
    SkeletonRenderer::initialize();
    if (!_skeleton) return;
    if (_state) {
        // Ownership is tested before the flag is overwritten below, and the data is fetched while
        // the state that points to it still exists.
        if (_ownsAnimationStateData) delete _state->getData();
        delete _state;
    }
    _ownsAnimationStateData = true;
    _state = new AnimationState(new AnimationStateData(_skeleton->getData()));
    _state->setRendererObject(this);
    _state->setListener(animationCallback);
}

// The caller keeps ownership of stateData and must keep it alive as long as this state uses it.
// The state is replaced, so current tracks are lost; null changes nothing.
void SkeletonAnimation::setAnimationStateData(AnimationStateData* stateData) {
    if (!stateData) return;
    if (_state) {
        if (_ownsAnimationStateData) delete _state->getData();
        delete _state;
    }
    _ownsAnimationStateData = false;
    _state = new AnimationState(stateData);
    _state->setRendererObject(this);
    _state->setListener(animationCallback);
}

void SkeletonAnimation::update(float dt) {
    ORVEL_ASSERT_MAIN_THREAD("SkeletonAnimation::update");
    if (!_skeleton || _paused || !_state) return;
    KeepAlive keep(this);
    // The factors multiply: dt 0.1 with an object scale of 0.5 and a global scale of 3 advances
    // the animation by 0.15 seconds.
    const float scaled = dt * _timeScale * g_globalTimeScale;
    // A skeleton owned elsewhere does not have its own time advanced here, though it is still
    // posed below.
    if (_ownsSkeleton) _skeleton->update(scaled);
    _state->update(scaled);
    // Checked again because listeners run by the state's update may have changed the object.
    if (!_skeleton || !_state) return;
    _state->apply(*_skeleton);
    // Must follow apply, which sets the bones' local values; the world transforms are computed
    // from those.
    _skeleton->updateWorldTransform();
}

// A negative track is refused before the cast to size_t, which would turn -1 into a huge index. An
// unknown name is logged and leaves the tracks unchanged.
TrackEntry* SkeletonAnimation::setAnimation(int trackIndex, const std::string& name, bool loop) {
    if (!_skeleton || !_state || trackIndex < 0) return nullptr;
    Animation* animation = _skeleton->getData()->findAnimation(String(name.c_str()));
    if (!animation) {
        orvel::log(kLogAnimationNotFound, name.c_str());
        return nullptr;
    }
    KeepAlive keep(this);
    TrackEntry* entry = _state->setAnimation(static_cast<size_t>(trackIndex), animation, loop);
    // Applied at once so the skeleton takes on the new animation without waiting for the next
    // update; world transforms are still left to update.
    _state->apply(*_skeleton);
    return entry;
}

TrackEntry* SkeletonAnimation::addAnimation(int trackIndex, const std::string& name, bool loop, float delay) {
    if (!_skeleton || !_state || trackIndex < 0) return nullptr;
    Animation* animation = _skeleton->getData()->findAnimation(String(name.c_str()));
    if (!animation) {
        orvel::log(kLogAnimationNotFound, name.c_str());
        return nullptr;
    }
    KeepAlive keep(this);
    // Only queued behind what the track already plays, so the skeleton is not posed here.
    return _state->addAnimation(static_cast<size_t>(trackIndex), animation, loop, delay);
}

// Needs no skeleton, as no animation is looked up by name. The effect on the pose comes with the
// next update.
TrackEntry* SkeletonAnimation::setEmptyAnimation(int trackIndex, float mixDuration) {
    if (!_state || trackIndex < 0) return nullptr;
    KeepAlive keep(this);
    return _state->setEmptyAnimation(static_cast<size_t>(trackIndex), mixDuration);
}

void SkeletonAnimation::setEmptyAnimations(float mixDuration) {
    if (!_state) return;
    KeepAlive keep(this);
    _state->setEmptyAnimations(mixDuration);
}

TrackEntry* SkeletonAnimation::addEmptyAnimation(int trackIndex, float mixDuration, float delay) {
    if (!_state || trackIndex < 0) return nullptr;
    KeepAlive keep(this);
    return _state->addEmptyAnimation(static_cast<size_t>(trackIndex), mixDuration, delay);
}

// Nothing is applied afterwards, so the skeleton stays in the pose it last had.
void SkeletonAnimation::clearTrack(int trackIndex) {
    if (!_state || trackIndex < 0) return;
    KeepAlive keep(this);
    _state->clearTrack(static_cast<size_t>(trackIndex));
}

void SkeletonAnimation::clearTracks() {
    if (!_state) return;
    KeepAlive keep(this);
    _state->clearTracks();
}

// The mix time is stored in the state data, so with data supplied through setAnimationStateData it
// also reaches other states built on the same data.
void SkeletonAnimation::setMix(const std::string& fromAnimation, const std::string& toAnimation, float duration) {
    if (_state && _state->getData()) {
        _state->getData()->setMix(String(fromAnimation.c_str()), String(toAnimation.c_str()), duration);
    }
}

Animation* SkeletonAnimation::findAnimation(const std::string& name) const {
    return _skeleton ? _skeleton->getData()->findAnimation(String(name.c_str())) : nullptr;
}

TrackEntry* SkeletonAnimation::getCurrent(int trackIndex) {
    return _state && trackIndex >= 0 ? _state->getCurrent(static_cast<size_t>(trackIndex)) : nullptr;
}

// Creates the set on first use and hooks up the callback with it, so entries without listeners
// cost nothing extra. The entry must not be null, and its renderer object slot must hold nothing
// but a TrackListenerSet, since the cast is unchecked. trackEntryCallback frees the set on
// dispose.
TrackListenerSet* SkeletonAnimation::getListeners(TrackEntry* entry) {
    if (!entry->getRendererObject()) {
        entry->setRendererObject(new TrackListenerSet());
        entry->setListener(trackEntryCallback);
    }
    return static_cast<TrackListenerSet*>(entry->getRendererObject());
}

// Like the other track setters, this ignores a null entry, so the result of a failed setAnimation
// can be passed straight in. A new listener replaces the earlier one of its kind, and an empty one
// removes it.
void SkeletonAnimation::setTrackStartListener(TrackEntry* entry, const StartListener& listener) {
    if (entry) getListeners(entry)->startListener = listener;
}
void SkeletonAnimation::setTrackInterruptListener(TrackEntry* entry, const InterruptListener& listener) {
    if (entry) getListeners(entry)->interruptListener = listener;
}
void SkeletonAnimation::setTrackEndListener(TrackEntry* entry, const EndListener& listener) {
    if (entry) getListeners(entry)->endListener = listener;
}
void SkeletonAnimation::setTrackDisposeListener(TrackEntry* entry, const DisposeListener& listener) {
    if (entry) getListeners(entry)->disposeListener = listener;
}
void SkeletonAnimation::setTrackCompleteListener(TrackEntry* entry, const CompleteListener& listener) {
    if (entry) getListeners(entry)->completeListener = listener;
}
void SkeletonAnimation::setTrackEventListener(TrackEntry* entry, const EventListener& listener) {
    if (entry) getListeners(entry)->eventListener = listener;
}

// Receives the events of all tracks of the state, so a listener tells them apart by the entry.
// Only EventType_Event passes the Spine event on.
void SkeletonAnimation::onAnimationStateEvent(TrackEntry* entry, int type, Event* event) {
    switch (type) {
        case EventType_Start:
            if (_startListener) _startListener(entry);
            break;
        case EventType_Interrupt:
            if (_interruptListener) _interruptListener(entry);
            break;
        case EventType_End:
            if (_endListener) _endListener(entry);
            break;
        case EventType_Complete:
            if (_completeListener) _completeListener(entry);
            break;
        case EventType_Dispose:
            if (_disposeListener) _disposeListener(entry);
            break;
        case EventType_Event:
            if (_eventListener) _eventListener(entry, event);
            break;
        default: break;
    }
}

void SkeletonAnimation::onTrackEntryEvent(TrackEntry* entry, int type, Event* event) {
    if (!entry || !entry->getRendererObject()) return;
    // A copy: a listener may replace the entry's listeners while it runs.
    const TrackListenerSet listeners = *static_cast<TrackListenerSet*>(entry->getRendererObject());
    switch (type) {
        case EventType_Start:
            if (listeners.startListener) listeners.startListener(entry);
            break;
        case EventType_Interrupt:
            if (listeners.interruptListener) listeners.interruptListener(entry);
            break;
        case EventType_End:
            if (listeners.endListener) listeners.endListener(entry);
            break;
        case EventType_Complete:
            if (listeners.completeListener) listeners.completeListener(entry);
            break;
        // The entry's set still exists at this point; trackEntryCallback deletes it once this
        // method returns.
        case EventType_Dispose:
            if (listeners.disposeListener) listeners.disposeListener(entry);
            break;
        case EventType_Event:
            if (listeners.eventListener) listeners.eventListener(entry, event);
            break;
        default: break;
    }
}

}  // namespace spine

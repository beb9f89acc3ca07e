// Plays animations on tracks over a skeleton: queueing, mixing from one entry to the
// next, events and the listeners that hear them. Track entries come from a pool and
// go back to it after their dispose event. One thread at a time.
#pragma once

#include "editor-support/spine/HasRendererObject.h"
#include "editor-support/spine/SpineObject.h"
#include "editor-support/spine/SpineString.h"
#include "editor-support/spine/Timeline.h"
#include "editor-support/spine/Vector.h"

namespace spine {

class Animation;
class AnimationState;
class AnimationStateData;
class AttachmentTimeline;
class Event;
class RotateTimeline;
class Skeleton;
class Slot;
class TrackEntry;

enum EventType {
    EventType_Start = 0,
    EventType_Interrupt,
    EventType_End,
    EventType_Complete,
    EventType_Dispose,
    EventType_Event
};

typedef void (*AnimationStateListener)(AnimationState* state, EventType type, TrackEntry* entry, Event* event);

class TrackEntry : public SpineObject, public HasRendererObject {
public:
    TrackEntry();
    ~TrackEntry() override;

    int getTrackIndex() const { return _trackIndex; }
    Animation* getAnimation() const { return _animation; }
    bool getLoop() const { return _loop; }
    void setLoop(bool v) { _loop = v; }
    bool getHoldPrevious() const { return _holdPrevious; }
    void setHoldPrevious(bool v) { _holdPrevious = v; }
    float getDelay() const { return _delay; }
    void setDelay(float v) { _delay = v; }
    float getTrackTime() const { return _trackTime; }
    void setTrackTime(float v) { _trackTime = v; }
    float getTrackEnd() const { return _trackEnd; }
    void setTrackEnd(float v) { _trackEnd = v; }
    float getAnimationStart() const { return _animationStart; }
    void setAnimationStart(float v) { _animationStart = v; }
    float getAnimationEnd() const { return _animationEnd; }
    void setAnimationEnd(float v) { _animationEnd = v; }
    float getAnimationLast() const { return _animationLast; }
    void setAnimationLast(float v) {
        _animationLast = v;
        _nextAnimationLast = v;
    }
    // Where in the animation the entry is: wrapped when looping, held at the end otherwise.
    float getAnimationTime();
    float getTimeScale() const { return _timeScale; }
    void setTimeScale(float v) { _timeScale = v; }
    float getAlpha() const { return _alpha; }
    void setAlpha(float v) { _alpha = v; }
    float getEventThreshold() const { return _eventThreshold; }
    void setEventThreshold(float v) { _eventThreshold = v; }
    float getAttachmentThreshold() const { return _attachmentThreshold; }
    void setAttachmentThreshold(float v) { _attachmentThreshold = v; }
    float getDrawOrderThreshold() const { return _drawOrderThreshold; }
    void setDrawOrderThreshold(float v) { _drawOrderThreshold = v; }
    TrackEntry* getNext() const { return _next; }
    // True once the track time reached the animation's length.
    bool isComplete() const { return _trackTime >= _animationEnd - _animationStart; }
    float getMixTime() const { return _mixTime; }
    void setMixTime(float v) { _mixTime = v; }
    float getMixDuration() const { return _mixDuration; }
    void setMixDuration(float v) { _mixDuration = v; }
    MixBlend getMixBlend() const { return _mixBlend; }
    // A value outside the four blends is taken as replace.
    void setMixBlend(MixBlend blend) {
        _mixBlend = unsigned(blend) <= unsigned(MixBlend_Add) ? blend : MixBlend_Replace;
    }
    TrackEntry* getMixingFrom() const { return _mixingFrom; }
    TrackEntry* getMixingTo() const { return _mixingTo; }
    // Forgets the turning direction of rotation mixes.
    void resetRotationDirections() { _timelinesRotation.clear(); }
    AnimationStateListener getListener() const { return _listener; }
    void setListener(AnimationStateListener listener) { _listener = listener; }

private:
    friend class AnimationState;
    friend class EventQueue;
    void reset();

    Animation* _animation = nullptr;
    TrackEntry* _next = nullptr;
    TrackEntry* _mixingFrom = nullptr;
    TrackEntry* _mixingTo = nullptr;
    AnimationStateListener _listener = nullptr;
    int _trackIndex = 0;
    bool _loop = false, _holdPrevious = false;
    float _eventThreshold = 0, _attachmentThreshold = 0, _drawOrderThreshold = 0;
    float _animationStart = 0, _animationEnd = 0, _animationLast = -1, _nextAnimationLast = -1;
    float _delay = 0, _trackTime = 0, _trackLast = -1, _nextTrackLast = -1, _trackEnd = 0, _timeScale = 1;
    float _alpha = 1, _mixTime = 0, _mixDuration = 0, _interruptAlpha = 1, _totalAlpha = 0;
    MixBlend _mixBlend = MixBlend_Replace;
    Vector<int> _timelineMode;
    Vector<TrackEntry*> _timelineHoldMix;
    Vector<float> _timelinesRotation;
};

// Listener calls in the order they happened, run after the state's own work is done.
class EventQueue : public SpineObject {
public:
    explicit EventQueue(AnimationState& state);
    ~EventQueue() override;

    void start(TrackEntry* entry);
    void interrupt(TrackEntry* entry);
    void end(TrackEntry* entry);
    void dispose(TrackEntry* entry);
    void complete(TrackEntry* entry);
    void event(TrackEntry* entry, Event* event);
    // Runs the queued calls; calls queued from listeners run in the same pass.
    void drain();

private:
    friend class AnimationState;
    struct Item {
        EventType type;
        TrackEntry* entry;
        Event* event;
    };

    AnimationState& _state;
    Vector<Item> _items;
    bool _draining = false;
    bool _held = false;  // the state is in the middle of a multi-track change
    bool _userDisabled = false;
};

class AnimationState : public SpineObject, public HasRendererObject {
public:
    explicit AnimationState(AnimationStateData* data);
    ~AnimationState() override;

    // Advances every track by delta seconds (times the state's time scale).
    void update(float delta);
    // Poses the skeleton from every track; false when no track applied.
    bool apply(Skeleton& skeleton);

    void clearTracks();
    void clearTrack(size_t trackIndex);

    // Null (with a log line) for an unknown name, a null animation, an animation of another
    // skeleton data or a track index over the limit.
    TrackEntry* setAnimation(size_t trackIndex, const String& animationName, bool loop);
    TrackEntry* setAnimation(size_t trackIndex, Animation* animation, bool loop);
    TrackEntry* addAnimation(size_t trackIndex, const String& animationName, bool loop, float delay);
    TrackEntry* addAnimation(size_t trackIndex, Animation* animation, bool loop, float delay);
    TrackEntry* setEmptyAnimation(size_t trackIndex, float mixDuration);
    TrackEntry* addEmptyAnimation(size_t trackIndex, float mixDuration, float delay);
    void setEmptyAnimations(float mixDuration);

    // Null beyond the tracks.
    TrackEntry* getCurrent(size_t trackIndex);
    AnimationStateData* getData() { return _data; }
    Vector<TrackEntry*>& getTracks() { return _tracks; }
    float getTimeScale() const { return _timeScale; }
    void setTimeScale(float v) { _timeScale = v; }
    void setListener(AnimationStateListener listener) { _listener = listener; }
    AnimationStateListener getListener() const { return _listener; }
    // Holds queued listener calls until enableQueue.
    void disableQueue();
    void enableQueue();

    // The shared animation with no timelines that empty animations play.
    static Animation* getEmptyAnimation();
    // Track indices at or above this are refused.
    static constexpr size_t kMaxTracks = 1024;

private:
    friend class EventQueue;

    static constexpr int Subsequent = 0, First = 1, HoldSubsequent = 2, HoldFirst = 3, HoldMix = 4;
    static constexpr int Setup = 1, Current = 2;

    bool expandToIndex(size_t index);
    // The animation is the state's data's own, or the empty one: an animation of another
    // skeleton data could be freed with that data while a track still plays it.
    bool isPlayable(Animation* animation, const char* operation);
    TrackEntry* newTrackEntry(size_t trackIndex, Animation* animation, bool loop, TrackEntry* last);
    void setCurrent(size_t index, TrackEntry* current, bool interrupt);
    void disposeNext(TrackEntry* entry);
    bool updateMixingFrom(TrackEntry* to, float delta);
    float applyMixingFrom(TrackEntry* to, Skeleton& skeleton, MixBlend blend);
    void applyAttachmentTimeline(AttachmentTimeline* timeline, Skeleton& skeleton, float time, MixBlend blend,
                                 bool attachments);
    void setAttachment(Skeleton& skeleton, Slot& slot, const String& attachmentName, bool attachments);
    void applyRotateTimeline(RotateTimeline* timeline, Skeleton& skeleton, float time, float alpha, MixBlend blend,
                             Vector<float>& timelinesRotation, size_t i, bool firstFrame);
    void queueEvents(TrackEntry* entry, float animationTime);
    void animationsChanged();
    void computeHold(TrackEntry* entry);
    bool addPropertyId(int id);
    void releaseEntry(TrackEntry* entry);
    void deleteChain(TrackEntry* entry);

    AnimationStateData* _data;
    Vector<TrackEntry*> _tracks;
    Vector<Event*> _events;
    EventQueue* _queue;
    Vector<int> _propertyIds;  // open-addressing set; 0 marks an empty cell
    size_t _propertyIdCount = 0;
    bool _hasZeroId = false;
    bool _animationsChanged = false;
    AnimationStateListener _listener = nullptr;
    float _timeScale = 1;
    int _unkeyedState = 0;
    Vector<TrackEntry*> _pool;        // free entries
    Vector<TrackEntry*> _allEntries;  // every entry made, for the destructor
};

}  // namespace spine

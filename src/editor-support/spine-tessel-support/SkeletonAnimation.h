// SkeletonAnimation: a skeleton renderer with a Spine animation state that advances
// once per middleware update pass and hands the runtime's animation events to
// object-level and per-track-entry listeners. Main thread only.
#pragma once

#include "editor-support/spine-tessel-support/SkeletonRenderer.h"

#include <functional>
#include <string>

namespace spine {

// Declares a skeleton renderer that plays animations by track index and reports what happens on
// the tracks through std::function callbacks. Callbacks for the whole object are members, while
// those for a single track entry sit in a TrackListenerSet reached through getListeners. The
// animation state pointer starts out null, so code that uses it must allow for an object that has
// none yet. Because update and the event hooks are virtual, SkeletonCache builds on this class to
// record frames, replacing the clock and extending the event handling.
class Animation;
class AnimationState;
class AnimationStateData;
class Event;
class TrackEntry;

using StartListener = std::function<void(TrackEntry*)>;
using InterruptListener = std::function<void(TrackEntry*)>;
using EndListener = std::function<void(TrackEntry*)>;
using DisposeListener = std::function<void(TrackEntry*)>;
using CompleteListener = std::function<void(TrackEntry*)>;
using EventListener = std::function<void(TrackEntry*, Event*)>;

// A track entry's own listeners, kept as the entry's renderer object.
struct TrackListenerSet {
    StartListener startListener;
    InterruptListener interruptListener;
    EndListener endListener;
    DisposeListener disposeListener;
    CompleteListener completeListener;
    EventListener eventListener;
};

class SkeletonAnimation : public SkeletonRenderer {
public:
    static SkeletonAnimation* create();
    static SkeletonAnimation* createWithData(SkeletonData* data, bool ownsSkeletonData = false);
    static SkeletonAnimation* createWithJsonFile(const std::string& skeletonFile, const std::string& atlasFile,
                                                 float scale = 1);
    static SkeletonAnimation* createWithJsonFile(const std::string& skeletonFile, Atlas* atlas, float scale = 1);
    static SkeletonAnimation* createWithBinaryFile(const std::string& skeletonFile, const std::string& atlasFile,
                                                   float scale = 1);
    static SkeletonAnimation* createWithBinaryFile(const std::string& skeletonFile, Atlas* atlas, float scale = 1);

    // Shared by every skeleton animation and cache-mode animation.
    static void setGlobalTimeScale(float scale);
    // SkeletonCacheAnimation::update multiplies its step by this value, while
    // SkeletonCache::update leaves it out, so changing the scale alters playback speed without
    // making recorded frames stale.
    static float globalTimeScale();

    SkeletonAnimation();
    ~SkeletonAnimation() override;

    void update(float dt) override;
    void initialize() override;
    // SkeletonCache overrides this and calls this version first, then uses the completion event to
    // end a recording. An override that skips the base call cuts off whatever the base does with
    // the event.
    virtual void onAnimationStateEvent(TrackEntry* entry, int type, Event* event);
    virtual void onTrackEntryEvent(TrackEntry* entry, int type, Event* event);

    // SkeletonCache::updateToFrame starts its recordings here with loop false and reads the
    // returned entry's time range and scale to work out how long one pass lasts.
    TrackEntry* setAnimation(int trackIndex, const std::string& name, bool loop);
    TrackEntry* addAnimation(int trackIndex, const std::string& name, bool loop, float delay = 0);
    TrackEntry* setEmptyAnimation(int trackIndex, float mixDuration);
    void setEmptyAnimations(float mixDuration);
    TrackEntry* addEmptyAnimation(int trackIndex, float mixDuration, float delay = 0);
    void clearTrack(int trackIndex = 0);
    void clearTracks();
    void setMix(const std::string& fromAnimation, const std::string& toAnimation, float duration);
    Animation* findAnimation(const std::string& name) const;
    TrackEntry* getCurrent(int trackIndex = 0);
    // Hands out the object's own pointer without any transfer of ownership; it is null as long as
    // no state has been set.
    AnimationState* getState() const { return _state; }
    void setAnimationStateData(AnimationStateData* stateData);

    // Each of these setters replaces the listener stored before, so there is one per kind; passing
    // an empty std::function removes it.
    void setStartListener(const StartListener& listener) { _startListener = listener; }
    void setInterruptListener(const InterruptListener& listener) { _interruptListener = listener; }
    void setEndListener(const EndListener& listener) { _endListener = listener; }
    void setDisposeListener(const DisposeListener& listener) { _disposeListener = listener; }
    void setCompleteListener(const CompleteListener& listener) { _completeListener = listener; }
    void setEventListener(const EventListener& listener) { _eventListener = listener; }

    void setTrackStartListener(TrackEntry* entry, const StartListener& listener);
    void setTrackInterruptListener(TrackEntry* entry, const InterruptListener& listener);
    void setTrackEndListener(TrackEntry* entry, const EndListener& listener);
    void setTrackDisposeListener(TrackEntry* entry, const DisposeListener& listener);
    void setTrackCompleteListener(TrackEntry* entry, const CompleteListener& listener);
    void setTrackEventListener(TrackEntry* entry, const EventListener& listener);

protected:
    // The entry's listener record, made (and the entry's listener switched) on first need.
    static TrackListenerSet* getListeners(TrackEntry* entry);

    // SkeletonCache::update tests this for null before stepping, so a cache without a state does
    // not advance.
    AnimationState* _state = nullptr;
    bool _ownsAnimationStateData = false;
    StartListener _startListener;
    InterruptListener _interruptListener;
    EndListener _endListener;
    DisposeListener _disposeListener;
    CompleteListener _completeListener;
    EventListener _eventListener;
};

}  // namespace spine

// Animation state: tracks, queued entries, mixing (timeline modes, hold, rotation
// direction memory), attachment restoring, events and the listener queue.
// One thread at a time.
#include "editor-support/spine/AnimationState.h"

#include "editor-support/spine/Animation.h"
#include "editor-support/spine/AnimationStateData.h"
#include "editor-support/spine/AttachmentTimeline.h"
#include "editor-support/spine/Bone.h"
#include "editor-support/spine/DrawOrderTimeline.h"
#include "editor-support/spine/EventData.h"
#include "editor-support/spine/EventTimeline.h"
#include "editor-support/spine/MathUtil.h"
#include "editor-support/spine/RotateTimeline.h"
#include "editor-support/spine/Skeleton.h"
#include "editor-support/spine/SkeletonData.h"
#include "editor-support/spine/Slot.h"

#include <cfloat>
#include <cmath>
#include <cstdint>

namespace spine {

namespace {
// Plays animations on numbered tracks and blends them onto a skeleton. Each frame runs update()
// first, which moves track times, promotes queued entries and retires finished mixes, then
// apply(), which poses the skeleton and records the times the next update() reads. Replaced
// entries stay linked through _mixingFrom and _mixingTo until their fade is done. Changes go into
// the EventQueue, whose drain() calls the listeners and returns ended or disposed entries to the
// pool. Starts and ends also mark the timeline modes stale, so apply() recomputes them before use.
const char* text(const String& s) { return s.buffer() ? s.buffer() : ""; }
// Must be a power of two, since addPropertyId() masks with the table size minus one and grows the
// table by doubling.
constexpr size_t kInitialIdCells = 64;
}  // namespace

// ---- track entries ----

TrackEntry::TrackEntry() = default;
TrackEntry::~TrackEntry() = default;

// Maps track time into the played range. Looping over 1 to 3 with track time 5 gives fmod(5, 2) +
// 1 = 2; without looping the same entry stops at 3.
float TrackEntry::getAnimationTime() {
    if (_loop) {
        float duration = _animationEnd - _animationStart;
        // A zero-length loop has no remainder to take: fmod by zero is NaN.
        if (duration == 0) return _animationStart;
        return std::fmod(_trackTime, duration) + _animationStart;
    }
    return std::fmin(_trackTime + _animationStart, _animationEnd);
}

// Drops what a pooled entry would otherwise carry into its next use; the times, mix values and
// flags are set by newTrackEntry() instead.
void TrackEntry::reset() {
    _animation = nullptr;
    _next = _mixingFrom = _mixingTo = nullptr;
    _listener = nullptr;
    _timelineMode.clear();
    _timelineHoldMix.clear();
    _timelinesRotation.clear();
    setRendererObject(nullptr);
}

// ---- event queue ----

EventQueue::EventQueue(AnimationState& state) : _state(state) {}
EventQueue::~EventQueue() = default;

// A new current entry can change which timeline is the first to key a property, so the modes from
// computeHold() are stale.
void EventQueue::start(TrackEntry* entry) {
    _items.add(Item{EventType_Start, entry, nullptr});
    _state._animationsChanged = true;
}

void EventQueue::interrupt(TrackEntry* entry) { _items.add(Item{EventType_Interrupt, entry, nullptr}); }

// Other entries may still point at this one in _timelineHoldMix; the flag makes the next apply()
// rebuild those lists before reading them.
void EventQueue::end(TrackEntry* entry) {
    _items.add(Item{EventType_End, entry, nullptr});
    _state._animationsChanged = true;
}

// Used for queued entries that never became current. They have no part in the timeline modes, so
// the flag stays as it is.
void EventQueue::dispose(TrackEntry* entry) { _items.add(Item{EventType_Dispose, entry, nullptr}); }

void EventQueue::complete(TrackEntry* entry) { _items.add(Item{EventType_Complete, entry, nullptr}); }

void EventQueue::event(TrackEntry* entry, Event* event) { _items.add(Item{EventType_Event, entry, event}); }

// Delivers items in the order queued, the entry's own listener before the state's. A nested call
// from a listener returns at once through _draining, so the order holds and no item runs twice.
void EventQueue::drain() {
    if (_draining || _held || _userDisabled) return;
    _draining = true;
    AnimationState* state = &_state;
    // Listeners may queue more; they run in this pass.
    for (size_t i = 0; i < _items.size(); ++i) {
        // Copied, not referenced: a listener may add items and make the vector move its storage.
        Item item = _items[i];
        TrackEntry* entry = item.entry;
        AnimationStateListener own = entry->_listener;
        switch (item.type) {
            case EventType_Start:
            case EventType_Interrupt:
            case EventType_Complete:
                if (own) own(state, item.type, entry, nullptr);
                if (state->_listener) state->_listener(state, item.type, entry, nullptr);
                break;
            case EventType_End:
                if (own) own(state, EventType_End, entry, nullptr);
                if (state->_listener) state->_listener(state, EventType_End, entry, nullptr);
                // An end is always followed by the entry's dispose.
                own = entry->_listener;
                // The listener was read again because the end callback may have replaced it.
                if (own) own(state, EventType_Dispose, entry, nullptr);
                if (state->_listener) state->_listener(state, EventType_Dispose, entry, nullptr);
                // Released only after both listeners have run, since reset() clears fields they
                // may read and the entry can then be handed out again.
                state->releaseEntry(entry);
                break;
            case EventType_Dispose:
                if (own) own(state, EventType_Dispose, entry, nullptr);
                if (state->_listener) state->_listener(state, EventType_Dispose, entry, nullptr);
                state->releaseEntry(entry);
                break;
            case EventType_Event:
                if (own) own(state, EventType_Event, entry, item.event);
                if (state->_listener) state->_listener(state, EventType_Event, entry, item.event);
                break;
        }
    }
    _items.clear();
    _draining = false;
}

// ---- state ----

Animation* AnimationState::getEmptyAnimation() {
    // One zero-length animation without timelines, shared by every state and never deleted. Mixing
    // to it fades a track out, because it keys nothing over the outgoing pose.
    static Animation* empty = [] {
        Vector<Timeline*> none;
        return new (__FILE__, __LINE__) Animation(String("<empty>"), none, 0);
    }();
    return empty;
}

AnimationState::AnimationState(AnimationStateData* data)
    : _data(data), _queue(new (__FILE__, __LINE__) EventQueue(*this)) {}

AnimationState::~AnimationState() {
    // No listener runs here: whoever owns the state clears its tracks first if it wants the events.
    delete _queue;
    // Every entry made by newTrackEntry() is listed here, whether on a track, queued, mixing or in
    // _pool, so this one loop deletes each exactly once.
    for (size_t i = 0; i < _allEntries.size(); ++i) delete _allEntries[i];
}

void AnimationState::releaseEntry(TrackEntry* entry) {
    entry->reset();
    _pool.add(entry);
}

void AnimationState::disableQueue() { _queue->_userDisabled = true; }

// Does not drain: items gathered meanwhile wait for the next call that does, such as update() or
// apply().
void AnimationState::enableQueue() { _queue->_userDisabled = false; }

// Makes the index usable, filling the gap with null tracks, which is why loops over _tracks test
// for null. On false the callers return null and leave the tracks alone.
bool AnimationState::expandToIndex(size_t index) {
    if (index >= kMaxTracks) {
        logError("track index %zu refused: at most %zu tracks", index, kMaxTracks);
        return false;
    }
    if (index >= _tracks.size()) return _tracks.setSize(index + 1, nullptr);
    return true;
}

TrackEntry* AnimationState::getCurrent(size_t trackIndex) {
    return trackIndex < _tracks.size() ? _tracks[trackIndex] : nullptr;
}

void AnimationState::update(float delta) {
    delta *= _timeScale;
    for (size_t i = 0; i < _tracks.size(); ++i) {
        TrackEntry* current = _tracks[i];
        if (!current) continue;
        // Takes over the times recorded by the last apply(); the span from there to the new time
        // is what the next apply() covers for events.
        current->_animationLast = current->_nextAnimationLast;
        current->_trackLast = current->_nextTrackLast;
        float currentDelta = delta * current->_timeScale;
        if (current->_delay > 0) {
            current->_delay -= currentDelta;
            if (current->_delay > 0) continue;
            // The overshoot of the delay becomes play time: with 0.1 left and a step of 0.25, the
            // entry starts at 0.15.
            currentDelta = -current->_delay;
            current->_delay = 0;
        }
        TrackEntry* next = current->_next;
        if (next) {
            // Past the next entry's delay: it takes over, keeping the time left over.
            float nextTime = current->_trackLast - next->_delay;
            if (nextTime >= 0) {
                next->_delay = 0;
                // The leftover is converted from the old entry's time scale to the next one's.
                // With 0.1 over at scale 2 and a delta of 0.02, next gains (0.05 + 0.02) times its
                // own scale. A scale of 0 would divide by zero, so it adds nothing.
                next->_trackTime +=
                    current->_timeScale == 0 ? 0 : (nextTime / current->_timeScale + delta) * next->_timeScale;
                current->_trackTime += currentDelta;
                setCurrent(i, next, true);
                // This path skips updateMixingFrom(), so the mix times down the chain are advanced
                // here.
                while (next->_mixingFrom) {
                    next->_mixTime += delta;
                    next = next->_mixingFrom;
                }
                continue;
            }
        } else if (current->_trackLast >= current->_trackEnd && !current->_mixingFrom) {
            // _trackLast is the time last applied, so an entry gets one apply() at or past its end
            // before it is removed. A mix still running into it holds it back.
            _tracks[i] = nullptr;
            _queue->end(current);
            disposeNext(current);
            continue;
        }
        if (current->_mixingFrom && updateMixingFrom(current, delta)) {
            // Every entry it mixed from is done.
            TrackEntry* from = current->_mixingFrom;
            current->_mixingFrom = nullptr;
            if (from) from->_mixingTo = nullptr;
            while (from) {
                _queue->end(from);
                from = from->_mixingFrom;
            }
        }
        current->_trackTime += currentDelta;
    }
    // Listeners run only here, after the loop, because they may replace entries the loop is
    // walking.
    _queue->drain();
}

// Recurses to the oldest entry first, then advances each mix on the way back. True means the chain
// below this entry is finished, including when there was none.
bool AnimationState::updateMixingFrom(TrackEntry* to, float delta) {
    TrackEntry* from = to->_mixingFrom;
    if (!from) return true;
    bool finished = updateMixingFrom(from, delta);
    from->_animationLast = from->_nextAnimationLast;
    from->_trackLast = from->_nextTrackLast;
    // Applied at least once, and fully mixed out (or a one-frame transition).
    if (to->_mixTime > 0 && to->_mixTime >= to->_mixDuration && (from->_totalAlpha == 0 || to->_mixDuration == 0)) {
        // Takes from out of the middle of the chain and joins its neighbours, so an older mix that
        // outlasts it goes on fading into to.
        to->_mixingFrom = from->_mixingFrom;
        if (from->_mixingFrom) from->_mixingFrom->_mixingTo = to;
        to->_interruptAlpha = from->_interruptAlpha;
        _queue->end(from);
        return finished;
    }
    // The outgoing entry plays on at its own time scale, while the mix advances by the state's
    // delta alone.
    from->_trackTime += delta * from->_timeScale;
    to->_mixTime += delta;
    return false;
}

// Poses the skeleton track by track from index 0, so higher tracks work on what lower ones left.
// Returns true when at least one track had an entry past its delay.
bool AnimationState::apply(Skeleton& skeleton) {
    if (_animationsChanged) animationsChanged();
    bool applied = false;
    for (size_t i = 0; i < _tracks.size(); ++i) {
        TrackEntry* current = _tracks[i];
        if (!current || current->_delay > 0) continue;
        applied = true;
        // Track 0 lays the base pose, whatever its entry's own blend; higher tracks use theirs.
        MixBlend blend = i == 0 ? MixBlend_First : current->_mixBlend;

        float mix = current->_alpha;
        if (current->_mixingFrom) {
            // The outgoing entries are posed first, and the returned progress of the mix scales
            // this entry: an alpha of 0.8 halfway through gives 0.4.
            mix *= applyMixingFrom(current, skeleton, blend);
        } else if (current->_trackTime >= current->_trackEnd && !current->_next) {
            mix = 0;  // the last application returns the pose to setup
        }

        float animationLast = current->_animationLast, animationTime = current->getAnimationTime();
        Vector<Timeline*>& timelines = current->_animation->getTimelines();
        size_t timelineCount = timelines.size();
        // At full weight on the base track, or when adding, all timelines share one blend, so
        // neither the modes nor the rotation memory is needed.
        if ((i == 0 && mix == 1) || blend == MixBlend_Add) {
            for (size_t ii = 0; ii < timelineCount; ++ii) {
                Timeline* timeline = timelines[ii];
                if (timeline->getRTTI().isExactly(AttachmentTimeline::rtti)) {
                    applyAttachmentTimeline(static_cast<AttachmentTimeline*>(timeline), skeleton, animationTime, blend,
                                            true);
                } else {
                    timeline->apply(skeleton, animationLast, animationTime, &_events, mix, blend, MixDirection_In);
                }
            }
        } else {
            Vector<int>& timelineMode = current->_timelineMode;
            // The memory holds two floats per timeline, the turn so far and the last difference.
            // Another size means it was never made or was cleared by setCurrent(), so the
            // directions are chosen afresh.
            bool firstFrame = current->_timelinesRotation.size() != timelineCount * 2;
            if (firstFrame) current->_timelinesRotation.setSize(timelineCount * 2, 0);
            Vector<float>& timelinesRotation = current->_timelinesRotation;
            for (size_t ii = 0; ii < timelineCount; ++ii) {
                Timeline* timeline = timelines[ii];
                // The first entry to key a property mixes from the setup pose; later ones mix over
                // what is already there.
                MixBlend timelineBlend =
                    ii < timelineMode.size() && timelineMode[ii] == Subsequent ? blend : MixBlend_Setup;
                if (timeline->getRTTI().isExactly(RotateTimeline::rtti)) {
                    applyRotateTimeline(static_cast<RotateTimeline*>(timeline), skeleton, animationTime, mix,
                                        timelineBlend, timelinesRotation, ii * 2, firstFrame);
                } else if (timeline->getRTTI().isExactly(AttachmentTimeline::rtti)) {
                    applyAttachmentTimeline(static_cast<AttachmentTimeline*>(timeline), skeleton, animationTime, blend,
                                            true);
                } else {
                    timeline->apply(skeleton, animationLast, animationTime, &_events, mix, timelineBlend,
                                    MixDirection_In);
                }
            }
        }
        queueEvents(current, animationTime);
        // The buffer is shared by all entries, so it is emptied before the next one collects into
        // it.
        _events.clear();
        // Kept apart until update() promotes them, so a second apply() before then, perhaps on
        // another skeleton, covers the same span.
        current->_nextAnimationLast = animationTime;
        current->_nextTrackLast = current->_trackTime;
    }

    // Slots no entry keyed this frame go back to their setup attachment.
    int setupState = _unkeyedState + Setup;
    Vector<Slot*>& slots = skeleton.getSlots();
    for (size_t i = 0; i < slots.size(); ++i) {
        Slot* slot = slots[i];
        if (slot->getAttachmentState() == setupState) {
            const String& name = slot->getData().getAttachmentName();
            slot->setAttachment(name.isEmpty() ? nullptr : skeleton.getAttachment(slot->getData().getIndex(), name));
        }
    }
    // Raising the base makes this frame's marks count as old in the next one, which spares a pass
    // over the slots to clear them.
    _unkeyedState += 2;
    _queue->drain();
    return applied;
}

// Poses the entry that to is fading from, after everything older, and returns the progress of to's
// mix, capped at 1.
float AnimationState::applyMixingFrom(TrackEntry* to, Skeleton& skeleton, MixBlend blend) {
    TrackEntry* from = to->_mixingFrom;
    // The result is not needed: the share an interrupted mix had reached is already stored in
    // _interruptAlpha.
    if (from->_mixingFrom) applyMixingFrom(from, skeleton, blend);

    float mix;
    // A mix without duration is complete at once, and the division below would fail on it.
    if (to->_mixDuration == 0) {
        mix = 1;
        if (blend == MixBlend_First) blend = MixBlend_Setup;
    } else {
        mix = to->_mixTime / to->_mixDuration;
        if (mix > 1) mix = 1;
        if (blend != MixBlend_First) blend = from->_mixBlend;
    }

    // Thresholds start at 0, and mix < 0 fails, so by default an outgoing entry fires no events.
    // At 0.5 it fires them during the first half of the mix.
    Vector<Event*>* events = mix < from->_eventThreshold ? &_events : nullptr;
    bool attachments = mix < from->_attachmentThreshold, drawOrder = mix < from->_drawOrderThreshold;
    float animationLast = from->_animationLast, animationTime = from->getAnimationTime();
    Vector<Timeline*>& timelines = from->_animation->getTimelines();
    size_t timelineCount = timelines.size();
    // alphaHold is the entry's full share, alphaMix the fading one. With alpha 1, an interrupt
    // share of 0.5 and mix 0.25, they are 0.5 and 0.375.
    float alphaHold = from->_alpha * to->_interruptAlpha, alphaMix = alphaHold * (1 - mix);

    if (blend == MixBlend_Add) {
        for (size_t i = 0; i < timelineCount; ++i)
            timelines[i]->apply(skeleton, animationLast, animationTime, events, alphaMix, blend, MixDirection_Out);
    } else {
        Vector<int>& timelineMode = from->_timelineMode;
        Vector<TrackEntry*>& timelineHoldMix = from->_timelineHoldMix;
        bool firstFrame = from->_timelinesRotation.size() != timelineCount * 2;
        if (firstFrame) from->_timelinesRotation.setSize(timelineCount * 2, 0);
        Vector<float>& timelinesRotation = from->_timelinesRotation;
        // Summed anew on each pass. updateMixingFrom() waits for it to reach 0 before it drops the
        // entry.
        from->_totalAlpha = 0;
        for (size_t i = 0; i < timelineCount; ++i) {
            Timeline* timeline = timelines[i];
            MixDirection direction = MixDirection_Out;
            MixBlend timelineBlend;
            float alpha;
            int mode = i < timelineMode.size() ? timelineMode[i] : First;
            switch (mode) {
                case Subsequent:
                    // Past the threshold the draw order left by earlier entries stands.
                    if (!drawOrder && timeline->getRTTI().isExactly(DrawOrderTimeline::rtti)) continue;
                    timelineBlend = blend;
                    alpha = alphaMix;
                    break;
                case First:
                    timelineBlend = MixBlend_Setup;
                    alpha = alphaMix;
                    break;
                case HoldSubsequent:
                    timelineBlend = blend;
                    alpha = alphaHold;
                    break;
                // Kept at full share because the entry mixed into keys the same property. If both
                // key 10 over a setup of 0, fading this one at half the mix gives 5 and the next
                // lifts it only to 7.5; held, the value stays 10.
                case HoldFirst:
                    timelineBlend = MixBlend_Setup;
                    alpha = alphaHold;
                    break;
                default: {
                    timelineBlend = MixBlend_Setup;
                    TrackEntry* holdMix = i < timelineHoldMix.size() ? timelineHoldMix[i] : nullptr;
                    // The fade follows a later entry's mix instead of this one's. With that mix at
                    // 0.1 of 0.4, held is 0.25 and three quarters of alphaHold remain. Without a
                    // duration it counts as done.
                    float held = holdMix && holdMix->_mixDuration > 0 ? holdMix->_mixTime / holdMix->_mixDuration : 1;
                    alpha = alphaHold * std::fmax(0.0f, 1 - held);
                    break;
                }
            }
            // Held timelines are overwritten by the entry mixed into (or held on purpose): only
            // fading ones say whether this entry still shows, or it would never end.
            if (mode != HoldFirst && mode != HoldSubsequent) from->_totalAlpha += alpha;
            if (timeline->getRTTI().isExactly(RotateTimeline::rtti)) {
                applyRotateTimeline(static_cast<RotateTimeline*>(timeline), skeleton, animationTime, alpha,
                                    timelineBlend, timelinesRotation, i * 2, firstFrame);
            } else if (timeline->getRTTI().isExactly(AttachmentTimeline::rtti)) {
                applyAttachmentTimeline(static_cast<AttachmentTimeline*>(timeline), skeleton, animationTime,
                                        timelineBlend, attachments);
            } else {
                // Below its threshold the draw order is applied as incoming, so the fading entry
                // still sets it.
                if (drawOrder && timeline->getRTTI().isExactly(DrawOrderTimeline::rtti) &&
                    timelineBlend == MixBlend_Setup)
                    direction = MixDirection_In;
                timeline->apply(skeleton, animationLast, animationTime, events, alpha, timelineBlend, direction);
            }
        }
    }

    // Fading entries still report completion, but an entry replaced without a mix duration reports
    // neither events nor completion here.
    if (to->_mixDuration > 0) queueEvents(from, animationTime);
    _events.clear();
    from->_nextAnimationLast = animationTime;
    from->_nextTrackLast = from->_trackTime;
    return mix;
}

void AnimationState::applyAttachmentTimeline(AttachmentTimeline* timeline, Skeleton& skeleton, float time,
                                             MixBlend blend, bool attachments) {
    Vector<Slot*>& slots = skeleton.getSlots();
    // The last-key lookup below subtracts one from the frame count, so an empty timeline must
    // leave here.
    if (timeline->_slotIndex >= slots.size() || timeline->_frames.isEmpty()) return;
    Slot* slot = slots[timeline->_slotIndex];
    if (!slot->getBone().isActive()) return;
    Vector<float>& frames = timeline->_frames;
    // Written as a negation so that a NaN time also counts as before the first key and does not
    // reach the search.
    if (!(time >= frames[0])) {
        if (blend == MixBlend_Setup || blend == MixBlend_First)
            setAttachment(skeleton, *slot, slot->getData().getAttachmentName(), attachments);
    } else {
        // At or past the last key its name holds; otherwise the key before the next one is in
        // force. With keys at 0, 0.5 and 1, time 0.7 uses the one at 0.5.
        size_t frame = time >= frames[frames.size() - 1] ? frames.size() - 1 : Timeline::search(frames, time) - 1;
        setAttachment(skeleton, *slot, timeline->_attachmentNames[frame], attachments);
    }
    // Not keyed by anyone this frame (yet): restore the setup attachment after all tracks.
    if (slot->getAttachmentState() <= _unkeyedState) slot->setAttachmentState(_unkeyedState + Setup);
}

void AnimationState::setAttachment(Skeleton& skeleton, Slot& slot, const String& attachmentName, bool attachments) {
    slot.setAttachment(attachmentName.isEmpty() ? nullptr
                                                : skeleton.getAttachment(slot.getData().getIndex(), attachmentName));
    // With the flag off the attachment is set but the slot is not marked as keyed, so apply() puts
    // the setup one back unless some entry marks the slot in the same pass.
    if (attachments) slot.setAttachmentState(_unkeyedState + Current);
}

void AnimationState::applyRotateTimeline(RotateTimeline* timeline, Skeleton& skeleton, float time, float alpha,
                                         MixBlend blend, Vector<float>& timelinesRotation, size_t i, bool firstFrame) {
    if (firstFrame) timelinesRotation[i] = 0;
    // At full weight both ways round end on the same angle, so the timeline sets it directly and
    // the remembered turn is not consulted.
    if (alpha == 1) {
        timeline->apply(skeleton, 0, time, nullptr, 1, blend, MixDirection_In);
        return;
    }
    Vector<Bone*>& bones = skeleton.getBones();
    int boneIndex = timeline->getBoneIndex();
    Vector<float>& frames = timeline->_frames;
    if (boneIndex < 0 || size_t(boneIndex) >= bones.size() || frames.isEmpty()) return;
    Bone* bone = bones[size_t(boneIndex)];
    if (!bone->isActive()) return;
    float setup = bone->getData().getRotation();
    float r1, r2;
    if (!(time >= frames[0])) {
        // Before the first key there is no keyed angle: Setup resets the bone at once, First fades
        // it toward setup, and other blends leave it alone.
        switch (blend) {
            case MixBlend_Setup: bone->setRotation(setup); return;
            case MixBlend_First:
                r1 = bone->getRotation();
                r2 = setup;
                break;
            default: return;
        }
    } else {
        r1 = blend == MixBlend_Setup ? setup : bone->getRotation();
        float keyed;
        // Each key takes ENTRIES floats, its time followed by its angle, so this is the index of
        // the last key's time.
        size_t last = frames.size() - RotateTimeline::ENTRIES;
        if (time >= frames[last]) {
            keyed = frames[last + 1];
        } else {
            float percent;
            size_t frame = timeline->locate(frames, RotateTimeline::ENTRIES, time, percent);
            float prev = frames[frame - RotateTimeline::ENTRIES + 1];
            // Interpolates the short way round: from 170 to -170 the wrapped difference is 20, so
            // halfway gives 180 and not 0.
            keyed = prev + MathUtil::wrap(frames[frame + 1] - prev) * percent;
        }
        // Keyed angles are offsets from the setup rotation, so setup is added back.
        r2 = setup + MathUtil::wrap(keyed);
    }

    // Keep turning the way the mix started, even where the short way flips.
    float total, diff = MathUtil::wrap(r2 - r1);
    if (diff == 0) {
        total = timelinesRotation[i];
    } else {
        float lastTotal, lastDiff;
        if (firstFrame) {
            lastTotal = 0;
            lastDiff = diff;
        } else {
            lastTotal = timelinesRotation[i];
            lastDiff = timelinesRotation[i + 1];
        }
        bool current = diff > 0;
        bool dir = firstFrame ? current : lastTotal >= 0;
        if (!firstFrame && (lastDiff > 0) != current && std::fabs(lastDiff) <= 90) {
            // Crossed zero: follow the new sign; past half a turn that costs a full turn.
            if (std::fabs(lastTotal) > 180) lastTotal += 360 * MathUtil::sign(lastTotal);
            dir = current;
        }
        // Whole turns already made are kept: after 370, a difference of 20 gives 20 + 370 - 10 =
        // 380.
        total = diff + lastTotal - std::fmod(lastTotal, 360.0f);
        // Goes the long way when the short one has flipped. After a turn of 170, a difference of
        // -170 first gives -170, and adding 360 makes it 190, so the bone turns on in the same
        // direction.
        if (dir != current) total += dir ? 360.0f : -360.0f;
        timelinesRotation[i] = total;
    }
    timelinesRotation[i + 1] = diff;
    // Only alpha's part of the turn is added: from 170 with a total of 40 at alpha 0.5, the sum of
    // 190 wraps to -170.
    bone->setRotation(MathUtil::wrap(r1 + total * alpha));
}

// Queues the collected events with the complete notice at its proper place among them, so
// listeners hear a loop's last events, then its completion, then the first events of the next
// round.
void AnimationState::queueEvents(TrackEntry* entry, float animationTime) {
    float animationStart = entry->_animationStart, animationEnd = entry->_animationEnd;
    float duration = animationEnd - animationStart;
    // A zero duration makes this NaN. Comparisons with it are false, so no event is then taken to
    // lie after the complete point.
    float trackLastWrapped = std::fmod(entry->_trackLast, duration);

    // Events before the complete point.
    size_t i = 0, n = _events.size();
    for (; i < n; ++i) {
        Event* event = _events[i];
        // With a last time of 0.9 in a loop of length 1, an event at 0.95 is queued here, while
        // one at 0.05 belongs to the next round and ends this pass.
        if (event->getTime() < trackLastWrapped) break;
        if (event->getTime() > animationEnd) continue;  // outside the played part of the animation
        _queue->event(entry, event);
    }

    bool complete;
    if (entry->_loop) {
        // The wrapped time went down, so the loop restarted: going from 0.9 to 1.1 over a length
        // of 1 compares 0.9 with 0.1.
        complete = duration == 0 || trackLastWrapped > std::fmod(entry->_trackTime, duration);
    } else {
        // True only on the step that reaches the end; after it _animationLast is no longer below
        // animationEnd.
        complete = animationTime >= animationEnd && entry->_animationLast < animationEnd;
    }
    if (complete) _queue->complete(entry);

    // Events after it.
    for (; i < n; ++i) {
        Event* event = _events[i];
        if (event->getTime() < animationStart) continue;
        _queue->event(entry, event);
    }
}

// Holds the queue so that listeners run after every track is gone and cannot refill one midway.
// The drain inside clearTrack() does nothing meanwhile. The former value of _held is put back,
// since a caller may be holding it too.
void AnimationState::clearTracks() {
    bool held = _queue->_held;
    _queue->_held = true;
    for (size_t i = 0; i < _tracks.size(); ++i) clearTrack(i);
    _tracks.clear();
    _queue->_held = held;
    _queue->drain();
}

// Ends the current entry and the whole chain it was mixing from, and disposes the entries queued
// behind it, all without a fade. The skeleton is not touched and keeps its last pose.
void AnimationState::clearTrack(size_t trackIndex) {
    if (trackIndex >= _tracks.size()) return;
    TrackEntry* current = _tracks[trackIndex];
    if (!current) return;
    _queue->end(current);
    disposeNext(current);
    TrackEntry* entry = current;
    while (TrackEntry* from = entry->_mixingFrom) {
        _queue->end(from);
        entry->_mixingFrom = nullptr;
        entry->_mixingTo = nullptr;
        entry = from;
    }
    _tracks[trackIndex] = nullptr;
    _queue->drain();
}

// Puts current on the track and links the entry it replaces as the one to fade from. Draining is
// left to the caller, because update() calls this in the middle of its loop.
void AnimationState::setCurrent(size_t index, TrackEntry* current, bool interrupt) {
    TrackEntry* from = _tracks[index];
    _tracks[index] = current;
    if (from) {
        if (interrupt) _queue->interrupt(from);
        current->_mixingFrom = from;
        from->_mixingTo = current;
        current->_mixTime = 0;
        // An interrupted mix keeps the share it had reached.
        if (from->_mixingFrom && from->_mixDuration > 0)
            current->_interruptAlpha *= std::fmin(1.0f, from->_mixTime / from->_mixDuration);
        // Forgets the turn directions, so the fade out chooses its own on its first frame.
        from->_timelinesRotation.clear();
    }
    _queue->start(current);
}

TrackEntry* AnimationState::setAnimation(size_t trackIndex, const String& animationName, bool loop) {
    // Without skeleton data the lookup counts as not found, so both cases end in the log line and
    // a null return.
    Animation* animation =
        _data && _data->getSkeletonData() ? _data->getSkeletonData()->findAnimation(animationName) : nullptr;
    if (!animation) {
        logError("Animation not found: %s", text(animationName));
        return nullptr;
    }
    return setAnimation(trackIndex, animation, loop);
}

// Timelines address bones and slots by index, so an animation from other skeleton data would move
// the wrong ones.
bool AnimationState::isPlayable(Animation* animation, const char* operation) {
    if (!animation) {
        logError("%s: no animation given", operation);
        return false;
    }
    SkeletonData* data = _data ? _data->getSkeletonData() : nullptr;
    if (data && data->getAnimations().contains(animation)) return true;
    // Asked last: the first ask makes the empty animation, which lives for the process.
    if (animation == getEmptyAnimation()) return true;
    logError("%s: the animation belongs to another skeleton data: %s", operation, text(animation->getName()));
    return false;
}

TrackEntry* AnimationState::setAnimation(size_t trackIndex, Animation* animation, bool loop) {
    if (!isPlayable(animation, "setAnimation") || !expandToIndex(trackIndex)) return nullptr;
    bool interrupt = true;
    TrackEntry* current = _tracks[trackIndex];
    if (current) {
        // The -1 comes from newTrackEntry() and is overwritten by the first apply().
        if (current->_nextTrackLast == -1) {
            // Never applied: replace it outright rather than mixing from it.
            _tracks[trackIndex] = current->_mixingFrom;
            _queue->interrupt(current);
            _queue->end(current);
            disposeNext(current);
            // The new entry mixes from whatever the skipped one was mixing from, or from nothing.
            current = current->_mixingFrom;
            // That older entry had its interrupt when the skipped one took over.
            interrupt = false;
        } else {
            disposeNext(current);
        }
    }
    TrackEntry* entry = newTrackEntry(trackIndex, animation, loop, current);
    setCurrent(trackIndex, entry, interrupt);
    _queue->drain();
    return entry;
}

TrackEntry* AnimationState::addAnimation(size_t trackIndex, const String& animationName, bool loop, float delay) {
    Animation* animation =
        _data && _data->getSkeletonData() ? _data->getSkeletonData()->findAnimation(animationName) : nullptr;
    if (!animation) {
        logError("Animation not found: %s", text(animationName));
        return nullptr;
    }
    return addAnimation(trackIndex, animation, loop, delay);
}

// Appends to the end of the track's queue. On an empty track the entry becomes current at once,
// but a positive delay still postpones its playing.
TrackEntry* AnimationState::addAnimation(size_t trackIndex, Animation* animation, bool loop, float delay) {
    if (!isPlayable(animation, "addAnimation") || !expandToIndex(trackIndex)) return nullptr;
    TrackEntry* last = _tracks[trackIndex];
    if (last) {
        while (last->_next) last = last->_next;
    }
    TrackEntry* entry = newTrackEntry(trackIndex, animation, loop, last);
    if (!last) {
        setCurrent(trackIndex, entry, true);
        _queue->drain();
    } else {
        last->_next = entry;
        if (delay <= 0) {
            // Counted from the end of the previous entry.
            float duration = last->_animationEnd - last->_animationStart;
            if (duration != 0) {
                if (last->_loop) {
                    // Aims at the end of the loop now running: length 2, track time 5 and delay 0
                    // give 2 * (1 + 2) = 6. A mix of 0.2 taken off below makes it 5.8, so the mix
                    // ends with the loop.
                    delay += duration * (1 + std::floor(last->_trackTime / duration));
                } else {
                    // An entry already past its end counts from where it stands: length 1 at track
                    // time 1.4 gives 1.4.
                    delay += std::fmax(duration, last->_trackTime);
                }
                delay -= _data ? _data->getMix(last->_animation, animation) : 0;
            } else {
                delay = last->_trackTime;
            }
        }
    }
    entry->_delay = delay;
    return entry;
}

// Fades the track out. The given duration replaces the one looked up in _data, and the same value
// as _trackEnd lets update() remove the entry once the fade is over.
TrackEntry* AnimationState::setEmptyAnimation(size_t trackIndex, float mixDuration) {
    TrackEntry* entry = setAnimation(trackIndex, getEmptyAnimation(), false);
    if (!entry) return nullptr;
    entry->_mixDuration = mixDuration;
    entry->_trackEnd = mixDuration;
    return entry;
}

TrackEntry* AnimationState::addEmptyAnimation(size_t trackIndex, float mixDuration, float delay) {
    // Starts the fade early enough to finish with the previous entry: for one of length 1 that
    // does not loop, a mix of 0.25 and delay 0 give 0.75, less any mix set in _data.
    if (delay <= 0) delay -= mixDuration;
    TrackEntry* entry = addAnimation(trackIndex, getEmptyAnimation(), false, delay);
    if (!entry) return nullptr;
    entry->_mixDuration = mixDuration;
    entry->_trackEnd = mixDuration;
    return entry;
}

// Switches every occupied track before a listener hears of any, with the same hold as
// clearTracks().
void AnimationState::setEmptyAnimations(float mixDuration) {
    bool held = _queue->_held;
    _queue->_held = true;
    for (size_t i = 0; i < _tracks.size(); ++i) {
        if (_tracks[i]) setEmptyAnimation(i, mixDuration);
    }
    _queue->_held = held;
    _queue->drain();
}

// Reuses the most recently released entry if there is one. last, which may be null, serves only to
// look up the mix duration, so without it the entry starts with no mix.
TrackEntry* AnimationState::newTrackEntry(size_t trackIndex, Animation* animation, bool loop, TrackEntry* last) {
    TrackEntry* entry;
    if (!_pool.isEmpty()) {
        entry = _pool[_pool.size() - 1];
        _pool.removeAt(_pool.size() - 1);
    } else {
        entry = new (__FILE__, __LINE__) TrackEntry();
        _allEntries.add(entry);
    }
    entry->_trackIndex = int(trackIndex);
    entry->_animation = animation;
    entry->_loop = loop;
    entry->_holdPrevious = false;
    entry->_eventThreshold = 0;
    entry->_attachmentThreshold = 0;
    entry->_drawOrderThreshold = 0;
    entry->_animationStart = 0;
    entry->_animationEnd = animation->getDuration();
    // Stands for not yet applied, and lies before time 0 so that an event keyed at 0 is still
    // ahead of it.
    entry->_animationLast = -1;
    entry->_nextAnimationLast = -1;
    entry->_delay = 0;
    entry->_trackTime = 0;
    entry->_trackLast = -1;
    entry->_nextTrackLast = -1;
    // By default an entry has no end of its own and stays until it is replaced or cleared.
    entry->_trackEnd = FLT_MAX;
    entry->_timeScale = 1;
    entry->_alpha = 1;
    entry->_interruptAlpha = 1;
    entry->_mixTime = 0;
    entry->_mixDuration = last && _data ? _data->getMix(last->_animation, animation) : 0;
    entry->_totalAlpha = 0;
    entry->_mixBlend = MixBlend_Replace;
    return entry;
}

// Only queues the disposals. The entries are reset later in drain(), so their _next links still
// hold during the walk.
void AnimationState::disposeNext(TrackEntry* entry) {
    for (TrackEntry* next = entry->_next; next; next = next->_next) _queue->dispose(next);
    entry->_next = nullptr;
}

// Rebuilds the timeline modes. Tracks are taken from the lowest up and each mix chain from its
// oldest entry to the current one, as apply() poses them, because the first to add a property id
// gets a different mode from the rest.
void AnimationState::animationsChanged() {
    _animationsChanged = false;
    _propertyIds.clear();
    _propertyIdCount = 0;
    _hasZeroId = false;
    for (size_t i = 0; i < _tracks.size(); ++i) {
        TrackEntry* entry = _tracks[i];
        if (!entry) continue;
        while (entry->_mixingFrom) entry = entry->_mixingFrom;
        do {
            // An additive entry on its way out claims no ids, so a later entry keying the same
            // property can still be the first.
            if (!entry->_mixingTo || entry->_mixBlend != MixBlend_Add) computeHold(entry);
            entry = entry->_mixingTo;
        } while (entry);
    }
}

// Adds to a hash set and returns true when the id is new. Zero marks a free cell, so the id 0 is
// tracked in its own flag.
bool AnimationState::addPropertyId(int id) {
    if (id == 0) {
        bool added = !_hasZeroId;
        _hasZeroId = true;
        return added;
    }
    if (_propertyIds.isEmpty()) _propertyIds.setSize(kInitialIdCells, 0);
    // Keeps at least half the cells free. With 64 cells the 33rd id makes (32 + 1) * 2 = 66 and
    // doubles the table to 128.
    if ((_propertyIdCount + 1) * 2 > _propertyIds.size()) {
        Vector<int> old(_propertyIds);
        _propertyIds.clear();
        _propertyIds.setSize(old.size() * 2, 0);
        _propertyIdCount = 0;
        for (size_t k = 0; k < old.size(); ++k) {
            // Every id must be placed again because its cell depends on the table size. The
            // doubled table has room for them all, so this call cannot grow it again.
            if (old[k] != 0) addPropertyId(old[k]);
        }
    }
    size_t mask = _propertyIds.size() - 1;
    size_t cell = (uint32_t(id) * 2654435761u) & mask;
    while (_propertyIds[cell] != 0) {
        if (_propertyIds[cell] == id) return false;
        // Tries the next cell, wrapping from the last to the first. The search ends because free
        // cells always remain.
        cell = (cell + 1) & mask;
    }
    _propertyIds[cell] = id;
    ++_propertyIdCount;
    return true;
}

// Chooses for each timeline whether it starts from setup or from the pose so far, and whether it
// fades or is held while mixing out. Relies on animationsChanged() for the order of calls.
void AnimationState::computeHold(TrackEntry* entry) {
    TrackEntry* to = entry->_mixingTo;
    Vector<Timeline*>& timelines = entry->_animation->getTimelines();
    size_t timelinesCount = timelines.size();
    Vector<int>& timelineMode = entry->_timelineMode;
    timelineMode.clear();
    timelineMode.setSize(timelinesCount, First);
    Vector<TrackEntry*>& timelineHoldMix = entry->_timelineHoldMix;
    timelineHoldMix.clear();
    timelineHoldMix.setSize(timelinesCount, nullptr);

    // The entry mixed into asks for the previous one to stay at full share, so no timeline of it
    // fades.
    if (to && to->_holdPrevious) {
        for (size_t i = 0; i < timelinesCount; ++i)
            timelineMode[i] = addPropertyId(timelines[i]->getPropertyId()) ? HoldFirst : HoldSubsequent;
        return;
    }
    for (size_t i = 0; i < timelinesCount; ++i) {
        Timeline* timeline = timelines[i];
        int id = timeline->getPropertyId();
        if (!addPropertyId(id)) {
            timelineMode[i] = Subsequent;
            continue;
        }
        const RTTI& kind = timeline->getRTTI();
        // These fade out normally: no entry follows, the timeline switches rather than blends, or
        // the next entry does not key the property.
        if (!to || kind.isExactly(AttachmentTimeline::rtti) || kind.isExactly(DrawOrderTimeline::rtti) ||
            kind.isExactly(EventTimeline::rtti) || !to->_animation->hasTimeline(id)) {
            timelineMode[i] = First;
            continue;
        }
        timelineMode[i] = HoldFirst;
        // Looks for the first later entry that does not key the property. If A and B key it and C
        // does not, A is held but fades along with C's mix.
        for (TrackEntry* next = to->_mixingTo; next; next = next->_mixingTo) {
            if (next->_animation->hasTimeline(id)) continue;
            if (next->_mixDuration > 0) {
                timelineMode[i] = HoldMix;
                timelineHoldMix[i] = next;
            }
            break;
        }
    }
}

}  // namespace spine

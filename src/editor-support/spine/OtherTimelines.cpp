// Draw order, event and constraint timelines. One thread at a time.
#include "editor-support/spine/Bone.h"
#include "editor-support/spine/DrawOrderTimeline.h"
#include "editor-support/spine/EventData.h"
#include "editor-support/spine/EventTimeline.h"
#include "editor-support/spine/IkConstraint.h"
#include "editor-support/spine/IkConstraintTimeline.h"
#include "editor-support/spine/PathConstraint.h"
#include "editor-support/spine/PathConstraintMixTimeline.h"
#include "editor-support/spine/PathConstraintPositionTimeline.h"
#include "editor-support/spine/PathConstraintSpacingTimeline.h"
#include "editor-support/spine/Skeleton.h"
#include "editor-support/spine/Slot.h"
#include "editor-support/spine/TransformConstraint.h"
#include "editor-support/spine/TransformConstraintTimeline.h"

#include <cfloat>
#include <cstdint>

namespace spine {

// Plays keyed draw orders, events and constraint settings onto a skeleton. Loading fills the keys
// through setFrame, and apply then finds the key or pair of keys around the given time and writes
// the result to the skeleton or the event list. The constraint timelines keep their keys flat in
// _frames, ENTRIES floats per key with the time first, and interpolate between neighbours. Alpha
// then blends that value in, starting from the setup value for the setup blend and from the
// constraint's current value otherwise. Keys have to be in ascending time order for the lookups to
// work.
RTTI_IMPL(DrawOrderTimeline, Timeline)
RTTI_IMPL(EventTimeline, Timeline)
RTTI_IMPL(IkConstraintTimeline, CurveTimeline)
RTTI_IMPL(TransformConstraintTimeline, CurveTimeline)
RTTI_IMPL(PathConstraintPositionTimeline, CurveTimeline)
RTTI_IMPL(PathConstraintSpacingTimeline, PathConstraintPositionTimeline)
RTTI_IMPL(PathConstraintMixTimeline, CurveTimeline)

namespace {

// Gives the constraint at index, or null when the index is out of range or the constraint is
// inactive; the apply methods then return without changing anything. The negative test comes first
// because the cast to size_t would turn -1 into a huge number.
template <typename T>
T* activeConstraint(Vector<T*>& constraints, int index) {
    if (index < 0 || size_t(index) >= constraints.size()) return nullptr;
    T* c = constraints[size_t(index)];
    return c->isActive() ? c : nullptr;
}

// The slot list is in setup order, so copying it over the draw order undoes any keyed order.
void restoreSetupOrder(Skeleton& skeleton) {
    Vector<Slot*>& drawOrder = skeleton.getDrawOrder();
    Vector<Slot*>& slots = skeleton.getSlots();
    drawOrder.clear();
    drawOrder.addAll(slots);
}

}  // namespace

// ---- draw order ----

DrawOrderTimeline::DrawOrderTimeline(int frameCount) {
    // A negative count is treated as zero, which leaves a timeline that apply skips.
    size_t n = frameCount > 0 ? size_t(frameCount) : 0;
    _frames.setSize(n, 0);
    // Frames start with an empty order, which apply reads as the setup order.
    _drawOrders.setSize(n, Vector<int>());
}
DrawOrderTimeline::~DrawOrderTimeline() = default;

// The type sits above bit 24 with no index added, because a skeleton has a single draw order.
int DrawOrderTimeline::getPropertyId() { return int(TimelineType_DrawOrder) << 24; }

void DrawOrderTimeline::setFrame(size_t frameIndex, float time, Vector<int>& drawOrder) {
    // checkFrame takes an int, so a larger index is refused before the cast could narrow it into a
    // valid-looking one.
    if (frameIndex > size_t(INT32_MAX) || !checkFrame("draw order timeline", int(frameIndex), _frames.size())) return;
    _frames[frameIndex] = time;
    _drawOrders[frameIndex] = drawOrder;
}

void DrawOrderTimeline::apply(Skeleton& skeleton, float, float time, Vector<Event*>*, float, MixBlend blend,
                              MixDirection direction) {
    if (_frames.isEmpty()) return;
    // An order can't be faded, so mixing out either returns to the setup order at once or leaves
    // the current one.
    if (direction == MixDirection_Out) {
        if (blend == MixBlend_Setup) restoreSetupOrder(skeleton);
        return;
    }
    // Written as a negated comparison so that a NaN time also ends up here and not in the search.
    if (!(time >= _frames[0])) {
        if (blend == MixBlend_Setup || blend == MixBlend_First) restoreSetupOrder(skeleton);
        return;
    }
    // Picks the last key at or before time. With keys at 0, 1 and 2, time 1.5 gives key 1; from
    // the last key on, its order holds.
    size_t frame = time >= _frames[_frames.size() - 1] ? _frames.size() - 1 : search(_frames, time) - 1;
    Vector<int>& order = _drawOrders[frame];
    Vector<Slot*>& slots = skeleton.getSlots();
    // An order whose length differs from the slot count can't be mapped one to one, so the setup
    // order is used instead.
    if (order.isEmpty() || order.size() != slots.size()) {
        restoreSetupOrder(skeleton);
        return;
    }
    Vector<Slot*>& drawOrder = skeleton.getDrawOrder();
    drawOrder.setSize(slots.size(), nullptr);
    // order[i] is the setup index of the slot drawn at position i: slots A, B, C with order 2, 0,
    // 1 are drawn as C, A, B. An index out of range falls back to the slot at position i, so no
    // entry stays at the null set by setSize.
    for (size_t i = 0; i < order.size(); ++i) {
        int index = order[i];
        drawOrder[i] = index >= 0 && size_t(index) < slots.size() ? slots[size_t(index)] : slots[i];
    }
}

// ---- events ----

EventTimeline::EventTimeline(int frameCount) {
    size_t n = frameCount > 0 ? size_t(frameCount) : 0;
    _frames.setSize(n, 0);
    // A frame that is never set keeps a null event, which apply skips.
    _events.setSize(n, nullptr);
}

// The timeline owns the events given to setFrame and deletes them here.
EventTimeline::~EventTimeline() {
    for (size_t i = 0; i < _events.size(); ++i) delete _events[i];
}

int EventTimeline::getPropertyId() { return int(TimelineType_Event) << 24; }

// Takes ownership of the event when it is stored; a refused event is neither stored nor deleted.
// The frame's time comes from the event itself.
void EventTimeline::setFrame(size_t frameIndex, Event* event) {
    if (frameIndex > size_t(INT32_MAX) || !checkFrame("event timeline", int(frameIndex), _frames.size())) return;
    if (!event) {
        logError("event timeline: no event given");
        return;
    }
    // An event held by two frames would be deleted twice, so _held allows it into one only.
    // Setting it again in its own frame returns quietly, which also keeps the delete below from
    // destroying the event being stored.
    if (event->_held) {
        if (_events[frameIndex] != event) logError("event timeline: the event belongs to a frame already");
        return;
    }
    delete _events[frameIndex];
    event->_held = true;
    _frames[frameIndex] = event->getTime();
    _events[frameIndex] = event;
}

// Fires the events after lastTime up to and including time, so consecutive calls don't repeat a
// key on their shared boundary. The list receives bare pointers that the timeline still owns.
void EventTimeline::apply(Skeleton& skeleton, float lastTime, float time, Vector<Event*>* firedEvents, float alpha,
                          MixBlend blend, MixDirection direction) {
    if (!firedEvents || _frames.isEmpty()) return;
    size_t frameCount = _frames.size();
    // With keys at 0.1 and 0.95, going from 0.9 to 0.2 fires the 0.95 event in the nested call and
    // the 0.1 event in the loop below.
    if (lastTime > time) {
        // The animation wrapped: fire what lies after lastTime, then start from the beginning.
        apply(skeleton, lastTime, FLT_MAX, firedEvents, alpha, blend, direction);
        // Lies before a first key at 0, so an event at the very start fires again after the wrap.
        lastTime = -1;
    } else if (lastTime >= _frames[frameCount - 1]) {
        return;
    }
    if (!(time >= _frames[0])) return;
    // The first key not yet fired: key 0 if lastTime is before it, otherwise the one following
    // lastTime.
    size_t frame = lastTime < _frames[0] ? 0 : search(_frames, lastTime);
    for (; frame < frameCount && time >= _frames[frame]; ++frame) {
        if (_events[frame]) firedEvents->add(_events[frame]);
    }
}

// ---- IK ----

IkConstraintTimeline::IkConstraintTimeline(int frameCount) : CurveTimeline(frameCount) {
    // Sized from getFrameCount and not the raw argument, so the storage agrees with the count that
    // setFrame checks against.
    _frames.setSize(getFrameCount() * ENTRIES, 0);
}
IkConstraintTimeline::~IkConstraintTimeline() = default;

// The constraint index fills the low bits, so timelines of different IK constraints get different
// ids.
int IkConstraintTimeline::getPropertyId() { return (int(TimelineType_IkConstraint) << 24) + _ikConstraintIndex; }

void IkConstraintTimeline::setFrame(int frameIndex, float time, float mix, float softness, int bendDirection,
                                    bool compress, bool stretch) {
    if (!checkFrame("ik timeline", frameIndex, getFrameCount())) return;
    // Key 2 starts at 2 * 6 = 12 and fills entries 12 to 17. The direction and the two flags are
    // stored as floats so that a key fits in one flat array.
    size_t i = size_t(frameIndex) * ENTRIES;
    _frames[i] = time;
    _frames[i + 1] = mix;
    _frames[i + 2] = softness;
    _frames[i + 3] = float(bendDirection);
    _frames[i + 4] = compress ? 1.0f : 0.0f;
    _frames[i + 5] = stretch ? 1.0f : 0.0f;
}

void IkConstraintTimeline::apply(Skeleton& skeleton, float, float time, Vector<Event*>*, float alpha, MixBlend blend,
                                 MixDirection direction) {
    IkConstraint* c = activeConstraint(skeleton.getIkConstraints(), _ikConstraintIndex);
    if (!c || _frames.isEmpty()) return;
    IkConstraintData& data = c->getData();
    if (!(time >= _frames[0])) {
        // Before the first key, the setup blend resets everything and ignores alpha.
        if (blend == MixBlend_Setup) {
            c->setMix(data.getMix());
            c->setSoftness(data.getSoftness());
            c->setBendDirection(data.getBendDirection());
            c->setCompress(data.getCompress());
            c->setStretch(data.getStretch());
        } else if (blend == MixBlend_First) {
            // The first blend moves only part of the way to the setup value: mix 0.2 with setup 1
            // and alpha 0.5 becomes 0.6. The switches have no halfway state and jump at once.
            // Other blends leave the constraint as it is.
            c->setMix(c->getMix() + (data.getMix() - c->getMix()) * alpha);
            c->setSoftness(c->getSoftness() + (data.getSoftness() - c->getSoftness()) * alpha);
            c->setBendDirection(data.getBendDirection());
            c->setCompress(data.getCompress());
            c->setStretch(data.getStretch());
        }
        return;
    }
    float mix, softness;
    size_t key;  // the key whose switches apply
    // This entry is the last key's time. From there on its values hold, as there is no later key
    // to interpolate towards.
    if (time >= _frames[_frames.size() - ENTRIES]) {
        key = _frames.size() - ENTRIES;
        mix = _frames[key + 1];
        softness = _frames[key + 2];
    } else {
        float percent;
        // locate returns the array position of the later key, and percent is the curve's progress
        // towards it. Between key 0 with mix 0 and key 1 with mix 1, frame is 6, key is 0 and a
        // percent of 0.25 gives mix 0.25.
        size_t frame = locate(_frames, ENTRIES, time, percent);
        key = frame - ENTRIES;
        mix = _frames[key + 1] + (_frames[frame + 1] - _frames[key + 1]) * percent;
        softness = _frames[key + 2] + (_frames[frame + 2] - _frames[key + 2]) * percent;
    }
    // Starting from the setup value makes the result independent of what earlier timelines wrote;
    // the other branch builds on their result.
    if (blend == MixBlend_Setup) {
        c->setMix(data.getMix() + (mix - data.getMix()) * alpha);
        c->setSoftness(data.getSoftness() + (softness - data.getSoftness()) * alpha);
        // While mixing out the keyed switches are not applied: the setup blend puts the setup ones
        // back, and the other blends leave the current ones.
        if (direction == MixDirection_Out) {
            c->setBendDirection(data.getBendDirection());
            c->setCompress(data.getCompress());
            c->setStretch(data.getStretch());
            return;
        }
    } else {
        c->setMix(c->getMix() + (mix - c->getMix()) * alpha);
        c->setSoftness(c->getSoftness() + (softness - c->getSoftness()) * alpha);
        if (direction == MixDirection_Out) return;
    }
    // The switches come from the earlier key and hold until the next one is reached.
    c->setBendDirection(int(_frames[key + 3]));
    c->setCompress(_frames[key + 4] != 0);
    c->setStretch(_frames[key + 5] != 0);
}

// ---- transform constraint ----

TransformConstraintTimeline::TransformConstraintTimeline(int frameCount) : CurveTimeline(frameCount) {
    _frames.setSize(getFrameCount() * ENTRIES, 0);
}
TransformConstraintTimeline::~TransformConstraintTimeline() = default;

int TransformConstraintTimeline::getPropertyId() {
    return (int(TimelineType_TransformConstraint) << 24) + _transformConstraintIndex;
}

void TransformConstraintTimeline::setFrame(int frameIndex, float time, float rotateMix, float translateMix,
                                           float scaleMix, float shearMix) {
    if (!checkFrame("transform timeline", frameIndex, getFrameCount())) return;
    size_t i = size_t(frameIndex) * ENTRIES;
    _frames[i] = time;
    _frames[i + 1] = rotateMix;
    _frames[i + 2] = translateMix;
    _frames[i + 3] = scaleMix;
    _frames[i + 4] = shearMix;
}

void TransformConstraintTimeline::apply(Skeleton& skeleton, float, float time, Vector<Event*>*, float alpha,
                                        MixBlend blend, MixDirection) {
    TransformConstraint* c = activeConstraint(skeleton.getTransformConstraints(), _transformConstraintIndex);
    if (!c || _frames.isEmpty()) return;
    TransformConstraintData& data = c->getData();
    // Both arrays use the order in which setFrame stores a key: rotate, translate, scale, shear.
    // So k pairs with entry k + 1 after the time, and the setters at the end rely on the same
    // order.
    float setup[4] = {data.getRotateMix(), data.getTranslateMix(), data.getScaleMix(), data.getShearMix()};
    float current[4] = {c->getRotateMix(), c->getTranslateMix(), c->getScaleMix(), c->getShearMix()};
    float v[4];
    if (!(time >= _frames[0])) {
        if (blend == MixBlend_Setup) {
            for (int k = 0; k < 4; ++k) v[k] = setup[k];
        } else if (blend == MixBlend_First) {
            for (int k = 0; k < 4; ++k) v[k] = current[k] + (setup[k] - current[k]) * alpha;
        } else {
            // Other blends have nothing to apply before the first key, and v would be unset at the
            // setters below.
            return;
        }
    } else {
        float keyed[4];
        if (time >= _frames[_frames.size() - ENTRIES]) {
            // The + 1 steps over the key's time.
            for (int k = 0; k < 4; ++k) keyed[k] = _frames[_frames.size() - ENTRIES + 1 + size_t(k)];
        } else {
            float percent;
            size_t frame = locate(_frames, ENTRIES, time, percent);
            for (int k = 0; k < 4; ++k) {
                // frame points at the later key, so going back ENTRIES reaches the same value in
                // the earlier one.
                float prev = _frames[frame - ENTRIES + 1 + size_t(k)];
                keyed[k] = prev + (_frames[frame + 1 + size_t(k)] - prev) * percent;
            }
        }
        for (int k = 0; k < 4; ++k) {
            // With setup 1, current 0.5, keyed 0 and alpha 0.5, the setup blend gives 0.5 and the
            // others 0.25.
            v[k] = blend == MixBlend_Setup ? setup[k] + (keyed[k] - setup[k]) * alpha
                                           : current[k] + (keyed[k] - current[k]) * alpha;
        }
    }
    c->setRotateMix(v[0]);
    c->setTranslateMix(v[1]);
    c->setScaleMix(v[2]);
    c->setShearMix(v[3]);
}

// ---- path constraint position, spacing, mix ----

namespace {
// Keyed values of a path timeline with `values` numbers per key after the time.
template <int Values>
bool pathKeyed(CurveTimeline& timeline, Vector<float>& frames, size_t entries, float time, float (&out)[Values],
               size_t (CurveTimeline::*locate)(const Vector<float>&, size_t, float, float&)) {
    // Callers have to rule out an empty array and a time before the first key: the subtraction
    // would wrap on an empty array, and locate needs a key on each side of time.
    if (time >= frames[frames.size() - entries]) {
        for (int k = 0; k < Values; ++k) out[k] = frames[frames.size() - entries + 1 + size_t(k)];
        return true;
    }
    float percent;
    size_t frame = (timeline.*locate)(frames, entries, time, percent);
    // The same percent serves each value of the key, so they all follow one curve.
    for (int k = 0; k < Values; ++k) {
        float prev = frames[frame - entries + 1 + size_t(k)];
        out[k] = prev + (frames[frame + 1 + size_t(k)] - prev) * percent;
    }
    return true;
}
}  // namespace

PathConstraintPositionTimeline::PathConstraintPositionTimeline(int frameCount) : CurveTimeline(frameCount) {
    _frames.setSize(getFrameCount() * ENTRIES, 0);
}
PathConstraintPositionTimeline::~PathConstraintPositionTimeline() = default;

int PathConstraintPositionTimeline::getPropertyId() {
    return (int(TimelineType_PathConstraintPosition) << 24) + _pathConstraintIndex;
}

void PathConstraintPositionTimeline::setFrame(int frameIndex, float time, float value) {
    if (!checkFrame("path position timeline", frameIndex, getFrameCount())) return;
    size_t i = size_t(frameIndex) * ENTRIES;
    _frames[i] = time;
    _frames[i + 1] = value;
}

void PathConstraintPositionTimeline::apply(Skeleton& skeleton, float, float time, Vector<Event*>*, float alpha,
                                           MixBlend blend, MixDirection) {
    PathConstraint* c = activeConstraint(skeleton.getPathConstraints(), _pathConstraintIndex);
    if (!c || _frames.isEmpty()) return;
    float setup = c->getData().getPosition();
    if (!(time >= _frames[0])) {
        // Before the first key the setup blend ignores alpha, the first blend uses it, and the
        // rest keep the current position.
        if (blend == MixBlend_Setup) c->setPosition(setup);
        if (blend == MixBlend_First) c->setPosition(c->getPosition() + (setup - c->getPosition()) * alpha);
        return;
    }
    float v[1];
    pathKeyed<1>(*this, _frames, ENTRIES, time, v, &PathConstraintPositionTimeline::locate);
    // Setup 10, keyed 30 and alpha 0.5 give 20 whatever the current position is; the other blends
    // start from the current position instead.
    if (blend == MixBlend_Setup) {
        c->setPosition(setup + (v[0] - setup) * alpha);
    } else {
        c->setPosition(c->getPosition() + (v[0] - c->getPosition()) * alpha);
    }
}

// The base constructor sizes the key storage, and this class reads the same _frames and
// _pathConstraintIndex.
PathConstraintSpacingTimeline::PathConstraintSpacingTimeline(int frameCount)
    : PathConstraintPositionTimeline(frameCount) {}
PathConstraintSpacingTimeline::~PathConstraintSpacingTimeline() = default;

// Needs its own type here, or a spacing timeline would share its id with the position timeline of
// the same constraint.
int PathConstraintSpacingTimeline::getPropertyId() {
    return (int(TimelineType_PathConstraintSpacing) << 24) + _pathConstraintIndex;
}

void PathConstraintSpacingTimeline::apply(Skeleton& skeleton, float, float time, Vector<Event*>*, float alpha,
                                          MixBlend blend, MixDirection) {
    PathConstraint* c = activeConstraint(skeleton.getPathConstraints(), _pathConstraintIndex);
    if (!c || _frames.isEmpty()) return;
    // Follows the same steps as the position timeline, but reads and writes spacing; a change to
    // the blending there has to be made here as well.
    float setup = c->getData().getSpacing();
    if (!(time >= _frames[0])) {
        if (blend == MixBlend_Setup) c->setSpacing(setup);
        if (blend == MixBlend_First) c->setSpacing(c->getSpacing() + (setup - c->getSpacing()) * alpha);
        return;
    }
    float v[1];
    pathKeyed<1>(*this, _frames, ENTRIES, time, v, &PathConstraintSpacingTimeline::locate);
    if (blend == MixBlend_Setup) {
        c->setSpacing(setup + (v[0] - setup) * alpha);
    } else {
        c->setSpacing(c->getSpacing() + (v[0] - c->getSpacing()) * alpha);
    }
}

PathConstraintMixTimeline::PathConstraintMixTimeline(int frameCount) : CurveTimeline(frameCount) {
    _frames.setSize(getFrameCount() * ENTRIES, 0);
}
PathConstraintMixTimeline::~PathConstraintMixTimeline() = default;

int PathConstraintMixTimeline::getPropertyId() {
    return (int(TimelineType_PathConstraintMix) << 24) + _pathConstraintIndex;
}

void PathConstraintMixTimeline::setFrame(int frameIndex, float time, float rotateMix, float translateMix) {
    if (!checkFrame("path mix timeline", frameIndex, getFrameCount())) return;
    size_t i = size_t(frameIndex) * ENTRIES;
    _frames[i] = time;
    _frames[i + 1] = rotateMix;
    _frames[i + 2] = translateMix;
}

void PathConstraintMixTimeline::apply(Skeleton& skeleton, float, float time, Vector<Event*>*, float alpha,
                                      MixBlend blend, MixDirection) {
    PathConstraint* c = activeConstraint(skeleton.getPathConstraints(), _pathConstraintIndex);
    if (!c || _frames.isEmpty()) return;
    PathConstraintData& data = c->getData();
    if (!(time >= _frames[0])) {
        if (blend == MixBlend_Setup) {
            c->setRotateMix(data.getRotateMix());
            c->setTranslateMix(data.getTranslateMix());
        } else if (blend == MixBlend_First) {
            // Each mix moves towards its own setup value by alpha, so an alpha of 1 lands on the
            // setup values and 0 changes nothing.
            c->setRotateMix(c->getRotateMix() + (data.getRotateMix() - c->getRotateMix()) * alpha);
            c->setTranslateMix(c->getTranslateMix() + (data.getTranslateMix() - c->getTranslateMix()) * alpha);
        }
        return;
    }
    // v[0] is the rotate mix and v[1] the translate mix, in the order setFrame stores them.
    float v[2];
    pathKeyed<2>(*this, _frames, ENTRIES, time, v, &PathConstraintMixTimeline::locate);
    if (blend == MixBlend_Setup) {
        c->setRotateMix(data.getRotateMix() + (v[0] - data.getRotateMix()) * alpha);
        c->setTranslateMix(data.getTranslateMix() + (v[1] - data.getTranslateMix()) * alpha);
    } else {
        c->setRotateMix(c->getRotateMix() + (v[0] - c->getRotateMix()) * alpha);
        c->setTranslateMix(c->getTranslateMix() + (v[1] - c->getTranslateMix()) * alpha);
    }
}

}  // namespace spine

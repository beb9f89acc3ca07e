// Slot timelines: colour, two-colour tint, attachment and deform keys.
// One thread at a time.
#include "editor-support/spine/AttachmentTimeline.h"
#include "editor-support/spine/Bone.h"
#include "editor-support/spine/ColorTimeline.h"
#include "editor-support/spine/DeformTimeline.h"
#include "editor-support/spine/Skeleton.h"
#include "editor-support/spine/Slot.h"
#include "editor-support/spine/SlotData.h"
#include "editor-support/spine/TwoColorTimeline.h"
#include "editor-support/spine/VertexAttachment.h"

#include <cstdint>

namespace spine {

// Turns keyed slot values into the current pose of a skeleton's slots. Constructors size the key
// arrays, setFrame fills them, and apply reads them for a given time. Each apply resolves its slot
// through activeSlot, handles a time before the first key by blend mode, then finds the keys
// around the time and writes to the slot. Colour and deform values are interpolated and mixed by
// alpha, while attachment names switch without mixing. A deform takes effect only while the slot
// holds a matching attachment, so the result depends on what the slot holds when the deform is
// applied.
RTTI_IMPL(ColorTimeline, CurveTimeline)
RTTI_IMPL(TwoColorTimeline, CurveTimeline)
RTTI_IMPL(AttachmentTimeline, Timeline)
RTTI_IMPL(DeformTimeline, CurveTimeline)

namespace {

// The wide signed index takes both the int and the size_t slot indexes of the timelines. Null
// means there is nothing to pose, and callers return without touching the skeleton.
Slot* activeSlot(Skeleton& skeleton, long long index) {
    // The sign is tested first, because a negative index cast to size_t would become a huge one.
    if (index < 0 || size_t(index) >= skeleton.getSlots().size()) return nullptr;
    Slot* slot = skeleton.getSlots()[size_t(index)];
    return slot->getBone().isActive() ? slot : nullptr;
}

}  // namespace

// ---- colour ----

ColorTimeline::ColorTimeline(int frameCount) : CurveTimeline(frameCount) {
    _frames.setSize(getFrameCount() * ENTRIES, 0);
}
ColorTimeline::~ColorTimeline() = default;

// The timeline type sits above bit 24 and the slot index below it, so two colour timelines on the
// same slot share an id, while slots 3 and 4 get different ones.
int ColorTimeline::getPropertyId() { return (int(TimelineType_Color) << 24) + _slotIndex; }

// Keys lie flat in one array, each as its time followed by r, g, b and a. An index outside the
// frames is logged and changes nothing. Times should be set in ascending order of index, since
// apply searches them by bisection.
void ColorTimeline::setFrame(int frameIndex, float time, float r, float g, float b, float a) {
    if (!checkFrame("color timeline", frameIndex, getFrameCount())) return;
    size_t i = size_t(frameIndex) * ENTRIES;
    _frames[i] = time;
    _frames[i + 1] = r;
    _frames[i + 2] = g;
    _frames[i + 3] = b;
    _frames[i + 4] = a;
}

void ColorTimeline::apply(Skeleton& skeleton, float, float time, Vector<Event*>*, float alpha, MixBlend blend,
                          MixDirection) {
    Slot* slot = activeSlot(skeleton, _slotIndex);
    if (!slot || _frames.isEmpty()) return;
    Color& color = slot->getColor();
    Color& setup = slot->getData().getColor();
    // Written as a negation so that a NaN time also counts as before the first key and never
    // reaches the key search.
    if (!(time >= _frames[0])) {
        // Setup restores the setup colour at once, whatever alpha is. First moves towards it by
        // alpha: red 0.2 with setup 1 and alpha 0.5 becomes 0.6. The other blends leave the colour
        // as it is.
        if (blend == MixBlend_Setup) {
            color.set(setup);
        } else if (blend == MixBlend_First) {
            color.add((setup.r - color.r) * alpha, (setup.g - color.g) * alpha, (setup.b - color.b) * alpha,
                      (setup.a - color.a) * alpha);
        }
        return;
    }
    float v[4];
    // From the last key on, its value is held. This also covers a timeline with a single key, for
    // which locate has no pair to return.
    if (time >= _frames[_frames.size() - ENTRIES]) {
        for (int k = 0; k < 4; ++k) v[k] = _frames[_frames.size() - ENTRIES + 1 + size_t(k)];
    } else {
        float percent;
        size_t frame = locate(_frames, ENTRIES, time, percent);
        for (int k = 0; k < 4; ++k) {
            // locate returns the index of the later key's time, so going back ENTRIES reaches the
            // same channel of the earlier key. Values 0.2 and 0.6 at percent 0.25 give 0.3.
            float prev = _frames[frame - ENTRIES + 1 + size_t(k)];
            v[k] = prev + (_frames[frame + 1 + size_t(k)] - prev) * percent;
        }
    }
    // At full alpha the keyed colour replaces the current one in every blend mode, Add included.
    if (alpha == 1) {
        color.set(v[0], v[1], v[2], v[3]);
        return;
    }
    // Setup mixes from the setup colour, so repeated calls don't accumulate: setup 1, key 0 and
    // alpha 0.25 give 0.75 each time. Without the reset a second call would start at 0.75 and give
    // 0.5625. Other blends mix from the current colour.
    if (blend == MixBlend_Setup) color.set(setup);
    color.add((v[0] - color.r) * alpha, (v[1] - color.g) * alpha, (v[2] - color.b) * alpha, (v[3] - color.a) * alpha);
}

// ---- two colour ----

TwoColorTimeline::TwoColorTimeline(int frameCount) : CurveTimeline(frameCount) {
    _frames.setSize(getFrameCount() * ENTRIES, 0);
}
TwoColorTimeline::~TwoColorTimeline() = default;

int TwoColorTimeline::getPropertyId() { return (int(TimelineType_TwoColor) << 24) + _slotIndex; }

// A key is its time, the four light channels, then three dark ones. There is no dark alpha to key,
// which is why apply carries the slot's own value through.
void TwoColorTimeline::setFrame(int frameIndex, float time, float r, float g, float b, float a, float r2, float g2,
                                float b2) {
    if (!checkFrame("two color timeline", frameIndex, getFrameCount())) return;
    size_t i = size_t(frameIndex) * ENTRIES;
    _frames[i] = time;
    _frames[i + 1] = r;
    _frames[i + 2] = g;
    _frames[i + 3] = b;
    _frames[i + 4] = a;
    _frames[i + 5] = r2;
    _frames[i + 6] = g2;
    _frames[i + 7] = b2;
}

void TwoColorTimeline::apply(Skeleton& skeleton, float, float time, Vector<Event*>*, float alpha, MixBlend blend,
                             MixDirection) {
    Slot* slot = activeSlot(skeleton, _slotIndex);
    if (!slot || _frames.isEmpty()) return;
    Color& light = slot->getColor();
    Color& dark = slot->getDarkColor();
    Color& setupLight = slot->getData().getColor();
    Color& setupDark = slot->getData().getDarkColor();
    if (!(time >= _frames[0])) {
        // Same rule as for the single colour: Setup resets both colours, First eases them by
        // alpha, other blends do nothing. The dark alpha is kept by passing dark.a to set and 0 to
        // add.
        if (blend == MixBlend_Setup) {
            light.set(setupLight);
            dark.set(setupDark.r, setupDark.g, setupDark.b, dark.a);
        } else if (blend == MixBlend_First) {
            light.add((setupLight.r - light.r) * alpha, (setupLight.g - light.g) * alpha,
                      (setupLight.b - light.b) * alpha, (setupLight.a - light.a) * alpha);
            dark.add((setupDark.r - dark.r) * alpha, (setupDark.g - dark.g) * alpha, (setupDark.b - dark.b) * alpha, 0);
        }
        return;
    }
    float v[7];
    if (time >= _frames[_frames.size() - ENTRIES]) {
        // Elements 0 to 3 of v are the light r, g, b, a, and 4 to 6 the dark r, g, b.
        for (int k = 0; k < 7; ++k) v[k] = _frames[_frames.size() - ENTRIES + 1 + size_t(k)];
    } else {
        float percent;
        size_t frame = locate(_frames, ENTRIES, time, percent);
        for (int k = 0; k < 7; ++k) {
            float prev = _frames[frame - ENTRIES + 1 + size_t(k)];
            v[k] = prev + (_frames[frame + 1 + size_t(k)] - prev) * percent;
        }
    }
    if (alpha == 1) {
        light.set(v[0], v[1], v[2], v[3]);
        dark.set(v[4], v[5], v[6], dark.a);
        return;
    }
    // Both colours must go back to setup before the mix below, since the add calls measure their
    // distance from the current values.
    if (blend == MixBlend_Setup) {
        light.set(setupLight);
        dark.set(setupDark.r, setupDark.g, setupDark.b, dark.a);
    }
    light.add((v[0] - light.r) * alpha, (v[1] - light.g) * alpha, (v[2] - light.b) * alpha, (v[3] - light.a) * alpha);
    dark.add((v[4] - dark.r) * alpha, (v[5] - dark.g) * alpha, (v[6] - dark.b) * alpha, 0);
}

// ---- attachment ----

AttachmentTimeline::AttachmentTimeline(int frameCount) {
    // A negative count becomes zero before the conversion, so it can't ask for an enormous array.
    // Times and names are sized alike because one index serves both.
    size_t n = frameCount > 0 ? size_t(frameCount) : 0;
    _frames.setSize(n, 0);
    _attachmentNames.setSize(n, String());
}
AttachmentTimeline::~AttachmentTimeline() = default;

int AttachmentTimeline::getPropertyId() { return (int(TimelineType_Attachment) << 24) + int(_slotIndex); }

void AttachmentTimeline::setFrame(int frameIndex, float time, const String& attachmentName) {
    if (!checkFrame("attachment timeline", frameIndex, _frames.size())) return;
    _frames[size_t(frameIndex)] = time;
    _attachmentNames[size_t(frameIndex)] = attachmentName;
}

// An empty name is a key that clears the slot. Other names are looked up under the slot's index.
void AttachmentTimeline::setAttachment(Skeleton& skeleton, Slot& slot, const String& attachmentName) {
    slot.setAttachment(attachmentName.isEmpty() ? nullptr
                                                : skeleton.getAttachment(slot.getData().getIndex(), attachmentName));
}

void AttachmentTimeline::apply(Skeleton& skeleton, float, float time, Vector<Event*>*, float, MixBlend blend,
                               MixDirection direction) {
    // This index is a size_t, and bounding it first keeps the cast to long long from turning a
    // huge value negative.
    if (_slotIndex > size_t(INT32_MAX)) return;
    Slot* slot = activeSlot(skeleton, (long long)_slotIndex);
    if (!slot || _frames.isEmpty()) return;
    // While mixing out, the keys are ignored: Setup puts the setup attachment back, and other
    // blends leave the current one in place.
    if (direction == MixDirection_Out) {
        if (blend == MixBlend_Setup) setAttachment(skeleton, *slot, slot->getData().getAttachmentName());
        return;
    }
    if (!(time >= _frames[0])) {
        if (blend == MixBlend_Setup || blend == MixBlend_First)
            setAttachment(skeleton, *slot, slot->getData().getAttachmentName());
        return;
    }
    // search gives the first key later than time, so the one before it is in force. With keys at
    // 0, 1 and 2, time 1.5 gives 2 and key 1 is used. The check against the first key guarantees a
    // result of at least 1, so the subtraction can't wrap.
    size_t frame = time >= _frames[_frames.size() - 1] ? _frames.size() - 1 : search(_frames, time) - 1;
    setAttachment(skeleton, *slot, _attachmentNames[frame]);
}

// ---- deform ----

DeformTimeline::DeformTimeline(int frameCount) : CurveTimeline(frameCount) {
    _frames.setSize(getFrameCount(), 0);
    _frameVertices.setSize(getFrameCount(), Vector<float>());
}
DeformTimeline::~DeformTimeline() = default;

// The attachment id is part of the sum, so deforms of different attachments on one slot can be
// told apart. Without an attachment it counts as 0.
int DeformTimeline::getPropertyId() {
    int attachmentId = _attachment ? _attachment->getId() : 0;
    return (int(TimelineType_Deform) << 27) + attachmentId + _slotIndex;
}

void DeformTimeline::setFrame(int frameIndex, float time, Vector<float>& vertices) {
    if (!checkFrame("deform timeline", frameIndex, getFrameCount())) return;
    // Filled frames must agree in length, because apply interpolates them value by value. Empty
    // frames and the one being replaced are not compared. If another frame holds 8 values, one of
    // 6 is logged and dropped.
    for (size_t i = 0; i < _frameVertices.size(); ++i) {
        if (int(i) != frameIndex && !_frameVertices[i].isEmpty() && _frameVertices[i].size() != vertices.size()) {
            logError("deform timeline: a frame of %zu values among frames of %zu", vertices.size(),
                     _frameVertices[i].size());
            return;
        }
    }
    _frames[size_t(frameIndex)] = time;
    _frameVertices[size_t(frameIndex)] = vertices;
}

void DeformTimeline::apply(Skeleton& skeleton, float, float time, Vector<Event*>*, float alpha, MixBlend blend,
                           MixDirection) {
    Slot* slot = activeSlot(skeleton, _slotIndex);
    if (!slot || _frames.isEmpty() || !_attachment) return;
    Attachment* slotAttachment = slot->getAttachment();
    // The type check is what makes the cast below valid.
    if (!slotAttachment || !slotAttachment->getRTTI().instanceOf(VertexAttachment::rtti)) return;
    VertexAttachment& vertexAttachment = *static_cast<VertexAttachment*>(slotAttachment);
    // The slot may by now show something else. Its attachment must take its deform from the one
    // keyed here, or the values would not fit its vertices.
    if (vertexAttachment.getDeformAttachment() != _attachment) return;

    Vector<float>& deform = slot->getDeform();
    // With no deform stored there is no current pose to mix from, so the mix starts from the setup
    // vertices instead of from zeros.
    if (deform.isEmpty()) blend = MixBlend_Setup;
    size_t vertexCount = _frameVertices[0].size();
    for (size_t i = 1; i < _frameVertices.size(); ++i) {
        if (_frameVertices[i].size() != vertexCount) return;  // frames of unequal length: nothing sensible to do
    }
    // Weighted values are offsets from the setup pose, with zero meaning no deform. Unweighted
    // values are whole positions and need the setup vertices as their base, at least vertexCount
    // of them.
    bool weighted = !vertexAttachment.getBones().isEmpty();
    Vector<float>& setupVertices = vertexAttachment.getVertices();
    if (!weighted && setupVertices.size() < vertexCount) return;

    if (!(time >= _frames[0])) {
        switch (blend) {
            // An empty deform stands for the setup pose, so clearing is the full reset.
            case MixBlend_Setup: deform.clear(); return;
            case MixBlend_First:
                if (alpha == 1) {
                    deform.clear();
                    return;
                }
                deform.setSize(vertexCount, 0);
                // Positions ease towards the setup vertices and offsets towards zero: an offset of
                // 4 at alpha 0.25 becomes 3.
                if (!weighted) {
                    for (size_t i = 0; i < vertexCount; ++i) deform[i] += (setupVertices[i] - deform[i]) * alpha;
                } else {
                    for (size_t i = 0; i < vertexCount; ++i) deform[i] *= 1 - alpha;
                }
                return;
            default: return;
        }
    }

    if (!deform.setSize(vertexCount, 0) || vertexCount == 0) return;
    const float* prev;
    // Stays null from the last key on, which tells the loop below to hold prev without
    // interpolating.
    const float* next = nullptr;
    float percent = 0;
    if (time >= _frames[_frames.size() - 1]) {
        prev = _frameVertices[_frames.size() - 1].buffer();
    } else {
        size_t frame = search(_frames, time);
        float frameTime = _frames[frame], prevTime = _frames[frame - 1];
        float span = frameTime - prevTime;
        // A curve is stored under the earlier key of its pair, hence frame - 1.
        percent = getCurvePercent(frame - 1, span > 0 ? (time - prevTime) / span : 0);
        prev = _frameVertices[frame - 1].buffer();
        next = _frameVertices[frame].buffer();
    }
    float* out = deform.buffer();
    for (size_t i = 0; i < vertexCount; ++i) {
        float v = next ? prev[i] + (next[i] - prev[i]) * percent : prev[i];
        if (alpha == 1) {
            // Add needs a difference. An unweighted key of 14 over a setup value of 10 adds 4,
            // while a weighted key is already an offset.
            if (blend == MixBlend_Add) {
                out[i] += weighted ? v : v - setupVertices[i];
            } else {
                out[i] = v;
            }
            continue;
        }
        switch (blend) {
            case MixBlend_Setup:
                // Overwrites the old value, so the result depends on setup and key alone: setup
                // 10, key 14 and alpha 0.5 give 12.
                out[i] = weighted ? v * alpha : setupVertices[i] + (v - setupVertices[i]) * alpha;
                break;
            case MixBlend_First:
            case MixBlend_Replace: out[i] += (v - out[i]) * alpha; break;
            case MixBlend_Add: out[i] += (weighted ? v : v - setupVertices[i]) * alpha; break;
        }
    }
}

}  // namespace spine

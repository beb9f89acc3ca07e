// Animations of the Spine binary reader: every timeline kind, its keys and curves, and
// the draw order and event keys. One thread at a time.
#include "editor-support/spine/Animation.h"
#include "editor-support/spine/AttachmentTimeline.h"
#include "editor-support/spine/ColorTimeline.h"
#include "editor-support/spine/DeformTimeline.h"
#include "editor-support/spine/DrawOrderTimeline.h"
#include "editor-support/spine/EventData.h"
#include "editor-support/spine/EventTimeline.h"
#include "editor-support/spine/IkConstraintTimeline.h"
#include "editor-support/spine/MeshAttachment.h"
#include "editor-support/spine/PathConstraintData.h"
#include "editor-support/spine/PathConstraintMixTimeline.h"
#include "editor-support/spine/PathConstraintPositionTimeline.h"
#include "editor-support/spine/PathConstraintSpacingTimeline.h"
#include "editor-support/spine/RotateTimeline.h"
#include "editor-support/spine/ScaleTimeline.h"
#include "editor-support/spine/ShearTimeline.h"
#include "editor-support/spine/SkeletonBinaryReader.h"
#include "editor-support/spine/SkeletonData.h"
#include "editor-support/spine/Skin.h"
#include "editor-support/spine/SlotData.h"
#include "editor-support/spine/TransformConstraintTimeline.h"
#include "editor-support/spine/TranslateTimeline.h"
#include "editor-support/spine/TwoColorTimeline.h"

#include <cstddef>

namespace spine {
namespace binaryreader {

namespace {

// Turns one animation's bytes into timelines and adds the finished animation to the skeleton data.
// The bytes are read in a single forward pass whose section order is fixed, so reading one field
// too many or too few shifts everything after it. Indices are resolved against the slots, bones,
// constraints, skins and events already in _data, so those have to be loaded first. Plain value
// reads leave a failure in the shared _error, which the loops test at checkpoints, while counts,
// indices and strings report failure at once. Until the animation object exists, a local guard
// owns the timelines and deletes them on an early return.
constexpr int kCurveLinear = 0, kCurveStepped = 1, kCurveBezier = 2;
// These values are the type bytes of the file, and their meaning depends on the section: 1 is a
// color timeline under a slot, a translate timeline under a bone and a spacing timeline under a
// path constraint. Renumbering them would misread existing data.
constexpr int kSlotAttachment = 0, kSlotColor = 1, kSlotTwoColor = 2;
constexpr int kBoneRotate = 0, kBoneTranslate = 1, kBoneScale = 2, kBoneShear = 3;
constexpr int kPathPosition = 0, kPathSpacing = 1, kPathMix = 2;

}  // namespace

// Reads how the timeline moves from key frameIndex to the next one. Callers skip it for the last
// key, which has no next key and no curve byte in the file. False means the read failed and the
// animation must be given up.
bool BinaryReader::readCurve(CurveTimeline& timeline, size_t frameIndex) {
    switch (byte()) {
        // Linear stores nothing in the timeline. The result comes from _error because byte() has
        // no separate way to report a failed read.
        case kCurveLinear: return _error.isEmpty();
        case kCurveStepped: timeline.setStepped(frameIndex); return true;
        case kCurveBezier: {
            // Declarators in one declaration are initialized left to right, which keeps the four
            // reads in file order. Calling finite() four times inside the setCurve argument list
            // would leave that order unspecified.
            float cx1 = finite(), cy1 = finite(), cx2 = finite(), cy2 = finite();
            timeline.setCurve(frameIndex, cx1, cy1, cx2, cy2);
            return _error.isEmpty();
        }
        // _p has already moved past the type byte, so one is subtracted to report the byte itself:
        // with _p 41 bytes after _begin, the message says 40.
        default: return fail("unknown curve type (at byte %zu)", size_t(_p - _begin) - 1);
    }
}

// Each section starts with its own count, so an absent kind of timeline still takes up a zero
// count in the file. On false nothing has been added to the animations in _data; on true exactly
// one animation has.
bool BinaryReader::readAnimation(const String& animationName) {
    Vector<Timeline*> timelines;
    // Deletes the collected timelines on whichever return leaves the function while armed is still
    // true. It is declared after the vector it refers to, so it is destroyed first and the list is
    // still alive when its destructor runs.
    struct Guard {
        Vector<Timeline*>& list;
        bool armed = true;
        ~Guard() {
            if (armed)
                for (size_t i = 0; i < list.size(); ++i) delete list[i];
        }
    } guard{timelines};
    size_t n, timelineCount, frames, type;

    // Slot timelines.
    if (!count(n, 1, "slot timeline")) return false;
    // Layout per slot: slot index, number of timelines, then for each timeline a type byte, a key
    // count and the keys.
    for (size_t s = 0; s < n; ++s) {
        size_t slotIndex;
        if (!index(slotIndex, _data->getSlots().size(), "timeline slot") || !count(timelineCount, 1, "timeline"))
            return false;
        for (size_t t = 0; t < timelineCount; ++t) {
            type = byte();
            // The second argument is the least number of bytes one item can take. Here 5 fits the
            // shortest slot key, an attachment key with a four-byte time and a string reference of
            // at least one byte.
            if (!count(frames, 5, "key")) return false;
            // A timeline without keys is dropped before its type is looked at, so no empty
            // timeline reaches the animation or the duration.
            if (frames == 0) continue;
            switch (type) {
                case kSlotAttachment: {
                    AttachmentTimeline* timeline = new (__FILE__, __LINE__) AttachmentTimeline(int(frames));
                    // Added to the list right after creation, here and for each other kind, so
                    // that a failed key further down leaves the timeline to the guard instead of
                    // leaking it.
                    timelines.add(timeline);
                    timeline->setSlotIndex(slotIndex);
                    // Attachment keys carry no curve, since an attachment name switches at its
                    // time and cannot be blended.
                    for (size_t i = 0; i < frames; ++i) {
                        float time = finite();
                        String name;
                        if (!ref(name)) return false;
                        timeline->setFrame(int(i), time, name);
                    }
                    break;
                }
                case kSlotColor: {
                    ColorTimeline* timeline = new (__FILE__, __LINE__) ColorTimeline(int(frames));
                    timelines.add(timeline);
                    timeline->setSlotIndex(int(slotIndex));
                    for (size_t i = 0; i < frames; ++i) {
                        float time = finite();
                        Color c;
                        if (!color(c)) return false;
                        timeline->setFrame(int(i), time, c.r, c.g, c.b, c.a);
                        // A curve belongs to the gap between two keys: three keys have curves
                        // after keys 0 and 1 only. Reading one after the last key would consume a
                        // byte of whatever follows.
                        if (i + 1 < frames && !readCurve(*timeline, i)) return false;
                    }
                    break;
                }
                case kSlotTwoColor: {
                    TwoColorTimeline* timeline = new (__FILE__, __LINE__) TwoColorTimeline(int(frames));
                    timelines.add(timeline);
                    timeline->setSlotIndex(int(slotIndex));
                    for (size_t i = 0; i < frames; ++i) {
                        float time = finite();
                        Color light;
                        if (!color(light)) return false;
                        // The dark color is packed as red, green and blue in the low 24 bits, and
                        // the top byte is ignored. For example 0x00FF8000 gives red 1, green
                        // 128/255 (about 0.5) and blue 0. Masking after the shift also keeps the
                        // result right when the value is negative.
                        int32_t dark = i32();
                        timeline->setFrame(int(i), time, light.r, light.g, light.b, light.a,
                                           float((dark >> 16) & 0xFF) / 255, float((dark >> 8) & 0xFF) / 255,
                                           float(dark & 0xFF) / 255);
                        if (i + 1 < frames && !readCurve(*timeline, i)) return false;
                    }
                    break;
                }
                default: return fail("unknown slot timeline type %zu", type);
            }
            // Catches failed time or value reads of the keys above, which were stored without a
            // test of their own.
            if (!_error.isEmpty()) return false;
        }
    }

    // Bone timelines.
    if (!count(n, 1, "bone timeline")) return false;
    for (size_t b = 0; b < n; ++b) {
        size_t boneIndex;
        if (!index(boneIndex, _data->getBones().size(), "timeline bone") || !count(timelineCount, 1, "timeline"))
            return false;
        for (size_t t = 0; t < timelineCount; ++t) {
            type = byte();
            if (!count(frames, 8, "key")) return false;
            if (frames == 0) continue;
            if (type == kBoneRotate) {
                RotateTimeline* timeline = new (__FILE__, __LINE__) RotateTimeline(int(frames));
                timelines.add(timeline);
                timeline->setBoneIndex(int(boneIndex));
                for (size_t i = 0; i < frames; ++i) {
                    float time = finite(), angle = finite();
                    timeline->setFrame(int(i), time, angle);
                    if (i + 1 < frames && !readCurve(*timeline, i)) return false;
                }
            } else if (type == kBoneTranslate || type == kBoneScale || type == kBoneShear) {
                // Scale and shear timelines are handled through the translate type because all
                // three have keys of time, x and y. Only translation is a distance, so only it
                // takes the reader's scale: with _scale 0.5 a translate x of 10 becomes 5, while a
                // scale x of 2 stays 2.
                TranslateTimeline* timeline;
                float scale = 1;
                if (type == kBoneScale) {
                    timeline = new (__FILE__, __LINE__) ScaleTimeline(int(frames));
                } else if (type == kBoneShear) {
                    timeline = new (__FILE__, __LINE__) ShearTimeline(int(frames));
                } else {
                    timeline = new (__FILE__, __LINE__) TranslateTimeline(int(frames));
                    scale = _scale;
                }
                timelines.add(timeline);
                timeline->setBoneIndex(int(boneIndex));
                for (size_t i = 0; i < frames; ++i) {
                    float time = finite(), x = finite(), y = finite();
                    timeline->setFrame(int(i), time, x * scale, y * scale);
                    if (i + 1 < frames && !readCurve(*timeline, i)) return false;
                }
            } else {
                return fail("unknown bone timeline type %zu", type);
            }
            if (!_error.isEmpty()) return false;
        }
    }

    // IK timelines.
    if (!count(n, 1, "ik timeline")) return false;
    for (size_t c = 0; c < n; ++c) {
        size_t ikIndex;
        if (!index(ikIndex, _data->getIkConstraints().size(), "timeline ik") || !count(frames, 16, "key")) return false;
        if (frames == 0) continue;
        IkConstraintTimeline* timeline = new (__FILE__, __LINE__) IkConstraintTimeline(int(frames));
        timelines.add(timeline);
        timeline->setIkConstraintIndex(int(ikIndex));
        for (size_t i = 0; i < frames; ++i) {
            // Softness is a distance and follows the reader's scale; mix is a proportion and does
            // not.
            float time = finite(), mix = finite(), softness = finite() * _scale;
            // Reduces the signed byte to a direction: anything below zero becomes -1, and zero or
            // above becomes 1.
            int bend = sbyte() < 0 ? -1 : 1;
            bool compress = boolean(), stretch = boolean();
            timeline->setFrame(int(i), time, mix, softness, bend, compress, stretch);
            if (i + 1 < frames && !readCurve(*timeline, i)) return false;
        }
        if (!_error.isEmpty()) return false;
    }

    // Transform constraint timelines.
    if (!count(n, 1, "transform timeline")) return false;
    for (size_t c = 0; c < n; ++c) {
        size_t transformIndex;
        // The minimum of 20 bytes is five four-byte floats, the time and four values.
        if (!index(transformIndex, _data->getTransformConstraints().size(), "timeline transform") ||
            !count(frames, 20, "key"))
            return false;
        if (frames == 0) continue;
        TransformConstraintTimeline* timeline = new (__FILE__, __LINE__) TransformConstraintTimeline(int(frames));
        timelines.add(timeline);
        timeline->setTransformConstraintIndex(int(transformIndex));
        for (size_t i = 0; i < frames; ++i) {
            float time = finite(), r = finite(), t = finite(), s = finite(), h = finite();
            timeline->setFrame(int(i), time, r, t, s, h);
            if (i + 1 < frames && !readCurve(*timeline, i)) return false;
        }
        if (!_error.isEmpty()) return false;
    }

    // Path constraint timelines.
    if (!count(n, 1, "path timeline")) return false;
    for (size_t c = 0; c < n; ++c) {
        size_t pathIndex;
        if (!index(pathIndex, _data->getPathConstraints().size(), "timeline path") ||
            !count(timelineCount, 1, "timeline"))
            return false;
        // The constraint's modes decide below whether key values are distances, so its data must
        // already be complete when animations are read.
        PathConstraintData* data = _data->getPathConstraints()[pathIndex];
        for (size_t t = 0; t < timelineCount; ++t) {
            type = byte();
            if (!count(frames, 8, "key")) return false;
            if (frames == 0) continue;
            if (type == kPathPosition || type == kPathSpacing) {
                bool spacing = type == kPathSpacing;
                PathConstraintPositionTimeline* timeline =
                    spacing ? new (__FILE__, __LINE__) PathConstraintSpacingTimeline(int(frames))
                            : new (__FILE__, __LINE__) PathConstraintPositionTimeline(int(frames));
                timelines.add(timeline);
                timeline->setPathConstraintIndex(int(pathIndex));
                float scale = 1;
                // Values are scaled only where the mode makes them lengths: spacing in Length or
                // Fixed mode, position in Fixed mode. With _scale 0.5 a fixed position of 200
                // becomes 100, while a position of 0.25 in another mode stays 0.25.
                if (spacing
                        ? data->getSpacingMode() == SpacingMode_Length || data->getSpacingMode() == SpacingMode_Fixed
                        : data->getPositionMode() == PositionMode_Fixed)
                    scale = _scale;
                for (size_t i = 0; i < frames; ++i) {
                    float time = finite(), value = finite();
                    timeline->setFrame(int(i), time, value * scale);
                    if (i + 1 < frames && !readCurve(*timeline, i)) return false;
                }
            } else if (type == kPathMix) {
                PathConstraintMixTimeline* timeline = new (__FILE__, __LINE__) PathConstraintMixTimeline(int(frames));
                timelines.add(timeline);
                timeline->setPathConstraintIndex(int(pathIndex));
                for (size_t i = 0; i < frames; ++i) {
                    float time = finite(), r = finite(), tr = finite();
                    timeline->setFrame(int(i), time, r, tr);
                    if (i + 1 < frames && !readCurve(*timeline, i)) return false;
                }
            } else {
                return fail("unknown path timeline type %zu", type);
            }
            if (!_error.isEmpty()) return false;
        }
    }

    // Deform timelines.
    if (!count(n, 1, "deform skin")) return false;
    // Nested as skin, slot, attachment, keys. An attachment is looked up by slot and name in the
    // skin given here, so the skins and their attachments must be loaded before any animation.
    for (size_t sk = 0; sk < n; ++sk) {
        size_t skinIndex, slots;
        if (!index(skinIndex, _data->getSkins().size(), "deform skin") || !count(slots, 1, "deform slot")) return false;
        Skin* skin = _data->getSkins()[skinIndex];
        for (size_t s = 0; s < slots; ++s) {
            size_t slotIndex, attachments;
            if (!index(slotIndex, _data->getSlots().size(), "deform slot") ||
                !count(attachments, 1, "deform attachment"))
                return false;
            for (size_t a = 0; a < attachments; ++a) {
                String key;
                if (!ref(key)) return false;
                // A null name skips the lookup and ends in the same error as a name the skin does
                // not have.
                Attachment* found = key.buffer() ? skin->getAttachment(slotIndex, key) : nullptr;
                if (!found || !found->getRTTI().instanceOf(VertexAttachment::rtti))
                    return fail("animation %s: deform attachment not found: %s", text(animationName), text(key));
                // The cast is valid only because of the type test above; an attachment without
                // vertices has already been refused.
                VertexAttachment* attachment = static_cast<VertexAttachment*>(found);
                if (!count(frames, 6, "key")) return false;
                if (frames == 0) continue;
                size_t length = reader::deformLength(*attachment);
                DeformTimeline* timeline = new (__FILE__, __LINE__) DeformTimeline(int(frames));
                timelines.add(timeline);
                timeline->setSlotIndex(int(slotIndex));
                timeline->setAttachment(attachment);
                for (size_t i = 0; i < frames; ++i) {
                    float time = finite();
                    size_t values;
                    if (!count(values, 4, "deform value")) return false;
                    // The file stores only one run of changed values, so each key starts as a
                    // full-length vector of zeros. With length 8, start 2 and 4 values, entries 2
                    // to 5 are filled and the rest stay 0. A key with no values has no start field
                    // either.
                    Vector<float> deform;
                    if (!deform.setSize(length, 0)) return false;
                    if (values > 0) {
                        size_t start;
                        // This is an offset, not a number of items that follow, hence the minimum
                        // item size of 0.
                        if (!count(start, 0, "deform start")) return false;
                        // Testing start first keeps length - start from wrapping below zero, and
                        // subtracting avoids an overflow in start + values. With length 8 and
                        // start 6, 4 values are refused because only 2 fit.
                        if (start > length || values > length - start)
                            return fail("deform key of %s runs past its %zu values", text(key), length);
                        for (size_t v = 0; v < values; ++v) deform[start + v] = finite() * _scale;
                    }
                    if (!_error.isEmpty()) return false;
                    // Needs the whole vector, zeros included, so it runs after the run is filled
                    // in and before the key is stored.
                    reader::finishDeformKey(*attachment, deform);
                    timeline->setFrame(int(i), time, deform);
                    if (i + 1 < frames && !readCurve(*timeline, i)) return false;
                }
            }
        }
    }

    // Draw order timeline.
    if (!count(frames, 5, "draw order key")) return false;
    if (frames > 0) {
        DrawOrderTimeline* timeline = new (__FILE__, __LINE__) DrawOrderTimeline(int(frames));
        timelines.add(timeline);
        size_t slotCount = _data->getSlots().size();
        for (size_t i = 0; i < frames; ++i) {
            float time = finite();
            size_t changes;
            if (!count(changes, 2, "draw order change")) return false;
            if (changes > slotCount) return fail("draw order key with %zu changes for %zu slots", changes, slotCount);
            // Left empty when the key has no changes, which the timeline takes as the setup draw
            // order.
            Vector<int> order;
            if (changes > 0) {
                Vector<reader::DrawOrderChange> list;
                // A change is a slot and its shift, not a complete order. The changes are gathered
                // first because resolveDrawOrder works out the full order from all of them
                // together and refuses a set that gives no valid one.
                for (size_t c = 0; c < changes; ++c) {
                    size_t slotIndex;
                    if (!index(slotIndex, slotCount, "draw order slot")) return false;
                    int32_t shift = varint();
                    list.add(reader::DrawOrderChange{int(slotIndex), shift});
                }
                if (!_error.isEmpty()) return false;
                if (!reader::resolveDrawOrder(slotCount, list, order))
                    return fail("animation %s: draw order key %zu is not a valid order", text(animationName), i);
            }
            timeline->setFrame(i, time, order);
        }
    }

    // Event timeline.
    if (!count(frames, 6, "event key")) return false;
    if (frames > 0) {
        EventTimeline* timeline = new (__FILE__, __LINE__) EventTimeline(int(frames));
        timelines.add(timeline);
        for (size_t i = 0; i < frames; ++i) {
            float time = finite();
            size_t eventIndex;
            if (!index(eventIndex, _data->getEvents().size(), "event")) return false;
            EventData* data = _data->getEvents()[eventIndex];
            int intValue = zigzag();
            float floatValue = finite();
            String stringValue;
            // The flag says whether a string follows. Without one, stringValue keeps a null buffer
            // and the event's default string is used below.
            if (boolean() && !string(stringValue)) return false;
            float volume = data->getVolume(), balance = data->getBalance();
            // Volume and balance are in the file only for events with an audio path; others keep
            // the defaults from the event data. Reading them regardless would swallow the start of
            // the next key.
            if (data->getAudioPath().buffer()) {
                volume = finite();
                balance = finite();
            }
            // Tested before the event is created because the guard covers timelines only. From
            // there to setFrame nothing returns early, so the event cannot be lost on the way.
            if (!_error.isEmpty()) return false;
            Event* event = new (__FILE__, __LINE__) Event(time, *data);
            event->setIntValue(intValue);
            event->setFloatValue(floatValue);
            event->setStringValue(stringValue.buffer() ? stringValue : data->getStringValue());
            event->setVolume(volume);
            event->setBalance(balance);
            timeline->setFrame(i, event);
        }
    }

    // Last check before the animation is built. A draw order key without changes has no test of
    // its own, so a failed read of its time is caught here at the latest.
    if (!_error.isEmpty()) return false;
    // Takes the finished list, so every timeline must have been added and filled by now.
    float duration = reader::durationOf(timelines);
    Animation* animation = new (__FILE__, __LINE__) Animation(animationName, timelines, duration);
    if (!animation) return false;
    // Disarmed only once the animation exists and holds the timelines. Earlier, a failed
    // allocation would leak them; if it stayed armed, the animation would be left pointing at
    // deleted timelines.
    guard.armed = false;
    _data->getAnimations().add(animation);
    return true;
}

}  // namespace binaryreader
}  // namespace spine

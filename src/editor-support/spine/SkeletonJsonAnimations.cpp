// Animations of the Spine JSON reader: every timeline kind, its keys and curves, and
// the draw order and event keys. One thread at a time.
#include "editor-support/spine/Animation.h"
#include "editor-support/spine/AttachmentTimeline.h"
#include "editor-support/spine/BoneData.h"
#include "editor-support/spine/ColorTimeline.h"
#include "editor-support/spine/DeformTimeline.h"
#include "editor-support/spine/DrawOrderTimeline.h"
#include "editor-support/spine/EventData.h"
#include "editor-support/spine/EventTimeline.h"
#include "editor-support/spine/IkConstraintData.h"
#include "editor-support/spine/IkConstraintTimeline.h"
#include "editor-support/spine/MeshAttachment.h"
#include "editor-support/spine/PathConstraintData.h"
#include "editor-support/spine/PathConstraintMixTimeline.h"
#include "editor-support/spine/PathConstraintPositionTimeline.h"
#include "editor-support/spine/PathConstraintSpacingTimeline.h"
#include "editor-support/spine/RotateTimeline.h"
#include "editor-support/spine/ScaleTimeline.h"
#include "editor-support/spine/ShearTimeline.h"
#include "editor-support/spine/SkeletonData.h"
#include "editor-support/spine/SkeletonJsonReader.h"
#include "editor-support/spine/Skin.h"
#include "editor-support/spine/SlotData.h"
#include "editor-support/spine/TransformConstraintData.h"
#include "editor-support/spine/TransformConstraintTimeline.h"
#include "editor-support/spine/TranslateTimeline.h"
#include "editor-support/spine/TwoColorTimeline.h"

#include <cmath>
#include <cstring>

namespace spine {
namespace jsonreader {

// Succeeds when there is no "animations" member: a null result with an empty _error means absent,
// and a null result with _error set means refused. Bones, slots, constraints, skins and events
// must already be in _data, because readAnimation looks them up there by name. The first failure
// ends the loop, and animations added before it stay in _data.
bool JsonReader::readAnimations(const Value& root) {
    const Value* animations = member(root, "animations", &Value::IsObject, "an object");
    if (!animations) return _error.isEmpty();
    for (Value::ConstMemberIterator it = animations->MemberBegin(); it != animations->MemberEnd(); ++it) {
        String name(it->name.GetString(), it->name.GetStringLength());
        if (!it->value.IsObject()) return fail("animation %s is not an object", text(name));
        if (!readAnimation(name, it->value)) {
            // Some failures inside readAnimation return false without a message, such as a deform
            // vector that can't be sized. This fallback makes sure getError() has something to
            // report, while a more exact message already set is kept.
            if (_error.isEmpty()) fail("animation %s could not be read", text(name));
            return false;
        }
    }
    return true;
}

// The object test has to come before any member lookup on the key, since rapidjson requires an
// object for FindMember and HasMember. The callers rely on this and call keyTime before they touch
// the key in other ways. A key without "time" is placed at 0.
bool JsonReader::keyTime(const Value& key, float& time) {
    if (!key.IsObject()) return fail("animation keys must be objects");
    return number(key, "time", 0, time);
}

// Sets the easing for the span from key frameIndex to the key after it, so callers skip it for the
// last key. Three forms are taken: "stepped", a number with optional c2, c3 and c4 beside it, or
// an array of four numbers. A key without "curve" leaves the timeline's own default for that span.
bool JsonReader::readCurve(const Value& key, CurveTimeline& timeline, size_t frameIndex) {
    Value::ConstMemberIterator it = key.FindMember("curve");
    if (it == key.MemberEnd()) return true;
    const Value& curve = it->value;
    if (curve.IsString()) {
        if (strcmp(curve.GetString(), "stepped") == 0) {
            timeline.setStepped(frameIndex);
            return true;
        }
        return fail("unknown curve: %s", curve.GetString());
    }
    if (curve.IsNumber()) {
        // In the number form "curve" itself is the first control value and the other three are
        // separate members of the key. For example, {"curve": 0.25, "c3": 0.75} becomes
        // setCurve(frameIndex, 0.25, 0, 0.75, 1).
        float c2, c3, c4;
        if (!number(key, "c2", 0, c2) || !number(key, "c3", 1, c3) || !number(key, "c4", 1, c4)) return false;
        timeline.setCurve(frameIndex, float(curve.GetDouble()), c2, c3, c4);
        return true;
    }
    // The four values go to setCurve in array order, the same order as in the number form. An
    // array of another length drops through to the error at the end.
    if (curve.IsArray() && curve.Size() == 4) {
        float c[4];
        for (rapidjson::SizeType i = 0; i < 4; ++i) {
            if (!curve[i].IsNumber()) return fail("curve values must be numbers");
            c[i] = float(curve[i].GetDouble());
        }
        timeline.setCurve(frameIndex, c[0], c[1], c[2], c[3]);
        return true;
    }
    return fail("a curve must be \"stepped\" or a number");
}

// Hands back the value it was given, as a pointer so that null can mean failure with the error
// already set. count is written only on success. An empty array is a success with count 0, and
// callers test for that before they create a timeline.
const Value* JsonReader::keyList(const Value& timelineMap, size_t& count, const char* what) {
    if (!timelineMap.IsArray()) {
        fail("the keys of %s must be an array", what);
        return nullptr;
    }
    count = timelineMap.Size();
    return &timelineMap;
}

// Works through the sections in a fixed order, gathering timelines in one list, and adds the
// animation to _data only after the last section has been read. A failure anywhere therefore adds
// nothing for this animation. _error must be empty on entry, because after each section it is what
// tells an absent member from a refused one.
bool JsonReader::readAnimation(const String& animationName, const Value& map) {
    Vector<Timeline*> timelines;
    // Timelines not yet handed to the animation are freed on failure.
    struct Guard {
        // A reference, so the guard also sees timelines added after it was built. It is declared
        // after the list and so is destroyed first, while the list still exists.
        Vector<Timeline*>& list;
        // Stays true through every early return and is cleared once the Animation has been created
        // with the timelines.
        bool armed = true;
        ~Guard() {
            if (armed)
                for (size_t i = 0; i < list.size(); ++i) delete list[i];
        }
    } guard{timelines};
    // Shared by all sections and overwritten for each key list, so its value is good only until
    // the next keyList call or Size() assignment.
    size_t count;

    // The sections below share this shape: read the member if it is there, otherwise look at
    // _error. Without that second test, a section of the wrong type would be passed over as if it
    // were absent.
    if (const Value* slots = member(map, "slots", &Value::IsObject, "an object")) {
        for (Value::ConstMemberIterator s = slots->MemberBegin(); s != slots->MemberEnd(); ++s) {
            String slotName(s->name.GetString(), s->name.GetStringLength());
            int slotIndex = _data->findSlotIndex(slotName);
            if (slotIndex < 0) return fail("animation %s: slot not found: %s", text(animationName), text(slotName));
            if (!s->value.IsObject()) return fail("slot timelines must be an object");
            for (Value::ConstMemberIterator t = s->value.MemberBegin(); t != s->value.MemberEnd(); ++t) {
                const char* type = t->name.GetString();
                const Value* keys = keyList(t->value, count, type);
                if (!keys) return false;
                // No timeline is made for an empty key list, so the constructors below get a count
                // of at least 1. As this comes before the type tests, an unknown timeline type
                // with an empty array is skipped without an error.
                if (count == 0) continue;
                if (strcmp(type, "attachment") == 0) {
                    AttachmentTimeline* timeline = new (__FILE__, __LINE__) AttachmentTimeline(int(count));
                    // The timeline joins the list before its keys are read. A bad key then returns
                    // straight away and the guard frees the half-filled timeline; adding it after
                    // the loop would leak it on that path.
                    timelines.add(timeline);
                    timeline->setSlotIndex(size_t(slotIndex));
                    for (size_t i = 0; i < count; ++i) {
                        const Value& key = (*keys)[rapidjson::SizeType(i)];
                        float time;
                        String name;
                        // "name" is optional here, unlike in event keys, which use requiredString.
                        // No curve is read for these keys, as an attachment is switched at the
                        // key's time and can't be blended.
                        if (!keyTime(key, time) || !string(key, "name", name)) return false;
                        timeline->setFrame(int(i), time, name);
                    }
                } else if (strcmp(type, "color") == 0) {
                    ColorTimeline* timeline = new (__FILE__, __LINE__) ColorTimeline(int(count));
                    timelines.add(timeline);
                    timeline->setSlotIndex(slotIndex);
                    for (size_t i = 0; i < count; ++i) {
                        const Value& key = (*keys)[rapidjson::SizeType(i)];
                        float time;
                        Color c;
                        if (!keyTime(key, time)) return false;
                        // Presence is tested here so that a color key without its color is an
                        // error and doesn't fall back to a default.
                        if (!key.HasMember("color")) return fail("a color key needs \"color\"");
                        if (!color(key, "color", c)) return false;
                        timeline->setFrame(int(i), time, c.r, c.g, c.b, c.a);
                        // A curve describes the way to the next key, so the last key has none.
                        // With 3 keys, curves are read for 0 and 1, and a "curve" on key 2 is
                        // ignored unchecked.
                        if (i + 1 < count && !readCurve(key, *timeline, i)) return false;
                    }
                } else if (strcmp(type, "twoColor") == 0) {
                    TwoColorTimeline* timeline = new (__FILE__, __LINE__) TwoColorTimeline(int(count));
                    timelines.add(timeline);
                    timeline->setSlotIndex(slotIndex);
                    for (size_t i = 0; i < count; ++i) {
                        const Value& key = (*keys)[rapidjson::SizeType(i)];
                        float time;
                        Color light, dark;
                        if (!keyTime(key, time)) return false;
                        if (!key.HasMember("light") || !key.HasMember("dark"))
                            return fail("a twoColor key needs \"light\" and \"dark\"");
                        // Alpha is taken from the light color alone; for the dark color just r, g
                        // and b are passed on to the frame below.
                        if (!color(key, "light", light) || !color(key, "dark", dark, false)) return false;
                        timeline->setFrame(int(i), time, light.r, light.g, light.b, light.a, dark.r, dark.g, dark.b);
                        if (i + 1 < count && !readCurve(key, *timeline, i)) return false;
                    }
                } else {
                    return fail("unknown slot timeline type: %s", type);
                }
            }
        }
    } else if (!_error.isEmpty()) {
        return false;
    }

    if (const Value* bones = member(map, "bones", &Value::IsObject, "an object")) {
        for (Value::ConstMemberIterator b = bones->MemberBegin(); b != bones->MemberEnd(); ++b) {
            String boneName(b->name.GetString(), b->name.GetStringLength());
            int boneIndex = _data->findBoneIndex(boneName);
            if (boneIndex < 0) return fail("animation %s: bone not found: %s", text(animationName), text(boneName));
            if (!b->value.IsObject()) return fail("bone timelines must be an object");
            for (Value::ConstMemberIterator t = b->value.MemberBegin(); t != b->value.MemberEnd(); ++t) {
                const char* type = t->name.GetString();
                const Value* keys = keyList(t->value, count, type);
                if (!keys) return false;
                if (count == 0) continue;
                if (strcmp(type, "rotate") == 0) {
                    RotateTimeline* timeline = new (__FILE__, __LINE__) RotateTimeline(int(count));
                    timelines.add(timeline);
                    timeline->setBoneIndex(boneIndex);
                    for (size_t i = 0; i < count; ++i) {
                        const Value& key = (*keys)[rapidjson::SizeType(i)];
                        float time, angle;
                        // Angles are not lengths, so _scale is not applied to them. A key without
                        // "angle" means 0.
                        if (!keyTime(key, time) || !number(key, "angle", 0, angle)) return false;
                        timeline->setFrame(int(i), time, angle);
                        if (i + 1 < count && !readCurve(key, *timeline, i)) return false;
                    }
                } else if (strcmp(type, "translate") == 0 || strcmp(type, "scale") == 0 || strcmp(type, "shear") == 0) {
                    // The three types share one loop because ScaleTimeline and ShearTimeline
                    // derive from TranslateTimeline and each key is a time with an x and y pair.
                    // What differs is the object created, the value for a missing axis and whether
                    // _scale applies.
                    TranslateTimeline* timeline;
                    // def stands in for a missing x or y: 0 for moves and shears, 1 for scale,
                    // where 0 would collapse the bone. The local scale multiplies the values and
                    // differs from 1 for translate alone. With _scale 0.5, a translate key {"x":
                    // 10} is stored as (5, 0) and a scale key {"x": 2} as (2, 1).
                    float scale = 1, def = 0;
                    if (strcmp(type, "scale") == 0) {
                        timeline = new (__FILE__, __LINE__) ScaleTimeline(int(count));
                        def = 1;
                    } else if (strcmp(type, "shear") == 0) {
                        timeline = new (__FILE__, __LINE__) ShearTimeline(int(count));
                    } else {
                        timeline = new (__FILE__, __LINE__) TranslateTimeline(int(count));
                        scale = _scale;
                    }
                    timelines.add(timeline);
                    timeline->setBoneIndex(boneIndex);
                    for (size_t i = 0; i < count; ++i) {
                        const Value& key = (*keys)[rapidjson::SizeType(i)];
                        float time, x, y;
                        if (!keyTime(key, time) || !number(key, "x", def, x) || !number(key, "y", def, y)) return false;
                        timeline->setFrame(int(i), time, x * scale, y * scale);
                        if (i + 1 < count && !readCurve(key, *timeline, i)) return false;
                    }
                } else {
                    return fail("unknown bone timeline type: %s", type);
                }
            }
        }
    } else if (!_error.isEmpty()) {
        return false;
    }

    if (const Value* iks = member(map, "ik", &Value::IsObject, "an object")) {
        for (Value::ConstMemberIterator c = iks->MemberBegin(); c != iks->MemberEnd(); ++c) {
            String name(c->name.GetString(), c->name.GetStringLength());
            IkConstraintData* data = _data->findIkConstraint(name);
            if (!data) return fail("animation %s: ik constraint not found: %s", text(animationName), text(name));
            const Value* keys = keyList(c->value, count, "ik");
            if (!keys) return false;
            if (count == 0) continue;
            IkConstraintTimeline* timeline = new (__FILE__, __LINE__) IkConstraintTimeline(int(count));
            timelines.add(timeline);
            // The lookup by name gives a pointer but the timeline stores an index, so the position
            // is searched for in the constraint list. That index is good only while the order of
            // the list stays as it is.
            timeline->setIkConstraintIndex(_data->getIkConstraints().indexOf(data));
            for (size_t i = 0; i < count; ++i) {
                const Value& key = (*keys)[rapidjson::SizeType(i)];
                float time, mix, softness;
                bool bendPositive, compress, stretch;
                if (!keyTime(key, time) || !number(key, "mix", 1, mix) || !number(key, "softness", 0, softness) ||
                    !boolean(key, "bendPositive", true, bendPositive) || !boolean(key, "compress", false, compress) ||
                    !boolean(key, "stretch", false, stretch))
                    return false;
                // Softness is a distance and is scaled, while mix is a proportion and is not. The
                // bend flag becomes a sign. With _scale 0.5, softness 20 and bendPositive false
                // are stored as 10 and -1.
                timeline->setFrame(int(i), time, mix, softness * _scale, bendPositive ? 1 : -1, compress, stretch);
                if (i + 1 < count && !readCurve(key, *timeline, i)) return false;
            }
        }
    } else if (!_error.isEmpty()) {
        return false;
    }

    if (const Value* transforms = member(map, "transform", &Value::IsObject, "an object")) {
        for (Value::ConstMemberIterator c = transforms->MemberBegin(); c != transforms->MemberEnd(); ++c) {
            String name(c->name.GetString(), c->name.GetStringLength());
            TransformConstraintData* data = _data->findTransformConstraint(name);
            if (!data) return fail("animation %s: transform constraint not found: %s", text(animationName), text(name));
            const Value* keys = keyList(c->value, count, "transform");
            if (!keys) return false;
            if (count == 0) continue;
            TransformConstraintTimeline* timeline = new (__FILE__, __LINE__) TransformConstraintTimeline(int(count));
            timelines.add(timeline);
            timeline->setTransformConstraintIndex(_data->getTransformConstraints().indexOf(data));
            for (size_t i = 0; i < count; ++i) {
                const Value& key = (*keys)[rapidjson::SizeType(i)];
                float time, r, t, s, h;
                // All four mixes default to 1, which is full effect. They are proportions, so
                // _scale is not applied.
                if (!keyTime(key, time) || !number(key, "rotateMix", 1, r) || !number(key, "translateMix", 1, t) ||
                    !number(key, "scaleMix", 1, s) || !number(key, "shearMix", 1, h))
                    return false;
                timeline->setFrame(int(i), time, r, t, s, h);
                if (i + 1 < count && !readCurve(key, *timeline, i)) return false;
            }
        }
    } else if (!_error.isEmpty()) {
        return false;
    }

    if (const Value* paths = member(map, "path", &Value::IsObject, "an object")) {
        for (Value::ConstMemberIterator c = paths->MemberBegin(); c != paths->MemberEnd(); ++c) {
            String name(c->name.GetString(), c->name.GetStringLength());
            int index = _data->findPathConstraintIndex(name);
            if (index < 0) return fail("animation %s: path constraint not found: %s", text(animationName), text(name));
            // The constraint's own data is needed as well as its index, because its modes decide
            // below whether key values are lengths.
            PathConstraintData* data = _data->getPathConstraints()[size_t(index)];
            if (!c->value.IsObject()) return fail("path timelines must be an object");
            for (Value::ConstMemberIterator t = c->value.MemberBegin(); t != c->value.MemberEnd(); ++t) {
                const char* type = t->name.GetString();
                const Value* keys = keyList(t->value, count, type);
                if (!keys) return false;
                if (count == 0) continue;
                if (strcmp(type, "position") == 0 || strcmp(type, "spacing") == 0) {
                    bool spacing = strcmp(type, "spacing") == 0;
                    // PathConstraintSpacingTimeline derives from the position timeline, so one
                    // base pointer and one key loop serve both types.
                    PathConstraintPositionTimeline* timeline =
                        spacing ? new (__FILE__, __LINE__) PathConstraintSpacingTimeline(int(count))
                                : new (__FILE__, __LINE__) PathConstraintPositionTimeline(int(count));
                    timelines.add(timeline);
                    timeline->setPathConstraintIndex(index);
                    float scale = 1;
                    // Values are multiplied by _scale only when the constraint's mode makes them
                    // lengths: Length or Fixed for spacing, Fixed for position. In the other modes
                    // they are left as read. With _scale 0.5, a position of 100 becomes 50 in
                    // Fixed mode, while 0.5 in another mode stays 0.5.
                    if (spacing ? data->getSpacingMode() == SpacingMode_Length ||
                                      data->getSpacingMode() == SpacingMode_Fixed
                                : data->getPositionMode() == PositionMode_Fixed)
                        scale = _scale;
                    for (size_t i = 0; i < count; ++i) {
                        const Value& key = (*keys)[rapidjson::SizeType(i)];
                        float time, value;
                        // The timeline type doubles as the name of the value in the key:
                        // "position" timelines read "position" and "spacing" timelines read
                        // "spacing". A missing value counts as 0.
                        if (!keyTime(key, time) || !number(key, type, 0, value)) return false;
                        timeline->setFrame(int(i), time, value * scale);
                        if (i + 1 < count && !readCurve(key, *timeline, i)) return false;
                    }
                } else if (strcmp(type, "mix") == 0) {
                    PathConstraintMixTimeline* timeline =
                        new (__FILE__, __LINE__) PathConstraintMixTimeline(int(count));
                    timelines.add(timeline);
                    timeline->setPathConstraintIndex(index);
                    for (size_t i = 0; i < count; ++i) {
                        const Value& key = (*keys)[rapidjson::SizeType(i)];
                        float time, r, tr;
                        if (!keyTime(key, time) || !number(key, "rotateMix", 1, r) ||
                            !number(key, "translateMix", 1, tr))
                            return false;
                        timeline->setFrame(int(i), time, r, tr);
                        if (i + 1 < count && !readCurve(key, *timeline, i)) return false;
                    }
                } else {
                    return fail("unknown path timeline type: %s", type);
                }
            }
        }
    } else if (!_error.isEmpty()) {
        return false;
    }

    // Deform timelines are nested three deep, by skin, then slot, then attachment name. All three
    // are needed to find the attachment, since the same name can be used in other skins or slots.
    if (const Value* deforms = member(map, "deform", &Value::IsObject, "an object")) {
        for (Value::ConstMemberIterator d = deforms->MemberBegin(); d != deforms->MemberEnd(); ++d) {
            String skinName(d->name.GetString(), d->name.GetStringLength());
            Skin* skin = _data->findSkin(skinName);
            if (!skin) return fail("animation %s: skin not found: %s", text(animationName), text(skinName));
            if (!d->value.IsObject()) return fail("deform timelines must be an object");
            for (Value::ConstMemberIterator s = d->value.MemberBegin(); s != d->value.MemberEnd(); ++s) {
                String slotName(s->name.GetString(), s->name.GetStringLength());
                int slotIndex = _data->findSlotIndex(slotName);
                if (slotIndex < 0) return fail("animation %s: slot not found: %s", text(animationName), text(slotName));
                if (!s->value.IsObject()) return fail("deform timelines must be an object");
                for (Value::ConstMemberIterator a = s->value.MemberBegin(); a != s->value.MemberEnd(); ++a) {
                    String key(a->name.GetString(), a->name.GetStringLength());
                    Attachment* found = skin->getAttachment(size_t(slotIndex), key);
                    // The type test must come before the static_cast below, which checks nothing
                    // itself. Attachments without vertices, such as regions, are refused with the
                    // same message as missing ones.
                    if (!found || !found->getRTTI().instanceOf(VertexAttachment::rtti))
                        return fail("animation %s: deform attachment not found: %s", text(animationName), text(key));
                    VertexAttachment* attachment = static_cast<VertexAttachment*>(found);
                    const Value* keys = keyList(a->value, count, "deform");
                    if (!keys) return false;
                    if (count == 0) continue;
                    // The number of floats in one full key, worked out once because it depends on
                    // the attachment and not on the key. Every key of this timeline gets a vector
                    // of this size.
                    size_t length = reader::deformLength(*attachment);
                    DeformTimeline* timeline = new (__FILE__, __LINE__) DeformTimeline(int(count));
                    timelines.add(timeline);
                    timeline->setSlotIndex(slotIndex);
                    timeline->setAttachment(attachment);
                    for (size_t i = 0; i < count; ++i) {
                        const Value& k = (*keys)[rapidjson::SizeType(i)];
                        float time;
                        int offset;
                        if (!keyTime(k, time) || !integer(k, "offset", 0, offset, 0)) return false;
                        Vector<float> deform;
                        // Starts the key as all zeros, so a key may list just the run of values
                        // that changes and the rest counts as no movement. A failed resize returns
                        // without a message, and readAnimations then supplies one.
                        if (!deform.setSize(length, 0)) return false;
                        if (const Value* values = member(k, "vertices", &Value::IsArray, "an array")) {
                            // The offset is compared first because length - offset is unsigned and
                            // would wrap if offset were larger. With length 8, offset 6 and 3
                            // values, 3 > 2 is refused; offset 9 is refused by the first test. A
                            // negative offset turns into a huge size_t and is refused there too.
                            if (size_t(offset) > length || values->Size() > length - size_t(offset))
                                return fail("deform key of %s runs past its %zu values", text(key), length);
                            for (rapidjson::SizeType v = 0; v < values->Size(); ++v) {
                                if (!(*values)[v].IsNumber()) return fail("deform values must be numbers");
                                // The values are movements of vertex positions, so they take the
                                // same _scale as positions do.
                                deform[size_t(offset) + v] = float((*values)[v].GetDouble()) * _scale;
                            }
                        } else if (!_error.isEmpty()) {
                            return false;
                        }
                        // Runs for keys without "vertices" too, on the zero-filled vector, so all
                        // keys of a timeline reach setFrame in the same form. It must come after
                        // scaling and before setFrame, which is given the result.
                        reader::finishDeformKey(*attachment, deform);
                        timeline->setFrame(int(i), time, deform);
                        if (i + 1 < count && !readCurve(k, *timeline, i)) return false;
                    }
                }
            }
        }
    } else if (!_error.isEmpty()) {
        return false;
    }

    // Both spellings are accepted. If both are present "drawOrder" is used and the other is
    // ignored; if neither is, the lookup finds nothing and the section is skipped.
    const char* drawOrderKey = map.HasMember("drawOrder") ? "drawOrder" : "draworder";
    if (const Value* drawOrder = member(map, drawOrderKey, &Value::IsArray, "an array")) {
        count = drawOrder->Size();
        if (count > 0) {
            DrawOrderTimeline* timeline = new (__FILE__, __LINE__) DrawOrderTimeline(int(count));
            timelines.add(timeline);
            size_t slotCount = _data->getSlots().size();
            for (size_t i = 0; i < count; ++i) {
                const Value& key = (*drawOrder)[rapidjson::SizeType(i)];
                float time;
                if (!keyTime(key, time)) return false;
                // Stays empty when the key has no "offsets". The timeline takes an empty order to
                // mean the skeleton's setup draw order, so such a key undoes earlier changes.
                Vector<int> order;
                if (const Value* offsets = member(key, "offsets", &Value::IsArray, "an array")) {
                    // The changes of a key are gathered first and resolved together, because where
                    // one slot ends up depends on the places the others take. Slots are held by
                    // index, so the names are no longer needed after this loop.
                    Vector<reader::DrawOrderChange> changes;
                    for (rapidjson::SizeType o = 0; o < offsets->Size(); ++o) {
                        const Value& change = (*offsets)[o];
                        if (!change.IsObject()) return fail("draw order offsets must be objects");
                        String slotName;
                        int offset;
                        if (!requiredString(change, "slot", slotName) || !integer(change, "offset", 0, offset))
                            return false;
                        int slotIndex = _data->findSlotIndex(slotName);
                        if (slotIndex < 0) return fail("draw order: slot not found: %s", text(slotName));
                        changes.add(reader::DrawOrderChange{slotIndex, offset});
                    }
                    // resolveDrawOrder can reject the set of changes as a whole even if each slot
                    // name was found. The error then gives the key's zero-based position in the
                    // array.
                    if (!reader::resolveDrawOrder(slotCount, changes, order))
                        return fail("animation %s: draw order key %zu is not a valid order", text(animationName), i);
                } else if (!_error.isEmpty()) {
                    return false;
                }
                // No curve is read here or for events: both take effect at the key's time and have
                // nothing to blend.
                timeline->setFrame(i, time, order);
            }
        }
    } else if (!_error.isEmpty()) {
        return false;
    }

    if (const Value* events = member(map, "events", &Value::IsArray, "an array")) {
        count = events->Size();
        if (count > 0) {
            EventTimeline* timeline = new (__FILE__, __LINE__) EventTimeline(int(count));
            timelines.add(timeline);
            for (size_t i = 0; i < count; ++i) {
                const Value& key = (*events)[rapidjson::SizeType(i)];
                float time;
                String name;
                if (!keyTime(key, time) || !requiredString(key, "name", name)) return false;
                // The named event supplies the defaults for its keys, so a key lists only what
                // differs. If the event has an int value of 5, a key without "int" gets 5 and a
                // key with "int": 7 gets 7.
                EventData* data = _data->findEvent(name);
                if (!data) return fail("animation %s: event not found: %s", text(animationName), text(name));
                int intValue;
                float floatValue, volume, balance;
                String stringValue;
                if (!integer(key, "int", data->getIntValue(), intValue) ||
                    !number(key, "float", data->getFloatValue(), floatValue) || !string(key, "string", stringValue) ||
                    !number(key, "volume", data->getVolume(), volume) ||
                    !number(key, "balance", data->getBalance(), balance))
                    return false;
                // The time is stored in the event itself, which is why setFrame below takes no
                // time. All fallible reads are done by now and nothing returns before setFrame, so
                // the new event can't be left without a holder.
                Event* event = new (__FILE__, __LINE__) Event(time, *data);
                event->setIntValue(intValue);
                event->setFloatValue(floatValue);
                // A null buffer means the key gave no string, and the event's own string is used.
                // string() takes no default argument here, unlike the number reads above, so the
                // choice is made by hand.
                event->setStringValue(stringValue.buffer() ? stringValue : data->getStringValue());
                // Volume and balance matter only for events that play audio, so without an audio
                // path they are not copied. They are still read and checked above, and a bad value
                // fails the animation in either case.
                if (data->getAudioPath().buffer()) {
                    event->setVolume(volume);
                    event->setBalance(balance);
                }
                timeline->setFrame(i, event);
            }
        }
    } else if (!_error.isEmpty()) {
        return false;
    }

    // Must follow the last section, since the duration is worked out from the full list of
    // timelines.
    float duration = reader::durationOf(timelines);
    Animation* animation = new (__FILE__, __LINE__) Animation(animationName, timelines, duration);
    // The guard is still armed at this point, so returning here frees the timelines.
    if (!animation) return false;
    // From here the animation holds the timelines. Left armed, the guard would delete them on
    // return and leave the animation with dangling pointers; disarmed any earlier, a failure would
    // leak them.
    guard.armed = false;
    _data->getAnimations().add(animation);
    return true;
}

}  // namespace jsonreader
}  // namespace spine

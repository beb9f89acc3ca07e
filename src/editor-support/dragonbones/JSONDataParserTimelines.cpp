// Animation timelines of the skeleton JSON reader, encoded into the binary layout
// arrays (timeline records, key frames, curve samples, frame values) exactly as a
// .dbbin file would hold them.
#include "editor-support/dragonbones/AnimationData.h"
#include "editor-support/dragonbones/ArmatureData.h"
#include "editor-support/dragonbones/DisplayData.h"
#include "editor-support/dragonbones/DragonBonesData.h"
#include "editor-support/dragonbones/JSONDataParser.h"
#include "editor-support/dragonbones/JSONReaderSupport.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace dragonBones {

using namespace jsonreader;

namespace {

constexpr const char* kNegativeDuration = "Animation \"%s\": a key frame has a negative duration.";
constexpr const char* kFrameCount = "Animation \"%s\": %u frames is more than the %u an animation may have.";
constexpr const char* kTimelineScale = "Animation \"%s\": timeline scale %g or offset %g cannot be stored.";
constexpr const char* kZOrderSlot = "Animation \"%s\": draw order entry for slot %d is out of order or range.";
constexpr const char* kZOrderShift = "Animation \"%s\": draw order moves slot %d outside the slot list.";

constexpr unsigned kMaxFrameCount = 65535;  // key positions and table sizes stay addressable
// Samples are stored as integers, so y = 0.5 becomes 5000. An int16_t can hold y up to 3.2767 at
// this scale, which leaves room for curves that overshoot 1.
constexpr float kCurveSampleScale = 10000.0f;
// Starting from a width of 1, the halving stops once the interval is no wider than this. That
// takes 14 steps, because 1/8192 is still too wide and 1/16384 is not.
constexpr double kCurveBisectionWidth = 0.0001;
// These three values tell _writeTimeline which array a writer appends its values to, and so which
// array the stored value offset is measured in. With kValuesNone the offset stays 0.
constexpr int kValuesNone = 0;
constexpr int kValuesInt = 1;
constexpr int kValuesFloat = 2;

// Round half to even, the way the format's writers round.
int roundInt(double value) { return clampToInt(std::nearbyint(value)); }

// Bezier easing of a key frame: y at x = (i + 1) / (count + 1) for each of the
// count samples. A chain of segments ends each one at its junction point.
void sampleCurve(const std::vector<float>& curve, unsigned count, std::vector<int16_t>& out) {
    const std::size_t n = curve.size();
    // The samples sit strictly inside the curve: neither x = 0 nor x = 1 is stored. With count = 4
    // they are taken at x = 0.2, 0.4, 0.6 and 0.8.
    for (unsigned i = 0; i < count; ++i) {
        const double t = double(i + 1) / double(count + 1);
        // Segment k: controls at 6k .. 6k+3, start at the junction 6k-2 (or (0, 0)),
        // end at the junction 6k+4 (or (1, 1)).
        std::size_t k = 0;
        while (6 * k + 5 < n && curve[6 * k + 4] < t) ++k;
        const double x1 = k == 0 ? 0.0 : curve[6 * k - 2], y1 = k == 0 ? 0.0 : curve[6 * k - 1];
        const double x2 = curve[6 * k], y2 = curve[6 * k + 1];
        const double x3 = curve[6 * k + 2], y3 = curve[6 * k + 3];
        const bool hasEnd = 6 * k + 5 < n;
        const double x4 = hasEnd ? curve[6 * k + 4] : 1.0, y4 = hasEnd ? curve[6 * k + 5] : 1.0;
        double lower = 0.0, higher = 1.0, y = 0.0;
        // The curve gives x and y as functions of the parameter p, so p is searched by bisection
        // until x(p) is close to t. This relies on x growing with p. The y that is kept belongs to
        // the last midpoint tried.
        while (higher - lower > kCurveBisectionWidth) {
            const double p = (higher + lower) * 0.5;
            const double q = 1.0 - p;
            const double k0 = q * q * q, k1 = 3.0 * p * q * q, k2 = 3.0 * q * p * p, k3 = p * p * p;
            const double x = k0 * x1 + k1 * x2 + k2 * x3 + k3 * x4;
            y = k0 * y1 + k1 * y2 + k2 * y3 + k3 * y4;
            if (t - x > 0.0) {
                lower = p;
            } else {
                higher = p;
            }
        }
        out.push_back(toInt16(roundInt(y * kCurveSampleScale)));
    }
}

}  // namespace

// ------------------------------------------------------------- animations

TimelineData* JSONDataParser::_addTimeline(TimelineType type, unsigned offset) {
    TimelineData* timeline = BaseObject::borrowObject<TimelineData>();
    timeline->type = type;
    timeline->offset = offset;
    // The timeline is registered with the current animation, so _animation must be set before this
    // runs. The timeline itself holds just the type and the start of its record in timelineArray.
    _animation->_addOwnedTimeline(timeline);
    return timeline;
}

// Starts a frame record with its key position and returns the record's absolute index in
// frameArray. The caller appends the rest directly behind it, and _writeTimeline later turns the
// index into one relative to the animation.
unsigned JSONDataParser::_writePlainFrame(unsigned position) {
    std::vector<int16_t>& FR = _data->frameArray;
    const unsigned offset = static_cast<unsigned>(FR.size());
    FR.push_back(static_cast<int16_t>(std::min<unsigned>(position, kMaxInt16)));
    return offset;
}

// Writes a frame record as position, tween type and tween parameters. A curve adds its sample
// count and the samples, the quad types add one strength value, and Line and None add nothing.
// When a key has both a usable curve and an easing, the curve wins. A key lasting 0 frames gets
// None, as there is nothing to interpolate.
unsigned JSONDataParser::_writeTweenFrame(const JValue& raw, unsigned position, unsigned count) {
    std::vector<int16_t>& FR = _data->frameArray;
    const unsigned offset = _writePlainFrame(position);
    const JValue* curve = arrayMember(raw, "curve");
    const JValue* easing = member(raw, "tweenEasing");
    // An absent, null or "NaN" easing means no tween, while the number 0 means a linear one.
    // getNumber alone could not tell them apart, since its default here is also 0.
    bool easingSet =
        easing && !easing->IsNull() && !(easing->IsString() && std::strcmp(easing->GetString(), "NaN") == 0);
    if (count > 0 && curve && curve->Size() >= 4) {
        if (!_checkIndex(std::size_t(count) + 1, kMaxInt16, "Curve sample count")) return offset;
        std::vector<float> points;
        for (const JValue& value : curve->GetArray()) points.push_back(toFloat(valueToNumber(value, 0.0)));
        std::vector<int16_t> samples;
        // One more sample than the key has frames is requested. A key of 3 frames gets 4 samples,
        // at x = 1/5, 2/5, 3/5 and 4/5. The sample count is stored in front of them, so a reader
        // can find the end of the record.
        sampleCurve(points, count + 1, samples);
        FR.push_back(static_cast<int16_t>(TweenType::Curve));
        FR.push_back(static_cast<int16_t>(samples.size()));
        FR.insert(FR.end(), samples.begin(), samples.end());
    } else if (count > 0 && easingSet) {
        const double e = getNumber(raw, "tweenEasing", 0.0);
        // The sign and size of the easing choose the type, and the strength is stored as a
        // positive multiple of kPercent. For example -0.5 gives QuadIn with 0.5 * kPercent, 0.5
        // gives QuadOut with the same value, and 1.5 gives QuadInOut, again with 0.5 * kPercent
        // after the 1 is taken off.
        if (e == 0.0) {
            FR.push_back(static_cast<int16_t>(TweenType::Line));
        } else if (e < 0.0) {
            FR.push_back(static_cast<int16_t>(TweenType::QuadIn));
            FR.push_back(toInt16(roundInt(-e * kPercent)));
        } else if (e <= 1.0) {
            FR.push_back(static_cast<int16_t>(TweenType::QuadOut));
            FR.push_back(toInt16(roundInt(e * kPercent)));
        } else {
            FR.push_back(static_cast<int16_t>(TweenType::QuadInOut));
            FR.push_back(toInt16(roundInt(e * kPercent - kPercent)));
        }
    } else {
        FR.push_back(static_cast<int16_t>(TweenType::None));
    }
    return offset;
}

// Makes key rotations continuous, so that plain interpolation between neighbours turns the
// intended way. It carries the previous key's result and turn count in _prevRotation and
// _prevClockwise, so it must be called once per key, in key order, and timelines cannot be
// interleaved.
float JSONDataParser::_unwrapRotation(float rotation, unsigned position, const JValue& raw, const char* clockwiseKey) {
    // Keys at position 0 are taken as they are, which also keeps the state left by the previous
    // timeline from leaking into a new one.
    if (position != 0) {
        if (_prevClockwise == 0) {
            // With no turn count the shortest way is taken. From 3.0 to -3.0 radians the
            // difference of -6.0 normalises to about 0.283, so the key is stored as about 3.283
            // instead of swinging back through 0.
            rotation = _prevRotation + Transform::normalizeRadian(rotation - _prevRotation);
        } else {
            // If the new angle already lies in the turning direction, reaching it uses up one of
            // the turns. With a count of 1, going from 0 to 1 radian adds nothing, while going
            // from 1 to 0.5 adds one PI_D.
            if (_prevClockwise > 0 ? rotation >= _prevRotation : rotation <= _prevRotation) {
                _prevClockwise += _prevClockwise > 0 ? -1 : 1;
            }
            rotation = rotation + PI_D * static_cast<float>(_prevClockwise);
        }
    }
    // The count read from this key governs the way to the next key, so it is stored after the
    // previous one has been used.
    _prevClockwise = getInt(raw, clockwiseKey, 0);
    _prevRotation = rotation;
    return rotation;
}

// Writes one timeline record and its key frames. The record is five header words (scale, offset,
// key count, value count, value offset) followed by one frame offset per key. The writer is called
// once per key in order. It must append a frame record to frameArray, append the key's values to
// the array named by valueArray, and return the absolute index of the frame record. The result is
// null for an empty or non-array key list and on failure.
template <class FrameWriter>
TimelineData* JSONDataParser::_writeTimeline(const JValue* rawTimeline, const JValue& frames, TimelineType type,
                                             unsigned valueCount, int valueArray, FrameWriter writer) {
    if (_failed || !frames.IsArray() || frames.Size() == 0) return nullptr;
    DragonBonesData& data = *_data;
    AnimationData& animation = *_animation;
    const std::size_t keyFrameCount = frames.Size();
    const std::size_t offset = data.timelineArray.size();
    const double scale = rawTimeline ? getNumber(*rawTimeline, "scale", 1.0) : 1.0;
    const double timeOffset = rawTimeline ? getNumber(*rawTimeline, "offset", 0.0) : 0.0;
    const int storedScale = roundInt(scale * kPercent), storedOffset = roundInt(timeOffset * kPercent);
    // Both numbers are stored in unsigned 16-bit words, so a negative offset is refused, and so is
    // a scale that rounds to 0 or less.
    if (storedScale <= 0 || storedScale > int(kMax16) || storedOffset < 0 || storedOffset > int(kMax16)) {
        _fail(kTimelineScale, animation.name.c_str(), scale, timeOffset);
        return nullptr;
    }
    std::size_t valueOffset = 0;
    // Offsets are relative to where this animation's values start, which keeps them within 16 bits
    // even when earlier animations have filled the arrays further than that.
    if (valueArray == kValuesInt) valueOffset = data.frameIntArray.size() - animation.frameIntOffset;
    if (valueArray == kValuesFloat) valueOffset = data.frameFloatArray.size() - animation.frameFloatOffset;
    if (!_checkIndex(keyFrameCount, kMax16, "Key frame count") || !_checkIndex(valueOffset, kMax16, "Value offset")) {
        return nullptr;
    }
    std::vector<uint16_t>& TL = data.timelineArray;
    TL.push_back(static_cast<uint16_t>(storedScale));
    TL.push_back(static_cast<uint16_t>(storedOffset));
    TL.push_back(static_cast<uint16_t>(keyFrameCount));
    TL.push_back(static_cast<uint16_t>(valueCount));
    TL.push_back(static_cast<uint16_t>(valueOffset));
    // The offset table is reserved before the frames are written and filled in by index below.
    // This keeps the record contiguous behind its header.
    TL.resize(TL.size() + keyFrameCount, 0);
    // The timeline must exist before the loop, because the deform and surface writers use its
    // offset to patch the record's value count word.
    TimelineData* timeline = _addTimeline(type, static_cast<unsigned>(offset));
    unsigned position = 0;
    for (std::size_t k = 0; k < keyFrameCount; ++k) {
        const JValue& frame = frames[rapidjson::SizeType(k)];
        unsigned count = 0;
        if (k == keyFrameCount - 1) {
            // The last key lasts until the end of the animation, whatever duration it states. In
            // an animation of 20 frames a last key at position 12 gets a count of 8, and one at or
            // beyond the end gets 0.
            count = animation.frameCount > position ? animation.frameCount - position : 0;
        } else {
            const int duration = getInt(frame, "duration", 1);
            if (duration < 0) {
                _fail(kNegativeDuration, animation.name.c_str());
                return nullptr;
            }
            // Capping the duration keeps the position sum from overflowing. A huge duration still
            // pushes the next key past kMaxInt16, where the check below refuses it. A duration of
            // 0 is accepted and puts two keys at the same position.
            count = static_cast<unsigned>(std::min<int>(duration, int(kMaxFrameCount) + 1));
        }
        if (position > kMaxInt16) {
            _fail(kFrameCount, animation.name.c_str(), position, unsigned(kMaxInt16));
            return nullptr;
        }
        const unsigned frameOffset = writer(frame, position, count, timeline);
        // Writers return an offset even when they give up, so the offset may be used only after
        // this test.
        if (_failed) return nullptr;
        const std::size_t relative = std::size_t(frameOffset) - animation.frameOffset;
        if (!_checkIndex(relative, kMax16, "Frame offset")) return nullptr;
        TL[offset + BinaryOffset::TimelineFrameOffset + k] = static_cast<uint16_t>(relative);
        position += count;
    }
    return timeline;
}

// Returns the index in intArray of an eight-value colour record: four multipliers, then four
// offsets. Missing multipliers default to kPercent and missing offsets to 0, so a partial colour
// changes just the channels it names. A null pointer, a non-object or an empty object gets the
// shared identity record.
unsigned JSONDataParser::_writeColorRecord(const JValue* raw) {
    std::vector<int16_t>& I = _data->intArray;
    if (raw && raw->IsObject() && raw->MemberCount() > 0) {
        const std::size_t offset = I.size();
        if (!_checkIndex(offset, kMax16, "Colour offset")) return 0;
        static const char* const kKeys[] = {"aM", "rM", "gM", "bM", "aO", "rO", "gO", "bO"};
        for (int i = 0; i < 8; ++i) {
            I.push_back(toInt16(roundInt(getNumber(*raw, kKeys[i], i < 4 ? kPercent : 0.0))));
        }
        return static_cast<unsigned>(offset);
    }
    if (_defaultColorOffset < 0) {
        // One identity record per data serves every frame without a colour.
        if (!_checkIndex(I.size(), kMax16, "Colour offset")) return 0;
        _defaultColorOffset = static_cast<int>(I.size());
        const int16_t identity[8] = {100, 100, 100, 100, 0, 0, 0, 0};
        I.insert(I.end(), identity, identity + 8);
    }
    return static_cast<unsigned>(_defaultColorOffset);
}

// Creates the animation, then encodes its timelines in a fixed sequence: draw order, bones, slots,
// deforms, constraints, child animations, surfaces and finally actions. Timelines whose bone, slot
// or constraint is not in the armature are skipped without refusing the data. The lambdas below
// are the writers that _writeTimeline calls for each key.
void JSONDataParser::_parseAnimation(const JValue& raw) {
    ArmatureData* armature = _armature;
    DragonBonesData& data = *_data;
    std::string name = getString(raw, "name", "default");
    if (name.empty()) name = "default";
    // The first animation of a name wins. A later duplicate is dropped before anything has been
    // written to the arrays.
    if (armature->getAnimation(name)) {
        logMessage(LogLevel::Warning, kDuplicate, armature->name.c_str(), "animation", name.c_str());
        return;
    }
    AnimationData* animation = _animation = BaseObject::borrowObject<AnimationData>();
    animation->name = name;
    armature->addAnimation(animation);
    const int frameCount = getInt(raw, "duration", 1);
    if (frameCount > int(kMaxFrameCount)) {
        _fail(kFrameCount, name.c_str(), unsigned(frameCount), unsigned(kMaxFrameCount));
        return;
    }
    // An animation lasts at least one frame, so a duration of 0 or less becomes 1. This also keeps
    // the duration in seconds above zero.
    animation->frameCount = static_cast<unsigned>(std::max(frameCount, 1));
    const int playTimes = getInt(raw, "playTimes", 1);
    animation->playTimes = static_cast<unsigned>(std::max(playTimes, 0));
    animation->duration = float(animation->frameCount) / float(armature->frameRate);
    animation->fadeInTime = getFloat(raw, "fadeInTime", 0.0f);
    animation->scale = getFloat(raw, "scale", 1.0f);
    // These three starts must be taken before the first timeline is written, because the offsets
    // stored in this animation's records are measured from them.
    animation->frameIntOffset = static_cast<unsigned>(data.frameIntArray.size());
    animation->frameFloatOffset = static_cast<unsigned>(data.frameFloatArray.size());
    animation->frameOffset = static_cast<unsigned>(data.frameArray.size());
    // The list is shared across animations. Without clearing it, the actions of the previous
    // animation would be written into this one as well.
    _actionFrames.clear();

    if (const JValue* frames = arrayMember(raw, "frame")) {
        unsigned position = 0;
        for (const JValue& frame : frames->GetArray()) {
            _mergeFrameActions(frame, position, nullptr, nullptr);
            const int duration = getInt(frame, "duration", 1);
            if (duration < 0) {
                _fail(kNegativeDuration, name.c_str());
                return;
            }
            position += static_cast<unsigned>(std::min<int>(duration, int(kMaxFrameCount) + 1));
            // The sum is held at 65536, so a long list of frames cannot wrap it around to a small,
            // valid-looking position. _writeActionTimeline rejects action frames placed beyond
            // kMaxInt16.
            if (position > kMaxFrameCount + 1) position = kMaxFrameCount + 1;
        }
    }
    if (const JValue* zOrder = member(raw, "zOrder")) _writeZOrderTimeline(*zOrder);

    if (const JValue* bones = arrayMember(raw, "bone")) {
        for (const JValue& rawTimeline : bones->GetArray()) {
            if (_failed) return;
            BoneData* bone = armature->getBone(getString(rawTimeline, "name", ""));
            if (!bone) continue;
            // The slot with the same name as the bone, if there is one, is handed on with the
            // actions of the bone's keys.
            SlotData* slot = armature->getSlot(bone->name);
            auto translate = [&](const JValue& frame, unsigned position, unsigned count, TimelineData*) {
                const unsigned offset = _writeTweenFrame(frame, position, count);
                data.frameFloatArray.push_back(getFloat(frame, "x", 0.0f));
                data.frameFloatArray.push_back(getFloat(frame, "y", 0.0f));
                return offset;
            };
            auto rotate = [&](const JValue& frame, unsigned position, unsigned count, TimelineData*) {
                const float rotation =
                    _unwrapRotation(getFloat(frame, "rotate", 0.0f) * DEG_RAD, position, frame, "clockwise");
                const unsigned offset = _writeTweenFrame(frame, position, count);
                data.frameFloatArray.push_back(rotation);
                data.frameFloatArray.push_back(getFloat(frame, "skew", 0.0f) * DEG_RAD);
                return offset;
            };
            auto scale = [&](const JValue& frame, unsigned position, unsigned count, TimelineData*) {
                const unsigned offset = _writeTweenFrame(frame, position, count);
                data.frameFloatArray.push_back(getFloat(frame, "x", 1.0f));
                data.frameFloatArray.push_back(getFloat(frame, "y", 1.0f));
                return offset;
            };
            auto all = [&](const JValue& frame, unsigned position, unsigned count, TimelineData*) {
                Transform transform;
                if (const JValue* rawTransform = member(frame, "transform"))
                    _parseTransform(*rawTransform, transform, 1.0f);
                const float rotation = _unwrapRotation(transform.rotation, position, frame, "tweenRotate");
                const unsigned offset = _writeTweenFrame(frame, position, count);
                // The order is part of the layout: x, y, rotation, skew, scaleX, scaleY. The
                // number of values must match the value count of 6 passed to _writeTimeline for
                // this type.
                const float values[6] = {transform.x,    transform.y,      rotation,
                                         transform.skew, transform.scaleX, transform.scaleY};
                data.frameFloatArray.insert(data.frameFloatArray.end(), values, values + 6);
                _mergeFrameActions(frame, position, bone, slot);
                return offset;
            };
            if (const JValue* frames = member(rawTimeline, "translateFrame")) {
                animation->addBoneTimeline(bone, _writeTimeline(&rawTimeline, *frames, TimelineType::BoneTranslate, 2,
                                                                kValuesFloat, translate));
            }
            if (const JValue* frames = member(rawTimeline, "rotateFrame")) {
                animation->addBoneTimeline(
                    bone, _writeTimeline(&rawTimeline, *frames, TimelineType::BoneRotate, 2, kValuesFloat, rotate));
            }
            if (const JValue* frames = member(rawTimeline, "scaleFrame")) {
                animation->addBoneTimeline(
                    bone, _writeTimeline(&rawTimeline, *frames, TimelineType::BoneScale, 2, kValuesFloat, scale));
            }
            if (const JValue* frames = member(rawTimeline, "frame")) {
                animation->addBoneTimeline(
                    bone, _writeTimeline(&rawTimeline, *frames, TimelineType::BoneAll, 6, kValuesFloat, all));
            }
        }
    }

    if (const JValue* slots = arrayMember(raw, "slot")) {
        for (const JValue& rawTimeline : slots->GetArray()) {
            if (_failed) return;
            SlotData* slot = armature->getSlot(getString(rawTimeline, "name", ""));
            if (!slot) continue;
            auto display = [&](const JValue& frame, unsigned position, unsigned, TimelineData*) {
                const unsigned offset = _writePlainFrame(position);
                const int index = member(frame, "value") ? getInt(frame, "value", 0) : getInt(frame, "displayIndex", 0);
                data.frameArray.push_back(toInt16(index));
                // Actions are collected here and not in the colour writer. Both may run over the
                // same "frame" list, and collecting in both would add each action twice.
                _mergeFrameActions(frame, position, slot->parent, slot);
                return offset;
            };
            auto color = [&](const JValue& frame, unsigned position, unsigned count, TimelineData*) {
                const unsigned offset = _writeTweenFrame(frame, position, count);
                const JValue* value = member(frame, "value");
                if (!value) value = member(frame, "color");
                // The frame stores an index into intArray, not the colour itself. Above kMaxInt16
                // the cast keeps the bit pattern, so 40000 is stored as -25536 and has to be read
                // back as unsigned.
                data.frameIntArray.push_back(static_cast<int16_t>(_writeColorRecord(value)));
                return offset;
            };
            const JValue* displayFrames = member(rawTimeline, "displayFrame");
            if (!displayFrames) displayFrames = member(rawTimeline, "frame");
            if (displayFrames) {
                animation->addSlotTimeline(slot, _writeTimeline(&rawTimeline, *displayFrames, TimelineType::SlotDisplay,
                                                                0, kValuesNone, display));
            }
            const JValue* colorFrames = member(rawTimeline, "colorFrame");
            // A slot with a single "frame" list produces two timelines from the same keys, one for
            // the display and one for the colour.
            if (!colorFrames) colorFrames = member(rawTimeline, "frame");
            if (colorFrames) {
                animation->addSlotTimeline(
                    slot, _writeTimeline(&rawTimeline, *colorFrames, TimelineType::SlotColor, 1, kValuesInt, color));
            }
        }
    }

    if (const JValue* deforms = arrayMember(raw, "ffd")) {
        for (const JValue& rawTimeline : deforms->GetArray()) {
            if (_failed) return;
            _writeDeformTimeline(rawTimeline);
        }
    }

    if (const JValue* iks = arrayMember(raw, "ik")) {
        for (const JValue& rawTimeline : iks->GetArray()) {
            if (_failed) return;
            ConstraintData* constraint = armature->getConstraint(getString(rawTimeline, "name", ""));
            if (!constraint) continue;
            auto ik = [&](const JValue& frame, unsigned position, unsigned count, TimelineData*) {
                const unsigned offset = _writeTweenFrame(frame, position, count);
                data.frameIntArray.push_back(getBoolean(frame, "bendPositive", true) ? 1 : 0);
                // The weight is stored as a multiple of kPercent behind the bend flag. These two
                // integers are the value count of 2 given to _writeTimeline.
                data.frameIntArray.push_back(toInt16(roundInt(getNumber(frame, "weight", 1.0) * kPercent)));
                return offset;
            };
            if (const JValue* frames = member(rawTimeline, "frame")) {
                animation->addConstraintTimeline(
                    constraint, _writeTimeline(&rawTimeline, *frames, TimelineType::IKConstraint, 2, kValuesInt, ik));
            }
        }
    }

    if (const JValue* children = arrayMember(raw, "animation")) {
        for (const JValue& rawTimeline : children->GetArray()) {
            if (_failed) return;
            const std::string childName = getString(rawTimeline, "name", "");
            auto child = [&](const JValue& frame, unsigned position, unsigned count, TimelineData*) {
                const unsigned offset = _writeTweenFrame(frame, position, count);
                data.frameIntArray.push_back(toInt16(getInt(frame, "value", 0)));
                data.frameIntArray.push_back(toInt16(roundInt(getNumber(frame, "weight", 1.0) * kPercent)));
                return offset;
            };
            if (const JValue* frames = member(rawTimeline, "frame")) {
                // The child is stored by name and not looked up here, so its timeline is written
                // whether or not an animation of that name has been read yet.
                animation->addAnimationTimeline(
                    childName,
                    _writeTimeline(&rawTimeline, *frames, TimelineType::AnimationTime, 2, kValuesInt, child));
            }
        }
    }

    if (const JValue* surfaces = arrayMember(raw, "surface")) {
        for (const JValue& rawTimeline : surfaces->GetArray()) {
            if (_failed) return;
            BoneData* bone = armature->getBone(getString(rawTimeline, "name", ""));
            // The type test has to come first, because the cast to SurfaceData below is valid only
            // for surface bones.
            if (!bone || bone->type != BoneType::Surface) continue;
            const std::size_t deformCount = static_cast<SurfaceData*>(bone)->vertices.size();
            std::size_t first = 0;
            auto surface = [&](const JValue& frame, unsigned position, unsigned count, TimelineData* timeline) {
                const std::size_t valuesStart = data.frameFloatArray.size();
                const unsigned offset = _writeTweenFrame(frame, position, count);
                const JValue* vertices = arrayMember(frame, "vertices");
                const int shift = getInt(frame, "offset", 0);
                for (std::size_t j = 0; j < deformCount; ++j) {
                    float value = 0.0f;
                    // A key may list just the changed part of the values. With "offset" 2 and
                    // three listed values, j = 2, 3 and 4 take them and the rest are written as 0.
                    // The subtraction is done in 64 bits so that an extreme offset cannot overflow
                    // it.
                    if (vertices && int64_t(j) >= shift && int64_t(j) - shift < int64_t(vertices->Size())) {
                        value = toFloat(valueToNumber((*vertices)[rapidjson::SizeType(int64_t(j) - shift)], 0.0));
                    }
                    data.frameFloatArray.push_back(value);
                }
                if (position == 0 && first == 0) {
                    // One is added so that the marker is nonzero even when the values start at
                    // index 0. A second key at position 0 would otherwise write the header again.
                    first = valuesStart + 1;
                    const std::size_t header = data.frameIntArray.size();
                    const std::size_t relativeHeader = header - animation->frameIntOffset;
                    const std::size_t constant = valuesStart - animation->frameFloatOffset;
                    if (!_checkIndex(deformCount, kMaxInt16, "Surface value count") ||
                        !_checkIndex(relativeHeader, kMax16, "Deform header offset") ||
                        !_checkIndex(constant, kMax16, "Deform float offset")) {
                        return offset;
                    }
                    const int16_t values[5] = {0, int16_t(deformCount), int16_t(deformCount), 0, int16_t(constant)};
                    data.frameIntArray.insert(data.frameIntArray.end(), values, values + 5);
                    // Surface timelines reuse the value count word: it holds the place of the
                    // five-value header in frameIntArray, replacing the 0 passed to
                    // _writeTimeline.
                    data.timelineArray[timeline->offset + BinaryOffset::TimelineFrameValueCount] =
                        uint16_t(relativeHeader);
                }
                return offset;
            };
            if (const JValue* frames = member(rawTimeline, "frame")) {
                animation->addSurfaceTimeline(
                    bone, _writeTimeline(&rawTimeline, *frames, TimelineType::Surface, 0, kValuesFloat, surface));
            }
        }
    }

    // Actions come last because the bone and slot writers above add to _actionFrames while they
    // run.
    if (!_actionFrames.empty()) _writeActionTimeline();
    _animation = nullptr;
}

// Writes draw order keys. A record holds the position, then either a single 0 for a key without
// changes, or the slot count followed by the slot index drawn at each place.
void JSONDataParser::_writeZOrderTimeline(const JValue& raw) {
    const JValue* frames = member(raw, "frame");
    if (!frames) return;
    DragonBonesData& data = *_data;
    const int slotCount = static_cast<int>(_armature->sortedSlots.size());
    auto zOrder = [&](const JValue& frame, unsigned position, unsigned, TimelineData*) {
        const unsigned offset = _writePlainFrame(position);
        const JValue* pairs = arrayMember(frame, "zOrder");
        if (!pairs || pairs->Size() < 2) {
            data.frameArray.push_back(0);
            return offset;
        }
        std::vector<int> order(std::size_t(slotCount), -1);
        std::vector<int> unchanged;
        int next = 0;
        for (rapidjson::SizeType i = 0; i + 1 < pairs->Size(); i += 2) {
            const int slotIndex = clampToInt(valueToNumber((*pairs)[i], 0.0));
            const int shift = clampToInt(valueToNumber((*pairs)[i + 1], 0.0));
            // Entries must be in strictly ascending slot order. After slot 1 has been handled next
            // is 2, so a repeated or smaller index is refused. The single pass over the slots
            // depends on this.
            if (slotIndex < next || slotIndex >= slotCount) {
                _fail(kZOrderSlot, _animation->name.c_str(), slotIndex);
                return offset;
            }
            while (next != slotIndex) unchanged.push_back(next++);
            const int64_t target = int64_t(next) + shift;
            // A target must lie inside the list and still be free. Since each moved slot takes its
            // own place, the places left over equal the number of unchanged slots, and the fill
            // loop below cannot run out of them.
            if (target < 0 || target >= slotCount || order[std::size_t(target)] != -1) {
                _fail(kZOrderShift, _animation->name.c_str(), slotIndex);
                return offset;
            }
            order[std::size_t(target)] = next++;
        }
        while (next < slotCount) unchanged.push_back(next++);
        // The free places are filled from the back, which keeps the unchanged slots in their
        // relative order. With five slots and the pair (1, 2), slot 1 goes to place 3, the
        // unchanged slots are 0, 2, 3, 4, and the result is 0, 2, 3, 1, 4.
        for (int i = slotCount - 1; i >= 0; --i) {
            if (order[std::size_t(i)] == -1) {
                order[std::size_t(i)] = unchanged.back();
                unchanged.pop_back();
            }
        }
        data.frameArray.push_back(static_cast<int16_t>(slotCount));
        for (int slotIndex : order) data.frameArray.push_back(static_cast<int16_t>(slotIndex));
        return offset;
    };
    if (slotCount > int(kMaxInt16)) {
        _fail(kLimit, "Slot count", std::size_t(slotCount), kMaxInt16);
        return;
    }
    _animation->zOrderTimeline = _writeTimeline(&raw, *frames, TimelineType::ZOrder, 0, kValuesNone, zOrder);
}

// Writes the vertex offsets of one mesh. An unweighted mesh stores one x, y pair per vertex. A
// weighted mesh stores one pair per vertex and bone, already turned into that bone's space with
// the matrices kept in _meshBinds. A timeline with no matching slot, mesh or key list is skipped.
void JSONDataParser::_writeDeformTimeline(const JValue& raw) {
    std::string skinName = getString(raw, "skin", "default");
    if (skinName.empty()) skinName = "default";
    SlotData* slot = _armature->getSlot(getString(raw, "slot", ""));
    MeshDisplayData* mesh = slot ? _armature->getMesh(skinName, slot->name, getString(raw, "name", "")) : nullptr;
    const JValue* frames = member(raw, "frame");
    if (!mesh || !frames) return;
    DragonBonesData& data = *_data;
    const unsigned meshOffset = mesh->vertices.offset;
    const unsigned vertexCount = static_cast<unsigned>(data.intArray[meshOffset + BinaryOffset::MeshVertexCount]);
    const WeightData* weight = mesh->vertices.weight;
    const MeshBind* bind = nullptr;
    if (weight) {
        auto found = _meshBinds.find(mesh);
        if (found == _meshBinds.end()) return;
        bind = &found->second;
    }
    // Four vertices bound to two bones each give a weight count of 8 and so 16 floats. The weight
    // count has to equal the sum of the pair counts walked in the writer, or the header would
    // disagree with the values written.
    const std::size_t deformCount = weight ? std::size_t(weight->count) * 2 : std::size_t(vertexCount) * 2;
    if (!_checkIndex(deformCount, kMaxInt16, "Deform value count")) return;
    bool headerWritten = false;
    auto deform = [&](const JValue& frame, unsigned position, unsigned count, TimelineData* timeline) {
        const std::size_t valuesStart = data.frameFloatArray.size();
        const unsigned offset = _writeTweenFrame(frame, position, count);
        const JValue* vertices = arrayMember(frame, "vertices");
        const int64_t shift = getInt(frame, "offset", 0);
        auto at = [&](std::size_t j) -> float {
            if (!vertices || int64_t(j) < shift || int64_t(j) - shift >= int64_t(vertices->Size())) return 0.0f;
            return toFloat(valueToNumber((*vertices)[rapidjson::SizeType(int64_t(j) - shift)], 0.0));
        };
        // The per-vertex part of the weight record starts behind its header and bone list. It
        // holds a pair count and then that many bone indices for each vertex, so k must advance
        // through it even where the offsets are 0.
        std::size_t k = weight ? weight->offset + BinaryOffset::WeigthBoneIndices + weight->bones.size() : 0;
        Point slotDelta, boneDelta;
        for (std::size_t i = 0; i < vertexCount; ++i) {
            const float x = at(i * 2), y = at(i * 2 + 1);
            if (!weight) {
                data.frameFloatArray.push_back(x);
                data.frameFloatArray.push_back(y);
                continue;
            }
            // The listed values are displacements, not points, so the last argument leaves the
            // matrix translation out, here and in the bone transform below.
            bind->slotPose.transformPoint(x, y, slotDelta, true);
            const int pairCount = data.intArray[k++];
            for (int j = 0; j < pairCount; ++j) {
                // This is a position in the weight record's own bone list, not an armature bone
                // index. inverseBonePoses is ordered the same way.
                const int boneIndex = data.intArray[k++];
                bind->inverseBonePoses[std::size_t(boneIndex)].transformPoint(slotDelta.x, slotDelta.y, boneDelta,
                                                                              true);
                data.frameFloatArray.push_back(boneDelta.x);
                data.frameFloatArray.push_back(boneDelta.y);
            }
        }
        // The header describes the whole timeline, so it is written once, with the first key. The
        // flag covers a first key of duration 0, which leaves the next key at position 0 too.
        if (position == 0 && !headerWritten) {
            headerWritten = true;
            const std::size_t header = data.frameIntArray.size() - _animation->frameIntOffset;
            const std::size_t constant = valuesStart - _animation->frameFloatOffset;
            if (!_checkIndex(header, kMax16, "Deform header offset") ||
                !_checkIndex(constant, kMax16, "Deform float offset")) {
                return offset;
            }
            // The mesh offset identifies the mesh this deform belongs to, and the last value tells
            // where the first key's floats start within the animation. Both are unsigned offsets
            // kept as bit patterns in signed integers.
            const int16_t values[5] = {static_cast<int16_t>(meshOffset), int16_t(deformCount), int16_t(deformCount), 0,
                                       static_cast<int16_t>(constant)};
            data.frameIntArray.insert(data.frameIntArray.end(), values, values + 5);
            data.timelineArray[timeline->offset + BinaryOffset::TimelineFrameValueCount] = uint16_t(header);
        }
        return offset;
    };
    _animation->addSlotTimeline(slot, _writeTimeline(&raw, *frames, TimelineType::SlotDeform, 0, kValuesFloat, deform));
}

// Writes the gathered action frames as one timeline with the same record shape as _writeTimeline.
// There are no separate values: each frame holds its position, the number of actions and their
// indices, so a frame at 12 with actions 3 and 4 becomes 12, 2, 3, 4.
void JSONDataParser::_writeActionTimeline() {
    DragonBonesData& data = *_data;
    AnimationData& animation = *_animation;
    const std::size_t keyFrameCount = _actionFrames.size();
    const std::size_t offset = data.timelineArray.size();
    if (!_checkIndex(keyFrameCount, kMax16, "Key frame count")) return;
    std::vector<uint16_t>& TL = data.timelineArray;
    // The words follow the header order used by _writeTimeline: scale 100, offset 0, the key
    // count, and two zeros for the unused value count and value offset.
    const uint16_t head[5] = {100, 0, uint16_t(keyFrameCount), 0, 0};
    TL.insert(TL.end(), head, head + 5);
    TL.resize(TL.size() + keyFrameCount, 0);
    for (std::size_t k = 0; k < keyFrameCount; ++k) {
        const ActionFrame& frame = _actionFrames[k];
        const std::size_t frameOffset = data.frameArray.size();
        if (!_checkIndex(frameOffset - animation.frameOffset, kMax16, "Frame offset") ||
            !_checkIndex(frame.position, kMaxInt16, "Action frame position") ||
            !_checkIndex(frame.actions.size(), kMaxInt16, "Action count")) {
            return;
        }
        data.frameArray.push_back(static_cast<int16_t>(frame.position));
        data.frameArray.push_back(static_cast<int16_t>(frame.actions.size()));
        for (unsigned action : frame.actions) {
            if (!_checkIndex(action, kMaxInt16, "Action index")) return;
            data.frameArray.push_back(static_cast<int16_t>(action));
        }
        TL[offset + BinaryOffset::TimelineFrameOffset + k] = static_cast<uint16_t>(frameOffset - animation.frameOffset);
    }
    // The timeline is attached after the loop, so a check that stops the writing leaves the
    // animation without a half-filled action timeline.
    animation.actionTimeline = _addTimeline(TimelineType::Action, static_cast<unsigned>(offset));
}

}  // namespace dragonBones

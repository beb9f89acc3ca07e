// Decoding parsed data into comparable records, and writing it back as .dbbin.
#include "DataModel.h"

#include "editor-support/dragonbones/AnimationData.h"
#include "editor-support/dragonbones/ArmatureData.h"
#include "editor-support/dragonbones/ConstraintData.h"
#include "editor-support/dragonbones/DisplayData.h"
#include "editor-support/dragonbones/DragonBonesData.h"
#include "editor-support/dragonbones/UserData.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

namespace dbtest {

using namespace dragonBones;
namespace BO = BinaryOffset;

namespace {

// One key frame taken out of the packed arrays. It keeps no offsets, so two files that store the
// same animation in different places give equal keys.
struct Key {
    int position = 0;
    // The list stays empty for action, draw order and display timelines, whose key frames have no
    // tween field.
    std::vector<double> tween;  // type, then easing or samples
    std::vector<double> values;
    std::string text;  // actions
};

// Joins the parts of an action into one text that is compared exactly. A missing bone or slot
// becomes "-", and the letters i, f and s keep the number 1 apart from the string "1". Floats
// print with the stream's default of six significant digits, so smaller differences do not show.
std::string actionText(const ActionData* action) {
    std::ostringstream out;
    out << int(action->type) << ":" << action->name << ":" << (action->bone ? action->bone->name : "-") << ":"
        << (action->slot ? action->slot->name : "-");
    // An action without data and one whose data lists are all empty give the same text.
    if (action->data) {
        for (int v : action->data->ints) out << ":i" << v;
        for (float v : action->data->floats) out << ":f" << v;
        for (const std::string& v : action->data->strings) out << ":s" << v;
    }
    return out.str();
}

// Follows the offsets from the timeline to its key frames and from there to the values, whose
// array depends on the timeline type. No index is checked here, so the data must be well formed,
// as after a successful parse.
std::vector<Key> decodeTimeline(const DragonBonesData& data, const ArmatureData& armature,
                                const AnimationData& animation, const TimelineData& timeline) {
    const auto& I = data.intArray;
    const auto& FI = data.frameIntArray;
    const auto& FF = data.frameFloatArray;
    const auto& FR = data.frameArray;
    const auto& TL = data.timelineArray;
    const unsigned t = timeline.offset;
    const unsigned keys = TL[t + BO::TimelineKeyFrameCount];
    // Counted from the animation's own start in the frame ints or the frame floats, depending on
    // the type. Types that keep their values inside the key frame do not use it.
    const unsigned valueOffset = TL[t + BO::TimelineFrameValueOffset];
    const unsigned fio = animation.frameIntOffset, ffo = animation.frameFloatOffset;
    std::vector<Key> out;
    for (unsigned k = 0; k < keys; ++k) {
        // With a frameOffset of 100 and a list entry of 12, the key frame starts at
        // frameArray[112]. Its first number is the position in frames, and what follows depends on
        // the type.
        const unsigned r = animation.frameOffset + TL[t + BO::TimelineFrameOffset + k];
        Key key;
        key.position = FR[r];
        switch (timeline.type) {
            case TimelineType::Action: {
                // After the position come a count and that many indices into the armature's action
                // list. The actions are turned into text, so the numbering of that list does not
                // matter to a comparison.
                const int count = FR[r + 1];
                std::vector<std::string> actions;
                for (int i = 0; i < count; ++i)
                    actions.push_back(actionText(armature.actions[unsigned(FR[r + 2 + unsigned(i)])]));
                // The continue belongs to the loop over the keys and not to the switch, so a key
                // without actions is left out of the result.
                if (actions.empty()) continue;  // raises nothing
                for (const std::string& a : actions) key.text += a + ";";
                break;
            }
            case TimelineType::ZOrder: {
                // The key frame holds a count and then that many numbers of the draw order. A
                // count of 0 leaves the values empty, and the key is still kept.
                const int count = FR[r + 1];
                for (int i = 0; i < count; ++i) key.values.push_back(FR[r + 2 + unsigned(i)]);
                break;
            }
            case TimelineType::SlotDisplay: key.values.push_back(FR[r + 1]); break;
            default: {
                const int tween = FR[r + BO::FrameTweenType];
                key.tween.push_back(tween);
                // A curve has its sample count at r + 2 and the samples from r + 3. The quad types
                // have a single easing percentage at r + 2, and the remaining types add nothing.
                // ease() expects this same layout with the type in front.
                if (tween == int(TweenType::Curve)) {
                    const int count = FR[r + 2];
                    for (int i = 0; i < count; ++i) key.tween.push_back(FR[r + 3 + unsigned(i)]);
                } else if (tween >= int(TweenType::QuadIn)) {
                    key.tween.push_back(FR[r + 2]);
                }
                switch (timeline.type) {
                    case TimelineType::BoneAll:
                        // Each key owns six floats in a row, so key 2 starts 12 floats after the
                        // timeline's value offset.
                        for (unsigned i = 0; i < 6; ++i) key.values.push_back(FF[ffo + valueOffset + 6 * k + i]);
                        break;
                    case TimelineType::BoneTranslate:
                    case TimelineType::BoneRotate:
                    case TimelineType::BoneScale:
                        for (unsigned i = 0; i < 2; ++i) key.values.push_back(FF[ffo + valueOffset + 2 * k + i]);
                        break;
                    case TimelineType::SlotColor: {
                        // A color key stores one int, the place of an eight-number color record in
                        // the int array. The record is compared and not its place, so it does not
                        // matter whether equal colors share one record.
                        const unsigned c = offset16(FI[fio + valueOffset + k]);
                        for (unsigned i = 0; i < 8; ++i) key.values.push_back(I[c + i]);
                        break;
                    }
                    case TimelineType::IKConstraint:
                    case TimelineType::AnimationTime:
                    case TimelineType::AnimationWeight:
                        for (unsigned i = 0; i < 2; ++i) key.values.push_back(FI[fio + valueOffset + 2 * k + i]);
                        break;
                    default: {  // deform and surface
                        // For deform and surface timelines this entry leads to a record in the
                        // frame ints that describes all keys of the timeline; it is not a count of
                        // values.
                        const unsigned h = fio + TL[t + BO::TimelineFrameValueCount];
                        // count is the full number of deform values. Only valueCount of them,
                        // beginning at start, change between keys; the others are stored once for
                        // the whole timeline.
                        const int count = FI[h + BO::DeformCount], valueCount = FI[h + BO::DeformValueCount];
                        const int start = FI[h + BO::DeformValueOffset];
                        const unsigned constant = ffo + offset16(FI[h + BO::DeformFloatOffset]);
                        // Each key has its own run of valueCount floats: with 4 values a key, key
                        // 3 begins 12 floats after the value offset.
                        const unsigned values = ffo + valueOffset + unsigned(valueCount) * k;
                        // Puts the full list together from both sources. With count 8, start 2 and
                        // valueCount 4, values 0 and 1 come from constants 0 and 1, values 2 to 5
                        // from the key's own four floats, and values 6 and 7 from constants 2 and
                        // 3. Timelines cut down in different ways thus decode to the same list.
                        for (int i = 0; i < count; ++i) {
                            if (i < start) key.values.push_back(FF[constant + unsigned(i)]);
                            else if (i < start + valueCount) key.values.push_back(FF[values + unsigned(i - start)]);
                            else key.values.push_back(FF[constant + unsigned(i - valueCount)]);
                        }
                        break;
                    }
                }
            }
        }
        out.push_back(key);
    }
    return out;
}

// Turns the progress p between two keys into the share of the way that the value has gone. No
// tween gives 0, which holds the key's value until the next key. The list is a Key's tween: the
// type first, then the samples or the easing percentage.
double ease(const std::vector<double>& tween, double p) {
    if (tween.empty() || tween[0] == int(TweenType::None)) return 0.0;
    if (tween[0] == int(TweenType::Line)) return p;
    if (tween[0] == int(TweenType::Curve)) {
        const std::size_t n = tween.size() - 1;
        if (p <= 0.0) return 0.0;
        if (p >= 1.0) return 1.0;
        // The n samples divide the span into n + 1 equal parts, because the start at 0 and the end
        // at 10000 are not stored. Samples 1000, 5000 and 9000 make four parts. For p = 0.4 the
        // second part is used, 0.6 of the way from 1000 to 5000, which is 3400 and gives 0.34.
        const std::size_t s = n + 1;
        // The min keeps the index on the last part if rounding lifts the product up to s.
        const std::size_t i = std::min(std::size_t(p * double(s)), s - 1);
        // The type stands at index 0, so tween[i] is the i-th sample counted from 1 and is the
        // left end of part i.
        const double a = i == 0 ? 0.0 : tween[i];
        const double b = i == s - 1 ? 10000.0 : tween[i + 1];
        return (a + (b - a) * (p * double(s) - double(i))) / 10000.0;
    }
    // The easing is a percentage that blends between a straight line at 0 and the full curve at
    // 100. For QuadIn with p = 0.5 and 50 percent, the curve gives 0.25 and the result is 0.375.
    const double e = tween.size() > 1 ? tween[1] / 100.0 : 0.0;
    // A type that matches none of the tests below keeps v equal to p and so runs in a straight
    // line, whatever its easing.
    double v = p;
    if (tween[0] == int(TweenType::QuadIn)) v = p * p;
    if (tween[0] == int(TweenType::QuadOut)) v = 1.0 - (1.0 - p) * (1.0 - p);
    // The in-out form is half a cosine wave, not a pair of parabolas.
    if (tween[0] == int(TweenType::QuadInOut)) v = 0.5 * (1.0 - std::cos(p * M_PI));
    return p + (v - p) * e;
}

// Values at every half frame: what the timeline shows whichever key frames a writer kept.
std::vector<double> sample(const std::vector<Key>& keys, unsigned frameCount, bool looping, TimelineType type) {
    // The values of all half frames go into one flat list, both ends included: 10 frames give 21
    // sets. If one writer drops a key that lies exactly on the line between its neighbours, the
    // list stays the same. Keys must be sorted by position; no keys give an empty list.
    std::vector<double> out;
    if (keys.empty()) return out;
    for (unsigned half = 0; half <= frameCount * 2; ++half) {
        const double t = half * 0.5;
        // Finds the last key whose position is not after t, so at the exact position of a key that
        // key already counts.
        std::size_t k = 0;
        while (k + 1 < keys.size() && keys[k + 1].position <= t) ++k;
        const Key& key = keys[k];
        const bool isLast = k + 1 == keys.size();
        std::vector<double> value = key.values;
        // These types switch at a key and have nothing in between, so the key's values are used as
        // they are.
        const bool steps =
            type == TimelineType::SlotDisplay || type == TimelineType::ZOrder || type == TimelineType::Action;
        // A single key has no partner to blend with. The last key holds its value unless the
        // animation loops, in which case it runs on toward the first key.
        if (!steps && keys.size() > 1 && (!isLast || looping)) {
            // For the last key the span ends with the animation. With 24 frames and the last key
            // at 20, t = 22 is halfway back to the first key.
            const double end = isLast ? double(frameCount) : double(keys[k + 1].position);
            const double length = end - key.position;
            // A last key that sits on the final frame has a span of 0. The test avoids the
            // division by zero, and the key's value stays.
            const double p = length > 0.0 ? ease(key.tween, (t - key.position) / length) : 0.0;
            const Key& next = isLast ? keys[0] : keys[k + 1];
            // The loop stops at the shorter of the two lists, so a value without a partner in the
            // next key is kept unchanged.
            for (std::size_t i = 0; i < value.size() && i < next.values.size(); ++i) {
                double delta = next.values[i] - key.values[i];
                const bool isRotation =
                    (type == TimelineType::BoneRotate && i == 0) || (type == TimelineType::BoneAll && i == 2);
                // Across the loop point the rotation takes the short way round: from 3.0 to -3.0
                // the plain difference is -6.0, and the remainder turns it into about 0.28.
                // Between other keys the stored numbers are used as they are, so a full turn
                // written in the data is not lost.
                if (isRotation && isLast) delta = std::remainder(delta, 2.0 * M_PI);
                value[i] = key.values[i] + delta * p;
            }
        }
        out.insert(out.end(), value.begin(), value.end());
    }
    return out;
}

// Bones and displays share this order of six numbers. A difference reported by compareModels gives
// only the index of the number, so the order is needed to read it.
void addTransform(std::vector<double>& out, const Transform& t) {
    out.insert(out.end(), {t.x, t.y, t.rotation, t.skew, t.scaleX, t.scaleY});
}

// Adds the mesh by content: vertex count, four floats a vertex, triangle indices and weights. The
// offsets themselves are left out, since two writers may lay out the arrays differently.
void describeMesh(const DragonBonesData& data, const VerticesData& vertices, Record& record) {
    const auto& I = data.intArray;
    const auto& F = data.floatArray;
    const unsigned o = vertices.offset;
    const int n = I[o + BO::MeshVertexCount], t = I[o + BO::MeshTriangleCount];
    const unsigned f = offset16(I[o + BO::MeshFloatOffset]);
    record.numbers.push_back(n);
    for (int i = 0; i < 4 * n; ++i) record.numbers.push_back(F[f + unsigned(i)]);
    for (int i = 0; i < 3 * t; ++i) record.numbers.push_back(I[o + BO::MeshVertexIndices + unsigned(i)]);
    if (const WeightData* weight = vertices.weight) {
        // The reading starts behind the bone list, where each vertex has a count and then that
        // many list indices. The float position v runs alongside and moves three floats for each
        // index, so a vertex with two bones uses two ints after its count and six floats.
        unsigned k = weight->offset + BO::WeigthBoneIndices + unsigned(weight->bones.size());
        unsigned v = offset16(I[weight->offset + BO::WeigthFloatOffset]);
        for (int i = 0; i < n; ++i) {
            const int count = I[k++];
            for (int j = 0; j < count; ++j) {
                // The bone's name is recorded and not its index, so a list in another order gives
                // the same text. The semicolon after each vertex keeps "a,b," for one vertex apart
                // from one bone each for two.
                record.text += weight->bones[unsigned(I[k++])]->name + ",";
                record.numbers.insert(record.numbers.end(), {F[v], F[v + 1], F[v + 2]});
                v += 3;
            }
            record.text += ";";
        }
    }
}

}  // namespace

// Builds a map from a path such as "armature a/bone b" to a text and a list of numbers. Text is
// compared exactly later, numbers with a tolerance. With sampled set, timelines are recorded by
// the values they show and not by their key frames, which lets two files match although their keys
// differ.
Model describe(const DragonBonesData& data, bool sampled) {
    Model model;
    model["data"] = {data.name + "|" + data.version, {double(data.frameRate)}};
    for (const auto& armatureEntry : data.armatures) {
        const ArmatureData& armature = *armatureEntry.second;
        const std::string a = "armature " + armature.name;
        model[a] = {
            std::to_string(int(armature.type)),
            {double(armature.frameRate), armature.aabb.x, armature.aabb.y, armature.aabb.width, armature.aabb.height}};
        // The model is sorted by its keys, so the order of the bones would be lost without a
        // record of its own.
        std::string order;
        for (const BoneData* bone : armature.sortedBones) order += bone->name + ",";
        model[a + "/bone order"] = {order, {}};
        for (const BoneData* bone : armature.sortedBones) {
            Record& r = model[a + "/bone " + bone->name];
            r.text = (bone->parent ? bone->parent->name : "-") + "|" + std::to_string(int(bone->type));
            r.numbers = {bone->length, double(bone->inheritTranslation), double(bone->inheritRotation),
                         double(bone->inheritScale), double(bone->inheritReflection)};
            addTransform(r.numbers, bone->transform);
            if (bone->type == BoneType::Surface) {
                // The bone type decides the cast, so a bone marked as a surface has to be a
                // SurfaceData object.
                const SurfaceData* surface = static_cast<const SurfaceData*>(bone);
                r.numbers.insert(r.numbers.end(), {double(surface->segmentX), double(surface->segmentY)});
                r.numbers.insert(r.numbers.end(), surface->vertices.begin(), surface->vertices.end());
            }
        }
        for (const SlotData* slot : armature.sortedSlots) {
            const ColorTransform& c = *slot->getColor();
            model[a + "/slot " + slot->name] = {
                slot->parent->name,
                {double(slot->zOrder), double(slot->displayIndex), double(slot->getBlendMode()), c.alphaMultiplier,
                 c.redMultiplier, c.greenMultiplier, c.blueMultiplier, double(c.alphaOffset), double(c.redOffset),
                 double(c.greenOffset), double(c.blueOffset)}};
        }
        for (const ConstraintData* constraint : armature.sortedConstraints) {
            // All constraints are read as IK constraints, so the list must hold no other kind. A
            // null bone means that the constraint acts on the root bone alone, and it is recorded
            // as "-".
            const IKConstraintData* ik = static_cast<const IKConstraintData*>(constraint);
            model[a + "/ik " + ik->name] = {
                ik->target->name + "|" + ik->root->name + "|" + (ik->bone ? ik->bone->name : "-"),
                {double(ik->bendPositive), ik->weight, double(ik->scaleEnabled)}};
        }
        std::string defaults;
        for (const ActionData* action : armature.defaultActions) defaults += actionText(action) + ";";
        model[a + "/default actions"] = {defaults + "|" +
                                             (armature.defaultAnimation ? armature.defaultAnimation->name : "-") + "|" +
                                             (armature.defaultSkin ? armature.defaultSkin->name : "-"),
                                         {}};
        for (const auto& skinEntry : armature.skins) {
            for (const auto& slotEntry : skinEntry.second->displays) {
                // The position in the list is part of the key, because a slot picks its display by
                // index. Empty places are recorded as "none" for the same reason.
                for (std::size_t i = 0; i < slotEntry.second.size(); ++i) {
                    const DisplayData* display = slotEntry.second[i];
                    Record& r = model[a + "/skin " + skinEntry.first + "/" + slotEntry.first + "/" + std::to_string(i)];
                    if (!display) {
                        r.text = "none";
                        continue;
                    }
                    r.text = std::to_string(int(display->type)) + "|" + display->name + "|" + display->path;
                    addTransform(r.numbers, display->transform);
                    switch (display->type) {
                        case DisplayType::Image: {
                            const auto* image = static_cast<const ImageDisplayData*>(display);
                            r.numbers.insert(r.numbers.end(), {image->pivot.x, image->pivot.y});
                            break;
                        }
                        case DisplayType::Armature:
                            for (const ActionData* action : static_cast<const ArmatureDisplayData*>(display)->actions) {
                                r.text += "|" + actionText(action);
                            }
                            break;
                        case DisplayType::Mesh: {
                            const auto* mesh = static_cast<const MeshDisplayData*>(display);
                            // The marks enter the text, so a shared mesh and a full copy of it do
                            // not compare as equal even when their vertices agree.
                            r.text += mesh->vertices.isShared ? "|shared" : "";
                            r.text += mesh->vertices.inheritDeform ? "|deform" : "";
                            describeMesh(data, mesh->vertices, r);
                            break;
                        }
                        case DisplayType::BoundingBox: {
                            const BoundingBoxData* box =
                                static_cast<const BoundingBoxDisplayData*>(display)->boundingBox;
                            r.numbers.insert(r.numbers.end(),
                                             {double(box->type), double(box->color), box->width, box->height});
                            // Only a polygon has a vertex list of its own; the other shapes are
                            // told apart by type, width and height.
                            if (box->type == BoundingBoxType::Polygon) {
                                const auto* polygon = static_cast<const PolygonBoundingBoxData*>(box);
                                r.numbers.insert(r.numbers.end(), polygon->vertices.begin(), polygon->vertices.end());
                            }
                            break;
                        }
                        // Other types, path displays among them, are compared by type, name, path
                        // and transform only.
                        default: break;
                    }
                }
            }
        }
        for (const std::string& animationName : armature.animationNames) {
            const AnimationData& animation = *armature.getAnimation(animationName);
            const std::string an = a + "/animation " + animation.name;
            model[an] = {"",
                         {double(animation.frameCount), double(animation.playTimes), animation.fadeInTime,
                          animation.scale, animation.duration}};
            // Records one timeline under its animation, owner and type. The counter in seen gives
            // a repeated combination its own key, ending in #0, then #1 and so on, so a second
            // timeline of the same type does not overwrite the first.
            auto addTimeline = [&](const std::string& owner, const TimelineData* timeline,
                                   std::map<std::string, int>& seen) {
                const std::vector<Key> keys = decodeTimeline(data, armature, animation, *timeline);
                std::string key = an + "/" + owner + "/" + std::to_string(int(timeline->type));
                key += "#" + std::to_string(seen[key]++);
                Record& r = model[key];
                const auto& TL = data.timelineArray;
                // Time scale and offset are compared as stored. They come first in the list,
                // before the sampled or key values.
                r.numbers = {double(TL[timeline->offset + BO::TimelineScale]),
                             double(TL[timeline->offset + BO::TimelineOffset])};
                // Actions happen at one moment and have no values between keys, so they are
                // recorded by text and position in both modes.
                if (sampled && timeline->type != TimelineType::Action) {
                    // A play count of 0 means endless looping here, which makes the last key blend
                    // toward the first.
                    const std::vector<double> values =
                        sample(keys, animation.frameCount, animation.playTimes == 0, timeline->type);
                    r.numbers.insert(r.numbers.end(), values.begin(), values.end());
                    return;
                }
                for (const Key& k : keys) {
                    r.text += k.text + "@" + std::to_string(k.position) + " ";
                    // In the sampled form the position already stands in the text after the "@",
                    // so the numbers are not repeated.
                    if (timeline->type == TimelineType::Action && sampled) continue;
                    r.numbers.push_back(k.position);
                    r.numbers.insert(r.numbers.end(), k.tween.begin(), k.tween.end());
                    r.numbers.insert(r.numbers.end(), k.values.begin(), k.values.end());
                }
            };
            // One counter map serves all owners of the animation. It starts empty for each
            // animation, so the numbering does not depend on the ones before.
            std::map<std::string, int> seen;
            if (animation.actionTimeline) addTimeline("action", animation.actionTimeline, seen);
            if (animation.zOrderTimeline) addTimeline("zOrder", animation.zOrderTimeline, seen);
            // The group name becomes part of the key, so a bone and a slot of the same name stay
            // apart.
            const std::pair<const char*, const std::map<std::string, std::vector<TimelineData*>>*> groups[] = {
                {"bone ", &animation.boneTimelines},
                {"slot ", &animation.slotTimelines},
                {"constraint ", &animation.constraintTimelines},
                {"animation ", &animation.animationTimelines},
                {"surface ", &animation.surfaceTimelines}};
            for (const auto& group : groups) {
                for (const auto& owner : *group.second) {
                    for (const TimelineData* timeline : owner.second)
                        addTimeline(group.first + owner.first, timeline, seen);
                }
            }
        }
    }
    return model;
}

// Returns one line for each difference found, and an empty list when the models match. The first
// loop finds missing and differing records, and the second finds records that only the actual
// model has.
std::vector<std::string> compareModels(const Model& expected, const Model& actual, double tolerance) {
    std::vector<std::string> problems;
    for (const auto& entry : expected) {
        auto found = actual.find(entry.first);
        if (found == actual.end()) {
            problems.push_back("missing: " + entry.first);
            continue;
        }
        const Record& e = entry.second;
        const Record& r = found->second;
        if (e.text != r.text) problems.push_back(entry.first + ": text \"" + e.text + "\" vs \"" + r.text + "\"");
        if (e.numbers.size() != r.numbers.size()) {
            problems.push_back(entry.first + ": " + std::to_string(e.numbers.size()) + " numbers vs " +
                               std::to_string(r.numbers.size()));
            // With lists of different length the elements would be compared out of step, so the
            // record is done after this one line.
            continue;
        }
        for (std::size_t i = 0; i < e.numbers.size(); ++i) {
            // The tolerance is relative for numbers above 1 and absolute below that. At 0.001 an
            // expected 200 may be off by 0.2, while an expected 0.01 may be off by 0.001.
            const double limit = tolerance * std::max(1.0, std::fabs(e.numbers[i]));
            // The test is written as "not within the limit" so that NaN, for which every
            // comparison is false, is reported too.
            if (!(std::fabs(e.numbers[i] - r.numbers[i]) <= limit)) {
                problems.push_back(entry.first + ": number " + std::to_string(i) + " " + std::to_string(e.numbers[i]) +
                                   " vs " + std::to_string(r.numbers[i]));
                // The first bad number ends the record; otherwise one shifted value could fill the
                // list with follow-up lines.
                break;
            }
        }
    }
    for (const auto& entry : actual) {
        if (!expected.count(entry.first)) problems.push_back("unexpected: " + entry.first);
    }
    return problems;
}

// ---------------------------------------------------------------- .dbbin writer

namespace {

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;
// Angles are radians in memory and degrees in the file.
constexpr double kDegrees = 180.0 / M_PI;

// The file has two angles in place of rotation and skew: skY is the rotation, and skX the rotation
// plus the skew. A rotation of 30 degrees with a skew of 10 is written as skX 40 and skY 30.
void writeTransform(Writer& w, const Transform& t) {
    w.Key("transform");
    w.StartObject();
    w.Key("x");
    w.Double(t.x);
    w.Key("y");
    w.Double(t.y);
    w.Key("skX");
    w.Double((t.rotation + t.skew) * kDegrees);
    w.Key("skY");
    w.Double(t.rotation * kDegrees);
    w.Key("scX");
    w.Double(t.scaleX);
    w.Key("scY");
    w.Double(t.scaleY);
    w.EndObject();
}

// Writes the type as a number and leaves out bone, slot and data when they are null. The three
// data lists are written together, even those that are empty.
void writeAction(Writer& w, const ActionData* action) {
    w.StartObject();
    w.Key("type");
    w.Int(int(action->type));
    w.Key("name");
    w.String(action->name.c_str());
    if (action->bone) {
        w.Key("bone");
        w.String(action->bone->name.c_str());
    }
    if (action->slot) {
        w.Key("slot");
        w.String(action->slot->name.c_str());
    }
    if (action->data) {
        w.Key("ints");
        w.StartArray();
        for (int v : action->data->ints) w.Int(v);
        w.EndArray();
        w.Key("floats");
        w.StartArray();
        for (float v : action->data->floats) w.Double(v);
        w.EndArray();
        w.Key("strings");
        w.StartArray();
        for (const auto& v : action->data->strings) w.String(v.c_str());
        w.EndArray();
    }
    w.EndObject();
}

// A shared mesh uses the vertex record of another mesh, so the owner is the unshared mesh with the
// same offset. The name of its skin comes back through skinName, because the file names the source
// by skin and mesh. When nothing matches, the result is null and skinName is left alone.
const MeshDisplayData* sourceOf(const ArmatureData& armature, const MeshDisplayData& shared, std::string& skinName) {
    for (const auto& skin : armature.skins) {
        for (const auto& slot : skin.second->displays) {
            for (const DisplayData* display : slot.second) {
                if (display && display->type == DisplayType::Mesh) {
                    const auto* mesh = static_cast<const MeshDisplayData*>(display);
                    if (!mesh->vertices.isShared && mesh->vertices.offset == shared.vertices.offset) {
                        skinName = skin.first;
                        return mesh;
                    }
                }
            }
        }
    }
    return nullptr;
}

void writeArmature(Writer& w, const ArmatureData& armature, std::vector<int16_t>& I) {
    w.StartObject();
    w.Key("name");
    w.String(armature.name.c_str());
    w.Key("type");
    w.Int(int(armature.type));
    w.Key("frameRate");
    w.Uint(armature.frameRate);
    w.Key("aabb");
    w.StartObject();
    w.Key("x");
    w.Double(armature.aabb.x);
    w.Key("y");
    w.Double(armature.aabb.y);
    w.Key("width");
    w.Double(armature.aabb.width);
    w.Key("height");
    w.Double(armature.aabb.height);
    w.EndObject();
    // Bones go out parent-first; weight records are renumbered to that order.
    std::map<const BoneData*, int> index;
    for (std::size_t i = 0; i < armature.sortedBones.size(); ++i) index[armature.sortedBones[i]] = int(i);
    w.Key("bone");
    w.StartArray();
    for (const BoneData* bone : armature.sortedBones) {
        w.StartObject();
        w.Key("name");
        w.String(bone->name.c_str());
        // A root bone has no parent key at all, rather than an empty name.
        if (bone->parent) {
            w.Key("parent");
            w.String(bone->parent->name.c_str());
        }
        w.Key("type");
        w.Int(int(bone->type));
        w.Key("length");
        w.Double(bone->length);
        w.Key("inheritTranslation");
        w.Bool(bone->inheritTranslation);
        w.Key("inheritRotation");
        w.Bool(bone->inheritRotation);
        w.Key("inheritScale");
        w.Bool(bone->inheritScale);
        w.Key("inheritReflection");
        w.Bool(bone->inheritReflection);
        writeTransform(w, bone->transform);
        if (bone->type == BoneType::Surface) {
            const auto* surface = static_cast<const SurfaceData*>(bone);
            w.Key("segmentX");
            w.Uint(surface->segmentX);
            w.Key("segmentY");
            w.Uint(surface->segmentY);
            w.Key("vertices");
            w.StartArray();
            for (float v : surface->vertices) w.Double(v);
            w.EndArray();
        }
        w.EndObject();
    }
    w.EndArray();
    w.Key("ik");
    w.StartArray();
    for (const ConstraintData* constraint : armature.sortedConstraints) {
        const auto* ik = static_cast<const IKConstraintData*>(constraint);
        w.StartObject();
        w.Key("name");
        w.String(ik->name.c_str());
        w.Key("bone");
        // The file names the far bone of the chain. With two bones that is ik->bone and chain is
        // 1; with one bone it is the root and chain is 0. describe() reads the same two pointers,
        // so a mix-up here would show in a comparison.
        w.String((ik->bone ? ik->bone : ik->root)->name.c_str());
        w.Key("target");
        w.String(ik->target->name.c_str());
        w.Key("chain");
        w.Int(ik->bone ? 1 : 0);
        w.Key("bendPositive");
        w.Bool(ik->bendPositive);
        w.Key("weight");
        w.Double(ik->weight);
        w.Key("scale");
        w.Bool(ik->scaleEnabled);
        w.EndObject();
    }
    w.EndArray();
    w.Key("slot");
    w.StartArray();
    for (const SlotData* slot : armature.sortedSlots) {
        const ColorTransform& c = *slot->getColor();
        w.StartObject();
        w.Key("name");
        w.String(slot->name.c_str());
        w.Key("parent");
        w.String(slot->parent->name.c_str());
        w.Key("displayIndex");
        w.Int(slot->displayIndex);
        w.Key("blendMode");
        w.Int(slot->getBlendMode());
        w.Key("color");
        w.StartObject();
        w.Key("aM");
        // Multipliers are fractions in memory and percentages in the file, so 0.5 is written as
        // 50. The offsets below are whole numbers and go out unchanged.
        w.Double(c.alphaMultiplier * 100.0);
        w.Key("rM");
        w.Double(c.redMultiplier * 100.0);
        w.Key("gM");
        w.Double(c.greenMultiplier * 100.0);
        w.Key("bM");
        w.Double(c.blueMultiplier * 100.0);
        w.Key("aO");
        w.Int(c.alphaOffset);
        w.Key("rO");
        w.Int(c.redOffset);
        w.Key("gO");
        w.Int(c.greenOffset);
        w.Key("bO");
        w.Int(c.blueOffset);
        w.EndObject();
        w.EndObject();
    }
    w.EndArray();
    w.Key("skin");
    w.StartArray();
    for (const auto& skin : armature.skins) {
        w.StartObject();
        w.Key("name");
        w.String(skin.first.c_str());
        w.Key("slot");
        w.StartArray();
        for (const auto& slot : skin.second->displays) {
            w.StartObject();
            w.Key("name");
            w.String(slot.first.c_str());
            w.Key("display");
            w.StartArray();
            for (const DisplayData* display : slot.second) {
                if (!display) {
                    // An empty place must be written as null. Dropping it would move the later
                    // displays down by one, and the slot's displayIndex would then point at
                    // another display.
                    w.Null();
                    continue;
                }
                w.StartObject();
                w.Key("name");
                w.String(display->name.c_str());
                w.Key("path");
                w.String(display->path.c_str());
                w.Key("type");
                w.Int(int(display->type));
                writeTransform(w, display->transform);
                switch (display->type) {
                    case DisplayType::Image: {
                        const auto* image = static_cast<const ImageDisplayData*>(display);
                        w.Key("pivot");
                        w.StartObject();
                        w.Key("x");
                        w.Double(image->pivot.x);
                        w.Key("y");
                        w.Double(image->pivot.y);
                        w.EndObject();
                        break;
                    }
                    case DisplayType::Armature: {
                        w.Key("actions");
                        w.StartArray();
                        for (const ActionData* action : static_cast<const ArmatureDisplayData*>(display)->actions)
                            writeAction(w, action);
                        w.EndArray();
                        break;
                    }
                    case DisplayType::Mesh: {
                        const auto* mesh = static_cast<const MeshDisplayData*>(display);
                        w.Key("inheritDeform");
                        w.Bool(mesh->vertices.inheritDeform);
                        // A shared mesh is written as a reference by name and has no offset of its
                        // own. If no source is found, both names go out empty.
                        if (mesh->vertices.isShared) {
                            std::string skinName;
                            const MeshDisplayData* source = sourceOf(armature, *mesh, skinName);
                            w.Key("share");
                            w.String(source ? source->name.c_str() : "");
                            w.Key("skin");
                            w.String(skinName.c_str());
                        } else {
                            w.Key("offset");
                            // The offset can be written as it stands, because the int array is
                            // stored in its old order and only weight bone lists are altered.
                            w.Uint(mesh->vertices.offset);
                            if (const WeightData* weight = mesh->vertices.weight) {
                                for (std::size_t i = 0; i < weight->bones.size(); ++i) {
                                    const std::size_t at = weight->offset + BinaryOffset::WeigthBoneIndices + i;
                                    // The list entry becomes the bone's place in the written bone
                                    // list: a bone that is third in sortedBones gets 2. The size
                                    // check is needed for arrays a test has cut short, where the
                                    // record may lie beyond the end.
                                    if (at < I.size()) I[at] = int16_t(index[weight->bones[i]]);
                                }
                            }
                        }
                        break;
                    }
                    case DisplayType::BoundingBox: {
                        const BoundingBoxData* box = static_cast<const BoundingBoxDisplayData*>(display)->boundingBox;
                        w.Key("subType");
                        w.Int(int(box->type));
                        w.Key("color");
                        w.Uint(box->color);
                        // A polygon is written by its vertices alone, without width and height;
                        // the other shapes have just those two.
                        if (box->type == BoundingBoxType::Polygon) {
                            w.Key("vertices");
                            w.StartArray();
                            for (float v : static_cast<const PolygonBoundingBoxData*>(box)->vertices) w.Double(v);
                            w.EndArray();
                        } else {
                            w.Key("width");
                            w.Double(box->width);
                            w.Key("height");
                            w.Double(box->height);
                        }
                        break;
                    }
                    case DisplayType::Path: {
                        const auto* path = static_cast<const PathDisplayData*>(display);
                        w.Key("offset");
                        w.Uint(path->vertices.offset);
                        w.Key("closed");
                        w.Bool(path->closed);
                        w.Key("constantSpeed");
                        w.Bool(path->constantSpeed);
                        break;
                    }
                    default: break;
                }
                w.EndObject();
            }
            w.EndArray();
            w.EndObject();
        }
        w.EndArray();
        w.EndObject();
    }
    w.EndArray();
    w.Key("animation");
    w.StartArray();
    // The names are walked in their stored order, not in the order of a map, so the animations
    // keep their sequence in the file.
    for (const std::string& name : armature.animationNames) {
        const AnimationData& animation = *armature.getAnimation(name);
        w.StartObject();
        w.Key("name");
        w.String(animation.name.c_str());
        w.Key("duration");
        w.Uint(animation.frameCount);
        w.Key("playTimes");
        w.Uint(animation.playTimes);
        w.Key("fadeInTime");
        w.Double(animation.fadeInTime);
        w.Key("scale");
        w.Double(animation.scale);
        // The three numbers are element positions in the frame ints, the frame floats and the
        // frame array, in that order. They are not bytes, and the offsets inside this animation's
        // timelines count from them.
        w.Key("offset");
        w.StartArray();
        w.Uint(animation.frameIntOffset);
        w.Uint(animation.frameFloatOffset);
        w.Uint(animation.frameOffset);
        w.EndArray();
        // Action and draw order timelines need only their offset, since the key itself already
        // tells the type.
        if (animation.actionTimeline) {
            w.Key("action");
            w.Uint(animation.actionTimeline->offset);
        }
        if (animation.zOrderTimeline) {
            w.Key("zOrder");
            w.Uint(animation.zOrderTimeline->offset);
        }
        const std::pair<const char*, const std::map<std::string, std::vector<TimelineData*>>*> groups[] = {
            {"bone", &animation.boneTimelines},
            {"slot", &animation.slotTimelines},
            {"constraint", &animation.constraintTimelines},
            {"animation", &animation.animationTimelines},
            {"surface", &animation.surfaceTimelines}};
        for (const auto& group : groups) {
            // A group without timelines gets no key at all, rather than an empty object.
            if (group.second->empty()) continue;
            w.Key(group.first);
            w.StartObject();
            for (const auto& owner : *group.second) {
                w.Key(owner.first.c_str());
                w.StartArray();
                // Each timeline adds its type and its offset to one flat list, so two timelines
                // give four numbers. The header mutations in the tests change single elements of
                // these pairs.
                for (const TimelineData* timeline : owner.second) {
                    w.Int(int(timeline->type));
                    w.Uint(timeline->offset);
                }
                w.EndArray();
            }
            w.EndObject();
        }
        w.EndObject();
    }
    w.EndArray();
    w.Key("defaultActions");
    w.StartArray();
    for (const ActionData* action : armature.defaultActions) writeAction(w, action);
    w.EndArray();
    w.Key("actions");
    w.StartArray();
    // The order must stay as it is, because action key frames refer to this list by index.
    for (const ActionData* action : armature.actions) writeAction(w, action);
    w.EndArray();
    w.EndObject();
}

// Adds the raw memory of one array to the end of blocks and pads it with zeros to a multiple of 4.
// Three int16 values take 6 bytes and get 2 more, so a float block that follows starts on a 4-byte
// boundary. The numbers keep the machine's byte order, so the file is little-endian only when
// written on such a machine.
template <class T>
void appendBlock(std::string& blocks, const std::vector<T>& values) {
    const std::size_t start = blocks.size();
    blocks.resize(start + values.size() * sizeof(T));
    // An empty array is left out of the copy: its data pointer may be null, and start may be the
    // end of the string.
    if (!values.empty()) std::memcpy(&blocks[start], values.data(), values.size() * sizeof(T));
    while (blocks.size() % 4) blocks.push_back('\0');
}

}  // namespace

std::string writeDbbin(const DragonBonesData& data) {
    // A copy, because writeArmature changes weight bone lists in it and data is const.
    std::vector<int16_t> I = data.intArray;
    rapidjson::StringBuffer buffer;
    Writer w(buffer);
    std::string blocks;
    std::vector<unsigned> offsets;
    // Notes the start and the byte length of the block just added. The length is taken after the
    // padding, so three int16 values at the front are recorded as 0 and 8, not 0 and 6. It has to
    // be called once after each appendBlock, with the size from before it.
    auto record = [&](std::size_t before) {
        offsets.push_back(unsigned(before));
        offsets.push_back(unsigned(blocks.size() - before));
    };
    // The armatures renumber weight bones in I, so they are written first.
    rapidjson::StringBuffer armatureBuffer;
    Writer armatureWriter(armatureBuffer);
    armatureWriter.StartArray();
    for (const std::string& name : data.armatureNames) writeArmature(armatureWriter, *data.getArmature(name), I);
    armatureWriter.EndArray();
    // A block is known only by its place in the offset list, so the order is part of the format:
    // ints, floats, frame ints, frame floats, frames, timelines. The tests depend on it too when
    // they address block 0 or entry 3.
    std::size_t before = blocks.size();
    appendBlock(blocks, I);
    record(before);
    before = blocks.size();
    appendBlock(blocks, data.floatArray);
    record(before);
    before = blocks.size();
    appendBlock(blocks, data.frameIntArray);
    record(before);
    before = blocks.size();
    appendBlock(blocks, data.frameFloatArray);
    record(before);
    before = blocks.size();
    appendBlock(blocks, data.frameArray);
    record(before);
    before = blocks.size();
    appendBlock(blocks, data.timelineArray);
    record(before);
    w.StartObject();
    w.Key("name");
    w.String(data.name.c_str());
    w.Key("version");
    w.String(data.version.c_str());
    w.Key("compatibleVersion");
    w.String("5.5");
    w.Key("frameRate");
    w.Uint(data.frameRate);
    w.Key("offset");
    w.StartArray();
    for (unsigned v : offsets) w.Uint(v);
    w.EndArray();
    w.Key("armature");
    // The armature text is already finished JSON, so it goes in unescaped. The type argument only
    // tells the writer what kind of value it is.
    w.RawValue(armatureBuffer.GetString(), armatureBuffer.GetSize(), rapidjson::kArrayType);
    w.EndObject();
    // The file begins with 12 bytes before this text, so the padding has to count them for the
    // first block to start at a multiple of 4.
    std::string header(buffer.GetString(), buffer.GetSize());
    while ((12 + header.size()) % 4) header.push_back(' ');
    std::string out = "DBDT";
    // The length has to be given, because the literal begins with a zero byte and would otherwise
    // make an empty string. The final 1 is the format version, at byte 7 of the file.
    out += std::string("\0\0\0\1", 4);
    // The padding is included, so a reader that skips 12 bytes plus this length lands exactly on
    // the first block. The four bytes are written lowest first, whatever the machine's own order.
    const uint32_t length = uint32_t(header.size());
    for (int i = 0; i < 4; ++i) out.push_back(char((length >> (8 * i)) & 0xFF));
    return out + header + blocks;
}

}  // namespace dbtest

// Bounds and rule checks of an armature's binary-layout records, and the derived
// frame index tables.
#include "editor-support/dragonbones/LayoutCheck.h"

#include "editor-support/dragonbones/AnimationData.h"
#include "editor-support/dragonbones/ArmatureData.h"
#include "editor-support/dragonbones/ConstraintData.h"
#include "editor-support/dragonbones/DisplayData.h"
#include "editor-support/dragonbones/DragonBonesData.h"

#include <cstdio>
#include <functional>

namespace dragonBones {

namespace {

// Refusal reasons (the reader logs them after the armature's name).
constexpr const char* kMeshRecordOutsideIntArray = "mesh record at %ld outside the int array";
constexpr const char* kMeshRecordNegativeCounts = "mesh record at %ld has negative counts";
constexpr const char* kMeshRecordTrianglesOutsideIntArray = "mesh record at %ld: %ld triangles outside the int array";
constexpr const char* kMeshRecordVerticesOutsideFloatArray = "mesh record at %ld: vertices outside the float array";
constexpr const char* kMeshRecordTriangleIndexVertices = "mesh record at %ld: triangle index %ld of %ld vertices";
constexpr const char* kMeshRecordWeightRecordMismatch = "mesh record at %ld: weight record mismatch";
constexpr const char* kWeightRecordOutsideIntArray = "weight record at %ld outside the int array";
constexpr const char* kWeightRecordBoneListMismatch = "weight record at %ld: bone list mismatch";
constexpr const char* kWeightRecordNamesMissingBone = "weight record at %ld names a missing bone";
constexpr const char* kWeightRecordEndsEarly = "weight record at %ld ends early";
constexpr const char* kWeightRecordBone = "weight record at %ld: bone %ld of %ld";
constexpr const char* kWeightRecordPairCountMismatch = "weight record at %ld: pair count mismatch";
constexpr const char* kWeightRecordValuesOutsideFloatArray = "weight record at %ld: values outside the float array";
constexpr const char* kPathRecordOutsideIntArray = "path record at %ld outside the int array";
constexpr const char* kPathRecordPointsOutsideFloatArray = "path record at %ld: points outside the float array";
constexpr const char* kAnimationOffsets = "animation \"%s\": offsets outside the frame arrays";
constexpr const char* kTimelineReason = "animation \"%s\": timeline at %ld: %s";
constexpr const char* kRecordOutsideTimelineArray = "record outside the timeline array";
constexpr const char* kKeyFramesOutsideTimelineArray = "key frames outside the timeline array";
constexpr const char* kTimeScale0 = "time scale 0";
constexpr const char* kFrameRecordOutsideFrameArray = "frame record outside the frame array";
constexpr const char* kKeyFramePositionsOutOrderRange = "key frame positions out of order or range";
constexpr const char* kValuesOutsideFrameFloatArray = "values outside the frame float array";
constexpr const char* kValuesOutsideFrameIntArray = "values outside the frame int array";
constexpr const char* kColourRecordOutsideIntArray = "colour record outside the int array";
constexpr const char* kUnknownTimelineType = "unknown timeline type";
constexpr const char* kActionFrameOutsideFrameArray = "action frame outside the frame array";
constexpr const char* kActionListOutsideFrameArray = "action list outside the frame array";
constexpr const char* kActionIndexOutsideActionList = "action index outside the action list";
constexpr const char* kDrawOrderFrameOutsideFrameArray = "draw order frame outside the frame array";
constexpr const char* kDrawOrderListEverySlot = "draw order does not list every slot";
constexpr const char* kDrawOrderNamesMissingSlot = "draw order names a missing slot";
constexpr const char* kDisplayFrameOutsideFrameArrayIndex = "display frame outside the frame array or index below -1";
constexpr const char* kTweenFrameOutsideFrameArray = "tween frame outside the frame array";
constexpr const char* kUnknownTweenType = "unknown tween type";
constexpr const char* kCurveSamplesOutsideFrameArray = "curve samples outside the frame array";
constexpr const char* kDeformHeaderOutsideFrameIntArray = "deform header outside the frame int array";
constexpr const char* kDeformHeaderCountsOutRange = "deform header counts out of range";
constexpr const char* kSurfaceTimelineWithoutSurfaceBone = "surface timeline without a surface bone";
constexpr const char* kDeformTimelineUnknownMesh = "deform timeline of an unknown mesh";
constexpr const char* kDeformValueCountMatchMesh = "deform value count does not match its mesh";
constexpr const char* kDeformConstantsOutsideFrameFloatArray = "deform constants outside the frame float array";
constexpr const char* kDeformValuesOutsideFrameFloatArray = "deform values outside the frame float array";
constexpr const char* kFrameIndexTablesGrowTooLarge = "the frame index tables grow too large";
// buildFrameIndices compares this with the size the shared table would reach, so tables appended
// earlier for other timelines use up part of the allowance.
constexpr std::size_t kMaxFrameIndices = std::size_t(1) << 24;  // entries of all tables of one data
// Counted in int array elements, not bytes; a colour offset passes only if this many elements
// follow it.
constexpr int kColorRecordSize = 8;
// Elements a deform timeline keeps in the frame int array; checkDeform requires all five before it
// reads the first.
constexpr int kDeformHeaderSize = 5;
// Highest tween code checkFrame accepts. A tween type numbered above QuadInOut is refused as
// unknown until this constant moves with it.
constexpr int kLastTweenType = static_cast<int>(TweenType::QuadInOut);

// Fills up to three numbers into a refusal text. The arguments are passed as long, so the texts
// must use %ld; those a text doesn't mention are ignored by snprintf. Output longer than the
// buffer is cut off, not overrun.
std::string format(const char* text, long a = 0, long b = 0, long c = 0) {
    char buffer[256];
    std::snprintf(buffer, sizeof(buffer), text, a, b, c);
    return buffer;
}

// Arguments are consumed in the fixed order name, number, what, so a text may stop early but can't
// reorder them: kAnimationOffsets uses the name alone, kTimelineReason all three. A very long name
// is truncated, which can also drop the reason after it.
std::string formatNamed(const char* text, const std::string& name, long number = 0, const char* what = "") {
    char buffer[512];
    std::snprintf(buffer, sizeof(buffer), text, name.c_str(), number, what);
    return buffer;
}

// Walks one armature's displays and animations and stops at the first record that breaks a rule.
// The check methods return true on success; on failure they go through refuse(), which stores the
// reason, and the false travels back up to run(). Nothing in the data or the armature is modified.
class Checker {
public:
    Checker(const DragonBonesData& data, const ArmatureData& armature)
        : I(data.intArray),
          F(data.floatArray),
          FI(data.frameIntArray),
          FF(data.frameFloatArray),
          FR(data.frameArray),
          TL(data.timelineArray),
          _armature(armature) {}

    // Displays must come before animations: checkMesh records the deform length of each mesh it
    // accepts, and checkDeform looks those lengths up. In the other order every slot deform
    // timeline would be refused as belonging to an unknown mesh. Null displays are allowed and
    // skipped. The caller's error string is written only on failure.
    bool run(std::string& error) {
        for (const auto& skin : _armature.skins) {
            for (const auto& slot : skin.second->displays) {
                for (const DisplayData* display : slot.second) {
                    if (!display) continue;
                    if (display->type == DisplayType::Mesh) {
                        if (!checkMesh(static_cast<const MeshDisplayData&>(*display))) return fail(error);
                    } else if (display->type == DisplayType::Path) {
                        if (!checkPath(static_cast<const PathDisplayData&>(*display))) return fail(error);
                    }
                }
            }
        }
        for (const auto& entry : _armature.animations) {
            if (!checkAnimation(*entry.second)) return fail(error);
        }
        return true;
    }

private:
    bool fail(std::string& error) {
        error = _error;
        return false;
    }
    // The constant false lets a check store its reason and leave in a single return statement.
    bool refuse(const std::string& reason) {
        _error = reason;
        return false;
    }

    // Element counts: [offset, offset + count) must lie inside an array of `size`.
    static bool inside(std::size_t offset, std::size_t count, std::size_t size) {
        // Written as a subtraction so that offset + count can't wrap around. With size 12, offset
        // 10 and count 5 fail because 5 > 2, while offset 12 and count 0 pass: an empty range may
        // sit at the very end.
        return offset <= size && count <= size - offset;
    }

    // Checks the record from its header outwards: the header must fit before the counts are read,
    // and the counts must be valid before they size the triangle list and the vertex floats. It
    // finishes by noting the deform length that checkDeform needs.
    bool checkMesh(const MeshDisplayData& mesh) {
        const unsigned o = mesh.vertices.offset;
        if (!inside(o, BinaryOffset::MeshVertexIndices, I.size())) return refuse(format(kMeshRecordOutsideIntArray, o));
        // Counts are read as plain signed values so that a negative one can be refused, before the
        // casts to std::size_t below would turn it into a huge number.
        const int n = I[o + BinaryOffset::MeshVertexCount];
        const int t = I[o + BinaryOffset::MeshTriangleCount];
        if (n < 0 || t < 0) return refuse(format(kMeshRecordNegativeCounts, o));
        if (!inside(o + BinaryOffset::MeshVertexIndices, std::size_t(t) * 3, I.size())) {
            return refuse(format(kMeshRecordTrianglesOutsideIntArray, o, t));
        }
        // Offsets, unlike counts, go through offset16, since the array's elements are signed but
        // an offset is used as an unsigned value.
        const unsigned f = offset16(I[o + BinaryOffset::MeshFloatOffset]);
        // Four floats per vertex: a mesh of 3 vertices needs 12 floats starting at f.
        if (!inside(f, std::size_t(n) * 4, F.size())) return refuse(format(kMeshRecordVerticesOutsideFloatArray, o));
        // Three indices per triangle, each naming a vertex of this mesh. For n = 4 the valid
        // values are 0 to 3.
        for (int j = 0; j < t * 3; ++j) {
            const int index = I[o + BinaryOffset::MeshVertexIndices + unsigned(j)];
            if (index < 0 || index >= n) return refuse(format(kMeshRecordTriangleIndexVertices, o, index, n));
        }
        // A stored -1 means the mesh has no weights. The record and the loaded object must agree:
        // either both have no weights, or both point at the same weight record. Otherwise the
        // weight checked below would not be the one the record names.
        const int w = I[o + BinaryOffset::MeshWeightOffset];
        const WeightData* weight = mesh.vertices.weight;
        if ((w == -1) != (weight == nullptr) || (weight && weight->offset != offset16(int16_t(w)))) {
            return refuse(format(kMeshRecordWeightRecordMismatch, o));
        }
        if (weight && !checkWeight(*weight, unsigned(n))) return false;
        // Two values per vertex without weights, two per vertex and bone pair with them. Four
        // vertices bound to 2 bones each give 8 pairs and a length of 16; unweighted they give 8.
        // weight->count can be relied on here because checkWeight has just compared it with the
        // record. Displays that share a mesh record store the same length again.
        _meshDeformCounts[o] = weight ? std::size_t(weight->count) * 2 : std::size_t(n) * 2;
        return true;
    }

    // The record is a header, a list of boneCount bones, then for each vertex a count followed by
    // that many bone indices. The vertex entries vary in length, so their end is known only by
    // walking them in order. vertexCount comes from the mesh record, already known not to be
    // negative.
    bool checkWeight(const WeightData& weight, unsigned vertexCount) {
        const unsigned w = weight.offset;
        if (!inside(w, BinaryOffset::WeigthBoneIndices, I.size()))
            return refuse(format(kWeightRecordOutsideIntArray, w));
        // The count in the record must equal the size of the resolved bone list, because the
        // indices checked further down are positions in that list.
        const int boneCount = I[w + BinaryOffset::WeigthBoneCount];
        if (boneCount < 0 || std::size_t(boneCount) != weight.bones.size() ||
            !inside(w + BinaryOffset::WeigthBoneIndices, std::size_t(boneCount), I.size())) {
            return refuse(format(kWeightRecordBoneListMismatch, w));
        }
        // A null entry stands for a bone that was not resolved, and is refused even if no vertex
        // uses it.
        for (const BoneData* bone : weight.bones) {
            if (!bone) return refuse(format(kWeightRecordNamesMissingBone, w));
        }
        // k is the read cursor, starting just past the bone list; pairs sums the vertex counts.
        std::size_t k = w + BinaryOffset::WeigthBoneIndices + std::size_t(boneCount);
        std::size_t pairs = 0;
        for (unsigned i = 0; i < vertexCount; ++i) {
            if (k >= I.size()) return refuse(format(kWeightRecordEndsEarly, w));
            // With boneCount 2, the elements 2, 0, 1, 1, 0 describe two vertices: the first uses
            // bones 0 and 1, the second bone 0, so pairs ends at 3. A count of 0 is accepted. The
            // bounds check covers the whole index list of the vertex, so the inner loop can
            // advance k without testing it again.
            const int count = I[k++];
            if (count < 0 || !inside(k, std::size_t(count), I.size())) return refuse(format(kWeightRecordEndsEarly, w));
            for (int j = 0; j < count; ++j) {
                const int index = I[k++];
                if (index < 0 || index >= boneCount) return refuse(format(kWeightRecordBone, w, index, boneCount));
            }
            pairs += std::size_t(count);
        }
        // checkMesh derives the deform length from weight.count, so it has to match what the
        // record really holds.
        if (pairs != weight.count) return refuse(format(kWeightRecordPairCountMismatch, w));
        const unsigned v = offset16(I[w + BinaryOffset::WeigthFloatOffset]);
        // Three floats per pair: the 3 pairs of the example above need 9 floats.
        if (!inside(v, pairs * 3, F.size())) return refuse(format(kWeightRecordValuesOutsideFloatArray, w));
        return true;
    }

    // The four header elements are checked before n is read, and each point takes two floats.
    // Nothing is entered in _meshDeformCounts, so a path's offset alone does not make it a valid
    // target for a slot deform timeline.
    bool checkPath(const PathDisplayData& path) {
        const unsigned o = path.vertices.offset;
        if (!inside(o, 4, I.size())) return refuse(format(kPathRecordOutsideIntArray, o));
        const int n = I[o + BinaryOffset::PathVertexCount];
        const unsigned f = offset16(I[o + BinaryOffset::PathFloatOffset]);
        if (n < 0 || !inside(f, std::size_t(n) * 2, F.size()))
            return refuse(format(kPathRecordPointsOutsideFloatArray, o));
        return true;
    }

    // Sets _animation first, since the timeline checks and their refusal texts read it. An offset
    // equal to its array's size is accepted, as for an animation that stores nothing there; any
    // actual read is bounds-checked later.
    bool checkAnimation(const AnimationData& animation) {
        _animation = &animation;
        if (animation.frameIntOffset > FI.size() || animation.frameFloatOffset > FF.size() ||
            animation.frameOffset > FR.size()) {
            return refuse(formatNamed(kAnimationOffsets, animation.name, 0, ""));
        }
        // These two timelines are checked as the kind their place in the animation implies,
        // whatever their own type field says. The grouped timelines below are checked by that
        // field.
        if (animation.actionTimeline && !checkTimeline(*animation.actionTimeline, TimelineType::Action, nullptr))
            return false;
        if (animation.zOrderTimeline && !checkTimeline(*animation.zOrderTimeline, TimelineType::ZOrder, nullptr))
            return false;
        const std::map<std::string, std::vector<TimelineData*>>* groups[] = {
            &animation.boneTimelines, &animation.slotTimelines, &animation.constraintTimelines,
            &animation.animationTimelines, &animation.surfaceTimelines};
        for (const auto* group : groups) {
            for (const auto& entry : *group) {
                // Only the surface group looks up a bone by the entry's name. The pointer stays
                // null for other groups or an unknown name, and checkDeform then refuses a
                // timeline of type Surface.
                const BoneData* surface =
                    group == &animation.surfaceTimelines ? _armature.getBone(entry.first) : nullptr;
                for (const TimelineData* timeline : entry.second) {
                    if (!checkTimeline(*timeline, timeline->type, surface)) return false;
                }
            }
        }
        return true;
    }

    // Needs _animation and _timeline to be set. It returns false, so it can end a condition as
    // "check || refuseTimeline(reason)".
    bool refuseTimeline(const char* what) {
        return refuse(formatNamed(kTimelineReason, _animation->name, long(_timeline), what));
    }

    // Checks in dependency order: the timeline header, the list of frame offsets, each key frame's
    // record, and last the value block, whose size depends on the type and the number of key
    // frames. buildFrameIndices later reads the same arrays without bounds checks and relies on
    // what is established here.
    bool checkTimeline(const TimelineData& timeline, TimelineType type, const BoneData* surface) {
        const AnimationData& animation = *_animation;
        const unsigned t = timeline.offset;
        // Stored before the first possible refusal so the message names this timeline and not the
        // previous one.
        _timeline = t;
        if (!inside(t, BinaryOffset::TimelineFrameOffset, TL.size()))
            return refuseTimeline(kRecordOutsideTimelineArray);
        // One element per key frame follows the header, giving where its frame record starts. A
        // timeline without key frames is refused.
        const unsigned keyFrameCount = TL[t + BinaryOffset::TimelineKeyFrameCount];
        if (keyFrameCount == 0 || !inside(t + BinaryOffset::TimelineFrameOffset, keyFrameCount, TL.size())) {
            return refuseTimeline(kKeyFramesOutsideTimelineArray);
        }
        if (TL[t + BinaryOffset::TimelineScale] == 0) return refuseTimeline(kTimeScale0);
        const std::size_t fio = animation.frameIntOffset, ffo = animation.frameFloatOffset;
        // Relative to the animation's own start in the frame int or frame float array; the type
        // decides which of the two bases is added.
        const std::size_t valueStart = std::size_t(TL[t + BinaryOffset::TimelineFrameValueOffset]);
        int previous = 0;
        for (unsigned k = 0; k < keyFrameCount; ++k) {
            // Frame offsets are relative to the animation: frameOffset 100 and an entry of 12 give
            // the record at 112. The test below covers just the first element, the position;
            // checkFrame tests the rest once the type tells how long the record is.
            const std::size_t r = std::size_t(animation.frameOffset) + TL[t + BinaryOffset::TimelineFrameOffset + k];
            if (r >= FR.size()) return refuseTimeline(kFrameRecordOutsideFrameArray);
            const int position = FR[r + BinaryOffset::FramePosition];
            // The first key frame must be at 0 and positions may repeat but not go back, up to and
            // including frameCount. For frameCount 10, the positions 0, 4, 4, 10 pass, while 0, 6,
            // 4 and 2, 5 fail. The index tables need the start at 0, or the first entries would
            // have no key frame in force.
            if (position < previous || position > int(animation.frameCount) || (k == 0 && position != 0)) {
                return refuseTimeline(kKeyFramePositionsOutOrderRange);
            }
            previous = position;
            if (!checkFrame(type, r)) return false;
        }
        // The value block is contiguous, perFrame elements for each key frame: a BoneAll timeline
        // with 3 key frames needs 18 floats from base + valueStart.
        auto values = [&](std::size_t base, std::size_t arraySize, std::size_t perFrame) {
            return inside(base + valueStart, perFrame * keyFrameCount, arraySize);
        };
        // Action, draw order and display timelines have no value block; their data lies in the
        // frame records that checkFrame has already covered.
        switch (type) {
            case TimelineType::Action:
            case TimelineType::ZOrder:
            case TimelineType::SlotDisplay: return true;
            case TimelineType::BoneAll:
                return values(ffo, FF.size(), 6) || refuseTimeline(kValuesOutsideFrameFloatArray);
            case TimelineType::BoneTranslate:
            case TimelineType::BoneRotate:
            case TimelineType::BoneScale:
                return values(ffo, FF.size(), 2) || refuseTimeline(kValuesOutsideFrameFloatArray);
            case TimelineType::SlotColor:
                if (!values(fio, FI.size(), 1)) return refuseTimeline(kValuesOutsideFrameIntArray);
                for (unsigned k = 0; k < keyFrameCount; ++k) {
                    // The value is not a colour but the offset of a colour record in the int
                    // array, so a second bounds check is needed for every key frame.
                    const unsigned color = offset16(FI[fio + valueStart + k]);
                    if (!inside(color, kColorRecordSize, I.size())) return refuseTimeline(kColourRecordOutsideIntArray);
                }
                return true;
            case TimelineType::IKConstraint:
            case TimelineType::AnimationTime:
            case TimelineType::AnimationWeight:
                return values(fio, FI.size(), 2) || refuseTimeline(kValuesOutsideFrameIntArray);
            case TimelineType::SlotDeform:
            case TimelineType::Surface: return checkDeform(t, keyFrameCount, type, surface);
        }
        // Reached for a type the switch doesn't list, so a new timeline type is refused until its
        // value block is described above.
        return refuseTimeline(kUnknownTimelineType);
    }

    // Expects r to be inside the frame array. The element at r is the position; what follows
    // depends on the type, and its length is checked before it is read.
    bool checkFrame(TimelineType type, std::size_t r) {
        switch (type) {
            case TimelineType::Action: {
                if (!inside(r, 2, FR.size())) return refuseTimeline(kActionFrameOutsideFrameArray);
                // A count follows the position, then that many indices into the armature's action
                // list. A count of 0 is valid.
                const int count = FR[r + 1];
                if (count < 0 || !inside(r + 2, std::size_t(count), FR.size()))
                    return refuseTimeline(kActionListOutsideFrameArray);
                for (int i = 0; i < count; ++i) {
                    const int action = FR[r + 2 + std::size_t(i)];
                    if (action < 0 || std::size_t(action) >= _armature.actions.size())
                        return refuseTimeline(kActionIndexOutsideActionList);
                }
                return true;
            }
            case TimelineType::ZOrder: {
                if (!inside(r, 2, FR.size())) return refuseTimeline(kDrawOrderFrameOutsideFrameArray);
                // The list is either absent (0) or has one entry per slot. With 5 slots, a count
                // of 3 is refused and 5 must be followed by five entries from 0 to 4.
                const int count = FR[r + 1];
                const int slotCount = int(_armature.sortedSlots.size());
                if ((count != 0 && count != slotCount) ||
                    !inside(r + 2, std::size_t(count > 0 ? count : 0), FR.size())) {
                    return refuseTimeline(kDrawOrderListEverySlot);
                }
                for (int i = 0; i < count; ++i) {
                    const int slot = FR[r + 2 + std::size_t(i)];
                    if (slot < 0 || slot >= count) return refuseTimeline(kDrawOrderNamesMissingSlot);
                }
                return true;
            }
            case TimelineType::SlotDisplay:
                // The bounds test must come first, as it guards the read after it. -1 is the
                // lowest display index accepted.
                if (!inside(r, 2, FR.size()) || FR[r + 1] < -1)
                    return refuseTimeline(kDisplayFrameOutsideFrameArrayIndex);
                return true;
            // The remaining types share the tween layout: position, tween type, and for some
            // tweens a third element.
            default: {
                if (!inside(r, 2, FR.size())) return refuseTimeline(kTweenFrameOutsideFrameArray);
                const int tween = FR[r + BinaryOffset::FrameTweenType];
                if (tween < 0 || tween > kLastTweenType) return refuseTimeline(kUnknownTweenType);
                // None and Line need no parameter, so their record may end after two elements,
                // even at the very end of the array. The other tweens must have the third one.
                if (tween == int(TweenType::None) || tween == int(TweenType::Line)) return true;
                if (!inside(r, 3, FR.size())) return refuseTimeline(kTweenFrameOutsideFrameArray);
                if (tween == int(TweenType::Curve)) {
                    // For a curve the third element is the sample count, and the samples follow
                    // it; for the other tweens that get this far, it isn't inspected.
                    const int samples = FR[r + BinaryOffset::FrameTweenEasingOrCurveSampleCount];
                    if (samples < 0 || !inside(r + BinaryOffset::FrameCurveSamples, std::size_t(samples), FR.size())) {
                        return refuseTimeline(kCurveSamplesOutsideFrameArray);
                    }
                }
                return true;
            }
        }
    }

    // A deform vector has count values, of which a run of valueCount starting at valueStart is
    // stored per key frame and the rest once as constants. With count 8, valueStart 2, valueCount
    // 4 and 3 key frames, that takes 4 constants and 12 frame values instead of 24.
    bool checkDeform(unsigned t, unsigned keyFrameCount, TimelineType type, const BoneData* surface) {
        const AnimationData& animation = *_animation;
        // In deform timelines the TimelineFrameValueCount field holds no count: it is the offset
        // of the deform header, relative to the animation's start in the frame int array.
        const std::size_t header =
            std::size_t(animation.frameIntOffset) + TL[t + BinaryOffset::TimelineFrameValueCount];
        if (!inside(header, kDeformHeaderSize, FI.size())) return refuseTimeline(kDeformHeaderOutsideFrameIntArray);
        const unsigned meshOffset = offset16(FI[header + BinaryOffset::DeformVertexOffset]);
        const int count = FI[header + BinaryOffset::DeformCount];
        const int valueCount = FI[header + BinaryOffset::DeformValueCount];
        const int valueStart = FI[header + BinaryOffset::DeformValueOffset];
        const unsigned constant = offset16(FI[header + BinaryOffset::DeformFloatOffset]);
        // The varying run must lie within the vector. This also keeps count - valueCount from
        // going negative in the constants check below.
        if (count < 0 || valueCount < 0 || valueStart < 0 || valueStart + valueCount > count) {
            return refuseTimeline(kDeformHeaderCountsOutRange);
        }
        std::size_t expected = 0;
        if (type == TimelineType::Surface) {
            // The type test has to precede the cast, which is valid only for a surface bone.
            if (!surface || surface->type != BoneType::Surface)
                return refuseTimeline(kSurfaceTimelineWithoutSurfaceBone);
            expected = static_cast<const SurfaceData*>(surface)->vertices.size();
        } else {
            // The lookup succeeds only for mesh records that checkMesh accepted in this armature's
            // skins.
            auto mesh = _meshDeformCounts.find(meshOffset);
            if (mesh == _meshDeformCounts.end()) return refuseTimeline(kDeformTimelineUnknownMesh);
            expected = mesh->second;
        }
        // The stored vector must be exactly as long as its target; a shorter one is refused just
        // like a longer one.
        if (std::size_t(count) != expected) return refuseTimeline(kDeformValueCountMatchMesh);
        const std::size_t ffo = animation.frameFloatOffset;
        if (!inside(ffo + constant, std::size_t(count - valueCount), FF.size()))
            return refuseTimeline(kDeformConstantsOutsideFrameFloatArray);
        const std::size_t valueOffset = ffo + TL[t + BinaryOffset::TimelineFrameValueOffset];
        if (!inside(valueOffset, std::size_t(valueCount) * keyFrameCount, FF.size()))
            return refuseTimeline(kDeformValuesOutsideFrameFloatArray);
        return true;
    }

    // References into the caller's data, not copies, so a Checker must not outlive the data and
    // armature it was built from.
    const std::vector<int16_t>& I;
    const std::vector<float>& F;
    const std::vector<int16_t>& FI;
    const std::vector<float>& FF;
    const std::vector<int16_t>& FR;
    const std::vector<uint16_t>& TL;
    const ArmatureData& _armature;
    const AnimationData* _animation = nullptr;
    // Offset of the timeline being checked, kept for refuseTimeline's message.
    unsigned _timeline = 0;
    std::map<unsigned, std::size_t> _meshDeformCounts;  // mesh record offset -> deform vector length
    std::string _error;
};

// Covers the same timelines as checkAnimation. A group added here must be added there too, or
// buildFrameIndices would read offsets that were not checked.
void forEachTimeline(ArmatureData& armature, const std::function<void(AnimationData&, TimelineData&)>& visit) {
    // The timelines the runtime can reach: those the checker saw.
    for (auto& entry : armature.animations) {
        AnimationData& animation = *entry.second;
        if (animation.actionTimeline) visit(animation, *animation.actionTimeline);
        if (animation.zOrderTimeline) visit(animation, *animation.zOrderTimeline);
        for (auto* group : {&animation.boneTimelines, &animation.slotTimelines, &animation.constraintTimelines,
                            &animation.animationTimelines, &animation.surfaceTimelines}) {
            for (auto& owner : *group) {
                for (TimelineData* timeline : owner.second) visit(animation, *timeline);
            }
        }
    }
}

}  // namespace

// Each call uses a fresh Checker, so mesh records of one armature can't satisfy deform timelines
// of another.
bool checkArmatureLayout(const DragonBonesData& data, const ArmatureData& armature, std::string& error) {
    Checker checker(data, armature);
    return checker.run(error);
}

// Call only after checkArmatureLayout has accepted the armature, because the arrays are indexed
// here without bounds checks. The tables are appended to data.frameIndices, one after another. If
// the limit is hit, the tables built so far and their offsets stay in place and the rest are not
// built.
bool buildFrameIndices(DragonBonesData& data, ArmatureData& armature, std::string& error) {
    bool ok = true;
    forEachTimeline(armature, [&](AnimationData& animation, TimelineData& timeline) {
        // forEachTimeline can't be stopped early, so after a failure the remaining visits do
        // nothing.
        if (!ok) return;
        const std::vector<uint16_t>& TL = data.timelineArray;
        const unsigned keyFrameCount = TL[timeline.offset + BinaryOffset::TimelineKeyFrameCount];
        // With a single key frame there is nothing to look up; -1 marks a timeline without a
        // table.
        if (keyFrameCount <= 1) {
            timeline.frameIndicesOffset = -1;
            return;
        }
        const std::size_t start = data.frameIndices.size();
        // One entry for each position from 0 to frameCount inclusive, hence the + 1: a frameCount
        // of 10 gives 11 entries.
        const std::size_t entries = std::size_t(animation.frameCount) + 1;
        if (start + entries > kMaxFrameIndices) {
            error = kFrameIndexTablesGrowTooLarge;
            ok = false;
            return;
        }
        // The cast can't overflow, as the limit just checked keeps start far below the largest
        // int.
        timeline.frameIndicesOffset = static_cast<int>(start);
        data.frameIndices.resize(start + entries);
        // Entry i: the last key frame whose position is <= i (a zero-length key frame is never in force).
        unsigned k = 0;
        // k only moves forward, since positions never decrease, so the table is filled in one
        // pass. Positions 0, 4, 4, 10 with frameCount 10 give key frame 0 for entries 0 to 3, key
        // frame 2 for 4 to 9 and key frame 3 for entry 10; key frame 1 is stepped over.
        for (std::size_t i = 0; i < entries; ++i) {
            while (k + 1 < keyFrameCount) {
                const std::size_t next = std::size_t(animation.frameOffset) +
                                         TL[timeline.offset + BinaryOffset::TimelineFrameOffset + k + 1];
                if (std::size_t(data.frameArray[next]) > i) break;
                ++k;
            }
            data.frameIndices[start + i] = k;
        }
    });
    return ok;
}

}  // namespace dragonBones

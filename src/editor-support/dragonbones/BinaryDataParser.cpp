// The .dbbin reader.
#include "editor-support/dragonbones/BinaryDataParser.h"

#include "editor-support/dragonbones/AnimationData.h"
#include "editor-support/dragonbones/ArmatureData.h"
#include "editor-support/dragonbones/ConstraintData.h"
#include "editor-support/dragonbones/DisplayData.h"
#include "editor-support/dragonbones/DragonBonesData.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <cmath>
#include <cstring>

namespace dragonBones {

using JValue = rapidjson::Value;

namespace {

constexpr const char* kNotBinary = "Binary skeleton data must begin with the DBDT tag.";
constexpr const char* kShort = "Binary skeleton data of %zu bytes is cut short (%s).";
constexpr const char* kFormat = "Binary skeleton format version %u.%u.%u.%u is not supported (only 0.0.0.1).";
constexpr const char* kHeaderJson = "The binary skeleton's header is not valid JSON (%s at byte %zu).";
constexpr const char* kOffsets = "The binary skeleton's header has no valid \"offset\" list of 12 numbers.";
constexpr const char* kBlock = "The binary skeleton's array %d (%g bytes at %g) does not fit the file.";
constexpr const char* kBadOffset = "The binary skeleton names offset %s = %g, which is not an index.";
constexpr const char* kTimelineType = "Animation \"%s\": timeline type %d does not belong to %s \"%s\".";
constexpr const char* kMeshOffset = "Mesh \"%s\": record offset outside the int array.";
constexpr const char* kWeightedPath = "Path \"%s\": weighted paths are not supported.";
constexpr const char* kFrameCount = "Animation \"%s\": %g frames is more than an animation may have.";
constexpr const char* kAnimationOffsets = "Animation \"%s\": the \"offset\" list is not three indices.";

// Four bytes each, so the JSON header starts at byte 12.
constexpr std::size_t kPreambleSize = 12;  // tag, version, header length
// The header's "offset" list holds a start and a length for each array, hence its 12 numbers.
constexpr int kArrayCount = 6;

// Combining single bytes works at any alignment and on any host byte order: 0x34 0x12 gives
// 0x1234.
uint16_t readU16(const unsigned char* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t readU32(const unsigned char* p) {
    // Each byte is widened to unsigned before its shift, because a top byte of 0x80 or more would
    // not fit a signed int once shifted by 24.
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
float readF32(const unsigned char* p) {
    const uint32_t bits = readU32(p);
    float value;
    // Copying the bits reinterprets them as a float without breaking the aliasing rules that a
    // pointer cast would.
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

const JValue* member(const JValue& object, const char* key) {
    // RapidJSON's `FindMember` requires an object, so any other value is treated as having no such
    // key.
    if (!object.IsObject()) return nullptr;
    auto it = object.FindMember(key);
    return it == object.MemberEnd() ? nullptr : &it->value;
}

// A non-negative whole number that fits 32 bits, or false.
bool asIndex(const JValue& value, unsigned& out) {
    if (!value.IsNumber()) return false;
    const double number = value.GetDouble();
    // The negated comparison also rejects NaN. 7.0 passes, while -1, 3.5 and 4294967296 fail, and
    // `out` is then left untouched. The range has to be checked before the cast, which is
    // undefined for values that do not fit.
    if (!(number >= 0.0) || number > 4294967295.0 || number != std::floor(number)) return false;
    out = static_cast<unsigned>(number);
    return true;
}

}  // namespace

DragonBonesData* BinaryDataParser::parseDragonBonesData(const char* rawData, std::size_t size, float scale) {
    _failed = false;
    if (!isBinary(rawData, size)) {
        _fail(kNotBinary);
        return nullptr;
    }
    if (size > kMaxInputSize) {
        _fail(kShort, size, "too large");
        return nullptr;
    }
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(rawData);
    // This has to precede the reads of bytes 4 to 11 below.
    if (size < kPreambleSize) {
        _fail(kShort, size, "no header length");
        return nullptr;
    }
    if (bytes[4] != 0 || bytes[5] != 0 || bytes[6] != 0 || bytes[7] != kFormatVersion) {
        _fail(kFormat, bytes[4], bytes[5], bytes[6], bytes[7]);
        return nullptr;
    }
    const std::size_t headerLength = readU32(bytes + 8);
    // Comparing with the remaining size avoids an addition that could wrap. The subtraction cannot
    // go below zero because `size` is at least 12 here: a file of 100 bytes allows a header of at
    // most 88.
    if (headerLength > size - kPreambleSize) {
        _fail(kShort, size, "header");
        return nullptr;
    }
    rapidjson::Document header;
    // The iterative parser keeps deeply nested JSON from using up the call stack. Stopping when
    // done accepts extra bytes between the end of the root value and the end of the header. The
    // text has no terminator, so the length is what bounds the read.
    header.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseStopWhenDoneFlag>(rawData + kPreambleSize,
                                                                                     headerLength);
    if (header.HasParseError()) {
        _fail(kHeaderJson, rapidjson::GetParseError_En(header.GetParseError()), header.GetErrorOffset());
        return nullptr;
    }
    _scale = scale;
    // The data object is borrowed before the arrays are read because `_readArrays` fills it
    // directly. If that fails, it goes back to its pool and `_data` is cleared, so no stale
    // pointer remains.
    _data = BaseObject::borrowObject<DragonBonesData>();
    const std::size_t blocksAt = kPreambleSize + headerLength;
    if (!_readArrays(header, bytes + blocksAt, size - blocksAt)) {
        _data->returnToPool();
        _data = nullptr;
        return nullptr;
    }
    // The arrays have to be in place by now, since the mesh and path overrides below look up their
    // records in `intArray`.
    return _parseDataObject(header);
}

bool BinaryDataParser::_readArrays(const JValue& header, const unsigned char* blocks, std::size_t size) {
    const JValue* offsets = member(header, "offset");
    if (!offsets || !offsets->IsArray() || offsets->Size() < kArrayCount * 2) {
        _fail(kOffsets);
        return false;
    }
    // Bytes per element, in the order of the switch below: int, float, frame int, frame float,
    // frame and timeline.
    static const std::size_t kElementSize[kArrayCount] = {2, 4, 2, 4, 2, 2};
    DragonBonesData& data = *_data;
    for (int i = 0; i < kArrayCount; ++i) {
        const JValue& rawStart = (*offsets)[rapidjson::SizeType(i * 2)];
        const JValue& rawLength = (*offsets)[rapidjson::SizeType(i * 2 + 1)];
        unsigned start = 0, length = 0;
        // The start is checked before it is subtracted, so `size - start` cannot wrap. With 100
        // bytes of blocks, a start of 96 and a length of 8 fail because only 4 bytes remain. A
        // length that is not a whole number of elements fails as well.
        if (!asIndex(rawStart, start) || !asIndex(rawLength, length) || length % kElementSize[i] != 0 ||
            std::size_t(start) > size || std::size_t(length) > size - start) {
            // In the message, -1 stands for an entry that is not a number.
            _fail(kBlock, i, rawLength.IsNumber() ? rawLength.GetDouble() : -1.0,
                  rawStart.IsNumber() ? rawStart.GetDouble() : -1.0);
            return false;
        }
        const unsigned char* p = blocks + start;
        const std::size_t count = length / kElementSize[i];
        switch (i) {
            case 0:
                data.intArray.resize(count);
                // The cast restores the sign, so the stored value 0xFFFF becomes -1, which mesh
                // and path records use to say that they have no weights.
                for (std::size_t j = 0; j < count; ++j) data.intArray[j] = int16_t(readU16(p + j * 2));
                break;
            case 1:
                data.floatArray.resize(count);
                for (std::size_t j = 0; j < count; ++j) data.floatArray[j] = readF32(p + j * 4);
                break;
            case 2:
                data.frameIntArray.resize(count);
                for (std::size_t j = 0; j < count; ++j) data.frameIntArray[j] = int16_t(readU16(p + j * 2));
                break;
            case 3:
                data.frameFloatArray.resize(count);
                for (std::size_t j = 0; j < count; ++j) data.frameFloatArray[j] = readF32(p + j * 4);
                break;
            case 4:
                data.frameArray.resize(count);
                for (std::size_t j = 0; j < count; ++j) data.frameArray[j] = int16_t(readU16(p + j * 2));
                break;
            default:
                data.timelineArray.resize(count);
                // Unlike the other 16-bit arrays this one stays unsigned, so its values run from 0
                // to 65535.
                for (std::size_t j = 0; j < count; ++j) data.timelineArray[j] = readU16(p + j * 2);
                break;
        }
    }
    return true;
}

// Returns false in two cases: a missing key sets no failure, a malformed value does. Callers that
// need the key must therefore report its absence themselves, while optional keys can simply be
// skipped.
bool BinaryDataParser::_readOffset(const JValue& raw, const char* key, unsigned& out) {
    const JValue* value = member(raw, key);
    if (!value) return false;
    if (!asIndex(*value, out)) {
        _fail(kBadOffset, key, value->IsNumber() ? value->GetDouble() : -1.0);
        return false;
    }
    return true;
}

void BinaryDataParser::_parseMesh(const JValue& raw, MeshDisplayData& mesh) {
    unsigned offset = 0;
    if (!_readOffset(raw, "offset", offset)) {
        // A malformed offset was already reported by `_readOffset`, so only a missing one gets
        // this message.
        if (!_failed) _fail(kMeshOffset, mesh.name.c_str());
        return;
    }
    const std::vector<int16_t>& I = _data->intArray;
    // The entries up to `MeshVertexIndices` must exist before the weight offset and the vertex
    // count are read. Widening first keeps the sum from wrapping at 32 bits.
    if (std::size_t(offset) + BinaryOffset::MeshVertexIndices > I.size()) {
        _fail(kMeshOffset, mesh.name.c_str());
        return;
    }
    mesh.vertices.offset = offset;
    const int weightOffset = I[offset + BinaryOffset::MeshWeightOffset];
    // -1 marks a mesh without weights, which needs nothing beyond its record offset.
    if (weightOffset != -1) {
        const int vertexCount = I[offset + BinaryOffset::MeshVertexCount];
        // The count is stored as a signed 16-bit value, and a negative one would turn into a huge
        // number in the unsigned cast below.
        if (vertexCount < 0) {
            _fail(kMeshOffset, mesh.name.c_str());
            return;
        }
        _readWeight(offset16(int16_t(weightOffset)), static_cast<unsigned>(vertexCount), &mesh, nullptr);
    }
}

void BinaryDataParser::_parsePath(const JValue& raw, PathDisplayData& path) {
    unsigned offset = 0;
    if (!_readOffset(raw, "offset", offset)) {
        if (!_failed) _fail(kMeshOffset, path.name.c_str());
        return;
    }
    const std::vector<int16_t>& I = _data->intArray;
    // A path record needs four entries, so an offset of 10 requires an array of at least 14.
    if (std::size_t(offset) + 4 > I.size()) {
        _fail(kMeshOffset, path.name.c_str());
        return;
    }
    path.vertices.offset = offset;
    if (I[offset + BinaryOffset::PathWeightOffset] != -1) {
        _fail(kWeightedPath, path.name.c_str());
    }
}

void BinaryDataParser::_parseAnimation(const JValue& raw) {
    ArmatureData* armature = _armature;
    std::string name = getString(raw, "name", "default");
    // A missing name and an empty one both end up as "default".
    if (name.empty()) name = "default";
    // The first animation of a given name wins, and later duplicates are ignored without an error.
    if (armature->getAnimation(name)) return;
    AnimationData* animation = _animation = BaseObject::borrowObject<AnimationData>();
    animation->name = name;
    // Registered before the checks below, so an early return still leaves the animation reachable
    // through its armature.
    armature->addAnimation(animation);
    const double frameCount = getNumber(raw, "duration", 1);
    constexpr double kMaxFrames = 65535.0;
    // Checked before the clamp, so an oversized count is reported instead of being shortened.
    if (frameCount > kMaxFrames) {
        _fail(kFrameCount, name.c_str(), frameCount);
        return;
    }
    // The "duration" key counts frames, and zero or negative values become one frame. The duration
    // in seconds follows from the frame rate: 48 frames at 24 per second give 2.
    animation->frameCount = static_cast<unsigned>(std::max(1, clampToInt(frameCount)));
    animation->playTimes = static_cast<unsigned>(std::max(0, clampToInt(getNumber(raw, "playTimes", 1))));
    animation->duration = float(animation->frameCount) / float(armature->frameRate);
    animation->fadeInTime = toFloat(getNumber(raw, "fadeInTime", 0.0));
    animation->scale = toFloat(getNumber(raw, "scale", 1.0));
    // The list is optional, but once present it must supply three valid indices. They are
    // collected in locals first, so a bad list changes none of the animation's offsets.
    if (const JValue* offsets = member(raw, "offset")) {
        unsigned values[3] = {0, 0, 0};
        if (!offsets->IsArray() || offsets->Size() < 3 || !asIndex((*offsets)[0], values[0]) ||
            !asIndex((*offsets)[1], values[1]) || !asIndex((*offsets)[2], values[2])) {
            _fail(kAnimationOffsets, name.c_str());
            return;
        }
        animation->frameIntOffset = values[0];
        animation->frameFloatOffset = values[1];
        animation->frameOffset = values[2];
    }
    unsigned offset = 0;
    // Both timelines are optional: a missing key leaves the pointer alone, while a malformed one
    // sets `_failed` and ends the parse two lines below.
    if (_readOffset(raw, "action", offset)) animation->actionTimeline = _addTimeline(TimelineType::Action, offset);
    if (_readOffset(raw, "zOrder", offset)) animation->zOrderTimeline = _addTimeline(TimelineType::ZOrder, offset);
    if (_failed) return;

    enum Owner { OwnerBone, OwnerSlot, OwnerConstraint, OwnerAnimation, OwnerSurface };
    // Ties each header key to the kind of object its entries name and to the inclusive range of
    // timeline types allowed there. The range check is what makes the later cast to `TimelineType`
    // acceptable, so a new type needs its range extended here.
    static const struct {
        const char* key;
        Owner owner;
        int firstType;
        int lastType;
    } kGroups[] = {{"bone", OwnerBone, 10, 13},
                   {"slot", OwnerSlot, 20, 22},
                   {"constraint", OwnerConstraint, 30, 30},
                   {"animation", OwnerAnimation, 40, 41},
                   {"surface", OwnerSurface, 50, 50}};
    for (const auto& group : kGroups) {
        const JValue* owners = member(raw, group.key);
        if (!owners || !owners->IsObject()) continue;
        for (auto it = owners->MemberBegin(); it != owners->MemberEnd(); ++it) {
            const std::string ownerName(it->name.GetString(), it->name.GetStringLength());
            const JValue& pairs = it->value;
            BoneData* bone = nullptr;
            SlotData* slot = nullptr;
            ConstraintData* constraint = nullptr;
            // Names that the armature does not know are skipped, not treated as errors. Inside
            // this switch, `continue` moves on to the next owner.
            switch (group.owner) {
                case OwnerBone:
                    bone = armature->getBone(ownerName);
                    if (!bone) continue;
                    break;
                case OwnerSurface:
                    bone = armature->getBone(ownerName);
                    // Surfaces are looked up among the bones, so the type must be checked as well.
                    // A plain bone listed under "surface" is skipped.
                    if (!bone || bone->type != BoneType::Surface) continue;
                    break;
                case OwnerSlot:
                    slot = armature->getSlot(ownerName);
                    if (!slot) continue;
                    break;
                case OwnerConstraint:
                    constraint = armature->getConstraint(ownerName);
                    if (!constraint) continue;
                    break;
                // Nothing is looked up for this group: the name itself is handed to
                // `addAnimationTimeline`.
                case OwnerAnimation: break;
            }
            if (!pairs.IsArray()) continue;
            // The list alternates type and offset, so [11, 40, 12, 96] yields two timelines.
            // Writing the test as `i + 1 <` ignores an unpaired last entry and avoids an unsigned
            // underflow on an empty list.
            for (rapidjson::SizeType i = 0; i + 1 < pairs.Size(); i += 2) {
                unsigned type = 0, timelineOffset = 0;
                // A type above the signed range turns negative in the cast on common platforms and
                // so fails the lower bound.
                if (!asIndex(pairs[i], type) || !asIndex(pairs[i + 1], timelineOffset) || int(type) < group.firstType ||
                    int(type) > group.lastType) {
                    _fail(kTimelineType, name.c_str(), pairs[i].IsNumber() ? clampToInt(pairs[i].GetDouble()) : -1,
                          group.key, ownerName.c_str());
                    return;
                }
                TimelineData* timeline = _addTimeline(static_cast<TimelineType>(type), timelineOffset);
                switch (group.owner) {
                    case OwnerBone: animation->addBoneTimeline(bone, timeline); break;
                    case OwnerSurface: animation->addSurfaceTimeline(bone, timeline); break;
                    case OwnerSlot: animation->addSlotTimeline(slot, timeline); break;
                    case OwnerConstraint: animation->addConstraintTimeline(constraint, timeline); break;
                    case OwnerAnimation: animation->addAnimationTimeline(ownerName, timeline); break;
                }
            }
        }
    }
    _animation = nullptr;
}

}  // namespace dragonBones

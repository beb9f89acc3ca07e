// The skeleton and atlas JSON reader. Skeleton JSON becomes data records plus the
// binary layout arrays (meshes, weights, timelines, frames, values), exactly as a
// .dbbin file would hold them. This file reads the records; the animation
// timelines are encoded in JSONDataParserTimelines.cpp.
#include "editor-support/dragonbones/JSONDataParser.h"

#include "editor-support/dragonbones/AnimationData.h"
#include "editor-support/dragonbones/ArmatureData.h"
#include "editor-support/dragonbones/ConstraintData.h"
#include "editor-support/dragonbones/DisplayData.h"
#include "editor-support/dragonbones/DragonBonesData.h"
#include "editor-support/dragonbones/JSONReaderSupport.h"
#include "editor-support/dragonbones/LayoutCheck.h"
#include "editor-support/dragonbones/TextureAtlasData.h"
#include "editor-support/dragonbones/UserData.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace dragonBones {

using namespace jsonreader;

namespace {

// Refusal reasons (one log line each).
constexpr const char* kBadJson = "Skeleton data is not valid JSON (%s at byte %zu).";
constexpr const char* kBadAtlasJson = "Texture atlas data is not valid JSON (%s at byte %zu).";
constexpr const char* kNotObject = "%s must be a JSON object.";
constexpr const char* kTooLarge = "Data of %zu bytes is larger than the %zu bytes a skeleton may have.";
constexpr const char* kVersion = "Skeleton data version \"%s\" (compatible \"%s\") is not supported.";
constexpr const char* kGlobal = "Skeleton data with global transforms (isGlobal) is not supported.";
constexpr const char* kUnknownParent = "Armature \"%s\": bone \"%s\" has an unknown parent \"%s\".";
constexpr const char* kSlotParent = "Armature \"%s\": slot \"%s\" hangs on an unknown bone \"%s\".";
constexpr const char* kSharedMesh = "Armature \"%s\": shared mesh \"%s\" not found in skin \"%s\".";
constexpr const char* kPathConstraint = "Armature \"%s\": path constraints are not supported.";
constexpr const char* kWeightedPath = "Armature \"%s\": weighted path \"%s\" is not supported.";
constexpr const char* kMeshUvs = "Mesh \"%s\": %u uv values for %u vertices.";
constexpr const char* kWeightBone = "Mesh \"%s\": weight bone %d is not in the mesh's bone pose list.";
constexpr const char* kWeightShort = "Mesh \"%s\": the weight list ends early.";
constexpr const char* kSurfaceSize = "Armature \"%s\": surface \"%s\" grid of %u x %u segments is too large.";
constexpr const char* kBoneType = "Armature \"%s\": bone \"%s\" has an unknown type.";
constexpr const char* kDropIK = "Armature \"%s\": IK constraint \"%s\" names a missing bone and is dropped.";
constexpr const char* kArmatureRefused = "Armature \"%s\" is refused.";
constexpr const char* kArmatureLayout = "Armature \"%s\": %s";
constexpr const char* kWeightRecord = "Mesh \"%s\": weight record outside the int array.";
constexpr const char* kWeightBoneList = "Mesh \"%s\": weight bone list outside the int array.";
constexpr const char* kWeightBoneIndex = "Mesh \"%s\": weight bone index %d is not a bone of the armature.";
constexpr const char* kWeightEntry = "Mesh \"%s\": weight entry names bone %d of %d.";
constexpr const char* kWeightValues = "Mesh \"%s\": weight values outside the float array.";

// Compared as whole text with both version fields in _parseDataObject: a file of version "5.6" is
// read only if its compatible version is one of these.
constexpr const char* kSupportedVersions[] = {"4.0", "4.5", "5.0", "5.5"};
constexpr unsigned kDefaultFrameRate = 24;
// Counts grid points, not segments: a surface of 10 x 10 segments has 11 x 11 = 121 points and so
// 242 floats.
constexpr std::size_t kMaxSurfacePoints = 65536;

std::string numberToText(double value) {
    char buffer[32];
    if (std::fabs(value) < 1e15 && value == std::floor(value)) {
        std::snprintf(buffer, sizeof(buffer), "%.0f", value);
    } else {
        std::snprintf(buffer, sizeof(buffer), "%.17g", value);
    }
    return buffer;
}

// Arrays and objects have no text form here and give an empty string.
std::string valueToString(const JValue& value) {
    if (value.IsString()) return std::string(value.GetString(), value.GetStringLength());
    if (value.IsNull()) return "null";
    if (value.IsBool()) return value.GetBool() ? "true" : "false";
    if (value.IsNumber()) return numberToText(value.GetDouble());
    return std::string();
}

// Only the first argument is lowered, so the second must already be lower case; an upper case
// letter in one of the name tables below would make that entry unreachable. The lengths are
// compared first, which keeps the loop inside both strings.
bool iequals(const std::string& a, const char* b) {
    const std::size_t length = std::strlen(b);
    if (a.size() != length) return false;
    for (std::size_t i = 0; i < length; ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
    }
    return true;
}

// An enumeration by name (case-insensitive) or by number.
int getEnum(const JValue& object, const char* key, const char* const* names, const int* values, std::size_t count,
            int defaultValue) {
    // An absent key or an unknown name gives the default, but a number is passed on without a look
    // at the table. Callers therefore have to expect values outside the enumeration: _parseBone
    // refuses them, and _parseDisplay returns no display.
    const JValue* value = member(object, key);
    if (!value) return defaultValue;
    if (value->IsString()) {
        const std::string text(value->GetString(), value->GetStringLength());
        for (std::size_t i = 0; i < count; ++i) {
            if (iequals(text, names[i])) return values[i];
        }
        return defaultValue;
    }
    return clampToInt(valueToNumber(*value, defaultValue));
}

// Names and values of these tables pair up by index, and the values repeat the numbers of the
// enumerations in DragonBonesCommon.h. A new entry has to go into both arrays at the same place,
// with its name in lower case for iequals.
constexpr const char* kArmatureTypeNames[] = {"armature", "movieclip", "stage"};
constexpr int kArmatureTypeValues[] = {0, 1, 2};
constexpr const char* kBoneTypeNames[] = {"bone", "surface"};
constexpr int kBoneTypeValues[] = {0, 1};
constexpr const char* kDisplayTypeNames[] = {"image", "armature", "mesh", "boundingbox", "path"};
constexpr int kDisplayTypeValues[] = {0, 1, 2, 3, 4};
constexpr const char* kBoundingBoxTypeNames[] = {"rectangle", "ellipse", "polygon"};
constexpr int kBoundingBoxTypeValues[] = {0, 1, 2};
constexpr const char* kActionTypeNames[] = {"play", "frame", "sound"};
// Not consecutive, so the index of a name can't stand in for its value: "frame" is at index 1 but
// means 10.
constexpr int kActionTypeValues[] = {0, 10, 11};
constexpr const char* kBlendModeNames[] = {"normal",   "add",       "alpha",  "darken",  "difference",
                                           "erase",    "hardlight", "invert", "layer",   "lighten",
                                           "multiply", "overlay",   "screen", "subtract"};
constexpr int kBlendModeValues[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};

// Expands to three arguments of getEnum. The count is taken from the values, so a names array with
// fewer entries would be read past its end, and both have to be real arrays rather than pointers
// for sizeof to work.
#define ENUM_TABLE(NAMES, VALUES) NAMES, VALUES, sizeof(VALUES) / sizeof(VALUES[0])

// Reads six numbers in the order a, b, c, d, tx, ty from the given start. Places beyond the end of
// the list become 0, not the identity's value, so a list of four numbers gives a matrix without
// translation and an empty one gives all zeros.
Matrix matrixFrom(const JValue& list, rapidjson::SizeType start) {
    Matrix m;
    float* fields[6] = {&m.a, &m.b, &m.c, &m.d, &m.tx, &m.ty};
    for (rapidjson::SizeType i = 0; i < 6; ++i) {
        *fields[i] = start + i < list.Size() ? toFloat(valueToNumber(list[start + i], 0.0)) : 0.0f;
    }
    return m;
}

}  // namespace

// The size is tested before the comparison, so input shorter than the four-byte mark is not read
// past its end and simply counts as not binary.
bool DataParser::isBinary(const char* rawData, std::size_t size) {
    return rawData && size >= 4 && std::memcmp(rawData, "DBDT", 4) == 0;
}

// ------------------------------------------------------------- coercion

double JSONDataParser::getNumber(const JValue& object, const char* key, double defaultValue) {
    const JValue* value = member(object, key);
    if (!value) return defaultValue;
    return valueToNumber(*value, defaultValue);
}

// Text is compared exactly: "false" and "0" are false, but "False" is true because the case
// differs. Of the remaining kinds, a number is false only at zero, null is false whatever the
// default, and arrays and objects are true. The default applies only when the key is not found.
bool JSONDataParser::getBoolean(const JValue& object, const char* key, bool defaultValue) {
    const JValue* value = member(object, key);
    if (!value) return defaultValue;
    if (value->IsString()) {
        static const char* const kFalse[] = {"0", "NaN", "", "false", "null", "undefined"};
        for (const char* text : kFalse) {
            if (std::strcmp(value->GetString(), text) == 0) return false;
        }
        return true;
    }
    if (value->IsBool()) return value->GetBool();
    if (value->IsNumber()) return value->GetDouble() != 0.0;
    if (value->IsNull()) return false;
    return true;
}

// The default stands in only for a key that is not found. A value of another kind is turned into
// text by valueToString, so bones and slots named by numbers can still be looked up by name.
std::string JSONDataParser::getString(const JValue& object, const char* key, const std::string& defaultValue) {
    const JValue* value = member(object, key);
    if (!value) return defaultValue;
    return valueToString(*value);
}

// Keeps the first failure only: later calls return at once, so one refused file writes one error
// line, the one nearest the cause. It doesn't stop the parse itself; callers return after it, and
// the loops test _failed before their next record.
void JSONDataParser::_fail(const char* format, ...) {
    if (_failed) return;
    _failed = true;
    va_list args;
    va_start(args, format);
    // Longer messages are cut to fit, which matters because names from the file go into them.
    char buffer[512];
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    // The finished text is passed as an argument, not as the format, so a percent sign in a bone
    // name is not read as a conversion.
    logMessage(LogLevel::Error, "%s", buffer);
}

// The limit itself is still allowed. On false the parse has already failed and the caller must
// return before it stores the value, since a narrowing cast would change it.
bool JSONDataParser::_checkIndex(std::size_t value, std::size_t limit, const char* what) {
    if (value <= limit) return true;
    _fail(kLimit, what, value, limit);
    return false;
}

// ------------------------------------------------------------- top level

DragonBonesData* JSONDataParser::parseDragonBonesData(const char* rawData, std::size_t size, float scale) {
    // Cleared for each parse, because _fail stays silent and the loops stop early while it is set.
    _failed = false;
    if (!rawData) {
        _fail(kNotObject, "Skeleton data");
        return nullptr;
    }
    if (size > kMaxInputSize) {
        _fail(kTooLarge, size, kMaxInputSize);
        return nullptr;
    }
    rapidjson::Document document;
    // The iterative flag keeps deeply nested input from using up the call stack, and the stop flag
    // ends the parse after the root value, so bytes behind it are ignored. Passing the size means
    // that the text needs no terminating zero.
    document.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseStopWhenDoneFlag>(rawData, size);
    if (document.HasParseError()) {
        _fail(kBadJson, rapidjson::GetParseError_En(document.GetParseError()), document.GetErrorOffset());
        return nullptr;
    }
    // Set before the records are read, since the armature, bone and display readers multiply
    // lengths by it as they go.
    _scale = scale;
    DragonBonesData* data = _parseDataObject(document);
    return data;
}

DragonBonesData* JSONDataParser::_parseDataObject(const JValue& raw) {
    // Used for refusals before any armature is read. It gives back a _data that was already set
    // when the call began and clears the pointer, so the next parse doesn't fill a returned
    // object.
    auto refuse = [this]() -> DragonBonesData* {
        if (_data) _data->returnToPool();
        _data = nullptr;
        return nullptr;
    };
    if (!raw.IsObject()) {
        _fail(kNotObject, "Skeleton data");
        return refuse();
    }
    const std::string version = getString(raw, "version", "");
    const std::string compatibleVersion = getString(raw, "compatibleVersion", "");
    bool supported = false;
    for (const char* known : kSupportedVersions) {
        // Either field may match, so a newer version is accepted when it declares itself
        // compatible with a listed one.
        if (version == known || compatibleVersion == known) supported = true;
    }
    if (!supported) {
        _fail(kVersion, version.c_str(), compatibleVersion.c_str());
        return refuse();
    }
    if (getBoolean(raw, "isGlobal", false)) {
        _fail(kGlobal);
        return refuse();
    }
    // A _data that is already set is filled in place; otherwise one is borrowed here, after the
    // version and transform checks, so a refused file doesn't take one from the pool.
    DragonBonesData* data = _data;
    if (!data) data = _data = BaseObject::borrowObject<DragonBonesData>();
    data->version = version;
    data->name = getString(raw, "name", "");
    const int frameRate = getInt(raw, "frameRate", kDefaultFrameRate);
    // Zero and negative rates fall back to 24, which keeps the unsigned cast from turning -1 into
    // a huge rate.
    data->frameRate = frameRate > 0 ? static_cast<unsigned>(frameRate) : kDefaultFrameRate;
    _defaultColorOffset = -1;

    if (const JValue* armatures = arrayMember(raw, "armature")) {
        for (const JValue& rawArmature : armatures->GetArray()) {
            if (_failed) break;
            if (!rawArmature.IsObject()) {
                _fail(kNotObject, "An armature");
                break;
            }
            _parseArmature(rawArmature);
        }
    }
    if (!_failed) {
        // Pad to even counts, as a writer does for 4-byte aligned blocks.
        if (data->intArray.size() % 2) data->intArray.push_back(0);
        if (data->frameIntArray.size() % 2) data->frameIntArray.push_back(0);
        if (data->frameArray.size() % 2) data->frameArray.push_back(0);
        if (data->timelineArray.size() % 2) data->timelineArray.push_back(0);
        const std::string stage = getString(raw, "stage", "");
        data->stage = stage.empty() ? nullptr : data->getArmature(stage);
        // Reached when the file names no stage and also when it names an armature that isn't
        // there: the first armature read then becomes the stage. Without armatures the stage stays
        // null.
        if (!data->stage && !data->armatureNames.empty()) data->stage = data->getArmature(data->armatureNames[0]);
    }
    // The working state is dropped on success and on failure alike, since these lists point into
    // the data that is about to be handed out or returned to the pool. The local pointer is what
    // the code below goes on with.
    _data = nullptr;
    _armature = nullptr;
    _animation = nullptr;
    _rawBones.clear();
    _meshBinds.clear();
    _sharedMeshes.clear();
    _actionFrames.clear();
    if (_failed) {
        // Returns the armatures read so far as well, because the data clears its map through
        // onClear. This is why the readers add each armature, bone and skin to its owner before
        // filling it and can then just return on failure.
        data->returnToPool();
        return nullptr;
    }
    return data;
}

// ------------------------------------------------------------- armature

void JSONDataParser::_parseArmature(const JValue& raw) {
    const std::string name = getString(raw, "name", "");
    // The first armature of a name is kept and later ones are skipped with a warning; the file is
    // still accepted.
    if (_data->getArmature(name)) {
        logMessage(LogLevel::Warning, kDuplicate, name.c_str(), "armature", name.c_str());
        return;
    }
    ArmatureData* armature = _armature = BaseObject::borrowObject<ArmatureData>();
    armature->name = name;
    _data->addArmature(armature);  // owned by the data from here on
    // An armature without a rate of its own takes the one of the data, which is already positive
    // here.
    const int frameRate = getInt(raw, "frameRate", static_cast<int>(_data->frameRate));
    armature->frameRate = frameRate > 0 ? static_cast<unsigned>(frameRate) : kDefaultFrameRate;
    armature->type =
        static_cast<ArmatureType>(getEnum(raw, "type", ENUM_TABLE(kArmatureTypeNames, kArmatureTypeValues), 0));
    armature->scale = _scale;
    if (const JValue* aabb = member(raw, "aabb")) {
        armature->aabb.x = getFloat(*aabb, "x", 0.0f) * _scale;
        armature->aabb.y = getFloat(*aabb, "y", 0.0f) * _scale;
        armature->aabb.width = getFloat(*aabb, "width", 0.0f) * _scale;
        armature->aabb.height = getFloat(*aabb, "height", 0.0f) * _scale;
    }
    // These lists belong to a single armature: weights name bones by their position in its own
    // bone list, so entries left from the previous armature would resolve to the wrong bones.
    _rawBones.clear();
    _meshBinds.clear();
    _sharedMeshes.clear();

    // Bones are created in one pass and linked to parents in a second, because a child may name a
    // parent that the first pass has not reached yet.
    if (const JValue* bones = arrayMember(raw, "bone")) {
        for (const JValue& rawBone : bones->GetArray()) {
            if (_failed) return;
            _parseBone(rawBone);
        }
    }
    // Parents may come after their children in the file.
    if (const JValue* bones = arrayMember(raw, "bone")) {
        for (const JValue& rawBone : bones->GetArray()) {
            const std::string parentName = getString(rawBone, "parent", "");
            if (parentName.empty()) continue;
            // Looked up by name rather than by position, because records with a repeated name
            // created no bone in the first pass.
            BoneData* bone = armature->getBone(getString(rawBone, "name", ""));
            BoneData* parent = armature->getBone(parentName);
            if (!parent) {
                _fail(kUnknownParent, armature->name.c_str(), bone ? bone->name.c_str() : "", parentName.c_str());
                return;
            }
            // A bone that already has its parent keeps it, so a second record of the same name
            // can't move it to another one.
            if (bone && !bone->parent) bone->parent = parent;
        }
    }
    // Read after the parents are linked, because _parseIKConstraint looks at the parent of the
    // bone to decide between one and two bones.
    if (const JValue* iks = arrayMember(raw, "ik")) {
        for (const JValue& rawIK : iks->GetArray()) _parseIKConstraint(rawIK);
    }
    // Needs the parents set above. A false result refuses the whole file, not just this armature.
    if (!armature->sortBones()) {
        _fail(kArmatureRefused, armature->name.c_str());
        return;
    }
    if (const JValue* slots = arrayMember(raw, "slot")) {
        // Counts records, so the draw order follows the file. A skipped duplicate still uses up
        // its number: with the second of three records dropped, the other two get 0 and 2.
        int zOrder = 0;
        for (const JValue& rawSlot : slots->GetArray()) {
            if (_failed) return;
            _parseSlot(rawSlot, zOrder++);
        }
    }
    // Skins come after the slots, since _parseSkin ignores display lists of slots that the
    // armature doesn't have.
    if (const JValue* skins = arrayMember(raw, "skin")) {
        for (const JValue& rawSkin : skins->GetArray()) {
            if (_failed) return;
            _parseSkin(rawSkin);
        }
    }
    if (const JValue* paths = arrayMember(raw, "path")) {
        // An empty list is accepted, so files that write the key without entries still load.
        if (paths->Size() > 0) {
            _fail(kPathConstraint, armature->name.c_str());
            return;
        }
    }
    // Waits until all skins are read, because a mesh may share from a skin that comes later in the
    // file.
    _linkSharedMeshes();
    if (_failed) return;
    if (const JValue* slots = arrayMember(raw, "slot")) _attachSlotActions(*slots);

    if (const JValue* animations = arrayMember(raw, "animation")) {
        for (const JValue& rawAnimation : animations->GetArray()) {
            if (_failed) return;
            if (!rawAnimation.IsObject()) continue;
            _parseAnimation(rawAnimation);
        }
    }
    if (_failed) return;
    // Read after the animations, because a play action is resolved to its animation right here. If
    // several name a known animation, the last one sets the default; an unknown name leaves the
    // default as it was.
    if (const JValue* defaultActions = member(raw, "defaultActions")) {
        std::vector<ActionData*> actions;
        _parseActions(*defaultActions, ActionType::Play, nullptr, nullptr, actions);
        for (ActionData* action : actions) {
            armature->addAction(action, true);
            if (action->type == ActionType::Play) {
                AnimationData* animation = armature->getAnimation(action->name);
                if (animation) armature->defaultAnimation = animation;
            }
        }
    }
    if (const JValue* actions = member(raw, "actions")) {
        std::vector<ActionData*> list;
        _parseActions(*actions, ActionType::Play, nullptr, nullptr, list);
        // The flag tells these apart from the default actions above, for which it is true.
        for (ActionData* action : list) armature->addAction(action, false);
    }
    if (_failed) return;
    std::string error;
    // The frame index tables are built only after the layout check has passed, as the second call
    // is not made when the first fails. Both write their reason into the same text, and the line
    // below logs the one that applied.
    if (!checkArmatureLayout(*_data, *armature, error) || !buildFrameIndices(*_data, *armature, error)) {
        _fail(kArmatureLayout, armature->name.c_str(), error.c_str());
    }
}

// Accepts two notations for the angles, in degrees. Rotate and skew are taken as they are and win
// if both notations occur; skX and skY are converted. Only the position is multiplied by the
// scale, as the scale factors have no length unit.
void JSONDataParser::_parseTransform(const JValue& raw, Transform& transform, float scale) {
    transform.x = getFloat(raw, "x", 0.0f) * scale;
    transform.y = getFloat(raw, "y", 0.0f) * scale;
    if (member(raw, "rotate") || member(raw, "skew")) {
        transform.rotation = Transform::normalizeRadian(getFloat(raw, "rotate", 0.0f) * DEG_RAD);
        transform.skew = Transform::normalizeRadian(getFloat(raw, "skew", 0.0f) * DEG_RAD);
    } else if (member(raw, "skX") || member(raw, "skY")) {
        // Here skY is the rotation and the skew is what skX adds to it: skX 30 and skY 10 give a
        // rotation of 10 degrees and a skew of 20, both stored in radians. The rotation has to be
        // set first, because the next line subtracts it.
        transform.rotation = Transform::normalizeRadian(getFloat(raw, "skY", 0.0f) * DEG_RAD);
        transform.skew = Transform::normalizeRadian(getFloat(raw, "skX", 0.0f) * DEG_RAD) - transform.rotation;
    } else {
        transform.rotation = 0.0f;
        transform.skew = 0.0f;
    }
    transform.scaleX = getFloat(raw, "scX", 1.0f);
    transform.scaleY = getFloat(raw, "scY", 1.0f);
}

// Multipliers come as percentages and are stored as fractions, so 50 becomes 0.5; offsets are
// taken over unchanged.
void JSONDataParser::_parseColor(const JValue& raw, ColorTransform& color) {
    color.alphaMultiplier = getFloat(raw, "aM", kPercent) * 0.01f;
    color.redMultiplier = getFloat(raw, "rM", kPercent) * 0.01f;
    color.greenMultiplier = getFloat(raw, "gM", kPercent) * 0.01f;
    color.blueMultiplier = getFloat(raw, "bM", kPercent) * 0.01f;
    color.alphaOffset = getInt(raw, "aO", 0);
    color.redOffset = getInt(raw, "rO", 0);
    color.greenOffset = getInt(raw, "gO", 0);
    color.blueOffset = getInt(raw, "bO", 0);
}

void JSONDataParser::_parseBone(const JValue& raw) {
    ArmatureData* armature = _armature;
    const std::string name = getString(raw, "name", "");
    if (armature->getBone(name)) {
        logMessage(LogLevel::Warning, kDuplicate, armature->name.c_str(), "bone", name.c_str());
        return;
    }
    const int type = getEnum(raw, "type", ENUM_TABLE(kBoneTypeNames, kBoneTypeValues), 0);
    BoneData* bone = nullptr;
    if (type == static_cast<int>(BoneType::Bone)) {
        bone = BaseObject::borrowObject<BoneData>();
    } else if (type == static_cast<int>(BoneType::Surface)) {
        // The borrowed class decides which fields exist, and the cast to SurfaceData further down
        // relies on it.
        SurfaceData* surface = BaseObject::borrowObject<SurfaceData>();
        bone = surface;
    } else {
        _fail(kBoneType, armature->name.c_str(), name.c_str());
        return;
    }
    bone->name = name;
    // Adding comes right after naming, because the armature finds bones by name, and before the
    // surface check, so that a refused grid still has an owner to return the bone.
    armature->addBone(bone);  // owned by the armature from here on
    // Keeps the bones in the order they were read. _readWeight resolves raw bone indices through
    // this list, since the armature sorts its own bones afterwards.
    _rawBones.push_back(bone);
    bone->inheritTranslation = getBoolean(raw, "inheritTranslation", true);
    bone->inheritRotation = getBoolean(raw, "inheritRotation", true);
    bone->inheritScale = getBoolean(raw, "inheritScale", true);
    bone->inheritReflection = getBoolean(raw, "inheritReflection", true);
    bone->length = getFloat(raw, "length", 0.0f) * _scale;
    if (const JValue* transform = member(raw, "transform")) {
        _parseTransform(*transform, bone->transform, _scale);
    }
    if (bone->type == BoneType::Surface) {
        SurfaceData* surface = static_cast<SurfaceData*>(bone);
        const int segmentX = getInt(raw, "segmentX", 0), segmentY = getInt(raw, "segmentY", 0);
        // A negative segment count is mapped to one point more than the limit, so the single check
        // below refuses it along with grids that are too large.
        const std::size_t points = segmentX >= 0 && segmentY >= 0
                                       ? (std::size_t(segmentX) + 1) * (std::size_t(segmentY) + 1)
                                       : kMaxSurfacePoints + 1;
        if (points > kMaxSurfacePoints) {
            _fail(kSurfaceSize, armature->name.c_str(), name.c_str(), unsigned(segmentX), unsigned(segmentY));
            return;
        }
        surface->segmentX = static_cast<unsigned>(segmentX);
        surface->segmentY = static_cast<unsigned>(segmentY);
        // Two floats per point, all set first: a vertex list that is too short leaves the
        // remaining points at zero, and surplus numbers are ignored.
        surface->vertices.assign(points * 2, 0.0f);
        if (const JValue* vertices = arrayMember(raw, "vertices")) {
            const std::size_t count = std::min<std::size_t>(vertices->Size(), points * 2);
            for (std::size_t i = 0; i < count; ++i) {
                surface->vertices[i] = toFloat(valueToNumber((*vertices)[rapidjson::SizeType(i)], 0.0)) * _scale;
            }
        }
    }
}

void JSONDataParser::_parseIKConstraint(const JValue& raw) {
    ArmatureData* armature = _armature;
    const std::string name = getString(raw, "name", "");
    BoneData* bone = armature->getBone(getString(raw, "bone", ""));
    BoneData* target = armature->getBone(getString(raw, "target", ""));
    // An incomplete constraint costs only itself: the armature loads without it, unlike a missing
    // parent, which refuses the file.
    if (!bone || !target) {
        logMessage(LogLevel::Warning, kDropIK, armature->name.c_str(), name.c_str());
        return;
    }
    if (armature->getConstraint(name)) {
        logMessage(LogLevel::Warning, kDuplicate, armature->name.c_str(), "constraint", name.c_str());
        return;
    }
    IKConstraintData* constraint = BaseObject::borrowObject<IKConstraintData>();
    constraint->name = name;
    constraint->scaleEnabled = getBoolean(raw, "scale", false);
    constraint->bendPositive = getBoolean(raw, "bendPositive", true);
    constraint->weight = getFloat(raw, "weight", 1.0f);
    constraint->target = target;
    const int chain = getInt(raw, "chain", 0);
    // With a chain the constraint bends two bones: for a forearm whose parent is the upper arm,
    // the root is the upper arm and the bone is the forearm. Without a chain, or for a bone that
    // has no parent, the named bone becomes the root and works alone.
    if (chain > 0 && bone->parent) {
        constraint->root = bone->parent;
        constraint->bone = bone;
    } else {
        constraint->root = bone;
        constraint->bone = nullptr;
    }
    // Taken before the constraint is added, so the first one gets 0.
    constraint->order = static_cast<int>(armature->sortedConstraints.size());
    armature->addConstraint(constraint);
}

void JSONDataParser::_parseSlot(const JValue& raw, int zOrder) {
    ArmatureData* armature = _armature;
    const std::string name = getString(raw, "name", "");
    if (armature->getSlot(name)) {
        logMessage(LogLevel::Warning, kDuplicate, armature->name.c_str(), "slot", name.c_str());
        return;
    }
    const std::string parentName = getString(raw, "parent", "");
    BoneData* parent = armature->getBone(parentName);
    // Checked before the slot is borrowed, so a refusal leaves no slot without an owner.
    if (!parent) {
        _fail(kSlotParent, armature->name.c_str(), name.c_str(), parentName.c_str());
        return;
    }
    SlotData* slot = BaseObject::borrowObject<SlotData>();
    slot->name = name;
    slot->parent = parent;
    slot->zOrder = zOrder;
    slot->displayIndex = getInt(raw, "displayIndex", 0);
    slot->blendMode =
        static_cast<BlendMode>(getEnum(raw, "blendMode", ENUM_TABLE(kBlendModeNames, kBlendModeValues), 0));
    // Only a slot with a color in the file gets a color object of its own, and _setOwnedColor
    // hands it over to the slot. The other slots keep the color they have from the pool.
    if (const JValue* color = member(raw, "color")) {
        ColorTransform* value = SlotData::createColor();
        _parseColor(*color, *value);
        slot->_setOwnedColor(value);
    }
    armature->addSlot(slot);
}

void JSONDataParser::_parseSkin(const JValue& raw) {
    ArmatureData* armature = _armature;
    std::string name = getString(raw, "name", "default");
    if (name.empty()) name = "default";
    if (armature->getSkin(name)) {
        logMessage(LogLevel::Warning, kDuplicate, armature->name.c_str(), "skin", name.c_str());
        return;
    }
    SkinData* skin = BaseObject::borrowObject<SkinData>();
    skin->name = name;
    // Added before its displays are read, so that a failure in the middle still leaves the skin
    // and its finished displays with an owner.
    armature->addSkin(skin);
    const JValue* slots = arrayMember(raw, "slot");
    if (!slots) return;
    for (const JValue& rawSlot : slots->GetArray()) {
        const std::string slotName = getString(rawSlot, "name", "");
        // Display lists for slots the armature doesn't have are skipped without a message.
        if (!armature->getSlot(slotName)) continue;
        // Creates the list even if the record has no displays. A second record for the same slot
        // appends to the list, which moves its displays to higher positions.
        std::vector<DisplayData*>& list = skin->displays[slotName];
        const JValue* displays = arrayMember(rawSlot, "display");
        if (!displays) continue;
        for (const JValue& rawDisplay : displays->GetArray()) {
            if (_failed) return;
            // A null (or non-object) entry keeps its position with nothing shown.
            DisplayData* display = rawDisplay.IsObject() && rawDisplay.MemberCount() > 0
                                       ? _parseDisplay(rawDisplay, *skin, slotName)
                                       : nullptr;
            if (display) display->parent = skin;
            // Null is stored as well, because a slot picks its display by position: in a list of
            // image, null, image, index 2 has to stay the second image. A display whose parse
            // failed is also stored, so the skin returns it with the rest.
            list.push_back(display);
        }
    }
}

DisplayData* JSONDataParser::_parseDisplay(const JValue& raw, SkinData& skin, const std::string& slotName) {
    const std::string name = getString(raw, "name", "");
    std::string path = getString(raw, "path", "");
    // The path falls back to the name, so files that write a path only where it differs still get
    // one.
    if (path.empty()) path = name;
    const int type = getEnum(raw, "type", ENUM_TABLE(kDisplayTypeNames, kDisplayTypeValues), 0);
    DisplayData* display = nullptr;
    switch (static_cast<DisplayType>(type)) {
        case DisplayType::Image: {
            ImageDisplayData* image = BaseObject::borrowObject<ImageDisplayData>();
            // Without a pivot the image is centered at 0.5, 0.5. Once a pivot is given, a missing
            // coordinate counts as 0: a pivot with only y = 1 becomes 0, 1.
            if (const JValue* pivot = member(raw, "pivot")) {
                image->pivot.x = getFloat(*pivot, "x", 0.0f);
                image->pivot.y = getFloat(*pivot, "y", 0.0f);
            } else {
                image->pivot.x = 0.5f;
                image->pivot.y = 0.5f;
            }
            display = image;
            break;
        }
        case DisplayType::Armature: {
            ArmatureDisplayData* armatureDisplay = BaseObject::borrowObject<ArmatureDisplayData>();
            armatureDisplay->inheritAnimation = true;
            if (const JValue* actions = member(raw, "actions")) {
                _parseActions(*actions, ActionType::Play, nullptr, nullptr, armatureDisplay->actions);
            }
            display = armatureDisplay;
            break;
        }
        case DisplayType::Mesh: {
            MeshDisplayData* mesh = BaseObject::borrowObject<MeshDisplayData>();
            // Set ahead of the common assignment below because the messages of _parseMesh name the
            // mesh.
            mesh->name = name;
            mesh->vertices.inheritDeform = getBoolean(raw, "inheritDeform", true);
            // The offset of the mesh only has a meaning together with the arrays of this data.
            mesh->vertices.data = _data;
            display = mesh;
            display->parent = &skin;
            if (member(raw, "share")) {
                std::string shareSkin = getString(raw, "skin", "default");
                if (shareSkin.empty()) shareSkin = "default";
                // Queued rather than resolved, since the source may not have been read yet. Until
                // _linkSharedMeshes runs, the mesh has no record of its own in the arrays.
                _sharedMeshes.push_back({mesh, getString(raw, "share", ""), shareSkin});
            } else {
                _parseMesh(raw, *mesh);
            }
            break;
        }
        case DisplayType::BoundingBox: {
            BoundingBoxDisplayData* box = BaseObject::borrowObject<BoundingBoxDisplayData>();
            display = box;
            _parseBoundingBox(raw, *display);
            break;
        }
        case DisplayType::Path: {
            PathDisplayData* pathDisplay = BaseObject::borrowObject<PathDisplayData>();
            pathDisplay->name = name;
            pathDisplay->closed = getBoolean(raw, "closed", false);
            pathDisplay->constantSpeed = getBoolean(raw, "constantSpeed", false);
            pathDisplay->vertices.data = _data;
            if (const JValue* lengths = arrayMember(raw, "lengths")) {
                for (const JValue& length : lengths->GetArray()) {
                    // Stored as in the file, without the scale.
                    pathDisplay->curveLengths.push_back(toFloat(valueToNumber(length, 0.0)));
                }
            }
            display = pathDisplay;
            display->parent = &skin;
            _parsePath(raw, *pathDisplay);
            break;
        }
        default:
            // An unknown display type shows nothing.
            return nullptr;
    }
    display->name = name;
    display->path = path;
    if (const JValue* transform = member(raw, "transform")) _parseTransform(*transform, display->transform, _scale);
    (void)slotName;
    return display;
}

void JSONDataParser::_parseBoundingBox(const JValue& raw, DisplayData& display) {
    BoundingBoxDisplayData& box = static_cast<BoundingBoxDisplayData&>(display);
    const int subType = getEnum(raw, "subType", ENUM_TABLE(kBoundingBoxTypeNames, kBoundingBoxTypeValues), 0);
    BoundingBoxData* data = nullptr;
    if (subType == static_cast<int>(BoundingBoxType::Ellipse)) {
        data = BaseObject::borrowObject<EllipseBoundingBoxData>();
    } else if (subType == static_cast<int>(BoundingBoxType::Polygon)) {
        PolygonBoundingBoxData* polygon = BaseObject::borrowObject<PolygonBoundingBoxData>();
        if (const JValue* vertices = arrayMember(raw, "vertices")) {
            // Drops a lone last number: seven values give three points.
            const std::size_t count = vertices->Size() / 2 * 2;
            float minX = 0.0f, minY = 0.0f, maxX = 0.0f, maxY = 0.0f;
            for (std::size_t i = 0; i < count; i += 2) {
                const float x = toFloat(valueToNumber((*vertices)[rapidjson::SizeType(i)], 0.0)) * _scale;
                const float y = toFloat(valueToNumber((*vertices)[rapidjson::SizeType(i + 1)], 0.0)) * _scale;
                polygon->vertices.push_back(x);
                polygon->vertices.push_back(y);
                // The first point sets all four bounds. Starting from the zeros alone would
                // stretch the box of a polygon that doesn't reach the origin: the points 10, 20
                // and 30, 5 must give x 10, y 5, width 20 and height 15.
                if (i == 0 || x < minX) minX = x;
                if (i == 0 || x > maxX) maxX = x;
                if (i == 0 || y < minY) minY = y;
                if (i == 0 || y > maxY) maxY = y;
            }
            polygon->x = minX;
            polygon->y = minY;
            polygon->width = maxX - minX;
            polygon->height = maxY - minY;
        }
        data = polygon;
    } else {
        // Rectangle is also the result for a sub type number that is not known.
        data = BaseObject::borrowObject<RectangleBoundingBoxData>();
    }
    data->color = static_cast<unsigned>(getNumber(raw, "color", 0) >= 0 ? clampToInt(getNumber(raw, "color", 0)) : 0);
    // A polygon has its size from its vertices by now, and reading width and height here would
    // overwrite it.
    if (data->type != BoundingBoxType::Polygon) {
        // Not scaled, as stored files expect.
        data->width = getFloat(raw, "width", 0.0f);
        data->height = getFloat(raw, "height", 0.0f);
    }
    box.boundingBox = data;
}

// Appends one record to the int array: vertex count, triangle count, float offset, weight offset,
// then three indices per triangle. The float array gets the vertices followed by the uvs. Four
// vertices and two triangles take 10 ints and 16 floats; starting at float 100, the vertices fill
// 100 to 107 and the uvs 108 to 115. Weighted meshes append a second record.
void JSONDataParser::_parseMesh(const JValue& raw, MeshDisplayData& mesh) {
    DragonBonesData& data = *_data;
    const JValue* vertices = arrayMember(raw, "vertices");
    const JValue* uvs = arrayMember(raw, "uvs");
    const JValue* triangles = arrayMember(raw, "triangles");
    const std::size_t vertexCount = vertices ? vertices->Size() / 2 : 0;
    const std::size_t triangleCount = triangles ? triangles->Size() / 3 : 0;
    const std::size_t uvCount = uvs ? uvs->Size() : 0;
    // Surplus uv values are ignored, but too few would make the copy loop below read past the
    // list.
    if (uvCount < vertexCount * 2) {
        _fail(kMeshUvs, mesh.name.c_str(), unsigned(uvCount), unsigned(vertexCount));
        return;
    }
    const std::size_t meshOffset = data.intArray.size();
    const std::size_t floatOffset = data.floatArray.size();
    // All limits are tested before the first push, so a refused mesh leaves the arrays as they
    // were. Counts are read back as signed values, while offsets use the whole 16 bits: 40000 is
    // stored as -25536 and offset16 turns it back into 40000.
    if (!_checkIndex(vertexCount, kMaxInt16, "Mesh vertex count") ||
        !_checkIndex(triangleCount, kMaxInt16, "Mesh triangle count") ||
        !_checkIndex(floatOffset, kMax16, "Mesh float offset") || !_checkIndex(meshOffset, kMax16, "Mesh offset")) {
        return;
    }
    mesh.vertices.offset = static_cast<unsigned>(meshOffset);
    data.intArray.push_back(static_cast<int16_t>(vertexCount));
    data.intArray.push_back(static_cast<int16_t>(triangleCount));
    data.intArray.push_back(static_cast<int16_t>(floatOffset));
    // Stands for "no weights" until the weight record's offset replaces it further down.
    data.intArray.push_back(-1);
    for (std::size_t i = 0; i < triangleCount * 3; ++i) {
        data.intArray.push_back(toInt16(clampToInt(valueToNumber((*triangles)[rapidjson::SizeType(i)], 0.0))));
    }
    for (std::size_t i = 0; i < vertexCount * 2; ++i) {
        // Kept unscaled, like the uvs; the armature carries the scale separately.
        data.floatArray.push_back(toFloat(valueToNumber((*vertices)[rapidjson::SizeType(i)], 0.0)));
    }
    for (std::size_t i = 0; i < vertexCount * 2; ++i) {
        data.floatArray.push_back(toFloat(valueToNumber((*uvs)[rapidjson::SizeType(i)], 0.0)));
    }
    const JValue* weights = arrayMember(raw, "weights");
    if (!weights) return;

    // Weighted: per (vertex, bone) pair the vertex in that bone's bind space.
    MeshBind& bind = _meshBinds[&mesh];
    const JValue* slotPose = arrayMember(raw, "slotPose");
    // A missing slot pose counts as the identity, so the vertices are then taken to be in armature
    // space already.
    bind.slotPose = slotPose ? matrixFrom(*slotPose, 0) : Matrix();
    const JValue* bonePose = arrayMember(raw, "bonePose");
    // Seven numbers per bone: its raw index and the six values of its pose, so 14 numbers describe
    // two bones. An incomplete last group is dropped.
    const std::size_t boneCount = bonePose ? bonePose->Size() / 7 : 0;
    std::vector<int> rawIndices;
    for (std::size_t i = 0; i < boneCount; ++i) {
        rawIndices.push_back(clampToInt(valueToNumber((*bonePose)[rapidjson::SizeType(i * 7)], 0.0)));
        Matrix pose = matrixFrom(*bonePose, rapidjson::SizeType(i * 7 + 1));
        // Stays parallel to rawIndices: the position found there selects the inverse pose here. A
        // pose that can't be inverted becomes the identity.
        bind.inverseBonePoses.push_back(pose.invert());
    }
    // Both offsets are taken before the pushes below. The weight record is the bone count, the
    // float offset, the raw bone indices, then for each vertex a pair count and that many
    // positions in the bone list. Its floats are weight, x and y per pair.
    const std::size_t weightOffset = data.intArray.size();
    const std::size_t weightFloatOffset = data.floatArray.size();
    // 65535 would read back as "no weights" (-1).
    if (!_checkIndex(weightOffset, kMax16 - 1, "Weight offset") ||
        !_checkIndex(weightFloatOffset, kMax16, "Weight float offset") ||
        !_checkIndex(boneCount, kMaxInt16, "Weight bone count")) {
        return;
    }
    // Replaces the -1 written above; the mesh offset was noted before the pushes, so it still
    // finds the header.
    data.intArray[meshOffset + BinaryOffset::MeshWeightOffset] = static_cast<int16_t>(weightOffset);
    data.intArray.push_back(static_cast<int16_t>(boneCount));
    data.intArray.push_back(static_cast<int16_t>(weightFloatOffset));
    for (int rawIndex : rawIndices) data.intArray.push_back(toInt16(rawIndex));
    // Reads the list as a pair count per vertex followed by raw bone index and weight for each
    // pair. With the bones 3 and 5 in the pose list, the entry 2, 3, 0.75, 5, 0.25 appends the
    // ints 2, 0, 1 and six floats, each weight followed by its point.
    rapidjson::SizeType k = 0;
    Point slotPoint, bonePoint;
    for (std::size_t i = 0; i < vertexCount; ++i) {
        if (k >= weights->Size()) {
            _fail(kWeightShort, mesh.name.c_str());
            return;
        }
        const int pairCount = clampToInt(valueToNumber((*weights)[k++], 0.0));
        // The cursor already stands behind the count, so the rest of the list must hold two
        // numbers per pair. With this test passed, the reads in the inner loop stay inside the
        // list.
        if (pairCount < 0 || std::size_t(pairCount) * 2 > weights->Size() - k || pairCount > int(kMaxInt16)) {
            _fail(kWeightShort, mesh.name.c_str());
            return;
        }
        data.intArray.push_back(static_cast<int16_t>(pairCount));
        // Two steps: the slot pose takes the vertex from the slot to the armature, then the
        // inverse pose of each bone takes it into that bone's space. The first result is the same
        // for all pairs, so it is computed once per vertex.
        bind.slotPose.transformPoint(data.floatArray[floatOffset + i * 2], data.floatArray[floatOffset + i * 2 + 1],
                                     slotPoint);
        for (int j = 0; j < pairCount; ++j) {
            const int rawIndex = clampToInt(valueToNumber((*weights)[k++], 0.0));
            const float weight = toFloat(valueToNumber((*weights)[k++], 0.0));
            // The file names the bone by its raw index, but the record stores its position in the
            // bone list, so the value is translated here.
            auto found = std::find(rawIndices.begin(), rawIndices.end(), rawIndex);
            if (found == rawIndices.end()) {
                _fail(kWeightBone, mesh.name.c_str(), rawIndex);
                return;
            }
            const std::size_t listIndex = std::size_t(found - rawIndices.begin());
            data.intArray.push_back(static_cast<int16_t>(listIndex));
            bind.inverseBonePoses[listIndex].transformPoint(slotPoint.x, slotPoint.y, bonePoint);
            data.floatArray.push_back(weight);
            data.floatArray.push_back(bonePoint.x);
            data.floatArray.push_back(bonePoint.y);
        }
    }
    // Reads the finished record back to build the weight data with its bone pointers, checking it
    // on the way.
    _readWeight(static_cast<unsigned>(weightOffset), static_cast<unsigned>(vertexCount), &mesh, nullptr);
}

bool JSONDataParser::_readWeight(unsigned offset, unsigned vertexCount, MeshDisplayData* mesh, PathDisplayData* path) {
    // Walks a weight record (bounds-checked) and resolves its bone list by raw index.
    const std::vector<int16_t>& I = _data->intArray;
    // Just one of the two displays is given; without a mesh the path must not be null.
    const char* name = mesh ? mesh->name.c_str() : path->name.c_str();
    // The two header elements must lie inside the array before they are read, and the bone list is
    // tested the same way once its length is known.
    if (std::size_t(offset) + BinaryOffset::WeigthBoneIndices > I.size()) {
        _fail(kWeightRecord, name);
        return false;
    }
    const int boneCount = I[offset + BinaryOffset::WeigthBoneCount];
    if (boneCount < 0 || std::size_t(offset) + BinaryOffset::WeigthBoneIndices + boneCount > I.size()) {
        _fail(kWeightBoneList, name);
        return false;
    }
    WeightData* weight = BaseObject::borrowObject<WeightData>();
    VerticesData& vertices = mesh ? mesh->vertices : path->vertices;
    // Attached before the bones are checked, so that the early returns below leave it with the
    // display instead of losing it.
    vertices.weight = weight;  // owned by the display from here on
    weight->offset = offset;
    for (int i = 0; i < boneCount; ++i) {
        const int rawIndex = I[offset + BinaryOffset::WeigthBoneIndices + i];
        if (rawIndex < 0 || std::size_t(rawIndex) >= _rawBones.size()) {
            _fail(kWeightBoneIndex, name, rawIndex);
            return false;
        }
        weight->addBone(_rawBones[std::size_t(rawIndex)]);
    }
    // Skips the header and the bone list: a record at 10 with two bones has its first pair count
    // at 14.
    std::size_t k = std::size_t(offset) + BinaryOffset::WeigthBoneIndices + std::size_t(boneCount);
    std::size_t pairs = 0;
    for (unsigned i = 0; i < vertexCount; ++i) {
        if (k >= I.size()) {
            _fail(kWeightShort, name);
            return false;
        }
        const int count = I[k++];
        if (count < 0 || k + std::size_t(count) > I.size()) {
            _fail(kWeightShort, name);
            return false;
        }
        for (int j = 0; j < count; ++j) {
            const int index = I[k++];
            // Entries are positions in this record's bone list, not raw bone indices, so the
            // number of listed bones is the bound.
            if (index < 0 || index >= boneCount) {
                _fail(kWeightEntry, name, index, boneCount);
                return false;
            }
        }
        pairs += std::size_t(count);
    }
    const unsigned floatOffset = offset16(I[offset + BinaryOffset::WeigthFloatOffset]);
    // Three floats per pair: five pairs starting at float 100 need an array of at least 115.
    if (std::size_t(floatOffset) + pairs * 3 > _data->floatArray.size()) {
        _fail(kWeightValues, name);
        return false;
    }
    // The total over all vertices, written only after the whole record has passed.
    weight->count = static_cast<unsigned>(pairs);
    return true;
}

// Writes the same four-element header as a mesh, with 0 in the second place and -1 for "no
// weights", and only coordinates in the float array: three vertices add 4 ints and 6 floats.
void JSONDataParser::_parsePath(const JValue& raw, PathDisplayData& path) {
    DragonBonesData& data = *_data;
    // Even an empty weights entry refuses the file, because only the presence of the key is
    // tested.
    if (member(raw, "weights")) {
        _fail(kWeightedPath, _armature->name.c_str(), path.name.c_str());
        return;
    }
    const JValue* vertices = arrayMember(raw, "vertices");
    const std::size_t vertexCount = vertices ? vertices->Size() / 2 : 0;
    const std::size_t offset = data.intArray.size();
    const std::size_t floatOffset = data.floatArray.size();
    if (!_checkIndex(vertexCount, kMaxInt16, "Path vertex count") ||
        !_checkIndex(floatOffset, kMax16, "Path float offset")) {
        return;
    }
    path.vertices.offset = static_cast<unsigned>(offset);
    data.intArray.push_back(static_cast<int16_t>(vertexCount));
    data.intArray.push_back(0);
    data.intArray.push_back(static_cast<int16_t>(floatOffset));
    data.intArray.push_back(-1);
    for (std::size_t i = 0; i < vertexCount * 2; ++i) {
        data.floatArray.push_back(toFloat(valueToNumber((*vertices)[rapidjson::SizeType(i)], 0.0)));
    }
}

void JSONDataParser::_linkSharedMeshes() {
    for (const SharedMesh& shared : _sharedMeshes) {
        MeshDisplayData* source = nullptr;
        if (SkinData* skin = _armature->getSkin(shared.skin)) {
            for (const auto& entry : skin->displays) {
                for (DisplayData* display : entry.second) {
                    // Accepts only a mesh with data of its own. The flag rules out meshes already
                    // linked by this loop, and the search through the queue those still waiting,
                    // so the result doesn't depend on the order of the queue. A mesh that names
                    // another sharing mesh therefore fails.
                    if (display && display->type == DisplayType::Mesh && display->name == shared.share &&
                        !static_cast<MeshDisplayData*>(display)->vertices.isShared &&
                        std::find_if(_sharedMeshes.begin(), _sharedMeshes.end(),
                                     [&](const SharedMesh& s) { return s.mesh == display; }) == _sharedMeshes.end()) {
                        source = static_cast<MeshDisplayData*>(display);
                        break;
                    }
                }
                if (source) break;
            }
        }
        if (!source) {
            _fail(kSharedMesh, _armature->name.c_str(), shared.share.c_str(), shared.skin.c_str());
            return;
        }
        shared.mesh->vertices.shareFrom(source->vertices);
        // The bind poses are kept outside the display and have to be copied separately; a source
        // without weights has none.
        auto bind = _meshBinds.find(source);
        if (bind != _meshBinds.end()) _meshBinds[shared.mesh] = bind->second;
    }
}

void JSONDataParser::_attachSlotActions(const JValue& rawSlots) {
    // 4.5 data: a slot's Play actions go to the armature display it shows at setup.
    SkinData* skin = _armature->defaultSkin;
    if (!skin) return;
    for (const JValue& rawSlot : rawSlots.GetArray()) {
        const JValue* actions = member(rawSlot, "actions");
        if (!actions) continue;
        SlotData* slot = _armature->getSlot(getString(rawSlot, "name", ""));
        if (!slot) continue;
        const std::vector<DisplayData*>* displays = skin->getDisplays(slot->name);
        // Skips slots that show nothing at setup, which includes a negative display index as well
        // as one beyond the list.
        if (!displays || slot->displayIndex < 0 || std::size_t(slot->displayIndex) >= displays->size()) continue;
        DisplayData* display = (*displays)[std::size_t(slot->displayIndex)];
        if (!display || display->type != DisplayType::Armature) continue;
        ArmatureDisplayData* armatureDisplay = static_cast<ArmatureDisplayData*>(display);
        // Actions written on the display itself take precedence over those of the slot.
        if (!armatureDisplay->actions.empty()) continue;
        _parseActions(*actions, ActionType::Play, nullptr, nullptr, armatureDisplay->actions);
    }
}

// ------------------------------------------------------------- actions

UserData* JSONDataParser::_parseUserData(const JValue& raw) {
    const JValue* ints = arrayMember(raw, "ints");
    const JValue* floats = arrayMember(raw, "floats");
    const JValue* strings = arrayMember(raw, "strings");
    // Without one of the three lists there is no user data, and the action's data stays null. An
    // empty list is enough to create an object.
    if (!ints && !floats && !strings) return nullptr;
    UserData* data = BaseObject::borrowObject<UserData>();
    if (ints) {
        for (const JValue& value : ints->GetArray()) data->addInt(clampToInt(valueToNumber(value, 0.0)));
    }
    if (floats) {
        for (const JValue& value : floats->GetArray()) data->addFloat(toFloat(valueToNumber(value, 0.0)));
    }
    if (strings) {
        for (const JValue& value : strings->GetArray()) data->addString(valueToString(value));
    }
    return data;
}

// Appends to the list and leaves ownership of the new actions to the caller. A plain string is
// short for one action of the default type, an array may hold several, and other values give none.
// The bone and slot passed in serve actions that don't name their own.
void JSONDataParser::_parseActions(const JValue& raw, ActionType defaultType, const BoneData* bone,
                                   const SlotData* slot, std::vector<ActionData*>& out) {
    if (raw.IsString()) {
        ActionData* action = BaseObject::borrowObject<ActionData>();
        action->type = defaultType;
        action->name = std::string(raw.GetString(), raw.GetStringLength());
        action->bone = bone;
        action->slot = slot;
        out.push_back(action);
        return;
    }
    if (!raw.IsArray()) return;
    for (const JValue& rawAction : raw.GetArray()) {
        if (!rawAction.IsObject()) continue;
        ActionData* action = BaseObject::borrowObject<ActionData>();
        // This key means play whatever the default type is, and a type written beside it is not
        // read.
        if (member(rawAction, "gotoAndPlay")) {
            action->type = ActionType::Play;
            action->name = getString(rawAction, "gotoAndPlay", "");
        } else {
            action->type = static_cast<ActionType>(getEnum(
                rawAction, "type", ENUM_TABLE(kActionTypeNames, kActionTypeValues), static_cast<int>(defaultType)));
            action->name = getString(rawAction, "name", "");
        }
        // A key in the action replaces the bone passed in even if its name is unknown; the
        // fallback serves only actions without the key.
        action->bone = member(rawAction, "bone") ? _armature->getBone(getString(rawAction, "bone", "")) : bone;
        action->slot = member(rawAction, "slot") ? _armature->getSlot(getString(rawAction, "slot", "")) : slot;
        action->data = _parseUserData(rawAction);
        out.push_back(action);
    }
}

// Adds the actions of one key frame to the armature and notes their indices under the frame's
// position. The table order is also the order within a frame: events and sounds come before play
// actions written under the singular key. A file may use both singular and plural keys.
void JSONDataParser::_mergeFrameActions(const JValue& raw, unsigned position, const BoneData* bone,
                                        const SlotData* slot) {
    static const struct {
        const char* key;
        ActionType type;
    } kKeys[] = {{"event", ActionType::Frame},
                 {"sound", ActionType::Sound},
                 {"action", ActionType::Play},
                 {"events", ActionType::Frame},
                 {"actions", ActionType::Play}};
    for (const auto& entry : kKeys) {
        const JValue* value = member(raw, entry.key);
        if (!value) continue;
        std::vector<ActionData*> actions;
        _parseActions(*value, entry.type, bone, slot, actions);
        // Noted before the additions, so the loop at the end covers just the new actions: with
        // four present and two added, it records 4 and 5.
        const std::size_t first = _armature->actions.size();
        for (ActionData* action : actions) _armature->addAction(action, false);
        // The list starts with an empty frame at 0, so positions before the first action still
        // have a frame to fall into.
        if (_actionFrames.empty()) _actionFrames.push_back({0, {}});
        std::size_t i = 0;
        while (i < _actionFrames.size() && _actionFrames[i].position < position) ++i;
        // Positions stay ascending and unique. With frames at 0 and 10, position 5 is inserted
        // between them, while position 10 adds its actions to the frame that is there.
        if (i == _actionFrames.size() || _actionFrames[i].position != position) {
            _actionFrames.insert(_actionFrames.begin() + std::ptrdiff_t(i), ActionFrame{position, {}});
        }
        for (std::size_t a = first; a < _armature->actions.size(); ++a) {
            _actionFrames[i].actions.push_back(static_cast<unsigned>(a));
        }
    }
}

// ------------------------------------------------------------- atlas

bool JSONDataParser::parseTextureAtlasData(const char* rawData, std::size_t size, TextureAtlasData& atlas,
                                           float scale) {
    // The failing returns all come before the first write to the atlas, so on false it is as the
    // caller passed it.
    _failed = false;
    if (!rawData || size > kMaxInputSize) {
        _fail(kNotObject, "Texture atlas data");
        return false;
    }
    rapidjson::Document document;
    document.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseStopWhenDoneFlag>(rawData, size);
    if (document.HasParseError()) {
        _fail(kBadAtlasJson, rapidjson::GetParseError_En(document.GetParseError()), document.GetErrorOffset());
        return false;
    }
    if (!document.IsObject()) {
        _fail(kNotObject, "Texture atlas data");
        return false;
    }
    // Negative sizes become 0 before the cast, which would otherwise turn them into very large
    // ones.
    atlas.width = static_cast<unsigned>(std::max(0, getInt(document, "width", 0)));
    atlas.height = static_cast<unsigned>(std::max(0, getInt(document, "height", 0)));
    atlas.name = getString(document, "name", "");
    atlas.imagePath = getString(document, "imagePath", "");
    // A scale of 1 leaves the choice to the file, and the reciprocal is stored: a file scale of
    // 0.5 gives 2. Zero, negative and non-finite values give 1. Another scale from the caller is
    // used directly and the file's value is ignored.
    if (scale == 1.0f) {
        const float fileScale = getFloat(document, "scale", 1.0f);
        atlas.scale = fileScale > 0.0f && std::isfinite(fileScale) ? 1.0f / fileScale : 1.0f;
    } else {
        atlas.scale = scale;
    }
    if (const JValue* regions = arrayMember(document, "SubTexture")) {
        for (const JValue& raw : regions->GetArray()) {
            if (!raw.IsObject()) continue;
            const std::string name = getString(raw, "name", "");
            // Tested before a texture is created, so a repeated name doesn't leave one without an
            // owner.
            if (atlas.getTexture(name)) continue;  // the first region of a name wins
            TextureData* texture = atlas.createTexture();
            texture->name = name;
            texture->rotated = getBoolean(raw, "rotated", false);
            texture->region.x = getFloat(raw, "x", 0.0f);
            texture->region.y = getFloat(raw, "y", 0.0f);
            texture->region.width = getFloat(raw, "width", 0.0f);
            texture->region.height = getFloat(raw, "height", 0.0f);
            const float frameWidth = getFloat(raw, "frameWidth", -1.0f);
            const float frameHeight = getFloat(raw, "frameHeight", -1.0f);
            // Both sizes default to -1, so a region without frame fields, or with only one of
            // them, gets no frame. The frame offsets are read only once the size is valid.
            if (frameWidth > 0.0f && frameHeight > 0.0f) {
                Rectangle frame;
                frame.x = getFloat(raw, "frameX", 0.0f);
                frame.y = getFloat(raw, "frameY", 0.0f);
                frame.width = frameWidth;
                frame.height = frameHeight;
                texture->setOwnFrame(frame);
            }
            texture->parent = &atlas;
            atlas.addTexture(texture);
        }
    }
    return true;
}

}  // namespace dragonBones

// Spine 3.8 JSON reader over a rapidjson DOM whose memory comes from the runtime's
// extension. Order of work: skeleton, bones, slots, constraints, skins, linked meshes,
// events, animations (read in SkeletonJsonAnimations.cpp). One thread at a time.
#include "editor-support/spine/SkeletonJson.h"

#include "editor-support/spine/Animation.h"
#include "editor-support/spine/AtlasAttachmentLoader.h"
#include "editor-support/spine/AttachmentTimeline.h"
#include "editor-support/spine/BoneData.h"
#include "editor-support/spine/BoundingBoxAttachment.h"
#include "editor-support/spine/ClippingAttachment.h"
#include "editor-support/spine/ColorTimeline.h"
#include "editor-support/spine/DeformTimeline.h"
#include "editor-support/spine/DrawOrderTimeline.h"
#include "editor-support/spine/EventData.h"
#include "editor-support/spine/EventTimeline.h"
#include "editor-support/spine/IkConstraintData.h"
#include "editor-support/spine/IkConstraintTimeline.h"
#include "editor-support/spine/MeshAttachment.h"
#include "editor-support/spine/PathAttachment.h"
#include "editor-support/spine/PathConstraintData.h"
#include "editor-support/spine/PathConstraintMixTimeline.h"
#include "editor-support/spine/PathConstraintPositionTimeline.h"
#include "editor-support/spine/PathConstraintSpacingTimeline.h"
#include "editor-support/spine/PointAttachment.h"
#include "editor-support/spine/RegionAttachment.h"
#include "editor-support/spine/RotateTimeline.h"
#include "editor-support/spine/ScaleTimeline.h"
#include "editor-support/spine/ShearTimeline.h"
#include "editor-support/spine/SkeletonData.h"
#include "editor-support/spine/SkeletonJsonReader.h"
#include "editor-support/spine/SkeletonReaderSupport.h"
#include "editor-support/spine/Skin.h"
#include "editor-support/spine/SlotData.h"
#include "editor-support/spine/TransformConstraintData.h"
#include "editor-support/spine/TransformConstraintTimeline.h"
#include "editor-support/spine/TranslateTimeline.h"
#include "editor-support/spine/TwoColorTimeline.h"

#include <rapidjson/document.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace spine {

namespace jsonreader {

namespace {

// Turns JSON text into a SkeletonData, or into null and one error message. SkeletonJson gets the
// text, clears the error and hands over to a JsonReader, whose read() parses the DOM and runs the
// section readers until one returns false. Sections look up names in what earlier ones stored, so
// bones come before slots, and slots before path constraints and skins. Data objects join the
// SkeletonData before their fields are read, so a failed read frees them with it, while an
// attachment is deleted by hand until a skin has it.
constexpr size_t kMessageBytes = 256;
constexpr float kDefaultRegionSize = 32;
// The iterative parser keeps deeply nested input from using up the call stack, and the encoding
// check makes rapidjson refuse strings that are not valid UTF-8.
constexpr unsigned kParseFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag;

// Gives the position of value in names, or -1 for an unknown word. N is deduced from the array, so
// the table's length need not be passed.
template <size_t N>
int keyword(const char* value, const char* const (&names)[N]) {
    for (size_t i = 0; i < N; ++i) {
        if (strcmp(value, names[i]) == 0) return int(i);
    }
    return -1;
}

// In these tables the position of a word is cast straight to an enum value, so a word can't be
// moved or inserted without the same change in the enum. For example, "noScale" gives 3. Callers
// of enumeration() also pass the table's length as a literal, which has to follow a change here.
const char* const kTransformModes[] = {"normal", "onlyTranslation", "noRotationOrReflection", "noScale",
                                       "noScaleOrReflection"};
const char* const kBlendModes[] = {"normal", "additive", "multiply", "screen"};
const char* const kPositionModes[] = {"fixed", "percent"};
const char* const kSpacingModes[] = {"length", "fixed", "percent"};
const char* const kRotateModes[] = {"tangent", "chain", "chainScale"};
const char* const kAttachmentTypes[] = {"region", "boundingbox", "mesh", "linkedmesh", "path", "point", "clipping"};

// Gives 0 to 15 in either letter case, or -1 for another character, which parseColor takes as a
// reason to refuse the text.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "RRGGBBAA" or "RRGGBB" (alpha 1), an optional leading '#'.
bool parseColor(const char* s, size_t length, Color& out, bool allowAlpha) {
    // The length drops together with the pointer, so the check below counts digits alone:
    // "#FF0000" has 7 characters and passes as 6.
    if (length > 0 && s[0] == '#') ++s, --length;
    if (length != 6 && !(allowAlpha && length == 8)) return false;
    // Alpha keeps its 1 when six digits are given. The channels are gathered here first, so text
    // with a bad digit leaves out as it was.
    float channels[4] = {1, 1, 1, 1};
    for (size_t i = 0; i < length / 2; ++i) {
        int hi = hexDigit(s[i * 2]), lo = hexDigit(s[i * 2 + 1]);
        if (hi < 0 || lo < 0) return false;
        // Two digits make one channel: "80" is 8 * 16 + 0 = 128, which becomes about 0.502, and
        // "FF" becomes exactly 1.
        channels[i] = float(hi * 16 + lo) / 255.0f;
    }
    out.set(channels[0], channels[1], channels[2], channels[3]);
    return true;
}

}  // namespace

// Keeps the first message and drops later ones, so a caller may add a general message after a
// failed helper without hiding the precise one. It returns false in each case, which lets readers
// write "return fail(...)". A message longer than 255 characters is cut by vsnprintf.
bool JsonReader::fail(const char* format, ...) {
    if (!_error.isEmpty()) return false;
    char message[kMessageBytes];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof(message), format, args);
    va_end(args);
    _error = message;
    return false;
}

// Null has two meanings here: the key is absent, or its value has the wrong type and an error was
// recorded. Callers tell them apart by _error; "return _error.isEmpty()" after a null accepts a
// missing section and refuses a malformed one. The is argument points to a Value test such as
// IsArray.
const Value* JsonReader::member(const Value& obj, const char* key, bool (Value::*is)() const, const char* what) {
    Value::ConstMemberIterator it = obj.FindMember(key);
    if (it == obj.MemberEnd()) return nullptr;
    if (!(it->value.*is)()) {
        fail("\"%s\" must be %s", key, what);
        return nullptr;
    }
    return &it->value;
}

// An absent key gives def, while a present value of another type, JSON null included, is an error.
// On failure out is not written, so callers must not use it.
bool JsonReader::number(const Value& obj, const char* key, float def, float& out) {
    Value::ConstMemberIterator it = obj.FindMember(key);
    if (it == obj.MemberEnd()) {
        out = def;
        return true;
    }
    if (!it->value.IsNumber()) return fail("\"%s\" must be a number", key);
    double v = it->value.GetDouble();
    // The test is made on the float, not the double: 1e39 is finite as a double but becomes
    // infinite as a float, and is refused.
    if (!std::isfinite(float(v))) return fail("\"%s\" is out of range", key);
    out = float(v);
    return true;
}

// The default is not checked against low and high. Callers use this by passing -1 with a range
// that starts at 0, so that a negative result means the key was absent.
bool JsonReader::integer(const Value& obj, const char* key, int def, int& out, int low, int high) {
    Value::ConstMemberIterator it = obj.FindMember(key);
    if (it == obj.MemberEnd()) {
        out = def;
        return true;
    }
    if (!it->value.IsNumber()) return fail("\"%s\" must be a number", key);
    double v = it->value.GetDouble();
    // The range is tested before the cast because converting a double that int can't hold is
    // undefined. The negated form would also turn away a NaN. A fraction inside the range is
    // accepted and cut towards zero, so 2.7 gives 2.
    if (!(v >= double(low) && v <= double(high))) return fail("\"%s\" is out of range", key);
    out = int(v);
    return true;
}

bool JsonReader::boolean(const Value& obj, const char* key, bool def, bool& out) {
    Value::ConstMemberIterator it = obj.FindMember(key);
    if (it == obj.MemberEnd()) {
        out = def;
        return true;
    }
    if (!it->value.IsBool()) return fail("\"%s\" must be true or false", key);
    out = it->value.GetBool();
    return true;
}

// An absent key and a JSON null both give a default String, which callers recognise by its null
// buffer() as "not given". Passing the length along means the text is not measured again.
bool JsonReader::string(const Value& obj, const char* key, String& out) {
    Value::ConstMemberIterator it = obj.FindMember(key);
    if (it == obj.MemberEnd() || it->value.IsNull()) {
        out = String();
        return true;
    }
    if (!it->value.IsString()) return fail("\"%s\" must be text", key);
    out = String(it->value.GetString(), it->value.GetStringLength());
    return true;
}

// Relies on string() leaving no buffer for a key that is not there, so a JSON null counts as
// missing too.
bool JsonReader::requiredString(const Value& obj, const char* key, String& out) {
    if (!string(obj, key, out)) return false;
    if (!out.buffer()) return fail("\"%s\" is missing", key);
    return true;
}

// Callers pass the colour inside the new object, so a good value is written in place and an absent
// key leaves the colour that object started with.
bool JsonReader::color(const Value& obj, const char* key, Color& out, bool allowAlpha) {
    Value::ConstMemberIterator it = obj.FindMember(key);
    if (it == obj.MemberEnd()) return true;
    if (!it->value.IsString() || !parseColor(it->value.GetString(), it->value.GetStringLength(), out, allowAlpha))
        return fail("\"%s\" must be a colour in hex digits", key);
    return true;
}

// Gives the position of the word in names, which callers cast to an enum. An unknown word is an
// error and does not fall back on def; def is for an absent key. The count must match the table,
// because a plain pointer doesn't carry its length.
bool JsonReader::enumeration(const Value& obj, const char* key, int def, int& out, const char* const* names,
                             size_t count) {
    Value::ConstMemberIterator it = obj.FindMember(key);
    if (it == obj.MemberEnd()) {
        out = def;
        return true;
    }
    if (!it->value.IsString()) return fail("\"%s\" must be text", key);
    for (size_t i = 0; i < count; ++i) {
        if (strcmp(it->value.GetString(), names[i]) == 0) {
            out = int(i);
            return true;
        }
    }
    return fail("unknown %s: %s", key, it->value.GetString());
}

// On success the caller owns the returned data. The DOM lives only for this call, and the section
// readers take their values from it while it exists.
SkeletonData* JsonReader::read(const char* json, size_t length) {
    Document doc;
    doc.Parse<kParseFlags>(json, length);
    if (doc.HasParseError()) {
        fail("not valid JSON (error %d at byte %zu)", int(doc.GetParseError()), doc.GetErrorOffset());
        return nullptr;
    }
    if (!doc.IsObject()) {
        fail("the skeleton must be a JSON object");
        return nullptr;
    }
    _data = new (__FILE__, __LINE__) SkeletonData();
    // The chain sets the order and stops at the first failure. Linked meshes are resolved after
    // the last skin, because a parent may belong to a skin that stands later in the array than the
    // mesh that names it.
    bool ok = _data && readSkeleton(doc) && readBones(doc) && readSlots(doc) && readIk(doc) && readTransform(doc) &&
              readPath(doc) && readSkins(doc) && reader::resolveLinkedMeshes(*_data, _linkedMeshes, _loader, _error) &&
              readEvents(doc) && readAnimations(doc);
    if (!ok) {
        // Readers return false without a message when an allocation gives null, so an empty error
        // at this point is reported as lack of memory.
        if (_error.isEmpty()) _error = "out of memory";
        // The sections add their objects to _data as soon as they are made, so this one delete
        // also frees a half-read bone, slot, constraint, skin or event.
        delete _data;
        return nullptr;
    }
    return _data;
}

bool JsonReader::readSkeleton(const Value& root) {
    const Value* skeleton = member(root, "skeleton", &Value::IsObject, "an object");
    // If member() has already recorded that "skeleton" is not an object, fail() keeps that message
    // and this one is dropped.
    if (!skeleton) return fail("no \"skeleton\" object: the version is unknown");
    String version, hash, images, audio;
    float x, y, width, height, fps;
    if (!string(*skeleton, "spine", version) || !string(*skeleton, "hash", hash) ||
        !string(*skeleton, "images", images) || !string(*skeleton, "audio", audio) || !number(*skeleton, "x", 0, x) ||
        !number(*skeleton, "y", 0, y) || !number(*skeleton, "width", 0, width) ||
        !number(*skeleton, "height", 0, height) || !number(*skeleton, "fps", 30, fps))
        return false;
    // The version is tested before anything is stored and before the other sections run, since
    // those sections expect the 3.8 layout; readSkins, for instance, takes "skins" as an array.
    if (!reader::isSupportedVersion(version, false))
        return fail("skeleton version %s is not supported: this runtime reads 3.8 data",
                    version.buffer() ? version.buffer() : "(none)");
    _data->setVersion(version);
    _data->setHash(hash);
    _data->setImagesPath(images);
    _data->setAudioPath(audio);
    // Position and size of the skeleton are stored as the file has them. Unlike the bone positions
    // further down, they are not multiplied by _scale.
    _data->setX(x);
    _data->setY(y);
    _data->setWidth(width);
    _data->setHeight(height);
    _data->setFps(fps);
    return true;
}

bool JsonReader::readBones(const Value& root) {
    const Value* bones = member(root, "bones", &Value::IsArray, "an array");
    if (!bones) return fail("no \"bones\" array");
    for (rapidjson::SizeType i = 0; i < bones->Size(); ++i) {
        const Value& b = (*bones)[i];
        if (!b.IsObject()) return fail("bone %u is not an object", unsigned(i));
        String name, parentName;
        if (!requiredString(b, "name", name) || !string(b, "parent", parentName)) return false;
        // findBone sees the bones added so far, so a parent has to stand before its children in
        // the array. A bone without "parent" keeps a null parent and is a root.
        BoneData* parent = nullptr;
        if (parentName.buffer()) {
            parent = _data->findBone(parentName);
            if (!parent) return fail("parent bone not found: %s", text(parentName));
        }
        // Each pass adds one bone, so the index given here equals the bone's position in
        // getBones(). The bone numbers in weighted vertices are checked against the size of that
        // vector.
        BoneData* data = new (__FILE__, __LINE__) BoneData(int(i), name, parent);
        if (!data) return false;
        // From here on _data owns the bone, and the early returns below need no delete of their
        // own.
        _data->getBones().add(data);
        float length, x, y, rotation, scaleX, scaleY, shearX, shearY;
        int mode;
        bool skin;
        if (!number(b, "length", 0, length) || !number(b, "x", 0, x) || !number(b, "y", 0, y) ||
            !number(b, "rotation", 0, rotation) || !number(b, "scaleX", 1, scaleX) || !number(b, "scaleY", 1, scaleY) ||
            !number(b, "shearX", 0, shearX) || !number(b, "shearY", 0, shearY) ||
            !enumeration(b, "transform", 0, mode, kTransformModes, 5) || !boolean(b, "skin", false, skin) ||
            !color(b, "color", data->getColor()))
            return false;
        // Lengths and positions are multiplied by _scale; angles and scale factors contain no
        // distance and stay as read. With a _scale of 0.5, an x of 20 becomes 10, while a rotation
        // of 90 stays 90.
        data->setLength(length * _scale);
        data->setX(x * _scale);
        data->setY(y * _scale);
        data->setRotation(rotation);
        data->setScaleX(scaleX);
        data->setScaleY(scaleY);
        data->setShearX(shearX);
        data->setShearY(shearY);
        data->setTransformMode(TransformMode(mode));
        data->setSkinRequired(skin);
    }
    return true;
}

bool JsonReader::readSlots(const Value& root) {
    const Value* slots = member(root, "slots", &Value::IsArray, "an array");
    // A skeleton without slots is accepted. A "slots" value that is not an array has left an
    // error, and this then gives false.
    if (!slots) return _error.isEmpty();
    for (rapidjson::SizeType i = 0; i < slots->Size(); ++i) {
        const Value& s = (*slots)[i];
        if (!s.IsObject()) return fail("slot %u is not an object", unsigned(i));
        String name, boneName, attachment;
        if (!requiredString(s, "name", name) || !requiredString(s, "bone", boneName) ||
            !string(s, "attachment", attachment))
            return false;
        BoneData* bone = _data->findBone(boneName);
        if (!bone) return fail("slot %s: bone not found: %s", text(name), text(boneName));
        // The index equals the slot's position in getSlots(), the same number findSlotIndex gives
        // readSkin for filing attachments.
        SlotData* data = new (__FILE__, __LINE__) SlotData(int(i), name, *bone);
        if (!data) return false;
        _data->getSlots().add(data);
        int blend;
        if (!color(s, "color", data->getColor()) || !enumeration(s, "blend", 0, blend, kBlendModes, 4)) return false;
        // color() reports success for an absent key as well, so the key is looked up here to
        // decide whether the slot has a dark colour at all. The dark colour takes six digits
        // without alpha, which is why alpha is set by hand.
        if (s.HasMember("dark")) {
            if (!color(s, "dark", data->getDarkColor(), false)) return false;
            data->getDarkColor().a = 1;
            data->setHasDarkColor(true);
        }
        // Just the name can be kept at this stage, because attachments are made later, when the
        // skins are read.
        data->setAttachmentName(attachment);
        data->setBlendMode(BlendMode(blend));
    }
    return true;
}

bool JsonReader::readConstraintCommon(const Value& c, ConstraintData& data, const char*) {
    int order;
    bool skin;
    // The lower bound of 0 matters for the cast below: a negative order would turn into a huge
    // size_t.
    if (!integer(c, "order", 0, order, 0) || !boolean(c, "skin", false, skin)) return false;
    data.setOrder(size_t(order));
    data.setSkinRequired(skin);
    return true;
}

// Resolves bone names to pointers in file order. An empty array is accepted, so a caller that
// needs a bone has to check the count itself. After a failure the vector may hold the first few
// bones, which does no harm because the whole read is given up.
bool JsonReader::readConstraintBones(const Value& c, Vector<BoneData*>& bones, const char* kind) {
    const Value* list = member(c, "bones", &Value::IsArray, "an array");
    if (!list) return fail("%s constraint without \"bones\"", kind);
    for (rapidjson::SizeType i = 0; i < list->Size(); ++i) {
        const Value& n = (*list)[i];
        if (!n.IsString()) return fail("%s constraint bone names must be text", kind);
        BoneData* bone = _data->findBone(String(n.GetString(), n.GetStringLength()));
        if (!bone) return fail("%s constraint bone not found: %s", kind, n.GetString());
        bones.add(bone);
    }
    return true;
}

bool JsonReader::readIk(const Value& root) {
    const Value* list = member(root, "ik", &Value::IsArray, "an array");
    if (!list) return _error.isEmpty();
    for (rapidjson::SizeType i = 0; i < list->Size(); ++i) {
        const Value& c = (*list)[i];
        if (!c.IsObject()) return fail("ik constraint %u is not an object", unsigned(i));
        String name, target;
        if (!requiredString(c, "name", name)) return false;
        IkConstraintData* data = new (__FILE__, __LINE__) IkConstraintData(name);
        if (!data) return false;
        _data->getIkConstraints().add(data);
        if (!readConstraintCommon(c, *data, "ik") || !readConstraintBones(c, data->getBones(), "ik")) return false;
        // readConstraintBones sets no limit on the count, so the rule for this kind of constraint
        // is enforced here.
        if (data->getBones().isEmpty() || data->getBones().size() > 2)
            return fail("ik constraint %s must have 1 or 2 bones", text(name));
        if (!requiredString(c, "target", target)) return false;
        data->setTarget(_data->findBone(target));
        if (!data->getTarget()) return fail("ik constraint %s: target bone not found: %s", text(name), text(target));
        float mix, softness;
        bool bendPositive, compress, stretch, uniform;
        if (!number(c, "mix", 1, mix) || !number(c, "softness", 0, softness) ||
            !boolean(c, "bendPositive", true, bendPositive) || !boolean(c, "compress", false, compress) ||
            !boolean(c, "stretch", false, stretch) || !boolean(c, "uniform", false, uniform))
            return false;
        // Softness is a distance and follows _scale; mix is a share and doesn't. The true or false
        // of "bendPositive" is stored as a sign, 1 or -1.
        data->setMix(mix);
        data->setSoftness(softness * _scale);
        data->setBendDirection(bendPositive ? 1 : -1);
        data->setCompress(compress);
        data->setStretch(stretch);
        data->setUniform(uniform);
    }
    return true;
}

bool JsonReader::readTransform(const Value& root) {
    const Value* list = member(root, "transform", &Value::IsArray, "an array");
    if (!list) return _error.isEmpty();
    for (rapidjson::SizeType i = 0; i < list->Size(); ++i) {
        const Value& c = (*list)[i];
        if (!c.IsObject()) return fail("transform constraint %u is not an object", unsigned(i));
        String name, target;
        if (!requiredString(c, "name", name)) return false;
        TransformConstraintData* data = new (__FILE__, __LINE__) TransformConstraintData(name);
        if (!data) return false;
        _data->getTransformConstraints().add(data);
        if (!readConstraintCommon(c, *data, "transform") || !readConstraintBones(c, data->getBones(), "transform") ||
            !requiredString(c, "target", target))
            return false;
        data->setTarget(_data->findBone(target));
        if (!data->getTarget())
            return fail("transform constraint %s: target bone not found: %s", text(name), text(target));
        bool local, relative;
        // Slots 0 to 5 hold the offsets and 6 to 9 the mixes, and the setters below must pick the
        // same positions. Offsets default to 0 and mixes to 1, so a constraint that names neither
        // applies in full with nothing added.
        float v[10];
        if (!boolean(c, "local", false, local) || !boolean(c, "relative", false, relative) ||
            !number(c, "rotation", 0, v[0]) || !number(c, "x", 0, v[1]) || !number(c, "y", 0, v[2]) ||
            !number(c, "scaleX", 0, v[3]) || !number(c, "scaleY", 0, v[4]) || !number(c, "shearY", 0, v[5]) ||
            !number(c, "rotateMix", 1, v[6]) || !number(c, "translateMix", 1, v[7]) ||
            !number(c, "scaleMix", 1, v[8]) || !number(c, "shearMix", 1, v[9]))
            return false;
        data->setLocal(local);
        data->setRelative(relative);
        data->setOffsetRotation(v[0]);
        // Among the six offsets, x and y alone are distances, so they alone are scaled.
        data->setOffsetX(v[1] * _scale);
        data->setOffsetY(v[2] * _scale);
        data->setOffsetScaleX(v[3]);
        data->setOffsetScaleY(v[4]);
        data->setOffsetShearY(v[5]);
        data->setRotateMix(v[6]);
        data->setTranslateMix(v[7]);
        data->setScaleMix(v[8]);
        data->setShearMix(v[9]);
    }
    return true;
}

bool JsonReader::readPath(const Value& root) {
    const Value* list = member(root, "path", &Value::IsArray, "an array");
    if (!list) return _error.isEmpty();
    for (rapidjson::SizeType i = 0; i < list->Size(); ++i) {
        const Value& c = (*list)[i];
        if (!c.IsObject()) return fail("path constraint %u is not an object", unsigned(i));
        String name, target;
        if (!requiredString(c, "name", name)) return false;
        PathConstraintData* data = new (__FILE__, __LINE__) PathConstraintData(name);
        if (!data) return false;
        _data->getPathConstraints().add(data);
        if (!readConstraintCommon(c, *data, "path") || !readConstraintBones(c, data->getBones(), "path") ||
            !requiredString(c, "target", target))
            return false;
        // The target of a path constraint is a slot, where the ik and transform constraints name a
        // bone. This is why the slots must be read first.
        data->setTarget(_data->findSlot(target));
        if (!data->getTarget()) return fail("path constraint %s: target slot not found: %s", text(name), text(target));
        int positionMode, spacingMode, rotateMode;
        float rotation, position, spacing, rotateMix, translateMix;
        // The third argument is a position in the word table: an absent "positionMode" means 1,
        // "percent", while the other two modes fall back on their first words, "length" and
        // "tangent".
        if (!enumeration(c, "positionMode", 1, positionMode, kPositionModes, 2) ||
            !enumeration(c, "spacingMode", 0, spacingMode, kSpacingModes, 3) ||
            !enumeration(c, "rotateMode", 0, rotateMode, kRotateModes, 3) || !number(c, "rotation", 0, rotation) ||
            !number(c, "position", 0, position) || !number(c, "spacing", 0, spacing) ||
            !number(c, "rotateMix", 1, rotateMix) || !number(c, "translateMix", 1, translateMix))
            return false;
        data->setPositionMode(PositionMode(positionMode));
        data->setSpacingMode(SpacingMode(spacingMode));
        data->setRotateMode(RotateMode(rotateMode));
        data->setOffsetRotation(rotation);
        // A fixed position is a distance along the path and is scaled; a percent position is a
        // fraction and is not. With a _scale of 0.5, a fixed 100 becomes 50, while a percent value
        // of 0.25 stays 0.25. Spacing follows the same rule, with both "length" and "fixed"
        // counted as distances.
        data->setPosition(positionMode == PositionMode_Fixed ? position * _scale : position);
        data->setSpacing(spacingMode == SpacingMode_Length || spacingMode == SpacingMode_Fixed ? spacing * _scale
                                                                                               : spacing);
        data->setRotateMix(rotateMix);
        data->setTranslateMix(translateMix);
    }
    return true;
}

bool JsonReader::readSkins(const Value& root) {
    Value::ConstMemberIterator it = root.FindMember("skins");
    if (it == root.MemberEnd()) return true;
    // Looked up with FindMember and not member(), so that the message can name the expected form.
    // A JSON object in place of the array is refused.
    if (!it->value.IsArray()) return fail("\"skins\" must be an array (the 3.8 form)");
    for (rapidjson::SizeType i = 0; i < it->value.Size(); ++i) {
        if (!it->value[i].IsObject()) return fail("skin %u is not an object", unsigned(i));
        if (!readSkin(it->value[i])) return false;
    }
    return true;
}

// Reads a skin in two steps: first the bones and constraints it lists, then its attachments by
// slot. Both steps turn names into pointers or indices, so an unknown name fails the whole read.
bool JsonReader::readSkin(const Value& skinMap) {
    String name;
    if (!requiredString(skinMap, "name", name)) return false;
    Skin* skin = new (__FILE__, __LINE__) Skin(name);
    if (!skin) return false;
    _data->getSkins().add(skin);
    // The first skin with this name becomes the default. It stays in getSkins() as well, which is
    // where it is owned.
    if (name == "default" && !_data->getDefaultSkin()) _data->setDefaultSkin(skin);

    struct NameList {
        const char* key;
        int kind;  // 0 bones, 1 ik, 2 transform, 3 path
    };
    // One loop serves four optional lists. The kind picks the finder and the destination: bones go
    // to the skin's bones, and the three sorts of constraint share one list, in the order ik,
    // transform, path.
    static const NameList kLists[] = {{"bones", 0}, {"ik", 1}, {"transform", 2}, {"path", 3}};
    for (const NameList& list : kLists) {
        const Value* names = member(skinMap, list.key, &Value::IsArray, "an array");
        if (!names) {
            if (!_error.isEmpty()) return false;
            continue;
        }
        for (rapidjson::SizeType i = 0; i < names->Size(); ++i) {
            const Value& n = (*names)[i];
            if (!n.IsString()) return fail("skin %s: \"%s\" names must be text", text(name), list.key);
            String item(n.GetString(), n.GetStringLength());
            // Serves merely as a sign that the lookup succeeded. The typed pointer has already
            // been added to the skin inside the switch.
            void* found = nullptr;
            switch (list.kind) {
                case 0:
                    if (BoneData* b = _data->findBone(item)) skin->getBones().add(b), found = b;
                    break;
                case 1:
                    if (ConstraintData* c = _data->findIkConstraint(item)) skin->getConstraints().add(c), found = c;
                    break;
                case 2:
                    if (ConstraintData* c = _data->findTransformConstraint(item))
                        skin->getConstraints().add(c), found = c;
                    break;
                default:
                    if (ConstraintData* c = _data->findPathConstraint(item)) skin->getConstraints().add(c), found = c;
                    break;
            }
            if (!found) return fail("skin %s: %s not found: %s", text(name), list.key, text(item));
        }
    }

    const Value* attachments = member(skinMap, "attachments", &Value::IsObject, "an object");
    if (!attachments) return _error.isEmpty();
    for (Value::ConstMemberIterator slotIt = attachments->MemberBegin(); slotIt != attachments->MemberEnd(); ++slotIt) {
        String slotName(slotIt->name.GetString(), slotIt->name.GetStringLength());
        // The file names slots, while the skin files its attachments by slot index, so the name is
        // translated once for the whole group.
        int slotIndex = _data->findSlotIndex(slotName);
        if (slotIndex < 0) return fail("skin %s: slot not found: %s", text(name), text(slotName));
        if (!slotIt->value.IsObject()) return fail("skin %s, slot %s: not an object", text(name), text(slotName));
        for (Value::ConstMemberIterator a = slotIt->value.MemberBegin(); a != slotIt->value.MemberEnd(); ++a) {
            String key(a->name.GetString(), a->name.GetStringLength());
            if (!a->value.IsObject()) return fail("attachment %s is not an object", text(key));
            // The new attachment belongs to this method until setAttachment below. Nothing between
            // the two can fail once the pointer is known to be set; a step added there that can
            // fail would have to delete it.
            Attachment* attachment = readAttachment(a->value, *skin, size_t(slotIndex), key);
            if (!attachment) {
                // A loader may give null without a message, for example for a bounding box, so one
                // is added here that names the entry.
                if (_error.isEmpty()) fail("attachment %s could not be made", text(key));
                return false;
            }
            // Filed under the key from the map, not under the attachment's own name; the two
            // differ when the entry has a "name".
            skin->setAttachment(size_t(slotIndex), key, attachment);
        }
    }
    return true;
}

// Here verticesLength counts coordinates, twice the number of vertices. A list of exactly that
// many numbers is plain x, y pairs, and another length is read as weighted. For 4 vertices
// verticesLength is 8: a list of 8 is plain, while one bone per vertex makes the weighted list 4 *
// (1 + 4) = 20 long.
bool JsonReader::readVertices(const Value& map, VertexAttachment& attachment, size_t verticesLength) {
    const Value* vertices = member(map, "vertices", &Value::IsArray, "an array");
    if (!vertices) return _error.isEmpty() ? fail("\"vertices\" is missing") : false;
    size_t n = vertices->Size();
    // One pass checks the type of each value, because rapidjson's GetDouble must not be called on
    // something that isn't a number. The loops below rely on this.
    for (rapidjson::SizeType i = 0; i < n; ++i) {
        if (!(*vertices)[i].IsNumber()) return fail("vertex values must be numbers");
    }
    Vector<float>& out = attachment.getVertices();
    Vector<int>& bones = attachment.getBones();
    if (n == verticesLength) {
        out.ensureCapacity(n);
        for (rapidjson::SizeType i = 0; i < n; ++i) out.add(float((*vertices)[i].GetDouble()) * _scale);
        attachment.setWorldVerticesLength(verticesLength);
        return out.size() == n;
    }
    // Weighted: per vertex a bone count, then (bone, x, y, weight) per bone.
    size_t boneCount = _data->getBones().size();
    size_t i = 0;
    // With a _scale of 1, the values 2, 0, 10, 5, 0.75, 3, 4, 1, 0.25 describe one vertex on two
    // bones. The bones vector receives 2, 0, 3 and the vertex vector 10, 5, 0.75, 4, 1, 0.25, and
    // i ends at 9.
    for (size_t v = 0; v < verticesLength / 2; ++v) {
        if (i >= n) return fail("weighted vertices end early");
        double count = (*vertices)[rapidjson::SizeType(i++)].GetDouble();
        // By now i is past the count, so n - i values remain and each bone uses four of them. This
        // bound keeps the reads at i to i + 3 inside the array: with 8 values left the count may
        // be 2 at most. It also keeps the cast to int within what the list can hold.
        if (!(count >= 0 && count <= double(n - i) / 4)) return fail("bad bone count in weighted vertices");
        int bonesOfVertex = int(count);
        bones.add(bonesOfVertex);
        for (int b = 0; b < bonesOfVertex; ++b, i += 4) {
            double boneIndex = (*vertices)[rapidjson::SizeType(i)].GetDouble();
            // The number is stored as an index into the skeleton's bones, so it is held below
            // their count before the cast.
            if (!(boneIndex >= 0 && boneIndex < double(boneCount))) return fail("bad bone index in weighted vertices");
            bones.add(int(boneIndex));
            // The x and y relative to the bone are distances and are scaled; the weight that
            // follows is a share and stays as read.
            out.add(float((*vertices)[rapidjson::SizeType(i + 1)].GetDouble()) * _scale);
            out.add(float((*vertices)[rapidjson::SizeType(i + 2)].GetDouble()) * _scale);
            out.add(float((*vertices)[rapidjson::SizeType(i + 3)].GetDouble()));
        }
    }
    // The loop stops after the expected number of vertices. Values left over mean that the list
    // and the vertex count disagree, so the attachment is refused.
    if (i != n) return fail("weighted vertices have %zu values too many", n - i);
    attachment.setWorldVerticesLength(verticesLength);
    return attachment.getWorldVerticesLength() == verticesLength;
}

// Makes one attachment of the type the map names, or gives null. The cases share a pattern: read
// what needs no object, ask the loader for one, fill it, delete it if a later value is bad, and
// call configureAttachment once it is filled. A linked mesh leaves earlier, because its parent's
// data is still to come. The caller takes over the result.
Attachment* JsonReader::readAttachment(const Value& map, Skin& skin, size_t slotIndex, const String& key) {
    String name, path, typeName;
    if (!string(map, "name", name) || !string(map, "type", typeName) || !string(map, "path", path)) return nullptr;
    // The fallbacks form a chain: name falls back on the key, and path on the name. With the key
    // "arm" and neither given, both are "arm"; with the name "arm2" alone, the path is "arm2" as
    // well.
    if (!name.buffer()) name = key;
    if (!path.buffer()) path = name;
    // An entry without "type" is a region. The -1 for an unknown word is caught before the cast in
    // the switch.
    int type = typeName.buffer() ? keyword(typeName.buffer(), kAttachmentTypes) : int(AttachmentType_Region);
    if (type < 0) {
        fail("unknown attachment type: %s", text(typeName));
        return nullptr;
    }
    switch (AttachmentType(type)) {
        case AttachmentType_Region: {
            float x, y, scaleX, scaleY, rotation, width, height;
            if (!number(map, "x", 0, x) || !number(map, "y", 0, y) || !number(map, "scaleX", 1, scaleX) ||
                !number(map, "scaleY", 1, scaleY) || !number(map, "rotation", 0, rotation) ||
                !number(map, "width", kDefaultRegionSize, width) || !number(map, "height", kDefaultRegionSize, height))
                return nullptr;
            RegionAttachment* region = _loader.newRegionAttachment(skin, name, path);
            if (!region) {
                fail("region not found in atlas: %s (region attachment: %s)", text(path), text(name));
                return nullptr;
            }
            region->setPath(path);
            region->setX(x * _scale);
            region->setY(y * _scale);
            region->setScaleX(scaleX);
            region->setScaleY(scaleY);
            region->setRotation(rotation);
            region->setWidth(width * _scale);
            region->setHeight(height * _scale);
            // The colour is parsed straight into the attachment, so it can be checked only once
            // the object exists, and a bad value has to delete it.
            if (!color(map, "color", region->getColor())) {
                delete region;
                return nullptr;
            }
            // The corner offsets are worked out from the position, scale, rotation and size, so
            // this call has to follow those setters.
            region->updateOffset();
            _loader.configureAttachment(region);
            return region;
        }
        case AttachmentType_Boundingbox: {
            int vertexCount;
            // -1 lies outside the range 0 to kMaxIndex / 2, so a negative result can only mean an
            // absent key. The upper limit keeps the doubled count passed to readVertices within
            // kMaxIndex.
            if (!integer(map, "vertexCount", -1, vertexCount, 0, kMaxIndex / 2)) return nullptr;
            if (vertexCount < 0) {
                fail("bounding box %s without \"vertexCount\"", text(name));
                return nullptr;
            }
            BoundingBoxAttachment* box = _loader.newBoundingBoxAttachment(skin, name);
            if (!box) return nullptr;
            if (!readVertices(map, *box, size_t(vertexCount) * 2) || !color(map, "color", box->getColor())) {
                delete box;
                return nullptr;
            }
            _loader.configureAttachment(box);
            return box;
        }
        case AttachmentType_Mesh:
        // Both words lead here, and it is "parent" that decides: a "mesh" with a parent is treated
        // as linked, and a "linkedmesh" without one is refused.
        case AttachmentType_Linkedmesh: {
            float width, height;
            if (!number(map, "width", 0, width) || !number(map, "height", 0, height)) return nullptr;
            MeshAttachment* mesh = _loader.newMeshAttachment(skin, name, path);
            if (!mesh) {
                fail("region not found in atlas: %s (mesh attachment: %s)", text(path), text(name));
                return nullptr;
            }
            mesh->setPath(path);
            mesh->setWidth(width * _scale);
            mesh->setHeight(height * _scale);
            if (!color(map, "color", mesh->getColor())) {
                delete mesh;
                return nullptr;
            }
            String parent, parentSkin;
            bool inheritDeform;
            if (!string(map, "parent", parent) || !string(map, "skin", parentSkin) ||
                !boolean(map, "deform", true, inheritDeform)) {
                delete mesh;
                return nullptr;
            }
            // The parent may not have been read yet, so the mesh is queued with the names needed
            // to find it and returned without vertices, UVs or triangles. resolveLinkedMeshes
            // works through the queue after the last skin. The queue holds a plain pointer; the
            // mesh itself goes to the skin like other attachments.
            if (parent.buffer()) {
                _linkedMeshes.add(reader::LinkedMesh{mesh, parentSkin, slotIndex, parent, inheritDeform});
                return mesh;
            }
            if (type == AttachmentType_Linkedmesh) {
                fail("linked mesh %s without \"parent\"", text(name));
                delete mesh;
                return nullptr;
            }
            const Value* uvs = member(map, "uvs", &Value::IsArray, "an array");
            // Triangles are looked up only when the UVs were found, so a null in either covers an
            // absent key and a wrong type. The error text tells which, and the general message is
            // added just when there is none.
            const Value* triangles = uvs ? member(map, "triangles", &Value::IsArray, "an array") : nullptr;
            if (!uvs || !triangles) {
                if (_error.isEmpty()) fail("mesh %s needs \"uvs\" and \"triangles\"", text(name));
                delete mesh;
                return nullptr;
            }
            size_t uvCount = uvs->Size();
            // UVs come as u, v pairs, so an odd count is refused. The flag also ends the loop at
            // the first value that isn't a number.
            bool ok = uvCount % 2 == 0;
            for (rapidjson::SizeType i = 0; ok && i < uvCount; ++i) {
                ok = (*uvs)[i].IsNumber();
                if (ok) mesh->getRegionUVs().add(float((*uvs)[i].GetDouble()));
            }
            if (!ok) {
                fail("mesh %s: \"uvs\" must be pairs of numbers", text(name));
                delete mesh;
                return nullptr;
            }
            size_t vertexCount = uvCount / 2;
            // The UV count serves as the coordinate count, because each vertex has one u, v pair
            // and one x, y pair. This is how readVertices tells plain from weighted vertices here.
            if (!readVertices(map, *mesh, uvCount)) {
                delete mesh;
                return nullptr;
            }
            ok = triangles->Size() % 3 == 0;
            for (rapidjson::SizeType i = 0; ok && i < triangles->Size(); ++i) {
                const Value& t = (*triangles)[i];
                // An index must name an existing vertex and fit in 16 bits. With 4 vertices, 0 to
                // 3 pass and 4 fails. The tests come before the cast, which could otherwise turn a
                // large number into a different, valid-looking index.
                ok =
                    t.IsNumber() && t.GetDouble() >= 0 && t.GetDouble() < double(vertexCount) && t.GetDouble() <= 65535;
                if (ok) mesh->getTriangles().add((unsigned short)t.GetDouble());
            }
            if (!ok) {
                fail("mesh %s: triangles must be vertex indices, three per triangle", text(name));
                delete mesh;
                return nullptr;
            }
            int hull;
            // The hull can't have more vertices than the mesh. The kMaxIndex / 2 limit on top of
            // that keeps the doubling below within kMaxIndex.
            if (!integer(map, "hull", 0, hull, 0,
                         int(vertexCount < size_t(kMaxIndex / 2) ? vertexCount : kMaxIndex / 2))) {
                delete mesh;
                return nullptr;
            }
            // The file counts hull vertices, while the mesh stores hull coordinates: 4 becomes 8.
            mesh->setHullLength(hull * 2);
            // Edges are optional. At this point ok is still true, since a false one has returned
            // above, so the loop starts with a clean flag.
            if (const Value* edges = member(map, "edges", &Value::IsArray, "an array")) {
                for (rapidjson::SizeType i = 0; ok && i < edges->Size(); ++i) {
                    const Value& e = (*edges)[i];
                    ok = e.IsNumber() && e.GetDouble() >= 0 && e.GetDouble() <= 65535;
                    if (ok) mesh->getEdges().add((unsigned short)e.GetDouble());
                }
                if (!ok) fail("mesh %s: bad \"edges\"", text(name));
            }
            // Catches both a bad edge value and an "edges" that is not an array. In the second
            // case member() gives null and the block above is skipped, but the error is recorded.
            if (!_error.isEmpty()) {
                delete mesh;
                return nullptr;
            }
            // Works from the region UVs filled in above, so it must come after them.
            mesh->updateUVs();
            _loader.configureAttachment(mesh);
            return mesh;
        }
        case AttachmentType_Path: {
            bool closed, constantSpeed;
            int vertexCount;
            if (!boolean(map, "closed", false, closed) || !boolean(map, "constantSpeed", true, constantSpeed) ||
                !integer(map, "vertexCount", -1, vertexCount, 0, kMaxIndex / 2))
                return nullptr;
            if (vertexCount < 0) {
                fail("path %s without \"vertexCount\"", text(name));
                return nullptr;
            }
            PathAttachment* pathAttachment = _loader.newPathAttachment(skin, name);
            if (!pathAttachment) return nullptr;
            pathAttachment->setClosed(closed);
            pathAttachment->setConstantSpeed(constantSpeed);
            bool ok = readVertices(map, *pathAttachment, size_t(vertexCount) * 2) &&
                      color(map, "color", pathAttachment->getColor());
            // Unlike the edges of a mesh, "lengths" is required. When an earlier step failed, the
            // pointer is null, and the ok in front of each later use keeps it from being followed.
            const Value* lengths = ok ? member(map, "lengths", &Value::IsArray, "an array") : nullptr;
            // One length is expected for every three vertices, so a path of 12 vertices needs 4.
            ok = ok && lengths && lengths->Size() == size_t(vertexCount) / 3;
            for (rapidjson::SizeType i = 0; ok && i < lengths->Size(); ++i) {
                ok = (*lengths)[i].IsNumber();
                // Lengths are distances along the path, so they take the same _scale as the
                // vertices and stay in step with them.
                if (ok) pathAttachment->getLengths().add(float((*lengths)[i].GetDouble()) * _scale);
            }
            if (!ok) {
                if (_error.isEmpty()) fail("path %s: \"lengths\" must hold vertexCount / 3 numbers", text(name));
                delete pathAttachment;
                return nullptr;
            }
            _loader.configureAttachment(pathAttachment);
            return pathAttachment;
        }
        case AttachmentType_Point: {
            float x, y, rotation;
            if (!number(map, "x", 0, x) || !number(map, "y", 0, y) || !number(map, "rotation", 0, rotation))
                return nullptr;
            PointAttachment* point = _loader.newPointAttachment(skin, name);
            if (!point) return nullptr;
            point->setX(x * _scale);
            point->setY(y * _scale);
            point->setRotation(rotation);
            if (!color(map, "color", point->getColor())) {
                delete point;
                return nullptr;
            }
            _loader.configureAttachment(point);
            return point;
        }
        case AttachmentType_Clipping: {
            String end;
            int vertexCount;
            if (!string(map, "end", end) || !integer(map, "vertexCount", -1, vertexCount, 0, kMaxIndex / 2))
                return nullptr;
            if (vertexCount < 0) {
                fail("clipping %s without \"vertexCount\"", text(name));
                return nullptr;
            }
            SlotData* endSlot = nullptr;
            if (end.buffer()) {
                // All slots are known by the time the skins are read, so the end slot may stand
                // anywhere in the slot list. Without "end" the pointer stays null. The lookup
                // comes before the loader is called, so its failure leaves nothing to delete.
                endSlot = _data->findSlot(end);
                if (!endSlot) {
                    fail("clipping %s: end slot not found: %s", text(name), text(end));
                    return nullptr;
                }
            }
            ClippingAttachment* clip = _loader.newClippingAttachment(skin, name);
            if (!clip) return nullptr;
            clip->setEndSlot(endSlot);
            if (!readVertices(map, *clip, size_t(vertexCount) * 2) || !color(map, "color", clip->getColor())) {
                delete clip;
                return nullptr;
            }
            _loader.configureAttachment(clip);
            return clip;
        }
    }
    return nullptr;
}

bool JsonReader::readEvents(const Value& root) {
    const Value* events = member(root, "events", &Value::IsObject, "an object");
    if (!events) return _error.isEmpty();
    // Events are an object keyed by name, not an array. rapidjson keeps members in file order, so
    // getEvents() has that order too.
    for (Value::ConstMemberIterator it = events->MemberBegin(); it != events->MemberEnd(); ++it) {
        String name(it->name.GetString(), it->name.GetStringLength());
        if (!it->value.IsObject()) return fail("event %s is not an object", text(name));
        const Value& e = it->value;
        EventData* data = new (__FILE__, __LINE__) EventData(name);
        if (!data) return false;
        _data->getEvents().add(data);
        int intValue;
        float floatValue, volume, balance;
        String stringValue, audio;
        if (!integer(e, "int", 0, intValue) || !number(e, "float", 0, floatValue) ||
            !string(e, "string", stringValue) || !string(e, "audio", audio) || !number(e, "volume", 1, volume) ||
            !number(e, "balance", 0, balance))
            return false;
        data->setIntValue(intValue);
        data->setFloatValue(floatValue);
        data->setStringValue(stringValue.buffer() ? stringValue : String(""));
        // Volume and balance are checked in each case but stored only along with an audio path;
        // without one the event keeps the values it was constructed with.
        if (audio.buffer()) {
            data->setAudioPath(audio);
            data->setVolume(volume);
            data->setBalance(balance);
        }
    }
    return true;
}

}  // namespace jsonreader

// The loader made here belongs to this object, and the destructor deletes it. The atlas is merely
// passed on to the loader.
SkeletonJson::SkeletonJson(Atlas* atlas)
    : _attachmentLoader(new (__FILE__, __LINE__) AtlasAttachmentLoader(atlas)), _ownsLoader(true) {}

// The caller keeps ownership of the loader, which must stay alive for as long as this object is
// used to read.
SkeletonJson::SkeletonJson(AttachmentLoader* attachmentLoader)
    : _attachmentLoader(attachmentLoader), _ownsLoader(false) {}

SkeletonJson::~SkeletonJson() {
    if (_ownsLoader) delete _attachmentLoader;
}

// Failure to get the file is logged here; failures after that are logged by readSkeletonData, so
// one problem isn't reported twice.
SkeletonData* SkeletonJson::readSkeletonDataFile(const String& path) {
    int length = 0;
    char* json = SpineExtension::readFileContents(path, &length);
    if (!json) {
        _error = "cannot read the skeleton file ";
        _error.append(path);
        logError("%s", _error.buffer());
        return nullptr;
    }
    SkeletonData* data = readSkeletonData(json, size_t(length));
    // The text is released after success and failure alike, through the same extension that handed
    // it out.
    SpineExtension::free(json, __FILE__, __LINE__);
    return data;
}

// strlen must not be given null, so null is passed on with length 0 and the overload below reports
// it.
SkeletonData* SkeletonJson::readSkeletonData(const char* json) {
    return readSkeletonData(json, json ? strlen(json) : 0);
}

SkeletonData* SkeletonJson::readSkeletonData(const char* json, size_t length) {
    // Must come before the reader is used: fail() keeps the first message it finds, so text left
    // from an earlier read would hide the new error and make a good reason look like the old one.
    _error = String();
    if (!json || !_attachmentLoader) {
        _error = !json ? "no skeleton text" : "no attachment loader";
        logError("%s", _error.buffer());
        return nullptr;
    }
    // A new reader for each call means that no queued linked meshes carry over from one skeleton
    // to the next. It writes its messages into this object's _error, which is logged below.
    jsonreader::JsonReader reader(*_attachmentLoader, _scale, _error);
    SkeletonData* data = reader.read(json, length);
    if (!data) logError("skeleton JSON refused: %s", _error.buffer());
    return data;
}

}  // namespace spine

// Spine 3.8 binary reader: big-endian numbers, varints, a string table and the
// sections in file order. Reads never pass the end; counts are checked against the
// bytes left before anything is allocated; animations are read in
// SkeletonBinaryAnimations.cpp. One thread at a time.
#include "editor-support/spine/SkeletonBinary.h"

#include "editor-support/spine/AtlasAttachmentLoader.h"
#include "editor-support/spine/BoneData.h"
#include "editor-support/spine/BoundingBoxAttachment.h"
#include "editor-support/spine/ClippingAttachment.h"
#include "editor-support/spine/EventData.h"
#include "editor-support/spine/IkConstraintData.h"
#include "editor-support/spine/MeshAttachment.h"
#include "editor-support/spine/PathAttachment.h"
#include "editor-support/spine/PathConstraintData.h"
#include "editor-support/spine/PointAttachment.h"
#include "editor-support/spine/RegionAttachment.h"
#include "editor-support/spine/SkeletonBinaryReader.h"
#include "editor-support/spine/SkeletonData.h"
#include "editor-support/spine/SkeletonReaderSupport.h"
#include "editor-support/spine/Skin.h"
#include "editor-support/spine/SlotData.h"
#include "editor-support/spine/TransformConstraintData.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace spine {

namespace binaryreader {

namespace {

// Parses a binary skeleton in one forward pass, where each section refers by index to things read
// before it. The first error is kept and turns later steps into failures: methods return false or
// null, and read discards the partly built skeleton. Numbers are often read in a row without a
// test and the error is checked once after the group. Linked meshes wait until the skins are
// complete, because their parents may come later in the data. SkeletonBinary wraps the parser with
// the choice of loader, file loading and error logging.
constexpr size_t kMessageBytes = 256;
// All 32 bits set means the slot has no dark colour.
constexpr int kNoDarkColor = -1;

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(const uint8_t* s, size_t n) {
    size_t i = 0;
    while (i < n) {
        uint8_t c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t extra;
        uint32_t cp;
        // C0 and C1 are left out because they could only start overlong forms of characters below
        // 0x80; that is why the range test further down needs no two-byte case.
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1, cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2, cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3, cp = c & 0x07;
        } else {
            return false;
        }
        // The sequence needs extra + 1 bytes. i is below n here, so the subtraction cannot wrap,
        // and two bytes left with extra = 2 is refused.
        if (n - i <= extra) return false;
        for (size_t k = 1; k <= extra; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            // Each following byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
            (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        i += extra + 1;
    }
    return true;
}

}  // namespace

// Keeps only the first message, since later errors are usually a result of it. It returns false so
// that a caller can report and leave in one statement. Messages longer than the buffer are cut.
bool BinaryReader::fail(const char* format, ...) {
    if (!_error.isEmpty()) return false;
    char message[kMessageBytes];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof(message), format, args);
    va_end(args);
    _error = message;
    return false;
}

// The stored number is the byte length plus one: 0 is a null string, 1 an empty one and 6 a string
// of five bytes. Callers tell null from empty by testing buffer().
bool BinaryReader::string(String& out) {
    int32_t n = varint();
    if (!_error.isEmpty()) return false;
    out = String();
    if (n == 0) return true;  // null
    // The sign is tested first, because a negative value converted to size_t would be huge.
    // Comparing with left() before touching the bytes keeps the checks below inside the data.
    if (n < 0 || size_t(n - 1) > left()) return fail("a string runs past the end of the data");
    size_t bytes = size_t(n - 1);
    if (!isValidUtf8(_p, bytes)) return fail("a string is not valid UTF-8 (at byte %zu)", size_t(_p - _begin));
    // The text is later handed on as a C string, where an inner NUL would cut a name short and
    // could make two names equal.
    if (memchr(_p, 0, bytes)) return fail("a string holds a NUL character (at byte %zu)", size_t(_p - _begin));
    out = String(reinterpret_cast<const char*>(_p), bytes);
    _p += bytes;
    return true;
}

// References count from one, so 1 means _strings[0] and 0 means null. The string table must be
// filled before the first call, which is why read loads it ahead of the bones.
bool BinaryReader::ref(String& out) {
    int32_t i = varint();
    if (!_error.isEmpty()) return false;
    out = String();
    if (i == 0) return true;
    if (i < 0 || size_t(i - 1) >= _strings.size()) return fail("string reference %d out of range", i);
    out = _strings[size_t(i - 1)];
    return true;
}

// Returns a new skeleton that the caller owns, or null with _error set. ok stops the chain at the
// first failing section, so no section starts from a wrong position.
SkeletonData* BinaryReader::read(const uint8_t* data, size_t length) {
    _begin = _p = data;
    _end = data + length;
    _data = new (__FILE__, __LINE__) SkeletonData();
    if (!_data) return nullptr;

    bool ok = true;
    String hash, version, images, audio;
    ok = string(hash) && string(version);
    // Checked before the rest, because other versions lay out the following bytes differently.
    if (ok && !reader::isSupportedVersion(version, true))
        ok = fail("skeleton version %s is not supported: this runtime reads 3.8 data",
                  version.buffer() ? version.buffer() : "(none)");
    if (ok) {
        _data->setHash(hash);
        _data->setVersion(version);
        _data->setX(f32());
        _data->setY(f32());
        _data->setWidth(f32());
        _data->setHeight(f32());
        // Decides whether extra fields follow in many later sections, so a wrong value here would
        // shift everything after it.
        _nonessential = boolean();
        if (_nonessential) {
            _data->setFps(f32());
            ok = string(images) && string(audio);
            _data->setImagesPath(images);
            _data->setAudioPath(audio);
        }
        // The number reads above return no status, so their errors are collected here.
        ok = ok && _error.isEmpty();
    }

    size_t n = 0;
    ok = ok && count(n, 1, "string");
    for (size_t i = 0; ok && i < n; ++i) {
        String s;
        ok = string(s);
        _strings.add(s);
    }

    // The order is that of the file and also of the references: slots name bones, constraints name
    // bones, path constraints name slots, and skins name all of these.
    ok = ok && readBones() && readSlots() && readIk() && readTransform() && readPath();
    if (ok) {
        Skin* defaultSkin = readSkin(true);
        // A null result can also mean that the data has no default skin, so the error text decides
        // and not the pointer.
        ok = _error.isEmpty();
        if (defaultSkin) {
            _data->setDefaultSkin(defaultSkin);
        }
    }
    ok = ok && count(n, 1, "skin");
    for (size_t i = 0; ok && i < n; ++i) ok = readSkin(false) != nullptr;
    // Has to wait for all the skins, since a linked mesh may name a parent in a skin read after
    // its own.
    ok = ok && reader::resolveLinkedMeshes(*_data, _linkedMeshes, _loader, _error);
    ok = ok && readEvents();
    ok = ok && count(n, 1, "animation");
    for (size_t i = 0; ok && i < n; ++i) {
        String name;
        ok = string(name) && (name.buffer() || fail("an animation without a name")) && readAnimation(name);
    }
    // Bytes left over mean the sections were not read as they were written, so the result is
    // refused even though each step succeeded.
    if (ok && _p != _end) ok = fail("%zu bytes after the end of the skeleton data", left());
    if (!ok || !_error.isEmpty()) {
        // Format errors set their own text through fail. A step that failed without one is
        // reported as an allocation failure.
        if (_error.isEmpty()) _error = "out of memory";
        delete _data;
        return nullptr;
    }
    return _data;
}

bool BinaryReader::readBones() {
    size_t n;
    if (!count(n, 1, "bone")) return false;
    for (size_t i = 0; i < n; ++i) {
        String name;
        if (!string(name)) return false;
        if (!name.buffer()) return fail("bone %zu has no name", i);
        BoneData* parent = nullptr;
        if (i > 0) {
            size_t p;
            // The limit is i, so bone 3 can name only bones 0 to 2. The parent thus already exists
            // and no cycle can form; the Skeleton constructor relies on the same order. Bone 0
            // stores no parent at all.
            if (!index(p, i, "parent bone")) return false;
            parent = _data->getBones()[p];
        }
        BoneData* data = new (__FILE__, __LINE__) BoneData(int(i), name, parent);
        if (!data) return false;
        // Handed to the skeleton data at once, so the returns below leave no loose object behind.
        // The other sections do the same.
        _data->getBones().add(data);
        data->setRotation(finite());
        // _scale applies to positions and lengths only; rotation, scale and shear do not depend on
        // the unit of length.
        data->setX(finite() * _scale);
        data->setY(finite() * _scale);
        data->setScaleX(finite());
        data->setScaleY(finite());
        data->setShearX(finite());
        data->setShearY(finite());
        data->setLength(finite() * _scale);
        size_t mode;
        // The range check must come before the cast, which would accept a number that names no
        // mode.
        if (!index(mode, 5, "transform mode")) return false;
        data->setTransformMode(TransformMode(mode));
        data->setSkinRequired(boolean());
        if (_nonessential && !color(data->getColor())) return false;
        // Tests in one place the errors of all the number reads for this bone.
        if (!_error.isEmpty()) return false;
    }
    return true;
}

bool BinaryReader::readSlots() {
    size_t n;
    if (!count(n, 1, "slot")) return false;
    for (size_t i = 0; i < n; ++i) {
        String name, attachment;
        size_t bone;
        if (!string(name) || !index(bone, _data->getBones().size(), "slot bone")) return false;
        if (!name.buffer()) return fail("slot %zu has no name", i);
        SlotData* data = new (__FILE__, __LINE__) SlotData(int(i), name, *_data->getBones()[bone]);
        if (!data) return false;
        _data->getSlots().add(data);
        if (!color(data->getColor())) return false;
        int32_t dark = i32();
        if (dark != kNoDarkColor) {
            // The colour is packed as red, green and blue below an unused top byte: 0x00FF8000
            // gives red 1, green 128 / 255, about 0.5, and blue 0. The masks drop the sign bits
            // that a right shift may bring in.
            data->getDarkColor().set(float((dark >> 16) & 0xFF) / 255, float((dark >> 8) & 0xFF) / 255,
                                     float(dark & 0xFF) / 255, 1);
            data->setHasDarkColor(true);
        }
        size_t blend;
        // The slot's name is stored in place, while the attachment name is a reference into the
        // string table. A null reference means the slot starts empty.
        if (!ref(attachment) || !index(blend, 4, "blend mode")) return false;
        data->setAttachmentName(attachment);
        data->setBlendMode(BlendMode(blend));
    }
    return true;
}

// Shared by the three constraint readers. It stores pointers to bones already read; kind only
// names the list in error messages.
bool BinaryReader::readConstraintBones(Vector<BoneData*>& bones, const char* kind) {
    size_t n;
    if (!count(n, 1, kind)) return false;
    for (size_t i = 0; i < n; ++i) {
        size_t b;
        if (!index(b, _data->getBones().size(), kind)) return false;
        bones.add(_data->getBones()[b]);
    }
    return true;
}

bool BinaryReader::readIk() {
    size_t n;
    if (!count(n, 1, "ik constraint")) return false;
    for (size_t i = 0; i < n; ++i) {
        String name;
        if (!string(name)) return false;
        if (!name.buffer()) return fail("ik constraint %zu has no name", i);
        IkConstraintData* data = new (__FILE__, __LINE__) IkConstraintData(name);
        if (!data) return false;
        _data->getIkConstraints().add(data);
        size_t order, target;
        // An order is a plain number and takes no bytes per unit, so the minimum size is 0.
        // Skeleton uses it to place constraints of all kinds in one sequence.
        if (!count(order, 0, "order")) return false;
        data->setOrder(order);
        data->setSkinRequired(boolean());
        if (!readConstraintBones(data->getBones(), "ik bone")) return false;
        // An IK constraint moves either a single bone or a parent and child pair.
        if (data->getBones().isEmpty() || data->getBones().size() > 2)
            return fail("ik constraint %s must have 1 or 2 bones", text(name));
        if (!index(target, _data->getBones().size(), "ik target")) return false;
        data->setTarget(_data->getBones()[target]);
        data->setMix(finite());
        data->setSoftness(finite() * _scale);
        // Only the sign counts: a negative byte gives -1, and zero or more gives 1.
        data->setBendDirection(sbyte() < 0 ? -1 : 1);
        data->setCompress(boolean());
        data->setStretch(boolean());
        data->setUniform(boolean());
        if (!_error.isEmpty()) return false;
    }
    return true;
}

bool BinaryReader::readTransform() {
    size_t n;
    if (!count(n, 1, "transform constraint")) return false;
    for (size_t i = 0; i < n; ++i) {
        String name;
        if (!string(name)) return false;
        if (!name.buffer()) return fail("transform constraint %zu has no name", i);
        TransformConstraintData* data = new (__FILE__, __LINE__) TransformConstraintData(name);
        if (!data) return false;
        _data->getTransformConstraints().add(data);
        size_t order, target;
        if (!count(order, 0, "order")) return false;
        data->setOrder(order);
        data->setSkinRequired(boolean());
        if (!readConstraintBones(data->getBones(), "transform bone") ||
            !index(target, _data->getBones().size(), "transform target"))
            return false;
        data->setTarget(_data->getBones()[target]);
        data->setLocal(boolean());
        data->setRelative(boolean());
        data->setOffsetRotation(finite());
        // Only the two position offsets are lengths. The remaining offsets and the mixes are kept
        // unscaled.
        data->setOffsetX(finite() * _scale);
        data->setOffsetY(finite() * _scale);
        data->setOffsetScaleX(finite());
        data->setOffsetScaleY(finite());
        data->setOffsetShearY(finite());
        data->setRotateMix(finite());
        data->setTranslateMix(finite());
        data->setScaleMix(finite());
        data->setShearMix(finite());
        if (!_error.isEmpty()) return false;
    }
    return true;
}

bool BinaryReader::readPath() {
    size_t n;
    if (!count(n, 1, "path constraint")) return false;
    for (size_t i = 0; i < n; ++i) {
        String name;
        if (!string(name)) return false;
        if (!name.buffer()) return fail("path constraint %zu has no name", i);
        PathConstraintData* data = new (__FILE__, __LINE__) PathConstraintData(name);
        if (!data) return false;
        _data->getPathConstraints().add(data);
        size_t order, target, positionMode, spacingMode, rotateMode;
        if (!count(order, 0, "order")) return false;
        data->setOrder(order);
        data->setSkinRequired(boolean());
        // The target is a slot here, not a bone, because the path is whatever attachment that slot
        // shows. The joined tests keep the file order and stop at the first failure.
        if (!readConstraintBones(data->getBones(), "path bone") ||
            !index(target, _data->getSlots().size(), "path target slot") || !index(positionMode, 2, "position mode") ||
            !index(spacingMode, 3, "spacing mode") || !index(rotateMode, 3, "rotate mode"))
            return false;
        data->setTarget(_data->getSlots()[target]);
        data->setPositionMode(PositionMode(positionMode));
        data->setSpacingMode(SpacingMode(spacingMode));
        data->setRotateMode(RotateMode(rotateMode));
        data->setOffsetRotation(finite());
        float position = finite();
        // A fixed position is a distance and is scaled; otherwise the value is kept. With _scale
        // 0.5, a fixed 100 becomes 50, while 0.25 in the other mode stays 0.25.
        data->setPosition(positionMode == PositionMode_Fixed ? position * _scale : position);
        float spacing = finite();
        // Spacing follows the same rule, with two of its three modes measured as distances.
        data->setSpacing(spacingMode == SpacingMode_Length || spacingMode == SpacingMode_Fixed ? spacing * _scale
                                                                                               : spacing);
        data->setRotateMix(finite());
        data->setTranslateMix(finite());
        if (!_error.isEmpty()) return false;
    }
    return true;
}

// The default skin has no stored name and no bone or constraint lists; the other skins have both.
// Null with no error set means an absent default skin, while for a named skin null is a failure.
Skin* BinaryReader::readSkin(bool defaultSkin) {
    Skin* skin;
    size_t slotCount;
    if (defaultSkin) {
        if (!count(slotCount, 1, "default skin slot")) return nullptr;
        if (slotCount == 0) return nullptr;
        skin = new (__FILE__, __LINE__) Skin(String("default"));
        if (!skin) return nullptr;
        // Added before its attachments are read, so a failure further down leaves the skin with
        // the skeleton data.
        _data->getSkins().add(skin);
    } else {
        String name;
        if (!ref(name)) return nullptr;
        if (!name.buffer()) {
            fail("a skin without a name");
            return nullptr;
        }
        skin = new (__FILE__, __LINE__) Skin(name);
        if (!skin) return nullptr;
        _data->getSkins().add(skin);
        // The three constraint lists are stored apart, each indexed within its own kind, but end
        // up in one list on the skin. Skeleton searches that list to decide whether a
        // skin-required constraint is active.
        size_t n, k;
        if (!count(n, 1, "skin bone")) return nullptr;
        for (size_t i = 0; i < n; ++i) {
            if (!index(k, _data->getBones().size(), "skin bone")) return nullptr;
            skin->getBones().add(_data->getBones()[k]);
        }
        if (!count(n, 1, "skin ik")) return nullptr;
        for (size_t i = 0; i < n; ++i) {
            if (!index(k, _data->getIkConstraints().size(), "skin ik")) return nullptr;
            skin->getConstraints().add(_data->getIkConstraints()[k]);
        }
        if (!count(n, 1, "skin transform")) return nullptr;
        for (size_t i = 0; i < n; ++i) {
            if (!index(k, _data->getTransformConstraints().size(), "skin transform")) return nullptr;
            skin->getConstraints().add(_data->getTransformConstraints()[k]);
        }
        if (!count(n, 1, "skin path")) return nullptr;
        for (size_t i = 0; i < n; ++i) {
            if (!index(k, _data->getPathConstraints().size(), "skin path")) return nullptr;
            skin->getConstraints().add(_data->getPathConstraints()[k]);
        }
        if (!count(slotCount, 1, "skin slot")) return nullptr;
    }
    for (size_t i = 0; i < slotCount; ++i) {
        size_t slotIndex, attachments;
        if (!index(slotIndex, _data->getSlots().size(), "skin slot") || !count(attachments, 1, "attachment"))
            return nullptr;
        for (size_t a = 0; a < attachments; ++a) {
            String key;
            if (!ref(key)) return nullptr;
            if (!key.buffer()) {
                fail("an attachment without a key");
                return nullptr;
            }
            Attachment* attachment = readAttachment(*skin, slotIndex, key);
            if (!attachment) {
                // Some failures inside readAttachment, such as a loader returning null, set no
                // text, so one is supplied here.
                if (_error.isEmpty()) fail("attachment %s could not be made", text(key));
                return nullptr;
            }
            // The skin keeps the attachment under its key, which may differ from the attachment's
            // own name.
            skin->setAttachment(slotIndex, key, attachment);
        }
    }
    return skin;
}

// Reads one of two layouts. Without weights there are two floats per vertex and the bone list
// stays empty. With weights the bone list holds runs of a count and its indices, and the vertices
// hold x, y and weight per influence. Two vertices bound to bones 3 and 5 and to bone 4 give bones
// 2, 3, 5, 1, 4, nine floats and a world length of 4.
bool BinaryReader::readVertices(VertexAttachment& attachment, size_t vertexCount) {
    size_t verticesLength = vertexCount * 2;
    Vector<float>& vertices = attachment.getVertices();
    if (!boolean()) {
        // Dividing the bytes left avoids multiplying an untested count: 10 bytes left allow two
        // floats. The check comes before memory is reserved.
        if (verticesLength > left() / 4) return fail("vertices run past the end of the data");
        vertices.ensureCapacity(verticesLength);
        for (size_t i = 0; i < verticesLength; ++i) vertices.add(finite() * _scale);
    } else {
        Vector<int>& bones = attachment.getBones();
        size_t boneCount = _data->getBones().size();
        for (size_t v = 0; v < vertexCount; ++v) {
            size_t n;
            // Each influence takes at least 13 bytes: index, x, y, weight.
            if (!count(n, 13, "vertex bone")) return false;
            bones.add(int(n));
            for (size_t k = 0; k < n; ++k) {
                size_t b;
                if (!index(b, boneCount, "vertex bone")) return false;
                bones.add(int(b));
                vertices.add(finite() * _scale);
                vertices.add(finite() * _scale);
                // The weight is a share and not a length, so it is not scaled.
                vertices.add(finite());
            }
        }
    }
    if (!_error.isEmpty()) return false;
    // The world length counts x and y per vertex, however many influences there are. It is read
    // back because the setter may not accept the value.
    attachment.setWorldVerticesLength(verticesLength);
    if (attachment.getWorldVerticesLength() != verticesLength) return fail("vertex data does not match its count");
    return true;
}

// limit is exclusive. Triangles pass the vertex count, so each index names an existing vertex;
// edges pass 65536, which lets through any 16-bit value.
bool BinaryReader::readShorts(Vector<unsigned short>& out, size_t limit, const char* what) {
    size_t n;
    if (!count(n, 2, what)) return false;
    out.ensureCapacity(n);
    for (size_t i = 0; i < n; ++i) {
        unsigned short v = u16();
        if (v >= limit) return fail("%s value %u out of range", what, unsigned(v));
        out.add(v);
    }
    return _error.isEmpty();
}

// Returns an attachment that belongs to the caller until it is put in the skin, so the branches
// that fail after creating one delete it first. The fields must be read in exactly this order,
// even those used only later.
Attachment* BinaryReader::readAttachment(Skin& skin, size_t slotIndex, const String& key) {
    String name;
    if (!ref(name)) return nullptr;
    // Attachments named like their key store no name; a null path falls back to the name in the
    // same way.
    if (!name.buffer()) name = key;
    size_t type;
    int32_t typeByte = byte();
    if (!_error.isEmpty()) return nullptr;
    type = size_t(typeByte);
    switch (type) {
        case AttachmentType_Region: {
            String path;
            if (!ref(path)) return nullptr;
            if (!path.buffer()) path = name;
            // The initializers of separate variables run from left to right, which keeps the file
            // order. As arguments of one call they could be read in any order.
            float rotation = finite(), x = finite(), y = finite(), scaleX = finite(), scaleY = finite();
            float width = finite(), height = finite();
            Color c;
            if (!color(c)) return nullptr;
            RegionAttachment* region = _loader.newRegionAttachment(skin, name, path);
            if (!region) {
                fail("region not found in atlas: %s (region attachment: %s)", text(path), text(name));
                return nullptr;
            }
            region->setPath(path);
            region->setRotation(rotation);
            region->setX(x * _scale);
            region->setY(y * _scale);
            region->setScaleX(scaleX);
            region->setScaleY(scaleY);
            region->setWidth(width * _scale);
            region->setHeight(height * _scale);
            region->getColor().set(c);
            // Needed after the setters above, which do not recompute the corners themselves.
            region->updateOffset();
            // Called once the fields are filled, so the loader sees the finished attachment. The
            // other kinds made here follow the same order.
            _loader.configureAttachment(region);
            return region;
        }
        case AttachmentType_Boundingbox: {
            size_t vertexCount;
            // The minimum of one byte per vertex is only a first limit; readVertices checks the
            // real size once the layout is known.
            if (!count(vertexCount, 1, "vertex")) return nullptr;
            BoundingBoxAttachment* box = _loader.newBoundingBoxAttachment(skin, name);
            if (!box) return nullptr;
            if (!readVertices(*box, vertexCount) || (_nonessential && !color(box->getColor()))) {
                delete box;
                return nullptr;
            }
            _loader.configureAttachment(box);
            return box;
        }
        case AttachmentType_Mesh: {
            String path;
            Color c;
            size_t vertexCount;
            // Two texture coordinates of four bytes follow for each vertex, so eight bytes are the
            // least a vertex can take. This bounds the reservation made below.
            if (!ref(path) || !color(c) || !count(vertexCount, 8, "vertex")) return nullptr;
            if (!path.buffer()) path = name;
            MeshAttachment* mesh = _loader.newMeshAttachment(skin, name, path);
            if (!mesh) {
                fail("region not found in atlas: %s (mesh attachment: %s)", text(path), text(name));
                return nullptr;
            }
            mesh->setPath(path);
            mesh->getColor().set(c);
            Vector<float>& uvs = mesh->getRegionUVs();
            uvs.ensureCapacity(vertexCount * 2);
            for (size_t i = 0; i < vertexCount * 2; ++i) uvs.add(finite());
            // The chain keeps the file order of triangles and then vertices, and stops at the
            // first failure. Errors from the texture coordinate loop are caught by its first test.
            bool ok = _error.isEmpty() && readShorts(mesh->getTriangles(), vertexCount, "triangle index") &&
                      (mesh->getTriangles().size() % 3 == 0 ||
                       fail("mesh %s: triangles need three indices each", text(name))) &&
                      readVertices(*mesh, vertexCount);
            size_t hull = 0;
            ok = ok && count(hull, 0, "hull") && (hull <= vertexCount || fail("mesh %s: hull too long", text(name)));
            // The file counts hull vertices, while the mesh stores the number of floats: 4 becomes
            // 8.
            if (ok) mesh->setHullLength(int(hull * 2));
            if (ok && _nonessential) {
                ok = readShorts(mesh->getEdges(), 65536, "edge");
                mesh->setWidth(finite() * _scale);
                mesh->setHeight(finite() * _scale);
                ok = ok && _error.isEmpty();
            }
            if (!ok) {
                delete mesh;
                return nullptr;
            }
            // Must follow the reading of the region coordinates, from which the final ones are
            // derived.
            mesh->updateUVs();
            _loader.configureAttachment(mesh);
            return mesh;
        }
        // A linked mesh stores no vertices of its own and takes its geometry from a parent mesh.
        // Only the link is recorded here, with the slot and skin name needed to find the parent.
        case AttachmentType_Linkedmesh: {
            String path, parentSkin, parent;
            Color c;
            if (!ref(path) || !color(c) || !ref(parentSkin) || !ref(parent)) return nullptr;
            if (!parent.buffer()) {
                fail("linked mesh %s without a parent", text(name));
                return nullptr;
            }
            bool inheritDeform = boolean();
            float width = 0, height = 0;
            if (_nonessential) {
                width = finite();
                height = finite();
            }
            // All fields are read before the mesh is made, so a failure up to here has nothing to
            // delete.
            if (!_error.isEmpty()) return nullptr;
            if (!path.buffer()) path = name;
            MeshAttachment* mesh = _loader.newMeshAttachment(skin, name, path);
            if (!mesh) {
                fail("region not found in atlas: %s (mesh attachment: %s)", text(path), text(name));
                return nullptr;
            }
            mesh->setPath(path);
            mesh->getColor().set(c);
            mesh->setWidth(width * _scale);
            mesh->setHeight(height * _scale);
            // The list only borrows the mesh. The skin receives it when this returns, and
            // resolveLinkedMeshes completes it later.
            _linkedMeshes.add(reader::LinkedMesh{mesh, parentSkin, slotIndex, parent, inheritDeform});
            return mesh;
        }
        case AttachmentType_Path: {
            bool closed = boolean(), constantSpeed = boolean();
            size_t vertexCount;
            if (!count(vertexCount, 1, "vertex")) return nullptr;
            PathAttachment* path = _loader.newPathAttachment(skin, name);
            if (!path) return nullptr;
            path->setClosed(closed);
            path->setConstantSpeed(constantSpeed);
            bool ok = readVertices(*path, vertexCount);
            // One length is stored for every three vertices, so 12 vertices are followed by 4
            // lengths. The file gives no separate count for them.
            size_t lengths = vertexCount / 3;
            ok = ok && (lengths <= left() / 4 || fail("path lengths run past the end of the data"));
            // Lengths are distances along the path and are scaled like the vertices, so both stay
            // in the same unit.
            for (size_t i = 0; ok && i < lengths; ++i) path->getLengths().add(finite() * _scale);
            ok = ok && _error.isEmpty() && (!_nonessential || color(path->getColor()));
            if (!ok) {
                delete path;
                return nullptr;
            }
            _loader.configureAttachment(path);
            return path;
        }
        case AttachmentType_Point: {
            float rotation = finite(), x = finite(), y = finite();
            Color c;
            // The colour is read before the point is created, so no failure after creation needs a
            // delete.
            if (_nonessential && !color(c)) return nullptr;
            if (!_error.isEmpty()) return nullptr;
            PointAttachment* point = _loader.newPointAttachment(skin, name);
            if (!point) return nullptr;
            point->setRotation(rotation);
            point->setX(x * _scale);
            point->setY(y * _scale);
            if (_nonessential) point->getColor().set(c);
            _loader.configureAttachment(point);
            return point;
        }
        case AttachmentType_Clipping: {
            size_t endSlot, vertexCount;
            // The end slot may be any slot, before or after this one, since all the slots are
            // already read.
            if (!index(endSlot, _data->getSlots().size(), "clipping end slot") || !count(vertexCount, 1, "vertex"))
                return nullptr;
            ClippingAttachment* clip = _loader.newClippingAttachment(skin, name);
            if (!clip) return nullptr;
            clip->setEndSlot(_data->getSlots()[endSlot]);
            if (!readVertices(*clip, vertexCount) || (_nonessential && !color(clip->getColor()))) {
                delete clip;
                return nullptr;
            }
            _loader.configureAttachment(clip);
            return clip;
        }
        default: fail("unknown attachment type %zu", type); return nullptr;
    }
}

bool BinaryReader::readEvents() {
    size_t n;
    if (!count(n, 1, "event")) return false;
    for (size_t i = 0; i < n; ++i) {
        String name, stringValue, audio;
        if (!ref(name)) return false;
        if (!name.buffer()) return fail("event %zu has no name", i);
        EventData* data = new (__FILE__, __LINE__) EventData(name);
        if (!data) return false;
        _data->getEvents().add(data);
        data->setIntValue(zigzag());
        data->setFloatValue(finite());
        if (!string(stringValue) || !string(audio)) return false;
        // A null text becomes an empty one, so users of the event get a string with a buffer.
        data->setStringValue(stringValue.buffer() ? stringValue : String(""));
        // Volume and balance are stored only when there is an audio path. Reading them without one
        // would take bytes from the next event.
        if (audio.buffer()) {
            data->setAudioPath(audio);
            data->setVolume(finite());
            data->setBalance(finite());
        }
        if (!_error.isEmpty()) return false;
    }
    return true;
}

}  // namespace binaryreader

using binaryreader::BinaryReader;

// The loader made here belongs to this object and is deleted with it.
SkeletonBinary::SkeletonBinary(Atlas* atlas)
    : _attachmentLoader(new (__FILE__, __LINE__) AtlasAttachmentLoader(atlas)), _ownsLoader(true) {}

// The loader stays the caller's and has to live as long as this reader is used.
SkeletonBinary::SkeletonBinary(AttachmentLoader* attachmentLoader)
    : _attachmentLoader(attachmentLoader), _ownsLoader(false) {}

SkeletonBinary::~SkeletonBinary() {
    if (_ownsLoader) delete _attachmentLoader;
}

// Returns skeleton data owned by the caller, or null with the reason in _error and the log. The
// error is cleared first, so one object can read several skeletons in turn.
SkeletonData* SkeletonBinary::readSkeletonData(const unsigned char* binary, int length) {
    _error = String();
    // The sign of length is tested here because the later conversion to size_t would turn a
    // negative one into a huge size.
    if (!binary || length < 0 || !_attachmentLoader) {
        _error = !_attachmentLoader ? "no attachment loader" : "no skeleton data";
        logError("%s", _error.buffer());
        return nullptr;
    }
    BinaryReader reader(*_attachmentLoader, _scale, _error);
    SkeletonData* data = reader.read(binary, size_t(length));
    if (!data) logError("binary skeleton refused: %s", _error.buffer());
    return data;
}

// Loads the whole file into memory and passes it to readSkeletonData, which sets and logs its own
// errors. Only a failed file read is reported here.
SkeletonData* SkeletonBinary::readSkeletonDataFile(const String& path) {
    int length = 0;
    char* binary = SpineExtension::readFileContents(path, &length);
    if (!binary) {
        _error = "cannot read the skeleton file ";
        _error.append(path);
        logError("%s", _error.buffer());
        return nullptr;
    }
    SkeletonData* data = readSkeletonData(reinterpret_cast<const unsigned char*>(binary), length);
    // The buffer is freed whether parsing worked or not, using the extension's own free to match
    // its allocation.
    SpineExtension::free(binary, __FILE__, __LINE__);
    return data;
}

}  // namespace spine

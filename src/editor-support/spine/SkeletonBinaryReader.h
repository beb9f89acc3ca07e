// The Spine binary reader's state and its primitive reads, shared by the two halves
// of the reader (data records in SkeletonBinary.cpp, animations in
// SkeletonBinaryAnimations.cpp). One thread at a time.
#pragma once

#include "editor-support/spine/Color.h"
#include "editor-support/spine/SkeletonReaderSupport.h"
#include "editor-support/spine/SpineObject.h"
#include "editor-support/spine/SpineString.h"
#include "editor-support/spine/Vector.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace spine {

// Decodes a byte buffer through a single cursor, _p, kept between _begin and _end. The fixed-size
// reads go through need(), and the variable-length integers are built on byte(), so the bounds
// check lives in one place. Short data yields zeros instead of stopping the caller; the failure
// shows in _error, which count(), index() and color() test before they report success. A caller
// can therefore read several plain values in a row and check once afterwards.
class Attachment;
class AttachmentLoader;
class BoneData;
class CurveTimeline;
class SkeletonData;
class Skin;
class VertexAttachment;

namespace binaryreader {

// Maps a null buffer to an empty string so the result can be passed to a %s format, where a null
// pointer would be undefined behaviour.
inline const char* text(const String& s) { return s.buffer() ? s.buffer() : ""; }

class BinaryReader {
public:
    // The loader and the error string are held by reference and must outlive the reader. The
    // cursor pointers start null, so left() is 0 until they are set.
    BinaryReader(AttachmentLoader& loader, float scale, String& error)
        : _loader(loader), _scale(scale), _error(error) {}

    SkeletonData* read(const uint8_t* data, size_t length);

private:
    // The attribute counts the implicit this as argument 1, hence format 2 and values from 3.
    bool fail(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // Primitive reads: past the end they fail once and give zero.
    size_t left() const { return size_t(_end - _p); }
    // Compares sizes instead of forming _p + bytes, which could point past the buffer. On failure
    // the cursor jumps to the end, so later reads of one byte or more fail too instead of resuming
    // mid-value.
    bool need(size_t bytes) {
        if (bytes <= left()) return true;
        fail("the data ends early (at byte %zu)", size_t(_p - _begin));
        _p = _end;
        return false;
    }
    uint8_t byte() { return need(1) ? *_p++ : 0; }
    int8_t sbyte() { return int8_t(byte()); }
    bool boolean() { return byte() != 0; }
    uint16_t u16() {
        if (!need(2)) return 0;
        // High byte first: 0x01 0x2C gives 300.
        uint16_t v = uint16_t((_p[0] << 8) | _p[1]);
        _p += 2;
        return v;
    }
    int32_t i32() {
        if (!need(4)) return 0;
        // Widening before the shift keeps a top byte of 0x80 or more from overflowing a signed
        // int.
        uint32_t v = (uint32_t(_p[0]) << 24) | (uint32_t(_p[1]) << 16) | (uint32_t(_p[2]) << 8) | uint32_t(_p[3]);
        _p += 4;
        return int32_t(v);
    }
    float f32() {
        uint32_t bits = uint32_t(i32());
        float v;
        memcpy(&v, &bits, sizeof(v));
        return v;
    }
    // A float that must be finite (times, and every value arithmetic is done on).
    float finite() {
        float v = f32();
        if (!std::isfinite(v)) {
            // f32() has already moved past the value, so 4 is taken off to report where it starts.
            fail("a value is not a finite number (at byte %zu)", size_t(_p - _begin) - 4);
            return 0;
        }
        return v;
    }
    // Seven bits per byte, lowest group first, with the high bit meaning more follow: 0xAC 0x02
    // gives 44 + (2 << 7) = 300. It stops after five bytes at most, and a short buffer ends it
    // because byte() then gives 0.
    uint32_t varintBits() {
        uint32_t result = 0;
        for (int shift = 0; shift <= 28; shift += 7) {
            uint8_t b = byte();
            result |= uint32_t(b & 0x7F) << shift;
            if (!(b & 0x80)) break;
        }
        return result;
    }
    int32_t varint() { return int32_t(varintBits()); }
    int32_t zigzag() {
        uint32_t v = varintBits();
        // The low bit carries the sign: 3 becomes -2 and 4 becomes 2.
        return int32_t((v >> 1) ^ (0u - (v & 1)));
    }
    // A count or index: non-negative, and no larger than the bytes left allow (each
    // element takes at least `bytesEach` bytes).
    bool count(size_t& out, size_t bytesEach, const char* what) {
        out = 0;
        int32_t v = varint();
        if (!_error.isEmpty()) return false;
        // Dividing avoids overflow in v * bytesEach and refuses a huge count before anything is
        // sized from it: with 40 bytes left and 8 per element, 5 passes and 6 fails. A bytesEach
        // of 0 drops the upper bound.
        if (v < 0 || (bytesEach > 0 && size_t(v) > left() / bytesEach)) return fail("bad %s count %d", what, v);
        out = size_t(v);
        return true;
    }
    bool index(size_t& out, size_t limit, const char* what) {
        out = 0;
        int32_t v = varint();
        if (!_error.isEmpty()) return false;
        if (v < 0 || size_t(v) >= limit) return fail("%s index %d out of range", what, v);
        out = size_t(v);
        return true;
    }
    bool string(String& out);
    bool ref(String& out);
    bool color(Color& out) {
        // The first byte read is the top one, so 0xFF800000 gives 1, about 0.502, 0, 0.
        uint32_t v = uint32_t(i32());
        out.set(float((v >> 24) & 0xFF) / 255, float((v >> 16) & 0xFF) / 255, float((v >> 8) & 0xFF) / 255,
                float(v & 0xFF) / 255);
        return _error.isEmpty();
    }

    bool readBones();
    bool readSlots();
    bool readConstraintBones(Vector<BoneData*>& bones, const char* kind);
    bool readIk();
    bool readTransform();
    bool readPath();
    Skin* readSkin(bool defaultSkin);
    Attachment* readAttachment(Skin& skin, size_t slotIndex, const String& key);
    bool readVertices(VertexAttachment& attachment, size_t vertexCount);
    bool readShorts(Vector<unsigned short>& out, size_t limit, const char* what);
    bool readEvents();
    bool readAnimation(const String& name);
    bool readCurve(CurveTimeline& timeline, size_t frameIndex);

    AttachmentLoader& _loader;
    float _scale;
    String& _error;
    const uint8_t* _begin = nullptr;
    const uint8_t* _p = nullptr;
    const uint8_t* _end = nullptr;
    bool _nonessential = false;
    Vector<String> _strings;
    SkeletonData* _data = nullptr;
    Vector<reader::LinkedMesh> _linkedMeshes;
};

}  // namespace binaryreader
}  // namespace spine

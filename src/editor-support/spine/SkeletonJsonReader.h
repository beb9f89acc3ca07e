// The Spine JSON reader's state and its typed member reads, shared by the two halves
// of the reader (data records in SkeletonJson.cpp, animations in
// SkeletonJsonAnimations.cpp). One thread at a time.
#pragma once

#include "editor-support/spine/SkeletonReaderSupport.h"
#include "editor-support/spine/SpineObject.h"
#include "editor-support/spine/SpineString.h"
#include "editor-support/spine/Vector.h"

#include <rapidjson/document.h>

#include <cstddef>

namespace spine {

// Routes rapidjson's memory through the runtime's extension and declares the reader that turns a
// JSON text into a SkeletonData. The reading steps share the reader's members (the loader, the
// scale, the skeleton data and the list of linked meshes) instead of passing them along. Most
// steps answer with a bool and hand values back through out parameters. The loader and the error
// string are held by reference, so both must outlive the reader.
class Attachment;
class AttachmentLoader;
class BoneData;
class Color;
class ConstraintData;
class CurveTimeline;
class SkeletonData;
class Skin;
class VertexAttachment;

namespace jsonreader {

// rapidjson's memory through the runtime's extension.
struct ExtensionAllocator {
    // Part of rapidjson's allocator concept: true means that blocks have to be given back through
    // Free.
    [[maybe_unused]] static const bool kNeedFree = true;
    // A zero size gives null without asking the extension, so null alone does not mean that memory
    // ran out.
    void* Malloc(size_t size) {
        return size ? SpineExtension::getInstance()->allocate(size, __FILE__, __LINE__) : nullptr;
    }
    // rapidjson passes the old size too, which is not needed here. A new size of zero frees the
    // block, so the old pointer is dead after that call.
    void* Realloc(void* original, size_t, size_t newSize) {
        if (newSize == 0) {
            Free(original);
            return nullptr;
        }
        return SpineExtension::getInstance()->reallocate(original, newSize, __FILE__, __LINE__);
    }
    // Static because rapidjson calls it on the allocator type, without an instance.
    static void Free(void* ptr) { SpineExtension::free(ptr, __FILE__, __LINE__); }
    // The allocator has no state, so a block from one instance can be freed through another.
    bool operator==(const ExtensionAllocator&) const { return true; }
    bool operator!=(const ExtensionAllocator&) const { return false; }
};

using Document = rapidjson::GenericDocument<rapidjson::UTF8<>, rapidjson::MemoryPoolAllocator<ExtensionAllocator>,
                                            ExtensionAllocator>;
using Value = Document::ValueType;

// The largest 32-bit int; -kMaxIndex - 1 is the smallest, so integer() accepts the full int range
// unless the caller narrows it.
constexpr int kMaxIndex = 0x7FFFFFFF;

// Gives a string without a buffer as "", so the result can go straight into a %s.
inline const char* text(const String& s) { return s.buffer() ? s.buffer() : ""; }

class JsonReader {
public:
    JsonReader(AttachmentLoader& loader, float scale, String& error) : _loader(loader), _scale(scale), _error(error) {}

    SkeletonData* read(const char* json, size_t length);

private:
    // The implicit this counts as argument 1, which makes the format argument 2 and the first
    // value argument 3.
    bool fail(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // Typed members: absent gives the default; present with another type fails.
    bool number(const Value& obj, const char* key, float def, float& out);
    bool integer(const Value& obj, const char* key, int def, int& out, int low = -kMaxIndex - 1, int high = kMaxIndex);
    bool boolean(const Value& obj, const char* key, bool def, bool& out);
    // Absent or null leaves out without text.
    bool string(const Value& obj, const char* key, String& out);
    bool requiredString(const Value& obj, const char* key, String& out);
    bool color(const Value& obj, const char* key, Color& out, bool allowAlpha = true);
    bool enumeration(const Value& obj, const char* key, int def, int& out, const char* const* names, size_t count);
    // The type test comes as a pointer to a Value method, for example &Value::IsArray, so one
    // lookup serves several types.
    const Value* member(const Value& obj, const char* key, bool (Value::*is)() const, const char* what);

    bool readSkeleton(const Value& root);
    bool readBones(const Value& root);
    bool readSlots(const Value& root);
    bool readConstraintCommon(const Value& c, ConstraintData& data, const char* kind);
    bool readConstraintBones(const Value& c, Vector<BoneData*>& bones, const char* kind);
    bool readIk(const Value& root);
    bool readTransform(const Value& root);
    bool readPath(const Value& root);
    bool readSkins(const Value& root);
    bool readSkin(const Value& skinMap);
    Attachment* readAttachment(const Value& map, Skin& skin, size_t slotIndex, const String& key);
    bool readVertices(const Value& map, VertexAttachment& attachment, size_t verticesLength);
    bool readEvents(const Value& root);
    bool readAnimations(const Value& root);
    bool readAnimation(const String& name, const Value& map);
    bool readCurve(const Value& key, CurveTimeline& timeline, size_t frameIndex);
    bool keyTime(const Value& key, float& time);
    const Value* keyList(const Value& timelineMap, size_t& count, const char* what);

    AttachmentLoader& _loader;
    float _scale;
    String& _error;
    SkeletonData* _data = nullptr;
    // Meshes that wait here until their parents can be looked up by skin, slot and key.
    Vector<reader::LinkedMesh> _linkedMeshes;
};

}  // namespace jsonreader
}  // namespace spine

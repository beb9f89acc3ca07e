// A named set of attachments, keyed by slot index and attachment key, plus the
// bones and constraints that only this skin makes active. Holds an owner share of
// each attachment. One thread at a time.
#pragma once

#include "editor-support/spine/SpineObject.h"
#include "editor-support/spine/SpineString.h"
#include "editor-support/spine/Vector.h"

namespace spine {

class Attachment;
class BoneData;
class ConstraintData;
class Skeleton;

class Skin : public SpineObject {
public:
    struct Entry {
        size_t slotIndex;
        String name;
        Attachment* attachment;
        size_t hash;
    };

    explicit Skin(const String& name);
    ~Skin() override;

    const String& getName() const { return _name; }

    // Replaces what the key held. A null attachment is refused with a log line.
    void setAttachment(size_t slotIndex, const String& name, Attachment* attachment);
    // Null when the skin has nothing under that key.
    Attachment* getAttachment(size_t slotIndex, const String& name);
    void removeAttachment(size_t slotIndex, const String& name);
    // Appends the keys, respectively the attachments, of one slot.
    void findNamesForSlot(size_t slotIndex, Vector<String>& names);
    void findAttachmentsForSlot(size_t slotIndex, Vector<Attachment*>& attachments);

    // Adds the other skin's bones, constraints and attachments (shared).
    void addSkin(Skin* other);
    // As addSkin, with copies of the attachments (meshes become linked meshes).
    void copySkin(Skin* other);

    Vector<BoneData*>& getBones() { return _bones; }
    Vector<ConstraintData*>& getConstraints() { return _constraints; }
    // In insertion order.
    const Vector<Entry>& getAttachments() const { return _entries; }

    // Skeleton::setSkin: slots showing oldSkin's attachment under a key take this skin's.
    void attachAll(Skeleton& skeleton, Skin& oldSkin);

private:
    static size_t hashOf(size_t slotIndex, const String& name);
    int find(size_t slotIndex, const String& name, size_t hash) const;
    void rebuildBuckets(size_t bucketCount);

    const String _name;
    Vector<Entry> _entries;
    Vector<int> _buckets;
    Vector<int> _next;
    Vector<BoneData*> _bones;
    Vector<ConstraintData*> _constraints;
};

}  // namespace spine

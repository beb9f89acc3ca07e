// Skins: a small hash of (slot index, key) over an insertion-ordered entry list.
// One thread at a time.
#include "editor-support/spine/Skin.h"

#include "editor-support/spine/Attachment.h"
#include "editor-support/spine/MeshAttachment.h"
#include "editor-support/spine/Skeleton.h"
#include "editor-support/spine/Slot.h"

#include <cstdint>

namespace spine {

namespace {
// Looks attachments up by slot index and name through hash chains made of indices into _entries. A
// bucket holds the index of the newest entry in its chain, _next leads to the older ones, and -1
// ends it. _next runs parallel to _entries, so both must change together. The bucket count starts
// at 16 and only doubles, so it stays a power of two and a mask can pick the bucket. Each entry
// holds one share of its attachment, given back on replacement, removal or destruction.
constexpr size_t kInitialBuckets = 16;
constexpr uint64_t kFnvOffset = 1469598103934665603ull;
constexpr uint64_t kFnvPrime = 1099511628211ull;
}  // namespace

Skin::Skin(const String& name) : _name(name) {}

Skin::~Skin() {
    for (size_t i = 0; i < _entries.size(); ++i) Attachment::release(_entries[i].attachment);
}

// The slot index goes into the starting value, so the same name under two slots hashes
// differently. The cast to uint8_t gives the same result whether char is signed or not.
size_t Skin::hashOf(size_t slotIndex, const String& name) {
    uint64_t h = kFnvOffset ^ uint64_t(slotIndex);
    for (size_t i = 0; i < name.length(); ++i) h = (h ^ uint8_t(name.buffer()[i])) * kFnvPrime;
    return size_t(h);
}

int Skin::find(size_t slotIndex, const String& name, size_t hash) const {
    // With no buckets, size() - 1 would wrap and the mask would index an empty list.
    if (_buckets.isEmpty()) return -1;
    for (int i = _buckets[hash & (_buckets.size() - 1)]; i >= 0; i = _next[size_t(i)]) {
        const Entry& e = _entries[size_t(i)];
        // The stored hash is compared first, so names are compared only when a match is likely.
        if (e.hash == hash && e.slotIndex == slotIndex && e.name == name) return i;
    }
    return -1;
}

// bucketCount must be a power of two. Stored hashes are reused, so no name is hashed again.
void Skin::rebuildBuckets(size_t bucketCount) {
    _buckets.clear();
    _buckets.setSize(bucketCount, -1);
    _next.clear();
    _next.setSize(_entries.size(), -1);
    for (size_t i = 0; i < _entries.size(); ++i) {
        // A hash of 21 falls in bucket 5 of 16 (21 & 15) but in bucket 21 of 32, so growing means
        // relinking every entry.
        size_t b = _entries[i].hash & (bucketCount - 1);
        _next[i] = _buckets[b];
        _buckets[b] = int(i);
    }
}

void Skin::setAttachment(size_t slotIndex, const String& name, Attachment* attachment) {
    if (!attachment) {
        logError("skin %s: no attachment given for key %s", _name.buffer() ? _name.buffer() : "",
                 name.buffer() ? name.buffer() : "");
        return;
    }
    size_t hash = hashOf(slotIndex, name);
    int found = find(slotIndex, name, hash);
    // Acquired before the old one is released: if both are the same attachment, releasing first
    // could destroy it.
    Attachment::acquire(attachment);
    if (found >= 0) {
        Attachment* old = _entries[size_t(found)].attachment;
        _entries[size_t(found)].attachment = attachment;
        Attachment::release(old);
        return;
    }
    _entries.add(Entry{slotIndex, name, attachment, hash});
    // The first entry creates 16 buckets and the 17th doubles them to 32. The rebuild already
    // links the new entry, so only the other branch extends _next.
    if (_entries.size() > _buckets.size()) {
        rebuildBuckets(_buckets.isEmpty() ? kInitialBuckets : _buckets.size() * 2);
    } else {
        size_t b = hash & (_buckets.size() - 1);
        _next.add(_buckets[b]);
        _buckets[b] = int(_entries.size() - 1);
    }
}

Attachment* Skin::getAttachment(size_t slotIndex, const String& name) {
    int found = find(slotIndex, name, hashOf(slotIndex, name));
    return found >= 0 ? _entries[size_t(found)].attachment : nullptr;
}

void Skin::removeAttachment(size_t slotIndex, const String& name) {
    int found = find(slotIndex, name, hashOf(slotIndex, name));
    if (found < 0) return;
    // Kept aside because the entry is gone by the time its share is released.
    Attachment* old = _entries[size_t(found)].attachment;
    _entries.removeAt(size_t(found));
    // The chains store entry indices, which the removal changes, so they are all built again.
    rebuildBuckets(_buckets.size());
    Attachment::release(old);
}

void Skin::findNamesForSlot(size_t slotIndex, Vector<String>& names) {
    for (size_t i = 0; i < _entries.size(); ++i) {
        if (_entries[i].slotIndex == slotIndex) names.add(_entries[i].name);
    }
}

// The pointers are added without taking a share, so they last only as long as some owner keeps the
// attachments.
void Skin::findAttachmentsForSlot(size_t slotIndex, Vector<Attachment*>& attachments) {
    for (size_t i = 0; i < _entries.size(); ++i) {
        if (_entries[i].slotIndex == slotIndex) attachments.add(_entries[i].attachment);
    }
}

void Skin::addSkin(Skin* other) {
    if (!other || other == this) return;
    for (size_t i = 0; i < other->_bones.size(); ++i) {
        if (!_bones.contains(other->_bones[i])) _bones.add(other->_bones[i]);
    }
    for (size_t i = 0; i < other->_constraints.size(); ++i) {
        if (!_constraints.contains(other->_constraints[i])) _constraints.add(other->_constraints[i]);
    }
    for (size_t i = 0; i < other->_entries.size(); ++i) {
        const Entry& e = other->_entries[i];
        // Under a key that both skins have, the other skin's attachment replaces this one's.
        setAttachment(e.slotIndex, e.name, e.attachment);
    }
}

void Skin::copySkin(Skin* other) {
    if (!other || other == this) return;
    for (size_t i = 0; i < other->_bones.size(); ++i) {
        if (!_bones.contains(other->_bones[i])) _bones.add(other->_bones[i]);
    }
    for (size_t i = 0; i < other->_constraints.size(); ++i) {
        if (!_constraints.contains(other->_constraints[i])) _constraints.add(other->_constraints[i]);
    }
    for (size_t i = 0; i < other->_entries.size(); ++i) {
        const Entry& e = other->_entries[i];
        Attachment* copy;
        if (e.attachment->getRTTI().isExactly(MeshAttachment::rtti)) {
            copy = static_cast<MeshAttachment*>(e.attachment)->newLinkedMesh();
        } else {
            copy = e.attachment->copy();
        }
        // When no copy comes back, the key is skipped and keeps what this skin already had under
        // it.
        if (copy) setAttachment(e.slotIndex, e.name, copy);
    }
}

// Called on the new skin. A slot showing something other than oldSkin's attachment, or a key this
// skin lacks, leaves the slot as it is.
void Skin::attachAll(Skeleton& skeleton, Skin& oldSkin) {
    Vector<Slot*>& slots = skeleton.getSlots();
    const Vector<Entry>& entries = oldSkin.getAttachments();
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        // A skin may hold entries for slots beyond those of this skeleton.
        if (e.slotIndex >= slots.size()) continue;
        Slot* slot = slots[e.slotIndex];
        if (slot->getAttachment() == e.attachment) {
            Attachment* attachment = getAttachment(e.slotIndex, e.name);
            if (attachment) slot->setAttachment(attachment);
        }
    }
}

}  // namespace spine

// Skeleton data: lookups by name and ownership of everything read. One thread at a time.
#include "editor-support/spine/SkeletonData.h"

#include "editor-support/spine/Animation.h"
#include "editor-support/spine/BoneData.h"
#include "editor-support/spine/EventData.h"
#include "editor-support/spine/IkConstraintData.h"
#include "editor-support/spine/PathConstraintData.h"
#include "editor-support/spine/Skin.h"
#include "editor-support/spine/SlotData.h"
#include "editor-support/spine/TransformConstraintData.h"

namespace spine {

namespace {
// Three small templates do the work here: a linear search by name, a wrapper that turns the index
// it finds into a pointer, and a loop that deletes the pointees and empties the vector. The public
// finders pick a vector and forward to one of the two searches. When two items share a name, the
// one added first is found. The destructor runs the deleting loop over the owned vectors, and
// there the animations have to go before the skins.
template <typename T>
int indexByName(Vector<T*>& items, const String& name) {
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i]->getName() == name) return int(i);
    }
    return -1;
}
template <typename T>
T* byName(Vector<T*>& items, const String& name) {
    int i = indexByName(items, name);
    return i < 0 ? nullptr : items[size_t(i)];
}
template <typename T>
void deleteAll(Vector<T*>& items) {
    for (size_t i = 0; i < items.size(); ++i) delete items[i];
    items.clear();
}
}  // namespace

SkeletonData::SkeletonData() = default;

SkeletonData::~SkeletonData() {
    // Animations first: deform timelines point at attachments the skins own.
    deleteAll(_animations);
    deleteAll(_skins);
    // The default skin is one of the skins just deleted, so the pointer is cleared and not
    // deleted; deleting it as well would free the same object twice.
    _defaultSkin = nullptr;
    deleteAll(_events);
    deleteAll(_ikConstraints);
    deleteAll(_transformConstraints);
    deleteAll(_pathConstraints);
    deleteAll(_slots);
    deleteAll(_bones);
}

BoneData* SkeletonData::findBone(const String& name) { return byName(_bones, name); }
int SkeletonData::findBoneIndex(const String& name) { return indexByName(_bones, name); }
SlotData* SkeletonData::findSlot(const String& name) { return byName(_slots, name); }
int SkeletonData::findSlotIndex(const String& name) { return indexByName(_slots, name); }
Skin* SkeletonData::findSkin(const String& name) { return byName(_skins, name); }
EventData* SkeletonData::findEvent(const String& name) { return byName(_events, name); }
Animation* SkeletonData::findAnimation(const String& name) { return byName(_animations, name); }
IkConstraintData* SkeletonData::findIkConstraint(const String& name) { return byName(_ikConstraints, name); }
TransformConstraintData* SkeletonData::findTransformConstraint(const String& name) {
    return byName(_transformConstraints, name);
}
PathConstraintData* SkeletonData::findPathConstraint(const String& name) { return byName(_pathConstraints, name); }
int SkeletonData::findPathConstraintIndex(const String& name) { return indexByName(_pathConstraints, name); }

}  // namespace spine

// Skeleton instances: construction from data, the update order with skin-required
// bones and constraints, skins and attachments by name, setup pose. One thread at a time.
#include "editor-support/spine/Skeleton.h"

#include "editor-support/spine/Bone.h"
#include "editor-support/spine/IkConstraint.h"
#include "editor-support/spine/MeshAttachment.h"
#include "editor-support/spine/PathAttachment.h"
#include "editor-support/spine/PathConstraint.h"
#include "editor-support/spine/RegionAttachment.h"
#include "editor-support/spine/SkeletonData.h"
#include "editor-support/spine/Skin.h"
#include "editor-support/spine/Slot.h"
#include "editor-support/spine/SlotData.h"
#include "editor-support/spine/TransformConstraint.h"

#include <cfloat>
#include <cstdio>

namespace spine {

namespace {
// Builds one posable skeleton from shared data and works out the order in which its bones and
// constraints must be updated. The constructor creates bones, slots and constraints, then
// updateCache fills two lists: bones whose applied values are reset first, and the bones and
// constraints to update in turn. updateWorldTransform only plays these lists back, so a change of
// skin, or of the bones and constraints, needs updateCache before it. Attachments are looked up in
// the current skin and then in the default skin, and getBounds measures what the slots show.
const char* text(const String& s) { return s.buffer() ? s.buffer() : ""; }
// Four corners of x and y, as RegionAttachment writes them with its default stride of 2.
constexpr size_t kRegionVertexFloats = 8;
}  // namespace

// Objects are made in the order of their dependencies: slots look up bones by index, and
// constraints receive the skeleton with both already filled. With null data the lists stay empty
// and _data stays null, which the lookups below test for.
Skeleton::Skeleton(SkeletonData* data) : _data(data) {
    if (!data) {
        logError("a skeleton needs skeleton data");
        return;
    }
    Vector<BoneData*>& boneDatas = data->getBones();
    _bones.ensureCapacity(boneDatas.size());
    for (size_t i = 0; i < boneDatas.size(); ++i) {
        BoneData* bd = boneDatas[i];
        // The parent is found by its index among the bones made so far, so the data must list a
        // parent before its children. The binary reader enforces this by accepting only smaller
        // parent indices.
        Bone* parent = bd->getParent() ? _bones[size_t(bd->getParent()->getIndex())] : nullptr;
        Bone* bone = new (__FILE__, __LINE__) Bone(*bd, *this, parent);
        // The child lists are what sortReset later walks to put descendants back in the queue.
        if (parent) parent->_children.add(bone);
        _bones.add(bone);
    }
    Vector<SlotData*>& slotDatas = data->getSlots();
    _slots.ensureCapacity(slotDatas.size());
    _drawOrder.ensureCapacity(slotDatas.size());
    for (size_t i = 0; i < slotDatas.size(); ++i) {
        SlotData* sd = slotDatas[i];
        Slot* slot = new (__FILE__, __LINE__) Slot(*sd, *_bones[size_t(sd->getBoneData().getIndex())]);
        _slots.add(slot);
        _drawOrder.add(slot);
    }
    for (size_t i = 0; i < data->getIkConstraints().size(); ++i)
        _ikConstraints.add(new (__FILE__, __LINE__) IkConstraint(*data->getIkConstraints()[i], *this));
    for (size_t i = 0; i < data->getTransformConstraints().size(); ++i)
        _transformConstraints.add(new (__FILE__, __LINE__)
                                      TransformConstraint(*data->getTransformConstraints()[i], *this));
    for (size_t i = 0; i < data->getPathConstraints().size(); ++i)
        _pathConstraints.add(new (__FILE__, __LINE__) PathConstraint(*data->getPathConstraints()[i], *this));
    // _inactiveBones is still 0 here, so this only sorts and computes no world transform; the
    // caller does that after posing.
    updateCache();
}

// Constraints go first, then slots, then bones, so users are deleted before the things they refer
// to. Skins and attachments are not deleted, since the skeleton only borrows them.
Skeleton::~Skeleton() {
    for (size_t i = 0; i < _ikConstraints.size(); ++i) delete _ikConstraints[i];
    for (size_t i = 0; i < _transformConstraints.size(); ++i) delete _transformConstraints[i];
    for (size_t i = 0; i < _pathConstraints.size(); ++i) delete _pathConstraints[i];
    for (size_t i = 0; i < _slots.size(); ++i) delete _slots[i];
    for (size_t i = 0; i < _bones.size(); ++i) delete _bones[i];
}

void Skeleton::updateCache() {
    // Bones inactive until now (none counted yet while the skeleton is being made).
    Vector<Bone*> wereInactive;
    if (_inactiveBones) {
        for (size_t i = 0; i < _bones.size(); ++i) {
            if (!_bones[i]->_active) wereInactive.add(_bones[i]);
        }
    }
    sortUpdateCache();
    // One bone that changed from inactive to active is enough, because updateWorldTransform runs
    // the entire new list.
    for (size_t i = 0; i < wereInactive.size(); ++i) {
        if (wereInactive[i]->_active) {
            updateWorldTransform();
            return;
        }
    }
}

// Builds the order depth first: each constraint pulls in the bones it reads, adds itself, and
// marks the descendants of the bones it changes for another turn. A bone can therefore appear
// twice, once before a constraint and once after it.
void Skeleton::sortUpdateCache() {
    _updateCache.clear();
    _updateCacheReset.clear();

    for (size_t i = 0; i < _bones.size(); ++i) {
        Bone* bone = _bones[i];
        // A skin-required bone starts as already sorted, which makes sortBone pass over it and
        // keeps it out of the list until the skin activates it.
        bone->_sorted = bone->_data.isSkinRequired();
        bone->_active = !bone->_sorted;
    }
    if (_skin) {
        Vector<BoneData*>& skinBones = _skin->getBones();
        for (size_t i = 0; i < skinBones.size(); ++i) {
            size_t index = size_t(skinBones[i]->getIndex());
            // A skin bone with an index past this skeleton's bones is ignored.
            if (index >= _bones.size()) continue;
            // The parents are activated as well, up to the root, because a bone's world transform
            // builds on its parent's.
            for (Bone* bone = _bones[index]; bone; bone = bone->_parent) {
                bone->_sorted = false;
                bone->_active = true;
            }
        }
    }

    size_t ikCount = _ikConstraints.size(), transformCount = _transformConstraints.size();
    size_t pathCount = _pathConstraints.size();
    size_t constraintCount = ikCount + transformCount + pathCount;
    // Each pass places at most one constraint, the one whose order equals i. Orders must therefore
    // be distinct and run from 0 to constraintCount - 1; three constraints need 0, 1 and 2 across
    // all kinds together, not per kind.
    for (size_t i = 0; i < constraintCount; ++i) {
        bool placed = false;
        for (size_t j = 0; j < ikCount && !placed; ++j) {
            if (_ikConstraints[j]->_data.getOrder() == i) {
                sortIkConstraint(_ikConstraints[j]);
                placed = true;
            }
        }
        for (size_t j = 0; j < transformCount && !placed; ++j) {
            if (_transformConstraints[j]->_data.getOrder() == i) {
                sortTransformConstraint(_transformConstraints[j]);
                placed = true;
            }
        }
        for (size_t j = 0; j < pathCount && !placed; ++j) {
            if (_pathConstraints[j]->_data.getOrder() == i) {
                sortPathConstraint(_pathConstraints[j]);
                placed = true;
            }
        }
    }

    // Adds the bones no constraint asked for, and those that sortReset released because a
    // constraint moved something above them.
    for (size_t i = 0; i < _bones.size(); ++i) sortBone(_bones[i]);

    // Counted afresh, since the skin may have changed which bones are active.
    _inactiveBones = 0;
    for (size_t i = 0; i < _bones.size(); ++i) _inactiveBones += _bones[i]->_active ? 0 : 1;
}

namespace {
// Without a skin the answer is false, so a skin-required constraint stays off.
bool skinLists(Skin* skin, ConstraintData* data) { return skin && skin->getConstraints().contains(data); }
}  // namespace

// Queues the target and the first constrained bone before the constraint. For a chain A, B, C
// under root R, with target T also under R and the constraint on A and B, the list becomes R, T,
// A, constraint, C; B is handled by the constraint alone.
void Skeleton::sortIkConstraint(IkConstraint* constraint) {
    Vector<Bone*>& constrained = constraint->_bones;
    constraint->_active = constraint->_target && constraint->_target->isActive() && !constrained.isEmpty() &&
                          (!constraint->_data.isSkinRequired() || skinLists(_skin, &constraint->_data));
    if (!constraint->_active) return;

    sortBone(constraint->_target);
    Bone* parent = constrained[0];
    sortBone(parent);
    if (constrained.size() > 1) {
        Bone* child = constrained[constrained.size() - 1];
        // If the last bone has no update queued before the constraint, its applied values would
        // still be those of the previous frame. The reset list makes updateWorldTransform copy
        // them from the local pose first.
        if (!_updateCache.contains(child)) _updateCacheReset.add(child);
    }
    _updateCache.add(constraint);
    sortReset(parent->_children);
    // sortReset has just cleared this flag when the last bone is a child of the first. Setting it
    // again keeps the bone's ordinary update from being queued after the constraint and undoing
    // its result.
    constrained[constrained.size() - 1]->_sorted = true;
}

// The path may be weighted to many bones, and the attachment can change without a new sort. The
// bones of the paths this slot can get from the current and default skins are therefore queued
// first, whichever path is shown now.
void Skeleton::sortPathConstraint(PathConstraint* constraint) {
    Slot* slot = constraint->_target;
    constraint->_active = slot && slot->getBone().isActive() &&
                          (!constraint->_data.isSkinRequired() || skinLists(_skin, &constraint->_data));
    if (!constraint->_active) return;

    size_t slotIndex = size_t(slot->getData().getIndex());
    Bone& slotBone = slot->getBone();
    if (_skin) sortPathConstraintAttachment(_skin, slotIndex, slotBone);
    Skin* defaultSkin = _data ? _data->getDefaultSkin() : nullptr;
    // The comparison saves a second scan when the default skin is also the current one.
    if (defaultSkin && defaultSkin != _skin) sortPathConstraintAttachment(defaultSkin, slotIndex, slotBone);
    // The slot may show an attachment that is in neither skin, so it is handled on its own.
    sortPathConstraintAttachment(slot->getAttachment(), slotBone);

    Vector<Bone*>& constrained = constraint->_bones;
    for (size_t i = 0; i < constrained.size(); ++i) sortBone(constrained[i]);
    _updateCache.add(constraint);
    // Resetting and marking need separate loops. With the bones listed as child, then parent, a
    // single loop would mark the child and then clear it again while resetting the parent's
    // children.
    for (size_t i = 0; i < constrained.size(); ++i) sortReset(constrained[i]->_children);
    for (size_t i = 0; i < constrained.size(); ++i) constrained[i]->_sorted = true;
}

void Skeleton::sortTransformConstraint(TransformConstraint* constraint) {
    constraint->_active = constraint->_target && constraint->_target->isActive() &&
                          (!constraint->_data.isSkinRequired() || skinLists(_skin, &constraint->_data));
    if (!constraint->_active) return;

    sortBone(constraint->_target);
    Vector<Bone*>& constrained = constraint->_bones;
    // A local constraint works on applied local values, so it needs the parents' world transforms
    // but not an earlier update of the bone itself. A bone not yet queued goes to the reset list
    // instead, to start from its current pose.
    if (constraint->_data.isLocal()) {
        for (size_t i = 0; i < constrained.size(); ++i) {
            Bone* child = constrained[i];
            sortBone(child->_parent);
            if (!_updateCache.contains(child)) _updateCacheReset.add(child);
        }
    } else {
        for (size_t i = 0; i < constrained.size(); ++i) sortBone(constrained[i]);
    }
    _updateCache.add(constraint);
    for (size_t i = 0; i < constrained.size(); ++i) sortReset(constrained[i]->_children);
    for (size_t i = 0; i < constrained.size(); ++i) constrained[i]->_sorted = true;
}

// Goes through all entries of the skin because a slot can have several paths under different
// names.
void Skeleton::sortPathConstraintAttachment(Skin* skin, size_t slotIndex, Bone& slotBone) {
    const Vector<Skin::Entry>& entries = skin->getAttachments();
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].slotIndex == slotIndex) sortPathConstraintAttachment(entries[i].attachment, slotBone);
    }
}

void Skeleton::sortPathConstraintAttachment(Attachment* attachment, Bone& slotBone) {
    if (!attachment || !attachment->getRTTI().instanceOf(PathAttachment::rtti)) return;
    // The list holds runs of a count followed by that many bone indices: 2, 3, 5, 1, 4 means bones
    // 3 and 5 for the first vertex and bone 4 for the second. An empty list means the path follows
    // the slot's bone alone.
    Vector<int>& pathBones = static_cast<PathAttachment*>(attachment)->getBones();
    if (pathBones.isEmpty()) {
        sortBone(&slotBone);
        return;
    }
    for (size_t i = 0; i < pathBones.size();) {
        int n = pathBones[i++];
        // A negative count would turn into a huge size_t, so the walk ends there. The inner loop
        // also stops at the end of the list, and indices outside the skeleton are skipped.
        if (n < 0) return;
        size_t end = i + size_t(n);
        for (; i < end && i < pathBones.size(); ++i) {
            int index = pathBones[i];
            if (index >= 0 && size_t(index) < _bones.size()) sortBone(_bones[size_t(index)]);
        }
    }
}

// Adds the parents first, so a bone is updated after the one it hangs from. The recursion ends at
// the root, whose parent is null, or at a bone already sorted.
void Skeleton::sortBone(Bone* bone) {
    if (!bone || bone->_sorted) return;
    sortBone(bone->_parent);
    bone->_sorted = true;
    _updateCache.add(bone);
}

void Skeleton::sortReset(Vector<Bone*>& bones) {
    for (size_t i = 0; i < bones.size(); ++i) {
        Bone* bone = bones[i];
        // An inactive bone keeps its sorted flag, as that flag is what holds it out of the list.
        if (!bone->_active) continue;
        // Only a sorted bone is descended into, since sortBone does not sort a bone ahead of its
        // parent.
        if (bone->_sorted) sortReset(bone->_children);
        bone->_sorted = false;
    }
}

void Skeleton::printUpdateCache() {
    for (size_t i = 0; i < _updateCache.size(); ++i) {
        Updatable* u = _updateCache[i];
        if (u->getRTTI().isExactly(Bone::rtti)) {
            printf("bone %s\n", text(static_cast<Bone*>(u)->getData().getName()));
        } else if (u->getRTTI().isExactly(IkConstraint::rtti)) {
            printf("ik %s\n", text(static_cast<IkConstraint*>(u)->getData().getName()));
        } else if (u->getRTTI().isExactly(TransformConstraint::rtti)) {
            printf("transform %s\n", text(static_cast<TransformConstraint*>(u)->getData().getName()));
        } else if (u->getRTTI().isExactly(PathConstraint::rtti)) {
            printf("path %s\n", text(static_cast<PathConstraint*>(u)->getData().getName()));
        }
    }
    fflush(stdout);
}

// Run this after the pose has changed and before world positions are read. The resets come first
// because the constraints in the list read the applied values.
void Skeleton::updateWorldTransform() {
    for (size_t i = 0; i < _updateCacheReset.size(); ++i) {
        Bone* bone = _updateCacheReset[i];
        bone->_ax = bone->_x;
        bone->_ay = bone->_y;
        bone->_arotation = bone->_rotation;
        bone->_ascaleX = bone->_scaleX;
        bone->_ascaleY = bone->_scaleY;
        bone->_ashearX = bone->_shearX;
        bone->_ashearY = bone->_shearY;
        bone->_appliedValid = true;
    }
    for (size_t i = 0; i < _updateCache.size(); ++i) _updateCache[i]->update();
}

void Skeleton::setToSetupPose() {
    setBonesToSetupPose();
    setSlotsToSetupPose();
}

// Constraint settings are restored along with the bones, since animations can change both. World
// transforms are not computed here, so updateWorldTransform has to follow.
void Skeleton::setBonesToSetupPose() {
    for (size_t i = 0; i < _bones.size(); ++i) _bones[i]->setToSetupPose();
    for (size_t i = 0; i < _ikConstraints.size(); ++i) {
        IkConstraint* c = _ikConstraints[i];
        IkConstraintData& d = c->_data;
        c->_mix = d.getMix();
        c->_softness = d.getSoftness();
        c->_bendDirection = d.getBendDirection();
        c->_compress = d.getCompress();
        c->_stretch = d.getStretch();
    }
    for (size_t i = 0; i < _transformConstraints.size(); ++i) {
        TransformConstraint* c = _transformConstraints[i];
        TransformConstraintData& d = c->_data;
        c->_rotateMix = d.getRotateMix();
        c->_translateMix = d.getTranslateMix();
        c->_scaleMix = d.getScaleMix();
        c->_shearMix = d.getShearMix();
    }
    for (size_t i = 0; i < _pathConstraints.size(); ++i) {
        PathConstraint* c = _pathConstraints[i];
        PathConstraintData& d = c->_data;
        c->_position = d.getPosition();
        c->_spacing = d.getSpacing();
        c->_rotateMix = d.getRotateMix();
        c->_translateMix = d.getTranslateMix();
    }
}

void Skeleton::setSlotsToSetupPose() {
    // The draw order is rebuilt from the slot list, which undoes any reordering by an animation.
    _drawOrder.clear();
    for (size_t i = 0; i < _slots.size(); ++i) _drawOrder.add(_slots[i]);
    for (size_t i = 0; i < _slots.size(); ++i) _slots[i]->setToSetupPose();
}

Bone* Skeleton::findBone(const String& name) {
    int i = findBoneIndex(name);
    return i < 0 ? nullptr : _bones[size_t(i)];
}

// A linear search that returns the first match, or -1, so callers that look up names often should
// keep the index.
int Skeleton::findBoneIndex(const String& name) {
    for (size_t i = 0; i < _bones.size(); ++i) {
        if (_bones[i]->getData().getName() == name) return int(i);
    }
    return -1;
}

Slot* Skeleton::findSlot(const String& name) {
    int i = findSlotIndex(name);
    return i < 0 ? nullptr : _slots[size_t(i)];
}

int Skeleton::findSlotIndex(const String& name) {
    for (size_t i = 0; i < _slots.size(); ++i) {
        if (_slots[i]->getData().getName() == name) return int(i);
    }
    return -1;
}

IkConstraint* Skeleton::findIkConstraint(const String& name) {
    for (size_t i = 0; i < _ikConstraints.size(); ++i) {
        if (_ikConstraints[i]->getData().getName() == name) return _ikConstraints[i];
    }
    return nullptr;
}

TransformConstraint* Skeleton::findTransformConstraint(const String& name) {
    for (size_t i = 0; i < _transformConstraints.size(); ++i) {
        if (_transformConstraints[i]->getData().getName() == name) return _transformConstraints[i];
    }
    return nullptr;
}

PathConstraint* Skeleton::findPathConstraint(const String& name) {
    for (size_t i = 0; i < _pathConstraints.size(); ++i) {
        if (_pathConstraints[i]->getData().getName() == name) return _pathConstraints[i];
    }
    return nullptr;
}

void Skeleton::setSkin(const String& skinName) {
    Skin* skin = _data ? _data->findSkin(skinName) : nullptr;
    // An empty name gets past this test with a null skin, which the other overload takes as
    // clearing the skin.
    if (!skin && !skinName.isEmpty()) {
        logError("skin not found: %s", text(skinName));
        return;
    }
    setSkin(skin);
}

// When one skin replaces another, attachAll swaps the matching attachments. When there was none,
// each slot's setup attachment is looked up in the new skin, and slots without a match keep what
// they show. Clearing the skin with null also leaves the attachments in place.
void Skeleton::setSkin(Skin* newSkin) {
    if (newSkin == _skin) return;
    if (newSkin) {
        if (_skin) {
            newSkin->attachAll(*this, *_skin);
        } else {
            for (size_t i = 0; i < _slots.size(); ++i) {
                Slot* slot = _slots[i];
                const String& name = slot->getData().getAttachmentName();
                if (name.isEmpty()) continue;
                Attachment* attachment = newSkin->getAttachment(i, name);
                if (attachment) slot->setAttachment(attachment);
            }
        }
    }
    _skin = newSkin;
    // Must come after _skin is assigned, because the sort reads it to decide which bones and
    // constraints are active.
    updateCache();
}

Attachment* Skeleton::getAttachment(const String& slotName, const String& attachmentName) {
    return getAttachment(_data ? _data->findSlotIndex(slotName) : -1, attachmentName);
}

Attachment* Skeleton::getAttachment(int slotIndex, const String& attachmentName) {
    if (slotIndex < 0 || attachmentName.isEmpty()) return nullptr;
    // The current skin hides the default skin's entry of the same name; the default is asked only
    // when the current skin has none.
    if (_skin) {
        Attachment* attachment = _skin->getAttachment(size_t(slotIndex), attachmentName);
        if (attachment) return attachment;
    }
    Skin* defaultSkin = _data ? _data->getDefaultSkin() : nullptr;
    return defaultSkin ? defaultSkin->getAttachment(size_t(slotIndex), attachmentName) : nullptr;
}

void Skeleton::setAttachment(const String& slotName, const String& attachmentName) {
    for (size_t i = 0; i < _slots.size(); ++i) {
        Slot* slot = _slots[i];
        // Only the first slot of this name is changed; both the found and the not-found case
        // return from inside the loop.
        if (slot->getData().getName() != slotName) continue;
        if (attachmentName.isEmpty()) {
            slot->setAttachment(nullptr);
            return;
        }
        Attachment* attachment = getAttachment(int(i), attachmentName);
        if (!attachment) {
            logError("attachment not found: %s, for slot: %s", text(attachmentName), text(slotName));
            return;
        }
        slot->setAttachment(attachment);
        return;
    }
    logError("slot not found: %s", text(slotName));
}

Bone* Skeleton::getRootBone() { return _bones.isEmpty() ? nullptr : _bones[0]; }

// The vertex buffer is the caller's and is reused for each slot, so repeated calls need not
// allocate. Positions come from the bones' last world transforms, so updateWorldTransform should
// have run before.
void Skeleton::getBounds(float& outX, float& outY, float& outWidth, float& outHeight, Vector<float>& outVertexBuffer) {
    float minX = FLT_MAX, minY = FLT_MAX, maxX = -FLT_MAX, maxY = -FLT_MAX;
    for (size_t i = 0; i < _drawOrder.size(); ++i) {
        Slot* slot = _drawOrder[i];
        if (!slot->hasActiveBones()) continue;
        Attachment* attachment = slot->getAttachment();
        // Stays 0 for kinds that are not measured, so old numbers left in the buffer by an earlier
        // slot are not read.
        size_t count = 0;
        if (attachment && attachment->getRTTI().isExactly(RegionAttachment::rtti)) {
            count = kRegionVertexFloats;
            static_cast<RegionAttachment*>(attachment)->computeWorldVertices(slot->getBone(), outVertexBuffer, 0);
        } else if (attachment && attachment->getRTTI().isExactly(MeshAttachment::rtti)) {
            MeshAttachment* mesh = static_cast<MeshAttachment*>(attachment);
            count = mesh->getWorldVerticesLength();
            if (count) mesh->computeWorldVertices(*slot, 0, count, outVertexBuffer, 0);
        }
        // The buffer may have failed to grow; the slot is then left out instead of being read past
        // the end.
        if (outVertexBuffer.size() < count) continue;
        for (size_t v = 0; v + 1 < count; v += 2) {
            float x = outVertexBuffer[v], y = outVertexBuffer[v + 1];
            minX = x < minX ? x : minX;
            minY = y < minY ? y : minY;
            maxX = x > maxX ? x : maxX;
            maxY = y > maxY ? y : maxY;
        }
    }
    // With nothing measured the minimum is still FLT_MAX and the maximum -FLT_MAX, so the box
    // becomes all zeros instead of an overflowing width.
    if (minX > maxX) minX = minY = maxX = maxY = 0;
    outX = minX;
    outY = minY;
    outWidth = maxX - minX;
    outHeight = maxY - minY;
}

}  // namespace spine

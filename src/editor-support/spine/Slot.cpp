// Slots of a skeleton instance. One thread at a time.
#include "editor-support/spine/Slot.h"

#include "editor-support/spine/Bone.h"
#include "editor-support/spine/Skeleton.h"
#include "editor-support/spine/SkeletonData.h"
#include "editor-support/spine/VertexAttachment.h"

namespace spine {

// Keeps the live state of one slot: its colors, its attachment, the deform values and the time the
// attachment was set. Construction ends by applying the setup pose, which looks the attachment up
// through the bone's skeleton, so that skeleton must already be able to answer. Attachment changes
// go through setAttachment, which decides whether the deform values survive and stamps the time.
Slot::Slot(SlotData& data, Bone& bone) : _data(data), _bone(bone), _hasDarkColor(data.hasDarkColor()) {
    setToSetupPose();
}

Slot::~Slot() = default;

Skeleton& Slot::getSkeleton() { return _bone.getSkeleton(); }

void Slot::setToSetupPose() {
    getColor().set(_data.getColor());
    if (_hasDarkColor) getDarkColor().set(_data.getDarkColor());
    if (_data.getAttachmentName().isEmpty()) {
        setAttachment(nullptr);
    } else {
        // Defeats the early return in setAttachment, so an attachment that is already showing
        // still gets its deform cleared and its time stamped anew.
        _attachment = nullptr;
        setAttachment(getSkeleton().getAttachment(_data.getIndex(), _data.getAttachmentName()));
    }
}

void Slot::setAttachment(Attachment* attachment) {
    if (_attachment == attachment) return;
    bool keepDeform = false;
    if (attachment && _attachment && attachment->getRTTI().instanceOf(VertexAttachment::rtti) &&
        _attachment->getRTTI().instanceOf(VertexAttachment::rtti)) {
        // Deform values fit both attachments only if they share a deform attachment, as a linked
        // mesh that inherits deform does with its parent.
        keepDeform = static_cast<VertexAttachment*>(attachment)->getDeformAttachment() ==
                     static_cast<VertexAttachment*>(_attachment)->getDeformAttachment();
    }
    if (!keepDeform) _deform.clear();
    _attachment = attachment;
    _attachmentTime = getSkeleton().getTime();
}

bool Slot::hasActiveBones() {
    if (!_bone.isActive()) return false;
    Skeleton& skeleton = getSkeleton();
    if (!skeleton.hasInactiveBones() || !_attachment || !_attachment->getRTTI().instanceOf(VertexAttachment::rtti)) {
        return true;
    }
    // Weighted: per vertex a count, then that many bone indices.
    Vector<int>& weights = static_cast<VertexAttachment*>(_attachment)->getBones();
    Vector<Bone*>& bones = skeleton.getBones();
    // The list 2, 4, 7, 1, 3 means one vertex on bones 4 and 7 and one on bone 3. The inner loop
    // leaves i on the next count. An unweighted attachment has an empty list and gives true.
    for (size_t i = 0; i < weights.size();) {
        const int count = weights[i++];
        // A negative count would become a huge size_t, so the walk ends here.
        if (count < 0) break;
        for (const size_t end = i + size_t(count); i < end && i < weights.size(); ++i) {
            const int index = weights[i];
            if (index >= 0 && size_t(index) < bones.size() && !bones[size_t(index)]->isActive()) return false;
        }
    }
    return true;
}

float Slot::getAttachmentTime() { return getSkeleton().getTime() - _attachmentTime; }

// The inverse of getAttachmentTime: at skeleton time 10, setting 3 stores 7, and the getter
// returns 3 until the skeleton's time moves on.
void Slot::setAttachmentTime(float time) { _attachmentTime = getSkeleton().getTime() - time; }

}  // namespace spine

// A slot of a skeleton instance: the current attachment, colours and the deform
// values that deform timelines write. One thread at a time.
#pragma once

#include "editor-support/spine/Color.h"
#include "editor-support/spine/SlotData.h"
#include "editor-support/spine/SpineObject.h"
#include "editor-support/spine/Vector.h"

namespace spine {

class Attachment;
class Bone;
class Skeleton;

class Slot : public SpineObject {
public:
    Slot(SlotData& data, Bone& bone);
    ~Slot() override;

    void setToSetupPose();

    SlotData& getData() { return _data; }
    Bone& getBone() { return _bone; }
    Skeleton& getSkeleton();
    Color& getColor() { return _color.get(); }
    Color& getDarkColor() { return _darkColor.get(); }
    bool hasDarkColor() const { return _hasDarkColor; }
    Attachment* getAttachment() const { return _attachment; }
    // The deform values stay only when the new attachment deforms like the old one.
    void setAttachment(Attachment* attachment);
    float getAttachmentTime();
    void setAttachmentTime(float time);
    Vector<float>& getDeform() { return _deform; }
    // The slot's bone is active, and so is every bone its attachment is weighted to.
    // Inactive bones are never updated: a slot without this is neither drawn nor measured
    // (it still ends a clipping range).
    bool hasActiveBones();

    // Which animation state pass last keyed the attachment (AnimationState's bookkeeping).
    int getAttachmentState() const { return _attachmentState; }
    void setAttachmentState(int state) { _attachmentState = state; }

private:
    SlotData& _data;
    Bone& _bone;
    OwnedColor _color;
    OwnedColor _darkColor{0, 0, 0, 0};
    bool _hasDarkColor;
    Attachment* _attachment = nullptr;
    float _attachmentTime = 0;
    Vector<float> _deform;
    int _attachmentState = 0;
};

}  // namespace spine

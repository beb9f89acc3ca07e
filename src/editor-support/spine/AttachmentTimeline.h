// Slot attachment keys: the attachment key to show from each time on (none = empty).
// One thread at a time.
#pragma once

#include "editor-support/spine/SpineString.h"
#include "editor-support/spine/Timeline.h"

namespace spine {

// Keys one slot's attachment over time: frame times and attachment names sit in two vectors
// matched by index, so both must keep the same length.
class Slot;

class AttachmentTimeline : public Timeline {
    RTTI_DECL
public:
    explicit AttachmentTimeline(int frameCount);
    ~AttachmentTimeline() override;

    void apply(Skeleton& skeleton, float lastTime, float time, Vector<Event*>* pEvents, float alpha, MixBlend blend,
               MixDirection direction) override;
    int getPropertyId() override;

    void setFrame(int frameIndex, float time, const String& attachmentName);
    size_t getFrameCount() const { return _frames.size(); }
    Vector<float>& getFrames() { return _frames; }
    Vector<String>& getAttachmentNames() { return _attachmentNames; }
    size_t getSlotIndex() const { return _slotIndex; }
    void setSlotIndex(size_t index) { _slotIndex = index; }

private:
    // Lets AnimationState call the private setAttachment, which is static and so works from its
    // arguments without a timeline.
    friend class AnimationState;
    static void setAttachment(Skeleton& skeleton, Slot& slot, const String& attachmentName);

    // Stays 0, a valid slot index, until setSlotIndex is called.
    size_t _slotIndex = 0;
    Vector<float> _frames;
    Vector<String> _attachmentNames;
};

}  // namespace spine

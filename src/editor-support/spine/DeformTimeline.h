// Vertex offset keys of one vertex attachment in one slot (absolute positions for
// unweighted attachments, offsets for weighted ones). One thread at a time.
#pragma once

#include "editor-support/spine/CurveTimeline.h"

namespace spine {

class VertexAttachment;

class DeformTimeline : public CurveTimeline {
    RTTI_DECL
public:
    explicit DeformTimeline(int frameCount);
    ~DeformTimeline() override;

    void apply(Skeleton& skeleton, float lastTime, float time, Vector<Event*>* pEvents, float alpha, MixBlend blend,
               MixDirection direction) override;
    int getPropertyId() override;

    // Every frame holds the same number of values; other lengths are refused.
    void setFrame(int frameIndex, float time, Vector<float>& vertices);
    Vector<float>& getFrames() { return _frames; }
    Vector<Vector<float>>& getVertices() { return _frameVertices; }
    int getSlotIndex() const { return _slotIndex; }
    void setSlotIndex(int index) { _slotIndex = index; }
    VertexAttachment* getAttachment() const { return _attachment; }
    void setAttachment(VertexAttachment* attachment) { _attachment = attachment; }

private:
    int _slotIndex = 0;
    Vector<float> _frames;
    Vector<Vector<float>> _frameVertices;
    VertexAttachment* _attachment = nullptr;
};

}  // namespace spine

// Slot colour and dark (tint-black) colour keys. One thread at a time.
#pragma once

#include "editor-support/spine/CurveTimeline.h"

namespace spine {

class TwoColorTimeline : public CurveTimeline {
    RTTI_DECL
public:
    static constexpr int ENTRIES = 8;

    explicit TwoColorTimeline(int frameCount);
    ~TwoColorTimeline() override;

    void apply(Skeleton& skeleton, float lastTime, float time, Vector<Event*>* pEvents, float alpha, MixBlend blend,
               MixDirection direction) override;
    int getPropertyId() override;

    // An index outside the frames is refused with a log line.
    void setFrame(int frameIndex, float time, float r, float g, float b, float a, float r2, float g2, float b2);
    Vector<float>& getFrames() { return _frames; }
    int getSlotIndex() const { return _slotIndex; }
    void setSlotIndex(int index) { _slotIndex = index; }

protected:
    friend class AnimationState;
    int _slotIndex = 0;
    Vector<float> _frames;
};

}  // namespace spine

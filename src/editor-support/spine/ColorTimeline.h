// Slot colour keys. One thread at a time.
#pragma once

#include "editor-support/spine/CurveTimeline.h"

namespace spine {

class ColorTimeline : public CurveTimeline {
    RTTI_DECL
public:
    static constexpr int ENTRIES = 5;

    explicit ColorTimeline(int frameCount);
    ~ColorTimeline() override;

    void apply(Skeleton& skeleton, float lastTime, float time, Vector<Event*>* pEvents, float alpha, MixBlend blend,
               MixDirection direction) override;
    int getPropertyId() override;

    // An index outside the frames is refused with a log line.
    void setFrame(int frameIndex, float time, float r, float g, float b, float a);
    Vector<float>& getFrames() { return _frames; }
    int getSlotIndex() const { return _slotIndex; }
    void setSlotIndex(int index) { _slotIndex = index; }

protected:
    friend class AnimationState;
    int _slotIndex = 0;
    Vector<float> _frames;
};

}  // namespace spine

// Transform constraint mix keys. One thread at a time.
#pragma once

#include "editor-support/spine/CurveTimeline.h"

namespace spine {

class TransformConstraintTimeline : public CurveTimeline {
    RTTI_DECL
public:
    static constexpr int ENTRIES = 5;

    explicit TransformConstraintTimeline(int frameCount);
    ~TransformConstraintTimeline() override;

    void apply(Skeleton& skeleton, float lastTime, float time, Vector<Event*>* pEvents, float alpha, MixBlend blend,
               MixDirection direction) override;
    int getPropertyId() override;

    // An index outside the frames is refused with a log line.
    void setFrame(int frameIndex, float time, float rotateMix, float translateMix, float scaleMix, float shearMix);
    Vector<float>& getFrames() { return _frames; }
    int getTransformConstraintIndex() const { return _transformConstraintIndex; }
    void setTransformConstraintIndex(int index) { _transformConstraintIndex = index; }

protected:
    friend class AnimationState;
    int _transformConstraintIndex = 0;
    Vector<float> _frames;
};

}  // namespace spine

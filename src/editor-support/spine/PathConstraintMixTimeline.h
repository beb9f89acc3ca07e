// Path constraint mix keys. One thread at a time.
#pragma once

#include "editor-support/spine/CurveTimeline.h"

namespace spine {

class PathConstraintMixTimeline : public CurveTimeline {
    RTTI_DECL
public:
    static constexpr int ENTRIES = 3;

    explicit PathConstraintMixTimeline(int frameCount);
    ~PathConstraintMixTimeline() override;

    void apply(Skeleton& skeleton, float lastTime, float time, Vector<Event*>* pEvents, float alpha, MixBlend blend,
               MixDirection direction) override;
    int getPropertyId() override;

    // An index outside the frames is refused with a log line.
    void setFrame(int frameIndex, float time, float rotateMix, float translateMix);
    Vector<float>& getFrames() { return _frames; }
    int getPathConstraintIndex() const { return _pathConstraintIndex; }
    void setPathConstraintIndex(int index) { _pathConstraintIndex = index; }

protected:
    friend class AnimationState;
    int _pathConstraintIndex = 0;
    Vector<float> _frames;
};

}  // namespace spine

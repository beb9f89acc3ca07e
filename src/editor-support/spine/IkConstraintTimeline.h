// IK constraint keys: mix and softness interpolate; bend, compress and stretch switch. One thread at a time.
#pragma once

#include "editor-support/spine/CurveTimeline.h"

namespace spine {

class IkConstraintTimeline : public CurveTimeline {
    RTTI_DECL
public:
    static constexpr int ENTRIES = 6;

    explicit IkConstraintTimeline(int frameCount);
    ~IkConstraintTimeline() override;

    void apply(Skeleton& skeleton, float lastTime, float time, Vector<Event*>* pEvents, float alpha, MixBlend blend,
               MixDirection direction) override;
    int getPropertyId() override;

    // An index outside the frames is refused with a log line.
    void setFrame(int frameIndex, float time, float mix, float softness, int bendDirection, bool compress,
                  bool stretch);
    Vector<float>& getFrames() { return _frames; }
    int getIkConstraintIndex() const { return _ikConstraintIndex; }
    void setIkConstraintIndex(int index) { _ikConstraintIndex = index; }

protected:
    friend class AnimationState;
    int _ikConstraintIndex = 0;
    Vector<float> _frames;
};

}  // namespace spine

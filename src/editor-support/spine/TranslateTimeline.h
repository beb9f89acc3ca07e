// Bone translation keys (offsets from the setup position); the base of scale and shear keys. One thread at a time.
#pragma once

#include "editor-support/spine/CurveTimeline.h"

namespace spine {

class TranslateTimeline : public CurveTimeline {
    RTTI_DECL
public:
    static constexpr int ENTRIES = 3;

    explicit TranslateTimeline(int frameCount);
    ~TranslateTimeline() override;

    void apply(Skeleton& skeleton, float lastTime, float time, Vector<Event*>* pEvents, float alpha, MixBlend blend,
               MixDirection direction) override;
    int getPropertyId() override;

    // An index outside the frames is refused with a log line.
    void setFrame(int frameIndex, float time, float x, float y);
    Vector<float>& getFrames() { return _frames; }
    int getBoneIndex() const { return _boneIndex; }
    void setBoneIndex(int index) { _boneIndex = index; }

protected:
    friend class AnimationState;
    // The (x, y) of the keys at `time`, interpolated; needs at least one key, at or before `time`.
    void sample(float time, float& x, float& y);
    int _boneIndex = 0;
    Vector<float> _frames;
};

}  // namespace spine

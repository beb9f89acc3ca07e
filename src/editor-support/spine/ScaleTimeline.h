// Bone scale keys, stored like translation keys. One thread at a time.
#pragma once

#include "editor-support/spine/TranslateTimeline.h"

namespace spine {

class ScaleTimeline : public TranslateTimeline {
    RTTI_DECL
public:
    explicit ScaleTimeline(int frameCount);
    ~ScaleTimeline() override;

    void apply(Skeleton& skeleton, float lastTime, float time, Vector<Event*>* pEvents, float alpha, MixBlend blend,
               MixDirection direction) override;
    int getPropertyId() override;
};

}  // namespace spine

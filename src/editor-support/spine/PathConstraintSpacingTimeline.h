// Path constraint spacing keys, stored like position keys. One thread at a time.
#pragma once

#include "editor-support/spine/PathConstraintPositionTimeline.h"

namespace spine {

class PathConstraintSpacingTimeline : public PathConstraintPositionTimeline {
    RTTI_DECL
public:
    explicit PathConstraintSpacingTimeline(int frameCount);
    ~PathConstraintSpacingTimeline() override;

    void apply(Skeleton& skeleton, float lastTime, float time, Vector<Event*>* pEvents, float alpha, MixBlend blend,
               MixDirection direction) override;
    int getPropertyId() override;
};

}  // namespace spine

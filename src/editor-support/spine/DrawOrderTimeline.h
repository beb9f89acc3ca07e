// Draw order keys: per key the setup index of the slot drawn i-th (empty = setup order).
// One thread at a time.
#pragma once

#include "editor-support/spine/Timeline.h"

namespace spine {

class DrawOrderTimeline : public Timeline {
    RTTI_DECL
public:
    explicit DrawOrderTimeline(int frameCount);
    ~DrawOrderTimeline() override;

    void apply(Skeleton& skeleton, float lastTime, float time, Vector<Event*>* pEvents, float alpha, MixBlend blend,
               MixDirection direction) override;
    int getPropertyId() override;

    void setFrame(size_t frameIndex, float time, Vector<int>& drawOrder);
    size_t getFrameCount() const { return _frames.size(); }
    Vector<float>& getFrames() { return _frames; }
    Vector<Vector<int>>& getDrawOrders() { return _drawOrders; }

private:
    Vector<float> _frames;
    Vector<Vector<int>> _drawOrders;
};

}  // namespace spine

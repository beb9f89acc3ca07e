// Event keys: fires the events whose time lies in (lastTime, time]. Owns its events.
// One thread at a time.
#pragma once

#include "editor-support/spine/Timeline.h"

namespace spine {

class EventTimeline : public Timeline {
    RTTI_DECL
public:
    explicit EventTimeline(int frameCount);
    ~EventTimeline() override;

    void apply(Skeleton& skeleton, float lastTime, float time, Vector<Event*>* pEvents, float alpha, MixBlend blend,
               MixDirection direction) override;
    int getPropertyId() override;

    // Takes the event (the key's time is the event's). Null, or an event that a timeline
    // already holds, is refused with a log line; the replaced event is deleted.
    void setFrame(size_t frameIndex, Event* event);
    size_t getFrameCount() const { return _frames.size(); }
    Vector<float>& getFrames() { return _frames; }
    Vector<Event*>& getEvents() { return _events; }

private:
    Vector<float> _frames;
    Vector<Event*> _events;
};

}  // namespace spine

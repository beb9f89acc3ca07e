// A named set of timelines with a duration. Owns its timelines. One thread at a time.
#pragma once

#include "editor-support/spine/SpineObject.h"
#include "editor-support/spine/SpineString.h"
#include "editor-support/spine/Timeline.h"
#include "editor-support/spine/Vector.h"

namespace spine {

class Animation : public SpineObject {
public:
    // Takes the timelines.
    Animation(const String& name, Vector<Timeline*>& timelines, float duration);
    ~Animation() override;

    // Applies every timeline at time (wrapped when looping).
    void apply(Skeleton& skeleton, float lastTime, float time, bool loop, Vector<Event*>* pEvents, float alpha,
               MixBlend blend, MixDirection direction);
    bool hasTimeline(int id) const;

    const String& getName() const { return _name; }
    Vector<Timeline*>& getTimelines() { return _timelines; }
    float getDuration() const { return _duration; }
    void setDuration(float duration) { _duration = duration; }

private:
    const String _name;
    Vector<Timeline*> _timelines;
    Vector<int> _ids;  // sorted property ids
    float _duration;
};

}  // namespace spine

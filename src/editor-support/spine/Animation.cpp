// Animations: applying their timelines and answering which properties they key.
// One thread at a time.
#include "editor-support/spine/Animation.h"

#include <algorithm>
#include <cmath>

namespace spine {

// Runs a set of timelines over a skeleton and tells which properties they key, from ids collected
// and sorted once at construction because hasTimeline() finds them by binary search.
Animation::Animation(const String& name, Vector<Timeline*>& timelines, float duration)
    : _name(name), _timelines(timelines), _duration(duration) {
    for (size_t i = 0; i < _timelines.size(); ++i) _ids.add(_timelines[i]->getPropertyId());
    std::sort(_ids.buffer(), _ids.buffer() + _ids.size());
}

Animation::~Animation() {
    for (size_t i = 0; i < _timelines.size(); ++i) delete _timelines[i];
}

bool Animation::hasTimeline(int id) const { return std::binary_search(_ids.buffer(), _ids.buffer() + _ids.size(), id); }

void Animation::apply(Skeleton& skeleton, float lastTime, float time, bool loop, Vector<Event*>* pEvents, float alpha,
                      MixBlend blend, MixDirection direction) {
    // Looping over 2 seconds turns time 5 into 1. A zero duration is left alone, as fmod by zero
    // is NaN, and a negative lastTime passes through unwrapped.
    if (loop && _duration != 0) {
        time = std::fmod(time, _duration);
        if (lastTime > 0) lastTime = std::fmod(lastTime, _duration);
    }
    for (size_t i = 0; i < _timelines.size(); ++i)
        _timelines[i]->apply(skeleton, lastTime, time, pEvents, alpha, blend, direction);
}

}  // namespace spine

// Mix durations. One thread at a time.
#include "editor-support/spine/AnimationStateData.h"

#include "editor-support/spine/Animation.h"
#include "editor-support/spine/SkeletonData.h"

namespace spine {

// Keeps a flat list of from/to animation pairs with their mix durations: the name form of setMix
// resolves both names and hands over to the pointer form, which fills the list that getMix
// searches.
AnimationStateData::AnimationStateData(SkeletonData* skeletonData) : _skeletonData(skeletonData) {}

AnimationStateData::~AnimationStateData() = default;

void AnimationStateData::setMix(const String& fromName, const String& toName, float duration) {
    Animation* from = _skeletonData ? _skeletonData->findAnimation(fromName) : nullptr;
    Animation* to = _skeletonData ? _skeletonData->findAnimation(toName) : nullptr;
    if (!from || !to) {
        // When neither name is found, only fromName is reported.
        const String& missing = from ? toName : fromName;
        logError("Animation not found: %s", missing.buffer() ? missing.buffer() : "");
        return;
    }
    setMix(from, to, duration);
}

void AnimationStateData::setMix(Animation* from, Animation* to, float duration) {
    if (!from || !to) return;
    // Overwriting in place keeps one entry per ordered pair, so getMix can stop at its first
    // match. A to B and B to A are separate entries.
    for (size_t i = 0; i < _mixes.size(); ++i) {
        if (_mixes[i].from == from && _mixes[i].to == to) {
            _mixes[i].duration = duration;
            return;
        }
    }
    _mixes.add(Pair{from, to, duration});
}

float AnimationStateData::getMix(Animation* from, Animation* to) {
    for (size_t i = 0; i < _mixes.size(); ++i) {
        if (_mixes[i].from == from && _mixes[i].to == to) return _mixes[i].duration;
    }
    return _defaultMix;
}

}  // namespace spine

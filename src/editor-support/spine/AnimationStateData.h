// Mix durations between pairs of animations of one skeleton data, and the default.
// One thread at a time.
#pragma once

#include "editor-support/spine/SpineObject.h"
#include "editor-support/spine/SpineString.h"
#include "editor-support/spine/Vector.h"

namespace spine {

class Animation;
class SkeletonData;

class AnimationStateData : public SpineObject {
public:
    explicit AnimationStateData(SkeletonData* skeletonData);
    ~AnimationStateData() override;

    SkeletonData* getSkeletonData() { return _skeletonData; }
    float getDefaultMix() const { return _defaultMix; }
    void setDefaultMix(float mix) { _defaultMix = mix; }
    // Names the data lacks are logged and ignored.
    void setMix(const String& fromName, const String& toName, float duration);
    // Null animations are ignored.
    void setMix(Animation* from, Animation* to, float duration);
    // The pair's duration, else the default.
    float getMix(Animation* from, Animation* to);

private:
    struct Pair {
        Animation* from;
        Animation* to;
        float duration;
    };

    SkeletonData* _skeletonData;
    float _defaultMix = 0;
    Vector<Pair> _mixes;
};

}  // namespace spine

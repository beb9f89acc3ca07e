// Base of every timeline (keys over time for one property), the curve timelines'
// interpolation, and the blend/direction an animation state applies them with.
// One thread at a time.
#pragma once

#include "editor-support/spine/RTTI.h"
#include "editor-support/spine/SpineObject.h"
#include "editor-support/spine/Vector.h"

namespace spine {

class Event;
class Skeleton;

enum MixBlend { MixBlend_Setup = 0, MixBlend_First, MixBlend_Replace, MixBlend_Add };
enum MixDirection { MixDirection_In = 0, MixDirection_Out };

// High bits of property ids.
enum TimelineType {
    TimelineType_Rotate = 0,
    TimelineType_Translate,
    TimelineType_Scale,
    TimelineType_Shear,
    TimelineType_Attachment,
    TimelineType_Color,
    TimelineType_Deform,
    TimelineType_Event,
    TimelineType_DrawOrder,
    TimelineType_IkConstraint,
    TimelineType_TransformConstraint,
    TimelineType_PathConstraintPosition,
    TimelineType_PathConstraintSpacing,
    TimelineType_PathConstraintMix,
    TimelineType_TwoColor
};

class Timeline : public SpineObject {
    RTTI_DECL_BASE
public:
    Timeline();
    ~Timeline() override;

    // Sets the skeleton's values for time; events between lastTime and time are added to pEvents.
    virtual void apply(Skeleton& skeleton, float lastTime, float time, Vector<Event*>* pEvents, float alpha,
                       MixBlend blend, MixDirection direction) = 0;
    // Tells which timelines change the same property.
    virtual int getPropertyId() = 0;

    // Index of the first key whose time is after time (keys are step floats apart); the key count when none.
    static size_t search(const Vector<float>& frames, float time, size_t step = 1);

protected:
    // Logs a refused frame index; true when the index is usable.
    static bool checkFrame(const char* timeline, int frameIndex, size_t frameCount);
};

class CurveTimeline : public Timeline {
    RTTI_DECL
public:
    static constexpr int LINEAR = 0, STEPPED = 1, BEZIER = 2;
    static constexpr int BEZIER_SIZE = 10 * 2 - 1;

    explicit CurveTimeline(int frameCount);
    ~CurveTimeline() override;

    size_t getFrameCount() const { return _frameCount; }
    // The curve from this key to the next; out-of-range indices are refused with a log line.
    void setLinear(size_t frameIndex);
    void setStepped(size_t frameIndex);
    // Bezier from (0,0) through (cx1,cy1), (cx2,cy2) to (1,1), as fractions of time and value.
    void setCurve(size_t frameIndex, float cx1, float cy1, float cx2, float cy2);
    float getCurvePercent(size_t frameIndex, float percent);
    float getCurveType(size_t frameIndex);

protected:
    // Finds the key pair around time (time must be within the keys): the index of the
    // later key's first float, and the curve percent from the earlier key.
    size_t locate(const Vector<float>& frames, size_t entries, float time, float& percent);

private:
    bool curveIndexOk(size_t frameIndex);

    size_t _frameCount;
    Vector<float> _curves;  // per key but the last: type, then 9 (x, y) samples
};

}  // namespace spine

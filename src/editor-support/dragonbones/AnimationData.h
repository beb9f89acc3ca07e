// AnimationData (one animation: its length, play settings and timelines by owner)
// and TimelineData (where a timeline's record lies in the timeline array).
// Main thread only.
#pragma once

#include "editor-support/dragonbones/BaseObject.h"
#include "editor-support/dragonbones/DragonBonesCommon.h"

#include <map>
#include <string>
#include <vector>

namespace dragonBones {

class ArmatureData;
class BoneData;
class ConstraintData;
class SlotData;

// The type decides which TimelineState class AnimationState::_updateTimelines borrows for the
// record; a type that does not suit its kind of owner is skipped there.
class TimelineData : public BaseObject {
    DRAGONBONES_POOLED(TimelineData)

public:
    TimelineType type;
    unsigned offset;         // index of the record in timelineArray
    int frameIndicesOffset;  // start of its table in the data's frameIndices, -1 for one key frame

protected:
    TimelineData() { onClear(); }
    void onClear() override {
        type = TimelineType::BoneAll;
        offset = 0;
        frameIndicesOffset = -1;
    }
};

// Shared by the states that play it, and reached by owner name through the maps. Ownership runs
// through _ownedTimelines alone, so each timeline belongs there exactly once, however it is
// otherwise registered.
class AnimationData : public BaseObject {
    DRAGONBONES_POOLED(AnimationData)

public:
    // Base to which a timeline's own value offset is added to index frameIntArray, as
    // _updateTimelines does for deform timelines.
    unsigned frameIntOffset;
    unsigned frameFloatOffset;
    unsigned frameOffset;
    unsigned frameCount;
    // Used by a state when its config asks for a negative number of plays.
    unsigned playTimes;
    float duration;  // seconds
    // A state without its own time scale runs at 1 / scale, so 2 gives half speed. cacheFrames
    // multiplies the frame rate by it.
    float scale;
    float fadeInTime;
    // Zero until cacheFrames succeeds, then a whole number of at least 1.
    float cacheFrameRate;
    std::string name;
    // One flag per cache frame, set by the first settled state to reach that frame. From then on
    // states skip their bone timelines there.
    std::vector<bool> cachedFrames;
    // The lists in these maps borrow their timelines.
    std::map<std::string, std::vector<TimelineData*>> boneTimelines;
    std::map<std::string, std::vector<TimelineData*>> surfaceTimelines;
    std::map<std::string, std::vector<TimelineData*>> slotTimelines;
    std::map<std::string, std::vector<TimelineData*>> constraintTimelines;
    std::map<std::string, std::vector<TimelineData*>> animationTimelines;
    // Filled only by cacheFrames, with one slot per cache frame and -1 to start with.
    std::map<std::string, std::vector<int>> boneCachedFrameIndices;
    std::map<std::string, std::vector<int>> slotCachedFrameIndices;
    TimelineData* actionTimeline;
    // May be null, in which case a state creates no z-order timeline; an action timeline is
    // created regardless.
    TimelineData* zOrderTimeline;
    // Must be set before cacheFrames or AnimationState::init, as both return without doing
    // anything when it is null.
    ArmatureData* parent;

    void cacheFrames(float frameRate);
    // The parser's timelines; the animation owns them.
    void _addOwnedTimeline(TimelineData* value) { _ownedTimelines.push_back(value); }
    const std::vector<TimelineData*>& _getOwnedTimelines() const { return _ownedTimelines; }

    void addBoneTimeline(const BoneData* bone, TimelineData* value);
    void addSurfaceTimeline(const BoneData* surface, TimelineData* value);
    void addSlotTimeline(const SlotData* slot, TimelineData* value);
    void addConstraintTimeline(const ConstraintData* constraint, TimelineData* value);
    void addAnimationTimeline(const std::string& timelineName, TimelineData* value);

    const std::vector<TimelineData*>* getBoneTimelines(const std::string& timelineName) const;
    const std::vector<TimelineData*>* getSurfaceTimelines(const std::string& timelineName) const;
    const std::vector<TimelineData*>* getSlotTimelines(const std::string& timelineName) const;
    const std::vector<TimelineData*>* getConstraintTimelines(const std::string& timelineName) const;
    const std::vector<TimelineData*>* getAnimationTimelines(const std::string& timelineName) const;
    std::vector<int>* getBoneCachedFrameIndices(const std::string& boneName);
    std::vector<int>* getSlotCachedFrameIndices(const std::string& slotName);

    TimelineData* getActionTimeline() const { return actionTimeline; }
    void setActionTimeline(TimelineData* value) { actionTimeline = value; }
    TimelineData* getZOrderTimeline() const { return zOrderTimeline; }
    void setZOrderTimeline(TimelineData* value) { zOrderTimeline = value; }
    ArmatureData* getParent() const { return parent; }
    void setParent(ArmatureData* value) { parent = value; }

protected:
    AnimationData() { onClear(); }
    void onClear() override;

private:
    std::vector<TimelineData*> _ownedTimelines;
};

}  // namespace dragonBones

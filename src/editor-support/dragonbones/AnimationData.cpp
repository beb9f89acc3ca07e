// Animation records: timelines by owner and the frame cache tables.
#include "editor-support/dragonbones/AnimationData.h"

#include "editor-support/dragonbones/ArmatureData.h"
#include "editor-support/dragonbones/ConstraintData.h"

#include <algorithm>
#include <cmath>

namespace dragonBones {

namespace {

constexpr float kMaxCacheFrameRate = 1000.0f;
constexpr float kMaxCacheFrames = 65536.0f;  // per animation
constexpr const char* kCacheTooLarge = "Animation \"%s\": a frame cache at %g frames per second is too large.";

// Gives a pointer into the map, not a copy, and null for an unknown name. Using find matters:
// operator[] would insert an empty list for each name asked about.
const std::vector<TimelineData*>* findTimelines(const std::map<std::string, std::vector<TimelineData*>>& timelines,
                                                const std::string& timelineName) {
    auto it = timelines.find(timelineName);
    return it != timelines.end() ? &it->second : nullptr;
}

}  // namespace

// Only _ownedTimelines is returned to the pool. The maps and the two single timeline pointers
// merely refer to timelines, so they are cleared without a return; returning through them too
// could hand back one object twice.
void AnimationData::onClear() {
    for (TimelineData* timeline : _ownedTimelines) timeline->returnToPool();
    _ownedTimelines.clear();
    frameIntOffset = 0;
    frameFloatOffset = 0;
    frameOffset = 0;
    frameCount = 0;
    playTimes = 0;
    duration = 0.0f;
    scale = 1.0f;
    fadeInTime = 0.0f;
    cacheFrameRate = 0.0f;
    name.clear();
    cachedFrames.clear();
    boneTimelines.clear();
    surfaceTimelines.clear();
    slotTimelines.clear();
    constraintTimelines.clear();
    animationTimelines.clear();
    boneCachedFrameIndices.clear();
    slotCachedFrameIndices.clear();
    actionTimeline = nullptr;
    zOrderTimeline = nullptr;
    parent = nullptr;
}

// Sets up an empty cache; the frames are marked later, as AnimationState::advanceTime reaches
// them. A second call does nothing because cacheFrameRate is then above zero, and the parent is
// needed for its bone and slot lists.
void AnimationData::cacheFrames(float frameRate) {
    if (cacheFrameRate > 0.0f || parent == nullptr) return;
    const float rate = std::ceil(frameRate * scale);
    // The extra frame gives a playhead exactly at the end its own index. With 24 frames per
    // second, scale 1 and 1.5 seconds, that is 36 + 1 = 37 frames, and time 1.5 maps to index 36.
    const float frames = std::ceil(std::max(rate, 1.0f) * duration) + 1.0f;
    // The comparisons are negated so that NaN is refused as well. This must precede the cast to
    // size_t, which is undefined for a float out of range, and any change to the members, so a
    // refused call leaves the animation uncached.
    if (!(rate < kMaxCacheFrameRate) || !(frames <= kMaxCacheFrames)) {
        logMessage(LogLevel::Warning, kCacheTooLarge, name.c_str(), frameRate);
        return;
    }
    cacheFrameRate = std::max(rate, 1.0f);
    const size_t cacheFrameCount = static_cast<size_t>(frames);
    cachedFrames.assign(cacheFrameCount, false);
    // The tables are as long as cachedFrames, so one cache frame index fits all three.
    for (BoneData* bone : parent->sortedBones) boneCachedFrameIndices[bone->name].assign(cacheFrameCount, -1);
    for (SlotData* slot : parent->sortedSlots) slotCachedFrameIndices[slot->name].assign(cacheFrameCount, -1);
}

// An owner may have several timelines; they stay in the order added, which is the order
// AnimationState builds and updates them in. A null owner or timeline is ignored, and ownership
// does not pass here.
void AnimationData::addBoneTimeline(const BoneData* bone, TimelineData* value) {
    if (bone && value) boneTimelines[bone->name].push_back(value);
}

void AnimationData::addSurfaceTimeline(const BoneData* surface, TimelineData* value) {
    if (surface && value) surfaceTimelines[surface->name].push_back(value);
}

void AnimationData::addSlotTimeline(const SlotData* slot, TimelineData* value) {
    if (slot && value) slotTimelines[slot->name].push_back(value);
}

void AnimationData::addConstraintTimeline(const ConstraintData* constraint, TimelineData* value) {
    if (constraint && value) constraintTimelines[constraint->name].push_back(value);
}

void AnimationData::addAnimationTimeline(const std::string& timelineName, TimelineData* value) {
    if (value) animationTimelines[timelineName].push_back(value);
}

const std::vector<TimelineData*>* AnimationData::getBoneTimelines(const std::string& timelineName) const {
    return findTimelines(boneTimelines, timelineName);
}
const std::vector<TimelineData*>* AnimationData::getSurfaceTimelines(const std::string& timelineName) const {
    return findTimelines(surfaceTimelines, timelineName);
}
const std::vector<TimelineData*>* AnimationData::getSlotTimelines(const std::string& timelineName) const {
    return findTimelines(slotTimelines, timelineName);
}
const std::vector<TimelineData*>* AnimationData::getConstraintTimelines(const std::string& timelineName) const {
    return findTimelines(constraintTimelines, timelineName);
}
const std::vector<TimelineData*>* AnimationData::getAnimationTimelines(const std::string& timelineName) const {
    return findTimelines(animationTimelines, timelineName);
}

// The pointer is writable and leads to the animation's own table, which all states playing this
// animation share. It is null until cacheFrames has succeeded.
std::vector<int>* AnimationData::getBoneCachedFrameIndices(const std::string& boneName) {
    auto it = boneCachedFrameIndices.find(boneName);
    return it != boneCachedFrameIndices.end() ? &it->second : nullptr;
}

std::vector<int>* AnimationData::getSlotCachedFrameIndices(const std::string& slotName) {
    auto it = slotCachedFrameIndices.find(slotName);
    return it != slotCachedFrameIndices.end() ? &it->second : nullptr;
}

}  // namespace dragonBones

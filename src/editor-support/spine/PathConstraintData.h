// Setup data of a path constraint: bones placed along the path attachment of a
// target slot. Belongs to SkeletonData. One thread at a time.
#pragma once

#include "editor-support/spine/ConstraintData.h"
#include "editor-support/spine/Vector.h"

namespace spine {

// Holds the settings that each PathConstraint starts from: its constructor copies position,
// spacing and mixes, and looks up bones and target in its own skeleton. The modes and the offset
// rotation are read from here on every apply(), so changing them affects existing constraints too.
class BoneData;
class SlotData;

// Values must stay contiguous from 0, because the setters check only an upper bound.
enum PositionMode { PositionMode_Fixed = 0, PositionMode_Percent };
enum SpacingMode { SpacingMode_Length = 0, SpacingMode_Fixed, SpacingMode_Percent };
// Tangent follows the path's direction, Chain aims at the next position, and ChainScale also
// stretches the bone to reach it.
enum RotateMode { RotateMode_Tangent = 0, RotateMode_Chain, RotateMode_ChainScale };

class PathConstraintData : public ConstraintData {
    RTTI_DECL
public:
    explicit PathConstraintData(const String& name) : ConstraintData(name) {}
    ~PathConstraintData() override;

    Vector<BoneData*>& getBones() { return _bones; }
    SlotData* getTarget() const { return _target; }
    void setTarget(SlotData* target) { _target = target; }
    // Values outside the known modes fall back to the format's defaults.
    PositionMode getPositionMode() const { return _positionMode; }
    // The unsigned cast turns a negative value into a huge one, so a single comparison covers both
    // ends.
    void setPositionMode(PositionMode m) { _positionMode = unsigned(m) <= 1 ? m : PositionMode_Percent; }
    SpacingMode getSpacingMode() const { return _spacingMode; }
    void setSpacingMode(SpacingMode m) { _spacingMode = unsigned(m) <= 2 ? m : SpacingMode_Length; }
    RotateMode getRotateMode() const { return _rotateMode; }
    void setRotateMode(RotateMode m) { _rotateMode = unsigned(m) <= 2 ? m : RotateMode_Tangent; }
    float getOffsetRotation() const { return _offsetRotation; }
    // In degrees; PathConstraint::apply() converts it to radians.
    void setOffsetRotation(float v) { _offsetRotation = v; }
    float getPosition() const { return _position; }
    void setPosition(float v) { _position = v; }
    float getSpacing() const { return _spacing; }
    void setSpacing(float v) { _spacing = v; }
    float getRotateMix() const { return _rotateMix; }
    void setRotateMix(float v) { _rotateMix = v; }
    float getTranslateMix() const { return _translateMix; }
    void setTranslateMix(float v) { _translateMix = v; }

private:
    Vector<BoneData*> _bones;
    // While null, a new PathConstraint gets no target slot and does nothing.
    SlotData* _target = nullptr;
    PositionMode _positionMode = PositionMode_Percent;
    SpacingMode _spacingMode = SpacingMode_Length;
    RotateMode _rotateMode = RotateMode_Tangent;
    float _offsetRotation = 0, _position = 0, _spacing = 0, _rotateMix = 1, _translateMix = 1;
};

}  // namespace spine

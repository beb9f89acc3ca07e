// Path constraint of a skeleton instance: places and turns bones along the path
// attachment shown by the target slot. One thread at a time.
#pragma once

#include "editor-support/spine/PathConstraintData.h"
#include "editor-support/spine/Updatable.h"
#include "editor-support/spine/Vector.h"

namespace spine {

class Bone;
class PathAttachment;
class Skeleton;
class Slot;

class PathConstraint : public Updatable {
    RTTI_DECL
public:
    PathConstraint(PathConstraintData& data, Skeleton& skeleton);
    ~PathConstraint() override;

    // Does nothing without a target slot showing a path attachment.
    void apply();
    void update() override;
    int getOrder() const;

    PathConstraintData& getData() { return _data; }
    Vector<Bone*>& getBones() { return _bones; }
    Slot* getTarget() const { return _target; }
    void setTarget(Slot* target) { _target = target; }
    float getPosition() const { return _position; }
    void setPosition(float v) { _position = v; }
    float getSpacing() const { return _spacing; }
    void setSpacing(float v) { _spacing = v; }
    float getRotateMix() const { return _rotateMix; }
    void setRotateMix(float v) { _rotateMix = v; }
    float getTranslateMix() const { return _translateMix; }
    void setTranslateMix(float v) { _translateMix = v; }

    bool isActive() override { return _active; }
    void setActive(bool active) override { _active = active; }

private:
    friend class Skeleton;

    // Positions and tangent angles (x, y, r per bone plus the start) along the path.
    Vector<float>& computeWorldPositions(PathAttachment& path, int spacesCount, bool tangents, bool percentPosition,
                                         bool percentSpacing);
    static void addBeforePosition(float p, Vector<float>& temp, int i, Vector<float>& out, int o);
    static void addAfterPosition(float p, Vector<float>& temp, int i, Vector<float>& out, int o);
    static void addCurvePosition(float p, float x1, float y1, float cx1, float cy1, float cx2, float cy2, float x2,
                                 float y2, Vector<float>& out, int o, bool tangents);

    PathConstraintData& _data;
    Vector<Bone*> _bones;
    Slot* _target;
    float _position, _spacing, _rotateMix, _translateMix;
    bool _active = false;
    Vector<float> _spaces, _positions, _world, _curves, _lengths, _segments;
};

}  // namespace spine

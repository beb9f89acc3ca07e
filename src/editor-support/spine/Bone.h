// A bone of a skeleton instance: local transform, the applied transform that
// constraints work on, and the world transform (2x2 matrix a b / c d plus position).
// One thread at a time.
#pragma once

#include "editor-support/spine/BoneData.h"
#include "editor-support/spine/Updatable.h"
#include "editor-support/spine/Vector.h"

namespace spine {

class Skeleton;

class Bone : public Updatable {
    RTTI_DECL
public:
    Bone(BoneData& data, Skeleton& skeleton, Bone* parent = nullptr);
    ~Bone() override;

    // The process-wide y-down flag: negates the skeleton's y scale in every world transform.
    static bool isYDown();
    static void setYDown(bool yDown);

    // World transform from the local values (applied values become the local ones).
    void update() override;
    void updateWorldTransform();
    void updateWorldTransform(float x, float y, float rotation, float scaleX, float scaleY, float shearX, float shearY);
    void setToSetupPose();

    void worldToLocal(float worldX, float worldY, float& outLocalX, float& outLocalY);
    void localToWorld(float localX, float localY, float& outWorldX, float& outWorldY);
    float worldToLocalRotation(float worldRotation);
    float localToWorldRotation(float localRotation);
    // Turns the world transform; the applied transform becomes stale.
    void rotateWorld(float degrees);
    float getWorldToLocalRotationX();
    float getWorldToLocalRotationY();
    // Applied values from the world transform (used when they are stale).
    void updateAppliedTransform();

    BoneData& getData() { return _data; }
    Skeleton& getSkeleton() { return _skeleton; }
    Bone* getParent() { return _parent; }
    Vector<Bone*>& getChildren() { return _children; }

    float getX() const { return _x; }
    void setX(float v) { _x = v; }
    float getY() const { return _y; }
    void setY(float v) { _y = v; }
    float getRotation() const { return _rotation; }
    void setRotation(float v) { _rotation = v; }
    float getScaleX() const { return _scaleX; }
    void setScaleX(float v) { _scaleX = v; }
    float getScaleY() const { return _scaleY; }
    void setScaleY(float v) { _scaleY = v; }
    float getShearX() const { return _shearX; }
    void setShearX(float v) { _shearX = v; }
    float getShearY() const { return _shearY; }
    void setShearY(float v) { _shearY = v; }

    float getAX() const { return _ax; }
    void setAX(float v) { _ax = v; }
    float getAY() const { return _ay; }
    void setAY(float v) { _ay = v; }
    float getAppliedRotation() const { return _arotation; }
    void setAppliedRotation(float v) { _arotation = v; }
    float getAScaleX() const { return _ascaleX; }
    void setAScaleX(float v) { _ascaleX = v; }
    float getAScaleY() const { return _ascaleY; }
    void setAScaleY(float v) { _ascaleY = v; }
    float getAShearX() const { return _ashearX; }
    void setAShearX(float v) { _ashearX = v; }
    float getAShearY() const { return _ashearY; }
    void setAShearY(float v) { _ashearY = v; }
    bool isAppliedValid() const { return _appliedValid; }
    void setAppliedValid(bool v) { _appliedValid = v; }

    float getA() const { return _a; }
    void setA(float v) { _a = v; }
    float getB() const { return _b; }
    void setB(float v) { _b = v; }
    float getC() const { return _c; }
    void setC(float v) { _c = v; }
    float getD() const { return _d; }
    void setD(float v) { _d = v; }
    float getWorldX() const { return _worldX; }
    void setWorldX(float v) { _worldX = v; }
    float getWorldY() const { return _worldY; }
    void setWorldY(float v) { _worldY = v; }
    float getWorldRotationX() const;
    float getWorldRotationY() const;
    float getWorldScaleX() const;
    float getWorldScaleY() const;

    bool isActive() override { return _active; }
    // Counted by the skeleton, whose drawing checks weighted attachments only while some bone is inactive.
    void setActive(bool active) override;

private:
    friend class Skeleton;
    friend class IkConstraint;
    friend class TransformConstraint;
    friend class PathConstraint;

    static bool s_yDown;

    BoneData& _data;
    Skeleton& _skeleton;
    Bone* const _parent;
    Vector<Bone*> _children;
    float _x = 0, _y = 0, _rotation = 0, _scaleX = 1, _scaleY = 1, _shearX = 0, _shearY = 0;
    float _ax = 0, _ay = 0, _arotation = 0, _ascaleX = 1, _ascaleY = 1, _ashearX = 0, _ashearY = 0;
    bool _appliedValid = false;
    float _a = 1, _b = 0, _worldX = 0;
    float _c = 0, _d = 1, _worldY = 0;
    bool _sorted = false;
    bool _active = false;
};

}  // namespace spine

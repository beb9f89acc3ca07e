// Setup data of one bone: its place in the hierarchy and its setup transform.
// Belongs to SkeletonData. One thread at a time.
#pragma once

#include "editor-support/spine/Color.h"
#include "editor-support/spine/SpineObject.h"
#include "editor-support/spine/SpineString.h"

namespace spine {

// Describes a bone's starting pose and how it inherits from its parent. Bone keeps a reference to
// this data: setToSetupPose copies the pose values, while the transform mode is read during each
// child's world update. A changed mode therefore acts at the next update, but a changed pose value
// waits for the next setToSetupPose. Index, name and parent are fixed at construction.
enum TransformMode {
    TransformMode_Normal = 0,
    TransformMode_OnlyTranslation,
    TransformMode_NoRotationOrReflection,
    TransformMode_NoScale,
    // Must stay last, because setTransformMode uses it as the upper bound.
    TransformMode_NoScaleOrReflection
};

class BoneData : public SpineObject {
public:
    BoneData(int index, const String& name, BoneData* parent = nullptr);
    ~BoneData() override;

    int getIndex() const { return _index; }
    const String& getName() const { return _name; }
    BoneData* getParent() const { return _parent; }

    float getLength() const { return _length; }
    void setLength(float v) { _length = v; }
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
    TransformMode getTransformMode() const { return _transformMode; }
    // A value outside the known modes is taken as normal.
    void setTransformMode(TransformMode mode) {
        // The unsigned cast lets one comparison reject both ends: -1 becomes a huge number and 5
        // exceeds 4, so both give normal.
        _transformMode = unsigned(mode) <= unsigned(TransformMode_NoScaleOrReflection) ? mode : TransformMode_Normal;
    }
    bool isSkinRequired() const { return _skinRequired; }
    void setSkinRequired(bool v) { _skinRequired = v; }
    // Editor colour (nonessential data).
    Color& getColor() { return _color; }

private:
    const int _index;
    const String _name;
    // Null for a root; not owned, so deleting a bone's data leaves its parent's alone.
    BoneData* const _parent;
    float _length = 0, _x = 0, _y = 0, _rotation = 0;
    // Scales start at 1 because 0 would collapse the bone's matrix.
    float _scaleX = 1, _scaleY = 1, _shearX = 0, _shearY = 0;
    TransformMode _transformMode = TransformMode_Normal;
    bool _skinRequired = false;
    Color _color{0x9B / 255.0f, 0x9B / 255.0f, 0x9B / 255.0f, 1};  // editor default 9B9B9BFF
};

}  // namespace spine

// A point with a direction, relative to its slot's bone; never drawn.
// One thread at a time.
#pragma once

#include "editor-support/spine/Attachment.h"
#include "editor-support/spine/Color.h"

namespace spine {

class Bone;

class PointAttachment : public Attachment {
    RTTI_DECL
public:
    explicit PointAttachment(const String& name);
    ~PointAttachment() override;
    Attachment* copy() override;

    void computeWorldPosition(Bone& bone, float& outX, float& outY);
    float computeWorldRotation(Bone& bone);

    float getX() const { return _x; }
    void setX(float v) { _x = v; }
    float getY() const { return _y; }
    void setY(float v) { _y = v; }
    float getRotation() const { return _rotation; }
    void setRotation(float v) { _rotation = v; }
    Color& getColor() { return _color; }

private:
    float _x = 0, _y = 0, _rotation = 0;
    Color _color{0xF1 / 255.0f, 0xF1 / 255.0f, 0, 1};  // F1F100FF
};

}  // namespace spine

// The attachments that are never drawn: bounding boxes, clipping polygons, paths
// and points. One thread at a time.
#include "editor-support/spine/Bone.h"
#include "editor-support/spine/BoundingBoxAttachment.h"
#include "editor-support/spine/ClippingAttachment.h"
#include "editor-support/spine/MathUtil.h"
#include "editor-support/spine/PathAttachment.h"
#include "editor-support/spine/PointAttachment.h"

namespace spine {

// Implements copying for the attachments without an image, and places a point attachment in the
// world. Each copy starts as a new object with the same name; the vertex-based kinds pass their
// shared vertex data on through copyTo and then add their own fields. The point has no vertices,
// so it copies its position and rotation directly and uses the bone's world transform for its
// results.
RTTI_IMPL(BoundingBoxAttachment, VertexAttachment)
RTTI_IMPL(ClippingAttachment, VertexAttachment)
RTTI_IMPL(PathAttachment, VertexAttachment)
RTTI_IMPL(PointAttachment, Attachment)

BoundingBoxAttachment::BoundingBoxAttachment(const String& name) : VertexAttachment(name) {}
BoundingBoxAttachment::~BoundingBoxAttachment() = default;

Attachment* BoundingBoxAttachment::copy() {
    BoundingBoxAttachment* copy = new (__FILE__, __LINE__) BoundingBoxAttachment(getName());
    if (!copy) return nullptr;
    // copyTo covers the data held by the base class, so a field added to this class has to be
    // copied here by hand.
    copyTo(copy);
    copy->_color = _color;
    return copy;
}

ClippingAttachment::ClippingAttachment(const String& name) : VertexAttachment(name) {}
ClippingAttachment::~ClippingAttachment() = default;

Attachment* ClippingAttachment::copy() {
    ClippingAttachment* copy = new (__FILE__, __LINE__) ClippingAttachment(getName());
    if (!copy) return nullptr;
    copyTo(copy);
    copy->_endSlot = _endSlot;
    copy->_color = _color;
    return copy;
}

PathAttachment::PathAttachment(const String& name) : VertexAttachment(name) {}
PathAttachment::~PathAttachment() = default;

Attachment* PathAttachment::copy() {
    PathAttachment* copy = new (__FILE__, __LINE__) PathAttachment(getName());
    if (!copy) return nullptr;
    copyTo(copy);
    // The lengths belong to the vertices that copyTo has just passed on, so the two have to stay
    // together.
    copy->_lengths = _lengths;
    copy->_closed = _closed;
    copy->_constantSpeed = _constantSpeed;
    copy->_color = _color;
    return copy;
}

PointAttachment::PointAttachment(const String& name) : Attachment(name) {}
PointAttachment::~PointAttachment() = default;

void PointAttachment::computeWorldPosition(Bone& bone, float& outX, float& outY) {
    // The bone's matrix turns and scales the local point, then its world position is added. With A
    // 0, B -1, C 1, D 0 and the bone at (5, 5), the point (10, 0) comes out at (5, 15).
    outX = _x * bone.getA() + _y * bone.getB() + bone.getWorldX();
    outY = _x * bone.getC() + _y * bone.getD() + bone.getWorldY();
}

float PointAttachment::computeWorldRotation(Bone& bone) {
    // Sends the point's direction through the bone's matrix without the translation, so scale,
    // shear and mirroring affect the angle too. The vector needs no normalizing, because atan2
    // depends only on the ratio and signs. The result is in degrees from -180 to 180.
    float cos = MathUtil::cosDeg(_rotation), sin = MathUtil::sinDeg(_rotation);
    float x = cos * bone.getA() + sin * bone.getB();
    float y = cos * bone.getC() + sin * bone.getD();
    return MathUtil::atan2Deg(y, x);
}

Attachment* PointAttachment::copy() {
    PointAttachment* copy = new (__FILE__, __LINE__) PointAttachment(getName());
    if (!copy) return nullptr;
    copy->_x = _x, copy->_y = _y, copy->_rotation = _rotation;
    copy->_color = _color;
    return copy;
}

}  // namespace spine

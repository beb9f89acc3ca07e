// A skeleton instance over shared SkeletonData: bones, slots, draw order, constraints,
// the current skin and the update order. Never touches its data when destroyed (the
// data may already be gone). One thread at a time.
#pragma once

#include "editor-support/spine/Color.h"
#include "editor-support/spine/SpineObject.h"
#include "editor-support/spine/SpineString.h"
#include "editor-support/spine/Vector.h"

namespace spine {

class Attachment;
class Bone;
class IkConstraint;
class PathConstraint;
class SkeletonData;
class Skin;
class Slot;
class TransformConstraint;
class Updatable;

class Skeleton : public SpineObject {
public:
    explicit Skeleton(SkeletonData* data);
    ~Skeleton() override;

    // Rebuilds the update order (after a skin change or a constraint/bone change). Bones it
    // makes active were not updated while inactive: the world transform is then computed
    // at once, so nothing is drawn from a stale bone.
    void updateCache();
    // The update order, one name per line, on standard output.
    void printUpdateCache();
    void updateWorldTransform();

    void setToSetupPose();
    void setBonesToSetupPose();
    void setSlotsToSetupPose();

    Bone* findBone(const String& name);
    int findBoneIndex(const String& name);
    Slot* findSlot(const String& name);
    int findSlotIndex(const String& name);
    IkConstraint* findIkConstraint(const String& name);
    TransformConstraint* findTransformConstraint(const String& name);
    PathConstraint* findPathConstraint(const String& name);

    // By name; an unknown name logs and changes nothing. An empty name clears the skin.
    void setSkin(const String& skinName);
    // Attaches what the new skin has under the keys the old skin's attachments use.
    void setSkin(Skin* newSkin);
    Attachment* getAttachment(const String& slotName, const String& attachmentName);
    Attachment* getAttachment(int slotIndex, const String& attachmentName);
    // An unknown slot or attachment logs and changes nothing; an empty name clears.
    void setAttachment(const String& slotName, const String& attachmentName);

    // Axis-aligned box of the region and mesh attachments in world space.
    void getBounds(float& outX, float& outY, float& outWidth, float& outHeight, Vector<float>& outVertexBuffer);

    // Some bone is inactive: skipped by the update order, never drawn from or measured.
    bool hasInactiveBones() const { return _inactiveBones != 0; }

    Bone* getRootBone();
    SkeletonData* getData() { return _data; }
    Vector<Bone*>& getBones() { return _bones; }
    Vector<Updatable*>& getUpdateCacheList() { return _updateCache; }
    Vector<Slot*>& getSlots() { return _slots; }
    Vector<Slot*>& getDrawOrder() { return _drawOrder; }
    Vector<IkConstraint*>& getIkConstraints() { return _ikConstraints; }
    Vector<PathConstraint*>& getPathConstraints() { return _pathConstraints; }
    Vector<TransformConstraint*>& getTransformConstraints() { return _transformConstraints; }
    Skin* getSkin() { return _skin; }
    Color& getColor() { return _color.get(); }
    float getTime() const { return _time; }
    void setTime(float time) { _time = time; }
    void setPosition(float x, float y) {
        _x = x;
        _y = y;
    }
    float getX() const { return _x; }
    void setX(float v) { _x = v; }
    float getY() const { return _y; }
    void setY(float v) { _y = v; }
    float getScaleX() const { return _scaleX; }
    void setScaleX(float v) { _scaleX = v; }
    float getScaleY() const { return _scaleY; }
    void setScaleY(float v) { _scaleY = v; }
    void update(float delta) { _time += delta; }

private:
    friend class Bone;

    void sortUpdateCache();
    void sortIkConstraint(IkConstraint* constraint);
    void sortPathConstraint(PathConstraint* constraint);
    void sortTransformConstraint(TransformConstraint* constraint);
    void sortPathConstraintAttachment(Skin* skin, size_t slotIndex, Bone& slotBone);
    void sortPathConstraintAttachment(Attachment* attachment, Bone& slotBone);
    void sortBone(Bone* bone);
    static void sortReset(Vector<Bone*>& bones);

    SkeletonData* _data;
    Vector<Bone*> _bones;
    Vector<Slot*> _slots;
    Vector<Slot*> _drawOrder;
    Vector<IkConstraint*> _ikConstraints;
    Vector<TransformConstraint*> _transformConstraints;
    Vector<PathConstraint*> _pathConstraints;
    Vector<Updatable*> _updateCache;
    Vector<Bone*> _updateCacheReset;
    Skin* _skin = nullptr;
    size_t _inactiveBones = 0;  // kept by the update order and by Bone::setActive
    OwnedColor _color;
    float _time = 0;
    float _scaleX = 1, _scaleY = 1;
    float _x = 0, _y = 0;
};

}  // namespace spine

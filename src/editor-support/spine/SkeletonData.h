// Everything read from one skeleton file: bones, slots, skins, events, animations
// and constraints. Shared by every Skeleton made from it; owns all of it.
// One thread at a time.
#pragma once

#include "editor-support/spine/SpineObject.h"
#include "editor-support/spine/SpineString.h"
#include "editor-support/spine/Vector.h"

namespace spine {

// Holds what was read for one skeleton as vectors of pointers plus a few plain values, and finds
// items in those vectors by name. A reader fills it through the getters, which give out the
// vectors themselves, and through the setters. Items stay in the order they were added, and that
// position is what the index finders return. The destructor deletes whatever the vectors hold.
class Animation;
class BoneData;
class EventData;
class IkConstraintData;
class PathConstraintData;
class Skin;
class SlotData;
class TransformConstraintData;

class SkeletonData : public SpineObject {
public:
    SkeletonData();
    ~SkeletonData() override;

    // Finders give null (index finders -1) when the name is not there.
    BoneData* findBone(const String& name);
    // The index is the position in getBones(), so it stays right as long as nothing is inserted,
    // removed or moved in that vector.
    int findBoneIndex(const String& name);
    SlotData* findSlot(const String& name);
    int findSlotIndex(const String& name);
    Skin* findSkin(const String& name);
    EventData* findEvent(const String& name);
    Animation* findAnimation(const String& name);
    IkConstraintData* findIkConstraint(const String& name);
    TransformConstraintData* findTransformConstraint(const String& name);
    PathConstraintData* findPathConstraint(const String& name);
    int findPathConstraintIndex(const String& name);

    const String& getName() const { return _name; }
    void setName(const String& v) { _name = v; }
    // This and the other vector getters return a reference that can be changed. An item added
    // through it is deleted by the destructor, so it must come from new and be added once.
    Vector<BoneData*>& getBones() { return _bones; }
    Vector<SlotData*>& getSlots() { return _slots; }
    Vector<Skin*>& getSkins() { return _skins; }
    Skin* getDefaultSkin() { return _defaultSkin; }
    // The skin must be one of getSkins() (or null); the data owns its skins.
    void setDefaultSkin(Skin* skin) { _defaultSkin = skin; }
    Vector<EventData*>& getEvents() { return _events; }
    Vector<Animation*>& getAnimations() { return _animations; }
    Vector<IkConstraintData*>& getIkConstraints() { return _ikConstraints; }
    Vector<TransformConstraintData*>& getTransformConstraints() { return _transformConstraints; }
    Vector<PathConstraintData*>& getPathConstraints() { return _pathConstraints; }
    float getX() const { return _x; }
    void setX(float v) { _x = v; }
    float getY() const { return _y; }
    void setY(float v) { _y = v; }
    float getWidth() const { return _width; }
    void setWidth(float v) { _width = v; }
    float getHeight() const { return _height; }
    void setHeight(float v) { _height = v; }
    const String& getVersion() const { return _version; }
    void setVersion(const String& v) { _version = v; }
    const String& getHash() const { return _hash; }
    void setHash(const String& v) { _hash = v; }
    const String& getImagesPath() const { return _imagesPath; }
    void setImagesPath(const String& v) { _imagesPath = v; }
    const String& getAudioPath() const { return _audioPath; }
    void setAudioPath(const String& v) { _audioPath = v; }
    float getFps() const { return _fps; }
    void setFps(float v) { _fps = v; }

private:
    String _name;
    Vector<BoneData*> _bones;
    Vector<SlotData*> _slots;
    Vector<Skin*> _skins;
    // Refers to an entry of _skins without owning it; null until a default skin is set.
    Skin* _defaultSkin = nullptr;
    Vector<EventData*> _events;
    Vector<Animation*> _animations;
    Vector<IkConstraintData*> _ikConstraints;
    Vector<TransformConstraintData*> _transformConstraints;
    Vector<PathConstraintData*> _pathConstraints;
    float _x = 0, _y = 0, _width = 0, _height = 0;
    String _version, _hash, _imagesPath, _audioPath;
    // Frames per second; the JSON reader uses the same 30 when the key is absent.
    float _fps = 30;
};

}  // namespace spine

// Armature: one built skeleton instance: its bones (sorted parent-first), slots
// (in draw order), constraints and animation, advanced by a world clock and shown
// through the engine's proxy. Main thread only.
#pragma once

#include "editor-support/dragonbones/BaseObject.h"
#include "editor-support/dragonbones/Geometry.h"
#include "editor-support/dragonbones/IAnimatable.h"

#include <cstdint>

#include <string>
#include <vector>

namespace dragonBones {

class Animation;
class ArmatureData;
class Bone;
class Constraint;
class DragonBones;
class EventObject;
class IArmatureProxy;
class IEventDispatcher;
class Slot;
class TextureAtlasData;

class Armature : public BaseObject, public IAnimatable {
    DRAGONBONES_POOLED(Armature)

public:
    bool inheritAnimation;  // a child armature follows its parent's animation calls
    void* userData;

    void init(ArmatureData* armatureData, IArmatureProxy* proxy, void* display, DragonBones* dragonBones);
    // How many built armatures have gone back to their pool so far: data a factory let go
    // of while armatures read it is looked at again only when this changed.
    static unsigned long long returnedCount() { return _returned; }
    // Locks the armature and returns it to the pool at the instance's next advance.
    void dispose();
    void advanceTime(float passedTime) override;
    void render() override;
    // Marks one bone (empty: every bone) to be recomputed, and its slots when asked.
    void invalidUpdate(const std::string& boneName = "", bool updateSlot = false);
    // The first slot (bottom-most) whose bounding box holds the point (armature space).
    Slot* containsPoint(float x, float y);
    // See BoundingBoxData::intersectsSegment; armature space.
    Slot* intersectsSegment(float xA, float yA, float xB, float yB, Point* intersectionPointA = nullptr,
                            Point* intersectionPointB = nullptr, Point* normalRadians = nullptr);
    Bone* getBone(const std::string& name) const;
    Bone* getBoneByDisplay(void* display) const;
    Slot* getSlot(const std::string& name) const;
    Slot* getSlotByDisplay(void* display) const;
    const std::vector<Bone*>& getBones() const { return _bones; }
    const std::vector<Slot*>& getSlots() const { return _slots; }
    const std::vector<Constraint*>& getConstraints() const { return _constraints; }

    bool getFlipX() const { return _flipX; }
    void setFlipX(bool value);
    bool getFlipY() const { return _flipY; }
    void setFlipY(bool value);
    unsigned getCacheFrameRate() const;
    void setCacheFrameRate(unsigned value);
    const std::string& getName() const;
    ArmatureData* getArmatureData() const { return _armatureData; }
    Animation* getAnimation() const { return _animation; }
    IArmatureProxy* getProxy() const { return _proxy; }
    IEventDispatcher* getEventDispatcher() const;
    void* getDisplay() const { return _display; }
    void* getReplacedTexture() const { return _replacedTexture; }
    void setReplacedTexture(void* value);
    // An atlas whose regions replace the data's by name (owned; set by the engine).
    TextureAtlasData* getReplaceTextureAtlasData() const { return _replaceTextureAtlasData; }
    void setReplaceTextureAtlasData(TextureAtlasData* value);
    WorldClock* getClock() const override { return _clock; }
    void setClock(WorldClock* value) override;
    unsigned getRenderOrder() const override;
    Slot* getParent() const { return _parent; }
    IAnimatable* getAnimatable() { return this; }
    DragonBones* getDragonBones() const { return _dragonBones; }

    // Building and internal bookkeeping (the factory and the runtime call these).
    void _addBone(Bone* value);
    void _addSlot(Slot* value);
    void _addConstraint(Constraint* value);
    void _bufferAction(EventObject* action, bool append);
    // Applies a draw order (slot indices by position); null restores the setup order.
    void _sortZOrder(const int16_t* slotIndices, unsigned offset);
    // Queues an object for return at the instance's next advance (at once without an instance).
    void _bufferObject(BaseObject* object);
    void _bufferEvent(EventObject* value);

    bool _lockUpdate;
    bool _slotsDirty;
    bool _zOrderDirty;
    bool _flipX;
    bool _flipY;
    bool _disposed;
    int _cacheFrameIndex;
    std::vector<Bone*> _bones;
    std::vector<Slot*> _slots;
    std::vector<Constraint*> _constraints;
    std::vector<EventObject*> _actions;
    ArmatureData* _armatureData = nullptr;
    Animation* _animation = nullptr;
    IArmatureProxy* _proxy = nullptr;
    void* _display = nullptr;
    TextureAtlasData* _replaceTextureAtlasData = nullptr;
    void* _replacedTexture = nullptr;
    DragonBones* _dragonBones = nullptr;
    WorldClock* _clock = nullptr;
    Slot* _parent = nullptr;

protected:
    Armature() { onClear(); }
    void onClear() override;

private:
    static unsigned long long _returned;
    void _sortSlots();
};

}  // namespace dragonBones

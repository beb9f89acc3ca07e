// Armatures: lifetime, the per-frame update (animation, draw order, bones, slots,
// queued play actions), flips, lookups and hit tests.
#include "editor-support/dragonbones/Armature.h"

#include "editor-support/dragonbones/Animation.h"
#include "editor-support/dragonbones/ArmatureData.h"
#include "editor-support/dragonbones/Bone.h"
#include "editor-support/dragonbones/Constraint.h"
#include "editor-support/dragonbones/DisplayData.h"
#include "editor-support/dragonbones/DragonBones.h"
#include "editor-support/dragonbones/EventObject.h"
#include "editor-support/dragonbones/IEventDispatcher.h"
#include "editor-support/dragonbones/Slot.h"
#include "editor-support/dragonbones/TextureAtlasData.h"
#include "editor-support/dragonbones/UserData.h"
#include "editor-support/dragonbones/WorldClock.h"

#include <algorithm>
#include <cmath>

namespace dragonBones {

namespace {
// advanceTime logs this whenever _armatureData is null, so an armature that was never given data
// by init gets the same message as one already cleared.
constexpr const char* kDisposed = "The armature has been disposed.";
constexpr const char* kDataRemoved =
    "The armature data has been removed; dispose armatures before removing their data.";
}  // namespace

// One count shared by all armatures. It only grows, so a reader keeps the last value it saw and
// compares.
unsigned long long Armature::_returned = 0;

// Runs from the constructor as well as when the armature is given up. The pointer members have
// null initializers, so the first run releases nothing and only gives the plain flags their first
// values. Bones, slots, constraints, queued actions, the animation and the replacement atlas are
// owned and go back to their pools; the display, the replaced texture and the instance are merely
// forgotten.
void Armature::onClear() {
    // Must be tested before _armatureData is nulled below. The constructor's run has no data and
    // so is not counted.
    if (_armatureData) ++_returned;
    if (_clock) _clock->remove(this);
    for (Bone* bone : _bones) bone->returnToPool();
    for (Slot* slot : _slots) slot->returnToPool();
    for (Constraint* constraint : _constraints) constraint->returnToPool();
    for (EventObject* action : _actions) action->returnToPool();
    if (_animation) _animation->returnToPool();
    if (_proxy) _proxy->dbClear();
    if (_replaceTextureAtlasData) _replaceTextureAtlasData->returnToPool();

    inheritAnimation = true;
    userData = nullptr;
    _lockUpdate = false;
    _slotsDirty = true;
    _zOrderDirty = false;
    _flipX = false;
    _flipY = false;
    _disposed = false;
    _cacheFrameIndex = -1;
    _bones.clear();
    _slots.clear();
    _constraints.clear();
    _actions.clear();
    _armatureData = nullptr;
    _animation = nullptr;
    _proxy = nullptr;
    _display = nullptr;
    _replaceTextureAtlasData = nullptr;
    _replacedTexture = nullptr;
    _dragonBones = nullptr;
    _clock = nullptr;
    _parent = nullptr;
}

// Takes effect once per use: an armature that already has data, or a call without data or proxy,
// is left unchanged. The members are filled in before dbInit, so the proxy can already read the
// data, animation and display through the armature it is handed.
void Armature::init(ArmatureData* armatureData, IArmatureProxy* proxy, void* display, DragonBones* dragonBones) {
    if (_armatureData || !armatureData || !proxy) return;
    _armatureData = armatureData;
    _animation = BaseObject::borrowObject<Animation>();
    _proxy = proxy;
    _display = display;
    _dragonBones = dragonBones;
    _proxy->dbInit(this);
    _animation->init(this);
    _animation->setAnimations(_armatureData->animations);
}

// _disposed turns a second call into a no-op, so the armature is queued only once, and _lockUpdate
// makes advanceTime return at once while it waits for the pool.
void Armature::dispose() {
    if (!_armatureData || _disposed) return;
    _lockUpdate = true;
    _disposed = true;
    // A child armature let go on its own leaves its slot, which would otherwise go on
    // showing it, and reaching into it, once it is back in the pool.
    if (_parent) _parent->_releaseChildArmature(this);
    // Has to stay last: without an instance the armature is returned to the pool inside this call,
    // and its members must not be used afterwards.
    _bufferObject(this);
}

void Armature::_bufferObject(BaseObject* object) {
    if (_dragonBones) {
        _dragonBones->bufferObject(object);
    } else if (!object->isInPool()) {
        object->returnToPool();
    }
}

void Armature::_bufferEvent(EventObject* value) {
    if (_dragonBones) {
        _dragonBones->bufferEvent(value);
    } else {
        // Without an instance there is no queue to hold the event, so it is given back without
        // being passed on.
        value->returnToPool();
    }
}

void Armature::_sortSlots() {
    // Ascending _zOrder puts the bottom slot first. The sort is stable, so slots with equal values
    // keep their relative order instead of swapping between frames.
    std::stable_sort(_slots.begin(), _slots.end(),
                     [](const Slot* a, const Slot* b) { return a->_zOrder < b->_zOrder; });
}

// The entry at offset + i names, as an index into sortedSlots, the slot to draw at position i.
// With entries 2, 0, 1, slot data 2 gets z-order 0, slot data 0 gets 1 and slot data 1 gets 2. The
// caller must supply as many entries from offset on as there are sorted slots; only the values are
// range-checked here.
void Armature::_sortZOrder(const int16_t* slotIndices, unsigned offset) {
    const std::vector<SlotData*>& slotDatas = _armatureData->sortedSlots;
    const bool isOriginal = slotIndices == nullptr;
    // _zOrderDirty means that a custom order is in force, so restoring the setup order when it
    // already applies costs nothing.
    if (!_zOrderDirty && isOriginal) return;
    for (std::size_t i = 0; i < slotDatas.size(); ++i) {
        const int slotIndex = isOriginal ? int(i) : slotIndices[offset + i];
        if (slotIndex < 0 || std::size_t(slotIndex) >= slotDatas.size()) continue;
        // Looked up by name because _slots is itself re-sorted, so a position in it does not match
        // an index into the data.
        if (Slot* slot = getSlot(slotDatas[std::size_t(slotIndex)]->name)) slot->_setZorder(int(i));
    }
    // Only flags the sort. advanceTime checks the flag after the animation has run, so an order
    // set by the animation shows in the same frame.
    _slotsDirty = true;
    _zOrderDirty = !isOriginal;
}

// Duplicates are refused because onClear returns each entry to the pool, and a bone listed twice
// would be returned twice. Bones are kept in the order they are added, so the caller has to add
// parents before children.
void Armature::_addBone(Bone* value) {
    if (value && std::find(_bones.begin(), _bones.end(), value) == _bones.end()) _bones.push_back(value);
}

void Armature::_addSlot(Slot* value) {
    if (value && std::find(_slots.begin(), _slots.end(), value) == _slots.end()) _slots.push_back(value);
}

void Armature::_addConstraint(Constraint* value) {
    if (value && std::find(_constraints.begin(), _constraints.end(), value) == _constraints.end()) {
        _constraints.push_back(value);
    }
}

// The queue owns the action from here: advanceTime returns it after running it, or onClear does if
// it never ran. With append false it goes ahead of everything already waiting.
void Armature::_bufferAction(EventObject* action, bool append) {
    if (!action || std::find(_actions.begin(), _actions.end(), action) != _actions.end()) return;
    if (append) {
        _actions.push_back(action);
    } else {
        _actions.insert(_actions.begin(), action);
    }
}

void Armature::advanceTime(float passedTime) {
    if (_lockUpdate) return;
    // A NaN or infinite step becomes zero, so the pose is still updated but time does not move.
    if (!std::isfinite(passedTime)) passedTime = 0.0f;
    if (!_armatureData) {
        logMessage(LogLevel::Warning, "%s", kDisposed);
        return;
    }
    if (!_armatureData->parent) {
        logMessage(LogLevel::Warning, "%s", kDataRemoved);
        return;
    }
    // Read before the animation advances, since that step may move _cacheFrameIndex and the
    // comparison below needs the old value.
    const int prevCacheFrameIndex = _cacheFrameIndex;
    _animation->advanceTime(passedTime);
    if (_slotsDirty) {
        _slotsDirty = false;
        _sortSlots();
    }
    // A negative index means no cached frame, so the pose is computed on every call. Otherwise the
    // pass is skipped while the frame stays the same: going from 4 to 4 does nothing, from 4 to 5
    // updates. Bones go first because slots hang from them.
    if (_cacheFrameIndex < 0 || _cacheFrameIndex != prevCacheFrameIndex) {
        for (Bone* bone : _bones) bone->update(_cacheFrameIndex);
        for (Slot* slot : _slots) slot->update(_cacheFrameIndex);
    }
    if (!_actions.empty()) {
        // Play actions run after the pose; the armature stays locked meanwhile.
        _lockUpdate = true;
        std::vector<EventObject*> actions;
        // Swapping leaves _actions empty, so an action queued by one of the fadeIn calls waits for
        // the next advance and cannot invalidate this loop.
        actions.swap(_actions);
        for (EventObject* action : actions) {
            const ActionData* actionData = action->actionData;
            if (actionData && actionData->type == ActionType::Play) {
                // The most specific target wins: a slot plays on its child armature, a bone on the
                // child armatures of the slots attached directly to it, and an action with neither
                // plays on this armature.
                if (action->slot) {
                    if (Armature* child = action->slot->getChildArmature())
                        child->getAnimation()->fadeIn(actionData->name);
                } else if (action->bone) {
                    for (Slot* slot : _slots) {
                        if (slot->getParent() != action->bone) continue;
                        if (Armature* child = slot->getChildArmature()) child->getAnimation()->fadeIn(actionData->name);
                    }
                } else {
                    _animation->fadeIn(actionData->name);
                }
            }
            action->returnToPool();
        }
        // Unlocks unless dispose was called while the actions ran; a plain false would let a
        // disposed armature advance again.
        _lockUpdate = _disposed;
    }
    if (_proxy) _proxy->dbUpdate();
}

void Armature::render() {
    if (_proxy && _armatureData) _proxy->dbRender();
}

unsigned Armature::getRenderOrder() const { return _proxy ? _proxy->getRenderOrder() : 0; }

// Only sets marks; the recomputation happens in a later update. An unknown bone name changes
// nothing, and for a named bone only the slots attached directly to it are marked, not those of
// its child bones.
void Armature::invalidUpdate(const std::string& boneName, bool updateSlot) {
    if (!boneName.empty()) {
        Bone* bone = getBone(boneName);
        if (!bone) return;
        bone->invalidUpdate();
        if (updateSlot) {
            for (Slot* slot : _slots) {
                if (slot->getParent() == bone) slot->invalidUpdate();
            }
        }
        return;
    }
    for (Bone* bone : _bones) bone->invalidUpdate();
    if (updateSlot) {
        for (Slot* slot : _slots) slot->invalidUpdate();
    }
}

Slot* Armature::containsPoint(float x, float y) {
    for (Slot* slot : _slots) {
        if (slot->containsPoint(x, y)) return slot;
    }
    return nullptr;
}

Slot* Armature::intersectsSegment(float xA, float yA, float xB, float yB, Point* intersectionPointA,
                                  Point* intersectionPointB, Point* normalRadians) {
    const bool isV = xA == xB;
    float distanceA = 0.0f, distanceB = 0.0f;
    Point pointA, pointB, normals;
    Slot* result = nullptr;
    for (Slot* slot : _slots) {
        const int found = slot->intersectsSegment(xA, yA, xB, yB, &pointA, &pointB, &normals);
        if (found == 0) continue;
        // With no output requested, any hit will do, so the first slot in draw order is returned
        // without looking for the nearest.
        if (!intersectionPointA && !intersectionPointB && !normalRadians) return slot;
        // The entry nearest to A (along x, or y for a vertical segment) and the farthest exit.
        if (found & 1) {
            const float d = isV ? pointA.y - yA : pointA.x - xA;
            const float dA = std::fabs(d);
            // The first entry is taken whatever its distance, later ones only if strictly nearer,
            // so a tie keeps the lower slot. From A at x = 0, entries at 4 and then 2 leave the
            // second slot as the result. The entry and exit points may come from different slots:
            // with one spanning 2 to 4 and the next 6 to 9, the first is returned with an entry at
            // 2 and an exit at 9.
            if (!result || dA < distanceA) {
                distanceA = dA;
                result = slot;
                if (intersectionPointA) *intersectionPointA = pointA;
                if (normalRadians) normalRadians->x = normals.x;
            }
        }
        if (found & 2) {
            const float d = isV ? pointB.y - yA : pointB.x - xA;
            const float dB = std::fabs(d);
            if (dB > distanceB || (found & 1) == 0) {
                distanceB = dB;
                if (!result) result = slot;
                if (intersectionPointB) *intersectionPointB = pointB;
                if (normalRadians) normalRadians->y = normals.y;
            }
        }
    }
    return result;
}

Bone* Armature::getBone(const std::string& name) const {
    for (Bone* bone : _bones) {
        if (bone->getName() == name) return bone;
    }
    return nullptr;
}

Bone* Armature::getBoneByDisplay(void* display) const {
    Slot* slot = getSlotByDisplay(display);
    return slot ? slot->getParent() : nullptr;
}

Slot* Armature::getSlot(const std::string& name) const {
    for (Slot* slot : _slots) {
        if (slot->getName() == name) return slot;
    }
    return nullptr;
}

Slot* Armature::getSlotByDisplay(void* display) const {
    // Without this check, a null argument would match the first slot that has no display.
    if (!display) return nullptr;
    for (Slot* slot : _slots) {
        if (slot->getDisplay() == display) return slot;
    }
    return nullptr;
}

void Armature::setFlipX(bool value) {
    if (_flipX == value) return;
    _flipX = value;
    // A flip affects the whole skeleton, so the default arguments are used to mark every bone.
    invalidUpdate();
}

void Armature::setFlipY(bool value) {
    if (_flipY == value) return;
    _flipY = value;
    invalidUpdate();
}

unsigned Armature::getCacheFrameRate() const { return _armatureData ? _armatureData->cacheFrameRate : 0; }

void Armature::setCacheFrameRate(unsigned value) {
    if (!_armatureData || _armatureData->cacheFrameRate == value) return;
    // The rate is stored in the armature data, not here, so it applies to every armature built
    // from the same data.
    _armatureData->cacheFrames(value);
    for (Slot* slot : _slots) {
        if (Armature* child = slot->getChildArmature()) child->setCacheFrameRate(value);
    }
}

const std::string& Armature::getName() const {
    // Static, so the returned reference stays valid when there is no data to take a name from.
    static const std::string kEmpty;
    return _armatureData ? _armatureData->name : kEmpty;
}

IEventDispatcher* Armature::getEventDispatcher() const { return _proxy; }

void Armature::setReplacedTexture(void* value) {
    if (_replacedTexture == value) return;
    // The current replacement atlas is dropped along with the old texture. To change both, set the
    // texture first and the atlas afterwards, or the new atlas is released here.
    if (_replaceTextureAtlasData) {
        _replaceTextureAtlasData->returnToPool();
        _replaceTextureAtlasData = nullptr;
    }
    _replacedTexture = value;
    for (Slot* slot : _slots) {
        slot->invalidUpdate();
        // Updating with -1 bypasses the cached frames and applies the new texture at once, without
        // waiting for the next advance.
        slot->update(-1);
    }
}

void Armature::setReplaceTextureAtlasData(TextureAtlasData* value) {
    // Needed for ownership as well as speed: setting the same atlas again would otherwise return
    // it to the pool and then keep pointing at it.
    if (_replaceTextureAtlasData == value) return;
    if (_replaceTextureAtlasData) _replaceTextureAtlasData->returnToPool();
    _replaceTextureAtlasData = value;
}

void Armature::setClock(WorldClock* value) {
    if (_clock == value) return;
    // Leaves the old clock before joining the new one, so that the armature is not advanced by
    // both. A null value just takes it, and its child armatures, off the clock.
    if (_clock) _clock->remove(this);
    _clock = value;
    if (_clock) _clock->add(this);
    // Child armatures run on their parent's clock.
    for (Slot* slot : _slots) {
        if (Armature* child = slot->getChildArmature()) child->setClock(_clock);
    }
}

}  // namespace dragonBones

// dragonBones::DragonBones: one runtime instance: its world clock, its event
// manager, and the queues of events and objects that are handed on at its next
// advance (events reach their listeners one advance after they happened).
// Main thread only.
#pragma once

#include <unordered_set>
#include <vector>

namespace dragonBones {

class Armature;
class BaseObject;
class EventObject;
class IEventDispatcher;
class WorldClock;

class DragonBones {
public:
    static const char* const VERSION;
    // Data is y down. With yDown off (our engine's setting) armatures compute their
    // poses in y-up space: root bones are mirrored on entry and image pivots flipped.
    static bool yDown;

    explicit DragonBones(IEventDispatcher* eventManager);
    ~DragonBones();
    DragonBones(const DragonBones&) = delete;
    DragonBones& operator=(const DragonBones&) = delete;

    // In order: return queued objects to the pool, deliver queued events, advance the clock.
    void advanceTime(float passedTime);
    void render();
    void bufferEvent(EventObject* value);
    // Returns the object to the pool at the next advance.
    void bufferObject(BaseObject* object);
    // Returns every armature of this instance to the pool now, then what the queues
    // hold: armatures keep the instance's address, so they go before it does.
    void returnArmatures();
    // Disposes an armature and returns it, with the child armatures it takes along,
    // to the pool now rather than at the next advance, so that a build later in the
    // same frame reuses its objects; their queued events are dropped. Inside an
    // advance (an event listener may be running) it only disposes the armature.
    void returnArmatureNow(Armature* armature);
    WorldClock* getClock() { return _clock; }
    IEventDispatcher* getEventManager() const { return _eventManager; }

private:
    WorldClock* _clock;
    std::vector<EventObject*> _events;
    std::vector<BaseObject*> _objects;
    std::unordered_set<const BaseObject*> _queued;  // what _objects holds, for quick lookups
    IEventDispatcher* _eventManager;
    int _busy = 0;  // inside advanceTime or returnArmatures
};

}  // namespace dragonBones

// The runtime instance: queued returns, event delivery and the clock.
#include "editor-support/dragonbones/DragonBones.h"

#include "editor-support/dragonbones/AnimationState.h"
#include "editor-support/dragonbones/Armature.h"
#include "editor-support/dragonbones/EventObject.h"
#include "editor-support/dragonbones/IEventDispatcher.h"
#include "editor-support/dragonbones/WorldClock.h"

#include <algorithm>
#include <cstddef>

namespace dragonBones {

const char* const DragonBones::VERSION = "5.6.300";
bool DragonBones::yDown = false;

DragonBones::DragonBones(IEventDispatcher* eventManager) : _clock(new WorldClock()), _eventManager(eventManager) {}

DragonBones::~DragonBones() {
    // Queued events and objects may already be gone (an engine clean-up empties
    // the pools first), so they are only forgotten here.
    _events.clear();
    _objects.clear();
    _queued.clear();
    delete _clock;
}

namespace {
// Counts the instance busy for the life of a scope.
class BusyScope {
public:
    explicit BusyScope(int* busy) : _busy(busy) { ++*_busy; }
    ~BusyScope() { --*_busy; }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    int* _busy;
};
}  // namespace

void DragonBones::advanceTime(float passedTime) {
    BusyScope busy(&_busy);
    if (!_objects.empty()) {
        std::vector<BaseObject*> objects;
        objects.swap(_objects);
        std::unordered_set<const BaseObject*> leaving;
        leaving.swap(_queued);
        // An event must not reach an armature or state that leaves now.
        for (EventObject* event : _events) {
            if (event->armature && leaving.count(event->armature)) event->armature = nullptr;
            if (event->animationState && leaving.count(event->animationState)) event->animationState = nullptr;
        }
        for (BaseObject* object : objects) {
            if (!object->isInPool()) object->returnToPool();
        }
    }
    if (!_events.empty()) {
        std::vector<EventObject*> events;
        events.swap(_events);
        for (EventObject* event : events) {
            Armature* armature = event->armature;
            if (armature && armature->getArmatureData() && armature->getProxy()) {
                armature->getProxy()->dispatchDBEvent(event->type, event);
                if (_eventManager && event->type == EventObject::SOUND_EVENT) {
                    _eventManager->dispatchDBEvent(event->type, event);
                }
            }
            bufferObject(event);
        }
    }
    _clock->advanceTime(passedTime);
}

void DragonBones::render() { _clock->render(); }

void DragonBones::returnArmatures() {
    BusyScope busy(&_busy);
    // Disposed, every armature is queued once and has left its parent's slot, so the
    // returns below never reach an armature that has already gone.
    std::vector<Armature*> armatures;
    const std::size_t armatureType = Armature::getTypeIndex();
    for (BaseObject* object : BaseObject::getAllObjects()) {
        if (object->isInPool() || object->getClassTypeIndex() != armatureType) continue;
        auto* armature = static_cast<Armature*>(object);
        if (armature->getDragonBones() == this) armatures.push_back(armature);
    }
    for (Armature* armature : armatures) armature->dispose();
    for (;;) {
        std::vector<EventObject*> events;
        events.swap(_events);
        for (EventObject* event : events) bufferObject(event);
        if (_objects.empty()) break;
        std::vector<BaseObject*> objects;
        objects.swap(_objects);
        _queued.clear();
        for (BaseObject* object : objects) {
            if (!object->isInPool()) object->returnToPool();
        }
    }
}

void DragonBones::returnArmatureNow(Armature* armature) {
    if (!armature || armature->isInPool()) return;
    armature->dispose();
    if (_busy > 0) return;
    std::vector<BaseObject*> leaving{armature};
    while (!leaving.empty()) {
        const std::unordered_set<const BaseObject*> set(leaving.begin(), leaving.end());
        // Their events are dropped and their states go with them, as at an advance.
        for (EventObject* event : _events) {
            if (event->armature && set.count(event->armature)) {
                event->armature = nullptr;
                event->animationState = nullptr;
            }
        }
        _objects.erase(std::remove_if(_objects.begin(), _objects.end(),
                                      [&set](const BaseObject* object) { return set.count(object) != 0; }),
                       _objects.end());
        for (const BaseObject* object : set) _queued.erase(object);
        // What their returns queue (the child armatures their slots dispose) follows them.
        const std::size_t mark = _objects.size();
        for (BaseObject* object : leaving) {
            if (!object->isInPool()) object->returnToPool();
        }
        leaving.assign(_objects.begin() + static_cast<std::ptrdiff_t>(mark), _objects.end());
    }
}

void DragonBones::bufferEvent(EventObject* value) {
    if (value) _events.push_back(value);
}

void DragonBones::bufferObject(BaseObject* object) {
    if (!object || object->isInPool()) return;
    if (_queued.insert(object).second) _objects.push_back(object);
}

}  // namespace dragonBones

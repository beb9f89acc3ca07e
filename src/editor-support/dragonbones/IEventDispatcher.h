// IEventDispatcher (who receives an armature's events) and IArmatureProxy (the
// display an armature reports its lifetime to and renders through). The engine
// implements both. Main thread only.
#pragma once

#include <functional>
#include <string>

namespace dragonBones {

class Animation;
class Armature;
class EventObject;

class IEventDispatcher {
public:
    virtual ~IEventDispatcher() = default;
    virtual bool hasDBEventListener(const std::string& type) const = 0;
    virtual void dispatchDBEvent(const std::string& type, EventObject* value) = 0;
    virtual void addDBEventListener(const std::string& type, const std::function<void(EventObject*)>& listener) = 0;
    virtual void removeDBEventListener(const std::string& type, const std::function<void(EventObject*)>& listener) = 0;
};

class IArmatureProxy : public IEventDispatcher {
public:
    virtual void dbInit(Armature* armature) = 0;
    // The armature went back to the pool.
    virtual void dbClear() = 0;
    virtual void dbUpdate() = 0;
    virtual void dbRender() = 0;
    virtual void dispose(bool disposeProxy = true) = 0;
    virtual Armature* getArmature() const = 0;
    virtual Animation* getAnimation() const = 0;
    virtual unsigned getRenderOrder() const { return 0; }
};

}  // namespace dragonBones

// se::ObjectHandle: how native code keeps a script object across frames. The
// handle owns one reference and one root of the object, taken and given back
// together; move-only. Every live handle is released by the engine's clean-up
// (after the before-cleanup hooks), so none outlives the engine that made its
// object: afterwards it is simply empty. Main thread only.
#pragma once

#include "scripting/js-bindings/jswrapper/v8/LiveList.h"

namespace se {

class Object;
class Value;

class ObjectHandle : public LiveList<ObjectHandle>::Links {
public:
    ObjectHandle() = default;
    // Takes a reference and a root of its own (nothing for null).
    explicit ObjectHandle(Object* object) { reset(object); }
    // Takes over the reference the caller owns (a created object's), and roots it.
    static ObjectHandle adopt(Object* object);
    ~ObjectHandle() { reset(); }

    ObjectHandle(ObjectHandle&& other) noexcept;
    ObjectHandle& operator=(ObjectHandle&& other) noexcept;
    ObjectHandle(const ObjectHandle&) = delete;
    ObjectHandle& operator=(const ObjectHandle&) = delete;

    // Holds object instead (own reference and root), letting the old one go.
    void reset(Object* object = nullptr);

    Object* get() const { return _object; }
    Object* operator->() const { return _object; }
    explicit operator bool() const { return _object != nullptr; }
    // The object as a value that does not root it again (Undefined when empty).
    Value toValue() const;

    // Engine clean-up: every live handle lets its object go and becomes empty.
    static void releaseAll();
    // How many handles hold an object now.
    static int liveCount();

private:
    void hold(Object* object, bool takeReference);

    Object* _object = nullptr;
};

}  // namespace se

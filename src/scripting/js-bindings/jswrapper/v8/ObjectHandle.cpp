// Live handles form one intrusive list, so the engine's clean-up can release
// them all without their owners' help. Main thread only.
#include "scripting/js-bindings/jswrapper/v8/ObjectHandle.h"

#include "scripting/js-bindings/jswrapper/v8/Object.h"
#include "scripting/js-bindings/jswrapper/v8/Value.h"

#include <utility>

namespace se {

namespace {
LiveList<ObjectHandle> gHandles;
}  // namespace

ObjectHandle ObjectHandle::adopt(Object* object) {
    ObjectHandle handle;
    handle.hold(object, false);
    return handle;
}

ObjectHandle::ObjectHandle(ObjectHandle&& other) noexcept { *this = std::move(other); }

ObjectHandle& ObjectHandle::operator=(ObjectHandle&& other) noexcept {
    if (this == &other) return *this;
    reset();
    if (other._object) {
        Object* object = other._object;
        gHandles.unlink(&other);
        other._object = nullptr;
        _object = object;
        gHandles.link(this);
    }
    return *this;
}

void ObjectHandle::reset(Object* object) { hold(object, true); }

void ObjectHandle::hold(Object* object, bool takeReference) {
    if (object) {
        if (takeReference) object->incRef();
        object->root();
    }
    Object* old = _object;
    if (old) gHandles.unlink(this);
    _object = object;
    if (_object) gHandles.link(this);
    if (old) {
        old->unroot();
        old->decRef();
    }
}

Value ObjectHandle::toValue() const { return _object ? Value(_object) : Value(); }

void ObjectHandle::releaseAll() {
    // One at a time from the front: letting an object go may run code that
    // resets or moves other handles.
    while (ObjectHandle* first = gHandles.first()) first->reset();
}

int ObjectHandle::liveCount() { return gHandles.size(); }

}  // namespace se

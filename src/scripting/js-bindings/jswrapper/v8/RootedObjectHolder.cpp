// The holder's reference is the caller's creation reference. Main thread only.
#include "scripting/js-bindings/jswrapper/v8/RootedObjectHolder.h"

#include "scripting/js-bindings/jswrapper/v8/Object.h"

namespace se {

RootedObjectHolder::RootedObjectHolder(Object* object) : _object(object) {
    if (_object) _object->root();
}

RootedObjectHolder::~RootedObjectHolder() {
    if (_object) {
        _object->unroot();
        _object->decRef();
    }
}

}  // namespace se

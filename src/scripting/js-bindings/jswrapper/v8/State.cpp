// se::State owns one reference of its receiver object. Main thread only.
#include "scripting/js-bindings/jswrapper/v8/State.h"

#include "scripting/js-bindings/jswrapper/v8/Object.h"

namespace se {

State::State(Object* thisObject, const ValueArray& args) : _thisObject(thisObject), _args(&args) {
    if (_thisObject) _thisObject->incRef();
}

State::~State() {
    if (_thisObject) _thisObject->decRef();
}

Object* State::thisObject() {
    if (!_thisObject && _nativeThisObject) _thisObject = Object::getObjectWithPtr(_nativeThisObject);
    return _thisObject;
}

}  // namespace se

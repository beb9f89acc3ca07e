// se::State: the record of one bound native call (receiver, arguments, result),
// built on the stack by a wrapper and handed to the bound body. Main thread only.
#pragma once

#include "scripting/js-bindings/jswrapper/v8/Value.h"

namespace se {

class Object;

class State {
public:
    State() = default;
    // Finalizers and property getters.
    explicit State(void* nativeThisObject) : _nativeThisObject(nativeThisObject) {}
    // Functions and property setters.
    State(void* nativeThisObject, const ValueArray& args) : _nativeThisObject(nativeThisObject), _args(&args) {}
    // Constructors: takes one reference of the receiver object.
    State(Object* thisObject, const ValueArray& args);
    ~State();
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    void* nativeThisObject() const { return _nativeThisObject; }
    // The receiver object; looked up once from the native pointer when not given.
    Object* thisObject();
    const ValueArray& args() const { return _args ? *_args : EmptyValueArray; }
    Value& rval() { return _retVal; }

private:
    void* _nativeThisObject = nullptr;
    Object* _thisObject = nullptr;
    const ValueArray* _args = nullptr;
    Value _retVal;
};

}  // namespace se

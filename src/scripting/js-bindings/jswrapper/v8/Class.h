// se::Class: a script class over a V8 function template: constructor on a
// namespace object, native methods and accessors on its prototype, one internal
// field per instance for the native pointer. Main thread only.
#pragma once

#include "scripting/js-bindings/jswrapper/v8/V8Forward.h"

#include <string>

namespace se {

class Object;

class Class {
public:
    // A new class, or null when its name cannot be made into a script string.
    // A null constructor makes a class that script can still call with new,
    // giving objects without a native pointer.
    static Class* create(const std::string& className, Object* nsObject, Object* parentProto, FunctionCallback ctor);

    bool defineFunction(const char* name, FunctionCallback func);
    bool defineProperty(const char* name, GetterCallback getter, SetterCallback setter);
    bool defineStaticFunction(const char* name, FunctionCallback func);
    bool defineStaticProperty(const char* name, GetterCallback getter, SetterCallback setter);
    bool defineFinalizeFunction(FinalizeFunction func);
    bool install();

    Object* getProto() const { return _proto; }
    FinalizeFunction getFinalizeFunction() const { return _finalizeFunc; }
    const std::string& getName() const { return _name; }
    void setCreateProto(bool createProto) { _createProto = createProto; }
    // The parent class (the class of the parent prototype), or null.
    Class* getParent() const;
    // True when this class is cls or derives from it.
    bool isDerivedFrom(const Class* cls) const;

    // A new script instance from the instance template; no constructor runs.
    v8::Local<v8::Object> newJsInstance();
    // True when the script object was made from this class's template or a derived one.
    bool hasInstance(v8::Local<v8::Object> obj) const;

    // Engine lifecycle.
    static void setIsolate(v8::Isolate* isolate);
    static void cleanup();
    static void destroyAll();

private:
    Class();
    ~Class();
    Class(const Class&) = delete;
    Class& operator=(const Class&) = delete;
    bool init(const std::string& className, Object* nsObject, Object* parentProto, FunctionCallback ctor);
    void destroy();

    std::string _name;
    Object* _parent = nullptr;  // namespace object
    Object* _parentProto = nullptr;
    Object* _proto = nullptr;
    FunctionCallback _ctor = nullptr;
    v8::Global<v8::FunctionTemplate>* _ctorTemplate = nullptr;
    FinalizeFunction _finalizeFunc = nullptr;
    bool _createProto = true;
};

}  // namespace se

// se::Class over V8 function templates; all classes live in one list until the
// after-cleanup hook that se::Class::cleanup adds deletes them. Main thread only.
#include "scripting/js-bindings/jswrapper/v8/Class.h"

#include "scripting/js-bindings/jswrapper/v8/Object.h"
#include "scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "scripting/js-bindings/jswrapper/v8/Utils.h"

#include <v8.h>

#include <algorithm>
#include <vector>

namespace se {

namespace {

// Shared by every class here. It has to be set through setIsolate before the first create, because
// init opens its handle scope on it.
v8::Isolate* gIsolate = nullptr;
std::vector<Class*>& allClasses() {
    static std::vector<Class*> classes;
    return classes;
}

// Stands in for a missing constructor: `new` still gives an object, whose
// internal field must read as "no native pointer".
void emptyConstructor(const v8::FunctionCallbackInfo<v8::Value>& info) {
    if (info.IsConstructCall()) internal::initInternalField(info.This());
}

v8::Local<v8::FunctionTemplate> newFunctionTemplate(FunctionCallback callback) {
    // No data, no signature check, declared length 0, callable as a constructor.
    return v8::FunctionTemplate::New(gIsolate, callback);
}

}  // namespace

// Every class lists itself on construction, but the destructor does not take it off. Whoever
// deletes a class must therefore deal with the list: create erases the entry by hand, and
// destroyAll empties the list first.
Class::Class() { allClasses().push_back(this); }

Class::~Class() { delete _ctorTemplate; }

Class* Class::create(const std::string& className, Object* nsObject, Object* parentProto, FunctionCallback ctor) {
    auto* cls = new Class();
    if (!cls->init(className, nsObject, parentProto, ctor)) {
        auto& classes = allClasses();
        classes.erase(std::remove(classes.begin(), classes.end(), cls), classes.end());
        // init takes its references before any step that can fail, so destroy has the right ones
        // to give back even for a half-built class.
        cls->destroy();
        delete cls;
        return nullptr;
    }
    return cls;
}

bool Class::init(const std::string& className, Object* nsObject, Object* parentProto, FunctionCallback ctor) {
    _name = className;
    _parent = nsObject;
    if (_parent) _parent->incRef();
    _parentProto = parentProto;
    if (_parentProto) _parentProto->incRef();
    _ctor = ctor;

    v8::HandleScope scope(gIsolate);
    v8::Local<v8::String> name;
    if (!v8::String::NewFromUtf8(gIsolate, className.c_str()).ToLocal(&name)) return false;
    v8::Local<v8::FunctionTemplate> tmpl = newFunctionTemplate(ctor ? ctor : emptyConstructor);
    tmpl->SetClassName(name);
    // The one slot holds the native pointer. It is reserved on the template because an object's
    // internal field count is fixed when the object is made.
    tmpl->InstanceTemplate()->SetInternalFieldCount(1);
    // The local handle dies with the scope above, so a global one keeps the template alive for the
    // define functions, install and newJsInstance.
    _ctorTemplate = new v8::Global<v8::FunctionTemplate>(gIsolate, tmpl);
    return true;
}

// Pointers are nulled and the handle is emptied, so a second call does nothing. The Global itself
// stays allocated until the destructor, which is why later users test IsEmpty as well as null.
void Class::destroy() {
    if (_parent) _parent->decRef();
    if (_parentProto) _parentProto->decRef();
    if (_proto) _proto->decRef();
    _parent = _parentProto = _proto = nullptr;
    if (_ctorTemplate) _ctorTemplate->Reset();
}

bool Class::defineFunction(const char* name, FunctionCallback func) {
    v8::HandleScope scope(gIsolate);
    v8::Local<v8::String> key;
    if (!internal::newName(gIsolate, name).ToLocal(&key)) return false;
    // Set on the prototype template, so instances share one function and derived classes inherit
    // it. Like the other template changes, it must come before install, since V8 does not carry
    // later changes into a function already made from the template.
    _ctorTemplate->Get(gIsolate)->PrototypeTemplate()->Set(key, newFunctionTemplate(func));
    return true;
}

bool Class::defineProperty(const char* name, GetterCallback getter, SetterCallback setter) {
    v8::HandleScope scope(gIsolate);
    v8::Local<v8::String> key;
    if (!internal::newName(gIsolate, name).ToLocal(&key)) return false;
    _ctorTemplate->Get(gIsolate)->PrototypeTemplate()->SetAccessor(key, getter, setter);
    return true;
}

bool Class::defineStaticFunction(const char* name, FunctionCallback func) {
    v8::HandleScope scope(gIsolate);
    v8::Local<v8::String> key;
    if (!internal::newName(gIsolate, name).ToLocal(&key)) return false;
    // Set on the function template itself, so script finds it on the constructor and not on
    // instances.
    _ctorTemplate->Get(gIsolate)->Set(key, newFunctionTemplate(func));
    return true;
}

bool Class::defineStaticProperty(const char* name, GetterCallback getter, SetterCallback setter) {
    v8::HandleScope scope(gIsolate);
    v8::Local<v8::String> key;
    if (!internal::newName(gIsolate, name).ToLocal(&key)) return false;
    _ctorTemplate->Get(gIsolate)->SetNativeDataProperty(key, getter, setter);
    return true;
}

bool Class::defineFinalizeFunction(FinalizeFunction func) {
    // Only stored, with no template touched, so it cannot fail.
    _finalizeFunc = func;
    return true;
}

bool Class::install() {
    v8::HandleScope scope(gIsolate);
    v8::Local<v8::FunctionTemplate> tmpl = _ctorTemplate->Get(gIsolate);
    if (_parentProto && _parentProto->getClass() && _parentProto->getClass()->_ctorTemplate) {
        // Must precede GetFunction below, which instantiates the template and fixes its prototype
        // chain.
        tmpl->Inherit(_parentProto->getClass()->_ctorTemplate->Get(gIsolate));
    }
    if (!_parent) return false;
    v8::Local<v8::Context> context = gIsolate->GetCurrentContext();
    v8::Local<v8::Function> ctor;
    if (!tmpl->GetFunction(context).ToLocal(&ctor)) return false;
    v8::Local<v8::String> name;
    v8::Local<v8::Object> nsHandle = _parent->getJsHandle();
    // Nothing means the store threw. Only then, or with no namespace handle or name, does install
    // stop here.
    if (nsHandle.IsEmpty() || !v8::String::NewFromUtf8(gIsolate, _name.c_str()).ToLocal(&name) ||
        nsHandle->Set(context, name, ctor).IsNothing()) {
        return false;
    }
    v8::Local<v8::String> protoKey;
    v8::Local<v8::Value> protoVal;
    if (!internal::newName(gIsolate, "prototype").ToLocal(&protoKey) ||
        !ctor->Get(context, protoKey).ToLocal(&protoVal) || !protoVal->IsObject()) {
        return false;
    }
    // Read only here, so setCreateProto has an effect only before install. When it is false,
    // getProto stays null.
    if (_createProto) {
        // Rooted until engine clean-up.
        _proto = Object::wrapJsObject(this, protoVal.As<v8::Object>());
        if (_proto) _proto->root();
    }
    return true;
}

Class* Class::getParent() const { return _parentProto ? _parentProto->getClass() : nullptr; }

// Walks up the parent prototypes. With C under B under A, C asked about A visits C, B, then A and
// gives true; A asked about C visits only A and gives false. A null cls gives false.
bool Class::isDerivedFrom(const Class* cls) const {
    for (const Class* c = this; c; c = c->getParent()) {
        if (c == cls) return true;
    }
    return false;
}

v8::Local<v8::Object> Class::newJsInstance() {
    v8::EscapableHandleScope scope(gIsolate);
    if (!_ctorTemplate || _ctorTemplate->IsEmpty()) return v8::Local<v8::Object>();
    v8::Local<v8::Object> instance;
    if (!_ctorTemplate->Get(gIsolate)
             ->InstanceTemplate()
             ->NewInstance(gIsolate->GetCurrentContext())
             .ToLocal(&instance)) {
        return v8::Local<v8::Object>();
    }
    // No constructor ran to fill the field, so it is set here before script or native code can
    // read it.
    internal::initInternalField(instance);
    return scope.Escape(instance);
}

bool Class::hasInstance(v8::Local<v8::Object> obj) const {
    if (!_ctorTemplate || _ctorTemplate->IsEmpty()) return false;
    return _ctorTemplate->Get(gIsolate)->HasInstance(obj);
}

void Class::setIsolate(v8::Isolate* isolate) { gIsolate = isolate; }

void Class::cleanup() {
    // Drops handles and references while the list stays whole. The Class objects are deleted later
    // by the hook, so pointers to them remain valid until then.
    for (Class* cls : allClasses()) cls->destroy();
    ScriptEngine::getInstance()->addAfterCleanupHook([]() { Class::destroyAll(); });
}

void Class::destroyAll() {
    std::vector<Class*> classes;
    // Leaves the shared list empty before any delete, so no freed class stays in it and a later
    // engine start begins afresh.
    classes.swap(allClasses());
    for (Class* cls : classes) delete cls;
}

}  // namespace se

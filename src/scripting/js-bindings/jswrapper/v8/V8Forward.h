// Declarations of the few V8 names that the script-engine headers mention, so
// code outside scripting can include them without pulling in V8. Any thread.
#pragma once

namespace v8 {

class Isolate;
class Context;
class Value;
class Object;
class Name;
class Message;
class StackTrace;
class FunctionTemplate;
class Platform;
template <class T>
class Local;
template <class T>
class Global;
template <typename T>
class FunctionCallbackInfo;
template <typename T>
class PropertyCallbackInfo;
template <typename T>
class WeakCallbackInfo;

}  // namespace v8

namespace se {

// Native callbacks as V8 calls them: a function or constructor, and an
// accessor's getter and setter.
using FunctionCallback = void (*)(const v8::FunctionCallbackInfo<v8::Value>& info);
using GetterCallback = void (*)(v8::Local<v8::Name> property, const v8::PropertyCallbackInfo<v8::Value>& info);
using SetterCallback = void (*)(v8::Local<v8::Name> property, v8::Local<v8::Value> value,
                                const v8::PropertyCallbackInfo<void>& info);
// Called with the native pointer of a collected script object.
using FinalizeFunction = void (*)(void* nativeObject);

}  // namespace se

// The binding runtime: the wrappers that V8 calls for every bound member
// (function, getter, setter, constructor, finalizer) and the fixed error lines
// of the binding contract. Generated and hand-written bindings both use it.
// Scripting code only (includes V8). Main thread only.
#pragma once

#include "scripting/js-bindings/jswrapper/v8/Class.h"
#include "scripting/js-bindings/jswrapper/v8/Object.h"
#include "scripting/js-bindings/jswrapper/v8/PathText.h"
#include "scripting/js-bindings/jswrapper/v8/State.h"
#include "scripting/js-bindings/jswrapper/v8/Value.h"

#include <v8.h>

#include <cstddef>
#include <cstdint>

namespace se {
namespace bind {

// A bound body: reads the state, writes its result into rval, false on failure.
using BodyFn = bool (*)(State& s);

// Where a wrapper reports a failed body: the binding name, the binding's
// source path and the line of its "Failed to invoke" message.
struct Site {
    const char* name;
    const char* file;
    int line;
};

// The receiver class of a member: an instance member of a class names its saved
// class, and the wrapper hands the body the receiver's native pointer only when the
// receiver's class is that class or derives from it (else null: the body's
// "Invalid Native Object" path, no native call). Static members and free functions
// name none and take the receiver as it is.
using ReceiverClass = Class* const*;

void runFunction(const v8::FunctionCallbackInfo<v8::Value>& info, BodyFn body, const Site& site,
                 ReceiverClass receiver);
void runGetter(const v8::PropertyCallbackInfo<v8::Value>& info, BodyFn body, const Site& site, ReceiverClass receiver);
void runSetter(v8::Local<v8::Value> value, const v8::PropertyCallbackInfo<void>& info, BodyFn body, const Site& site,
               ReceiverClass receiver);
// The constructor wrapper owns the new se::Object only while the body runs:
// once the body has mapped a native pointer to it the map holds it.
void runConstructor(const v8::FunctionCallbackInfo<v8::Value>& info, BodyFn body, const Site& site, Class* cls,
                    FinalizeFunction finalizer);
void runFinalizer(void* nativeObject, BodyFn body, const Site& site);

// The callbacks handed to V8 / se::Class; one instance per bound member.
template <BodyFn Body, const Site* S, ReceiverClass Cls = nullptr>
void function(const v8::FunctionCallbackInfo<v8::Value>& info) {
    runFunction(info, Body, *S, Cls);
}

// A member whose arguments are all numeric has a second body that takes them as plain
// doubles: the call's arguments, when there are exactly that many and every one is a
// Number, go straight to it, without an argument array. Any other call (another
// count, a non-Number argument) runs the general body, so every error line stays the
// general body's. The number body keeps the general body's lines for what it can
// still meet (a missing receiver, a value its reader refuses such as NaN). It answers
// a Number, a Boolean or nothing.
using NumberBodyFn = bool (*)(void* nativeThis, const double* args, Value& rval);

// Most numeric members take few arguments; longer ones keep the general path.
constexpr int kMaxNumberArgs = 6;

// One instance per argument count (0 to kMaxNumberArgs), shared by every member.
template <int Argc>
void runNumberFunction(const v8::FunctionCallbackInfo<v8::Value>& info, BodyFn body, NumberBodyFn numberBody,
                       const Site& site, ReceiverClass receiver);

template <BodyFn Body, NumberBodyFn Number, int Argc, const Site* S, ReceiverClass Cls = nullptr>
void numberFunction(const v8::FunctionCallbackInfo<v8::Value>& info) {
    static_assert(Argc >= 0 && Argc <= kMaxNumberArgs, "number bodies take at most kMaxNumberArgs arguments");
    runNumberFunction<Argc>(info, Body, Number, *S, Cls);
}

template <BodyFn Body, const Site* S, ReceiverClass Cls = nullptr>
void getter(v8::Local<v8::Name>, const v8::PropertyCallbackInfo<v8::Value>& info) {
    runGetter(info, Body, *S, Cls);
}

template <BodyFn Body, const Site* S, ReceiverClass Cls = nullptr>
void setter(v8::Local<v8::Name>, v8::Local<v8::Value> value, const v8::PropertyCallbackInfo<void>& info) {
    runSetter(value, info, Body, *S, Cls);
}

// Cls is the binding's saved class; Fin the class's finalizer wrapper (or null).
template <BodyFn Body, const Site* S, Class* const* Cls, FinalizeFunction Fin>
void constructor(const v8::FunctionCallbackInfo<v8::Value>& info) {
    runConstructor(info, Body, *S, *Cls, Fin);
}

template <BodyFn Body, const Site* S>
void finalizer(void* nativeObject) {
    runFinalizer(nativeObject, Body, *S);
}

// The wrapper's "[ERROR] Failed to invoke ..." line for a failed body, for wrappers
// written elsewhere (the WebGL binding's own).
void reportFailedToInvoke(const Site& site);

// A fixed line of a hand-written body: the number that its texts print and, for
// a failed check, the text that follows the File line. Bodies keep their lines
// as constants of this type beside each other, never as __LINE__.
struct Line {
    int number;
    const char* text;
};

// Error lines of bound bodies. Each returns false so a body can end with it.
// "jsb: ERROR: File %s: Line: %d, Function: %s\n" alone.
void reportFileLine(const char* file, int line, const char* function);
// The File line, then "<function> : Invalid Native Object".
bool invalidNative(const char* file, int line, const char* function);
// The File line, then "<function> : Error processing arguments".
bool argumentError(const char* file, int line, const char* function);
// The File line, then "<function> : Error processing new value".
bool newValueError(const char* file, int line, const char* function);
// The File line, then "E/jswrapper (<number>): <text>" (a failed check of the body's own).
bool checkFailed(const char* file, const Line& line, const char* function);
// "[ERROR] (<file>, <line>): wrong number of arguments: %d, was expecting %d\n"
bool wrongArgCount(const char* file, int line, size_t given, size_t expected);
// "[ERROR] (<file>, <line>): wrong number of arguments: %d\n" (overloaded members).
bool wrongArgCount(const char* file, int line, size_t given);
// An overloaded member that no form took: the count line, unless a path was refused
// since se::refusedPathCount() read refusedBefore (at the body's start). That line
// already says why; the forms gave up on it, not on the count.
bool noFormTook(const char* file, int line, size_t given, uint64_t refusedBefore);

// Bodies of property accessors over a plain data member of T (field may be a
// member of a base of T). Shared by every field of one type of one class, so a
// class with many such properties adds little code. The writer and reader are
// the script bridge's conversions of the field's type.
template <typename T, typename C, typename F, typename W>
bool getField(State& s, F C::*field, W write, const char* file, int nativeLine, const char* function) {
    T* cobj = static_cast<T*>(s.nativeThisObject());
    if (!cobj) return invalidNative(file, nativeLine, function);
    Value value;
    write(cobj->*field, &value);
    s.rval() = value;
    return true;
}

template <typename T, typename C, typename F, typename V>
bool setField(State& s, F C::*field, bool (*read)(const Value&, V*), const char* file, int nativeLine, int valueLine,
              const char* function) {
    T* cobj = static_cast<T*>(s.nativeThisObject());
    if (!cobj) return invalidNative(file, nativeLine, function);
    V value = {};
    if (!read(s.args()[0], &value)) return newValueError(file, valueLine, function);
    cobj->*field = value;
    return true;
}

// Object arguments. Undefined and null give a null pointer and pass. An object
// passes only when it carries a native pointer and its script class is cls or
// derives from it; a null cls (class not registered) passes nothing.
bool toNativePtr(const Value& v, const Class* cls, void** out);
template <typename T>
bool toNativeObject(const Value& v, const Class* cls, T** out) {
    void* p = nullptr;
    bool ok = toNativePtr(v, cls, &p);
    *out = static_cast<T*>(p);
    return ok;
}
// The same without the class test; only for parameters that take any bound
// object as an opaque pointer.
bool toAnyNativePtr(const Value& v, void** out);
template <typename T>
bool toAnyNativeObject(const Value& v, T** out) {
    void* p = nullptr;
    bool ok = toAnyNativePtr(v, &p);
    *out = static_cast<T*>(p);
    return ok;
}

}  // namespace bind
}  // namespace se

// Gives a bound class the script-side `extend` function of ov.Class.
bool jsb_set_extend_property(const char* ns, const char* clsName);

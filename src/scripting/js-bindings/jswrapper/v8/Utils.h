// se::internal: the crossing between V8 values and se::Value, return-value
// writers of native callbacks, and the private storage of native pointers in
// script objects. Scripting code only (includes V8). Main thread only.
#pragma once

#include "scripting/js-bindings/jswrapper/v8/Value.h"

#include <v8.h>

#include <cstddef>
#include <string>
#include <vector>

namespace se {

class Class;
class ObjectWrap;
struct PrivateData;

namespace internal {

// Name of the property that carries the holder of a plain object's native pointer.
constexpr const char* kPrivateDataKey = "__ov_private_data";

void jsToSeValue(v8::Isolate* isolate, v8::Local<v8::Value> jsval, Value* out);
void jsToSeArgs(const v8::FunctionCallbackInfo<v8::Value>& info, ValueArray* outArr);
void seToJsValue(v8::Isolate* isolate, const Value& v, v8::Local<v8::Value>* outJsVal);
void seToJsArgs(v8::Isolate* isolate, const ValueArray& args, std::vector<v8::Local<v8::Value>>* outArr);
void setReturnValue(const Value& data, const v8::FunctionCallbackInfo<v8::Value>& argv);
void setReturnValue(const Value& data, const v8::PropertyCallbackInfo<v8::Value>& argv);

void* getPrivateSlow(v8::Isolate* isolate, v8::Local<v8::Object> obj);
// The native pointer a script object carries, or null.
inline void* getPrivate(v8::Isolate* isolate, v8::Local<v8::Object> obj) {
    if (obj->InternalFieldCount() > 0) return obj->GetAlignedPointerFromInternalField(0);
    return getPrivateSlow(isolate, obj);
}
inline void* getPrivate(v8::Isolate* isolate, v8::Local<v8::Value> value) {
    if (!value->IsObject()) return nullptr;
    return getPrivate(isolate, value.As<v8::Object>());
}
void setPrivate(v8::Isolate* isolate, ObjectWrap& wrap, void* data, PrivateData** outInternalData);
void clearPrivate(v8::Isolate* isolate, ObjectWrap& wrap);
// Instances made from class templates start with an unset field: give it null.
inline void initInternalField(v8::Local<v8::Object> obj) {
    if (obj->InternalFieldCount() > 0) obj->SetAlignedPointerInInternalField(0, nullptr);
}

// The engine's "__PrivateData" holder class, set by each engine init.
void setPrivateDataClass(Class* cls);
Class* getPrivateDataClass();

// A script string of UTF-8 bytes, every one of them (NUL bytes included): text from
// outside (bodies, messages, files) reaches script whole. Empty, after one log line,
// when it is longer than the longest script string; never an abort.
v8::MaybeLocal<v8::String> newString(v8::Isolate* isolate, const char* bytes, size_t length);
inline v8::MaybeLocal<v8::String> newString(v8::Isolate* isolate, const std::string& text) {
    return newString(isolate, text.data(), text.size());
}

// A script string of WTF-8 bytes (base/Wtf8.h): lone surrogates become the script's
// own; otherwise as newString.
v8::MaybeLocal<v8::String> newStringFromWtf8(v8::Isolate* isolate, const std::string& text);
// The script string of a string value, exactly as it came from script.
v8::MaybeLocal<v8::String> newStringOfValue(v8::Isolate* isolate, const Value& text);

// A script string for a property name (internalized), or empty.
inline v8::MaybeLocal<v8::String> newName(v8::Isolate* isolate, const char* name) {
    return v8::String::NewFromUtf8(isolate, name, v8::NewStringType::kInternalized);
}

}  // namespace internal
}  // namespace se

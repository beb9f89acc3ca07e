// se::Object: creation, properties, calls, rooting and private data over V8.
// Every operation on an object whose handle is released fails quietly.
// Main thread only.
#include "scripting/js-bindings/jswrapper/v8/Object.h"

#include "base/Log.h"
#include "base/Ref.h"
#include "base/SharedBufferView.h"
#include "os/Sanitizers.h"
#include "scripting/js-bindings/jswrapper/v8/Class.h"
#include "scripting/js-bindings/jswrapper/v8/NativePtrToObjectMap.h"
#include "scripting/js-bindings/jswrapper/v8/NonRefNativePtrMap.h"
#include "scripting/js-bindings/jswrapper/v8/ObjectHandle.h"
#include "scripting/js-bindings/jswrapper/v8/PrivateData.h"
#include "scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "scripting/js-bindings/jswrapper/v8/Utils.h"

#include <v8.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_set>
#include <utility>

namespace se {

namespace {

// What keeps a backing store's bytes for a view. Under ThreadSanitizer V8's count of the
// store is kept out of our code: V8 changes it with atomics the tool does not see, so a
// count our code last touched and V8's sweeper thread then frees reads as a race. The
// views count a holder of their own, which drops V8's count with the tool looking away,
// unless it is the last holder: then the store and its deleter (ours: an XHR body,
// decoded pixels) go on this thread, and the tool watches the deleter. A holder V8's
// sweeper drops at the same moment can still make a drop begun as not the last one the
// last: that deleter goes unwatched, never reported wrongly.
std::shared_ptr<const void> keepStore(std::shared_ptr<v8::BackingStore> store) {
#if ORVEL_TSAN_BUILD
    auto* held = new std::shared_ptr<v8::BackingStore>(std::move(store));
    return std::shared_ptr<const void>(held->get(), [held](const void*) {
        __tsan_ignore_thread_begin();
        const bool last = held->use_count() == 1;
        if (!last) delete held;
        __tsan_ignore_thread_end();
        if (last) delete held;
    });
#else
    return store;
#endif
}

// Log lines of this file; the numbers are part of the texts.
constexpr const char* kLogTypedArrayNone =
    "E/jswrapper (233): Don't pass se::Object::TypedArrayType::NONE to createTypedArray API!";
constexpr const char* kLogTypedArrayClamped =
    "E/jswrapper (239): Doesn't support to create Uint8ClampedArray with Object::createTypedArray API!";
constexpr const char* kLogSetReturnedNothing = "D/jswrapper (394): ERROR: %s, Set return nothing ...\n";
constexpr const char* kLogFunctionReleased = "D/jswrapper (532): Function object is released!\n";
constexpr const char* kLogThisReleased = "D/jswrapper (546): This object is released!\n";
constexpr const char* kLogArgReleased = "D/jswrapper (556): %s argv[%d] is released!\n";
constexpr const char* kLogInvokeFailed =
    "E/jswrapper (574): [ERROR] (scripting/js-bindings/jswrapper/v8/object, 574): Invoking function (%p) failed!\n";

v8::Isolate* gIsolate = nullptr;
// Every live se::Object bound to a script object. Not tracking while the engine is down.
bool gTrackingObjects = false;
LiveList<Object> gLiveObjects;
// While a finalizer runs for an object set aside for a newer one of its native.
bool gFinalizingSuperseded = false;

constexpr const char* kPrivateDataClassName = "__PrivateData";
// The private slot of the keep-alive links: a Map from linked object to its count.
constexpr const char* kKeepAliveSlot = "orvel.keepAliveLinks";

v8::Local<v8::Context> currentContext() { return gIsolate->GetCurrentContext(); }

v8::MaybeLocal<v8::Private> privateKey(const char* key) {
    v8::Local<v8::String> name;
    if (!v8::String::NewFromUtf8(gIsolate, key, v8::NewStringType::kInternalized).ToLocal(&name)) return {};
    return v8::Private::ForApi(gIsolate, name);
}

// A view over a buffer, whose element count follows from the byte length.
v8::Local<v8::Object> newTypedArrayView(Object::TypedArrayType type, v8::Local<v8::ArrayBuffer> buffer,
                                        size_t byteLength) {
    using Type = Object::TypedArrayType;
    switch (type) {
        case Type::INT8: return v8::Int8Array::New(buffer, 0, byteLength);
        case Type::INT16: return v8::Int16Array::New(buffer, 0, byteLength / 2);
        case Type::INT32: return v8::Int32Array::New(buffer, 0, byteLength / 4);
        case Type::UINT8: return v8::Uint8Array::New(buffer, 0, byteLength);
        case Type::UINT16: return v8::Uint16Array::New(buffer, 0, byteLength / 2);
        case Type::UINT32: return v8::Uint32Array::New(buffer, 0, byteLength / 4);
        case Type::FLOAT32: return v8::Float32Array::New(buffer, 0, byteLength / 4);
        case Type::FLOAT64: return v8::Float64Array::New(buffer, 0, byteLength / 8);
        default: return v8::Local<v8::Object>();
    }
}

// Logs and refuses the two kinds no typed array is made of.
bool isCreatableTypedArray(Object::TypedArrayType type) {
    if (type == Object::TypedArrayType::NONE) {
        orvel::printErrorLog("%s", kLogTypedArrayNone);
        return false;
    }
    if (type == Object::TypedArrayType::UINT8_CLAMPED) {
        orvel::printErrorLog("%s", kLogTypedArrayClamped);
        return false;
    }
    return true;
}

}  // namespace

Object::Object() = default;

Object::~Object() {
    if (_rootCount > 0) _obj.unref();
    gLiveObjects.unlink(this);
    _obj.release();
}

bool Object::init(Class* cls, v8::Local<v8::Object> jsObject) {
    _cls = cls;
    _obj.init(this, jsObject);
    _obj.setFinalizeCallback(&Object::onWeakCollected);
    if (gTrackingObjects) gLiveObjects.link(this);
    return true;
}

Object* Object::wrapJsObject(Class* cls, v8::Local<v8::Object> jsObject) {
    if (jsObject.IsEmpty()) return nullptr;
    auto* obj = new Object();
    obj->init(cls, jsObject);
    return obj;
}

Object* Object::createPlainObject() {
    v8::HandleScope scope(gIsolate);
    return wrapJsObject(nullptr, v8::Object::New(gIsolate));
}

Object* Object::createArrayObject(uint32_t length) {
    v8::HandleScope scope(gIsolate);
    return wrapJsObject(nullptr, v8::Array::New(gIsolate, static_cast<int>(length)));
}

Object* Object::createArrayBufferObject(const void* data, size_t byteLength) {
    v8::HandleScope scope(gIsolate);
    v8::Local<v8::ArrayBuffer> buffer = v8::ArrayBuffer::New(gIsolate, byteLength);
    if (byteLength > 0) {
        if (data) {
            memcpy(buffer->Data(), data, byteLength);
        } else {
            memset(buffer->Data(), 0, byteLength);
        }
    }
    return wrapJsObject(nullptr, buffer);
}

Object* Object::createTypedArray(TypedArrayType type, const void* data, size_t byteLength) {
    if (!isCreatableTypedArray(type)) return nullptr;
    v8::HandleScope scope(gIsolate);
    v8::Local<v8::ArrayBuffer> buffer = v8::ArrayBuffer::New(gIsolate, byteLength);
    if (byteLength > 0) {
        if (data) {
            memcpy(buffer->Data(), data, byteLength);
        } else {
            memset(buffer->Data(), 0, byteLength);
        }
    }
    v8::Local<v8::Object> view = newTypedArrayView(type, buffer, byteLength);
    if (view.IsEmpty()) return nullptr;
    return wrapJsObject(nullptr, view);
}

Object* Object::createExternalTypedArray(TypedArrayType type, void* data, size_t byteLength, ExternalDeleter deleter,
                                         void* deleterData) {
    if (!gIsolate || !isCreatableTypedArray(type)) {
        if (deleter) deleter(data, byteLength, deleterData);
        return nullptr;
    }
    v8::HandleScope scope(gIsolate);
    std::unique_ptr<v8::BackingStore> store = v8::ArrayBuffer::NewBackingStore(data, byteLength, deleter, deleterData);
    v8::Local<v8::ArrayBuffer> buffer = v8::ArrayBuffer::New(gIsolate, std::move(store));
    v8::Local<v8::Object> view = newTypedArrayView(type, buffer, byteLength);
    if (view.IsEmpty()) return nullptr;
    return wrapJsObject(nullptr, view);
}

Object* Object::createExternalArrayBuffer(void* data, size_t byteLength, ExternalDeleter deleter, void* deleterData) {
    if (!gIsolate) {
        if (deleter) deleter(data, byteLength, deleterData);
        return nullptr;
    }
    v8::HandleScope scope(gIsolate);
    std::unique_ptr<v8::BackingStore> store = v8::ArrayBuffer::NewBackingStore(data, byteLength, deleter, deleterData);
    return wrapJsObject(nullptr, v8::ArrayBuffer::New(gIsolate, std::move(store)));
}

Object* Object::createUint8TypedArray(const uint8_t* data, size_t byteLength) {
    return createTypedArray(TypedArrayType::UINT8, data, byteLength);
}

Object* Object::createJSONObject(const std::string& jsonText) {
    v8::HandleScope scope(gIsolate);
    v8::Local<v8::String> text;
    if (!internal::newString(gIsolate, jsonText).ToLocal(&text)) return nullptr;
    // Text that does not parse gives null, not an exception in the calling script.
    v8::TryCatch tryCatch(gIsolate);
    v8::Local<v8::Value> parsed;
    if (!v8::JSON::Parse(currentContext(), text).ToLocal(&parsed) || !parsed->IsObject()) return nullptr;
    return wrapJsObject(nullptr, parsed.As<v8::Object>());
}

Object* Object::createObjectWithClass(Class* cls) {
    if (!cls) return nullptr;
    v8::HandleScope scope(gIsolate);
    v8::Local<v8::Object> instance = cls->newJsInstance();
    if (instance.IsEmpty()) return nullptr;
    return wrapJsObject(cls, instance);
}

Object* Object::getObjectWithPtr(void* nativePtr) {
    Object* obj = NativePtrToObjectMap::lookup(nativePtr);
    if (obj) obj->incRef();
    return obj;
}

bool Object::getProperty(const char* name, Value* out) {
    out->setUndefined();
    if (_obj.isReleased()) return false;
    v8::HandleScope scope(gIsolate);
    v8::Local<v8::String> key;
    if (!internal::newName(gIsolate, name).ToLocal(&key)) return false;
    v8::Local<v8::Context> context = currentContext();
    v8::Local<v8::Object> self = _obj.handle();
    v8::Maybe<bool> has = self->Has(context, key);
    if (has.IsNothing() || !has.FromJust()) return false;
    v8::Local<v8::Value> jsval;
    if (!self->Get(context, key).ToLocal(&jsval)) return false;
    internal::jsToSeValue(gIsolate, jsval, out);
    return true;
}

bool Object::setProperty(const char* name, const Value& value) {
    if (_obj.isReleased()) return false;
    v8::HandleScope scope(gIsolate);
    v8::Local<v8::String> key;
    if (!internal::newName(gIsolate, name).ToLocal(&key)) return false;
    v8::Local<v8::Value> jsval;
    internal::seToJsValue(gIsolate, value, &jsval);
    if (jsval.IsEmpty()) {
        // A text too long for a script string sets nothing; a released object sets undefined.
        if (value.isString()) return false;
        jsval = v8::Undefined(gIsolate);
    }
    v8::Maybe<bool> ret = _obj.handle()->Set(currentContext(), key, jsval);
    if (ret.IsNothing()) {
        orvel::printDebugLog(kLogSetReturnedNothing, "se::Object::setProperty");
        return false;
    }
    return true;
}

bool Object::setStringProperty(const char* name, const char* text, size_t length) {
    if (_obj.isReleased()) return false;
    v8::HandleScope scope(gIsolate);
    v8::Local<v8::String> key;
    v8::Local<v8::String> str;
    if (!internal::newName(gIsolate, name).ToLocal(&key) ||
        !internal::newString(gIsolate, text, length).ToLocal(&str)) {
        return false;
    }
    v8::Maybe<bool> ret = _obj.handle()->Set(currentContext(), key, str);
    if (ret.IsNothing()) {
        orvel::printDebugLog(kLogSetReturnedNothing, "se::Object::setStringProperty");
        return false;
    }
    return true;
}

bool Object::defineProperty(const char* name, GetterCallback getter, SetterCallback setter) {
    if (_obj.isReleased()) return false;
    v8::HandleScope scope(gIsolate);
    v8::Local<v8::String> key;
    if (!internal::newName(gIsolate, name).ToLocal(&key)) return false;
    return _obj.handle()->SetAccessor(currentContext(), key, getter, setter).FromMaybe(false);
}

bool Object::defineFunction(const char* name, FunctionCallback callback) {
    if (_obj.isReleased()) return false;
    v8::HandleScope scope(gIsolate);
    v8::Local<v8::String> key;
    if (!internal::newName(gIsolate, name).ToLocal(&key)) return false;
    v8::Local<v8::Context> context = currentContext();
    v8::Local<v8::Function> fn;
    if (!v8::FunctionTemplate::New(gIsolate, callback)->GetFunction(context).ToLocal(&fn)) return false;
    return _obj.handle()->Set(context, key, fn).FromMaybe(false);
}

bool Object::deleteProperty(const char* name) {
    if (_obj.isReleased()) return false;
    v8::HandleScope scope(gIsolate);
    v8::Local<v8::String> key;
    if (!internal::newName(gIsolate, name).ToLocal(&key)) return false;
    return _obj.handle()->Delete(currentContext(), key).FromMaybe(false);
}

bool Object::getArrayLength(uint32_t* length) const {
    *length = 0;
    if (_obj.isReleased()) return false;
    v8::HandleScope scope(gIsolate);
    v8::Local<v8::Context> context = currentContext();
    v8::Local<v8::String> key;
    v8::Local<v8::Value> lengthVal;
    if (!internal::newName(gIsolate, "length").ToLocal(&key) || !_obj.handle()->Get(context, key).ToLocal(&lengthVal)) {
        return false;
    }
    v8::Maybe<uint32_t> n = lengthVal->Uint32Value(context);
    if (n.IsNothing()) return false;
    *length = n.FromJust();
    return true;
}

bool Object::getArrayElement(uint32_t index, Value* out) const {
    if (_obj.isReleased()) return false;
    v8::HandleScope scope(gIsolate);
    v8::Local<v8::Value> element;
    if (!_obj.handle()->Get(currentContext(), index).ToLocal(&element)) return false;
    internal::jsToSeValue(gIsolate, element, out);
    return true;
}

bool Object::setArrayElement(uint32_t index, const Value& value) {
    if (_obj.isReleased()) return false;
    v8::HandleScope scope(gIsolate);
    v8::Local<v8::Value> jsval;
    internal::seToJsValue(gIsolate, value, &jsval);
    if (jsval.IsEmpty()) {
        if (value.isString()) return false;  // too long for a script string
        jsval = v8::Undefined(gIsolate);
    }
    return _obj.handle()->Set(currentContext(), index, jsval).FromMaybe(false);
}

bool Object::getAllKeys(std::vector<std::string>* keys) const {
    if (_obj.isReleased()) return false;
    v8::HandleScope scope(gIsolate);
    v8::Local<v8::Context> context = currentContext();
    v8::Local<v8::Array> names;
    if (!_obj.handle()->GetOwnPropertyNames(context).ToLocal(&names)) {
        keys->clear();
        return false;
    }
    for (uint32_t i = 0, n = names->Length(); i < n; ++i) {
        v8::Local<v8::Value> key;
        if (!names->Get(context, i).ToLocal(&key)) {
            keys->clear();
            return false;
        }
        if (key->IsString()) {
            v8::String::Utf8Value text(gIsolate, key);
            keys->emplace_back(*text ? std::string(*text, static_cast<size_t>(text.length())) : std::string());
        } else if (key->IsNumber()) {
            char text[16];
            snprintf(text, sizeof(text), "%d", static_cast<int>(key.As<v8::Number>()->Value()));
            keys->emplace_back(text);
        }
    }
    return true;
}

bool Object::forEachOwnProperty(const std::function<bool(const Value& name, const Value& value)>& visit) {
    if (_obj.isReleased()) return false;
    v8::HandleScope scope(gIsolate);
    v8::Local<v8::Context> context = currentContext();
    v8::Local<v8::Object> self = _obj.handle();
    // The names getAllKeys lists, integer indices as their text.
    v8::Local<v8::Array> names;
    if (!self->GetOwnPropertyNames(context, static_cast<v8::PropertyFilter>(v8::ONLY_ENUMERABLE | v8::SKIP_SYMBOLS),
                                   v8::KeyConversionMode::kConvertToString)
             .ToLocal(&names)) {
        return false;
    }
    Value name;
    Value value;
    for (uint32_t i = 0, n = names->Length(); i < n; ++i) {
        v8::Local<v8::Value> key;
        if (!names->Get(context, i).ToLocal(&key) || !key->IsString()) return false;
        // A getter run by an earlier read may have deleted this one.
        v8::Maybe<bool> has = self->Has(context, key);
        if (has.IsNothing() || !has.FromJust()) return false;
        v8::Local<v8::Value> jsval;
        if (!self->Get(context, key).ToLocal(&jsval)) return false;
        internal::jsToSeValue(gIsolate, key, &name);
        value.setUndefined();
        internal::jsToSeValue(gIsolate, jsval, &value);
        if (!visit(name, value)) return false;
    }
    return true;
}

bool Object::isFunction() const {
    if (_obj.isReleased()) return false;
    v8::HandleScope scope(gIsolate);
    return _obj.handle()->IsFunction();
}

bool Object::isArray() const {
    if (_obj.isReleased()) return false;
    v8::HandleScope scope(gIsolate);
    return _obj.handle()->IsArray();
}

bool Object::isArrayBuffer() const {
    if (_obj.isReleased()) return false;
    v8::HandleScope scope(gIsolate);
    return _obj.handle()->IsArrayBuffer();
}

bool Object::isTypedArray() const {
    if (_obj.isReleased()) return false;
    v8::HandleScope scope(gIsolate);
    return _obj.handle()->IsTypedArray();
}

Object::TypedArrayType Object::getTypedArrayType() const {
    if (_obj.isReleased()) return TypedArrayType::NONE;
    v8::HandleScope scope(gIsolate);
    v8::Local<v8::Object> self = _obj.handle();
    if (self->IsInt8Array()) return TypedArrayType::INT8;
    if (self->IsInt16Array()) return TypedArrayType::INT16;
    if (self->IsInt32Array()) return TypedArrayType::INT32;
    if (self->IsUint8Array()) return TypedArrayType::UINT8;
    if (self->IsUint8ClampedArray()) return TypedArrayType::UINT8_CLAMPED;
    if (self->IsUint16Array()) return TypedArrayType::UINT16;
    if (self->IsUint32Array()) return TypedArrayType::UINT32;
    if (self->IsFloat32Array()) return TypedArrayType::FLOAT32;
    if (self->IsFloat64Array()) return TypedArrayType::FLOAT64;
    return TypedArrayType::NONE;
}

bool Object::getTypedArrayData(uint8_t** ptr, size_t* length) const {
    *ptr = nullptr;
    *length = 0;
    if (_obj.isReleased()) return false;
    v8::HandleScope scope(gIsolate);
    v8::Local<v8::Object> self = _obj.handle();
    if (!self->IsTypedArray()) return false;
    v8::Local<v8::TypedArray> view = self.As<v8::TypedArray>();
    // Through the buffer: Buffer() moves a small on-heap array off the heap first,
    // so the pointer does not move under a collection.
    v8::Local<v8::ArrayBuffer> buffer = view->Buffer();
    auto* base = static_cast<uint8_t*>(buffer->Data());
    if (!base) return true;  // detached: no bytes
    *ptr = base + view->ByteOffset();
    *length = view->ByteLength();
    return true;
}

bool Object::getArrayBufferData(uint8_t** ptr, size_t* length) const {
    *ptr = nullptr;
    *length = 0;
    if (_obj.isReleased()) return false;
    v8::HandleScope scope(gIsolate);
    v8::Local<v8::Object> self = _obj.handle();
    if (!self->IsArrayBuffer()) return false;
    v8::Local<v8::ArrayBuffer> buffer = self.As<v8::ArrayBuffer>();
    *ptr = static_cast<uint8_t*>(buffer->Data());
    *length = *ptr ? buffer->ByteLength() : 0;
    return true;
}

bool Object::getSharedBufferView(orvel::SharedBufferView* out) const {
    *out = orvel::SharedBufferView();
    if (_obj.isReleased()) return false;
    v8::HandleScope scope(gIsolate);
    v8::Local<v8::Object> self = _obj.handle();
    v8::Local<v8::ArrayBuffer> buffer;
    size_t offset = 0;
    size_t length = 0;
    if (self->IsArrayBuffer()) {
        buffer = self.As<v8::ArrayBuffer>();
        length = buffer->ByteLength();
    } else if (self->IsTypedArray()) {
        v8::Local<v8::TypedArray> view = self.As<v8::TypedArray>();
        buffer = view->Buffer();  // moves a small on-heap array off the heap first
        offset = view->ByteOffset();
        length = view->ByteLength();
    } else {
        return false;
    }
    // The backing store alone keeps the bytes, past the script objects and a restart
    // (the isolate's allocator is shared); the buffer object itself is not held.
    std::shared_ptr<v8::BackingStore> store = buffer->GetBackingStore();
    auto* base = static_cast<uint8_t*>(store->Data());
    std::shared_ptr<const void> keepAlive = keepStore(std::move(store));
    if (!base) return true;  // detached: no bytes
    *out = orvel::SharedBufferView(base + offset, length, std::move(keepAlive));
    return true;
}

bool Object::call(const ValueArray& args, Object* thisObject, Value* rval) {
    if (_obj.isReleased()) {
        orvel::printDebugLog("%s", kLogFunctionReleased);
        return false;
    }
    v8::HandleScope scope(gIsolate);
    v8::Local<v8::Context> context = currentContext();
    std::vector<v8::Local<v8::Value>> argv;
    internal::seToJsArgs(gIsolate, args, &argv);
    v8::Local<v8::Value> receiver = v8::Undefined(gIsolate);
    if (thisObject) {
        v8::Local<v8::Object> thisHandle = thisObject->getJsHandle();
        if (thisHandle.IsEmpty()) {
            orvel::printDebugLog("%s", kLogThisReleased);
            return false;
        }
        receiver = thisHandle;
    }
    for (size_t i = 0; i < argv.size(); ++i) {
        if (argv[i].IsEmpty()) {
            // A text too long for a script string has had its own line.
            if (!args[i].isString()) orvel::printDebugLog(kLogArgReleased, "se::Object::call", static_cast<int>(i));
            return false;
        }
    }
    v8::Local<v8::Object> self = _obj.handle();
    if (!self->IsFunction()) {
        orvel::printErrorLog(kLogInvokeFailed, static_cast<void*>(this));
        return false;
    }
    v8::Local<v8::Value> result;
    if (!self.As<v8::Function>()
             ->Call(context, receiver, static_cast<int>(argv.size()), argv.empty() ? nullptr : argv.data())
             .ToLocal(&result)) {
        orvel::printErrorLog(kLogInvokeFailed, static_cast<void*>(this));
        return false;
    }
    if (rval) internal::jsToSeValue(gIsolate, result, rval);
    return true;
}

std::string Object::toString() const {
    if (_obj.isReleased()) return "[object Object]";
    v8::HandleScope scope(gIsolate);
    v8::Local<v8::Object> self = _obj.handle();
    if (self->IsFunction() || self->IsArray() || self->IsTypedArray()) {
        v8::Local<v8::String> text;
        if (!self->ToString(currentContext()).ToLocal(&text)) return std::string();
        v8::String::Utf8Value utf8(gIsolate, text);
        return *utf8 ? std::string(*utf8, static_cast<size_t>(utf8.length())) : std::string();
    }
    if (self->IsArrayBuffer()) return "[object ArrayBuffer]";
    return "[object Object]";
}

v8::Local<v8::Object> Object::getJsHandle() const { return _obj.handle(); }

void Object::root() {
    if (_rootCount == 0) _obj.ref();
    ++_rootCount;
}

void Object::unroot() {
    if (_rootCount == 0) return;
    if (--_rootCount == 0) _obj.unref();
}

void Object::setPrivateData(void* data) {
    v8::HandleScope scope(gIsolate);
    internal::setPrivate(gIsolate, _obj, data, &_internalData);
    NativePtrToObjectMap::emplace(data, this);
    _privateData = data;
}

void* Object::getPrivateData() const {
    if (!_privateData && !_obj.isReleased()) {
        v8::HandleScope scope(gIsolate);
        _privateData = internal::getPrivate(gIsolate, _obj.handle());
    }
    return _privateData;
}

void Object::setCountedNative(orvel::Ref* native, int32_t references) {
    _countedNative = native;
    _countedReferences = references;
}

bool Object::isNativeHeldElsewhere() const {
    // A collected object gave its references back with its finalizer (or will): the native
    // may be gone.
    if (!_countedNative || _obj.isReleased()) return false;
    // The native's own parts hold it only while it holds them: they are nobody else.
    const uint64_t count = _countedNative->getReferenceCount();
    const uint64_t own = std::min<uint64_t>(_countedNative->getReferencesOfOwnParts(), count);
    return count - own > static_cast<uint64_t>(_countedReferences);
}

void Object::clearPrivateData(bool clearMapping) {
    _countedNative = nullptr;
    _countedReferences = 0;
    if (!_privateData) return;
    if (clearMapping && NativePtrToObjectMap::instance()) NativePtrToObjectMap::erase(_privateData);
    {
        v8::HandleScope scope(gIsolate);
        internal::clearPrivate(gIsolate, _obj);
    }
    _internalData = nullptr;
    _privateData = nullptr;
}

bool Object::callNativeRefFunction(const char* functionName, Object* other) {
    Object* global = ScriptEngine::getInstance()->getGlobalObject();
    if (!global) return false;
    Value jsbVal;
    if (!global->getProperty("jsb", &jsbVal) || !jsbVal.isObject()) return false;
    Value fnVal;
    if (!jsbVal.toObject()->getProperty(functionName, &fnVal) || !fnVal.isObject() || !fnVal.toObject()->isFunction()) {
        return false;
    }
    ValueArray args;
    args.reserve(2);
    args.emplace_back(this, false);
    args.emplace_back(other, false);
    fnVal.toObject()->call(args, global);
    return true;
}

bool Object::addKeepAliveLink(Object* other) {
    if (_obj.isReleased() || !other) return false;
    v8::HandleScope scope(gIsolate);
    v8::Local<v8::Object> target = other->getJsHandle();
    v8::Local<v8::Private> key;
    if (target.IsEmpty() || !privateKey(kKeepAliveSlot).ToLocal(&key)) return false;
    v8::Local<v8::Context> context = currentContext();
    v8::Local<v8::Object> self = _obj.handle();
    v8::Local<v8::Value> slot;
    v8::Local<v8::Map> links;
    if (self->GetPrivate(context, key).ToLocal(&slot) && slot->IsMap()) {
        links = slot.As<v8::Map>();
    } else {
        links = v8::Map::New(gIsolate);
        if (!self->SetPrivate(context, key, links).FromMaybe(false)) return false;
    }
    v8::Local<v8::Value> count;
    int32_t n = 0;
    if (links->Get(context, target).ToLocal(&count) && count->IsInt32()) n = count.As<v8::Int32>()->Value();
    return !links->Set(context, target, v8::Integer::New(gIsolate, n + 1)).IsEmpty();
}

bool Object::removeKeepAliveLink(Object* other) {
    if (_obj.isReleased() || !other) return false;
    v8::HandleScope scope(gIsolate);
    v8::Local<v8::Object> target = other->getJsHandle();
    v8::Local<v8::Private> key;
    if (target.IsEmpty() || !privateKey(kKeepAliveSlot).ToLocal(&key)) return false;
    v8::Local<v8::Context> context = currentContext();
    v8::Local<v8::Value> slot;
    if (!_obj.handle()->GetPrivate(context, key).ToLocal(&slot) || !slot->IsMap()) return false;
    v8::Local<v8::Map> links = slot.As<v8::Map>();
    v8::Local<v8::Value> count;
    if (!links->Get(context, target).ToLocal(&count) || !count->IsInt32()) return false;
    int32_t n = count.As<v8::Int32>()->Value();
    if (n > 1) return !links->Set(context, target, v8::Integer::New(gIsolate, n - 1)).IsEmpty();
    return links->Delete(context, target).FromMaybe(false);
}

bool Object::setPrivateSlot(const char* key, const Value& value) {
    if (_obj.isReleased()) return false;
    v8::HandleScope scope(gIsolate);
    v8::Local<v8::Private> name;
    if (!privateKey(key).ToLocal(&name)) return false;
    v8::Local<v8::Context> context = currentContext();
    if (value.isUndefined()) return _obj.handle()->DeletePrivate(context, name).FromMaybe(false);
    v8::Local<v8::Value> jsval;
    internal::seToJsValue(gIsolate, value, &jsval);
    if (jsval.IsEmpty()) return false;
    return _obj.handle()->SetPrivate(context, name, jsval).FromMaybe(false);
}

bool Object::getPrivateSlot(const char* key, Value* out) const {
    out->setUndefined();
    if (_obj.isReleased()) return false;
    v8::HandleScope scope(gIsolate);
    v8::Local<v8::Private> name;
    if (!privateKey(key).ToLocal(&name)) return false;
    v8::Local<v8::Context> context = currentContext();
    v8::Local<v8::Object> self = _obj.handle();
    if (!self->HasPrivate(context, name).FromMaybe(false)) return false;
    v8::Local<v8::Value> jsval;
    if (!self->GetPrivate(context, name).ToLocal(&jsval)) return false;
    internal::jsToSeValue(gIsolate, jsval, out);
    return true;
}

bool Object::attachNativeRef(Object* other) { return callNativeRefFunction("registerNativeRef", other); }

bool Object::detachNativeRef(Object* other) { return callNativeRefFunction("unregisterNativeRef", other); }

void Object::setup() { gTrackingObjects = true; }

void Object::setIsolate(v8::Isolate* isolate) { gIsolate = isolate; }

int32_t Object::getAliveObjectCount() { return gTrackingObjects ? gLiveObjects.size() : -1; }

bool Object::isCollectedAs(const Object* collected) const {
    return collected && (this == collected || (_internalData && _internalData->seObj == collected));
}

void Object::runFinalizer(void* nativePtr) {
    if (_finalizeCb) {
        _finalizeCb(nativePtr);
    } else if (_cls && _cls->getFinalizeFunction()) {
        _cls->getFinalizeFunction()(nativePtr);
    }
}

void Object::finalizeSetAside(void* nativePtr) {
    // The native lives on under a new script object: a native the old one owned
    // (made by a script constructor) now belongs to the new one, whose finalizer
    // deletes it, so the old finalizer must not; nor may it touch the native's own
    // state (its callbacks), which is the new object's now.
    const bool superseded = NativePtrToObjectMap::find(nativePtr) != NativePtrToObjectMap::end();
    const bool handedOn = superseded && NonRefNativePtrMap::erase(nativePtr) > 0;
    const bool outer = gFinalizingSuperseded;
    gFinalizingSuperseded = superseded;
    runFinalizer(nativePtr);
    gFinalizingSuperseded = outer;
    if (handedOn) NonRefNativePtrMap::emplace(nativePtr);
    decRef();
}

bool Object::finalizesCurrentObject() { return !gFinalizingSuperseded; }

void Object::onWeakCollected(void* nativePtr) {
    if (!nativePtr || !NativePtrToObjectMap::instance()) return;
    // Null when called outside a collection's finalize callback: the mapped object is meant.
    const Object* collected = ObjectWrap::collectedOwner();
    auto it = NativePtrToObjectMap::find(nativePtr);
    if (it != NativePtrToObjectMap::end() && (!collected || it->second->isCollectedAs(collected))) {
        Object* obj = it->second;
        obj->runFinalizer(nativePtr);
        obj->decRef();
        // By pointer: the finalizer may already have removed the entry.
        NativePtrToObjectMap::erase(nativePtr);
        return;
    }
    // An object set aside for a new one of the same native; an object that never was
    // mapped (a second wrapper of a mapped native) finalizes nothing.
    if (Object* old = NativePtrToObjectMap::takeSetAside(nativePtr, collected)) old->finalizeSetAside(nativePtr);
}

void Object::cleanup() {
    // Objects whose second collection pass is still queued are finalized here
    // through the map; their late second pass only drops its reference.
    ObjectWrap::cancelPendingFinalizers();
    if (NativePtrToObjectMap::instance()) {
        // Objects set aside for a newer one of their native are all such objects: their
        // finalizers run first, while the newer mapping still shows the native lives on.
        for (auto& entry : NativePtrToObjectMap::takeAllSetAside()) {
            entry.second->_internalData = nullptr;
            entry.second->finalizeSetAside(entry.first);
        }
        // A finalizer may erase entries (even the visited one): walk a snapshot.
        std::vector<std::pair<void*, Object*>> entries(NativePtrToObjectMap::begin(), NativePtrToObjectMap::end());
        for (auto& entry : entries) {
            void* nativePtr = entry.first;
            Object* obj = entry.second;
            // An entry that an earlier finalizer removed is no longer ours to drop.
            auto it = NativePtrToObjectMap::find(nativePtr);
            if (it == NativePtrToObjectMap::end() || it->second != obj) continue;
            if (nativePtr) {
                if (obj->_finalizeCb) {
                    obj->_finalizeCb(nativePtr);
                } else if (obj->_cls && obj->_cls->getFinalizeFunction()) {
                    obj->_cls->getFinalizeFunction()(nativePtr);
                }
            }
            // The record itself belongs to its holder and is freed with it below.
            obj->_internalData = nullptr;
            obj->decRef();
            // Unmapped once its reference is given back: a native freed later in this
            // walk whose runtime detaches it then finds nothing to give back twice.
            auto done = NativePtrToObjectMap::find(nativePtr);
            if (done != NativePtrToObjectMap::end() && done->second == obj) NativePtrToObjectMap::erase(done);
        }
        NativePtrToObjectMap::clear();
    }
    if (NonRefNativePtrMap::instance()) NonRefNativePtrMap::clear();

    if (gTrackingObjects) {
        std::vector<Object*> holders;
        for (Object* obj = gLiveObjects.first(); obj; obj = LiveList<Object>::next(obj)) {
            obj->_obj.release();
            obj->_rootCount = 0;
            if (obj->_cls && obj->_cls->getName() == kPrivateDataClassName) holders.push_back(obj);
        }
        for (Object* holder : holders) {
            // The holder's wrap carries its record; the record owns the holder's reference.
            void* record = holder->_obj.nativePtr();
            holder->_obj.setNativePtr(nullptr);
            free(record);
            holder->decRef();
        }
        // Objects still held by native code outlive the engine unlisted.
        while (Object* first = gLiveObjects.first()) gLiveObjects.unlink(first);
        gTrackingObjects = false;
    }
    gIsolate = nullptr;
}

}  // namespace se

// Wrapper runtime of every bound member and the texts of the binding contract.
// Main thread only.
#include "scripting/js-bindings/jswrapper/v8/Binding.h"

#include "base/Log.h"
#include "scripting/js-bindings/jswrapper/v8/NativePtrToObjectMap.h"
#include "scripting/js-bindings/jswrapper/v8/PathText.h"
#include "scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "scripting/js-bindings/jswrapper/v8/Utils.h"

namespace se {
namespace bind {

namespace {

constexpr size_t kReservedArguments = 10;

constexpr const char* kLogFileLine = "E/jswrapper (%d): jsb: ERROR: File %s: Line: %d, Function: %s\n";
// The contract's second lines carry no newline of their own.
constexpr const char* kLogInvalidNative = "E/jswrapper (%d): %s : Invalid Native Object";
constexpr const char* kLogArgumentError = "E/jswrapper (%d): %s : Error processing arguments";
constexpr const char* kLogNewValueError = "E/jswrapper (%d): %s : Error processing new value";
constexpr const char* kLogCheckFailed = "E/jswrapper (%d): %s";
constexpr const char* kLogWrongCount =
    "E/jswrapper (%d): [ERROR] (%s, %d): wrong number of arguments: %d, was expecting %d\n";
constexpr const char* kLogWrongCountOnly = "E/jswrapper (%d): [ERROR] (%s, %d): wrong number of arguments: %d\n";
constexpr const char* kLogFailedToInvoke = "E/jswrapper (%d): [ERROR] Failed to invoke %s, location: %s:%d\n";

void failedToInvoke(const Site& site) {
    orvel::printErrorLog(kLogFailedToInvoke, site.line, site.name, site.file, site.line);
}

// Argument arrays of wrapper calls are reused, so an ordinary call allocates
// nothing. A stack indexed by depth: a bound call may run script that calls bound
// functions, and the arrays are taken and given back in call order.
constexpr size_t kPooledArrays = 64;
constexpr size_t kLargestPooledCapacity = 64;
struct ArgsPool {
    ValueArray* arrays[kPooledArrays] = {};
    size_t depth = 0;
    ~ArgsPool() {
        for (ValueArray* arr : arrays) delete arr;
    }
};
ArgsPool gArgsPool;

class PooledArgs {
public:
    PooledArgs() {
        ArgsPool& pool = gArgsPool;
        if (pool.depth < kPooledArrays) {
            ValueArray*& slot = pool.arrays[pool.depth++];
            if (!slot) {
                slot = new ValueArray();
                slot->reserve(kReservedArguments);
            }
            _arr = slot;
            _pooled = true;
        } else {
            _arr = new ValueArray();
        }
    }
    ~PooledArgs() {
        // The values go now, as the wrapper's own array would: roots and references end here.
        _arr->clear();
        if (!_pooled) {
            delete _arr;
            return;
        }
        ArgsPool& pool = gArgsPool;
        --pool.depth;
        if (_arr->capacity() > kLargestPooledCapacity) {
            // One long call does not keep its large array for good.
            delete _arr;
            pool.arrays[pool.depth] = nullptr;
        }
    }
    PooledArgs(const PooledArgs&) = delete;
    PooledArgs& operator=(const PooledArgs&) = delete;
    ValueArray& get() { return *_arr; }

private:
    ValueArray* _arr;
    bool _pooled = false;
};

// The receiver's native pointer when its class is the member's class or derives from
// it; null otherwise, as for an object of another class read as an argument.
void* receiverNative(v8::Isolate* isolate, v8::Local<v8::Object> receiver, ReceiverClass cls) {
    void* nativeThis = internal::getPrivate(isolate, receiver);
    if (!cls || !nativeThis) return nativeThis;
    if (!*cls) return nullptr;
    // Only a native that is still mapped is alive: its runtime may have freed it.
    const Object* mapped = NativePtrToObjectMap::lookup(nativeThis);
    if (!mapped) return nullptr;
    const Class* objClass = mapped->getClass();
    if (objClass != *cls && (!objClass || !objClass->isDerivedFrom(*cls))) return nullptr;
    return nativeThis;
}

// A constructor body run as a method (`ctor`, or the constructor called without
// new) gives a native to an object the script made: only to an instance of the class
// or a subclass that holds none yet, never to the global object.
constexpr int kMaxPrototypeDepth = 4096;

bool mayTakeNative(v8::Isolate* isolate, v8::Local<v8::Object> receiver, Class* cls) {
    if (!cls) return false;
    v8::Local<v8::Context> context = isolate->GetCurrentContext();
    if (receiver->StrictEquals(context->Global())) return false;
    if (internal::getPrivate(isolate, receiver)) return false;
    Object* proto = cls->getProto();
    if (!proto) return false;
    v8::Local<v8::Object> protoHandle = proto->getJsHandle();
    if (protoHandle.IsEmpty()) return false;
    v8::Local<v8::Value> p = receiver->GetPrototype();
    for (int depth = 0; depth < kMaxPrototypeDepth && p->IsObject(); ++depth) {
        if (p->StrictEquals(protoHandle)) return true;
        p = p.As<v8::Object>()->GetPrototype();
    }
    return false;
}

}  // namespace

void runFunction(const v8::FunctionCallbackInfo<v8::Value>& info, BodyFn body, const Site& site,
                 ReceiverClass receiver) {
    // V8 opens a handle scope around every API callback; a second one only costs.
    v8::Isolate* isolate = info.GetIsolate();
    void* nativeThis = receiverNative(isolate, info.This(), receiver);
    // A call without arguments needs no array (the state answers the shared empty one).
    if (info.Length() == 0) {
        State state(nativeThis);
        if (!body(state)) failedToInvoke(site);
        internal::setReturnValue(state.rval(), info);
        return;
    }
    PooledArgs pooled;
    ValueArray& args = pooled.get();
    internal::jsToSeArgs(info, &args);
    State state(nativeThis, args);
    if (!body(state)) failedToInvoke(site);
    internal::setReturnValue(state.rval(), info);
}

namespace {

template <int Argc>
bool readNumberArgs(const v8::FunctionCallbackInfo<v8::Value>& info, double* out) {
    if (info.Length() != Argc) return false;
    for (int i = 0; i < Argc; ++i) {
        v8::Local<v8::Value> arg = info[i];
        if (!arg->IsNumber()) return false;
        out[i] = arg.As<v8::Number>()->Value();
    }
    return true;
}

}  // namespace

template <int Argc>
void runNumberFunction(const v8::FunctionCallbackInfo<v8::Value>& info, BodyFn body, NumberBodyFn numberBody,
                       const Site& site, ReceiverClass receiver) {
    double args[Argc > 0 ? Argc : 1];
    if (!readNumberArgs<Argc>(info, args)) {
        runFunction(info, body, site, receiver);
        return;
    }
    // Static members and free functions read no receiver.
    void* nativeThis = receiver ? receiverNative(info.GetIsolate(), info.This(), receiver) : nullptr;
    Value rval;
    if (!numberBody(nativeThis, args, rval)) failedToInvoke(site);
    // Numbers, Booleans and undefined are all a number body returns; written here
    // inline, they keep the out-of-line general writer off this path.
    if (rval.isNumber()) {
        info.GetReturnValue().Set(rval.toNumber());
    } else if (rval.isBoolean()) {
        info.GetReturnValue().Set(rval.toBoolean());
    } else if (!rval.isUndefined()) {
        internal::setReturnValue(rval, info);
    }
}

template void runNumberFunction<0>(const v8::FunctionCallbackInfo<v8::Value>&, BodyFn, NumberBodyFn, const Site&,
                                   ReceiverClass);
template void runNumberFunction<1>(const v8::FunctionCallbackInfo<v8::Value>&, BodyFn, NumberBodyFn, const Site&,
                                   ReceiverClass);
template void runNumberFunction<2>(const v8::FunctionCallbackInfo<v8::Value>&, BodyFn, NumberBodyFn, const Site&,
                                   ReceiverClass);
template void runNumberFunction<3>(const v8::FunctionCallbackInfo<v8::Value>&, BodyFn, NumberBodyFn, const Site&,
                                   ReceiverClass);
template void runNumberFunction<4>(const v8::FunctionCallbackInfo<v8::Value>&, BodyFn, NumberBodyFn, const Site&,
                                   ReceiverClass);
template void runNumberFunction<5>(const v8::FunctionCallbackInfo<v8::Value>&, BodyFn, NumberBodyFn, const Site&,
                                   ReceiverClass);
template void runNumberFunction<6>(const v8::FunctionCallbackInfo<v8::Value>&, BodyFn, NumberBodyFn, const Site&,
                                   ReceiverClass);
static_assert(kMaxNumberArgs == 6, "one instance of runNumberFunction per argument count");

void runGetter(const v8::PropertyCallbackInfo<v8::Value>& info, BodyFn body, const Site& site, ReceiverClass receiver) {
    // V8 opens a handle scope around every API callback; a second one only costs.
    v8::Isolate* isolate = info.GetIsolate();
    void* nativeThis = receiverNative(isolate, info.This(), receiver);
    State state(nativeThis);
    if (!body(state)) failedToInvoke(site);
    internal::setReturnValue(state.rval(), info);
}

void runSetter(v8::Local<v8::Value> value, const v8::PropertyCallbackInfo<void>& info, BodyFn body, const Site& site,
               ReceiverClass receiver) {
    // V8 opens a handle scope around every API callback; a second one only costs.
    v8::Isolate* isolate = info.GetIsolate();
    void* nativeThis = receiverNative(isolate, info.This(), receiver);
    PooledArgs pooled;
    ValueArray& args = pooled.get();
    args.emplace_back();
    internal::jsToSeValue(isolate, value, &args.back());
    State state(nativeThis, args);
    if (!body(state)) failedToInvoke(site);
}

void runConstructor(const v8::FunctionCallbackInfo<v8::Value>& info, BodyFn body, const Site& site, Class* cls,
                    FinalizeFunction finalizer) {
    v8::Isolate* isolate = info.GetIsolate();
    v8::HandleScope scope(isolate);
    PooledArgs pooled;
    ValueArray& args = pooled.get();
    internal::jsToSeArgs(info, &args);
    v8::Local<v8::Object> receiver = info.This();
    // A fresh instance's field is unset until given a value.
    if (info.IsConstructCall()) {
        internal::initInternalField(receiver);
    } else if (!mayTakeNative(isolate, receiver, cls)) {
        argumentError(site.file, site.line, site.name);
        failedToInvoke(site);
        return;
    }
    Object* thisObject = Object::wrapJsObject(cls, receiver);
    if (!thisObject) return;
    thisObject->setFinalizeCallback(finalizer);
    {
        State state(thisObject, args);
        if (!body(state)) failedToInvoke(site);
    }
    Value ctorVal;
    if (thisObject->getProperty("_ctor", &ctorVal) && ctorVal.isObject() && ctorVal.toObject()->isFunction()) {
        ctorVal.toObject()->call(args, thisObject);
    }
    // The creation reference passes to the native-pointer map when the body
    // bound a native object; otherwise nothing would ever drop it.
    void* nativePtr = thisObject->getPrivateData();
    auto* map = NativePtrToObjectMap::instance();
    bool mapped = false;
    if (nativePtr && map) {
        auto it = map->find(nativePtr);
        mapped = it != map->end() && it->second == thisObject;
    }
    if (!mapped) thisObject->decRef();
}

void runFinalizer(void* nativeObject, BodyFn body, const Site& site) {
    if (!nativeObject) return;
    ScriptEngine* engine = ScriptEngine::getInstance();
    engine->_setGarbageCollecting(true);
    {
        State state(nativeObject);
        if (!body(state)) failedToInvoke(site);
    }
    engine->_setGarbageCollecting(false);
}

void reportFailedToInvoke(const Site& site) { failedToInvoke(site); }

void reportFileLine(const char* file, int line, const char* function) {
    orvel::printErrorLog(kLogFileLine, line, file, line, function);
}

bool invalidNative(const char* file, int line, const char* function) {
    reportFileLine(file, line, function);
    orvel::printErrorLog(kLogInvalidNative, line, function);
    return false;
}

bool argumentError(const char* file, int line, const char* function) {
    reportFileLine(file, line, function);
    orvel::printErrorLog(kLogArgumentError, line, function);
    return false;
}

bool newValueError(const char* file, int line, const char* function) {
    reportFileLine(file, line, function);
    orvel::printErrorLog(kLogNewValueError, line, function);
    return false;
}

bool checkFailed(const char* file, const Line& line, const char* function) {
    reportFileLine(file, line.number, function);
    orvel::printErrorLog(kLogCheckFailed, line.number, line.text);
    return false;
}

bool wrongArgCount(const char* file, int line, size_t given, size_t expected) {
    orvel::printErrorLog(kLogWrongCount, line, file, line, static_cast<int>(given), static_cast<int>(expected));
    return false;
}

bool wrongArgCount(const char* file, int line, size_t given) {
    orvel::printErrorLog(kLogWrongCountOnly, line, file, line, static_cast<int>(given));
    return false;
}

bool noFormTook(const char* file, int line, size_t given, uint64_t refusedBefore) {
    if (refusedPathCount() != refusedBefore) return false;
    return wrongArgCount(file, line, given);
}

bool toAnyNativePtr(const Value& v, void** out) {
    *out = nullptr;
    if (v.isNullOrUndefined()) return true;
    if (!v.isObject()) return false;
    *out = v.toObject()->getPrivateData();
    return *out != nullptr;
}

bool toNativePtr(const Value& v, const Class* cls, void** out) {
    *out = nullptr;
    if (v.isNullOrUndefined()) return true;
    if (!v.isObject() || !cls) return false;
    Object* obj = v.toObject();
    void* p = obj->getPrivateData();
    if (!p) return false;
    const Class* objClass = obj->getClass();
    if (!objClass || !objClass->isDerivedFrom(cls)) return false;
    *out = p;
    return true;
}

}  // namespace bind
}  // namespace se

bool jsb_set_extend_property(const char* ns, const char* clsName) {
    se::Object* globalObj = se::ScriptEngine::getInstance()->getGlobalObject();
    if (!globalObj) return false;
    se::Value nsVal;
    if (!globalObj->getProperty(ns, &nsVal) || !nsVal.isObject()) return false;
    se::Value ovVal;
    if (!globalObj->getProperty("ov", &ovVal) || !ovVal.isObject()) return false;
    se::Value classVal;
    if (!ovVal.toObject()->getProperty("Class", &classVal) || !classVal.isObject()) return false;
    se::Value extendVal;
    if (!classVal.toObject()->getProperty("extend", &extendVal) || !extendVal.isObject() ||
        !extendVal.toObject()->isFunction()) {
        return false;
    }
    se::Value targetVal;
    if (!nsVal.toObject()->getProperty(clsName, &targetVal) || !targetVal.isObject()) return false;
    return targetVal.toObject()->setProperty("extend", extendVal);
}

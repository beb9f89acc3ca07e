// Hand-written members of the hot-update bindings: the AssetsManager constructor and
// create (with the hold on the script object while the manager works), its finalizer,
// the three setters that store script functions (event, verify, version compare) and
// the calls of those functions, the EventAssetsManager constructor,
// and the module register function with its before-cleanup step. The wrappers and the
// registration come from jsb_orvel_extension_auto.bind. Main thread only.
#include "scripting/js-bindings/manual/jsb_orvel_extension_manual.h"

#include "scripting/js-bindings/auto/jsb_orvel_extension_auto.h"
#include "scripting/js-bindings/jswrapper/v8/Binding.h"
#include "scripting/js-bindings/jswrapper/v8/HandleScope.h"
#include "scripting/js-bindings/jswrapper/v8/NativeHandOver.h"
#include "scripting/js-bindings/jswrapper/v8/Object.h"
#include "scripting/js-bindings/jswrapper/v8/ObjectHandle.h"
#include "scripting/js-bindings/jswrapper/v8/ScriptCallback.h"
#include "scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "scripting/js-bindings/jswrapper/v8/State.h"
#include "scripting/js-bindings/jswrapper/v8/Value.h"
#include "scripting/js-bindings/manual/jsb_conversions.h"
#include "scripting/js-bindings/manual/jsb_conversions_hotupdate.h"

#include <memory>
#include <string>

using orvel::extension::AssetsManagerEx;
using orvel::extension::EventAssetsManagerEx;
using orvel::extension::ManifestAsset;
using orvel::extension::VersionCompareHandle;

namespace {

constexpr const char* kPath = "scripting/js-bindings/auto/jsb_orvel_extension_auto";

// Lines of the hand-written bodies (each inside its member's block of the table).
constexpr int kConstructorCountLine = 50;
constexpr int kEventCallbackNativeLine = 306;
constexpr int kEventCallbackCountLine = 316;
constexpr int kVerifyCallbackNativeLine = 320;
constexpr int kVerifyCallbackCountLine = 330;
constexpr int kCompareHandleNativeLine = 334;
constexpr int kCompareHandleCountLine = 344;
constexpr int kCreateArgsLine = 353;
constexpr int kCreateCountLine = 358;
constexpr int kEventConstructorArgsLine = 367;
// A compare function whose result is neither a Number nor a Boolean.
constexpr se::bind::Line kCompareResult{338, "lambda function : Error processing return value with type int"};
constexpr int kEventConstructorArgCount = 3;
constexpr int kCallbackArgCount = 1;
constexpr int kCreateArgCount = 2;

constexpr const char* kCompareFunctionName = "lambda function";

bool isFunction(const se::Value& v) { return v.isObject() && v.toObject()->isFunction(); }

// The stored callables hold the script function through a shared callback, linked to
// the manager's script object (its owner and `this`).
std::shared_ptr<se::ScriptCallback> holdFunction(se::Object* owner, const se::Value& function) {
    auto callback = std::make_shared<se::ScriptCallback>();
    if (!callback->set(owner, function)) return nullptr;
    return callback;
}

VersionCompareHandle makeCompareHandle(se::Object* owner, const se::Value& function) {
    std::shared_ptr<se::ScriptCallback> callback = holdFunction(owner, function);
    if (!callback) return nullptr;
    return [callback](const std::string& versionA, const std::string& versionB) -> int {
        se::HandleScope scope;
        se::Value result;
        if (callback->isSet()) {
            se::ValueArray args;
            args.push_back(se::Value(versionA));
            args.push_back(se::Value(versionB));
            callback->call(args, &result);
        }
        int32_t order = 0;
        if ((result.isNumber() || result.isBoolean()) && seval_to_int32(result, &order)) return order;
        se::bind::checkFailed(kPath, kCompareResult, kCompareFunctionName);
        return 0;
    };
}

AssetsManagerEx::VerifyCallback makeVerifyCallback(se::Object* owner, const se::Value& function) {
    std::shared_ptr<se::ScriptCallback> callback = holdFunction(owner, function);
    if (!callback) return nullptr;
    return [callback](const std::string& path, const ManifestAsset& asset) -> bool {
        if (!callback->isSet()) return false;
        se::HandleScope scope;
        se::ValueArray args;
        args.push_back(se::Value(path));
        se::Value assetValue;
        ManifestAsset_to_seval(asset, &assetValue);
        args.push_back(assetValue);
        se::Value result;
        // A function that throws leaves the result undefined: a refusal.
        callback->call(args, &result);
        bool accepted = false;
        seval_to_boolean(result, &accepted);
        return accepted;
    };
}

AssetsManagerEx::EventCallback makeEventCallback(se::Object* owner, const se::Value& function) {
    std::shared_ptr<se::ScriptCallback> callback = holdFunction(owner, function);
    if (!callback) return nullptr;
    return [callback](EventAssetsManagerEx* event) {
        if (!callback->isSet()) return;
        se::HandleScope scope;
        se::ValueArray args;
        se::Value eventValue;
        native_ptr_to_seval<EventAssetsManagerEx>(event, &eventValue);
        args.push_back(eventValue);
        callback->call(args);
    };
}

// A manager keeps its script object while work under way is to report (downloads, file
// checks), as a request under way keeps its own: a game may keep the manager in its
// callback's closure alone. Nothing holds the object once the work has ended.
void holdWhileWorking(AssetsManagerEx* manager) {
    auto hold = std::make_shared<se::ObjectHandle>();
    manager->setWorkObserver([manager, hold](bool underWay) {
        if (underWay) {
            *hold = se::ObjectHandle::adopt(se::Object::getObjectWithPtr(manager));
        } else {
            hold->reset();
        }
    });
}

// The one-argument shape of the three setters.
AssetsManagerEx* setterTarget(se::State& s, int nativeLine, int countLine, const char* name) {
    auto* cobj = static_cast<AssetsManagerEx*>(s.nativeThisObject());
    if (!cobj) {
        se::bind::invalidNative(kPath, nativeLine, name);
        return nullptr;
    }
    if (s.args().size() != kCallbackArgCount) {
        se::bind::wrongArgCount(kPath, countLine, s.args().size(), kCallbackArgCount);
        return nullptr;
    }
    return cobj;
}

}  // namespace

bool seval_to_AssetsManagerState(const se::Value& v, AssetsManagerEx::State* ret) {
    int32_t value = 0;
    const bool ok = seval_to_int32(v, &value);
    *ret = static_cast<AssetsManagerEx::State>(value);
    return ok;
}

bool AssetsManagerState_to_seval(AssetsManagerEx::State v, se::Value* ret) {
    return int32_to_seval(static_cast<int32_t>(v), ret);
}

bool seval_to_EventCode(const se::Value& v, EventAssetsManagerEx::EventCode* ret) {
    int32_t value = 0;
    const bool ok = seval_to_int32(v, &value);
    *ret = static_cast<EventAssetsManagerEx::EventCode>(value);
    return ok;
}

bool EventCode_to_seval(EventAssetsManagerEx::EventCode v, se::Value* ret) {
    return int32_to_seval(static_cast<int32_t>(v), ret);
}

bool js_extension_AssetsManagerEx_constructor(se::State& s) {
    const se::ValueArray& args = s.args();
    if (args.size() != 2 && args.size() != 3) return se::bind::wrongArgCount(kPath, kConstructorCountLine, args.size());
    // The manifest file is read and the storage folder made: neither may hold a NUL byte.
    std::string manifestUrl;
    std::string storagePath;
    if (!seval_to_path(args[0], &manifestUrl) || !seval_to_path(args[1], &storagePath)) {
        return se::bind::argumentError(kPath, kConstructorCountLine, "js_extension_AssetsManagerEx_constructor");
    }
    AssetsManagerEx* cobj = nullptr;
    if (args.size() == 3) {
        VersionCompareHandle handle;
        if (isFunction(args[2])) handle = makeCompareHandle(s.thisObject(), args[2]);
        cobj = new AssetsManagerEx(manifestUrl, storagePath, handle);
    } else {
        cobj = new AssetsManagerEx(manifestUrl, storagePath);
    }
    se::attachNative(s.thisObject(), cobj, se::NativeHold::adopt);
    holdWhileWorking(cobj);
    return true;
}

bool js_orvel_extension_AssetsManagerEx_finalize(se::State& s) {
    auto* cobj = static_cast<AssetsManagerEx*>(s.nativeThisObject());
    // The manager may outlive its script object (an unpacking in flight, a kept event):
    // it must not call functions that went with the object. Those a newer script object
    // of the manager set are that object's.
    if (se::finalizesCurrentObject()) {
        cobj->setEventCallback(nullptr);
        cobj->setVerifyCallback(nullptr);
        cobj->setVersionCompareHandle(nullptr);
    }
    se::releaseNative(cobj, se::NativeRelease::now);
    return true;
}

bool js_extension_AssetsManagerEx_setEventCallback(se::State& s) {
    AssetsManagerEx* cobj = setterTarget(s, kEventCallbackNativeLine, kEventCallbackCountLine,
                                         "js_extension_AssetsManagerEx_setEventCallback");
    if (!cobj) return false;
    const se::Value& function = s.args()[0];
    cobj->setEventCallback(isFunction(function) ? makeEventCallback(s.thisObject(), function) : nullptr);
    return true;
}

bool js_extension_AssetsManagerEx_setVerifyCallback(se::State& s) {
    AssetsManagerEx* cobj = setterTarget(s, kVerifyCallbackNativeLine, kVerifyCallbackCountLine,
                                         "js_extension_AssetsManagerEx_setVerifyCallback");
    if (!cobj) return false;
    const se::Value& function = s.args()[0];
    cobj->setVerifyCallback(isFunction(function) ? makeVerifyCallback(s.thisObject(), function) : nullptr);
    return true;
}

bool js_extension_AssetsManagerEx_setVersionCompareHandle(se::State& s) {
    AssetsManagerEx* cobj = setterTarget(s, kCompareHandleNativeLine, kCompareHandleCountLine,
                                         "js_extension_AssetsManagerEx_setVersionCompareHandle");
    if (!cobj) return false;
    const se::Value& function = s.args()[0];
    cobj->setVersionCompareHandle(isFunction(function) ? makeCompareHandle(s.thisObject(), function) : nullptr);
    return true;
}

bool js_extension_AssetsManagerEx_create(se::State& s) {
    const se::ValueArray& args = s.args();
    if (args.size() != kCreateArgCount)
        return se::bind::wrongArgCount(kPath, kCreateCountLine, args.size(), kCreateArgCount);
    std::string manifestUrl;
    std::string storagePath;
    const bool ok = seval_to_path(args[0], &manifestUrl) && seval_to_path(args[1], &storagePath);
    if (!ok) return se::bind::argumentError(kPath, kCreateArgsLine, "js_extension_AssetsManagerEx_create");
    // The manager comes autoreleased; the new script object takes its own reference.
    AssetsManagerEx* manager = AssetsManagerEx::create(manifestUrl, storagePath);
    if (!native_ptr_to_seval<AssetsManagerEx>(manager, jsb_orvel_extension_AssetsManagerEx_class, &s.rval())) {
        return se::bind::argumentError(kPath, kCreateArgsLine, "js_extension_AssetsManagerEx_create");
    }
    holdWhileWorking(manager);
    return true;
}

bool js_extension_EventAssetsManagerEx_constructor(se::State& s) {
    const se::ValueArray& args = s.args();
    // Fewer arguments than the three it reads count as arguments that did not convert.
    if (args.size() < kEventConstructorArgCount) {
        return se::bind::argumentError(kPath, kEventConstructorArgsLine,
                                       "js_extension_EventAssetsManagerEx_constructor");
    }
    std::string eventName;
    AssetsManagerEx* manager = nullptr;
    int32_t code = 0;
    bool ok = seval_to_std_string(args[0], &eventName);
    ok &= se::bind::toNativeObject(args[1], jsb_orvel_extension_AssetsManagerEx_class, &manager);
    ok &= seval_to_int32(args[2], &code);
    if (!ok) {
        return se::bind::argumentError(kPath, kEventConstructorArgsLine,
                                       "js_extension_EventAssetsManagerEx_constructor");
    }
    auto* cobj = new EventAssetsManagerEx(eventName, manager, static_cast<EventAssetsManagerEx::EventCode>(code));
    se::attachNative(s.thisObject(), cobj, se::NativeHold::adopt);
    return true;
}

bool register_all_extension(se::Object* global) {
    // Managers outlive the engine only as far as their own references go; none may call
    // into it, download on for it or move files for it afterwards.
    se::ScriptEngine::getInstance()->addBeforeCleanupHook([] { AssetsManagerEx::detachAll(); });
    return js_register_all_extension_classes(global);
}

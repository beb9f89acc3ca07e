// Hand-written bodies of the middleware binding (rows of
// jsb_orvel_editor_support_auto): the manager's destroyInstance, which detaches
// the singleton's script object first, and the texture page's parameter
// callback and parameter setter. Main thread only.
#include "editor-support/middleware/MiddlewareManager.h"
#include "editor-support/middleware/Texture2D.h"
#include "scripting/js-bindings/jswrapper/v8/Binding.h"
#include "scripting/js-bindings/jswrapper/v8/NativePtrToObjectMap.h"
#include "scripting/js-bindings/jswrapper/v8/Object.h"
#include "scripting/js-bindings/jswrapper/v8/ScriptCallback.h"
#include "scripting/js-bindings/jswrapper/v8/State.h"
#include "scripting/js-bindings/jswrapper/v8/Value.h"
#include "scripting/js-bindings/manual/jsb_conversions.h"

#include <memory>

namespace {

constexpr const char kAutoPath[] = "scripting/js-bindings/auto/jsb_orvel_editor_support_auto";
// The rows' lines (invoke is the row's first number).
constexpr int kDestroyInstanceCountLine = 121;
constexpr int kTexParamCallbackNativeLine = 211;
constexpr int kTexParamCallbackCountLine = 212;
constexpr int kTexParametersNativeLine = 291;
constexpr int kTexParametersArgsLine = 292;
constexpr int kTexParametersCountLine = 293;
constexpr size_t kTexParamArguments = 5;

}  // namespace

bool js_orvel_editor_support_MiddlewareManager_destroyInstance(se::State& s) {
    const auto& args = s.args();
    if (!args.empty()) return se::bind::wrongArgCount(kAutoPath, kDestroyInstanceCountLine, args.size(), 0);
    // A script object of the singleton must not keep the address of a deleted manager.
    orvel::middleware::MiddlewareManager* current = orvel::middleware::MiddlewareManager::getInstance();
    se::NativePtrToObjectMap::detach(current);
    orvel::middleware::MiddlewareManager::destroyInstance();
    return true;
}

bool js_orvel_editor_support_Texture2D_setTexParamCallback(se::State& s) {
    auto* cobj = static_cast<orvel::middleware::Texture2D*>(s.nativeThisObject());
    if (!cobj) {
        return se::bind::invalidNative(kAutoPath, kTexParamCallbackNativeLine,
                                       "js_orvel_editor_support_Texture2D_setTexParamCallback");
    }
    const auto& args = s.args();
    if (args.size() != 1) return se::bind::wrongArgCount(kAutoPath, kTexParamCallbackCountLine, args.size(), 1);
    // A page an atlas holds calls it after script let go of the page.
    auto holder = std::make_shared<se::ScriptCallback>();
    if (!args[0].isObject() || !holder->setListener(s.thisObject(), args[0])) {
        cobj->setTexParamCallback(nullptr);
        return true;
    }
    cobj->setTexParamCallback(
        [holder](int32_t index, uint32_t minFilter, uint32_t magFilter, uint32_t wrapS, uint32_t wrapT) {
            se::ValueArray callArgs(kTexParamArguments);
            int32_to_seval(index, &callArgs[0]);
            uint32_to_seval(minFilter, &callArgs[1]);
            uint32_to_seval(magFilter, &callArgs[2]);
            uint32_to_seval(wrapS, &callArgs[3]);
            uint32_to_seval(wrapT, &callArgs[4]);
            holder->call(callArgs);
        });
    return true;
}

bool js_orvel_editor_support_Texture2D_setTexParameters(se::State& s) {
    auto* cobj = static_cast<orvel::middleware::Texture2D*>(s.nativeThisObject());
    if (!cobj) {
        return se::bind::invalidNative(kAutoPath, kTexParametersNativeLine,
                                       "js_orvel_editor_support_Texture2D_setTexParameters");
    }
    const auto& args = s.args();
    if (args.size() != 1) return se::bind::wrongArgCount(kAutoPath, kTexParametersCountLine, args.size(), 1);
    // Script has no form of the parameter record: every value is refused.
    return se::bind::argumentError(kAutoPath, kTexParametersArgsLine,
                                   "js_orvel_editor_support_Texture2D_setTexParameters");
}

// The renderer's hand-written binding bodies: members the table cannot say as a row
// (results without a script class, arrays of objects, node objects read by property,
// out objects filled in place, stage names). Their rows are in jsb_renderer_auto.
// Main thread only.
#include "scripting/js-bindings/manual/jsb_renderer_manual.h"

#include <cstdint>
#include <string>
#include <vector>

#include "base/Vector.h"
#include "math/Vec3.h"
#include "renderer/core/Camera.h"
#include "renderer/core/Config.h"
#include "renderer/core/Effect.h"
#include "renderer/core/EffectVariant.h"
#include "renderer/core/Light.h"
#include "renderer/core/Scene.h"
#include "renderer/core/Technique.h"
#include "renderer/core/View.h"
#include "renderer/scene/NodeProxy.h"
#include "scripting/js-bindings/auto/jsb_renderer_auto.h"
#include "scripting/js-bindings/jswrapper/v8/Binding.h"
#include "scripting/js-bindings/jswrapper/v8/Object.h"
#include "scripting/js-bindings/jswrapper/v8/RootedObjectHolder.h"
#include "scripting/js-bindings/jswrapper/v8/State.h"
#include "scripting/js-bindings/jswrapper/v8/Value.h"
#include "scripting/js-bindings/manual/jsb_conversions.h"
#include "scripting/js-bindings/manual/jsb_conversions_renderer.h"

namespace {

// Bodies standing for members of the generated table print its path; the members
// of this file print their own.
constexpr const char kAutoPath[] = "scripting/js-bindings/auto/jsb_renderer_auto";
// Passed with a number to the se::bind helpers when a check fails, so the path names the place a
// failure is reported under. The bodies of one method must keep to one path, because the numbers
// below belong to kAutoPath or kPath and mean nothing under the other.
constexpr const char kPath[] = "scripting/js-bindings/manual/jsb_renderer_manual";

// Members of the generated classes answered here.
constexpr int kGetDefineNativeLine = 3040;
// The ending of a constant tells which check uses it: Native for a missing native object, Args for
// arguments that do not convert, Count for a wrong number of arguments. The numbers are fixed
// labels and do not follow the position of the code, so moving a body needs no change here.
constexpr int kGetDefineArgsLine = 3041;
constexpr int kGetDefineCountLine = 3042;
constexpr int kGetPassesNativeLine = 3050;
constexpr int kGetPassesCountLine = 3052;
constexpr int kGetPropertyNativeLine = 3060;
constexpr int kGetPropertyArgsLine = 3061;
constexpr int kGetPropertyCountLine = 3062;
// An upper limit, not an exact count: getDefine and getProperty accept the name alone as well.
constexpr size_t kNameAndPassArgs = 2;
constexpr int kEffectCopyNativeLine = 3145;
constexpr int kEffectCopyArgsLine = 3146;
constexpr int kEffectCopyCountLine = 3147;
constexpr int kVariantCopyNativeLine = 3165;
constexpr int kVariantCopyArgsLine = 3166;
constexpr int kVariantCopyCountLine = 3167;
constexpr int kGetCamerasNativeLine = 3725;
constexpr int kGetCamerasCountLine = 3727;
constexpr int kGetLightsNativeLine = 3740;
constexpr int kGetLightsCountLine = 3742;

// The hand-written renderer members.
constexpr int kConfigAddStageCountLine = 346;
constexpr int kAddStageCountLine = 256;
constexpr int kGetStageIDCountLine = 292;
// A Line ties a number to its own message for checkFailed; checks that need only a number stay
// plain int constants.
constexpr se::bind::Line kStageIDsArg0{269, "Convert arg0 failed!"};
constexpr int kGetStageIDsCountLine = 274;
constexpr int kCameraSetNodeNativeLine = 300;
// Two separate failures of setNode: this one when the argument is no object or its _proxy cannot
// be read, the next when _proxy is there but does not convert to a NodeProxy.
constexpr se::bind::Line kCameraNoProxy{307, "js_renderer_Camera_setNode : Cannot find node proxy form Node"};
constexpr se::bind::Line kCameraBadProxy{310, "js_renderer_Camera_setNode : Invalid Node Proxy"};
constexpr int kCameraSetNodeCountLine = 314;
constexpr int kCameraGetNodeNativeLine = 322;
constexpr int kScreenToWorldNativeLine = 85;
constexpr se::bind::Line kScreenToWorldArg1{93, "Convert arg1 failed!"};
constexpr se::bind::Line kScreenToWorldArg2{96, "Convert arg2 failed!"};
constexpr se::bind::Line kScreenToWorldArg3{99, "Convert arg3 failed!"};
constexpr int kScreenToWorldCountLine = 108;
constexpr int kWorldToScreenNativeLine = 116;
constexpr se::bind::Line kWorldToScreenArg1{124, "Convert arg1 failed!"};
constexpr se::bind::Line kWorldToScreenArg2{127, "Convert arg2 failed!"};
constexpr se::bind::Line kWorldToScreenArg3{130, "Convert arg3 failed!"};
constexpr int kWorldToScreenCountLine = 139;
// The out object is not part of the native call; it must be an object all the same.
constexpr se::bind::Line kScreenToWorldOut{85, "Convert arg0 failed!"};
// Shares 116 with the native object check of worldToScreen, as the out check of screenToWorld
// shares 85 with its own.
constexpr se::bind::Line kWorldToScreenOut{116, "Convert arg0 failed!"};
constexpr int kEffectSelfNativeLine = 147;
constexpr int kExtractViewNativeLine = 157;
constexpr se::bind::Line kExtractViewArg0{164, "Convert arg0 failed!"};
constexpr se::bind::Line kExtractViewArg1{168, "Convert arg1 failed!"};
constexpr int kExtractViewCountLine = 173;
constexpr int kLightSetNodeNativeLine = 181;
constexpr se::bind::Line kLightNoProxy{188, "js_renderer_Light_setNode : Cannot find node proxy form Node"};
constexpr se::bind::Line kLightBadProxy{191, "js_renderer_Light_setNode : Invalid Node Proxy"};
constexpr int kLightSetNodeCountLine = 195;
constexpr int kGetForwardNativeLine = 203;
// Takes the number of the native object check, 203, in the same way as the out checks of the
// camera projections.
constexpr se::bind::Line kGetForwardOut{203, "Convert arg0 failed!"};
constexpr int kGetForwardCountLine = 217;
constexpr int kGetPositionNativeLine = 225;
constexpr se::bind::Line kGetPositionOut{225, "Convert arg0 failed!"};
constexpr int kGetPositionCountLine = 239;
constexpr int kEffectInitLine = 390;
constexpr int kSetPropertyNativeLine = 399;
constexpr se::bind::Line kSetPropertyPassIdx{410, "js_renderer_EffectBase_setProperty : passIdx Error"};
constexpr int kSetPropertyArgsLine = 414;
constexpr int kSetPropertyCountLine = 418;

// Exact counts: the bodies compare them with !=, so extra arguments are refused as well as missing
// ones.
constexpr size_t kOneArg = 1;
constexpr size_t kTwoArgs = 2;
constexpr size_t kFourArgs = 4;

// Name and optional pass index of getDefine/getProperty.
bool readNameAndPass(const se::ValueArray& args, std::string* name, int32_t* passIdx) {
    // The caller must have checked that args is not empty, since args[0] is read at once.
    bool ok = seval_to_std_string(args[0], name);
    // With one argument passIdx is not written and keeps the caller's default. The &= still
    // converts the second argument after the name has failed, which is harmless because the caller
    // drops both results on false.
    if (args.size() == kNameAndPassArgs) ok &= seval_to_int32(args[1], passIdx);
    return ok;
}

// Builds a script array with the script object of each native item, in the same order and at the
// same index. An empty list gives an empty array, not null, so scripts can loop over the result
// without a check.
template <typename T>
bool objectsToArray(const orvel::Vector<T*>& items, se::Value* ret) {
    // The holder keeps the array rooted while the loop makes more script objects; without it a
    // garbage collection during the loop could take the array away.
    se::RootedObjectHolder array(se::Object::createArrayObject(static_cast<uint32_t>(items.size())));
    if (!array.get()) return false;
    se::Value element;
    for (uint32_t i = 0; i < items.size(); i++) {
        native_ptr_to_seval<T>(items.at(i), &element);
        array->setArrayElement(i, element);
    }
    // Done while the holder still has the array, so there is no moment at which nothing refers to
    // it.
    ret->setObject(array.get(), true);
    return true;
}

// Fills the script's own object instead of making a new one, so a script can use one object for
// many calls. Only x, y and z are set; other properties of the object stay. Script numbers are
// doubles, hence the casts.
void writeVec3(se::Object* out, const orvel::Vec3& v) {
    out->setProperty("x", se::Value(static_cast<double>(v.x)));
    out->setProperty("y", se::Value(static_cast<double>(v.y)));
    out->setProperty("z", se::Value(static_cast<double>(v.z)));
}

// The node object's _proxy as a node proxy; false after the body's lines.
bool readNodeProxy(const se::Value& node, const se::bind::Line& missing, const se::bind::Line& invalid,
                   const char* function, orvel::renderer::NodeProxy** proxy) {
    // The steps depend on each other: isObject must hold before toObject is used, and value is
    // meaningful only after getProperty has succeeded. A null or undefined node therefore ends in
    // the missing message.
    se::Value value;
    if (!node.isObject() || !node.toObject()->getProperty("_proxy", &value)) {
        return se::bind::checkFailed(kPath, missing, function);
    }
    // Reached only with a _proxy value in hand, so this message means that the value was of the
    // wrong kind, not that it was absent.
    if (!seval_to_native_ptr(value, proxy)) return se::bind::checkFailed(kPath, invalid, function);
    return true;
}

using CameraProjection = void (orvel::renderer::Camera::*)(const orvel::Vec3&, int32_t, int32_t, orvel::Vec3*);

// What differs between the two projections when a check fails. out belongs to args[0], arg1 to
// arg3 belong to args[1] to args[3], and native and count serve the native object and argument
// count checks.
struct ProjectionLines {
    int native;
    se::bind::Line out, arg1, arg2, arg3;
    int count;
    const char* function;
};

// Shared body of screenToWorld and worldToScreen; the member pointer decides the direction.
// Scripts pass the out object, the position, the width and the height, as in worldToScreen(out,
// pos, 960, 640), and get the same out object back.
bool cameraProjection(se::State& s, const ProjectionLines& lines, CameraProjection project) {
    auto* cobj = static_cast<orvel::renderer::Camera*>(s.nativeThisObject());
    if (!cobj) return se::bind::invalidNative(kPath, lines.native, lines.function);
    const auto& args = s.args();
    if (args.size() != kFourArgs) return se::bind::wrongArgCount(kPath, lines.count, args.size(), kFourArgs);
    // Checked before the conversions because toObject is used on it further down, after the native
    // call has already been made.
    if (!args[0].isObject()) return se::bind::checkFailed(kPath, lines.out, lines.function);
    orvel::Vec3 position;
    int32_t width = 0;
    int32_t height = 0;
    // The position is copied into a local before anything is written, so a script may pass one
    // object as both out and position. A failed conversion here or below returns before the out
    // object is touched.
    if (!seval_to_Vec3(args[1], &position)) return se::bind::checkFailed(kPath, lines.arg1, lines.function);
    if (!seval_to_int32(args[2], &width)) return se::bind::checkFailed(kPath, lines.arg2, lines.function);
    if (!seval_to_int32(args[3], &height)) return se::bind::checkFailed(kPath, lines.arg3, lines.function);
    orvel::Vec3 out;
    (cobj->*project)(position, width, height, &out);
    // The native result goes to a local first and reaches the script object only now, when nothing
    // more can fail in this body.
    writeVec3(args[0].toObject(), out);
    // Answers the object that was passed in, so the call can be used inside an expression.
    s.rval() = args[0];
    return true;
}

using ViewVector = orvel::Vec3 (orvel::renderer::View::*)() const;

// Shared body of getForward and getPosition: the View getter given as read returns a vector by
// value, and its components are written into the script's out object, which is also the result.
bool viewVector(se::State& s, int nativeLine, const se::bind::Line& outLine, int countLine, const char* function,
                ViewVector read) {
    auto* cobj = static_cast<orvel::renderer::View*>(s.nativeThisObject());
    if (!cobj) return se::bind::invalidNative(kPath, nativeLine, function);
    const auto& args = s.args();
    if (args.size() != kOneArg) return se::bind::wrongArgCount(kPath, countLine, args.size(), kOneArg);
    // Must stay before the write, which uses toObject without asking again.
    if (!args[0].isObject()) return se::bind::checkFailed(kPath, outLine, function);
    writeVec3(args[0].toObject(), (cobj->*read)());
    s.rval() = args[0];
    return true;
}

}  // namespace

// --- Members of the generated classes ---

bool js_renderer_EffectBase_getDefine(se::State& s) {
    constexpr const char* kName = "js_renderer_EffectBase_getDefine";
    auto* cobj = static_cast<orvel::renderer::EffectBase*>(s.nativeThisObject());
    if (!cobj) return se::bind::invalidNative(kAutoPath, kGetDefineNativeLine, kName);
    const auto& args = s.args();
    // The empty case has to be refused before readNameAndPass, which reads args[0] unasked. The
    // count reported as expected is the maximum, 2, even when no argument came.
    if (args.empty() || args.size() > kNameAndPassArgs) {
        return se::bind::wrongArgCount(kAutoPath, kGetDefineCountLine, args.size(), kNameAndPassArgs);
    }
    std::string name;
    // Stands when the script gives only a name: getDefine("X") asks with kAllPasses,
    // getDefine("X", 1) asks with 1.
    int32_t passIdx = orvel::renderer::EffectBase::kAllPasses;
    if (!readNameAndPass(args, &name, &passIdx)) return se::bind::argumentError(kAutoPath, kGetDefineArgsLine, kName);
    const orvel::Value* value = cobj->getDefine(name, passIdx);
    // An unknown define is an ordinary answer, null with success, and not a script error.
    if (!value) {
        s.rval().setNull();
        return true;
    }
    ovvalue_to_seval(*value, &s.rval());
    return true;
}

// Takes its arguments just as getDefine does, but sets its result in the opposite order: null
// first, then the parameter's value over it.
bool js_renderer_EffectBase_getProperty(se::State& s) {
    constexpr const char* kName = "js_renderer_EffectBase_getProperty";
    auto* cobj = static_cast<orvel::renderer::EffectBase*>(s.nativeThisObject());
    if (!cobj) return se::bind::invalidNative(kAutoPath, kGetPropertyNativeLine, kName);
    const auto& args = s.args();
    if (args.empty() || args.size() > kNameAndPassArgs) {
        return se::bind::wrongArgCount(kAutoPath, kGetPropertyCountLine, args.size(), kNameAndPassArgs);
    }
    std::string name;
    int32_t passIdx = orvel::renderer::EffectBase::kAllPasses;
    if (!readNameAndPass(args, &name, &passIdx)) return se::bind::argumentError(kAutoPath, kGetPropertyArgsLine, kName);
    // Set ahead of the lookup so that a name the effect does not have also answers null.
    s.rval().setNull();
    // A parameter whose type has no script form stays null.
    if (const auto* parameter = cobj->getProperty(name, passIdx)) EffectProperty_to_seval(*parameter, &s.rval());
    return true;
}

// Passes have no script class: each is answered as null, so scripts see how many the
// effect has without holding a pass.
bool js_renderer_EffectBase_getPasses(se::State& s) {
    constexpr const char* kName = "js_renderer_EffectBase_getPasses";
    auto* cobj = static_cast<orvel::renderer::EffectBase*>(s.nativeThisObject());
    if (!cobj) return se::bind::invalidNative(kAutoPath, kGetPassesNativeLine, kName);
    if (!s.args().empty()) return se::bind::wrongArgCount(kAutoPath, kGetPassesCountLine, s.args().size(), 0);
    // The cast to const selects the read-only getPasses; the list is only counted here.
    const auto& passes = static_cast<const orvel::renderer::EffectBase*>(cobj)->getPasses();
    se::RootedObjectHolder array(se::Object::createArrayObject(static_cast<uint32_t>(passes.size())));
    if (!array.get()) return false;
    // One null value serves all elements, so an effect with three passes answers [null, null,
    // null].
    se::Value none;
    none.setNull();
    for (uint32_t i = 0; i < passes.size(); i++) array->setArrayElement(i, none);
    s.rval().setObject(array.get(), true);
    return true;
}

// copy reads the source's passes: a missing source is refused, not copied from.
bool js_renderer_Effect_copy(se::State& s) {
    constexpr const char* kName = "js_renderer_Effect_copy";
    auto* cobj = static_cast<orvel::renderer::Effect*>(s.nativeThisObject());
    if (!cobj) return se::bind::invalidNative(kAutoPath, kEffectCopyNativeLine, kName);
    const auto& args = s.args();
    if (args.size() != kOneArg) return se::bind::wrongArgCount(kAutoPath, kEffectCopyCountLine, args.size(), kOneArg);
    orvel::renderer::Effect* source = nullptr;
    // copy takes a reference, so the pointer is tested for null before it is dereferenced,
    // whatever the conversion answered.
    if (!seval_to_native_ptr(args[0], &source) || !source) {
        return se::bind::argumentError(kAutoPath, kEffectCopyArgsLine, kName);
    }
    // Copying an effect onto itself succeeds without doing anything; copy is not called with its
    // own object as the source.
    if (source != cobj) cobj->copy(*source);
    return true;
}

// Goes through the same steps as the copy of Effect, with both the target and the source taken as
// EffectVariant.
bool js_renderer_EffectVariant_copy(se::State& s) {
    constexpr const char* kName = "js_renderer_EffectVariant_copy";
    auto* cobj = static_cast<orvel::renderer::EffectVariant*>(s.nativeThisObject());
    if (!cobj) return se::bind::invalidNative(kAutoPath, kVariantCopyNativeLine, kName);
    const auto& args = s.args();
    if (args.size() != kOneArg) return se::bind::wrongArgCount(kAutoPath, kVariantCopyCountLine, args.size(), kOneArg);
    orvel::renderer::EffectVariant* source = nullptr;
    if (!seval_to_native_ptr(args[0], &source) || !source) {
        return se::bind::argumentError(kAutoPath, kVariantCopyArgsLine, kName);
    }
    // The same guard against a variant being copied onto itself.
    if (source != cobj) cobj->copy(*source);
    return true;
}

// Answers a new array on each call, so a script that changes the array does not change the scene's
// own list.
bool js_renderer_Scene_getCameras(se::State& s) {
    auto* cobj = static_cast<orvel::renderer::Scene*>(s.nativeThisObject());
    if (!cobj) return se::bind::invalidNative(kAutoPath, kGetCamerasNativeLine, "js_renderer_Scene_getCameras");
    if (!s.args().empty()) return se::bind::wrongArgCount(kAutoPath, kGetCamerasCountLine, s.args().size(), 0);
    return objectsToArray(cobj->getCameras(), &s.rval());
}

bool js_renderer_Scene_getLights(se::State& s) {
    auto* cobj = static_cast<orvel::renderer::Scene*>(s.nativeThisObject());
    if (!cobj) return se::bind::invalidNative(kAutoPath, kGetLightsNativeLine, "js_renderer_Scene_getLights");
    if (!s.args().empty()) return se::bind::wrongArgCount(kAutoPath, kGetLightsCountLine, s.args().size(), 0);
    // False comes back only if the array could not be made; a scene without lights is a success
    // with an empty array.
    return objectsToArray(cobj->getLights(), &s.rval());
}

// --- Stage names ---

bool js_renderer_Config_addStage(se::State& s) {
    // addStage of Config is static, so no native object is fetched or checked here, nor in the
    // three stage functions below.
    const auto& args = s.args();
    if (args.size() != kOneArg) return se::bind::wrongArgCount(kPath, kConfigAddStageCountLine, args.size(), kOneArg);
    std::string name;
    seval_to_std_string(args[0], &name);
    orvel::renderer::Config::addStage(name);
    return true;
}

// Does the same as the addStage of Config above; only the number given for a wrong argument count
// differs, 256 here and 346 there.
bool js_renderer_addStage(se::State& s) {
    const auto& args = s.args();
    if (args.size() != kOneArg) return se::bind::wrongArgCount(kPath, kAddStageCountLine, args.size(), kOneArg);
    std::string name;
    seval_to_std_string(args[0], &name);
    orvel::renderer::Config::addStage(name);
    return true;
}

bool js_renderer_getStageID(se::State& s) {
    const auto& args = s.args();
    if (args.size() != kOneArg) return se::bind::wrongArgCount(kPath, kGetStageIDCountLine, args.size(), kOneArg);
    std::string name;
    seval_to_std_string(args[0], &name);
    // The id goes out as a plain script number, just as Config gives it.
    s.rval().setNumber(orvel::renderer::Config::getStageID(name));
    return true;
}

// Takes one array of names, not a name per argument: getStageIDs(["a", "b"]) passes the count
// check, getStageIDs("a", "b") does not.
bool js_renderer_getStageIDs(se::State& s) {
    const auto& args = s.args();
    if (args.size() != kOneArg) return se::bind::wrongArgCount(kPath, kGetStageIDsCountLine, args.size(), kOneArg);
    std::vector<std::string> names;
    if (!seval_to_std_vector_string(args[0], &names)) {
        return se::bind::checkFailed(kPath, kStageIDsArg0, "js_renderer_getStageIDs");
    }
    // Config answers a single number for the whole list, so the script gets a number here and not
    // an array.
    s.rval().setNumber(orvel::renderer::Config::getStageIDs(names));
    return true;
}

// --- Camera, light, view and effect members ---

bool js_renderer_Camera_setNode(se::State& s) {
    constexpr const char* kName = "js_renderer_Camera_setNode";
    auto* cobj = static_cast<orvel::renderer::Camera*>(s.nativeThisObject());
    if (!cobj) return se::bind::invalidNative(kPath, kCameraSetNodeNativeLine, kName);
    const auto& args = s.args();
    if (args.size() != kOneArg) return se::bind::wrongArgCount(kPath, kCameraSetNodeCountLine, args.size(), kOneArg);
    orvel::renderer::NodeProxy* proxy = nullptr;
    // readNodeProxy has already reported the failure, so nothing is added here. The camera keeps
    // its present node, also when null is passed, since null is no object.
    if (!readNodeProxy(args[0], kCameraNoProxy, kCameraBadProxy, kName, &proxy)) return false;
    cobj->setNode(proxy);
    return true;
}

// The way back from setNode: from the native proxy to its script object, and from there through
// _owner to the node that scripts work with. Arguments are not counted, so extra ones are ignored.
bool js_renderer_Camera_getNode(se::State& s) {
    auto* cobj = static_cast<orvel::renderer::Camera*>(s.nativeThisObject());
    if (!cobj) return se::bind::invalidNative(kPath, kCameraGetNodeNativeLine, "js_renderer_Camera_getNode");
    orvel::renderer::NodeProxy* proxy = cobj->getNode();
    // A camera without a node is no error: the call succeeds and the result is left unset.
    if (!proxy) return true;
    se::Value proxyValue;
    native_ptr_to_seval<orvel::renderer::NodeProxy>(proxy, &proxyValue);
    se::Value owner;
    // The proxy itself is not handed out in place of a missing owner; without _owner the result
    // stays unset as well.
    if (proxyValue.isObject() && proxyValue.toObject()->getProperty("_owner", &owner)) s.rval() = owner;
    return true;
}

bool js_renderer_Camera_screenToWorld(se::State& s) {
    // Static, so the set is built once on the first call. The order must follow the fields of
    // ProjectionLines: native, out, the three arguments, count, function.
    static const ProjectionLines kLines{kScreenToWorldNativeLine,
                                        kScreenToWorldOut,
                                        kScreenToWorldArg1,
                                        kScreenToWorldArg2,
                                        kScreenToWorldArg3,
                                        kScreenToWorldCountLine,
                                        "js_renderer_Camera_screenToWorld"};
    return cameraProjection(s, kLines, &orvel::renderer::Camera::screenToWorld);
}

bool js_renderer_Camera_worldToScreen(se::State& s) {
    static const ProjectionLines kLines{kWorldToScreenNativeLine,
                                        kWorldToScreenOut,
                                        kWorldToScreenArg1,
                                        kWorldToScreenArg2,
                                        kWorldToScreenArg3,
                                        kWorldToScreenCountLine,
                                        "js_renderer_Camera_worldToScreen"};
    // Differs from screenToWorld only in the lines and in this member pointer, so a change to the
    // argument handling belongs in cameraProjection and reaches both.
    return cameraProjection(s, kLines, &orvel::renderer::Camera::worldToScreen);
}

bool js_renderer_Light_extractView(se::State& s) {
    constexpr const char* kName = "js_renderer_Light_extractView";
    auto* cobj = static_cast<orvel::renderer::Light*>(s.nativeThisObject());
    if (!cobj) return se::bind::invalidNative(kPath, kExtractViewNativeLine, kName);
    const auto& args = s.args();
    if (args.size() != kTwoArgs) return se::bind::wrongArgCount(kPath, kExtractViewCountLine, args.size(), kTwoArgs);
    orvel::renderer::View* view = nullptr;
    // The view is passed on by reference, so null is refused here together with values that are no
    // view.
    if (!seval_to_native_ptr(args[0], &view) || !view) return se::bind::checkFailed(kPath, kExtractViewArg0, kName);
    std::vector<std::string> stages;
    // Converted before the native call, so a bad stage list fails without extractView having run.
    // The stages go on as names; they are not turned into ids here.
    if (!seval_to_std_vector_string(args[1], &stages)) return se::bind::checkFailed(kPath, kExtractViewArg1, kName);
    cobj->extractView(*view, stages);
    return true;
}

// Same course as setNode of Camera, sharing readNodeProxy but with the light's own messages and
// numbers.
bool js_renderer_Light_setNode(se::State& s) {
    constexpr const char* kName = "js_renderer_Light_setNode";
    auto* cobj = static_cast<orvel::renderer::Light*>(s.nativeThisObject());
    if (!cobj) return se::bind::invalidNative(kPath, kLightSetNodeNativeLine, kName);
    const auto& args = s.args();
    if (args.size() != kOneArg) return se::bind::wrongArgCount(kPath, kLightSetNodeCountLine, args.size(), kOneArg);
    orvel::renderer::NodeProxy* proxy = nullptr;
    if (!readNodeProxy(args[0], kLightNoProxy, kLightBadProxy, kName, &proxy)) return false;
    cobj->setNode(proxy);
    return true;
}

// Scripts call getForward(out) and get out back with x, y and z filled; all checks are in
// viewVector.
bool js_renderer_View_getForward(se::State& s) {
    return viewVector(s, kGetForwardNativeLine, kGetForwardOut, kGetForwardCountLine, "js_renderer_View_getForward",
                      &orvel::renderer::View::getForward);
}

bool js_renderer_View_getPosition(se::State& s) {
    // The numbers and the getter must belong to the same method, since viewVector cannot tell if
    // they are mixed up.
    return viewVector(s, kGetPositionNativeLine, kGetPositionOut, kGetPositionCountLine, "js_renderer_View_getPosition",
                      &orvel::renderer::View::getPosition);
}

bool js_renderer_Effect_init(se::State& s) {
    auto* cobj = static_cast<orvel::renderer::Effect*>(s.nativeThisObject());
    if (!cobj) return false;
    const auto& args = s.args();
    orvel::Vector<orvel::renderer::Technique*> techniques;
    // The empty test comes first so that args[0] is read only if it exists; both cases end in the
    // same report. Arguments after the first are ignored.
    if (args.empty() || !seval_to_EffectAsset(args[0], &techniques)) {
        return se::bind::argumentError(kPath, kEffectInitLine, "js_renderer_Effect_init");
    }
    // Must come before the clear below, because init is given this very list.
    cobj->init(techniques);
    techniques.clear();
    return true;
}

// The address identifies the effect while it lives; user addresses fit a double exactly.
bool js_renderer_Effect_self(se::State& s) {
    auto* cobj = static_cast<orvel::renderer::Effect*>(s.nativeThisObject());
    if (!cobj) return se::bind::invalidNative(kPath, kEffectSelfNativeLine, "js_renderer_Effect_self");
    // A double holds whole numbers exactly up to 2^53, and an address of 47 bits is far below
    // that, so two living effects do not end up with the same number through rounding.
    s.rval().setNumber(static_cast<double>(reinterpret_cast<uintptr_t>(cobj)));
    return true;
}

// Script order is name, value, pass index, directly. All four are required, unlike in getProperty,
// where the pass index may be left out.
bool js_renderer_EffectBase_setProperty(se::State& s) {
    constexpr const char* kName = "js_renderer_EffectBase_setProperty";
    auto* cobj = static_cast<orvel::renderer::EffectBase*>(s.nativeThisObject());
    if (!cobj) return se::bind::invalidNative(kPath, kSetPropertyNativeLine, kName);
    const auto& args = s.args();
    if (args.size() != kFourArgs) return se::bind::wrongArgCount(kPath, kSetPropertyCountLine, args.size(), kFourArgs);
    std::string name;
    seval_to_std_string(args[0], &name);
    int32_t passIdx = orvel::renderer::EffectBase::kAllPasses;
    // The pass index has its own message and is checked before the value is looked at, so a bad
    // index leaves the effect unchanged.
    if (!seval_to_int32(args[2], &passIdx)) return se::bind::checkFailed(kPath, kSetPropertyPassIdx, kName);
    bool directly = false;
    seval_to_boolean(args[3], &directly);
    // The helper converts the value and also sets it on cobj, which is why no setProperty call
    // follows. It takes the value second and the effect third, an order different from the
    // script's arguments.
    if (!seval_to_Effect_setProperty(name, args[1], cobj, passIdx, directly)) {
        return se::bind::argumentError(kPath, kSetPropertyArgsLine, kName);
    }
    return true;
}

// Adds nothing to the global object, which is why the parameter has no name, and answers success.
bool register_all_renderer_manual(se::Object* /*global*/) {
    // Every hand-written renderer member is a row of the renderer table (jsb_renderer_auto).
    return true;
}

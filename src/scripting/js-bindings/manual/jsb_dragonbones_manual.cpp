// Hand-written DragonBones members (rows marked `hook manual` in
// jsb_orvel_dragonbones_auto.bind: event callbacks, collections, untyped
// displays) and the two object hooks: the runtime's recycle hook, which cuts the
// link between a recycled runtime object and its rooted script object, and the
// after-cleanup hook, which empties the runtime at every engine shutdown or
// restart. Main thread only.
#include "scripting/js-bindings/manual/jsb_dragonbones_manual.h"

#include "base/Log.h"
#include "editor-support/dragonbones-integration/OVArmatureCacheDisplay.h"
#include "editor-support/dragonbones-integration/OVArmatureDisplay.h"
#include "editor-support/dragonbones-integration/OVFactory.h"
#include "editor-support/dragonbones-integration/OVSlot.h"
#include "editor-support/dragonbones/AnimationData.h"
#include "editor-support/dragonbones/Armature.h"
#include "editor-support/dragonbones/ArmatureData.h"
#include "editor-support/dragonbones/Bone.h"
#include "editor-support/dragonbones/DisplayData.h"
#include "editor-support/dragonbones/DragonBonesData.h"
#include "editor-support/dragonbones/EventObject.h"
#include "editor-support/dragonbones/WorldClock.h"
#include "editor-support/middleware/Texture2D.h"
#include "scripting/js-bindings/jswrapper/v8/Binding.h"
#include "scripting/js-bindings/jswrapper/v8/CleanupTask.h"
#include "scripting/js-bindings/jswrapper/v8/HandleScope.h"
#include "scripting/js-bindings/jswrapper/v8/NativeHandOver.h"
#include "scripting/js-bindings/jswrapper/v8/NativePtrToObjectMap.h"
#include "scripting/js-bindings/jswrapper/v8/Object.h"
#include "scripting/js-bindings/jswrapper/v8/RootedObjectHolder.h"
#include "scripting/js-bindings/jswrapper/v8/ScriptCallback.h"
#include "scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "scripting/js-bindings/jswrapper/v8/State.h"
#include "scripting/js-bindings/manual/jsb_conversions.h"

#include <map>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

// Turns script calls on DragonBones objects into native calls and cuts script links when the
// runtime recycles its objects. A typical bound method fetches its native receiver, converts the
// arguments, calls the runtime and writes the result to rval; a failing step reports a fixed line
// number with the function name. Event functions for both display classes pass through
// makeEventCallable. Registration installs the recycle hook and the cleanup hook; cleanup empties
// the runtime first and removes the recycle hook last, so registration has to run again before the
// next use.
constexpr const char kManualPath[] = "scripting/js-bindings/manual/jsb_dragonbones_manual";

// Fixed lines of the bodies below, beside each other.
constexpr int kSlotGetIndexNative = 40;
// These numbers are labels for log lines, not positions in this source. In Slot_get_displayIndex,
// 40 reports a missing native object and 41 a failed conversion of the result, so each number has
// to stay distinct within its function.
constexpr int kSlotGetIndexResult = 41;
constexpr int kSlotSetIndexNative = 50;
constexpr int kSlotSetIndexValue = 51;
constexpr int kSlotGetDisplayNative = 60;
constexpr int kSlotGetDisplayResult = 61;
constexpr int kSlotSetDisplayNative = 70;
constexpr int kSlotSetDisplayArgs = 71;
constexpr int kSlotSetDisplayCount = 72;
constexpr int kParseAtlasNative = 80;
constexpr int kParseAtlasArgs = 81;
constexpr int kParseAtlasCount = 82;
constexpr int kParseAtlasResult = 83;
constexpr int kListenerNative = 90;
constexpr int kListenerArgs = 91;
constexpr int kListenerCount = 92;
constexpr int kCallbackNative = 100;
constexpr int kCallbackCount = 101;
constexpr int kDebugDataNative = 110;
constexpr int kDebugDataCount = 111;
constexpr int kCreateResult = 120;
// Shared by the four map getters of ArmatureData; the function name logged beside the number tells
// them apart. The kArmatureList pair is shared by getSlots and getBones in the same way.
constexpr int kMapGetterNative = 130;
constexpr int kMapGetterResult = 131;
constexpr int kArmatureGetDisplayNative = 140;
constexpr int kArmatureGetDisplayCount = 141;
constexpr int kArmatureGetDisplayResult = 142;
constexpr int kArmatureListNative = 150;
constexpr int kArmatureListResult = 151;
constexpr int kArmatureNamesNative = 160;
constexpr int kArmatureNamesResult = 161;
constexpr int kCacheDisplayArgs = 170;
constexpr int kCacheCallbackNative = 180;
constexpr int kCacheCallbackCount = 181;
constexpr int kDestroyFactoryCount = 190;
constexpr int kDestroyCacheMgrCount = 191;

constexpr size_t kParseAtlasMinArgs = 2;
constexpr size_t kParseAtlasMaxArgs = 4;

const char* const kConvertDisplayFailed = "Convert dragonBones::DBOVSprite to se::Value failed!";
const char* const kConvertToDisplayFailed = "Convert se::Value to dragonBones::DBOVSprite failed!";
const char* const kConvertDisplayTypeFailed = "Convert se::Value to dragonBones::DisplayType failed!";
const char* const kConvertIndexFailed = "js_orvel_dragonbones_Slot_get_displayIndex to se::Value failed!";
const char* const kConvertAnimationsFailed = "Convert dragonBones::AnimationData to se::Value failed!";
const char* const kConvertBonesFailed = "Convert getBones to se::Value failed!";
const char* const kConvertSlotsFailed = "Convert getSlots to se::Value failed!";
const char* const kConvertNamesFailed = "Convert ArmatureNames to se::Value failed!";
// Each %d here is fed by a static_cast<int> of a size_t count and the %p by a void*; a changed
// placeholder needs its cast in emptyRuntime changed too, because variadic arguments are not
// converted to fit.
const char* const kCleanupStart = "D/jswrapper (493): Starting to cleanup dragonbones object, count: %d";
const char* const kCleanupRemained = "D/jswrapper (509): After cleanup, dragonbones object remained count: %d";
const char* const kCleanupLeak = "D/jswrapper (514): Leak dragonbones object: %s, %p";

// The File line, then a reason of the body's own.
bool failWith(int line, const char* function, const char* reason) {
    // The result is returned straight to the engine by the bound methods, so a caller writes
    // "return failWith(...)" and needs no separate false.
    return se::bind::checkFailed(kManualPath, se::bind::Line{line, reason}, function);
}

template <typename T>
T* receiver(se::State& s) {
    // The cast does no run-time check: T has to be the class the method is bound to. The result is
    // null when the script object has no native object, so callers test it before the first use.
    return static_cast<T*>(s.nativeThisObject());
}

// One plain object of a name -> runtime object map (entries with an empty name left out).
template <typename V>
bool mapToObject(const std::map<std::string, V*>& map, se::Value* out, const char* function, const char* reason) {
    se::RootedObjectHolder object(se::Object::createPlainObject());
    for (const auto& entry : map) {
        // The key becomes a property name. An entry left out here is skipped before its value is
        // converted, so it cannot make the whole getter fail either.
        if (entry.first.empty()) continue;
        se::Value value;
        if (!native_ptr_to_rooted_seval<V>(entry.second, &value)) {
            // Animations pass a reason text; bones, skins and slots pass null and get only the
            // file line. Both ways end the getter with out untouched, so script never receives a
            // half-filled object.
            if (reason) return failWith(kMapGetterResult, function, reason);
            se::bind::reportFileLine(kManualPath, kMapGetterResult, function);
            return false;
        }
        object->setProperty(entry.first.c_str(), value);
    }
    out->setObject(object.get());
    return true;
}

template <typename V>
bool listToArray(const std::vector<V*>& list, se::Value* out, const char* function, const char* reason) {
    // The array is created at its final length and filled by index, so script sees the runtime's
    // order. An empty list gives an empty array, and one element that does not convert fails the
    // whole call before out is set.
    se::RootedObjectHolder array(se::Object::createArrayObject(static_cast<uint32_t>(list.size())));
    for (uint32_t i = 0; i < list.size(); ++i) {
        se::Value value;
        if (!native_ptr_to_rooted_seval<V>(list[i], &value)) return failWith(kArmatureListResult, function, reason);
        array->setArrayElement(i, value);
    }
    out->setObject(array.get());
    return true;
}

// The display's event callable: calls the script function with the event's
// rooted script object, this = the display's script object. A display the runtime
// plays (its armature on a clock) keeps calling it after script let go of the display.
dragonBones::OVArmatureDisplay::DBEventCallback makeEventCallable(se::State& s, const se::Value& function) {
    // A value that is not a function, such as null or undefined, is no error: the caller receives
    // an empty callable and still passes it on, and the binding returns true.
    if (!function.isObject() || !function.toObject()->isFunction()) return nullptr;
    // The callable is copied around as a value, while the script function and its this object are
    // held once. The shared pointer lets all copies use one holder, which lives until the last
    // copy is gone.
    auto holder = std::make_shared<se::ScriptCallback>();
    if (!holder->setListener(s.thisObject(), function)) return nullptr;
    return [holder](dragonBones::EventObject* event) {
        // The runtime can fire events outside any script call. An exception left pending by
        // earlier script is therefore dropped first, and the handle scope is opened before the
        // event is converted, since V8 needs one for the local handles made here.
        se::ScriptEngine::getInstance()->clearException();
        se::HandleScope scope;
        se::ValueArray args(1);
        native_ptr_to_rooted_seval<dragonBones::EventObject>(event, &args[0]);
        holder->call(args);
    };
}

// Common body of addDBEventListener and removeDBEventListener; add selects the direction. The
// event type is converted before the callable is built, so a bad type leaves the display
// untouched. A removal builds a fresh callable as well, so it never presents the same listener
// object that was added.
bool setListener(se::State& s, const char* function, bool add) {
    auto* cobj = receiver<dragonBones::OVArmatureDisplay>(s);
    if (!cobj) return se::bind::invalidNative(kManualPath, kListenerNative, function);
    const auto& args = s.args();
    if (args.size() != 2) return se::bind::wrongArgCount(kManualPath, kListenerCount, args.size(), 2);
    std::string type;
    if (!seval_to_std_string(args[0], &type)) return se::bind::argumentError(kManualPath, kListenerArgs, function);
    // The display ignores the listener; events go to script through the callback.
    auto listener = makeEventCallable(s, args[1]);
    if (add) {
        cobj->addDBEventListener(type, listener);
    } else {
        cobj->removeDBEventListener(type, listener);
    }
    return true;
}

// Cuts the link of a runtime object that goes back to its pool or is destroyed,
// and of the members that script reaches inside it (matrices and transforms are
// handed out by address, so their script objects die with their owner).
void onObjectRecycled(dragonBones::BaseObject* object, int /*reason*/) {
    // The cast to void* gives the start of the complete object, whichever base the pointer refers
    // to. The map looks objects up by address, so the address of a base part inside the object
    // could miss the entry.
    void* address = dynamic_cast<void*>(object);
    se::NativePtrToObjectMap::detach(address);
    // One recycled TransformObject drops up to four links: its own address above and the three
    // members here. A new member handed to script by address needs its own detach in this chain,
    // or its script object would keep pointing into memory the pool reuses.
    if (auto* owner = dynamic_cast<dragonBones::TransformObject*>(object)) {
        se::NativePtrToObjectMap::detach(&owner->globalTransformMatrix);
        se::NativePtrToObjectMap::detach(&owner->global);
        se::NativePtrToObjectMap::detach(&owner->offset);
    } else if (auto* bone = dynamic_cast<dragonBones::BoneData*>(object)) {
        se::NativePtrToObjectMap::detach(&bone->transform);
    } else if (auto* display = dynamic_cast<dragonBones::DisplayData*>(object)) {
        se::NativePtrToObjectMap::detach(&display->transform);
    }
}

// Leaves the runtime with no live object and no factory.
void emptyRuntime() {
    // The flag stays off while objects are returned and the pool is cleared, and is switched on
    // again before the leftovers are counted. Nothing returns early between the two calls, so the
    // setting cannot stay off.
    dragonBones::BaseObject::setDeleteWhenPoolFull(false);
    dragonBones::OVFactory::getFactory()->stopSchedule();
    // Counted before anything is released, so the two log lines can be compared: this one gives
    // the objects alive at the start, the later one those that survived the orderly teardown.
    orvel::log(kCleanupStart, static_cast<int>(dragonBones::BaseObject::getAllObjects().size()));
    // The armatures and the queues of the instance first, while everything they reach is
    // whole, and the factory's data; then what script forgot, owners first.
    dragonBones::OVFactory::destroyFactory();
    dragonBones::BaseFactory::returnObjectsInUse();
    dragonBones::BaseObject::clearPool(0);
    dragonBones::BaseObject::setDeleteWhenPoolFull(true);
    // A reference to the runtime's own collection, not a copy. The loop below therefore only logs;
    // releasing objects inside it could change the collection while it is being walked.
    const auto& remained = dragonBones::BaseObject::getAllObjects();
    orvel::log(kCleanupRemained, static_cast<int>(remained.size()));
    for (dragonBones::BaseObject* object : remained) {
        // typeid reads the object's dynamic type, which names the concrete class instead of
        // BaseObject. That needs a live object, so the log has to come before clearAllObjects.
        orvel::log(kCleanupLeak, typeid(*object).name(), static_cast<void*>(object));
    }
    dragonBones::BaseObject::clearAllObjects();
}

void cleanupRuntime() {
    // Shared caches hold armatures of the old engine: they go with it.
    dragonBones::ArmatureCacheMgr::destroyInstance();
    // A factory script made keeps the runtime busy without the singleton (it may have
    // built after destroyFactory): whatever is left is emptied all the same.
    if (dragonBones::OVFactory::isInit() || dragonBones::OVFactory::getClock() ||
        !dragonBones::BaseObject::getAllObjects().empty()) {
        // Runs while the recycle hook is still installed, so objects recycled during the teardown
        // still have their script links cut. Clearing the callback first would leave stale
        // addresses in the map.
        emptyRuntime();
    }
    // The recycle hook reaches the map of script objects, which goes with the engine;
    // the next start installs it again.
    dragonBones::BaseObject::setObjectRecycleOrDestroyCallback(nullptr);
}

}  // namespace

// ---- Slot -----------------------------------------------------------------

bool js_orvel_dragonbones_Slot_get_displayIndex(se::State& s) {
    static const char* const kFunction = "js_orvel_dragonbones_Slot_get_displayIndex";
    auto* cobj = receiver<dragonBones::Slot>(s);
    if (!cobj) return se::bind::invalidNative(kManualPath, kSlotGetIndexNative, kFunction);
    if (!int32_to_seval(cobj->getDisplayIndex(), &s.rval())) {
        return failWith(kSlotGetIndexResult, kFunction, kConvertIndexFailed);
    }
    return true;
}

bool js_orvel_dragonbones_Slot_set_displayIndex(se::State& s) {
    static const char* const kFunction = "js_orvel_dragonbones_Slot_set_displayIndex";
    auto* cobj = receiver<dragonBones::Slot>(s);
    if (!cobj) return se::bind::invalidNative(kManualPath, kSlotSetIndexNative, kFunction);
    int32_t index = 0;
    // The emptiness test comes first because args[0] may only be read when an argument exists. On
    // failure the slot keeps its current display index.
    if (s.args().empty() || !seval_to_int32(s.args()[0], &index)) {
        return se::bind::newValueError(kManualPath, kSlotSetIndexValue, kFunction);
    }
    cobj->setDisplayIndex(index);
    return true;
}

bool js_orvel_dragonbones_Slot_getDisplay(se::State& s) {
    static const char* const kFunction = "js_orvel_dragonbones_Slot_getDisplay";
    auto* cobj = receiver<dragonBones::Slot>(s);
    if (!cobj) return se::bind::invalidNative(kManualPath, kSlotGetDisplayNative, kFunction);
    // Only a child armature's display is a script display; images and meshes are the slot itself.
    dragonBones::Armature* child = cobj->getChildArmature();
    // An unchecked cast: it relies on child armatures being shown by an OVArmatureDisplay. A slot
    // without a child armature passes a null display to the conversion instead of failing here.
    auto* display = child ? static_cast<dragonBones::OVArmatureDisplay*>(child->getDisplay()) : nullptr;
    if (!native_ptr_to_seval<dragonBones::OVArmatureDisplay>(display, &s.rval())) {
        return failWith(kSlotGetDisplayResult, kFunction, kConvertDisplayFailed);
    }
    return true;
}

bool js_orvel_dragonbones_Slot_setDisplay(se::State& s) {
    static const char* const kFunction = "js_orvel_dragonbones_Slot_setDisplay";
    auto* cobj = receiver<dragonBones::Slot>(s);
    if (!cobj) return se::bind::invalidNative(kManualPath, kSlotSetDisplayNative, kFunction);
    const auto& args = s.args();
    if (args.size() != 2) return se::bind::wrongArgCount(kManualPath, kSlotSetDisplayCount, args.size(), 2);
    dragonBones::OVArmatureDisplay* display = nullptr;
    // Both argument failures below share one line number; the reason text tells whether the
    // display or the type was at fault.
    if (!seval_to_native_ptr(args[0], &display))
        return failWith(kSlotSetDisplayArgs, kFunction, kConvertToDisplayFailed);
    int32_t type = 0;
    if (!seval_to_int32(args[1], &type)) return failWith(kSlotSetDisplayArgs, kFunction, kConvertDisplayTypeFailed);
    // An armature display stands for its armature in the slot's display list.
    void* value = display;
    // With type Armature the slot receives the armature pointer, with another type the display
    // pointer itself. The null test comes first, so a null display reaches setDisplay as null
    // whatever the type, without getArmature being called on it.
    if (display && static_cast<dragonBones::DisplayType>(type) == dragonBones::DisplayType::Armature) {
        value = display->getArmature();
    }
    cobj->setDisplay(value, static_cast<dragonBones::DisplayType>(type));
    return true;
}

// ---- BaseFactory ----------------------------------------------------------

bool js_orvel_dragonbones_BaseFactory_parseTextureAtlasData(se::State& s) {
    static const char* const kFunction = "js_orvel_dragonbones_BaseFactory_parseTextureAtlasData";
    auto* cobj = receiver<dragonBones::BaseFactory>(s);
    if (!cobj) return se::bind::invalidNative(kManualPath, kParseAtlasNative, kFunction);
    const auto& args = s.args();
    // Two to four arguments are accepted, but the error always names the maximum: a call with one
    // argument is reported as 1 given, 4 expected.
    if (args.size() < kParseAtlasMinArgs || args.size() > kParseAtlasMaxArgs) {
        return se::bind::wrongArgCount(kManualPath, kParseAtlasCount, args.size(), kParseAtlasMaxArgs);
    }
    std::string text;
    void* atlas = nullptr;
    std::string name;
    float scale = 1.0f;
    // The &= form does not short-circuit, so each argument that was passed is converted even after
    // an earlier one failed. The size tests keep the optional ones from being read when absent:
    // with three arguments the name is taken from script and the scale stays 1.0.
    bool ok = seval_to_std_string(args[0], &text);
    ok &= seval_to_native_ptr(args[1], &atlas);
    if (args.size() > 2) ok &= seval_to_std_string(args[2], &name);
    if (args.size() > 3) ok &= seval_to_float(args[3], &scale);
    if (!ok) return se::bind::argumentError(kManualPath, kParseAtlasArgs, kFunction);
    dragonBones::TextureAtlasData* data = cobj->parseTextureAtlasData(text.c_str(), atlas, name, scale);
    if (!native_ptr_to_rooted_seval<dragonBones::TextureAtlasData>(data, &s.rval())) {
        return se::bind::argumentError(kManualPath, kParseAtlasResult, kFunction);
    }
    return true;
}

// ---- OVArmatureDisplay ----------------------------------------------------

bool js_orvel_dragonbones_OVArmatureDisplay_addDBEventListener(se::State& s) {
    return setListener(s, "js_orvel_dragonbones_OVArmatureDisplay_addDBEventListener", true);
}

bool js_orvel_dragonbones_OVArmatureDisplay_removeDBEventListener(se::State& s) {
    return setListener(s, "js_orvel_dragonbones_OVArmatureDisplay_removeDBEventListener", false);
}

bool js_orvel_dragonbones_OVArmatureDisplay_setDBEventCallback(se::State& s) {
    static const char* const kFunction = "js_orvel_dragonbones_OVArmatureDisplay_setDBEventCallback";
    auto* cobj = receiver<dragonBones::OVArmatureDisplay>(s);
    if (!cobj) return se::bind::invalidNative(kManualPath, kCallbackNative, kFunction);
    if (s.args().size() != 1) return se::bind::wrongArgCount(kManualPath, kCallbackCount, s.args().size(), 1);
    // The callable captures this display's script object as the this of later calls. Passing a
    // non-function hands the display an empty callable, with no error raised.
    cobj->setDBEventCallback(makeEventCallable(s, s.args()[0]));
    return true;
}

bool js_orvel_dragonbones_OVArmatureDisplay_getDebugData(se::State& s) {
    static const char* const kFunction = "js_orvel_dragonbones_OVArmatureDisplay_getDebugData";
    auto* cobj = receiver<dragonBones::OVArmatureDisplay>(s);
    if (!cobj) return se::bind::invalidNative(kManualPath, kDebugDataNative, kFunction);
    if (!s.args().empty()) return se::bind::wrongArgCount(kManualPath, kDebugDataCount, s.args().size(), 0);
    // The debug data is already a script object held by the display, so it goes out without a
    // conversion.
    s.rval().setObject(cobj->getDebugData());
    return true;
}

bool js_orvel_dragonbones_OVArmatureDisplay_create(se::State& s) {
    static const char* const kFunction = "js_orvel_dragonbones_OVArmatureDisplay_create";
    se::Class* cls = JSBClassType::classOf<dragonBones::OVArmatureDisplay>();
    // The script object is created before the native display, so when the class is not registered
    // or creation fails the method returns without having made a display that nobody would own.
    se::Object* object = cls ? se::Object::createObjectWithClass(cls) : nullptr;
    if (!object) return se::bind::argumentError(kManualPath, kCreateResult, kFunction);
    dragonBones::OVArmatureDisplay* display = dragonBones::OVArmatureDisplay::create();
    s.rval().setObject(object, true);
    se::attachNative(object, display, se::NativeHold::retain);  // released by the class finalizer
    return true;
}

// ---- ArmatureData and DragonBonesData --------------------------------------

bool js_orvel_dragonbones_ArmatureData_get_animations(se::State& s) {
    auto* cobj = receiver<dragonBones::ArmatureData>(s);
    static const char* const kFunction = "js_orvel_dragonbones_ArmatureData_get_animations";
    if (!cobj) return se::bind::invalidNative(kManualPath, kMapGetterNative, kFunction);
    // Script receives a new plain object on each read. Adding or deleting keys on it does not
    // change the native map, though the values are the runtime objects themselves.
    return mapToObject(cobj->animations, &s.rval(), kFunction, kConvertAnimationsFailed);
}

bool js_orvel_dragonbones_ArmatureData_get_bones(se::State& s) {
    auto* cobj = receiver<dragonBones::ArmatureData>(s);
    static const char* const kFunction = "js_orvel_dragonbones_ArmatureData_get_bones";
    if (!cobj) return se::bind::invalidNative(kManualPath, kMapGetterNative, kFunction);
    return mapToObject(cobj->bones, &s.rval(), kFunction, nullptr);
}

bool js_orvel_dragonbones_ArmatureData_get_skins(se::State& s) {
    auto* cobj = receiver<dragonBones::ArmatureData>(s);
    static const char* const kFunction = "js_orvel_dragonbones_ArmatureData_get_skins";
    if (!cobj) return se::bind::invalidNative(kManualPath, kMapGetterNative, kFunction);
    return mapToObject(cobj->skins, &s.rval(), kFunction, nullptr);
}

bool js_orvel_dragonbones_ArmatureData_get_slots(se::State& s) {
    auto* cobj = receiver<dragonBones::ArmatureData>(s);
    static const char* const kFunction = "js_orvel_dragonbones_ArmatureData_get_slots";
    if (!cobj) return se::bind::invalidNative(kManualPath, kMapGetterNative, kFunction);
    return mapToObject(cobj->slots, &s.rval(), kFunction, nullptr);
}

bool js_orvel_dragonbones_DragonBonesData_get_armatureNames(se::State& s) {
    static const char* const kFunction = "js_orvel_dragonbones_DragonBonesData_get_armatureNames";
    auto* cobj = receiver<dragonBones::DragonBonesData>(s);
    if (!cobj) return se::bind::invalidNative(kManualPath, kArmatureNamesNative, kFunction);
    if (!std_vector_string_to_seval(cobj->armatureNames, &s.rval())) {
        return failWith(kArmatureNamesResult, kFunction, kConvertNamesFailed);
    }
    return true;
}

// ---- Armature -------------------------------------------------------------

bool js_orvel_dragonbones_Armature_getDisplay(se::State& s) {
    static const char* const kFunction = "js_orvel_dragonbones_Armature_getDisplay";
    auto* cobj = receiver<dragonBones::Armature>(s);
    if (!cobj) return se::bind::invalidNative(kManualPath, kArmatureGetDisplayNative, kFunction);
    if (!s.args().empty()) return se::bind::wrongArgCount(kManualPath, kArmatureGetDisplayCount, s.args().size(), 0);
    auto* display = static_cast<dragonBones::OVArmatureDisplay*>(cobj->getDisplay());
    // Displays use native_ptr_to_seval, whereas slots, bones and the data objects use the rooted
    // form. The rooted objects are the ones whose links onObjectRecycled cuts when the runtime
    // takes its objects back.
    if (!native_ptr_to_seval<dragonBones::OVArmatureDisplay>(display, &s.rval())) {
        se::bind::reportFileLine(kManualPath, kArmatureGetDisplayResult, kFunction);
        return false;
    }
    return true;
}

bool js_orvel_dragonbones_Armature_getSlots(se::State& s) {
    static const char* const kFunction = "js_orvel_dragonbones_Armature_getSlots";
    auto* cobj = receiver<dragonBones::Armature>(s);
    if (!cobj) return se::bind::invalidNative(kManualPath, kArmatureListNative, kFunction);
    // The array is a snapshot built per call; slots added or removed later do not show up in an
    // array script already holds.
    return listToArray(cobj->getSlots(), &s.rval(), kFunction, kConvertSlotsFailed);
}

bool js_orvel_dragonbones_Armature_getBones(se::State& s) {
    static const char* const kFunction = "js_orvel_dragonbones_Armature_getBones";
    auto* cobj = receiver<dragonBones::Armature>(s);
    if (!cobj) return se::bind::invalidNative(kManualPath, kArmatureListNative, kFunction);
    return listToArray(cobj->getBones(), &s.rval(), kFunction, kConvertBonesFailed);
}

// ---- OVArmatureCacheDisplay -----------------------------------------------

bool js_orvel_dragonbones_OVArmatureCacheDisplay_constructor(se::State& s) {
    static const char* const kFunction = "js_orvel_dragonbones_OVArmatureCacheDisplay_constructor";
    // The four arguments are converted without a count check: a missing one fails its conversion.
    const auto& args = s.args();
    std::string name, key, atlas;
    bool share = false;
    // Each step tests ok and the argument count before it indexes args, so a short call stops at
    // the first missing position. With two arguments, name and key are converted, the third step
    // sets ok to false and no display is created.
    bool ok = args.size() > 0 && seval_to_std_string(args[0], &name);
    ok = ok && args.size() > 1 && seval_to_std_string(args[1], &key);
    ok = ok && args.size() > 2 && seval_to_std_string(args[2], &atlas);
    ok = ok && args.size() > 3 && seval_to_boolean(args[3], &share);
    if (!ok) return se::bind::argumentError(kManualPath, kCacheDisplayArgs, kFunction);
    auto* display = new dragonBones::OVArmatureCacheDisplay(name, key, atlas, share);
    // The object comes from a plain new and is handed over with adopt, while
    // OVArmatureDisplay_create uses retain for what its create function returns. Swapping the two
    // modes would upset the ownership of the display.
    se::attachNative(s.thisObject(), display, se::NativeHold::adopt);
    return true;
}

bool js_orvel_dragonbones_OVArmatureCacheDisplay_setDBEventCallback(se::State& s) {
    static const char* const kFunction = "js_orvel_dragonbones_OVArmatureCacheDisplay_setDBEventCallback";
    auto* cobj = receiver<dragonBones::OVArmatureCacheDisplay>(s);
    if (!cobj) return se::bind::invalidNative(kManualPath, kCacheCallbackNative, kFunction);
    if (s.args().size() != 1) return se::bind::wrongArgCount(kManualPath, kCacheCallbackCount, s.args().size(), 1);
    // The cached display takes the same callable type as the live one, so script functions receive
    // their events in the same form from both.
    cobj->setDBEventCallback(makeEventCallable(s, s.args()[0]));
    return true;
}

// ---- Singletons ------------------------------------------------------------

// A destroyed singleton's script object must not outlive it: from now on it
// answers "Invalid Native Object".
bool js_orvel_dragonbones_OVFactory_destroyFactory(se::State& s) {
    if (!s.args().empty()) return se::bind::wrongArgCount(kManualPath, kDestroyFactoryCount, s.args().size(), 0);
    // The instance is asked for only when one exists, and both addresses are read before the
    // destruction because they cannot be obtained from the runtime afterwards.
    dragonBones::OVFactory* factory = dragonBones::OVFactory::isInit() ? dragonBones::OVFactory::getFactory() : nullptr;
    // The instance's clock goes with it.
    dragonBones::WorldClock* clock = dragonBones::OVFactory::getClock();
    // A refusal has logged its line; the objects stay as they are.
    if (!dragonBones::OVFactory::destroyFactory()) return true;
    // Only the addresses are used: the map forgets them.
    if (factory) se::NativePtrToObjectMap::detach(factory);
    // Reached only after a successful destruction. Detaching earlier would leave script with a
    // dead object when the runtime refuses and the factory lives on.
    if (clock) se::NativePtrToObjectMap::detach(clock);
    return true;
}

bool js_orvel_dragonbones_ArmatureCacheMgr_destroyInstance(se::State& s) {
    if (!s.args().empty()) return se::bind::wrongArgCount(kManualPath, kDestroyCacheMgrCount, s.args().size(), 0);
    // The link is cut before the instance goes, so at no point does a script object refer to a
    // destroyed manager.
    se::NativePtrToObjectMap::detach(dragonBones::ArmatureCacheMgr::getInstance());
    dragonBones::ArmatureCacheMgr::destroyInstance();
    return true;
}

bool register_all_dragonbones_manual(se::Object* /*global*/) {
    // Has to be in place before script gets hold of runtime objects, since one recycled without
    // the hook would keep its link. cleanupRuntime resets this callback to null, so every engine
    // start needs this call again.
    dragonBones::BaseObject::setObjectRecycleOrDestroyCallback(onObjectRecycled);
    se::ScriptEngine::getInstance()->addAfterCleanupHook(cleanupRuntime);
    se::ScriptEngine::getInstance()->clearException();
    return true;
}

// Delivery of window and application events to script, and the native custom-event
// listeners. One cached script object per event kind, released by a before-cleanup hook
// so no handle outlives its isolate. Main thread only; nothing here is locked.
#include "scripting/js-bindings/manual/EventDispatcher.h"

#include "scripting/js-bindings/jswrapper/v8/HandleScope.h"
#include "scripting/js-bindings/jswrapper/v8/Object.h"
#include "scripting/js-bindings/jswrapper/v8/ObjectHandle.h"
#include "scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "scripting/js-bindings/jswrapper/v8/Value.h"

#include <chrono>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orvel {

namespace {

struct ListenerNode {
    int id = 0;
    bool removed = false;  // set on removal, so a dispatch already under way skips it
    EventDispatcher::CustomEventListener listener;
};
using ListenerList = std::vector<std::shared_ptr<ListenerNode>>;

std::unordered_map<std::string, ListenerList> gListeners;
int gListenerIdCounter = 0;

se::ObjectHandle gKeyboardEventObj;
se::ObjectHandle gMouseEventObj;  // down, up, move and wheel share it
se::ObjectHandle gResizeEventObj;
// The global gameTick once found: held, so replacing the global does not let the
// cached function be collected. A non-function value found there is remembered
// as found, so it is not looked up again.
se::ObjectHandle gTickFunction;
bool gTickLookedUp = false;

constexpr const char* kKeyHandlers[] = {"onKeyDown", "onKeyUp", "onKeyDown"};                          // by action
constexpr const char* kMouseHandlers[] = {"onMouseDown", "onMouseUp", "onMouseMove", "onMouseWheel"};  // by type
constexpr int64_t kNanosecondsPerMicrosecond = 1000;

// The engine while it can run script, else null.
se::ScriptEngine* validEngine() {
    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    return engine->isValid() ? engine : nullptr;
}

// The cached object of one kind, made on first use.
se::Object* cachedObject(se::ObjectHandle* slot) {
    if (!*slot) *slot = se::ObjectHandle::adopt(se::Object::createPlainObject());
    return slot->get();
}

// jsb[name] into handler when it is a function, looked up anew at every event.
bool findHandler(se::ScriptEngine* engine, const char* name, se::Value* handler) {
    se::Object* global = engine->getGlobalObject();
    se::Value jsb;
    if (!global || !global->getProperty("jsb", &jsb) || !jsb.isObject()) return false;
    if (!jsb.toObject()->getProperty(name, handler)) return false;
    return handler->isObject() && handler->toObject()->isFunction();
}

void callWithObject(const se::Value& handler, se::Object* argument) {
    se::ValueArray args;
    args.emplace_back(argument);
    handler.toObject()->call(args, nullptr);
}

int64_t steadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

void EventDispatcher::init() { se::ScriptEngine::getInstance()->addBeforeCleanupHook(&EventDispatcher::destroy); }

void EventDispatcher::destroy() {
    gKeyboardEventObj.reset();
    gMouseEventObj.reset();
    gResizeEventObj.reset();
    gTickFunction.reset();
    gTickLookedUp = false;
}

void EventDispatcher::dispatchKeyboardEvent(const KeyboardEvent& keyboardEvent) {
    se::ScriptEngine* engine = validEngine();
    if (!engine) return;
    se::HandleScope scope;

    se::Object* eventObj = cachedObject(&gKeyboardEventObj);
    auto action = static_cast<size_t>(keyboardEvent.action);
    if (!eventObj || action >= sizeof(kKeyHandlers) / sizeof(kKeyHandlers[0])) return;
    se::Value handler;
    if (!findHandler(engine, kKeyHandlers[action], &handler)) return;

    eventObj->setProperty("altKey", se::Value(keyboardEvent.altKeyActive));
    eventObj->setProperty("ctrlKey", se::Value(keyboardEvent.ctrlKeyActive));
    eventObj->setProperty("metaKey", se::Value(keyboardEvent.metaKeyActive));
    eventObj->setProperty("shiftKey", se::Value(keyboardEvent.shiftKeyActive));
    eventObj->setProperty("repeat", se::Value(keyboardEvent.action == KeyboardEvent::Action::REPEAT));
    eventObj->setProperty("keyCode", se::Value(static_cast<int32_t>(keyboardEvent.key)));
    callWithObject(handler, eventObj);
}

void EventDispatcher::dispatchMouseEvent(const MouseEvent& mouseEvent) {
    se::ScriptEngine* engine = validEngine();
    if (!engine) return;
    se::HandleScope scope;

    se::Object* eventObj = cachedObject(&gMouseEventObj);
    auto type = static_cast<size_t>(mouseEvent.type);
    if (!eventObj || type >= sizeof(kMouseHandlers) / sizeof(kMouseHandlers[0])) return;

    // Properties the event does not set keep their values from earlier events.
    switch (mouseEvent.type) {
        case MouseEvent::Type::WHEEL:
            eventObj->setProperty("wheelDeltaX", se::Value(mouseEvent.x));
            eventObj->setProperty("wheelDeltaY", se::Value(mouseEvent.y));
            break;
        case MouseEvent::Type::DOWN:
        case MouseEvent::Type::UP:
            eventObj->setProperty("button", se::Value(mouseEvent.button));
            eventObj->setProperty("x", se::Value(mouseEvent.x));
            eventObj->setProperty("y", se::Value(mouseEvent.y));
            break;
        case MouseEvent::Type::MOVE:
            eventObj->setProperty("x", se::Value(mouseEvent.x));
            eventObj->setProperty("y", se::Value(mouseEvent.y));
            break;
    }

    se::Value handler;
    if (findHandler(engine, kMouseHandlers[type], &handler)) callWithObject(handler, eventObj);
}

void EventDispatcher::dispatchResizeEvent(int width, int height) {
    se::ScriptEngine* engine = validEngine();
    if (!engine) return;
    se::HandleScope scope;

    se::Object* eventObj = cachedObject(&gResizeEventObj);
    se::Value handler;
    if (!eventObj || !findHandler(engine, "onResize", &handler)) return;
    eventObj->setProperty("width", se::Value(static_cast<int32_t>(width)));
    eventObj->setProperty("height", se::Value(static_cast<int32_t>(height)));
    callWithObject(handler, eventObj);
}

void EventDispatcher::dispatchTickEvent(float) {
    se::ScriptEngine* engine = validEngine();
    if (!engine) return;
    se::HandleScope scope;

    if (!gTickLookedUp) {
        se::Object* global = engine->getGlobalObject();
        se::Value tick;
        if (global) global->getProperty("gameTick", &tick);
        gTickFunction.reset(tick.toObject());
        // Undefined is looked up again next time: the game may define it later.
        gTickLookedUp = !tick.isUndefined();
    }
    if (!gTickFunction || !gTickFunction->isFunction()) return;

    // Microsecond resolution, counted from the last engine start.
    int64_t micros = (steadyNanoseconds() - engine->getStartTime()) / kNanosecondsPerMicrosecond;
    se::ValueArray args;
    args.emplace_back(static_cast<double>(micros) * 0.001);
    gTickFunction->call(args, nullptr);
}

void EventDispatcher::dispatchOnPauseEvent() {
    dispatchCustomEvent(CustomEvent(EVENT_ON_PAUSE));
    dispatchNamedEventToScript("onPause");
}

void EventDispatcher::dispatchOnResumeEvent() {
    dispatchCustomEvent(CustomEvent(EVENT_ON_RESUME));
    dispatchNamedEventToScript("onResume");
}

void EventDispatcher::dispatchNamedEventToScript(const char* name) {
    se::ScriptEngine* engine = validEngine();
    if (!engine || !name) return;
    se::HandleScope scope;
    se::Value handler;
    if (findHandler(engine, name, &handler)) handler.toObject()->call(se::EmptyValueArray, nullptr);
}

int EventDispatcher::addCustomEventListener(const std::string& eventName, const CustomEventListener& listener) {
    // Wraps like the unsigned counter it stands for; a wrap to 0 still gives a usable id.
    gListenerIdCounter = static_cast<int>(static_cast<unsigned>(gListenerIdCounter) + 1u);
    int id = gListenerIdCounter == 0 ? 1 : gListenerIdCounter;
    auto node = std::make_shared<ListenerNode>();
    node->id = id;
    node->listener = listener;
    gListeners[eventName].push_back(std::move(node));
    return id;
}

void EventDispatcher::removeCustomEventListener(const std::string& eventName, int listenerID) {
    if (eventName.empty() || listenerID == 0) return;
    auto it = gListeners.find(eventName);
    if (it == gListeners.end()) return;
    ListenerList& list = it->second;
    for (auto node = list.begin(); node != list.end(); ++node) {
        if ((*node)->id != listenerID) continue;
        (*node)->removed = true;
        // A dispatch under way still holds the node, so a listener removing itself
        // finishes its call before it is destroyed.
        list.erase(node);
        if (list.empty()) gListeners.erase(it);
        return;
    }
}

void EventDispatcher::dispatchCustomEvent(const CustomEvent& event) {
    auto it = gListeners.find(event.name);
    if (it == gListeners.end()) return;
    // A snapshot: listeners may change the list (and the map) while they run.
    ListenerList snapshot = it->second;
    for (const std::shared_ptr<ListenerNode>& node : snapshot) {
        if (!node->removed && node->listener) node->listener(event);
    }
}

}  // namespace orvel

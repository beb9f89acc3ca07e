// orvel::EventDispatcher: window and application events to the game's script handlers
// (on its `jsb` object, and the global gameTick), and named notifications between
// native components (orvel::CustomEvent). Static functions, no instance. Main thread only.
#pragma once

#include "platform/RuntimeSeams.h"

#include <functional>
#include <string>

namespace orvel {

// A named native notification ("event_on_pause", "event_on_resume").
class CustomEvent {
public:
    CustomEvent() = default;
    explicit CustomEvent(std::string eventName) : name(std::move(eventName)) {}
    virtual ~CustomEvent() = default;

    std::string name;
};

class EventDispatcher {
public:
    // The records the window callbacks build.
    using KeyboardEvent = orvel::KeyboardEvent;
    using MouseEvent = orvel::MouseEvent;
    using CustomEventListener = std::function<void(const CustomEvent&)>;

    static constexpr const char* EVENT_ON_PAUSE = "event_on_pause";
    static constexpr const char* EVENT_ON_RESUME = "event_on_resume";

    EventDispatcher() = delete;

    // Adds a before-cleanup hook to the script engine that runs destroy, so every engine
    // generation gets fresh cached objects. Application constructor and every launch.
    static void init();
    // Unroots and releases the cached script objects and forgets the tick function.
    static void destroy();

    // To script: each does nothing while the script engine is not valid; a handler that
    // is missing or not a function is skipped.
    static void dispatchKeyboardEvent(const KeyboardEvent& keyboardEvent);
    static void dispatchMouseEvent(const MouseEvent& mouseEvent);
    static void dispatchResizeEvent(int width, int height);
    // Calls the global gameTick with the milliseconds since the engine started (dt unused).
    static void dispatchTickEvent(float dt);
    // "event_on_pause" to native listeners (whatever the engine's state), then onPause.
    static void dispatchOnPauseEvent();
    // "event_on_resume" to native listeners, then onResume.
    static void dispatchOnResumeEvent();
    // Calls jsb[name]() with no arguments when it is a function.
    static void dispatchNamedEventToScript(const char* name);

    // Native listeners, called in the order they were added. Registrations survive
    // script-engine restarts. A listener may add or remove listeners (itself included)
    // while it runs: one removed during a dispatch is not called after its removal, one
    // added during a dispatch is first called by the next dispatch.
    static int addCustomEventListener(const std::string& eventName, const CustomEventListener& listener);
    // Nothing for an empty name, an id of 0 or an unknown id.
    static void removeCustomEventListener(const std::string& eventName, int listenerID);
    static void dispatchCustomEvent(const CustomEvent& event);
};

}  // namespace orvel

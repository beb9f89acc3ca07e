// The calls the application, the window and the game delegate make into parts of the
// runtime that sit above the platform layer (script engine, event dispatcher, GL state
// cache, audio). The platform declares them as a table of functions that the app layer
// fills (app/RuntimeSeamTable.cpp) before the application object is made, so platform
// code includes none of their headers; a test observer can watch every call.
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace se {
class Object;
}

namespace orvel {

// Input records built by the window callbacks. The event dispatcher takes them as they
// are (EventDispatcher::KeyboardEvent and EventDispatcher::MouseEvent name these).
struct KeyboardEvent {
    enum class Action : uint8_t { PRESS = 0, RELEASE = 1, REPEAT = 2 };
    int32_t key = -1;  // browser-style key code, -1 for keys without one
    Action action = Action::PRESS;
    bool altKeyActive = false;
    bool ctrlKeyActive = false;
    bool metaKeyActive = false;
    bool shiftKeyActive = false;
};

struct MouseEvent {
    enum class Type : uint8_t { DOWN = 0, UP = 1, MOVE = 2, WHEEL = 3 };
    float x = 0.0f;  // window coordinates, or the wheel offsets for WHEEL
    float y = 0.0f;
    uint16_t button = 0;  // 0 left, 1 middle, 2 right
    Type type = Type::DOWN;
};

namespace seams {

// The runtime behind the seams, one entry per call below with the same parameters.
struct Table {
    void (*createScriptEngine)();
    void (*destroyScriptEngine)();
    void (*cleanupScriptEngine)();
    void (*addRegisterCallback)(bool (*callback)(se::Object* global));
    bool (*evalString)(const char* text);
    void (*pumpMessageLoop)();
    void (*setScriptKey)(const std::string& key);
    void (*initFileOperationDelegate)();
    void (*ignoreScriptExceptions)();
    void (*registerScriptModules)();
    bool (*startScriptEngine)();
    bool (*runScript)(const std::string& path);
    void (*addClassRegistryCleanupHook)();
    void (*initEventDispatcher)();
    void (*destroyEventDispatcher)();
    void (*dispatchKeyboardEvent)(const KeyboardEvent& event);
    void (*dispatchMouseEvent)(const MouseEvent& event);
    void (*dispatchResizeEvent)(int width, int height);
    void (*dispatchTickEvent)(float dt);
    void (*dispatchOnPauseEvent)();
    void (*dispatchOnResumeEvent)();
    void (*dispatchTextInput)(const char* type, const std::string& text);
    void (*resetGLState)();
    void (*setViewport)(int x, int y, int width, int height);
    void (*endAudioEngine)();
};

// Replaces the whole table. Until one is installed every call below is reported to the
// observer, logs once that no runtime is installed, and does nothing (returning false).
void install(const Table& table);

// --- Script engine (se::ScriptEngine) ---
void createScriptEngine();   // Application constructor: ScriptEngine::getInstance()
void destroyScriptEngine();  // Application destructor: ScriptEngine::destroyInstance()
void cleanupScriptEngine();  // every launch: ScriptEngine::cleanup()
// Every launch, before the delegate: ScriptEngine::addRegisterCallback(callback).
void addRegisterCallback(bool (*callback)(se::Object* global));
// ScriptEngine::evalString(text, -1, nullptr, nullptr); false while the engine is not running.
bool evalString(const char* text);
// Once per frame: ScriptEngine::pumpMessageLoop (finalizers of collected objects run there).
void pumpMessageLoop();

// --- The game delegate's launch, in its order ---
void setScriptKey(const std::string& key);  // jsb_set_xxtea_key; never logged
void initFileOperationDelegate();           // jsb_init_file_operation_delegate
void ignoreScriptExceptions();              // ScriptEngine::setExceptionCallback(no-op)
void registerScriptModules();               // jsb_register_script_modules
bool startScriptEngine();                   // ScriptEngine::start
// jsb_run_script(path) inside a handle scope; false when the engine is not running.
bool runScript(const std::string& path);
// ScriptEngine::addAfterCleanupHook(JSBClassType::destroy)
void addClassRegistryCleanupHook();

// --- Event dispatcher (EventDispatcher) ---
void initEventDispatcher();     // constructor and every launch: EventDispatcher::init
void destroyEventDispatcher();  // destructor: EventDispatcher::destroy
void dispatchKeyboardEvent(const KeyboardEvent& event);
void dispatchMouseEvent(const MouseEvent& event);
void dispatchResizeEvent(int width, int height);
void dispatchTickEvent(float dt);  // calls the script's gameTick
void dispatchOnPauseEvent();       // audio pauses, "event_on_pause", then onPause
void dispatchOnResumeEvent();      // audio resumes, "event_on_resume", then onResume
// The input box's notifications ("input", "complete") to jsb.onTextInput(type, text).
void dispatchTextInput(const char* type, const std::string& text);

// --- GL state cache (glstate) ---
void resetGLState();                                    // every launch: glstate::reset
void setViewport(int x, int y, int width, int height);  // glstate::viewport

// --- Audio ---
void endAudioEngine();  // application destructor: AudioEngine::end

// The restart flag needs no seam: the script global __restartVM calls
// Application::restartVM, and close calls Application::close.

namespace testing {
// Sees every seam call, just before the real one: its name and a short text of its
// arguments (never the script key). Set in code by tests and test builds only; an empty
// function removes it.
using Observer = std::function<void(const char* call, const std::string& detail)>;
void setObserver(Observer observer);
}  // namespace testing

}  // namespace seams
}  // namespace orvel

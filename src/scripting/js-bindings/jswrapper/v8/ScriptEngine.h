// se::ScriptEngine: the one script engine of the process (V8 platform, isolate
// and context, the global object, module register callbacks and lifecycle
// hooks). Main thread only: evalString refuses every other thread.
// The run loop drives it: start, pumpMessageLoop once per frame, cleanup, and
// start again for a restart.
#pragma once

#include "scripting/js-bindings/jswrapper/v8/V8Forward.h"
#include "scripting/js-bindings/jswrapper/v8/Value.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace se {

class Class;
class Object;

class ScriptEngine {
public:
    // How scripts are read; every script text reaches the engine through it.
    struct FileOperationDelegate {
        std::function<void(const std::string&, const std::function<void(const uint8_t*, size_t)>&)> onGetDataFromFile;
        std::function<std::string(const std::string&)> onGetStringFromFile;
        std::function<bool(const std::string&)> onCheckFileExist;
        std::function<std::string(const std::string&)> onGetFullPath;

        bool isValid() const { return onGetDataFromFile && onGetStringFromFile && onCheckFileExist && onGetFullPath; }
    };
    using RegisterCallback = std::function<bool(Object*)>;
    using Hook = std::function<void()>;
    using ExceptionCallback = std::function<void(const char* location, const char* message, const char* stack)>;

    // Main thread only. The engine may be destroyed and made again; V8 itself is
    // initialised by the first engine and disposed at process exit.
    static ScriptEngine* getInstance();
    static void destroyInstance();

    // Initialises V8 (isolate, context, global object) and runs the register
    // callbacks; false when init fails or a callback fails. A running engine is
    // cleaned up first.
    bool start();
    // Tears everything down (hooks, objects, classes, context, isolate); nothing
    // when the engine is not valid.
    void cleanup();

    // A negative length runs to the terminator; a null file name is "(no filename)".
    bool evalString(const char* script, int32_t length = -1, Value* ret = nullptr, const char* fileName = nullptr);
    bool runScript(const std::string& path, Value* ret = nullptr);
    void garbageCollect();
    // Stops the script that called the native running now: nothing of that call's
    // script goes on, and it cannot catch it (a finally block does not run either). The
    // call's caller sees it fail; the stop ends once the outermost call into script has
    // returned (promise reactions included), and later calls run as before. Only from a
    // native that script called.
    void stopCallingScript();
    // Runs the platform's queued tasks until none is left; V8's second-pass
    // weak callbacks (the finalizers) arrive this way. Once per frame.
    void pumpMessageLoop();

    void addRegisterCallback(const RegisterCallback& cb) { _registerCallbackArray.push_back(cb); }
    void addBeforeInitHook(const Hook& hook) { _beforeInitHookArray.push_back(hook); }
    void addAfterInitHook(const Hook& hook) { _afterInitHookArray.push_back(hook); }
    void addBeforeCleanupHook(const Hook& hook) { _beforeCleanupHookArray.push_back(hook); }
    void addAfterCleanupHook(const Hook& hook) { _afterCleanupHookArray.push_back(hook); }

    void setExceptionCallback(const ExceptionCallback& cb) { _exceptionCallback = cb; }
    void setFileOperationDelegate(const FileOperationDelegate& delegate) { _fileOperationDelegate = delegate; }
    const FileOperationDelegate& getFileOperationDelegate() const { return _fileOperationDelegate; }

    Object* getGlobalObject() const { return _globalObj; }
    // Empty when there is no context.
    v8::Local<v8::Context> getContext() const;
    v8::Isolate* getIsolate() const { return _isolate; }
    bool isValid() const { return _isValid; }
    bool isInCleanup() const { return _isInCleanup; }
    bool isGarbageCollecting() const { return _isGarbageCollecting; }
    void _setGarbageCollecting(bool collecting) { _isGarbageCollecting = collecting; }
    // Nothing is pending between calls in this engine: an empty operation.
    void clearException() {}
    // Steady-clock nanoseconds at the last start; the script tick counts from it.
    int64_t getStartTime() const { return _startTime; }

    static std::string stackTraceToString(v8::Local<v8::StackTrace> stack);
    // Finalizer of the "__PrivateData" holder class (given the holder's record).
    static void privateDataFinalize(void* nativeObj);

private:
    ScriptEngine();
    ~ScriptEngine();
    ScriptEngine(const ScriptEngine&) = delete;
    ScriptEngine& operator=(const ScriptEngine&) = delete;

    bool init();
    static void runHooks(std::vector<Hook>* hooks);
    static void onFatalErrorCallback(const char* location, const char* message);
    static void onOOMErrorCallback(const char* location, bool isHeapOom);
    static void onMessageCallback(v8::Local<v8::Message> message, v8::Local<v8::Value> data);

    int64_t _startTime = 0;
    std::vector<RegisterCallback> _registerCallbackArray;
    std::vector<Hook> _beforeInitHookArray;
    std::vector<Hook> _afterInitHookArray;
    std::vector<Hook> _beforeCleanupHookArray;
    std::vector<Hook> _afterCleanupHookArray;
    v8::Global<v8::Context>* _context = nullptr;
    v8::Platform* _platform = nullptr;  // the process's V8 platform (see ScriptEngine.cpp)
    v8::Isolate* _isolate = nullptr;
    Object* _globalObj = nullptr;
    Value _gcFuncValue;
    Object* _gcFunc = nullptr;
    FileOperationDelegate _fileOperationDelegate;
    ExceptionCallback _exceptionCallback;
    std::thread::id _engineThreadId;
    bool _isValid = false;
    bool _isGarbageCollecting = false;
    bool _isInCleanup = false;
    bool _isErrorHandleWorking = false;
};

}  // namespace se

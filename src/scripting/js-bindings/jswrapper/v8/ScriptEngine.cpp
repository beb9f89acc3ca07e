// Engine lifecycle over V8: init/start/cleanup, script evaluation, error
// reporting with location and stack, garbage collection and the console
// replacements. Main thread only.
#include "scripting/js-bindings/jswrapper/v8/ScriptEngine.h"

#include "base/Log.h"
#include "base/MainThread.h"
#include "scripting/js-bindings/jswrapper/v8/Binding.h"
#include "scripting/js-bindings/jswrapper/v8/Class.h"
#include "scripting/js-bindings/jswrapper/v8/NativePtrToObjectMap.h"
#include "scripting/js-bindings/jswrapper/v8/NonRefNativePtrMap.h"
#include "scripting/js-bindings/jswrapper/v8/Object.h"
#include "scripting/js-bindings/jswrapper/v8/ObjectHandle.h"
#include "scripting/js-bindings/jswrapper/v8/PrivateData.h"
#include "scripting/js-bindings/jswrapper/v8/ScriptCallback.h"
#include "scripting/js-bindings/jswrapper/v8/Utils.h"

#include <libplatform/libplatform.h>
#include <v8.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace se {

namespace {

// Log lines of the engine; the numbers are part of the texts.
constexpr const char* kLogGlobalLog = "D/jswrapper (62): JS: %s\n";
constexpr const char* kLogConsoleOne = "D/jswrapper (132): JS: %s%s\n";
constexpr const char* kLogConsoleFormatted = "D/jswrapper (151): JS: %s%s\n";
constexpr const char* kLogFatal = "E/jswrapper (221): %s\n";
constexpr const char* kLogOom = "E/jswrapper (240): %s\n";
constexpr const char* kLogError = "E/jswrapper (274): ERROR: %s\n";
constexpr const char* kLogErrorHandlerFailed = "E/jswrapper (300): ERROR: __errorHandler has exception\n";
constexpr const char* kLogInitializing = "D/jswrapper (380): Initializing V8, version: %s\n";
constexpr const char* kLogCleanupBegin = "D/jswrapper (473): ScriptEngine::cleanup begin ...\n";
constexpr const char* kLogCleanupEnd = "D/jswrapper (534): ScriptEngine::cleanup end ...\n";
constexpr const char* kLogGcBegin = "D/jswrapper (613): GC begin ..., (js->native map) size: %d, all objects: %d\n";
constexpr const char* kLogGcEnd = "D/jswrapper (631): GC end ..., (js->native map) size: %d, all objects: %d\n";
constexpr const char* kLogEvalCaught = "E/jswrapper (712): ScriptEngine::evalString catch exception:\n";
constexpr const char* kLogEvalFailed = "E/jswrapper (719): ScriptEngine::evalString script %s, failed!\n";
constexpr const char* kLogRunScriptEmpty = "E/jswrapper (756): ScriptEngine::runScript script %s, buffer is empty!\n";

// V8 puts its collect function on the global object under this name. init looks up the same name
// to fill _gcFunc, so the two must change together.
constexpr const char* kFlags = " --expose-gc-as=__jsb_gc__";
constexpr int kMaxStackFrames = 20;
constexpr int kStackTraceOptions = 15;  // line number, column, script name, function name
constexpr const char* kNoFileName = "(no filename)";
constexpr const char* kQuickScripts = "/temp/quick-scripts/";
constexpr const char* kEnginePath = "scripting/js-bindings/jswrapper/v8/ScriptEngine";

// A plain pointer on purpose of lifetime: it has no destructor, so ~V8Process can still read it
// during static destruction to see whether an engine is left.
ScriptEngine* gInstance = nullptr;

// V8 can be initialised once per process and never again after its disposal, so the
// platform and V8 itself outlive any one engine: set up by the first engine, disposed
// at process exit when no engine is left. Engines may then come and go (an
// application per test, or a restart that destroys the engine).
struct V8Process {
    v8::Platform* platform = nullptr;
    ~V8Process() {
        // An engine that still exists at exit may hold an isolate, and V8 must not be disposed
        // under a live isolate. In that case V8 and the platform are left to the end of the
        // process.
        if (!platform || gInstance) return;
        // V8 goes first, because it may use the platform until it is disposed; only then is the
        // platform detached and deleted.
        v8::V8::Dispose();
        v8::V8::DisposePlatform();
        delete platform;
        platform = nullptr;
    }
};

v8::Platform* processPlatform() {
    // Function-local, so it is built by the first engine and its destructor runs at process exit.
    // Later engines find the platform set and skip the whole block.
    static V8Process process;
    if (!process.platform) {
        // A thread count of 0 lets V8 choose the number of worker threads. release() hands the
        // platform to V8Process, which deletes it.
        process.platform = v8::platform::NewDefaultPlatform(0, v8::platform::IdleTaskSupport::kDisabled,
                                                            v8::platform::InProcessStackDumping::kDisabled, nullptr)
                               .release();
        v8::V8::InitializePlatform(process.platform);
        // V8 reads its flags while it initialises, so they have to be set before Initialize, and
        // the platform has to be in place before both.
        std::string flags(kFlags);
        if (!flags.empty()) v8::V8::SetFlagsFromString(flags.c_str(), flags.size());
        v8::V8::Initialize();
    }
    return process.platform;
}

// The console functions replaced at init, saved to be called after our output.
enum ConsoleSlot {
    kConsoleLog,
    kConsoleDebug,
    kConsoleInfo,
    kConsoleWarn,
    kConsoleError,
    kConsoleAssert,
    // Must stay last: it is the number of slots and sizes the four tables indexed by ConsoleSlot
    // (saved functions, names, prefixes and callbacks).
    kConsoleCount
};
Value gConsoleFunctions[kConsoleCount];
// In ConsoleSlot order, like the prefixes below and kConsoleCallbacks. A new slot needs an entry
// at the same index in each of them, or a function would be saved and replaced under another one's
// name.
constexpr const char* kConsoleNames[kConsoleCount] = {"log", "debug", "info", "warn", "error", "assert"};
constexpr const char* kConsolePrefixes[kConsoleCount] = {
    "", "[DEBUG]: ", "[INFO]: ", "[WARN]: ", "[ERROR]: ", "[ASSERT]: "};

// An empty handle gives an empty string, and so does a value whose conversion fails, where *text
// is null. The length is passed along, so text with embedded zeros is not cut.
std::string toUtf8(v8::Isolate* isolate, v8::Local<v8::Value> value) {
    if (value.IsEmpty()) return std::string();
    v8::String::Utf8Value text(isolate, value);
    return *text ? std::string(*text, static_cast<size_t>(text.length())) : std::string();
}

// Formats the arguments from index msgIndex on and writes one debug line.
void consoleFormatLog(const char* prefix, const ValueArray& args, size_t msgIndex) {
    size_t count = args.size();
    // Just one argument is left to print, so there is nothing to substitute and it goes out as it
    // is, percent signs included.
    if (count == msgIndex + 1) {
        orvel::printDebugLog(kLogConsoleOne, prefix, args[msgIndex].toStringForce().c_str());
        return;
    }
    // Covers console.log() without arguments and console.assert(false) without a message: nothing
    // is printed, and args[msgIndex] below is not read out of range.
    if (count < 2) return;
    std::string msg = args[msgIndex].toStringForce();
    for (size_t i = msgIndex + 1; i < count; ++i) {
        std::string arg = args[i].toStringForce();
        // The text is searched again for each argument, and its first '%' decides. "%s: %d" with
        // "hp" and 3 becomes "hp: %d", then "hp: 3". When that '%' is missing, last in the text or
        // not followed by d, s or f, the argument is appended after a space: "hp" with 3 gives "hp
        // 3".
        size_t pos = msg.find('%');
        if (pos != std::string::npos && pos + 1 < msg.size() &&
            (msg[pos + 1] == 'd' || msg[pos + 1] == 's' || msg[pos + 1] == 'f')) {
            msg.replace(pos, 2, arg);
        } else {
            msg += " " + arg;
        }
    }
    orvel::printDebugLog(kLogConsoleFormatted, prefix, msg.c_str());
}

// The slot is a template parameter because a script callback carries no data of its own: each
// instantiation knows its prefix and its saved function at compile time.
template <int Slot>
bool consoleBody(State& s) {
    const ValueArray& args = s.args();
    consoleFormatLog(kConsolePrefixes[Slot], args, 0);
    Value& saved = gConsoleFunctions[Slot];
    // Passes the call on to the console function that init saved, with the same arguments and
    // `this`, so V8's own console still sees it.
    if (saved.isObject() && saved.toObject()->isFunction()) saved.toObject()->call(args, s.thisObject());
    return true;
}

bool consoleAssertBody(State& s) {
    const ValueArray& args = s.args();
    // Only a boolean false counts as a failed assertion. Values that are merely falsy, such as 0
    // or undefined, return here without output, and the saved function is not called either.
    if (args.empty() || !args[0].isBoolean() || args[0].toBoolean()) return true;
    // Index 1 skips the condition, so the message starts at the second argument.
    consoleFormatLog(kConsolePrefixes[kConsoleAssert], args, 1);
    Value& saved = gConsoleFunctions[kConsoleAssert];
    if (saved.isObject() && saved.toObject()->isFunction()) saved.toObject()->call(args, s.thisObject());
    return true;
}

bool globalLogBody(State& s) {
    const ValueArray& args = s.args();
    // Takes a single string: a first argument of another type prints nothing, and further
    // arguments are ignored.
    if (!args.empty() && args[0].isString()) orvel::printDebugLog(kLogGlobalLog, args[0].toString().c_str());
    return true;
}

bool globalForceGCBody(State&) {
    ScriptEngine::getInstance()->garbageCollect();
    return true;
}

// The bodies above never fail, so these lines are never printed.
constexpr bind::Site kSiteConsoleLog{"JSB_console_log", kEnginePath, 0};
constexpr bind::Site kSiteConsoleDebug{"JSB_console_debug", kEnginePath, 0};
constexpr bind::Site kSiteConsoleInfo{"JSB_console_info", kEnginePath, 0};
constexpr bind::Site kSiteConsoleWarn{"JSB_console_warn", kEnginePath, 0};
constexpr bind::Site kSiteConsoleError{"JSB_console_error", kEnginePath, 0};
constexpr bind::Site kSiteConsoleAssert{"JSB_console_assert", kEnginePath, 0};
constexpr bind::Site kSiteGlobalLog{"JSB_global_log", kEnginePath, 0};
constexpr bind::Site kSiteGlobalForceGC{"JSB_global_forceGC", kEnginePath, 0};

// Indexed by ConsoleSlot in init, so the order must follow the enum. Assert has its own body
// because its first argument is a condition and not text.
constexpr FunctionCallback kConsoleCallbacks[kConsoleCount] = {
    bind::function<consoleBody<kConsoleLog>, &kSiteConsoleLog>,
    bind::function<consoleBody<kConsoleDebug>, &kSiteConsoleDebug>,
    bind::function<consoleBody<kConsoleInfo>, &kSiteConsoleInfo>,
    bind::function<consoleBody<kConsoleWarn>, &kSiteConsoleWarn>,
    bind::function<consoleBody<kConsoleError>, &kSiteConsoleError>,
    bind::function<consoleAssertBody, &kSiteConsoleAssert>,
};

int64_t steadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Decided before each collection, minor ones too: a listener's owner lives while its
// native is held elsewhere (ScriptCallback::setListener).
void onGcPrologue(v8::Isolate* /*isolate*/, v8::GCType /*type*/, v8::GCCallbackFlags /*flags*/) {
    ScriptCallback::holdListenerOwners();
}

// A stop asked for (stopCallingScript) and not yet over.
bool gStopping = false;

// The outermost call into script has returned, its promise reactions included: the
// stopped script has unwound, and the stop ends here. V8 clears a stop that unwound a
// script the call ran, but may ask again for one that unwound a reaction: every later
// call (the clean-up's collections, a relaunch's frames) would fail.
void onCallCompleted(v8::Isolate* isolate) {
    // The callback runs after every outermost call, so the flag keeps it from cancelling a
    // termination that stopCallingScript did not ask for.
    if (!gStopping) return;
    gStopping = false;
    isolate->CancelTerminateExecution();
}

}  // namespace

ScriptEngine* ScriptEngine::getInstance() {
    ORVEL_ASSERT_MAIN_THREAD("ScriptEngine::getInstance");
    // Creating the engine only sets up the process's V8 platform. There is no isolate or context
    // until start has run.
    if (!gInstance) gInstance = new ScriptEngine();
    return gInstance;
}

void ScriptEngine::destroyInstance() {
    ORVEL_ASSERT_MAIN_THREAD("ScriptEngine::destroyInstance");
    delete gInstance;
    // Cleared after the delete, because the destructor runs cleanup: hooks and finalizers that
    // call getInstance meanwhile still get this engine and do not create a second one.
    gInstance = nullptr;
}

ScriptEngine::ScriptEngine() { _platform = processPlatform(); }

ScriptEngine::~ScriptEngine() {
    cleanup();
    _platform = nullptr;  // the process's, disposed at exit
}

void ScriptEngine::runHooks(std::vector<Hook>* hooks) {
    // By index: a hook may add hooks to the list it runs from.
    for (size_t i = 0; i < hooks->size(); ++i) {
        // A copy, since a hook that adds to the same list may make the vector reallocate, which
        // would destroy the function object while it runs.
        Hook hook = (*hooks)[i];
        if (hook) hook();
    }
    // Hooks are one-shot: whoever needs one for the next start or cleanup has to add it again.
    // Those added while the list ran have run too, because the loop reads the size anew each time.
    hooks->clear();
}

bool ScriptEngine::init() {
    // Does nothing on a first start. On a running engine it also empties the register callbacks,
    // so those for a restart must be added after the cleanup, for example from an after-cleanup,
    // before-init or after-init hook.
    cleanup();
    orvel::printDebugLog(kLogInitializing, v8::V8::GetVersion());
    // evalString compares with this, so the thread that starts the engine is the one that may run
    // script.
    _engineThreadId = std::this_thread::get_id();
    runHooks(&_beforeInitHookArray);

    v8::Isolate::CreateParams params;
    // Shared: array-buffer memory that native views still hold outlives the
    // isolate, and its allocator must outlive it too.
    params.array_buffer_allocator_shared.reset(v8::ArrayBuffer::Allocator::NewDefaultAllocator());
    _isolate = v8::Isolate::New(params);
    // The isolate and the context stay entered for the engine's whole life, so native code can use
    // them without scopes for either. cleanup leaves them in reverse order.
    _isolate->Enter();
    v8::HandleScope scope(_isolate);

    _isolate->SetCaptureStackTraceForUncaughtExceptions(
        true, kMaxStackFrames, static_cast<v8::StackTrace::StackTraceOptions>(kStackTraceOptions));
    _isolate->SetFatalErrorHandler(onFatalErrorCallback);
    _isolate->SetOOMErrorHandler(onOOMErrorCallback);
    _isolate->AddMessageListener(onMessageCallback);
    _isolate->AddGCPrologueCallback(onGcPrologue);
    _isolate->AddCallCompletedCallback(onCallCompleted);
    // The flag is global to the process, so a stop that was still open when an earlier isolate
    // went away must not carry over into this one.
    gStopping = false;

    v8::Local<v8::Context> context = v8::Context::New(_isolate);
    // The local handle ends with this function's scope; the global one keeps the context until
    // cleanup resets it.
    _context = new v8::Global<v8::Context>(_isolate, context);
    context->Enter();

    // The maps and the isolate pointers of Object and Class are set up before the first object is
    // wrapped below.
    NativePtrToObjectMap::init();
    NonRefNativePtrMap::init();
    Object::setup();
    Class::setIsolate(_isolate);
    Object::setIsolate(_isolate);

    // The engine's own reference, dropped by cleanup. Rooting keeps the wrapper's script object
    // from being collected while the engine runs.
    _globalObj = Object::wrapJsObject(nullptr, context->Global());
    _globalObj->root();
    _globalObj->setProperty("window", Value(_globalObj));

    Value consoleVal;
    if (_globalObj->getProperty("console", &consoleVal) && consoleVal.isObject()) {
        Object* console = consoleVal.toObject();
        for (int i = 0; i < kConsoleCount; ++i) {
            // The old function must be read before it is replaced. The other way round the slot
            // would hold our own callback, which would then call itself without end.
            console->getProperty(kConsoleNames[i], &gConsoleFunctions[i]);
            console->defineFunction(kConsoleNames[i], kConsoleCallbacks[i]);
        }
    }

    _globalObj->setProperty("scriptEngineType", Value("V8"));
    _globalObj->defineFunction("log", bind::function<globalLogBody, &kSiteGlobalLog>);
    _globalObj->defineFunction("forceGC", bind::function<globalForceGCBody, &kSiteGlobalForceGC>);

    _globalObj->getProperty("__jsb_gc__", &_gcFuncValue);
    // _gcFunc is a borrowed pointer to the object in _gcFuncValue, so the two are set together
    // here and cleared together in cleanup. Null makes garbageCollect use the isolate's own
    // notifications.
    _gcFunc = _gcFuncValue.isObject() && _gcFuncValue.toObject()->isFunction() ? _gcFuncValue.toObject() : nullptr;

    // Created without a constructor or a parent prototype: script does not make these objects,
    // native code does. The finalizer and the prototype setting are given before install.
    Class* privateDataClass = Class::create("__PrivateData", _globalObj, nullptr, nullptr);
    if (privateDataClass) {
        privateDataClass->defineFinalizeFunction(privateDataFinalize);
        privateDataClass->setCreateProto(false);
        privateDataClass->install();
    }
    internal::setPrivateDataClass(privateDataClass);

    // Set before the after-init hooks, so that they can already evaluate script, which evalString
    // refuses on an engine that is not valid.
    _isValid = true;
    runHooks(&_afterInitHookArray);
    return _isValid;
}

bool ScriptEngine::start() {
    ORVEL_ASSERT_MAIN_THREAD("ScriptEngine::start");
    if (!init()) return false;
    // The scope in init has closed by now, and the register callbacks create local handles.
    v8::HandleScope scope(_isolate);
    _startTime = steadyNanoseconds();
    // Stays false when no callback is registered, so start then reports false although init
    // succeeded.
    bool ok = false;
    for (size_t i = 0; i < _registerCallbackArray.size(); ++i) {
        RegisterCallback cb = _registerCallbackArray[i];
        ok = cb && cb(_globalObj);
        // The first callback that is empty or fails ends the registration; the later ones do not
        // run, but the list is emptied all the same.
        if (!ok) break;
    }
    _registerCallbackArray.clear();
    return ok;
}

void ScriptEngine::cleanup() {
    ORVEL_ASSERT_MAIN_THREAD("ScriptEngine::cleanup");
    // Makes a repeated cleanup harmless, such as destroyInstance after an explicit cleanup, and
    // lets init call it without a check.
    if (!_isValid) return;
    orvel::printDebugLog("%s", kLogCleanupBegin);
    _isInCleanup = true;
    {
        // The block closes this scope before the isolate is disposed below; a handle scope must
        // not outlive its isolate.
        v8::HandleScope scope(_isolate);
        // The engine is still whole and valid here, so these hooks may run script and use their
        // objects.
        runHooks(&_beforeCleanupHookArray);
        // What native code still keeps goes now, while the objects can let go.
        ScriptCallback::releaseAll();
        ObjectHandle::releaseAll();

        _globalObj->decRef();
        _globalObj = nullptr;

        // Let queued second passes finalize normally while the context exists.
        pumpMessageLoop();
        Object::cleanup();
        Class::cleanup();
        internal::setPrivateDataClass(nullptr);
        // Object::cleanup has released the handle of the collect function, so this call takes the
        // notification branch of garbageCollect.
        garbageCollect();

        for (Value& saved : gConsoleFunctions) saved.setUndefined();

        v8::Local<v8::Context> context = _context->Get(_isolate);
        context->Exit();
        _context->Reset();
        delete _context;
        _context = nullptr;
    }
    _isolate->Exit();
    _isolate->Dispose();
    _isolate = nullptr;
    // No second pass can run any more: drop what the pending ones held.
    ObjectWrap::releasePendingFinalizers();
    // From here on evalString and cleanup return at once. The after-cleanup hooks below therefore
    // find no isolate and no context, while isInCleanup still says true.
    _isValid = false;

    _registerCallbackArray.clear();
    runHooks(&_afterCleanupHookArray);

    _isInCleanup = false;
    // Destroyed only after the last finalizers and the after-cleanup hooks, which may still look
    // up native objects.
    NativePtrToObjectMap::destroy();
    NonRefNativePtrMap::destroy();
    _gcFuncValue.setUndefined();
    _gcFunc = nullptr;
    orvel::printDebugLog("%s", kLogCleanupEnd);
}

v8::Local<v8::Context> ScriptEngine::getContext() const {
    if (!_context || _context->IsEmpty()) return v8::Local<v8::Context>();
    return _context->Get(_isolate);
}

bool ScriptEngine::evalString(const char* script, int32_t length, Value* ret, const char* fileName) {
    if (std::this_thread::get_id() != _engineThreadId) return false;
    if (!_isValid || !script) return false;
    // A length is an upper bound: the script ends at the first zero byte if that comes earlier.
    // With 10 for "a=1" three characters are compiled.
    size_t scriptLength = length < 0 ? strlen(script) : strnlen(script, static_cast<size_t>(length));

    std::string name = fileName ? fileName : kNoFileName;
    // Shortens the name to what follows the marker: "/proj/temp/quick-scripts/assets/a.js" has it
    // at 5, and 5 + 20 leaves "assets/a.js". The short name becomes the script's origin, so it
    // also shows up in stacks and error locations.
    size_t cut = name.find(kQuickScripts);
    if (cut != std::string::npos) name = name.substr(cut + strlen(kQuickScripts));

    v8::HandleScope scope(_isolate);
    v8::Local<v8::Context> context = _context->Get(_isolate);
    v8::Local<v8::String> source;
    v8::Local<v8::String> originName;
    if (!internal::newString(_isolate, script, scriptLength).ToLocal(&source) ||
        !internal::newString(_isolate, name).ToLocal(&originName)) {
        return false;
    }
    v8::ScriptOrigin origin(_isolate, originName);
    v8::Local<v8::Script> compiled;
    // Compiling happens before the TryCatch below exists, so a syntax error is not caught by this
    // function: it adds the line with the script's name and gives up.
    if (!v8::Script::Compile(context, source, &origin).ToLocal(&compiled)) {
        orvel::printErrorLog(kLogEvalFailed, name.c_str());
        return false;
    }

    bool success = false;
    v8::TryCatch tryCatch(_isolate);
    v8::Local<v8::Value> result;
    if (compiled->Run(context).ToLocal(&result)) {
        success = true;
        // An undefined result leaves *ret as the caller had it, so a caller that reuses a Value
        // should reset it first.
        if (ret && !result->IsUndefined()) internal::jsToSeValue(_isolate, result, ret);
    }
    if (tryCatch.HasCaught()) {
        orvel::printErrorLog("%s", kLogEvalCaught);
        v8::Local<v8::Message> message = tryCatch.Message();
        // A TryCatch that is not verbose keeps the exception from the message listener, so the
        // report is made by hand. It then takes the same path as an uncaught error: log, exception
        // callback and __errorHandler.
        if (!message.IsEmpty()) onMessageCallback(message, tryCatch.Exception());
    }
    if (!success) orvel::printErrorLog(kLogEvalFailed, name.c_str());
    return success;
}

bool ScriptEngine::runScript(const std::string& path, Value* ret) {
    std::string text;
    if (_fileOperationDelegate.onGetStringFromFile) text = _fileOperationDelegate.onGetStringFromFile(path);
    // A missing delegate, an unreadable file and an empty file all end here, because each gives an
    // empty text.
    if (text.empty()) {
        orvel::printErrorLog(kLogRunScriptEmpty, path.c_str());
        return false;
    }
    // evalString takes an int32_t length, and a larger size would turn negative in the cast, which
    // there means "up to the terminator".
    if (text.size() > static_cast<size_t>(INT32_MAX)) return false;
    return evalString(text.c_str(), static_cast<int32_t>(text.size()), ret, path.c_str());
}

void ScriptEngine::garbageCollect() {
    if (!_isolate) return;
    orvel::printDebugLog(kLogGcBegin, static_cast<int>(NativePtrToObjectMap::size()), Object::getAliveObjectCount());
    // After Object::cleanup the function's handle is gone: collect directly then.
    if (_gcFunc && !_gcFunc->_getWrap().isReleased()) {
        _gcFunc->call(EmptyValueArray, nullptr);
    } else {
        _isolate->ContextDisposedNotification(true);
        // The deadline is an absolute time on the platform's clock, in seconds: V8 gets up to one
        // second of idle work before the low-memory notification asks for a full collection.
        _isolate->IdleNotificationDeadline(_platform->MonotonicallyIncreasingTime() + 1.0);
        _isolate->LowMemoryNotification();
    }
    // Finalizers of collected objects may be queued as platform tasks.
    pumpMessageLoop();
    orvel::printDebugLog(kLogGcEnd, static_cast<int>(NativePtrToObjectMap::size()), Object::getAliveObjectCount());
}

void ScriptEngine::stopCallingScript() {
    if (!_isolate || !_isValid) return;
    // V8 unwinds every script frame, uncatchably; the request ends once the outermost
    // call has returned (onCallCompleted). V8 acts on it at its next check, which
    // straight-line script after the call may not reach before it calls again: a nested
    // run checks at once, and the stop it meets goes on unwinding the calling script as
    // the native returns.
    gStopping = true;
    _isolate->TerminateExecution();
    v8::HandleScope scope(_isolate);
    v8::Local<v8::Context> context = _context->Get(_isolate);
    v8::TryCatch tryCatch(_isolate);
    v8::Local<v8::String> source;
    v8::Local<v8::Script> check;
    v8::Local<v8::Value> ignored;
    // The check is nested in the call that led to this native, so its end is not the end of the
    // outermost call, and onCallCompleted does not lift the stop too early.
    if (internal::newString(_isolate, "0", 1).ToLocal(&source) &&
        v8::Script::Compile(context, source).ToLocal(&check) && check->Run(context).ToLocal(&ignored)) {
        return;  // the check ran without meeting the stop: V8 still acts on it at its next one
    }
}

void ScriptEngine::pumpMessageLoop() {
    if (!_isolate || !_platform) return;
    // Each call runs at most one task and gives false when none is ready. Tasks queued by a task
    // are therefore run in the same pass, and the loop does not wait for delayed ones.
    while (v8::platform::PumpMessageLoop(_platform, _isolate, v8::platform::MessageLoopBehavior::kDoNotWait)) {}
}

std::string ScriptEngine::stackTraceToString(v8::Local<v8::StackTrace> stack) {
    std::string text;
    if (stack.IsEmpty()) return text;
    v8::Isolate* isolate = v8::Isolate::GetCurrent();
    for (int i = 0, n = stack->GetFrameCount(); i < n; ++i) {
        v8::Local<v8::StackFrame> frame = stack->GetFrame(isolate, static_cast<uint32_t>(i));
        std::string functionName = toUtf8(isolate, frame->GetFunctionName());
        std::string scriptName = toUtf8(isolate, frame->GetScriptName());
        if (i > 0) text += "\n";
        text += "[" + std::to_string(i) + "]" + (functionName.empty() ? "anonymous" : functionName) + "@" +
                (scriptName.empty() ? kNoFileName : scriptName) + ":" + std::to_string(frame->GetLineNumber());
    }
    return text;
}

void ScriptEngine::privateDataFinalize(void* nativeObj) {
    auto* record = static_cast<PrivateData*>(nativeObj);
    if (!record) return;
    // The record is read up to the last step, so it is freed last: first the object layer hears
    // that the native pointer's script object is gone, then the record's reference to its
    // se::Object is dropped.
    Object::onWeakCollected(record->data);
    if (record->seObj) record->seObj->decRef();
    free(record);
}

void ScriptEngine::onFatalErrorCallback(const char* location, const char* message) {
    std::string text =
        std::string("[FATAL ERROR] location: ") + (location ? location : "") + ", message: " + (message ? message : "");
    orvel::printErrorLog(kLogFatal, text.c_str());
    // V8 passes no user data to these callbacks, so the engine is found through gInstance, which
    // may be null. No script is run here: after a fatal error V8 cannot be used any more.
    if (gInstance && gInstance->_exceptionCallback) {
        gInstance->_exceptionCallback(location ? location : "", message ? message : "", "(no stack information)");
    }
}

void ScriptEngine::onOOMErrorCallback(const char* location, bool isHeapOom) {
    std::string detail = std::string("is heap out of memory: ") + (isHeapOom ? "true" : "false");
    std::string text = std::string("[OOM ERROR] location: ") + (location ? location : "") + ", " + detail;
    orvel::printErrorLog(kLogOom, text.c_str());
    if (gInstance && gInstance->_exceptionCallback) {
        gInstance->_exceptionCallback(location ? location : "", detail.c_str(), "(no stack information)");
    }
}

void ScriptEngine::onMessageCallback(v8::Local<v8::Message> message, v8::Local<v8::Value> /*data*/) {
    // Reached in two ways: from V8 as the message listener, and directly from evalString for an
    // exception it caught.
    ScriptEngine* engine = gInstance;
    if (!engine || !engine->_isolate) return;
    v8::Isolate* isolate = engine->_isolate;
    v8::HandleScope scope(isolate);
    v8::ScriptOrigin origin = message->GetScriptOrigin();

    Value msgVal;
    internal::jsToSeValue(isolate, message->Get(), &msgVal);
    Value resourceVal;
    internal::jsToSeValue(isolate, origin.ResourceName(), &resourceVal);
    // These are the offsets given with the script's origin, not the position of the error.
    // evalString gives none, so its scripts have the location "a.js:0:0", and the real line is
    // found in the stack.
    Value lineVal(static_cast<int32_t>(origin.LineOffset()));
    Value columnVal(static_cast<int32_t>(origin.ColumnOffset()));

    std::string msgText = msgVal.toStringForce();
    std::string resourceName = resourceVal.toStringForce();
    std::string location = resourceName + ":" + lineVal.toStringForce() + ":" + columnVal.toStringForce();
    std::string errorText = msgText + ", location: " + location;
    std::string stack = stackTraceToString(message->GetStackTrace());
    if (!stack.empty()) {
        // Changes only what the exception callback receives. errorText was put together above and
        // keeps the location with its numbers.
        if (origin.LineOffset() == 0) location = "(see stack)";
        errorText += "\nSTACK:\n" + stack;
    }
    orvel::printErrorLog(kLogError, errorText.c_str());
    if (engine->_exceptionCallback) engine->_exceptionCallback(location.c_str(), msgText.c_str(), stack.c_str());

    // An error raised while __errorHandler runs comes back into this function. It has been logged
    // and passed to the exception callback by now, but calling the handler again could recurse
    // without end.
    if (engine->_isErrorHandleWorking) {
        orvel::printErrorLog("%s", kLogErrorHandlerFailed);
        return;
    }
    engine->_isErrorHandleWorking = true;
    Object* global = engine->_globalObj;
    Value handlerVal;
    // The handler is looked up at each error, so script may install or replace it at any time. It
    // is called with the global object as `this` and gets the script name, line offset, message
    // and stack, in that order.
    if (global && global->getProperty("__errorHandler", &handlerVal) && handlerVal.isObject() &&
        handlerVal.toObject()->isFunction()) {
        ValueArray args;
        args.reserve(4);
        args.push_back(resourceVal);
        args.push_back(lineVal);
        args.push_back(msgVal);
        args.emplace_back(stack);
        handlerVal.toObject()->call(args, global);
    }
    // There is no return between setting the flag and this line. Leaving early would keep the flag
    // set, and __errorHandler would not be called for later errors.
    engine->_isErrorHandleWorking = false;
}

}  // namespace se

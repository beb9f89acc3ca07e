// The global script functions: require and requireModule, the jsb utilities, the
// platform queries, restart and close, performance.now and the __gl object, with
// their clean-up hooks. Bad arguments give log lines and failures, never a crash.
// Main thread only.
#include "scripting/js-bindings/manual/jsb_global.h"

#include "scripting/js-bindings/auto/jsb_global_auto.h"

#include "base/AutoreleasePool.h"
#include "base/Log.h"
#include "platform/Application.h"
#include "platform/EditBox.h"
#include "scripting/js-bindings/jswrapper/v8/Binding.h"
#include "scripting/js-bindings/jswrapper/v8/Class.h"
#include "scripting/js-bindings/jswrapper/v8/HandleScope.h"
#include "scripting/js-bindings/jswrapper/v8/NativePtrToObjectMap.h"
#include "scripting/js-bindings/jswrapper/v8/NonRefNativePtrMap.h"
#include "scripting/js-bindings/jswrapper/v8/Object.h"
#include "scripting/js-bindings/jswrapper/v8/ObjectHandle.h"
#include "scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "scripting/js-bindings/jswrapper/v8/State.h"
#include "scripting/js-bindings/manual/jsb_conversions.h"
#include "scripting/js-bindings/manual/jsb_image_loading.h"
#include "scripting/js-bindings/manual/jsb_script_loading.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// ---------------------------------------------------------------------------------------
// Global script functions
// ---------------------------------------------------------------------------------------

namespace {

// Passed with each failed check and wrong argument count below, so they are reported under this
// one path whatever the real source file is called.
constexpr const char* kGlobalPath = "scripting/js-bindings/manual/jsb_global";

// Log lines of the global functions; the numbers are part of the texts.
constexpr const char* kLogInvalidCount =
    "E/jswrapper (674): [ERROR] (scripting/js-bindings/manual/jsb_global, 674): Invalid number of arguments: %d. "
    "Expecting: 1\n";
constexpr int kLineIsObjectValidCount = 674;
constexpr const char* kLogDumpBegin = ">>> total: %d, Dump (native -> jsobj) map begin";
constexpr const char* kLogDumpEntry = "%s: %p";
constexpr const char* kLogDumpEnd = ">>> total: %d, nonRefMap: %d, Dump (native -> jsobj) map end";

// Argument checks: the File line, then one of these texts.
using Check = se::bind::Line;
// Each pair is the number and the text reported together for one argument. Conversions that can
// fail have their own pair, so a log line tells which argument was refused.
constexpr Check kCheckUrl{1065, "url is invalid!"};
constexpr Check kCheckClipboardText{1083, "text is invalid!"};
constexpr Check kCheckFps{1101, "fps is invalid!"};
constexpr Check kCheckDebugIndex{1021, "Convert arg0 index failed!"};
constexpr Check kCheckDebugText{1025, "Convert arg1 text failed!"};
constexpr Check kCheckRectX{1204, "x is invalid!"};
constexpr Check kCheckRectY{1207, "y is invalid!"};
constexpr Check kCheckRectWidth{1210, "width is invalid!"};
constexpr Check kCheckRectHeight{1214, "height is invalid!"};

// Numbers for a wrong argument count, apart from the checks above because wrongArgCount builds its
// message from the actual and the expected count instead of a fixed text.
constexpr int kLineDebugViewCount = 1034;
constexpr int kLineOpenURLCount = 1070;
constexpr int kLineClipboardCount = 1088;
constexpr int kLineFpsCount = 1106;
constexpr int kLineShowInputBoxCount = 1193;
constexpr int kLineUpdateRectCount = 1221;

constexpr char kOSName[] = "Windows";
constexpr char kGLContextClassName[] = "WebGLRenderingContext";
constexpr char kGLObjectName[] = "__gl";
constexpr int64_t kNanosecondsPerMicrosecond = 1000;
constexpr double kMillisecondsPerMicrosecond = 0.001;

// Texts of Application::LanguageType, in its order ("du" is what games expect for Dutch).
constexpr const char* kLanguageTexts[] = {"en", "zh", "fr", "it", "de", "es", "du", "ru", "ko", "ja",
                                          "hu", "pt", "ar", "no", "pl", "tr", "uk", "ro", "bg"};
// Stands in for a language value past the end of the table, so a new enumerator without a text
// here never reads beyond the array.
constexpr char kUnknownLanguage[] = "unknown";

// Both handles are filled by jsb_register_global_variables and emptied in the before-cleanup hook.
// The getters lend out the bare pointer, so callers must not keep it past clean-up.
se::ObjectHandle gJsbObject;
se::ObjectHandle gGLObject;
// jsb.onTextInput once looked up (looked up again when it was undefined).
se::ObjectHandle gTextInputHandler;
// True once a defined onTextInput was found, even one that is no function. The second flag is
// separate because the lookup can repeat while the clean-up hook must be added once.
bool gTextInputLookedUp = false;
bool gTextInputHookAdded = false;

// Supplies the shared path so that a caller names only itself and the check. The result is handed
// straight back as the outcome of the script call.
bool fail(const char* function, const Check& check) { return se::bind::checkFailed(kGlobalPath, check, function); }

// A path argument: missing, undefined and null read as empty; anything else by its text,
// refused when it holds a NUL byte.
bool pathArgument(const se::ValueArray& args, size_t index, std::string* path) {
    // Cleared first because the early return below reports success without writing: a missing
    // argument must give an empty path, not the string's earlier content.
    path->clear();
    if (index >= args.size() || args[index].isNullOrUndefined()) return true;
    return seval_to_path(args[index], path);
}

// Runs in both clean-up hooks: after the global handles are dropped, and again once the engine has
// been cleaned up.
void clearCurrentPool() { orvel::PoolManager::getInstance()->getCurrentPool()->clear(); }

std::string lowerCase(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        // Only ASCII capitals change, whatever the locale: 'Q' is 81, and 81 - 65 + 97 gives 113,
        // 'q'. Bytes of multi-byte characters fall outside the range and stay as they are.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The input-box options: each has one line, whether it is missing or of another kind.
using jsb_detail::OptionKind;
constexpr jsb_detail::OptionRule inputBoxOption(const char* name, OptionKind kind, bool required, Check line) {
    return {name, kind, required, line, line};
}
// The position of a row is its identity: applyOption switches on the same index. Inserting or
// moving a row means renumbering the cases there, or values land in the wrong fields.
constexpr jsb_detail::OptionRule kInputBoxOptions[] = {
    inputBoxOption("defaultValue", OptionKind::String, true, {1125, "defaultValue is invalid!"}),
    inputBoxOption("maxLength", OptionKind::Number, true, {1130, "maxLength is invalid!"}),
    inputBoxOption("multiple", OptionKind::Boolean, true, {1134, "multiple is invalid!"}),
    inputBoxOption("confirmHold", OptionKind::Boolean, false, {1139, "confirmHold is invalid!"}),
    inputBoxOption("confirmType", OptionKind::String, false, {1147, "confirmType is invalid!"}),
    inputBoxOption("inputType", OptionKind::String, false, {1154, "inputType is invalid!"}),
    inputBoxOption("originX", OptionKind::Number, false, {1162, "originX is invalid!"}),
    inputBoxOption("originY", OptionKind::Number, false, {1169, "originY is invalid!"}),
    inputBoxOption("width", OptionKind::Number, false, {1176, "width is invalid!"}),
    inputBoxOption("height", OptionKind::Number, false, {1183, "height is invalid!"}),
};
// Taken from the table, so the value array and the loop in JSB_showInputBox grow with it; ten rows
// now, indexes 0 to 9.
constexpr size_t kInputBoxOptionCount = sizeof(kInputBoxOptions) / sizeof(kInputBoxOptions[0]);

// Copies one option into the field that belongs to its row in kInputBoxOptions. It checks no kinds
// itself and relies on readOptions having accepted the value. Index 6, for instance, is originX
// and sets info->x.
void applyOption(size_t index, const se::Value& v, orvel::EditBox::ShowInfo* info) {
    switch (index) {
        case 0: info->defaultValue = v.toString(); break;
        case 1: info->maxLength = v.toInt32(); break;
        case 2: info->isMultiline = v.toBoolean(); break;
        case 3: info->confirmHold = v.toBoolean(); break;
        case 4: info->confirmType = v.toString(); break;
        case 5: info->inputType = v.toString(); break;
        case 6: info->x = v.toInt32(); break;
        case 7: info->y = v.toInt32(); break;
        case 8: info->width = v.toInt32(); break;
        case 9: info->height = v.toInt32(); break;
        default: break;
    }
}

}  // namespace

// Hand-written bodies of the global functions table (jsb_global_auto).

// --- require and requireModule ---

bool require(se::State& s) {
    std::string path;
    // The && keeps a refused path from reaching the loader. A missing argument is not refused: it
    // goes on as an empty path, and jsb_run_script decides the outcome.
    return pathArgument(s.args(), 0, &path) && jsb_run_script(path, &s.rval());
}

// Like require, with an optional second argument for the directory. Both arguments are converted
// before anything loads, so a bad directory stops the call even when the path is good.
bool moduleRequire(se::State& s) {
    const se::ValueArray& args = s.args();
    std::string path;
    std::string directory;
    return pathArgument(args, 0, &path) && pathArgument(args, 1, &directory) &&
           jsb_require_module(path, &s.rval(), directory);
}

// --- jsb functions ---

bool jsc_garbageCollect(se::State&) {
    se::ScriptEngine::getInstance()->garbageCollect();
    return true;
}

bool jsc_dumpNativePtrToSeObjectMap(se::State&) {
    orvel::log(kLogDumpBegin, static_cast<int>(se::NativePtrToObjectMap::size()));
    // Without a map only the begin and end lines are logged.
    if (se::NativePtrToObjectMap::instance()) {
        // The entries are copied out so they can be sorted by class name; the sort is stable, so
        // objects of the same class keep the order the map gave them.
        std::vector<std::pair<std::string, void*>> entries;
        entries.reserve(se::NativePtrToObjectMap::size());
        for (const auto& entry : *se::NativePtrToObjectMap::instance()) {
            // Either the script object or its class may be null. The placeholder name keeps such
            // entries in the dump.
            se::Class* cls = entry.second ? entry.second->getClass() : nullptr;
            entries.emplace_back(cls ? cls->getName() : std::string("(no class)"), entry.first);
        }
        // Lower-cased, character by character: a prefix sorts first.
        std::stable_sort(entries.begin(), entries.end(),
                         [](const auto& a, const auto& b) { return lowerCase(a.first) < lowerCase(b.first); });
        for (const auto& entry : entries) orvel::log(kLogDumpEntry, entry.first.c_str(), entry.second);
    }
    orvel::log(kLogDumpEnd, static_cast<int>(se::NativePtrToObjectMap::size()),
               static_cast<int>(se::NonRefNativePtrMap::size()));
    return true;
}

bool js_setDebugViewText(se::State& s) {
    const se::ValueArray& args = s.args();
    if (args.size() != 2) return se::bind::wrongArgCount(kGlobalPath, kLineDebugViewCount, args.size(), 2);
    int32_t index = 0;
    if (!seval_to_int32(args[0], &index)) return fail("js_setDebugViewText", kCheckDebugIndex);
    std::string text;
    if (!seval_to_std_string(args[1], &text)) return fail("js_setDebugViewText", kCheckDebugText);
    return true;
}

bool JSB_doNothing(se::State&) { return true; }
bool JSBCore_version(se::State&) { return true; }
bool JSB_cleanScript(se::State&) { return true; }

bool JSB_openURL(se::State& s) {
    const se::ValueArray& args = s.args();
    // Only a missing argument is an error here; extra ones are ignored. With no Application the
    // call does nothing and still succeeds, as in the other functions that forward to it.
    if (args.empty()) return se::bind::wrongArgCount(kGlobalPath, kLineOpenURLCount, args.size(), 1);
    std::string url;
    if (!seval_to_path(args[0], &url)) return fail("JSB_openURL", kCheckUrl);
    // Only http, https and mailto open; the opener logs what it refuses.
    if (orvel::Application* app = orvel::Application::getInstance()) app->openURL(url);
    return true;
}

bool JSB_copyTextToClipboard(se::State& s) {
    const se::ValueArray& args = s.args();
    if (args.empty()) return se::bind::wrongArgCount(kGlobalPath, kLineClipboardCount, args.size(), 1);
    std::string text;
    if (!seval_to_std_string(args[0], &text)) return fail("JSB_copyTextToClipboard", kCheckClipboardText);
    if (orvel::Application* app = orvel::Application::getInstance()) app->copyTextToClipboard(text);
    return true;
}

bool JSB_setPreferredFramesPerSecond(se::State& s) {
    const se::ValueArray& args = s.args();
    if (args.empty()) return se::bind::wrongArgCount(kGlobalPath, kLineFpsCount, args.size(), 1);
    int32_t fps = 0;
    if (!seval_to_int32(args[0], &fps)) return fail("JSB_setPreferredFramesPerSecond", kCheckFps);
    if (orvel::Application* app = orvel::Application::getInstance()) app->setPreferredFramesPerSecond(fps);
    return true;
}

bool JSB_showInputBox(se::State& s) {
    const se::ValueArray& args = s.args();
    if (args.size() != 1) return se::bind::wrongArgCount(kGlobalPath, kLineShowInputBoxCount, args.size(), 1);
    // A non-object has none of the properties, so its first required one fails.
    se::Value values[kInputBoxOptionCount];
    // Reading and checking finish before ShowInfo is touched, so one bad option means that no
    // input box is shown.
    if (!jsb_detail::readOptions(args[0].toObject(), kInputBoxOptions, values, kGlobalPath, "JSB_showInputBox")) {
        return false;
    }
    orvel::EditBox::ShowInfo info;
    for (size_t i = 0; i < kInputBoxOptionCount; ++i) {
        // An undefined value is an optional option the script left out. Skipping it keeps the
        // default of ShowInfo, where converting it would overwrite that default.
        if (!values[i].isUndefined()) applyOption(i, values[i], &info);
    }
    orvel::EditBox::show(info);
    return true;
}

bool JSB_hideInputBox(se::State&) {
    orvel::EditBox::hide();
    return true;
}

bool JSB_updateInputBoxRect(se::State& s) {
    const se::ValueArray& args = s.args();
    if (args.size() != 4) return se::bind::wrongArgCount(kGlobalPath, kLineUpdateRectCount, args.size(), 4);
    // Runs parallel to the arguments, so the index picks the message: for (10, 20, undefined, 40)
    // the loop stops at i = 2 and fails with "width is invalid!". The rectangle is updated only
    // after all four have passed.
    const Check* checks[] = {&kCheckRectX, &kCheckRectY, &kCheckRectWidth, &kCheckRectHeight};
    for (size_t i = 0; i < 4; ++i) {
        if (!args[i].isNumber()) return fail("JSB_updateInputBoxRect", *checks[i]);
    }
    orvel::EditBox::updateRect(args[0].toInt32(), args[1].toInt32(), args[2].toInt32(), args[3].toInt32());
    return true;
}

// --- platform globals ---

bool JSBCore_platform(se::State& s) {
    // Scripts receive the enumerator's number, so renumbering Application::Platform changes what
    // they see.
    s.rval().setInt32(static_cast<int32_t>(orvel::Application::Platform::WINDOWS));
    return true;
}

bool JSBCore_os(se::State& s) {
    s.rval().setString(kOSName);
    return true;
}

bool JSBCore_getOSVersion(se::State& s) {
    orvel::Application* app = orvel::Application::getInstance();
    s.rval().setString(app ? app->getSystemVersion() : std::string());
    return true;
}

bool JSBCore_getCurrentLanguage(se::State& s) {
    orvel::Application* app = orvel::Application::getInstance();
    // Without an Application the index is 0, which reads as "en". Values 0 to 18 have a text, so 3
    // gives "it" and 19 gives "unknown"; a negative value would turn into a huge size_t and also
    // end as "unknown".
    size_t language = app ? static_cast<size_t>(app->getCurrentLanguage()) : 0;
    constexpr size_t count = sizeof(kLanguageTexts) / sizeof(kLanguageTexts[0]);
    s.rval().setString(language < count ? kLanguageTexts[language] : kUnknownLanguage);
    return true;
}

bool JSBCore_getCurrentLanguageCode(se::State& s) {
    orvel::Application* app = orvel::Application::getInstance();
    s.rval().setString(app ? app->getCurrentLanguageCode() : std::string());
    return true;
}

bool JSB_core_restartVM(se::State&) {
    if (orvel::Application* app = orvel::Application::getInstance()) app->restartVM();
    return true;
}

bool JSB_isObjectValid(se::State& s) {
    const se::ValueArray& args = s.args();
    // Only the argument count can fail this call. A value that is no object is a normal question
    // with the answer false.
    if (args.size() != 1) {
        orvel::printErrorLog(kLogInvalidCount, static_cast<int>(args.size()));
        return false;
    }
    se::Object* obj = args[0].toObject();
    // An object counts as valid while it still has native private data; a plain script object
    // without any gives false too.
    s.rval().setBoolean(obj != nullptr && obj->getPrivateData() != nullptr);
    return true;
}

bool JSB_closeWindow(se::State&) {
    if (orvel::Application* app = orvel::Application::getInstance()) app->close();
    return true;
}

bool js_performance_now(se::State& s) {
    int64_t now =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    // Integer division drops the part below a microsecond before the change to milliseconds:
    // 1234567 ns after the start becomes 1234 us, then 1.234. The start time must be in
    // nanoseconds of the same steady clock, or the difference means nothing.
    int64_t microseconds = (now - se::ScriptEngine::getInstance()->getStartTime()) / kNanosecondsPerMicrosecond;
    s.rval().setNumber(static_cast<double>(microseconds) * kMillisecondsPerMicrosecond);
    return true;
}

namespace {

// --- clean-up hooks ---

void jsb_global_before_cleanup() {
    // Goes first, while the engine still runs: it stops the image loader and drops the waiting
    // script callbacks, so a late result finds nothing to call.
    jsb_image_loading_before_cleanup();
    // Cached exports go while the engine can still collect them.
    jsb_clear_module_cache();
    // From here on the two getters return null. The pool is cleared afterwards, so references it
    // still holds go before the engine does.
    gJsbObject.reset();
    gGLObject.reset();
    clearCurrentPool();
}

void jsb_global_after_cleanup() {
    // A second pass over the pool and the module cache, for whatever entered them after the
    // before-cleanup hook ran.
    clearCurrentPool();
    jsb_clear_module_cache();
}

}  // namespace

se::ObjectHandle jsb_get_or_create_object(const std::string& name, se::Object* parent) {
    // A property that exists but holds no object, such as a number, is replaced by the new one.
    // The found object is only borrowed from the value, so it goes through the ordinary handle
    // constructor, while the newly created one is adopted.
    se::Value value;
    if (parent->getProperty(name.c_str(), &value) && value.isObject()) return se::ObjectHandle(value.toObject());
    se::ObjectHandle created = se::ObjectHandle::adopt(se::Object::createPlainObject());
    parent->setProperty(name.c_str(), se::Value(created.get()));
    return created;
}

se::Object* jsb_get_jsb_object() { return gJsbObject.get(); }

se::Object* jsb_get_gl_object() { return gGLObject.get(); }

void jsb_send_text_input(const std::string& type, const std::string& text) {
    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    // Must come before the handle scope and the lookup, which need a running engine; text that
    // arrives during a restart is dropped here.
    if (!engine->isValid()) return;
    se::HandleScope scope;
    // While onTextInput is undefined each call looks again, so a game may set it late. Once it has
    // a value that value is kept: assigning another function later has no effect until the next
    // engine.
    if (!gTextInputLookedUp) {
        se::Object* global = engine->getGlobalObject();
        se::Value jsbVal;
        if (global && global->getProperty("jsb", &jsbVal) && jsbVal.isObject()) {
            se::Value handler;
            jsbVal.toObject()->getProperty("onTextInput", &handler);
            // Any value that is not an object empties the handle. With onTextInput = 5 the lookup
            // still counts as done, and the check before the call drops the text.
            gTextInputHandler.reset(handler.toObject());
            gTextInputLookedUp = !handler.isUndefined();
            // One hook per engine generation, however often the handler is looked up.
            if (!gTextInputHookAdded) {
                gTextInputHookAdded = true;
                engine->addBeforeCleanupHook([] {
                    gTextInputHandler.reset();
                    gTextInputLookedUp = false;
                    // Reset together with the handle and the lookup flag, so the next engine finds
                    // its own handler and adds its own hook.
                    gTextInputHookAdded = false;
                });
            }
        }
    }
    if (!gTextInputHandler || !gTextInputHandler->isFunction()) return;
    se::ValueArray args;
    args.reserve(2);
    args.emplace_back(type);
    args.emplace_back(text);
    gTextInputHandler->call(args, nullptr);
}

// --- Registration ---

bool jsb_register_global_variables(se::Object* global) {
    // Counterpart of the stop in the before-cleanup hook, so each engine start needs it again.
    jsb_image_loading_start();
    jsb_register_global_functions(global);

    // Taken after the functions are registered: if that step already made a jsb object, it is
    // found and kept with its functions; otherwise a new one is set.
    gJsbObject = jsb_get_or_create_object("jsb", global);

    se::Class* glContextClass = se::Class::create(kGLContextClassName, global, nullptr, nullptr);
    // The class must be installed before an object can be made from it on the next line.
    if (glContextClass) glContextClass->install();
    // If the class could not be created the handle stays empty, __gl is not set, and
    // jsb_get_gl_object returns null; registration still reports success.
    gGLObject = se::ObjectHandle::adopt(glContextClass ? se::Object::createObjectWithClass(glContextClass) : nullptr);
    if (gGLObject) global->setProperty(kGLObjectName, gGLObject.toValue());

    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    // Added at each registration, since every engine start registers anew. The text-input hook is
    // not among these; it is added on first use.
    engine->addBeforeCleanupHook(jsb_global_before_cleanup);
    engine->addAfterCleanupHook(jsb_global_after_cleanup);
    return true;
}

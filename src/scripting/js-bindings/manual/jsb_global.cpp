// The script file delegate (every script the engine runs is read here, the ".jsc" form
// first) and the global script functions with their module cache and clean-up hooks.
// Unreadable scripts and bad arguments give log lines and failures, never a crash.
// Main thread only (the key is a plain string, set before the engine starts).
#include "scripting/js-bindings/manual/jsb_global.h"

#include "base/AutoreleasePool.h"
#include "base/Data.h"
#include "base/Log.h"
#include "base/ResizableBuffer.h"
#include "base/ThreadPool.h"
#include "base/ZipUtils.h"
#include "base/xxtea.h"
#include "platform/Application.h"
#include "platform/EditBox.h"
#include "platform/FileUtils.h"
#include "platform/Image.h"
#include "scripting/js-bindings/jswrapper/v8/Binding.h"
#include "scripting/js-bindings/jswrapper/v8/Class.h"
#include "scripting/js-bindings/jswrapper/v8/NativePtrToObjectMap.h"
#include "scripting/js-bindings/jswrapper/v8/NonRefNativePtrMap.h"
#include "scripting/js-bindings/jswrapper/v8/Object.h"
#include "scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "scripting/js-bindings/jswrapper/v8/State.h"
#include "scripting/js-bindings/manual/jsb_conversions.h"

#include <v8.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace {

// Log lines of the delegate; the numbers are part of the texts.
constexpr const char* kLogDataDecipherFailed =
    "E/jswrapper (144): [ERROR] (scripting/js-bindings/manual/jsb_global, 144): Can't decrypt code for %s\n";
constexpr const char* kLogDataInflateFailed =
    "E/jswrapper (153): [ERROR] (scripting/js-bindings/manual/jsb_global, 153): Can't decrypt code for %s\n";
constexpr const char* kLogTextDecipherFailed =
    "E/jswrapper (184): [ERROR] (scripting/js-bindings/manual/jsb_global, 184): Can't decrypt code for %s\n";
constexpr const char* kLogTextInflateFailed =
    "E/jswrapper (192): [ERROR] (scripting/js-bindings/manual/jsb_global, 192): Can't decrypt code for %s\n";
constexpr const char* kLogScriptNotFound =
    "E/jswrapper (213): ScriptEngine::onGetStringFromFile %s not found, possible missing file.\n";

constexpr const char* kEncipheredExtension = ".jsc";

std::string gScriptKey;
se::ScriptEngine::FileOperationDelegate gDelegate;

// The script's ".jsc" name: the path up to its last '.', or the whole path when it has
// no '.' or only a leading one, followed by ".jsc".
std::string encipheredPath(const std::string& path) {
    size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot == 0) return path + kEncipheredExtension;
    return path.substr(0, dot) + kEncipheredExtension;
}

// Reads an enciphered script and deciphers it in place: the file's first *length bytes
// are then the plaintext (the script, or a gzip stream of it).
bool decipherFile(const std::string& path, orvel::Data* file, size_t* length) {
    *file = orvel::FileUtils::getInstance()->getDataFromFile(path);
    return orvel::xxtea::decryptInPlace(file, reinterpret_cast<const unsigned char*>(gScriptKey.data()),
                                        static_cast<uint32_t>(gScriptKey.size()), length);
}

// Inflation stops at ZipUtils' output cap (the size type of Data).
template <typename T>
bool inflateInto(const unsigned char* gz, size_t length, T* out) {
    orvel::ResizableBufferAdapter<T> adapter(out);
    return orvel::ZipUtils::inflateMemoryToBuffer(gz, length, &adapter);
}

void onGetDataFromFile(const std::string& path, const std::function<void(const uint8_t*, size_t)>& readCallback) {
    orvel::FileUtils* files = orvel::FileUtils::getInstance();
    std::string enciphered = encipheredPath(path);
    if (files->isFileExist(enciphered)) {
        orvel::Data file;
        size_t length = 0;
        if (!decipherFile(enciphered, &file, &length)) {
            orvel::printErrorLog(kLogDataDecipherFailed, enciphered.c_str());
            return;
        }
        const unsigned char* plain = file.getBytes();
        if (!orvel::ZipUtils::isGZipBuffer(plain, length)) {
            if (readCallback) readCallback(plain, length);
            return;
        }
        orvel::Data inflated;
        if (!inflateInto(plain, length, &inflated)) {
            orvel::printErrorLog(kLogDataInflateFailed, enciphered.c_str());
            return;
        }
        if (readCallback) readCallback(inflated.getBytes(), static_cast<size_t>(inflated.getSize()));
        return;
    }
    // A missing or empty plain file is delivered as nothing (null and 0).
    orvel::Data data = files->getDataFromFile(path);
    if (readCallback) readCallback(data.getBytes(), static_cast<size_t>(data.getSize()));
}

std::string onGetStringFromFile(const std::string& path) {
    orvel::FileUtils* files = orvel::FileUtils::getInstance();
    std::string enciphered = encipheredPath(path);
    if (files->isFileExist(enciphered)) {
        orvel::Data file;
        size_t length = 0;
        if (!decipherFile(enciphered, &file, &length)) {
            orvel::printErrorLog(kLogTextDecipherFailed, enciphered.c_str());
            return std::string();
        }
        const char* plain = reinterpret_cast<const char*>(file.getBytes());
        // From bytes and length: embedded NUL bytes are kept.
        if (!orvel::ZipUtils::isGZipBuffer(file.getBytes(), length)) return std::string(plain, length);
        std::string text;
        if (!inflateInto(file.getBytes(), length, &text)) {
            orvel::printErrorLog(kLogTextInflateFailed, enciphered.c_str());
            return std::string();
        }
        return text;
    }
    if (files->isFileExist(path)) return files->getStringFromFile(path);
    orvel::printErrorLog(kLogScriptNotFound, path.c_str());
    return std::string();
}

bool onCheckFileExist(const std::string& path) { return orvel::FileUtils::getInstance()->isFileExist(path); }

std::string onGetFullPath(const std::string& path) {
    orvel::FileUtils* files = orvel::FileUtils::getInstance();
    std::string enciphered = encipheredPath(path);
    if (files->isFileExist(enciphered)) return files->fullPathForFilename(enciphered);
    return files->fullPathForFilename(path);
}

}  // namespace

void jsb_set_xxtea_key(const std::string& key) { gScriptKey = key; }

void jsb_init_file_operation_delegate() {
    if (!gDelegate.isValid()) {
        gDelegate.onGetDataFromFile = onGetDataFromFile;
        gDelegate.onGetStringFromFile = onGetStringFromFile;
        gDelegate.onCheckFileExist = onCheckFileExist;
        gDelegate.onGetFullPath = onGetFullPath;
    }
    // An engine made anew (after destroyInstance) has no delegate yet.
    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    if (!engine->getFileOperationDelegate().isValid()) engine->setFileOperationDelegate(gDelegate);
}

bool jsb_run_script(const std::string& path, se::Value* ret) {
    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    v8::Isolate* isolate = engine->getIsolate();
    if (!isolate) return engine->runScript(path, ret);  // fails: there is no context
    v8::HandleScope scope(isolate);
    return engine->runScript(path, ret);
}

// ---------------------------------------------------------------------------------------
// Global script functions
// ---------------------------------------------------------------------------------------

namespace {

constexpr const char* kGlobalPath = "scripting/js-bindings/manual/jsb_global";

// Log lines of the global functions; the numbers are part of the texts.
constexpr const char* kLogModuleEmpty = "E/jswrapper (415): doModuleRequire %s, buffer is empty!\n";
constexpr const char* kLogInvalidCount =
    "E/jswrapper (674): [ERROR] (scripting/js-bindings/manual/jsb_global, 674): Invalid number of arguments: %d. "
    "Expecting: 1\n";
constexpr int kLineIsObjectValidCount = 674;
constexpr const char* kLogDumpBegin = ">>> total: %d, Dump (native -> jsobj) map begin";
constexpr const char* kLogDumpEntry = "%s: %p";
constexpr const char* kLogDumpEnd = ">>> total: %d, nonRefMap: %d, Dump (native -> jsobj) map end";
constexpr const char* kLogLoadImageMissing = "E/jswrapper: jsb.loadImage is not available yet\n";

// Argument checks: the precondition pair is the File line and one of these texts.
struct Check {
    int line;
    const char* text;
};
constexpr Check kCheckUrl{1065, "url is invalid!"};
constexpr Check kCheckClipboardText{1083, "text is invalid!"};
constexpr Check kCheckFps{1101, "fps is invalid!"};
constexpr Check kCheckDebugIndex{1021, "Convert arg0 index failed!"};
constexpr Check kCheckDebugText{1025, "Convert arg1 text failed!"};
constexpr Check kCheckRectX{1204, "x is invalid!"};
constexpr Check kCheckRectY{1207, "y is invalid!"};
constexpr Check kCheckRectWidth{1210, "width is invalid!"};
constexpr Check kCheckRectHeight{1214, "height is invalid!"};

constexpr int kLineDebugViewCount = 1034;
constexpr int kLineOpenURLCount = 1070;
constexpr int kLineClipboardCount = 1088;
constexpr int kLineFpsCount = 1106;
constexpr int kLineShowInputBoxCount = 1193;
constexpr int kLineUpdateRectCount = 1221;
constexpr int kLineSaveImageDataArgs = 997;
constexpr int kLineSaveImageDataCount = 1008;

// Sites of the "Failed to invoke" line of each function that can fail.
constexpr se::bind::Site kSiteRequire{"require", kGlobalPath, 300};
constexpr se::bind::Site kSiteModuleRequire{"moduleRequire", kGlobalPath, 430};
constexpr se::bind::Site kSiteDumpMap{"jsc_dumpNativePtrToSeObjectMap", kGlobalPath, 493};
constexpr se::bind::Site kSiteLanguage{"JSBCore_getCurrentLanguage", kGlobalPath, 622};
constexpr se::bind::Site kSiteIsObjectValid{"JSB_isObjectValid", kGlobalPath, 677};
constexpr se::bind::Site kSiteLoadImage{"js_loadImage", kGlobalPath, 979};
constexpr se::bind::Site kSiteSaveImageData{"js_saveImageData", kGlobalPath, 1011};
constexpr se::bind::Site kSiteDebugViewText{"js_setDebugViewText", kGlobalPath, 1037};
constexpr se::bind::Site kSiteOpenURL{"JSB_openURL", kGlobalPath, 1073};
constexpr se::bind::Site kSiteClipboard{"JSB_copyTextToClipboard", kGlobalPath, 1091};
constexpr se::bind::Site kSiteFps{"JSB_setPreferredFramesPerSecond", kGlobalPath, 1109};
constexpr se::bind::Site kSiteShowInputBox{"JSB_showInputBox", kGlobalPath, 1196};
constexpr se::bind::Site kSiteUpdateRect{"JSB_updateInputBoxRect", kGlobalPath, 1224};
// These bodies never fail; their sites are never printed.
constexpr se::bind::Site kSiteGarbageCollect{"jsc_garbageCollect", kGlobalPath, 0};
constexpr se::bind::Site kSiteNothing{"JSB_doNothing", kGlobalPath, 0};
constexpr se::bind::Site kSiteHideInputBox{"JSB_hideInputBox", kGlobalPath, 0};
constexpr se::bind::Site kSitePlatform{"JSBCore_platform", kGlobalPath, 0};
constexpr se::bind::Site kSiteOS{"JSBCore_os", kGlobalPath, 0};
constexpr se::bind::Site kSiteOSVersion{"JSBCore_getOSVersion", kGlobalPath, 0};
constexpr se::bind::Site kSiteLanguageCode{"JSBCore_getCurrentLanguageCode", kGlobalPath, 0};
constexpr se::bind::Site kSiteVersion{"JSBCore_version", kGlobalPath, 0};
constexpr se::bind::Site kSiteRestartVM{"JSB_core_restartVM", kGlobalPath, 0};
constexpr se::bind::Site kSiteCleanScript{"JSB_cleanScript", kGlobalPath, 0};
constexpr se::bind::Site kSiteClose{"JSB_closeWindow", kGlobalPath, 0};
constexpr se::bind::Site kSitePerformanceNow{"js_performance_now", kGlobalPath, 0};

constexpr char kOSName[] = "Windows";
constexpr char kGLContextClassName[] = "WebGLRenderingContext";
constexpr char kGLObjectName[] = "__gl";
constexpr char kScriptSuffix[] = ".js";
constexpr char kDirectoryIndex[] = "index.js";
constexpr char kModuleHead[] =
    "(function(currentScriptDir){ window.module = window.module || {}; var exports = window.module.exports = {}; ";
constexpr char kModuleTail[] = "\nwindow.module.exports = window.module.exports || exports;\n})(";
constexpr char kModuleEnd[] = "); ";
constexpr char kNestedCall[] = "requireModule(";
constexpr char kNestedCallExtra[] = ", currentScriptDir)";
constexpr int kImageLoadingThreads = 3;
constexpr int64_t kNanosecondsPerMicrosecond = 1000;
constexpr double kMillisecondsPerMicrosecond = 0.001;

// Texts of Application::LanguageType, in its order ("du" is what games expect for Dutch).
constexpr const char* kLanguageTexts[] = {"en", "zh", "fr", "it", "de", "es", "du", "ru", "ko", "ja",
                                          "hu", "pt", "ar", "no", "pl", "tr", "uk", "ro", "bg"};
constexpr char kUnknownLanguage[] = "unknown";

se::Object* gJsbObject = nullptr;
se::Object* gGLObject = nullptr;
// Exports by full path until the next clean-up; rooted, so a module that nothing else
// references stays the same object for every later require.
std::map<std::string, se::Value> gModuleCache;
std::unique_ptr<orvel::ThreadPool> gImageLoadingPool;
se::Value gTextInputHandler;
bool gTextInputHookAdded = false;

bool fail(const se::bind::Site& site, const Check& check) {
    se::bind::reportFileLine(kGlobalPath, check.line, site.name);
    orvel::printErrorLog("E/jswrapper (%d): %s", check.line, check.text);
    return false;
}

bool endsWith(const std::string& text, const char* suffix) {
    size_t n = strlen(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

bool isAsciiAlnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// A path argument: missing, undefined and null read as empty; anything else by its text.
std::string pathArgument(const se::ValueArray& args, size_t index) {
    if (index >= args.size() || args[index].isNullOrUndefined()) return std::string();
    return args[index].toStringForce();
}

void clearCurrentPool() { orvel::PoolManager::getInstance()->getCurrentPool()->clear(); }

// --- require and requireModule ---

bool requireBody(se::State& s) { return jsb_run_script(pathArgument(s.args(), 0), &s.rval()); }

bool doModuleRequire(const std::string& path, se::Value* ret, const std::string& prevScriptFileDir) {
    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    v8::HandleScope scope(engine->getIsolate());
    const se::ScriptEngine::FileOperationDelegate& delegate = engine->getFileOperationDelegate();
    if (!delegate.isValid()) return false;

    std::string pathWithSuffix = path;
    if (!endsWith(pathWithSuffix, kScriptSuffix)) pathWithSuffix += kScriptSuffix;
    std::string scriptBuffer = delegate.onGetStringFromFile(pathWithSuffix);

    std::string fullPath;
    if (!scriptBuffer.empty() || prevScriptFileDir.empty()) {
        fullPath = delegate.onGetFullPath(pathWithSuffix);
    } else {
        std::string fileName = prevScriptFileDir;
        if (fileName.back() != '/') fileName += '/';
        fileName += path;
        if (orvel::FileUtils::getInstance()->isDirectoryExist(fileName)) {
            if (fileName.back() != '/') fileName += '/';
            fileName += kDirectoryIndex;
        } else if (!endsWith(fileName, kScriptSuffix)) {
            fileName += kScriptSuffix;
        }
        fullPath = delegate.onGetFullPath(fileName);
        scriptBuffer = delegate.onGetStringFromFile(fullPath);
    }

    if (scriptBuffer.empty()) {
        orvel::printErrorLog(kLogModuleEmpty, path.c_str());
        return false;
    }

    // The file is read first: a cached module still needs its file to exist.
    auto cached = gModuleCache.find(fullPath);
    if (cached != gModuleCache.end()) {
        *ret = cached->second;
        return true;
    }

    std::string scriptDir = orvel::FileUtils::getInstance()->getFileDir(fullPath);
    std::string source;
    source.reserve(scriptBuffer.size() + sizeof(kModuleHead) + sizeof(kModuleTail) + scriptDir.size() + 64);
    source += kModuleHead;
    source += jsb_rewrite_nested_requires(scriptBuffer);
    source += kModuleTail;
    source += jsb_json_quote(scriptDir);
    source += kModuleEnd;
    if (source.size() > static_cast<size_t>(INT32_MAX)) return false;

    bool ok = engine->evalString(source.c_str(), static_cast<int32_t>(source.size()), nullptr, fullPath.c_str());
    se::Object* global = engine->getGlobalObject();
    se::Value moduleVal;
    if (ok && global && global->getProperty("module", &moduleVal) && moduleVal.isObject()) {
        se::Value exportsVal;
        if (moduleVal.toObject()->getProperty("exports", &exportsVal)) {
            *ret = exportsVal;
            se::Object* exportsObj = exportsVal.toObject();
            gModuleCache[fullPath] = exportsObj ? se::Value(exportsObj, true) : exportsVal;
        } else {
            gModuleCache[fullPath] = se::Value::Undefined;
        }
        moduleVal.toObject()->setProperty("exports", se::Value::Undefined);
        return true;
    }
    gModuleCache[fullPath] = se::Value::Undefined;
    return ok;
}

bool moduleRequireBody(se::State& s) {
    const se::ValueArray& args = s.args();
    return doModuleRequire(pathArgument(args, 0), &s.rval(), pathArgument(args, 1));
}

// --- jsb functions ---

bool garbageCollectBody(se::State&) {
    se::ScriptEngine::getInstance()->garbageCollect();
    return true;
}

std::string lowerCase(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool dumpNativePtrMapBody(se::State&) {
    orvel::log(kLogDumpBegin, static_cast<int>(se::NativePtrToObjectMap::size()));
    if (se::NativePtrToObjectMap::instance()) {
        std::vector<std::pair<std::string, void*>> entries;
        entries.reserve(se::NativePtrToObjectMap::size());
        for (const auto& entry : *se::NativePtrToObjectMap::instance()) {
            se::Class* cls = entry.second ? entry.second->getClass() : nullptr;
            entries.emplace_back(cls ? cls->getName() : std::string("(no class)"), entry.first);
        }
        // Lower-cased, character by character: a prefix sorts first.
        std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
            return lowerCase(a.first) < lowerCase(b.first);
        });
        for (const auto& entry : entries) orvel::log(kLogDumpEntry, entry.first.c_str(), entry.second);
    }
    orvel::log(kLogDumpEnd, static_cast<int>(se::NativePtrToObjectMap::size()),
               static_cast<int>(se::NonRefNativePtrMap::size()));
    return true;
}

bool setDebugViewTextBody(se::State& s) {
    const se::ValueArray& args = s.args();
    if (args.size() != 2) return se::bind::wrongArgCount(kGlobalPath, kLineDebugViewCount, args.size(), 2);
    int32_t index = 0;
    if (!seval_to_int32(args[0], &index)) return fail(kSiteDebugViewText, kCheckDebugIndex);
    std::string text;
    if (!seval_to_std_string(args[1], &text)) return fail(kSiteDebugViewText, kCheckDebugText);
    return true;
}

bool doNothingBody(se::State&) { return true; }

bool openURLBody(se::State& s) {
    const se::ValueArray& args = s.args();
    if (args.empty()) return se::bind::wrongArgCount(kGlobalPath, kLineOpenURLCount, args.size(), 1);
    std::string url;
    if (!seval_to_std_string(args[0], &url)) return fail(kSiteOpenURL, kCheckUrl);
    // Only http, https and mailto open; the opener logs what it refuses.
    if (orvel::Application* app = orvel::Application::getInstance()) app->openURL(url);
    return true;
}

bool copyTextToClipboardBody(se::State& s) {
    const se::ValueArray& args = s.args();
    if (args.empty()) return se::bind::wrongArgCount(kGlobalPath, kLineClipboardCount, args.size(), 1);
    std::string text;
    if (!seval_to_std_string(args[0], &text)) return fail(kSiteClipboard, kCheckClipboardText);
    if (orvel::Application* app = orvel::Application::getInstance()) app->copyTextToClipboard(text);
    return true;
}

bool setPreferredFramesPerSecondBody(se::State& s) {
    const se::ValueArray& args = s.args();
    if (args.empty()) return se::bind::wrongArgCount(kGlobalPath, kLineFpsCount, args.size(), 1);
    int32_t fps = 0;
    if (!seval_to_int32(args[0], &fps)) return fail(kSiteFps, kCheckFps);
    if (orvel::Application* app = orvel::Application::getInstance()) app->setPreferredFramesPerSecond(fps);
    return true;
}

// One property of the input-box options: absent keeps the default (or fails when
// required); present with another kind (undefined included) fails with its line.
enum class Kind { String, Number, Boolean };
struct OptionRule {
    const char* name;
    Kind kind;
    bool required;
    int line;
    const char* text;
};
constexpr OptionRule kInputBoxOptions[] = {
    {"defaultValue", Kind::String, true, 1125, "defaultValue is invalid!"},
    {"maxLength", Kind::Number, true, 1130, "maxLength is invalid!"},
    {"multiple", Kind::Boolean, true, 1134, "multiple is invalid!"},
    {"confirmHold", Kind::Boolean, false, 1139, "confirmHold is invalid!"},
    {"confirmType", Kind::String, false, 1147, "confirmType is invalid!"},
    {"inputType", Kind::String, false, 1154, "inputType is invalid!"},
    {"originX", Kind::Number, false, 1162, "originX is invalid!"},
    {"originY", Kind::Number, false, 1169, "originY is invalid!"},
    {"width", Kind::Number, false, 1176, "width is invalid!"},
    {"height", Kind::Number, false, 1183, "height is invalid!"},
};

bool hasKind(const se::Value& v, Kind kind) {
    switch (kind) {
        case Kind::String: return v.isString();
        case Kind::Number: return v.isNumber();
        case Kind::Boolean: return v.isBoolean();
    }
    return false;
}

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

bool showInputBoxBody(se::State& s) {
    const se::ValueArray& args = s.args();
    if (args.size() != 1) return se::bind::wrongArgCount(kGlobalPath, kLineShowInputBoxCount, args.size(), 1);
    // A non-object has none of the properties, so its first required one fails.
    se::Object* options = args[0].toObject();
    orvel::EditBox::ShowInfo info;
    for (size_t i = 0; i < sizeof(kInputBoxOptions) / sizeof(kInputBoxOptions[0]); ++i) {
        const OptionRule& rule = kInputBoxOptions[i];
        se::Value v;
        bool present = options && options->getProperty(rule.name, &v);
        if (!present && !rule.required) continue;
        if (!present || !hasKind(v, rule.kind)) return fail(kSiteShowInputBox, Check{rule.line, rule.text});
        applyOption(i, v, &info);
    }
    orvel::EditBox::show(info);
    return true;
}

bool hideInputBoxBody(se::State&) {
    orvel::EditBox::hide();
    return true;
}

bool updateInputBoxRectBody(se::State& s) {
    const se::ValueArray& args = s.args();
    if (args.size() != 4) return se::bind::wrongArgCount(kGlobalPath, kLineUpdateRectCount, args.size(), 4);
    const Check* checks[] = {&kCheckRectX, &kCheckRectY, &kCheckRectWidth, &kCheckRectHeight};
    for (size_t i = 0; i < 4; ++i) {
        if (!args[i].isNumber()) return fail(kSiteUpdateRect, *checks[i]);
    }
    orvel::EditBox::updateRect(args[0].toInt32(), args[1].toInt32(), args[2].toInt32(), args[3].toInt32());
    return true;
}

// --- platform globals ---

bool getPlatformBody(se::State& s) {
    s.rval().setInt32(static_cast<int32_t>(orvel::Application::Platform::WINDOWS));
    return true;
}

bool getOSBody(se::State& s) {
    s.rval().setString(kOSName);
    return true;
}

bool getOSVersionBody(se::State& s) {
    orvel::Application* app = orvel::Application::getInstance();
    s.rval().setString(app ? app->getSystemVersion() : std::string());
    return true;
}

bool getCurrentLanguageBody(se::State& s) {
    orvel::Application* app = orvel::Application::getInstance();
    size_t language = app ? static_cast<size_t>(app->getCurrentLanguage()) : 0;
    constexpr size_t count = sizeof(kLanguageTexts) / sizeof(kLanguageTexts[0]);
    s.rval().setString(language < count ? kLanguageTexts[language] : kUnknownLanguage);
    return true;
}

bool getCurrentLanguageCodeBody(se::State& s) {
    orvel::Application* app = orvel::Application::getInstance();
    s.rval().setString(app ? app->getCurrentLanguageCode() : std::string());
    return true;
}

bool restartVMBody(se::State&) {
    if (orvel::Application* app = orvel::Application::getInstance()) app->restartVM();
    return true;
}

bool isObjectValidBody(se::State& s) {
    const se::ValueArray& args = s.args();
    if (args.size() != 1) {
        orvel::printErrorLog(kLogInvalidCount, static_cast<int>(args.size()));
        return false;
    }
    se::Object* obj = args[0].toObject();
    s.rval().setBoolean(obj != nullptr && obj->getPrivateData() != nullptr);
    return true;
}

bool closeBody(se::State&) {
    if (orvel::Application* app = orvel::Application::getInstance()) app->close();
    return true;
}

bool performanceNowBody(se::State& s) {
    int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count();
    int64_t microseconds = (now - se::ScriptEngine::getInstance()->getStartTime()) / kNanosecondsPerMicrosecond;
    s.rval().setNumber(static_cast<double>(microseconds) * kMillisecondsPerMicrosecond);
    return true;
}

// --- clean-up hooks ---

void jsb_global_before_cleanup() {
    // The pool's destructor stops and joins its workers.
    gImageLoadingPool.reset();
    // Cached exports are unrooted while the engine can still collect them.
    gModuleCache.clear();
    clearCurrentPool();
}

void jsb_global_after_cleanup() {
    clearCurrentPool();
    gModuleCache.clear();
    if (gJsbObject) gJsbObject->decRef();
    gJsbObject = nullptr;
    if (gGLObject) gGLObject->decRef();
    gGLObject = nullptr;
}

}  // namespace

std::string jsb_rewrite_nested_requires(const std::string& source) {
    // Same result as replacing every match of ([^A-Za-z0-9]|^)requireModule\((.*?)\)
    // (ECMAScript; '.' stops at '\n' and '\r') with $1requireModule($2, currentScriptDir),
    // without a regular-expression engine's cost on large scripts.
    const size_t callLength = sizeof(kNestedCall) - 1;
    std::string out;
    out.reserve(source.size() + 64);
    size_t copied = 0;      // source[0, copied) is in out
    size_t searchFrom = 0;  // end of the last match: a match's leading character starts here or later
    size_t pos = 0;
    while ((pos = source.find(kNestedCall, pos)) != std::string::npos) {
        bool startsMatch = pos == 0 || (pos - 1 >= searchFrom && !isAsciiAlnum(source[pos - 1]));
        size_t argsBegin = pos + callLength;
        size_t close = argsBegin;
        if (startsMatch) {
            while (close < source.size() && source[close] != ')' && source[close] != '\n' && source[close] != '\r')
                ++close;
        }
        if (!startsMatch || close >= source.size() || source[close] != ')') {
            ++pos;
            continue;
        }
        out.append(source, copied, close - copied);
        out += kNestedCallExtra;
        copied = close + 1;
        searchFrom = copied;
        pos = copied;
    }
    out.append(source, copied, std::string::npos);
    return out;
}

std::string jsb_json_quote(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char escaped[8];
                    snprintf(escaped, sizeof(escaped), "\\u%04x", c);
                    out += escaped;
                } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                           (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                            static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
                    // U+2028 and U+2029 end lines in older script grammars.
                    out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
                    i += 2;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

bool jsb_get_or_create_object(const std::string& name, se::Object* parent, se::Object** out) {
    se::Value value;
    if (parent->getProperty(name.c_str(), &value) && value.isObject()) {
        *out = value.toObject();
        (*out)->incRef();
        return true;
    }
    *out = se::Object::createPlainObject();
    parent->setProperty(name.c_str(), se::Value(*out));
    return true;
}

se::Object* jsb_get_jsb_object() { return gJsbObject; }

se::Object* jsb_get_gl_object() { return gGLObject; }

orvel::ThreadPool* jsb_get_image_loading_pool() { return gImageLoadingPool.get(); }

void jsb_send_text_input(const std::string& type, const std::string& text) {
    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    if (!engine->isValid()) return;
    v8::HandleScope scope(engine->getIsolate());
    if (gTextInputHandler.isUndefined()) {
        se::Object* global = engine->getGlobalObject();
        se::Value jsbVal;
        if (global && global->getProperty("jsb", &jsbVal) && jsbVal.isObject()) {
            jsbVal.toObject()->getProperty("onTextInput", &gTextInputHandler);
            // One hook per engine generation, however often the handler is looked up.
            if (!gTextInputHookAdded) {
                gTextInputHookAdded = true;
                engine->addBeforeCleanupHook([] {
                    gTextInputHandler.setUndefined();
                    gTextInputHookAdded = false;
                });
            }
        }
    }
    se::Object* handler = gTextInputHandler.toObject();
    if (!handler || !handler->isFunction()) return;
    se::ValueArray args;
    args.reserve(2);
    args.emplace_back(type);
    args.emplace_back(text);
    handler->call(args, nullptr);
}

// --- Image loading and saving for script ---

bool js_loadImage(se::State&) {
    // Decoding for script (files, data URLs and downloads on the image-loading pool)
    // is not built yet: say so instead of never calling back.
    orvel::printErrorLog("%s", kLogLoadImageMissing);
    return false;
}

bool js_saveImageData(se::State& s) {
    const se::ValueArray& args = s.args();
    if (args.size() != 4) return se::bind::wrongArgCount(kGlobalPath, kLineSaveImageDataCount, args.size(), 4);
    orvel::Data data;
    uint32_t width = 0, height = 0;
    std::string path;
    if (!seval_to_Data(args[0], &data) || !seval_to_uint32(args[1], &width) || !seval_to_uint32(args[2], &height) ||
        !seval_to_std_string(args[3], &path)) {
        return se::bind::argumentError(kGlobalPath, kLineSaveImageDataArgs, kSiteSaveImageData.name);
    }
    auto* image = new orvel::Image();
    image->initWithRawData(data.getBytes(), static_cast<int32_t>(data.getSize()), static_cast<int32_t>(width),
                           static_cast<int32_t>(height), 8, false);
    bool saved = image->saveToFile(path, false);
    s.rval().setBoolean(saved);
    image->release();
    return saved;
}

// --- Registration ---

bool jsb_register_global_variables(se::Object* global) {
    using se::bind::function;
    gImageLoadingPool = orvel::ThreadPool::newFixedThreadPool(kImageLoadingThreads);

    global->defineFunction("require", function<requireBody, &kSiteRequire>);
    global->defineFunction("requireModule", function<moduleRequireBody, &kSiteModuleRequire>);

    se::Object* jsbObject = nullptr;
    jsb_get_or_create_object("jsb", global, &jsbObject);
    if (gJsbObject) gJsbObject->decRef();
    gJsbObject = jsbObject;

    se::Class* glContextClass = se::Class::create(kGLContextClassName, global, nullptr, nullptr);
    if (glContextClass) glContextClass->install();
    if (gGLObject) gGLObject->decRef();
    gGLObject = glContextClass ? se::Object::createObjectWithClass(glContextClass) : nullptr;
    if (gGLObject) global->setProperty(kGLObjectName, se::Value(gGLObject));

    se::Object* jsb = gJsbObject;
    jsb->defineFunction("garbageCollect", function<garbageCollectBody, &kSiteGarbageCollect>);
    jsb->defineFunction("dumpNativePtrToSeObjectMap", function<dumpNativePtrMapBody, &kSiteDumpMap>);
    jsb->defineFunction("loadImage", function<js_loadImage, &kSiteLoadImage>);
    jsb->defineFunction("saveImageData", function<js_saveImageData, &kSiteSaveImageData>);
    jsb->defineFunction("setDebugViewText", function<setDebugViewTextBody, &kSiteDebugViewText>);
    jsb->defineFunction("openDebugView", function<doNothingBody, &kSiteNothing>);
    jsb->defineFunction("disableBatchGLCommandsToNative", function<doNothingBody, &kSiteNothing>);
    jsb->defineFunction("openURL", function<openURLBody, &kSiteOpenURL>);
    jsb->defineFunction("copyTextToClipboard", function<copyTextToClipboardBody, &kSiteClipboard>);
    jsb->defineFunction("setPreferredFramesPerSecond", function<setPreferredFramesPerSecondBody, &kSiteFps>);
    jsb->defineFunction("showInputBox", function<showInputBoxBody, &kSiteShowInputBox>);
    jsb->defineFunction("hideInputBox", function<hideInputBoxBody, &kSiteHideInputBox>);
    jsb->defineFunction("updateInputBoxRect", function<updateInputBoxRectBody, &kSiteUpdateRect>);

    global->defineFunction("__getPlatform", function<getPlatformBody, &kSitePlatform>);
    global->defineFunction("__getOS", function<getOSBody, &kSiteOS>);
    global->defineFunction("__getOSVersion", function<getOSVersionBody, &kSiteOSVersion>);
    global->defineFunction("__getCurrentLanguage", function<getCurrentLanguageBody, &kSiteLanguage>);
    global->defineFunction("__getCurrentLanguageCode", function<getCurrentLanguageCodeBody, &kSiteLanguageCode>);
    global->defineFunction("__getVersion", function<doNothingBody, &kSiteVersion>);
    global->defineFunction("__restartVM", function<restartVMBody, &kSiteRestartVM>);
    global->defineFunction("__cleanScript", function<doNothingBody, &kSiteCleanScript>);
    global->defineFunction("__isObjectValid", function<isObjectValidBody, &kSiteIsObjectValid>);
    global->defineFunction("close", function<closeBody, &kSiteClose>);

    se::Object* performance = se::Object::createPlainObject();
    performance->root();
    performance->defineFunction("now", function<performanceNowBody, &kSitePerformanceNow>);
    global->setProperty("performance", se::Value(performance));
    performance->unroot();
    performance->decRef();

    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    engine->addBeforeCleanupHook(jsb_global_before_cleanup);
    engine->addAfterCleanupHook(jsb_global_after_cleanup);
    return true;
}

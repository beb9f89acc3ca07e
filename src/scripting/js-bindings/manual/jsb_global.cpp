// The script file delegate (every script the engine runs is read here, the ".jsc" form
// first) and the global script functions with their module cache and clean-up hooks.
// Unreadable scripts and bad arguments give log lines and failures, never a crash.
// Main thread only (the key is a plain string, set before the engine starts), except
// image decoding, which runs on the image-loading pool and touches no script value.
#include "scripting/js-bindings/manual/jsb_global.h"

#include "base/AutoreleasePool.h"
#include "base/Base64.h"
#include "base/Data.h"
#include "base/Log.h"
#include "base/ResizableBuffer.h"
#include "base/Scheduler.h"
#include "base/ThreadPool.h"
#include "base/ZipUtils.h"
#include "base/xxtea.h"
#include "network/Downloader.h"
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

void releaseImageCallbacks();  // image loading, below

void jsb_global_before_cleanup() {
    // The pool's destructor stops and joins its workers.
    gImageLoadingPool.reset();
    releaseImageCallbacks();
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

namespace {

// Log lines of image loading; the numbers are part of the texts.
constexpr const char* kLogDownloadEmpty =
    "E/jswrapper (67): [ERROR] (scripting/js-bindings/manual/jsb_global, 67): Getting image from (%s) failed!\n";
constexpr const char* kLogDownloadSuccessUnclaimed =
    "E/jswrapper (74): [ERROR] (scripting/js-bindings/manual/jsb_global, 74): Getting image from (%s), callback not "
    "found!!\n";
constexpr const char* kLogDownloadFailed =
    "E/jswrapper (90): [ERROR] (scripting/js-bindings/manual/jsb_global, 90): Getting image from (%s) failed!\n";
constexpr const char* kLogDownloadErrorUnclaimed =
    "E/jswrapper (94): [ERROR] (scripting/js-bindings/manual/jsb_global, 94): Getting image from (%s), callback not "
    "found!!\n";
constexpr const char* kLogUnknownImageFormat = "E/jswrapper (808): unknown image format\n";
constexpr const char* kLogImageLoadFailed =
    "E/jswrapper (907): [ERROR] (scripting/js-bindings/manual/jsb_global, 907): initWithImageFile: %s failed!\n";
constexpr const char* kLogBase64Failed =
    "E/jswrapper (939): [ERROR] (scripting/js-bindings/manual/jsb_global, 939): Decode base64 image data failed!\n";
constexpr const char* kLogFileMissing =
    "E/jswrapper (952): [ERROR] (scripting/js-bindings/manual/jsb_global, 952): File (%s) doesn't exist!\n";
constexpr const char* kLogLoadDropped =
    "D/jswrapper: loadImage of (%s) finished after its script engine was cleaned up; result dropped\n";
constexpr const char* kLogNoImagePool = "E/jswrapper: loadImage of (%s): the image-loading pool is gone\n";
constexpr int kLineLoadImageArgs = 968;
constexpr int kLineLoadImageCount = 976;

constexpr char kHttpPrefix[] = "http://";
constexpr char kHttpsPrefix[] = "https://";
constexpr char kDataPrefix[] = "data:";
constexpr char kBase64Marker[] = "base64,";
constexpr char kFilePrefix[] = "file://";
constexpr char kDownloadIdPrefix[] = "jsb_loadimage_";

// GL enumerations of the image object (GL itself stays out of the script layer).
constexpr uint32_t kGlAlpha = 0x1906;           // GL_ALPHA
constexpr uint32_t kGlRgb = 0x1907;             // GL_RGB
constexpr uint32_t kGlRgba = 0x1908;            // GL_RGBA
constexpr uint32_t kGlLuminance = 0x1909;       // GL_LUMINANCE
constexpr uint32_t kGlLuminanceAlpha = 0x190A;  // GL_LUMINANCE_ALPHA
constexpr uint32_t kGlUnsignedByte = 0x1401;    // GL_UNSIGNED_BYTE
constexpr uint8_t kRgbaBpp = 32;
constexpr size_t kRgbaBytes = 4;
constexpr size_t kMaxDataSize = static_cast<size_t>(INT32_MAX);  // the size type of Data

bool startsWith(const std::string& text, const char* prefix) { return text.compare(0, strlen(prefix), prefix) == 0; }

struct FreeDeleter {
    void operator()(unsigned char* p) const { free(p); }
};

// A malloc'd block and its size: the encoded bytes of a data URL or a download.
struct Bytes {
    std::unique_ptr<unsigned char, FreeDeleter> data;
    size_t size = 0;
};

// An image that can give its pixel block away, so the pixels reach script without
// another copy.
class DecodedImage : public orvel::Image {
public:
    // The malloc'd pixels, now the caller's; the image keeps its size and format.
    unsigned char* takeData() {
        unsigned char* data = _data;
        _data = nullptr;
        _dataLen = 0;
        return data;
    }
};

// What a worker makes of a decoded image for the main thread.
struct ImageInfo {
    ImageInfo() = default;
    ImageInfo(const ImageInfo&) = delete;
    ImageInfo& operator=(const ImageInfo&) = delete;
    ~ImageInfo() {
        if (ownsData) free(data);
    }

    uint32_t length = 0;
    int32_t width = 0;
    int32_t height = 0;
    unsigned char* data = nullptr;  // malloc'd; taken from the image, or made by a conversion
    uint32_t glFormat = 0;
    uint32_t glInternalFormat = 0;
    uint32_t glType = 0;
    uint8_t bpp = 0;
    uint8_t numberOfMipmaps = 0;
    bool hasAlpha = false;
    bool premultiplyAlpha = false;
    bool compressed = false;
    bool ownsData = false;
    // Offset and byte length of each level inside data.
    std::vector<std::pair<int32_t, int32_t>> mipmaps;
};

// Every step of one load: made on the main thread, decoded by one worker, finished on
// the main thread. It holds no script value: the callback waits in gImageCallbacks.
struct LoadJob {
    LoadJob() = default;
    LoadJob(const LoadJob&) = delete;
    LoadJob& operator=(const LoadJob&) = delete;
    ~LoadJob() {
        if (image) image->release();
    }

    uint64_t callbackId = 0;
    std::string path;  // as the script gave it
    std::string fullPath;
    Bytes bytes;
    std::string errorText;
    DecodedImage* image = nullptr;
    bool loaded = false;
    std::unique_ptr<ImageInfo> info;
    std::weak_ptr<orvel::Scheduler> scheduler;
};

// The image-start function of one loadImage call: (full path, bytes, error text).
using ImageStart = std::function<void(const std::string& fullPath, Bytes bytes, const std::string& errorText)>;

// Callbacks of loads in progress by id, rooted; emptied before every engine clean-up,
// so a result that arrives later finds nothing to call. Ids are never reused.
std::map<uint64_t, se::Value> gImageCallbacks;
uint64_t gNextCallbackId = 0;
// Kept for the whole process, like the downloader that reports to them.
std::map<std::string, ImageStart> gDownloadCallbacks;
uint64_t gDownloadTaskCounter = 0;

size_t sourceBytesPerPixel(uint32_t glFormat) {
    switch (glFormat) {
        case kGlAlpha:
        case kGlLuminance: return 1;
        case kGlLuminanceAlpha: return 2;
        case kGlRgb: return 3;
        default: return 0;
    }
}

// Expands 8-bit A, L, LA or RGB pixels to RGBA. Every level is converted, so the level
// table keeps pointing at the same pixels. False (no pixels) when the format is unknown
// or the image's bytes do not hold its pixels.
bool convertToRgba(ImageInfo* info, const unsigned char* source, size_t sourceLength) {
    const size_t from = sourceBytesPerPixel(info->glFormat);
    if (from == 0) {
        orvel::printErrorLog("%s", kLogUnknownImageFormat);
        return false;
    }
    size_t pixels = static_cast<size_t>(info->width) * static_cast<size_t>(info->height);
    for (const auto& level : info->mipmaps) {
        pixels = std::max(pixels, (static_cast<size_t>(level.first) + static_cast<size_t>(level.second)) / from);
    }
    if (pixels == 0 || pixels > sourceLength / from || pixels > kMaxDataSize / kRgbaBytes) return false;
    auto* out = static_cast<unsigned char*>(malloc(pixels * kRgbaBytes));
    if (!out) return false;
    unsigned char* dst = out;
    const unsigned char* src = source;
    for (size_t i = 0; i < pixels; ++i, src += from, dst += kRgbaBytes) {
        switch (from) {
            case 1: dst[0] = dst[1] = dst[2] = src[0], dst[3] = 0xFF; break;
            case 2: dst[0] = dst[1] = dst[2] = src[0], dst[3] = src[1]; break;
            default: dst[0] = src[0], dst[1] = src[1], dst[2] = src[2], dst[3] = 0xFF; break;
        }
    }
    for (auto& level : info->mipmaps) {
        level.first = static_cast<int32_t>(static_cast<size_t>(level.first) / from * kRgbaBytes);
        level.second = static_cast<int32_t>(static_cast<size_t>(level.second) / from * kRgbaBytes);
    }
    info->data = out;
    info->ownsData = true;
    info->length = static_cast<uint32_t>(pixels * kRgbaBytes);
    info->hasAlpha = true;
    info->bpp = kRgbaBpp;
    info->glFormat = info->glInternalFormat = kGlRgba;
    return true;
}

// Worker thread. Null when the pixels cannot be handed to script.
std::unique_ptr<ImageInfo> createImageInfo(DecodedImage* image) {
    auto info = std::make_unique<ImageInfo>();
    const orvel::Image::PixelFormatInfo& row = image->getPixelFormatInfo();
    info->length = static_cast<uint32_t>(std::max<int32_t>(image->getDataLen(), 0));
    info->width = image->getWidth();
    info->height = image->getHeight();
    info->glFormat = row.format;
    info->glInternalFormat = row.internalFormat;
    info->glType = row.type;
    info->bpp = static_cast<uint8_t>(image->getBitPerPixel());
    info->numberOfMipmaps = static_cast<uint8_t>(image->getNumberOfMipmaps());
    info->premultiplyAlpha = image->hasPremultipliedAlpha();
    info->hasAlpha = image->hasAlpha();
    info->compressed = image->isCompressed();
    const int32_t levels = std::min<int32_t>(image->getNumberOfMipmaps(), orvel::Image::MIPMAP_MAX);
    for (int32_t i = 0; i < levels; ++i) {
        info->mipmaps.emplace_back(image->getMipmaps()[i].offset, image->getMipmaps()[i].len);
    }
    if (!image->getData() || info->length == 0 || info->width <= 0 || info->height <= 0) return nullptr;

    // Packed 16-bit pixels (565, 4444, 5551) travel as they are, with the GL triple
    // that describes them; only 8-bit channels are widened to RGBA.
    if (info->compressed || info->glFormat == kGlRgba || info->glType != kGlUnsignedByte) {
        info->data = image->takeData();
        info->ownsData = true;
        return info;
    }
    if (!convertToRgba(info.get(), image->getData(), info->length)) return nullptr;
    return info;
}

// Main thread: a Uint8Array over the info's pixels, which it takes over (V8 frees them
// with the array buffer, on whatever thread it likes: free is fine there). Large
// pixel blocks are never copied or first touched on the main thread.
void pixelsToScript(ImageInfo* info, se::Value* out) {
    v8::Isolate* isolate = se::ScriptEngine::getInstance()->getIsolate();
    std::unique_ptr<v8::BackingStore> store = v8::ArrayBuffer::NewBackingStore(
        info->data, info->length, [](void* data, size_t, void*) { free(data); }, nullptr);
    info->data = nullptr;
    info->ownsData = false;
    v8::Local<v8::ArrayBuffer> buffer = v8::ArrayBuffer::New(isolate, std::move(store));
    se::Object* array = se::Object::wrapJsObject(nullptr, v8::Uint8Array::New(buffer, 0, buffer->ByteLength()));
    if (!array) {
        out->setNull();
        return;
    }
    out->setObject(array);
    array->decRef();  // out holds its own reference
}

// Main thread: the image object handed to the script's callback.
se::Object* makeImageObject(ImageInfo& info) {
    se::Object* obj = se::Object::createPlainObject();
    obj->root();
    se::Value data;
    pixelsToScript(&info, &data);
    obj->setProperty("data", data);
    obj->setProperty("width", se::Value(static_cast<uint32_t>(info.width)));
    obj->setProperty("height", se::Value(static_cast<uint32_t>(info.height)));
    obj->setProperty("premultiplyAlpha", se::Value(info.premultiplyAlpha));
    obj->setProperty("bpp", se::Value(info.bpp));
    obj->setProperty("hasAlpha", se::Value(info.hasAlpha));
    obj->setProperty("compressed", se::Value(info.compressed));
    obj->setProperty("numberOfMipmaps", se::Value(info.numberOfMipmaps));
    if (info.numberOfMipmaps > 0) {
        const uint32_t count = static_cast<uint32_t>(info.mipmaps.size());
        se::Object* levels = se::Object::createArrayObject(count);
        for (uint32_t i = 0; i < count; ++i) {
            se::Object* level = se::Object::createPlainObject();
            level->setProperty("offset", se::Value(info.mipmaps[i].first));
            level->setProperty("length", se::Value(info.mipmaps[i].second));
            levels->setArrayElement(i, se::Value(level));
            level->decRef();
        }
        obj->setProperty("mipmaps", se::Value(levels));
        levels->decRef();
    }
    obj->setProperty("glFormat", se::Value(info.glFormat));
    obj->setProperty("glInternalFormat", se::Value(info.glInternalFormat));
    obj->setProperty("glType", se::Value(info.glType));
    return obj;
}

// Main thread: calls the waiting callback with the result, unless the engine it
// belongs to has been cleaned up since.
void finishLoad(LoadJob* job) {
    auto found = gImageCallbacks.find(job->callbackId);
    if (found == gImageCallbacks.end()) {
        orvel::printDebugLog(kLogLoadDropped, job->path.c_str());
        return;
    }
    se::Value callback = std::move(found->second);
    gImageCallbacks.erase(found);
    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    se::Object* function = callback.toObject();
    if (!engine->isValid() || !function) return;

    v8::HandleScope scope(engine->getIsolate());
    std::vector<se::Object*> held;  // rooted until the call returns
    se::ValueArray args;
    if (job->loaded) {
        se::Object* image = makeImageObject(*job->info);
        held.push_back(image);
        args.emplace_back(image);
        job->info.reset();
    } else {
        orvel::printErrorLog(kLogImageLoadFailed, job->path.c_str());
    }
    if (!job->errorText.empty()) {
        se::Object* error = se::Object::createPlainObject();
        error->root();
        error->setProperty("errorMsg", se::Value(job->errorText));
        held.push_back(error);
        args.emplace_back(error);
    }
    function->call(args, nullptr);
    args.clear();
    for (se::Object* obj : held) {
        obj->unroot();
        obj->decRef();
    }
}

// Worker thread: decodes, then hands the job to the main thread (keeping no share).
void decodeImage(std::shared_ptr<LoadJob> job) {
    if (job->errorText.empty()) {
        if (!job->fullPath.empty()) {
            job->loaded = job->image->initWithImageFile(job->fullPath);
        } else {
            job->loaded = job->bytes.size > 0 && job->bytes.size <= kMaxDataSize &&
                          job->image->initWithImageData(job->bytes.data.get(), static_cast<int32_t>(job->bytes.size));
            job->bytes = Bytes();
        }
        if (job->loaded) {
            job->info = createImageInfo(job->image);
            job->loaded = job->info != nullptr;
        }
    }
    std::shared_ptr<orvel::Scheduler> scheduler = job->scheduler.lock();
    if (!scheduler) return;
    scheduler->performFunctionInMainThread([job = std::move(job)]() { finishLoad(job.get()); });
}

// Main thread: the image-start function of one loadImage call.
ImageStart makeImageStart(uint64_t callbackId, const std::string& path) {
    return [callbackId, path](const std::string& fullPath, Bytes bytes, const std::string& errorText) {
        // A download that ends after a restart: its callback is gone, nothing to decode for.
        if (gImageCallbacks.find(callbackId) == gImageCallbacks.end()) {
            orvel::printDebugLog(kLogLoadDropped, path.c_str());
            return;
        }
        orvel::ThreadPool* pool = jsb_get_image_loading_pool();
        if (!pool) {
            orvel::printErrorLog(kLogNoImagePool, path.c_str());
            gImageCallbacks.erase(callbackId);
            return;
        }
        auto job = std::make_shared<LoadJob>();
        job->callbackId = callbackId;
        job->path = path;
        job->fullPath = fullPath;
        job->bytes = std::move(bytes);
        job->errorText = errorText;
        job->image = new DecodedImage();
        job->scheduler = orvel::Application::getScheduler();
        pool->pushTask([job](int) mutable { decodeImage(std::move(job)); });
    };
}

void onImageDownloaded(const orvel::network::DownloadTask& task, std::vector<unsigned char>& data) {
    auto found = gDownloadCallbacks.find(task.identifier);
    if (data.empty()) {
        // An empty body is no image: the callback hears of it like of any other.
        orvel::printErrorLog(kLogDownloadEmpty, task.requestURL.c_str());
        if (found == gDownloadCallbacks.end()) return;
        ImageStart start = std::move(found->second);
        gDownloadCallbacks.erase(found);
        start(std::string(), Bytes(), std::string());
        return;
    }
    if (found == gDownloadCallbacks.end()) {
        orvel::printErrorLog(kLogDownloadSuccessUnclaimed, task.requestURL.c_str());
        return;
    }
    ImageStart start = std::move(found->second);
    gDownloadCallbacks.erase(found);
    Bytes bytes;
    bytes.data.reset(static_cast<unsigned char*>(malloc(data.size())));
    if (bytes.data) {
        memcpy(bytes.data.get(), data.data(), data.size());
        bytes.size = data.size();
    }
    start(std::string(), std::move(bytes), std::string());
}

void onImageDownloadError(const orvel::network::DownloadTask& task, int, int, const std::string& errorText) {
    orvel::printErrorLog(kLogDownloadFailed, task.requestURL.c_str());
    auto found = gDownloadCallbacks.find(task.identifier);
    if (found == gDownloadCallbacks.end()) {
        orvel::printErrorLog(kLogDownloadErrorUnclaimed, task.requestURL.c_str());
        return;
    }
    ImageStart start = std::move(found->second);
    gDownloadCallbacks.erase(found);
    start(std::string(), Bytes(), errorText);
}

// The process's downloader for images, made and wired on first use; it outlives every
// engine restart, and its handlers hold no script value.
orvel::network::Downloader* localDownloader() {
    static orvel::network::Downloader* downloader = nullptr;
    if (!downloader) {
        downloader = new orvel::network::Downloader();
        downloader->onDataTaskSuccess = onImageDownloaded;
        downloader->onTaskError = onImageDownloadError;
    }
    return downloader;
}

void localDownloaderCreateTask(const std::string& url, const ImageStart& start) {
    std::string identifier = kDownloadIdPrefix + std::to_string(gDownloadTaskCounter++);
    // Stored first: the downloader reports an unusable URL at once.
    gDownloadCallbacks[identifier] = start;
    localDownloader()->createDownloadDataTask(url, identifier);
}

// Before every engine clean-up, while the callbacks can still be released.
void releaseImageCallbacks() { gImageCallbacks.clear(); }

}  // namespace

bool js_loadImage(se::State& s) {
    const se::ValueArray& args = s.args();
    if (args.size() != 2) return se::bind::wrongArgCount(kGlobalPath, kLineLoadImageCount, args.size(), 2);
    std::string path;
    se::Object* function = args[1].toObject();
    // A callback that is no function could never be told the result.
    if (!seval_to_std_string(args[0], &path) || !function || !function->isFunction()) {
        return se::bind::argumentError(kGlobalPath, kLineLoadImageArgs, kSiteLoadImage.name);
    }
    if (path.empty()) {
        se::ValueArray none;
        function->call(none, nullptr);
        return true;
    }

    const uint64_t callbackId = gNextCallbackId++;
    gImageCallbacks.emplace(callbackId, se::Value(function, true));
    ImageStart start = makeImageStart(callbackId, path);

    if (startsWith(path, kHttpPrefix) || startsWith(path, kHttpsPrefix)) {
        localDownloaderCreateTask(path, start);
        return true;
    }
    size_t marker = std::string::npos;
    if (startsWith(path, kDataPrefix) && (marker = path.find(kBase64Marker)) != std::string::npos) {
        const size_t begin = marker + strlen(kBase64Marker);
        unsigned char* decoded = nullptr;
        int32_t length = orvel::base64Decode(reinterpret_cast<const unsigned char*>(path.data()) + begin,
                                             path.size() - begin, &decoded);
        Bytes bytes;
        bytes.data.reset(decoded);
        if (length <= 0 || !decoded) {
            gImageCallbacks.erase(callbackId);
            orvel::printErrorLog("%s", kLogBase64Failed);
            return false;
        }
        bytes.size = static_cast<size_t>(length);
        start(std::string(), std::move(bytes), std::string());
        return true;
    }
    orvel::FileUtils* files = orvel::FileUtils::getInstance();
    std::string fullPath = startsWith(path, kFilePrefix) ? files->fullPathForFilename(path.substr(strlen(kFilePrefix)))
                                                         : files->fullPathForFilename(path);
    if (fullPath.empty()) {
        gImageCallbacks.erase(callbackId);
        orvel::printErrorLog(kLogFileMissing, path.c_str());
        return false;
    }
    start(fullPath, Bytes(), std::string());
    return true;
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

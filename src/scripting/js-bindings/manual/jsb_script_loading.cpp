// How the script engine reads scripts, and module loading: the file-operation
// delegate, which prefers the enciphered ".jsc" form of every script (XXTEA, gzip
// inside), the script key, running a script file, and requireModule with its
// cache of exports. Unreadable scripts give log lines and failures, never a crash.
// Main thread only (the key is a plain string, set before the engine starts).
#include "scripting/js-bindings/manual/jsb_script_loading.h"

#include "base/Data.h"
#include "base/Log.h"
#include "base/ResizableBuffer.h"
#include "base/ZipUtils.h"
#include "base/xxtea.h"
#include "platform/FileUtils.h"
#include "scripting/js-bindings/jswrapper/v8/HandleScope.h"
#include "scripting/js-bindings/jswrapper/v8/Object.h"
#include "scripting/js-bindings/jswrapper/v8/ObjectHandle.h"
#include "scripting/js-bindings/jswrapper/v8/ScriptEngine.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>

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
    se::HandleScope scope;
    return se::ScriptEngine::getInstance()->runScript(path, ret);
}

// ---------------------------------------------------------------------------------------
// requireModule
// ---------------------------------------------------------------------------------------

namespace {

// Log lines of module loading; the numbers are part of the texts.
constexpr const char* kLogModuleEmpty = "E/jswrapper (415): doModuleRequire %s, buffer is empty!\n";

constexpr char kScriptSuffix[] = ".js";
constexpr char kDirectoryIndex[] = "index.js";
constexpr char kModuleHead[] =
    "(function(currentScriptDir){ window.module = window.module || {}; var exports = window.module.exports = {}; ";
constexpr char kModuleTail[] = "\nwindow.module.exports = window.module.exports || exports;\n})(";
constexpr char kModuleEnd[] = "); ";
constexpr char kNestedCall[] = "requireModule(";
constexpr char kNestedCallExtra[] = ", currentScriptDir)";
// Room for the rest of the wrapper around a module's source.
constexpr size_t kModuleWrapperSlack = 64;

// What a module exported: an object is held (so a module that nothing else
// references stays the same object for every later require), anything else is
// kept as its value.
struct ModuleExports {
    se::ObjectHandle object;
    se::Value value;
};
// Exports by full path until the next clean-up.
std::map<std::string, ModuleExports> gModuleCache;

void cacheExports(const std::string& fullPath, const se::Value& exports) {
    ModuleExports& entry = gModuleCache[fullPath];
    entry.object.reset(exports.toObject());
    entry.value = exports.isObject() ? se::Value::Undefined : exports;
}

bool endsWith(const std::string& text, const char* suffix) {
    size_t n = strlen(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

bool isAsciiAlnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

}  // namespace

bool jsb_require_module(const std::string& path, se::Value* ret, const std::string& prevScriptFileDir) {
    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    se::HandleScope scope;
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
        *ret = cached->second.object ? cached->second.object.toValue() : cached->second.value;
        return true;
    }

    std::string scriptDir = orvel::FileUtils::getInstance()->getFileDir(fullPath);
    std::string source;
    source.reserve(scriptBuffer.size() + sizeof(kModuleHead) + sizeof(kModuleTail) + scriptDir.size() +
                   kModuleWrapperSlack);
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
            cacheExports(fullPath, exportsVal);
        } else {
            cacheExports(fullPath, se::Value::Undefined);
        }
        moduleVal.toObject()->setProperty("exports", se::Value::Undefined);
        return true;
    }
    cacheExports(fullPath, se::Value::Undefined);
    return ok;
}

void jsb_clear_module_cache() { gModuleCache.clear(); }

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

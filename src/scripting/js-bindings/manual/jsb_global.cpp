// The script file delegate: every script the engine runs is read here, the ".jsc" form
// first (XXTEA ciphertext, gzip-compressed inside when it starts with the gzip magic).
// Unreadable or corrupt scripts give a log line and an empty result, never a crash.
// Main thread only (the key is a plain string, set before the engine starts).
#include "scripting/js-bindings/manual/jsb_global.h"

#include "base/Data.h"
#include "base/Log.h"
#include "base/ResizableBuffer.h"
#include "base/ZipUtils.h"
#include "base/xxtea.h"
#include "platform/FileUtils.h"
#include "scripting/js-bindings/jswrapper/v8/ScriptEngine.h"

#include <v8.h>

#include <cstdint>
#include <functional>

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

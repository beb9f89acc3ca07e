// The script file delegate: every script the engine runs is read here, the ".jsc" form
// first (XXTEA ciphertext, gzip-compressed inside when it starts with the gzip magic).
// Unreadable or corrupt scripts give a log line and an empty result, never a crash.
// Main thread only (the key is a plain string, set before the engine starts).
#include "scripting/js-bindings/manual/jsb_global.h"

#include "base/Data.h"
#include "base/Log.h"
#include "base/ZipUtils.h"
#include "base/xxtea.h"
#include "platform/FileUtils.h"
#include "scripting/js-bindings/jswrapper/v8/ScriptEngine.h"

#include <v8.h>

#include <cstdint>
#include <cstdlib>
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

// Deciphered and, for gzip plaintext, inflated bytes of an enciphered script.
struct Plaintext {
    enum class Status { OK, DECIPHER_FAILED, INFLATE_FAILED };

    Plaintext() = default;
    Plaintext(const Plaintext&) = delete;
    Plaintext& operator=(const Plaintext&) = delete;
    ~Plaintext() { free(bytes); }

    Status status = Status::DECIPHER_FAILED;
    unsigned char* bytes = nullptr;  // malloc'd
    size_t length = 0;
};

void readEnciphered(const std::string& path, Plaintext* out) {
    orvel::Data file = orvel::FileUtils::getInstance()->getDataFromFile(path);
    uint32_t length = 0;
    unsigned char* deciphered = nullptr;
    if (!file.isNull()) {
        deciphered = xxtea_decrypt(file.getBytes(), static_cast<uint32_t>(file.getSize()),
                                   reinterpret_cast<const unsigned char*>(gScriptKey.data()),
                                   static_cast<uint32_t>(gScriptKey.size()), &length);
    }
    if (!deciphered) {
        out->status = Plaintext::Status::DECIPHER_FAILED;
        return;
    }
    if (!orvel::ZipUtils::isGZipBuffer(deciphered, length)) {
        out->status = Plaintext::Status::OK;
        out->bytes = deciphered;
        out->length = length;
        return;
    }
    // Inflation stops at ZipUtils' output cap (the size type of Data).
    unsigned char* inflated = nullptr;
    size_t inflatedLength = orvel::ZipUtils::inflateMemory(deciphered, length, &inflated);
    free(deciphered);
    if (!inflated) {
        out->status = Plaintext::Status::INFLATE_FAILED;
        return;
    }
    out->status = Plaintext::Status::OK;
    out->bytes = inflated;
    out->length = inflatedLength;
}

void onGetDataFromFile(const std::string& path, const std::function<void(const uint8_t*, size_t)>& readCallback) {
    orvel::FileUtils* files = orvel::FileUtils::getInstance();
    std::string enciphered = encipheredPath(path);
    if (files->isFileExist(enciphered)) {
        Plaintext text;
        readEnciphered(enciphered, &text);
        switch (text.status) {
            case Plaintext::Status::DECIPHER_FAILED:
                orvel::printErrorLog(kLogDataDecipherFailed, enciphered.c_str());
                return;
            case Plaintext::Status::INFLATE_FAILED:
                orvel::printErrorLog(kLogDataInflateFailed, enciphered.c_str());
                return;
            case Plaintext::Status::OK:
                if (readCallback) readCallback(text.bytes, text.length);
                return;
        }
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
        Plaintext text;
        readEnciphered(enciphered, &text);
        switch (text.status) {
            case Plaintext::Status::DECIPHER_FAILED:
                orvel::printErrorLog(kLogTextDecipherFailed, enciphered.c_str());
                return std::string();
            case Plaintext::Status::INFLATE_FAILED:
                orvel::printErrorLog(kLogTextInflateFailed, enciphered.c_str());
                return std::string();
            case Plaintext::Status::OK:
                // From bytes and length: embedded NUL bytes are kept.
                return std::string(reinterpret_cast<const char*>(text.bytes), text.length);
        }
        return std::string();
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

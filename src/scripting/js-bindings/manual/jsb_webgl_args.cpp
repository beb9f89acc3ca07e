// The WebGL binding's failure lines, pending error and se::Value argument readers (see
// the header). Main thread only.
#include "scripting/js-bindings/manual/jsb_webgl_args.h"

#include "base/Log.h"
#include "scripting/js-bindings/jswrapper/v8/Class.h"
#include "scripting/js-bindings/jswrapper/v8/Object.h"
#include "scripting/js-bindings/jswrapper/v8/Value.h"
#include "scripting/js-bindings/manual/jsb_conversions.h"

namespace jsb_webgl {

namespace {

// Log texts; the numbers beside them are the lines each is reported at.
constexpr const char* kLogHeader = "E/jswrapper (%d): jsb: ERROR: File %s: Line: %d, Function: %s\n";
constexpr const char* kLogInvalidCount = "E/jswrapper (%d): Invalid number of arguments";
constexpr const char* kLogArgumentError = "E/jswrapper (%d): Error processing arguments";

// A failed WebGL check's error, returned once by getError before GL's own.
GLenum pendingGLError = 0;

}  // namespace

void logFileLine(int line, const char* function) { orvel::printErrorLog(kLogHeader, line, kPath, line, function); }

bool countError(int line, const char* function) {
    logFileLine(line, function);
    orvel::printErrorLog(kLogInvalidCount, line);
    return false;
}

bool argumentError(int line, const char* function) {
    logFileLine(line, function);
    orvel::printErrorLog(kLogArgumentError, line);
    return false;
}

bool checkFailed(int line, GLenum error, const char* function) {
    logFileLine(line, function);
    pendingGLError = error;
    return false;
}

void setPendingError(GLenum error) { pendingGLError = error; }

GLenum takePendingError() {
    const GLenum error = pendingGLError;
    pendingGLError = 0;
    return error;
}

bool readEnum(const se::Value& v, GLenum* out) { return seval_to_uint32(v, out); }
bool readInt(const se::Value& v, GLint* out) { return seval_to_int32(v, out); }
bool readString(const se::Value& v, std::string* out) { return seval_to_std_string(v, out); }

bool readWebGLObject(const se::Value& v, WebGLObject** out) {
    *out = nullptr;
    if (v.isNullOrUndefined()) return true;
    if (!v.isObject()) return false;
    se::Object* obj = v.toObject();
    void* native = obj->getPrivateData();
    if (!native) return false;
    const se::Class* cls = obj->getClass();
    if (!cls || !webglObjectClass || !cls->isDerivedFrom(webglObjectClass)) return false;
    *out = static_cast<WebGLObject*>(native);
    return true;
}

bool readObjectName(const se::Value& v, WebGLObject::Type type, GLuint* out) {
    WebGLObject* object = nullptr;
    bool ok = readWebGLObject(v, &object);
    *out = object ? object->_id : resetName(type);
    return ok;
}

bool readView(const se::Value& v, uint8_t** data, GLsizeiptr* size) {
    *data = nullptr;
    *size = 0;
    if (v.isNullOrUndefined()) return true;
    if (!v.isObject()) return false;
    se::Object* obj = v.toObject();
    uint8_t* ptr = nullptr;
    size_t length = 0;
    if (obj->isTypedArray()) {
        if (!obj->getTypedArrayData(&ptr, &length)) return false;
    } else if (obj->isArrayBuffer()) {
        if (!obj->getArrayBufferData(&ptr, &length)) return false;
    } else {
        orvel::printErrorLog("%s", kLogNotTypedArray);
        return false;
    }
    if (length > kMaxScriptBytes) return false;
    *data = ptr;
    *size = static_cast<GLsizeiptr>(length);
    return true;
}

}  // namespace jsb_webgl

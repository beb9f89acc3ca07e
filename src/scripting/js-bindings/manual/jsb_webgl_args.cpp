// The WebGL binding's failure lines, pending error and se::Value argument readers (see
// the header). Main thread only.
#include "scripting/js-bindings/manual/jsb_webgl_args.h"

#include "base/Log.h"
#include "scripting/js-bindings/jswrapper/v8/Class.h"
#include "scripting/js-bindings/jswrapper/v8/Object.h"
#include "scripting/js-bindings/jswrapper/v8/Value.h"
#include "scripting/js-bindings/manual/jsb_conversions.h"

#include <cstring>

namespace jsb_webgl {

namespace {

// Log texts; the numbers beside them are the lines each is reported at.
constexpr const char* kLogHeader = "E/jswrapper (%d): jsb: ERROR: File %s: Line: %d, Function: %s\n";
// Both failure texts follow the File line that logFileLine prints first; their one placeholder
// takes the same number again.
constexpr const char* kLogInvalidCount = "E/jswrapper (%d): Invalid number of arguments";
constexpr const char* kLogArgumentError = "E/jswrapper (%d): Error processing arguments";

// A failed WebGL check's error, returned once by getError before GL's own.
GLenum pendingGLError = 0;

// WebGL 1's longest attribute or uniform name.
constexpr size_t kMaxGlslNameLength = 256;
// Matched at the start of a name only, and case matters: "gl_Position" is reserved, "my_gl_x" is
// not.
constexpr const char* kReservedPrefixes[] = {"gl_", "webgl_", "_webgl_"};

bool isGlslCharacter(char c) {
    if (c >= 'a' && c <= 'z') return true;
    if (c >= 'A' && c <= 'Z') return true;
    if (c >= '0' && c <= '9') return true;
    // Tab, line feed, vertical tab, form feed, carriage return, space.
    if ((c >= '\t' && c <= '\r') || c == ' ') return true;
    // strchr also finds the terminating NUL of its list, so without the second test a NUL
    // character would count as GLSL.
    return std::strchr("_.+-/*%<>[](){}^|&~=!:;,?#", c) != nullptr && c != '\0';
}

bool isLineBreak(char c) { return c == '\n' || c == '\r'; }

// Outside comments every character must be GLSL's; a backslash may end a line.
bool isGlslSource(const std::string& text) {
    // Looked for up front because the loop below skips comments unread, and a NUL is refused there
    // too.
    if (text.find('\0') != std::string::npos) return false;
    const size_t n = text.size();
    for (size_t i = 0; i < n; ++i) {
        const char c = text[i];
        if (c == '/' && i + 1 < n && text[i + 1] == '/') {
            while (i < n && !isLineBreak(text[i])) ++i;
        } else if (c == '/' && i + 1 < n && text[i + 1] == '*') {
            const size_t end = text.find("*/", i + 2);
            if (end == std::string::npos) return true;  // the compiler reports the open comment
            i = end + 1;
        } else if (c == '\\') {
            // The line break itself is checked on the next turn as ordinary white space; a
            // backslash as the last character fails.
            if (i + 1 >= n || !isLineBreak(text[i + 1])) return false;
        } else if (!isGlslCharacter(c)) {
            return false;
        }
    }
    return true;
}

}  // namespace

GlslText checkGlslText(const std::string& text, GlslTextKind kind) {
    if (kind == GlslTextKind::source) return isGlslSource(text) ? GlslText::valid : GlslText::invalid;
    // Exactly 256 characters still pass. An empty name passes every test here and comes out valid.
    if (text.size() > kMaxGlslNameLength) return GlslText::invalid;
    for (char c : text) {
        if (!isGlslCharacter(c)) return GlslText::invalid;
    }
    // Runs after the character test, so a name that has both a reserved prefix and a bad character
    // is invalid, not reserved.
    for (const char* prefix : kReservedPrefixes) {
        if (text.compare(0, std::strlen(prefix), prefix) == 0) return GlslText::reserved;
    }
    return GlslText::valid;
}

// The number fills two places of the header: for 3054 the text starts "E/jswrapper (3054)" and
// later says "Line: 3054".
void logFileLine(int line, const char* function) { orvel::printErrorLog(kLogHeader, line, kPath, line, function); }

// Returns false so that a binding function can log and fail in one return statement; argumentError
// and checkFailed do the same.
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

// Clears as it reads, so a second call without a new failure in between gives 0.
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
    // Reached by plain script objects, and by a WebGL script object whose native could not be
    // allocated in createWebGLObject.
    if (!native) return false;
    const se::Class* cls = obj->getClass();
    // The class test must precede the cast below, since private data is an untyped pointer. With
    // webglObjectClass null, before registration or after clean-up, every object is refused.
    if (!cls || !webglObjectClass || !cls->isDerivedFrom(webglObjectClass)) return false;
    *out = static_cast<WebGLObject*>(native);
    return true;
}

bool readObjectName(const se::Value& v, WebGLObject::Type type, GLuint* out) {
    WebGLObject* object = nullptr;
    // A failed read leaves object null, so the caller gets the "none" name together with false and
    // must test the result.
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
    // Keeps the cast to GLsizeiptr in range even where that type has 32 bits.
    if (length > kMaxScriptBytes) return false;
    *data = ptr;
    *size = static_cast<GLsizeiptr>(length);
    return true;
}

}  // namespace jsb_webgl

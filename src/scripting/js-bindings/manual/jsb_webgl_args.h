// The WebGL binding's failure lines and pending error, and the argument readers of its
// hand-written functions (from se::Value; the table's functions read theirs straight
// from V8, jsb_opengl_fastpath.h). Main thread only.
#pragma once

#include "scripting/js-bindings/manual/jsb_webgl_objects.h"

// GL's enum values and types only.
#include <GL/glew.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace se {
class Value;
}

namespace jsb_webgl {

// The source path every line of the binding prints, whichever file prints it.
inline constexpr char kPath[] = "scripting/js-bindings/manual/jsb_opengl_manual";
inline constexpr const char* kLogNotTypedArray =
    "E/jswrapper (498): JSB_get_arraybufferview_dataptr: isn't a typed array!\n";

// Sizes from script are capped at what a GLsizei holds.
constexpr size_t kMaxScriptBytes = INT32_MAX;

// The File line a failure starts with.
void logFileLine(int line, const char* function);
// The File line and "Invalid number of arguments"; false.
bool countError(int line, const char* function);
// The File line and "Error processing arguments"; false.
bool argumentError(int line, const char* function);
// A failed WebGL check: the File line, and the error waits for getError; false.
bool checkFailed(int line, GLenum error, const char* function);

// The error getError returns once before GL's own (0 for none).
void setPendingError(GLenum error);
GLenum takePendingError();

// How WebGL 1 takes a name (bindAttribLocation, getAttribLocation, getUniformLocation)
// or a shader's source text from script: only the ASCII characters of GLSL source
// (letters, digits, white space and . + - / * % < > [ ] ( ) { } ^ | & ~ = ! : ; , ? # _),
// a source anything inside its comments and a backslash that continues a line, never
// NUL; a name at most 256 characters long. Anything else is invalid (INVALID_VALUE,
// nothing done: GL would cut at a NUL and act on another name or a shorter shader). A
// name starting with a reserved prefix (gl_, webgl_, _webgl_) is reserved.
enum class GlslText { valid, invalid, reserved };
enum class GlslTextKind { name, source };
GlslText checkGlslText(const std::string& text, GlslTextKind kind);
inline bool isInvalidGlslName(const std::string& name) {
    return checkGlslText(name, GlslTextKind::name) == GlslText::invalid;
}
inline bool isReservedGlslName(const std::string& name) {
    return checkGlslText(name, GlslTextKind::name) == GlslText::reserved;
}

bool readEnum(const se::Value& v, GLenum* out);
bool readInt(const se::Value& v, GLint* out);
bool readString(const se::Value& v, std::string* out);
// The native WebGL object of a script value. Undefined and null give null; any WebGL
// class passes (the object's own kind is not compared); a non-WebGL object, or one
// without a native object, fails: reading it as a WebGL object would misuse its memory.
bool readWebGLObject(const se::Value& v, WebGLObject** out);
// The GL name of an object argument: 0 for none (the default framebuffer for a
// framebuffer argument).
bool readObjectName(const se::Value& v, WebGLObject::Type type, GLuint* out);
// JSB_get_arraybufferview_dataptr: bytes of a typed array or an ArrayBuffer, through
// the buffer (so the pointer stays put), or none for undefined and null.
bool readView(const se::Value& v, uint8_t** data, GLsizeiptr* size);

}  // namespace jsb_webgl

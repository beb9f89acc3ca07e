// The WebGL-style function set on __gl: its table functions (single calls and the
// command stream of _flushCommands, generated from jsb_opengl_manual.gltable and
// included at the end), the WebGL checks their rows name, and the register callback.
// The rest of the binding: its objects and what keeps them alive
// (jsb_webgl_objects), argument readers (jsb_opengl_fastpath.h for the table's,
// jsb_webgl_args for the hand-written functions'), uploads and their pixel arithmetic
// (jsb_webgl_uploads, jsb_webgl_pixels) and queries (jsb_webgl_queries). Main thread
// only, with the GL context current.
#include "scripting/js-bindings/manual/jsb_opengl_manual.h"

#include "base/Log.h"
#include "base/Narrow.h"
#include "renderer/device/GLFunctions.h"
#include "renderer/device/GLStateCache.h"
#include "scripting/js-bindings/jswrapper/v8/Binding.h"
#include "scripting/js-bindings/jswrapper/v8/Class.h"
#include "scripting/js-bindings/jswrapper/v8/Object.h"
#include "scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "scripting/js-bindings/jswrapper/v8/State.h"
#include "scripting/js-bindings/jswrapper/v8/Value.h"
#include "scripting/js-bindings/manual/jsb_conversions.h"
#include "scripting/js-bindings/manual/jsb_opengl_fastpath.h"
#include "scripting/js-bindings/manual/jsb_webgl_args.h"
#include "scripting/js-bindings/manual/jsb_webgl_objects.h"
#include "scripting/js-bindings/manual/jsb_webgl_pixels.h"
#include "scripting/js-bindings/manual/jsb_webgl_queries.h"
#include "scripting/js-bindings/manual/jsb_webgl_uploads.h"

// GL's enum values only; every call goes through orvel::gl.
#include <GL/glew.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace gl = orvel::gl;

namespace jsb_webgl {
namespace {

// Log texts; the numbers beside them are the lines each is reported at.
constexpr int kLineFlushCount = 4295;
constexpr int kLineFlushArg0 = 4300;
constexpr const char* kLogFlushArg0 = "E/jswrapper (4300): arg0 isn't a number!";
constexpr int kLineFlushArg1 = 4304;
constexpr const char* kLogFlushArg1 = "E/jswrapper (4304): Convert arg1 as typed array failed!";
constexpr int kLineFlushArg2 = 4308;
constexpr const char* kLogFlushArg2 = "E/jswrapper (4308): arg2 isn't a number!";
// A stream that ends inside a command, or gives a negative or too short count.
constexpr int kLineReplayMalformed = 4316;
constexpr const char* kLogReplayMalformed = "E/jswrapper (4316): malformed command at float %zu of the stream\n";

constexpr const char* kFlushName = "JSB_glFlushCommand";

// ---------------------------------------------------------------------------
// WebGL checks

// GL reads the low byte of a boolean argument.
template <typename T>
GLboolean toGLboolean(T v) {
    return static_cast<GLboolean>(static_cast<uint32_t>(v) & 0xFFu);
}

bool isBlendEquation(GLenum mode) {
    return mode == GL_FUNC_ADD || mode == GL_FUNC_SUBTRACT || mode == GL_FUNC_REVERSE_SUBTRACT;
}

bool isConstantColorFactor(GLenum f) { return f == GL_CONSTANT_COLOR || f == GL_ONE_MINUS_CONSTANT_COLOR; }
bool isConstantAlphaFactor(GLenum f) { return f == GL_CONSTANT_ALPHA || f == GL_ONE_MINUS_CONSTANT_ALPHA; }

bool isConstantFactorPairing(GLenum a, GLenum b) {
    return (isConstantColorFactor(a) && isConstantAlphaFactor(b)) ||
           (isConstantAlphaFactor(a) && isConstantColorFactor(b));
}

bool isRenderbufferAttachment(GLenum a) {
    return a == GL_DEPTH_STENCIL_ATTACHMENT || a == GL_COLOR_ATTACHMENT0 || a == GL_DEPTH_ATTACHMENT ||
           a == GL_STENCIL_ATTACHMENT;
}

bool isTextureAttachment(GLenum a) {
    return a == GL_COLOR_ATTACHMENT0 || a == GL_DEPTH_ATTACHMENT || a == GL_STENCIL_ATTACHMENT;
}

bool isEnableCapability(GLenum cap) {
    switch (cap) {
        case GL_CULL_FACE:
        case GL_DEPTH_TEST:
        case GL_STENCIL_TEST:
        case GL_DITHER:
        case GL_BLEND:
        case GL_SCISSOR_TEST:
        case GL_POLYGON_OFFSET_FILL:
        case GL_SAMPLE_ALPHA_TO_COVERAGE:
        case GL_SAMPLE_COVERAGE: return true;
        default: return false;
    }
}

bool isPixelStoreName(GLenum pname) {
    return pname == GL_UNPACK_ALIGNMENT || pname == GL_PACK_ALIGNMENT || pname == orvel::glstate::UNPACK_FLIP_Y_WEBGL ||
           pname == orvel::glstate::UNPACK_PREMULTIPLY_ALPHA_WEBGL ||
           pname == orvel::glstate::UNPACK_COLORSPACE_CONVERSION_WEBGL;
}

GLenum renderbufferFormat(GLenum format) { return format == GL_DEPTH_STENCIL ? GL_DEPTH24_STENCIL8 : format; }

const void* offsetPointer(GLint offset) { return reinterpret_cast<const void*>(static_cast<intptr_t>(offset)); }

GLint currentProgram() {
    GLint program = 0;
    gl::fn.GetIntegerv(GL_CURRENT_PROGRAM, &program);
    return program;
}

GLint boundElementBuffer() {
    GLint buffer = 0;
    gl::fn.GetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &buffer);
    return buffer;
}

GLint bufferSize(GLenum target) {
    GLint size = 0;
    gl::fn.GetBufferParameteriv(target, GL_BUFFER_SIZE, &size);
    return size;
}

// With no array buffer bound there is nothing to measure: asking GL for the size
// of buffer 0 would leave an error behind a draw that succeeds.
bool arrayRangeFits(GLint first, GLint count) {
    if (boundArrayBuffer() <= 0) return true;
    int64_t size = bufferSize(GL_ARRAY_BUFFER);
    int64_t vertexBytes = static_cast<int64_t>(orvel::glstate::getVertexDataSize());
    int64_t needed = count > 0 ? (static_cast<int64_t>(first) + count) * vertexBytes : int64_t{count} * vertexBytes;
    return needed <= size;
}

GLint elementSize(GLenum type) { return type == GL_UNSIGNED_SHORT ? 2 : 1; }

bool elementRangeFits(GLint count, GLenum type, GLint offset) {
    if (count == 0) return true;
    GLint size = bufferSize(GL_ELEMENT_ARRAY_BUFFER);
    return size > offset && (size - offset) / elementSize(type) >= count;
}

// True when an enabled attribute array has no buffer: GL would read process
// memory at its offset. Asks GL itself, which also knows arrays the state cache
// has forgotten (after a restart) and bindings that a buffer deletion cleared.
bool clientArrayEnabled() {
    static GLint attributes = -1;
    if (attributes < 0) {
        GLint max = 0;
        gl::fn.GetIntegerv(GL_MAX_VERTEX_ATTRIBS, &max);
        attributes = max < static_cast<GLint>(orvel::glstate::kMaxVertexAttributes)
                         ? max
                         : static_cast<GLint>(orvel::glstate::kMaxVertexAttributes);
    }
    for (GLint i = 0; i < attributes; ++i) {
        GLint enabled = 0;
        gl::fn.GetVertexAttribiv(static_cast<GLuint>(i), GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
        if (!enabled) continue;
        GLint buffer = 0;
        gl::fn.GetVertexAttribiv(static_cast<GLuint>(i), GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &buffer);
        if (buffer == 0) return true;
    }
    return false;
}

// The short attribute setters as the four-component call with WebGL's defaults:
// some drivers keep the old z and w after a shorter call.
constexpr GLfloat kAttribDefaultY = 0.0f;
constexpr GLfloat kAttribDefaultZ = 0.0f;
constexpr GLfloat kAttribDefaultW = 1.0f;

void setVertexAttrib(GLuint index, GLfloat x, GLfloat y = kAttribDefaultY, GLfloat z = kAttribDefaultZ,
                     GLfloat w = kAttribDefaultW) {
    gl::fn.VertexAttrib4f(index, x, y, z, w);
}

// ---------------------------------------------------------------------------
// The command stream

// Stream values: floats truncated like the script's own ToUint32 and ToInt32.
inline GLenum streamUint(float f) {
    if (f >= 0.0f && f < 4294967296.0f) return static_cast<GLenum>(f);
    return orvel::toUint32(static_cast<double>(f));
}

inline GLint streamInt(float f) {
    if (f > -2147483649.0f && f < 2147483648.0f) return static_cast<GLint>(f);
    return orvel::toInt32(static_cast<double>(f));
}

// The ints of an integer-vector uniform, converted from the stream.
class IntScratch {
public:
    IntScratch(const GLfloat* values, GLint n) {
        size_t count = static_cast<size_t>(n);
        _data = count <= kInline ? _inline : static_cast<GLint*>(malloc(count * sizeof(GLint)));
        if (!_data) return;
        for (size_t i = 0; i < count; ++i) _data[i] = streamInt(values[i]);
    }
    ~IntScratch() {
        if (_data != _inline) free(_data);
    }
    IntScratch(const IntScratch&) = delete;
    IntScratch& operator=(const IntScratch&) = delete;
    bool ok() const { return _data != nullptr; }
    const GLint* data() const { return _data; }

private:
    static constexpr size_t kInline = 64;
    GLint _inline[kInline];
    GLint* _data = nullptr;
};

bool replayMalformed(size_t pos) {
    logFileLine(kLineReplayMalformed, kFlushName);
    orvel::printErrorLog(kLogReplayMalformed, pos);
    setPendingError(GL_INVALID_VALUE);
    return false;
}

bool replayCheckFailed(int line, GLenum error) { return checkFailed(line, error, kFlushName); }

bool replayUnknownCommand(size_t /*pos*/, GLenum /*op*/) {
    setPendingError(GL_INVALID_ENUM);
    return false;
}

bool replayCommands(const GLfloat* p, size_t n, size_t avail);

// ---------------------------------------------------------------------------
// _flushCommands

bool JSB_glFlushCommand(se::State& s) {
    const se::ValueArray& args = s.args();
    if (args.size() != 3) return countError(kLineFlushCount, kFlushName);
    uint32_t n = 0;
    if (!seval_to_uint32(args[0], &n)) {
        logFileLine(kLineFlushArg0, kFlushName);
        orvel::printErrorLog("%s", kLogFlushArg0);
        return false;
    }
    uint8_t* data = nullptr;
    GLsizeiptr size = 0;
    if (!readView(args[1], &data, &size)) {
        logFileLine(kLineFlushArg1, kFlushName);
        orvel::printErrorLog("%s", kLogFlushArg1);
        return false;
    }
    uint32_t unused = 0;
    if (!seval_to_uint32(args[2], &unused)) {
        logFileLine(kLineFlushArg2, kFlushName);
        orvel::printErrorLog("%s", kLogFlushArg2);
        return false;
    }
    size_t avail = data ? static_cast<size_t>(size) / sizeof(GLfloat) : 0;
    if (n == 0) return true;
    if (reinterpret_cast<uintptr_t>(data) % alignof(GLfloat) == 0) {
        return replayCommands(reinterpret_cast<const GLfloat*>(data), n, avail);
    }
    // A view at an odd byte offset is replayed from an aligned copy.
    std::vector<GLfloat> copy(avail);
    if (avail > 0) memcpy(copy.data(), data, avail * sizeof(GLfloat));
    return replayCommands(copy.data(), n, avail);
}

}  // namespace

#include "scripting/js-bindings/manual/jsb_opengl_manual_gen.inc"

}  // namespace jsb_webgl

using namespace jsb_webgl;

bool jsb_register_webgl_binding(se::Object* global) {
    registerWebGLClasses(global);
    se::Value context;
    if (global->getProperty("__gl", &context) && context.isObject()) {
        installWebGLFunctions(context.toObject());
    } else {
        orvel::printErrorLog("E/jswrapper: jsb_register_webgl_binding: the global object has no __gl object\n");
    }
    se::ScriptEngine::getInstance()->addBeforeCleanupHook(releaseWebGLObjects);
    return true;
}

namespace webgl_testing {

bool registerWithOwnContext(se::Object* global) {
    se::Value context;
    if (!global->getProperty("__gl", &context) || !context.isObject()) {
        se::Class* cls = se::Class::create("WebGLRenderingContext", global, nullptr, nullptr);
        if (!cls || !cls->install()) return false;
        se::Value instance;
        instance.adoptObject(se::Object::createObjectWithClass(cls));
        if (!instance.isObject()) return false;
        // The global property keeps the object alive; the creation reference goes.
        global->setProperty("__gl", instance);
    }
    return jsb_register_webgl_binding(global);
}

}  // namespace webgl_testing

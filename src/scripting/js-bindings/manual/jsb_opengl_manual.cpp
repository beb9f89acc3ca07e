// The WebGL-style function set on __gl: the WebGL object classes and their native
// objects, the maps from GL name back to them, the references held on objects GL
// still uses, the pending WebGL error, the hand-written functions (objects, queries,
// uploads, shader text, the command stream), and the register callback. The
// table-driven functions and the replay dispatch come from jsb_opengl_manual.gltable
// (included at the end). Main thread only, with the GL context current.
#include "scripting/js-bindings/manual/jsb_opengl_manual.h"

#include "base/Log.h"
#include "base/Narrow.h"
#include "base/Ref.h"
#include "base/RefPtr.h"
#include "platform/Configuration.h"
#include "renderer/device/GLFunctions.h"
#include "renderer/device/GLStateCache.h"
#include "scripting/js-bindings/jswrapper/v8/Binding.h"
#include "scripting/js-bindings/jswrapper/v8/Class.h"
#include "scripting/js-bindings/jswrapper/v8/NativePtrToObjectMap.h"
#include "scripting/js-bindings/jswrapper/v8/Object.h"
#include "scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "scripting/js-bindings/jswrapper/v8/State.h"
#include "scripting/js-bindings/jswrapper/v8/Utils.h"
#include "scripting/js-bindings/jswrapper/v8/Value.h"
#include "scripting/js-bindings/manual/jsb_conversions.h"

// GL's enum values only; every call goes through orvel::gl.
#include <GL/glew.h>
#include <v8.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <regex>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace gl = orvel::gl;

namespace {

constexpr const char kPath[] = "scripting/js-bindings/manual/jsb_opengl_manual";

// Log texts; the numbers beside them are the lines each is reported at.
constexpr const char* kLogHeader = "E/jswrapper (%d): jsb: ERROR: File %s: Line: %d, Function: %s\n";
constexpr const char* kLogInvalidCount = "E/jswrapper (%d): Invalid number of arguments";
constexpr const char* kLogArgumentError = "E/jswrapper (%d): Error processing arguments";

constexpr const char* kLogArrayData = "E/jswrapper (428): Failed to get array data";
constexpr const char* kLogTypedArrayData = "E/jswrapper (441): Failed to get typed array data";
constexpr const char* kLogArrayBufferData = "E/jswrapper (454): Failed to get typed array data";
constexpr const char* kLogNotTypedArray = "E/jswrapper (498): JSB_get_arraybufferview_dataptr: isn't a typed array!\n";

constexpr const char* kLogDestroyTexture = "D/jswrapper (252): Destroy WebGLTexture (%u) by GC\n";
constexpr const char* kLogDestroyBuffer = "D/jswrapper (271): Destroy WebGLBuffer (%u) by GC\n";
constexpr const char* kLogDestroyRenderbuffer = "D/jswrapper (290): Destroy WebGLRenderbuffer (%u) by GC\n";
constexpr const char* kLogDestroyFramebuffer = "D/jswrapper (309): Destroy WebGLFramebuffer (%u) by GC\n";
constexpr const char* kLogDestroyProgram = "D/jswrapper (328): Destroy WebGLProgram (%u) by GC\n";
constexpr const char* kLogDestroyShader = "D/jswrapper (347): Destroy WebGLShader (%u) by GC\n";

constexpr int kLineAttachedShaders = 3506;
constexpr int kLineTexParameterCount = 3594;
constexpr const char* kLogTexParameterCount =
    "E/jswrapper (3594): JSB_glGetTexParameterfv: Invalid number of arguments";
constexpr int kLineTexParameterArgs = 3602;
constexpr const char* kLogTexParameterArgs = "E/jswrapper (3602): JSB_glGetTexParameterfv: Error processing arguments";
constexpr int kLineTexParameterTarget = 3604;
constexpr int kLineTexParameterName = 3606;
constexpr int kLineAttachmentTarget = 3633;
constexpr int kLineAttachmentName = 3635;
constexpr int kLineUniformCount = 3684;
constexpr int kLineUniformProgramMissing = 3691;
constexpr int kLineUniformLocationMissing = 3692;
constexpr int kLineUniformArgs = 3695;
constexpr int kLineUniformNoProgram = 3696;
constexpr const char* kLogUniformNoProgram = "E/jswrapper (3696): WebGLProgram is null!";
constexpr const char* kLogUniformType =
    "E/jswrapper (3798): [ERROR] (scripting/js-bindings/manual/jsb_opengl_manual, 3798): glGetUniformfv: Uniform "
    "Type (%d) not supported\n";
constexpr const char* kLogParameterCount =
    "E/jswrapper (3867): [ERROR] (scripting/js-bindings/manual/jsb_opengl_manual, 3867): Wrong argument count "
    "passed to gl.getParameter, expected: %d, get: %d\n";
constexpr const char* kLogParameterUnknown = "D/jswrapper (4172): glGetIntegerv: pname: 0x%x\n";
// The precision query names no line for its count error: it reports before its
// first conversion line.
constexpr int kLinePrecisionCount = 4194;
constexpr int kLinePrecisionShaderType = 4196;
constexpr const char* kLogPrecisionShaderType = "E/jswrapper (4196): Convert shadertype failed!";
constexpr int kLinePrecisionType = 4198;
constexpr const char* kLogPrecisionType = "E/jswrapper (4198): Convert precisiontype failed!";
constexpr const char* kLogPrecisionUnsupported =
    "E/jswrapper (4201): [ERROR] (scripting/js-bindings/manual/jsb_opengl_manual, 4201): Unsupported shadertype: "
    "%u\n";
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

// WebGL names that desktop GL does not define.
constexpr GLenum kMaxVertexUniformVectors = 36347;
constexpr GLenum kMaxVaryingVectors = 36348;
constexpr GLenum kMaxFragmentUniformVectors = 36349;
constexpr GLint kMaxVaryingVectorsValue = 8;

// ---------------------------------------------------------------------------
// WebGL objects

class WebGLObject : public orvel::Ref {
public:
    enum Type : uint8_t { TEXTURE = 0, BUFFER = 1, RENDERBUFFER = 2, FRAMEBUFFER = 3, PROGRAM = 4, SHADER = 5 };
    static constexpr int kTypeCount = 6;

    GLuint _id;
    Type _type;

protected:
    WebGLObject(GLuint id, Type type);
    // Deletes the GL object unless a delete call already did.
    void destroyGLObject(const char* logLine);
};

// A reference the binding holds on an object GL still uses (see "Objects GL uses").
using WebGLRef = orvel::RefPtr<WebGLObject>;

class WebGLTexture final : public WebGLObject {
public:
    explicit WebGLTexture(GLuint id) : WebGLObject(id, TEXTURE) {}
    ~WebGLTexture() override { destroyGLObject(kLogDestroyTexture); }
};

class WebGLBuffer final : public WebGLObject {
public:
    explicit WebGLBuffer(GLuint id) : WebGLObject(id, BUFFER) {}
    ~WebGLBuffer() override { destroyGLObject(kLogDestroyBuffer); }
};

class WebGLRenderbuffer final : public WebGLObject {
public:
    explicit WebGLRenderbuffer(GLuint id) : WebGLObject(id, RENDERBUFFER) {}
    ~WebGLRenderbuffer() override { destroyGLObject(kLogDestroyRenderbuffer); }
};

class WebGLFramebuffer final : public WebGLObject {
public:
    enum Attachment { COLOR0 = 0, DEPTH = 1, STENCIL = 2, kAttachmentCount = 3 };

    explicit WebGLFramebuffer(GLuint id) : WebGLObject(id, FRAMEBUFFER) {}
    // The framebuffer goes first, then what was attached to it.
    ~WebGLFramebuffer() override { destroyGLObject(kLogDestroyFramebuffer); }

    WebGLRef attachments[kAttachmentCount];
};

class WebGLProgram final : public WebGLObject {
public:
    explicit WebGLProgram(GLuint id) : WebGLObject(id, PROGRAM) {}
    // The program goes first, then its shaders.
    ~WebGLProgram() override { destroyGLObject(kLogDestroyProgram); }

    std::vector<WebGLRef> shaders;
};

class WebGLShader final : public WebGLObject {
public:
    explicit WebGLShader(GLuint id) : WebGLObject(id, SHADER) {}
    ~WebGLShader() override { destroyGLObject(kLogDestroyShader); }
};

// GL name -> native object, one map per kind. The maps own nothing.
std::unordered_map<GLuint, WebGLObject*> webglObjects[WebGLObject::kTypeCount];
// Shader name -> its script object, rooted so the shader stays alive until deleted.
std::unordered_map<GLuint, se::Value> webglShaderObjects;

// Stands for "no framebuffer" in every framebuffer argument; read at registration.
GLint defaultFramebuffer = 0;
// A failed WebGL check's error, returned once by getError before GL's own.
GLenum pendingGLError = 0;

se::Class* webglObjectClass = nullptr;
se::Class* webglClasses[WebGLObject::kTypeCount] = {};
se::Class* webglActiveInfoClass = nullptr;

// The name a deleted object is left with.
GLuint resetName(WebGLObject::Type type) {
    return type == WebGLObject::FRAMEBUFFER ? static_cast<GLuint>(defaultFramebuffer) : 0;
}

WebGLObject::WebGLObject(GLuint id, Type type) : _id(id), _type(type) {
    // A name already entered keeps its first object.
    webglObjects[type].emplace(id, this);
}

// Removes a name from its kind's map, resetting the name of the object found there.
void removeFromMap(WebGLObject::Type type, GLuint name) {
    auto& map = webglObjects[type];
    auto it = map.find(name);
    if (it == map.end()) return;
    it->second->_id = resetName(it->second->_type);
    map.erase(it);
}

void deleteGLName(WebGLObject::Type type, GLuint name) {
    switch (type) {
        case WebGLObject::TEXTURE: orvel::glstate::deleteTextures(1, &name); break;
        case WebGLObject::BUFFER: orvel::glstate::deleteBuffers(1, &name); break;
        case WebGLObject::RENDERBUFFER: gl::fn.DeleteRenderbuffers(1, &name); break;
        case WebGLObject::FRAMEBUFFER: orvel::glstate::deleteFramebuffers(1, &name); break;
        case WebGLObject::PROGRAM: orvel::glstate::deleteProgram(name); break;
        case WebGLObject::SHADER: gl::fn.DeleteShader(name); break;
    }
}

void WebGLObject::destroyGLObject(const char* logLine) {
    if (_id == resetName(_type)) return;
    GLuint name = _id;
    orvel::printDebugLog(logLine, name);
    deleteGLName(_type, name);
    removeFromMap(_type, name);
}

WebGLObject* newWebGLObject(WebGLObject::Type type, GLuint name) {
    switch (type) {
        case WebGLObject::TEXTURE: return new (std::nothrow) WebGLTexture(name);
        case WebGLObject::BUFFER: return new (std::nothrow) WebGLBuffer(name);
        case WebGLObject::RENDERBUFFER: return new (std::nothrow) WebGLRenderbuffer(name);
        case WebGLObject::FRAMEBUFFER: return new (std::nothrow) WebGLFramebuffer(name);
        case WebGLObject::PROGRAM: return new (std::nothrow) WebGLProgram(name);
        case WebGLObject::SHADER: return new (std::nothrow) WebGLShader(name);
    }
    return nullptr;
}

WebGLObject* findObject(WebGLObject::Type type, GLuint name) {
    auto& map = webglObjects[type];
    auto it = map.find(name);
    return it == map.end() ? nullptr : it->second;
}

void forgetHeld(WebGLObject* object);

// A delete call: GL first, then the map; GL unbinds what it deletes, so the
// binding lets go of the object too.
void deleteGLObject(WebGLObject::Type type, GLuint name) {
    WebGLObject* object = findObject(type, name);
    deleteGLName(type, name);
    removeFromMap(type, name);
    if (object) forgetHeld(object);
}

// The class finalizer: the native object dies after the frame, or at once while
// the engine is cleaning up.
bool webglFinalize(se::State& s) {
    auto* object = static_cast<WebGLObject*>(s.nativeThisObject());
    if (se::ScriptEngine::getInstance()->isInCleanup()) {
        object->release();
    } else {
        object->autorelease();
    }
    return true;
}

bool JSB_glShaderFinalize(se::State& s) {
    auto* object = static_cast<WebGLObject*>(s.nativeThisObject());
    webglShaderObjects.erase(object->_id);
    return webglFinalize(s);
}

constexpr se::bind::Site kSiteFinalize{"JSB_glFinalize", kPath, 0};
constexpr se::bind::Site kSiteShaderFinalize{"JSB_glShaderFinalize", kPath, 0};

void releaseHeldBindings();

void jsb_webgl_before_cleanup() {
    // Each value's destructor unroots its shader's script object.
    webglShaderObjects.clear();
    // Objects only the bindings kept go now, with the context still current.
    releaseHeldBindings();
    // The classes die with the engine; the next registration makes new ones.
    webglObjectClass = nullptr;
    for (se::Class*& cls : webglClasses) cls = nullptr;
    webglActiveInfoClass = nullptr;
}

// ---------------------------------------------------------------------------
// Errors

bool countError(int line, const char* function) {
    orvel::printErrorLog(kLogHeader, line, kPath, line, function);
    orvel::printErrorLog(kLogInvalidCount, line);
    return false;
}

bool argumentError(int line, const char* function) {
    orvel::printErrorLog(kLogHeader, line, kPath, line, function);
    orvel::printErrorLog(kLogArgumentError, line);
    return false;
}

// A failed WebGL check: one line, and the error waits for getError.
bool checkFailed(int line, GLenum error, const char* function) {
    orvel::printErrorLog(kLogHeader, line, kPath, line, function);
    pendingGLError = error;
    return false;
}

// ---------------------------------------------------------------------------
// Argument readers

bool readEnum(const se::Value& v, GLenum* out) { return seval_to_uint32(v, out); }
bool readInt(const se::Value& v, GLint* out) { return seval_to_int32(v, out); }
bool readString(const se::Value& v, std::string* out) { return seval_to_std_string(v, out); }

// GL reads the low byte of a boolean argument.
template <typename T>
GLboolean toGLboolean(T v) {
    return static_cast<GLboolean>(static_cast<uint32_t>(v) & 0xFFu);
}

// The native WebGL object of a script value. Undefined and null give null; any
// WebGL class passes (the object's own kind is not compared); a non-WebGL object,
// or one without a native object, fails: reading it as a WebGL object would
// misuse its memory.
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

// The GL name of an object argument: 0 for none (the default framebuffer for a
// framebuffer argument).
bool readObjectName(const se::Value& v, WebGLObject::Type type, GLuint* out) {
    WebGLObject* object = nullptr;
    bool ok = readWebGLObject(v, &object);
    *out = object ? object->_id : resetName(type);
    return ok;
}

// Sizes from script are capped at what a GLsizei holds.
constexpr size_t kMaxScriptBytes = INT32_MAX;

// JSB_get_arraybufferview_dataptr: bytes of a typed array or an ArrayBuffer,
// through the buffer (so the pointer stays put), or none for undefined and null.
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

// GLArrayData: 32-bit elements from a script array (copied), or straight from a
// typed array's or ArrayBuffer's bytes. Copies are freed with the record.
struct GLArrayData {
    void* data = nullptr;
    GLsizei count = 0;
    bool owned = false;

    GLArrayData() = default;
    GLArrayData(const GLArrayData&) = delete;
    GLArrayData& operator=(const GLArrayData&) = delete;
    ~GLArrayData() {
        if (owned) free(data);
    }
    template <typename T>
    const T* as() const {
        return static_cast<const T*>(data);
    }
};

// A typed array's or ArrayBuffer's bytes as 32-bit elements, whatever the element
// type: in place, or an aligned copy for a view at an odd byte offset.
template <typename T>
bool adoptArrayBytes(uint8_t* ptr, size_t length, GLArrayData* out) {
    size_t count = length >> 2;
    out->count = static_cast<GLsizei>(count);
    if (reinterpret_cast<uintptr_t>(ptr) % alignof(T) == 0) {
        out->data = ptr;
        out->owned = false;
        return true;
    }
    void* copy = malloc(count > 0 ? count * sizeof(T) : 1);
    if (!copy) return false;
    memcpy(copy, ptr, count * sizeof(T));
    out->data = copy;
    out->owned = true;
    return true;
}

// ---------------------------------------------------------------------------
// The table's functions read their arguments straight from V8: the same kinds and
// rules as the readers above, without turning every argument into a se::Value
// first. Strings, which need copying anyway, go through se::Value.

class WebGLArg {
public:
    explicit WebGLArg(v8::Local<v8::Value> value) : _value(value) {}
    bool isNullOrUndefined() const { return _value->IsNullOrUndefined(); }
    v8::Local<v8::Value> value() const { return _value; }
    // The argument as the script bridge's value, for the readers that copy.
    se::Value toSeValue() const {
        se::Value out;
        se::internal::jsToSeValue(v8::Isolate::GetCurrent(), _value, &out);
        return out;
    }

private:
    v8::Local<v8::Value> _value;
};

class WebGLArgs {
public:
    explicit WebGLArgs(const v8::FunctionCallbackInfo<v8::Value>& info) : _info(info) {}
    size_t size() const { return static_cast<size_t>(_info.Length()); }
    bool empty() const { return _info.Length() == 0; }
    WebGLArg operator[](size_t i) const { return WebGLArg(_info[static_cast<int>(i)]); }

private:
    const v8::FunctionCallbackInfo<v8::Value>& _info;
};

// One call of a table function: its arguments and its result.
class WebGLCall {
public:
    explicit WebGLCall(const v8::FunctionCallbackInfo<v8::Value>& info) : _args(info) {}
    const WebGLArgs& args() const { return _args; }
    se::Value& rval() { return _rval; }

private:
    WebGLArgs _args;
    se::Value _rval;
};

using WebGLBody = bool (*)(WebGLCall& s);

// The wrapper of the table's functions: the binding contract's failure line and
// result, like se::bind::function. V8 calls it inside a handle scope of its own,
// and the bodies make no handles that outlive the call.
template <WebGLBody Body, const se::bind::Site* S>
void webglFunction(const v8::FunctionCallbackInfo<v8::Value>& info) {
    WebGLCall call(info);
    if (!Body(call)) se::bind::reportFailedToInvoke(*S);
    if (!call.rval().isUndefined()) se::internal::setReturnValue(call.rval(), info);
}

// Integer kinds take a Number (narrowed like ToInt32 / ToUint32) or a Boolean.
template <typename T, T (*Narrow)(double)>
bool readInteger(const WebGLArg& arg, T* out) {
    v8::Local<v8::Value> v = arg.value();
    if (v->IsInt32()) {
        // The low bits of the int, as the narrowing of its double would give.
        *out = static_cast<T>(v.As<v8::Int32>()->Value());
        return true;
    }
    if (v->IsNumber()) {
        *out = Narrow(v.As<v8::Number>()->Value());
        return true;
    }
    if (v->IsBoolean()) {
        *out = v.As<v8::Boolean>()->Value() ? 1 : 0;
        return true;
    }
    *out = 0;
    return false;
}

uint16_t toUint16(double d) { return static_cast<uint16_t>(orvel::toInt32(d)); }

bool readEnum(const WebGLArg& arg, GLenum* out) { return readInteger<GLenum, orvel::toUint32>(arg, out); }
bool readInt(const WebGLArg& arg, GLint* out) { return readInteger<GLint, orvel::toInt32>(arg, out); }
bool readBool(const WebGLArg& arg, uint16_t* out) { return readInteger<uint16_t, toUint16>(arg, out); }

bool readFloat(const WebGLArg& arg, GLfloat* out) {
    v8::Local<v8::Value> v = arg.value();
    if (v->IsNumber()) {
        double d = v.As<v8::Number>()->Value();
        if (!std::isnan(d)) {
            *out = static_cast<GLfloat>(d);
            return true;
        }
    }
    *out = 0;
    return false;
}

bool readString(const WebGLArg& arg, std::string* out) { return readString(arg.toSeValue(), out); }

// drawElements takes its offset from a Number only.
bool readOffset(const WebGLArg& arg, GLint* out) {
    v8::Local<v8::Value> v = arg.value();
    *out = v->IsNumber() ? orvel::toInt32(v.As<v8::Number>()->Value()) : 0;
    return true;
}

bool readWebGLObject(const WebGLArg& arg, WebGLObject** out) {
    *out = nullptr;
    v8::Local<v8::Value> v = arg.value();
    if (v->IsNullOrUndefined()) return true;
    if (!v->IsObject()) return false;
    v8::Local<v8::Object> obj = v.As<v8::Object>();
    void* native = se::internal::getPrivate(v8::Isolate::GetCurrent(), obj);
    if (!native || !webglObjectClass || !webglObjectClass->hasInstance(obj)) return false;
    *out = static_cast<WebGLObject*>(native);
    return true;
}

bool readObjectName(const WebGLArg& arg, WebGLObject::Type type, GLuint* out) {
    WebGLObject* object = nullptr;
    bool ok = readWebGLObject(arg, &object);
    *out = object ? object->_id : resetName(type);
    return ok;
}

// Bytes of a typed array (through its buffer) or of an ArrayBuffer; false when v
// is neither.
bool bufferBytes(v8::Local<v8::Value> v, uint8_t** data, size_t* length) {
    if (v->IsTypedArray()) {
        v8::Local<v8::TypedArray> view = v.As<v8::TypedArray>();
        auto* base = static_cast<uint8_t*>(view->Buffer()->Data());
        *data = base ? base + view->ByteOffset() : nullptr;
        *length = base ? view->ByteLength() : 0;
        return true;
    }
    if (v->IsArrayBuffer()) {
        v8::Local<v8::ArrayBuffer> buffer = v.As<v8::ArrayBuffer>();
        *data = static_cast<uint8_t*>(buffer->Data());
        *length = *data ? buffer->ByteLength() : 0;
        return true;
    }
    return false;
}

bool readView(const WebGLArg& arg, uint8_t** data, GLsizeiptr* size) {
    *data = nullptr;
    *size = 0;
    v8::Local<v8::Value> v = arg.value();
    if (v->IsNullOrUndefined()) return true;
    if (!v->IsObject()) return false;
    uint8_t* ptr = nullptr;
    size_t length = 0;
    if (!bufferBytes(v, &ptr, &length)) {
        orvel::printErrorLog("%s", kLogNotTypedArray);
        return false;
    }
    if (length > kMaxScriptBytes) return false;
    *data = ptr;
    *size = static_cast<GLsizeiptr>(length);
    return true;
}

// A script array's elements, copied: a Number as it is, a Boolean as 1 or 0,
// anything else (or an element that cannot be read) as 0.
template <typename T>
bool readPlainArray(v8::Local<v8::Array> array, GLArrayData* out) {
    static_assert(sizeof(T) == 4, "32-bit elements");
    uint32_t length = array->Length();
    if (length == 0 || length > kMaxScriptBytes / sizeof(T)) {
        orvel::printErrorLog("%s", kLogArrayData);
        return false;
    }
    auto* elements = static_cast<T*>(calloc(length, sizeof(T)));
    if (!elements) {
        orvel::printErrorLog("%s", kLogArrayData);
        return false;
    }
    v8::Local<v8::Context> context = v8::Isolate::GetCurrent()->GetCurrentContext();
    for (uint32_t i = 0; i < length; ++i) {
        v8::Local<v8::Value> element;
        if (!array->Get(context, i).ToLocal(&element)) continue;
        double d = element->IsNumber()    ? element.As<v8::Number>()->Value()
                   : element->IsBoolean() ? (element.As<v8::Boolean>()->Value() ? 1.0 : 0.0)
                                          : 0.0;
        if constexpr (std::is_same<T, GLfloat>::value) {
            elements[i] = static_cast<GLfloat>(d);
        } else {
            elements[i] = orvel::toInt32(d);
        }
    }
    out->data = elements;
    out->count = static_cast<GLsizei>(length);
    out->owned = true;
    return true;
}

template <typename T>
bool readArray(const WebGLArg& arg, GLArrayData* out) {
    v8::Local<v8::Value> v = arg.value();
    if (!v->IsObject()) return false;
    if (v->IsArray()) return readPlainArray<T>(v.As<v8::Array>(), out);
    uint8_t* ptr = nullptr;
    size_t length = 0;
    if (!bufferBytes(v, &ptr, &length)) return false;
    if (!ptr || length == 0 || length > kMaxScriptBytes) {
        orvel::printErrorLog("%s", v->IsTypedArray() ? kLogTypedArrayData : kLogArrayBufferData);
        return false;
    }
    return adoptArrayBytes<T>(ptr, length, out);
}

bool readFloatArray(const WebGLArg& arg, GLArrayData* out) { return readArray<GLfloat>(arg, out); }
bool readIntArray(const WebGLArg& arg, GLArrayData* out) { return readArray<GLint>(arg, out); }

// ---------------------------------------------------------------------------
// WebGL checks

bool isBlendEquation(GLenum mode) {
    return mode == GL_FUNC_ADD || mode == GL_FUNC_SUBTRACT || mode == GL_FUNC_REVERSE_SUBTRACT;
}

bool isConstantColorFactor(GLenum f) { return f == GL_CONSTANT_COLOR || f == GL_ONE_MINUS_CONSTANT_COLOR; }
bool isConstantAlphaFactor(GLenum f) { return f == GL_CONSTANT_ALPHA || f == GL_ONE_MINUS_CONSTANT_ALPHA; }

bool isConstantFactorPairing(GLenum a, GLenum b) {
    return (isConstantColorFactor(a) && isConstantAlphaFactor(b)) ||
           (isConstantAlphaFactor(a) && isConstantColorFactor(b));
}

bool isBaseFormat(GLenum f) {
    return f == GL_ALPHA || f == GL_RGB || f == GL_RGBA || f == GL_LUMINANCE || f == GL_LUMINANCE_ALPHA;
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

bool isTexParameterName(GLenum pname) { return pname >= GL_TEXTURE_MAG_FILTER && pname <= GL_TEXTURE_WRAP_T; }

bool isVertexAttribType(GLenum type) {
    return type == GL_BYTE || type == GL_UNSIGNED_BYTE || type == GL_SHORT || type == GL_UNSIGNED_SHORT ||
           type == GL_FLOAT;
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

GLint boundArrayBuffer() {
    int32_t cached = orvel::glstate::getBoundArrayBuffer();
    if (cached >= 0) return cached;
    GLint buffer = 0;
    gl::fn.GetIntegerv(GL_ARRAY_BUFFER_BINDING, &buffer);
    return buffer;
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

void JSB_framebufferRenderbuffer(GLenum target, GLenum attachment, GLenum renderbuffertarget, GLuint renderbuffer) {
    if (attachment == GL_DEPTH_STENCIL_ATTACHMENT) {
        gl::fn.FramebufferRenderbuffer(target, GL_DEPTH_ATTACHMENT, renderbuffertarget, renderbuffer);
        gl::fn.FramebufferRenderbuffer(target, GL_STENCIL_ATTACHMENT, renderbuffertarget, renderbuffer);
    } else {
        gl::fn.FramebufferRenderbuffer(target, attachment, renderbuffertarget, renderbuffer);
    }
}

// ---------------------------------------------------------------------------
// Objects GL uses

// Browsers keep an object alive while it is bound or attached, even once the
// script has dropped it; deleting it under the game would leave GL drawing with
// nothing. The binding holds a reference per binding point and attachment, found
// by GL name (so single calls and the replay share it), and lets go when the point
// is rebound, the object deleted, or the engine cleaned up.
struct HeldBindings {
    WebGLRef arrayBuffer;
    WebGLRef elementBuffer;
    WebGLRef attributeBuffers[orvel::glstate::kMaxVertexAttributes];
    WebGLRef textures[orvel::glstate::kMaxTextureUnits][2];  // GL_TEXTURE_2D, GL_TEXTURE_CUBE_MAP
    WebGLRef framebuffer;
    WebGLRef renderbuffer;
    WebGLRef program;
};
HeldBindings held;

// Holds the object named name in slot, letting go of the one held before after
// the new one is taken.
void hold(WebGLRef& slot, WebGLObject::Type type, GLuint name) {
    const GLuint none = resetName(type);
    WebGLObject* current = slot.get();
    if (current ? current->_id == name && name != none : name == none) return;
    slot.reset(name != none ? findObject(type, name) : nullptr);
}

void forgetHeld(WebGLObject* object) {
    auto drop = [object](WebGLRef& slot) {
        if (slot.get() == object) slot.reset();
    };
    drop(held.arrayBuffer);
    drop(held.elementBuffer);
    for (WebGLRef& slot : held.attributeBuffers) drop(slot);
    for (auto& unit : held.textures) {
        for (WebGLRef& slot : unit) drop(slot);
    }
    drop(held.framebuffer);
    drop(held.renderbuffer);
    drop(held.program);
    // What a deleted framebuffer or program held goes with it.
    if (object->_type == WebGLObject::FRAMEBUFFER) {
        for (WebGLRef& slot : static_cast<WebGLFramebuffer*>(object)->attachments) slot.reset();
    } else if (object->_type == WebGLObject::PROGRAM) {
        static_cast<WebGLProgram*>(object)->shaders.clear();
    }
}

void releaseHeldBindings() { held = HeldBindings(); }

void bindBufferAndHold(GLenum target, GLuint name) {
    orvel::glstate::bindBuffer(target, name);
    if (target == GL_ARRAY_BUFFER) {
        hold(held.arrayBuffer, WebGLObject::BUFFER, name);
    } else if (target == GL_ELEMENT_ARRAY_BUFFER) {
        hold(held.elementBuffer, WebGLObject::BUFFER, name);
    }
}

// An attribute array keeps the array buffer bound when its pointer was set.
void vertexAttribPointerAndHold(GLuint index, GLint size, GLenum type, bool normalized, GLint stride,
                                const void* pointer) {
    orvel::glstate::vertexAttribPointer(index, size, type, normalized, stride, pointer);
    constexpr GLint kMaxComponents = 4;
    if (index >= orvel::glstate::kMaxVertexAttributes || size < 1 || size > kMaxComponents ||
        !isVertexAttribType(type) || stride < 0) {
        return;  // GL kept the attribute's buffer
    }
    hold(held.attributeBuffers[index], WebGLObject::BUFFER, static_cast<GLuint>(boundArrayBuffer()));
}

// The active unit's index; GL knows it when the cache does not (after a reset).
uint32_t activeTextureUnit() {
    const uint32_t cached = orvel::glstate::getActiveUnit();
    if (cached != orvel::glstate::kUnknownUnit) return cached;
    GLint unit = 0;
    gl::fn.GetIntegerv(GL_ACTIVE_TEXTURE, &unit);
    return static_cast<uint32_t>(unit) - GL_TEXTURE0;
}

void bindTextureAndHold(GLenum target, GLuint name) {
    orvel::glstate::bindTexture(target, name);
    const uint32_t unit = activeTextureUnit();
    if (unit >= orvel::glstate::kMaxTextureUnits) return;
    if (target == GL_TEXTURE_2D) {
        hold(held.textures[unit][0], WebGLObject::TEXTURE, name);
    } else if (target == GL_TEXTURE_CUBE_MAP) {
        hold(held.textures[unit][1], WebGLObject::TEXTURE, name);
    }
}

void bindFramebufferAndHold(GLuint name) {
    orvel::glstate::bindFramebuffer(GL_FRAMEBUFFER, name);
    hold(held.framebuffer, WebGLObject::FRAMEBUFFER, name);
}

void bindRenderbufferAndHold(GLenum target, GLuint name) {
    gl::fn.BindRenderbuffer(target, name);
    if (target == GL_RENDERBUFFER) hold(held.renderbuffer, WebGLObject::RENDERBUFFER, name);
}

void useProgramAndHold(GLuint name) {
    orvel::glstate::useProgram(name);
    hold(held.program, WebGLObject::PROGRAM, name);
}

// The framebuffer object bound now; null for the window's or one the binding did
// not make.
WebGLFramebuffer* boundFramebufferObject() {
    GLint name = orvel::glstate::getBoundFramebuffer();
    if (name < 0) gl::fn.GetIntegerv(GL_FRAMEBUFFER_BINDING, &name);
    if (name < 0 || name == defaultFramebuffer) return nullptr;
    return static_cast<WebGLFramebuffer*>(findObject(WebGLObject::FRAMEBUFFER, static_cast<GLuint>(name)));
}

void holdAttachment(GLenum target, GLenum attachment, WebGLObject::Type type, GLuint name) {
    if (target != GL_FRAMEBUFFER) return;
    WebGLFramebuffer* framebuffer = boundFramebufferObject();
    if (!framebuffer) return;
    auto& slots = framebuffer->attachments;
    switch (attachment) {
        case GL_COLOR_ATTACHMENT0: hold(slots[WebGLFramebuffer::COLOR0], type, name); break;
        case GL_DEPTH_ATTACHMENT: hold(slots[WebGLFramebuffer::DEPTH], type, name); break;
        case GL_STENCIL_ATTACHMENT: hold(slots[WebGLFramebuffer::STENCIL], type, name); break;
        case GL_DEPTH_STENCIL_ATTACHMENT:
            hold(slots[WebGLFramebuffer::DEPTH], type, name);
            hold(slots[WebGLFramebuffer::STENCIL], type, name);
            break;
        default: break;
    }
}

void framebufferRenderbufferAndHold(GLenum target, GLenum attachment, GLenum renderbuffertarget, GLuint renderbuffer) {
    JSB_framebufferRenderbuffer(target, attachment, renderbuffertarget, renderbuffer);
    holdAttachment(target, attachment, WebGLObject::RENDERBUFFER, renderbuffer);
}

void framebufferTexture2DAndHold(GLenum target, GLenum attachment, GLenum textarget, GLuint texture, GLint level) {
    gl::fn.FramebufferTexture2D(target, attachment, textarget, texture, level);
    holdAttachment(target, attachment, WebGLObject::TEXTURE, texture);
}

void attachShaderAndHold(GLuint program, GLuint shader) {
    gl::fn.AttachShader(program, shader);
    auto* owner = static_cast<WebGLProgram*>(findObject(WebGLObject::PROGRAM, program));
    WebGLObject* attached = findObject(WebGLObject::SHADER, shader);
    if (!owner || !attached) return;
    for (const WebGLRef& kept : owner->shaders) {
        if (kept.get() == attached) return;
    }
    owner->shaders.emplace_back(attached);
}

void detachShaderAndRelease(GLuint program, GLuint shader) {
    gl::fn.DetachShader(program, shader);
    auto* owner = static_cast<WebGLProgram*>(findObject(WebGLObject::PROGRAM, program));
    WebGLObject* detached = findObject(WebGLObject::SHADER, shader);
    if (!owner || !detached) return;
    auto& shaders = owner->shaders;
    for (auto it = shaders.begin(); it != shaders.end(); ++it) {
        if (it->get() == detached) {
            shaders.erase(it);
            return;
        }
    }
}

// Pixel rectangles: bytes per pixel of a format and type, 0 when unknown.
GLint componentCount(GLenum format) {
    switch (format) {
        case GL_ALPHA:
        case GL_LUMINANCE: return 1;
        case GL_LUMINANCE_ALPHA: return 2;
        case GL_RGB: return 3;
        case GL_RGBA: return 4;
        default: return 0;
    }
}

bool isPackedType(GLenum type) {
    return type == GL_UNSIGNED_SHORT_4_4_4_4 || type == GL_UNSIGNED_SHORT_5_5_5_1 || type == GL_UNSIGNED_SHORT_5_6_5;
}

GLint readPixelsBytesPerPixel(GLenum format, GLenum type) {
    if (isPackedType(type)) return 2;
    if (type == GL_UNSIGNED_BYTE) return componentCount(format);
    if (type == GL_FLOAT) return 4 * componentCount(format);
    return 0;
}

GLint uploadBytesPerPixel(GLenum format, GLenum type) {
    if (isPackedType(type)) return 2;
    if (type == GL_UNSIGNED_BYTE) return componentCount(format);
    return 0;
}

// Bytes GL touches for a width x height rectangle at the given row layout; false
// when the size does not fit 64 bits.
bool rectangleBytes(GLint width, GLint height, GLint pixelBytes, GLint alignment, GLint rowLength, GLint skipPixels,
                    GLint skipRows, uint64_t* bytes) {
    *bytes = 0;
    if (width <= 0 || height <= 0) return true;  // GL refuses or reads nothing
    if (alignment != 1 && alignment != 2 && alignment != 4 && alignment != 8) alignment = 4;
    uint64_t rowPixels = static_cast<uint64_t>(rowLength > 0 ? rowLength : width);
    uint64_t rowBytes = rowPixels * static_cast<uint64_t>(pixelBytes);
    uint64_t stride = (rowBytes + static_cast<uint64_t>(alignment) - 1) / static_cast<uint64_t>(alignment) *
                      static_cast<uint64_t>(alignment);
    uint64_t rows = static_cast<uint64_t>(skipRows > 0 ? skipRows : 0) + static_cast<uint64_t>(height) - 1;
    uint64_t last = (static_cast<uint64_t>(skipPixels > 0 ? skipPixels : 0) + static_cast<uint64_t>(width)) *
                    static_cast<uint64_t>(pixelBytes);
    uint64_t total = 0;
    if (__builtin_mul_overflow(rows, stride, &total) || __builtin_add_overflow(total, last, &total)) return false;
    *bytes = total;
    return true;
}

GLint getInteger(GLenum pname) {
    GLint value = 0;
    gl::fn.GetIntegerv(pname, &value);
    return value;
}

// The rectangle readPixels writes must lie inside the view.
bool readPixelsFits(GLint width, GLint height, GLenum format, GLenum type, const uint8_t* pixels, GLsizeiptr size) {
    if (width <= 0 || height <= 0) return true;
    if (!pixels) return false;
    uint64_t needed = 0;
    if (!rectangleBytes(width, height, readPixelsBytesPerPixel(format, type), getInteger(GL_PACK_ALIGNMENT),
                        getInteger(GL_PACK_ROW_LENGTH), getInteger(GL_PACK_SKIP_PIXELS), getInteger(GL_PACK_SKIP_ROWS),
                        &needed)) {
        return false;
    }
    return needed <= static_cast<uint64_t>(size);
}

// The bytes an upload reads at the given alignment and GL's other unpack state;
// false when they do not fit in a view of size bytes.
bool uploadFits(GLint width, GLint height, GLenum format, GLenum type, GLint alignment, GLsizeiptr size,
                size_t* needed) {
    uint64_t bytes = 0;
    *needed = 0;
    if (!rectangleBytes(width, height, uploadBytesPerPixel(format, type), alignment, getInteger(GL_UNPACK_ROW_LENGTH),
                        getInteger(GL_UNPACK_SKIP_PIXELS), getInteger(GL_UNPACK_SKIP_ROWS), &bytes)) {
        return false;
    }
    if (bytes > static_cast<uint64_t>(size)) return false;
    *needed = static_cast<size_t>(bytes);
    return true;
}

// Flipped or premultiplied pixels are prepared here, never in the script's own
// array. Reused across uploads; a large one is let go after its upload.
std::vector<uint8_t> uploadScratch;
constexpr size_t kUploadScratchKeptBytes = 4u << 20;

// JSB_setUnpackAlignment's choice: the largest alignment that divides a row.
GLint unpackAlignmentFor(GLint width, GLenum format) {
    GLint pixelBytes = format == GL_RGBA ? 4 : format == GL_RGB ? 3 : format == GL_LUMINANCE_ALPHA ? 2 : 1;
    int64_t row = static_cast<int64_t>(width) * pixelBytes;
    return row % 8 == 0 ? 8 : row % 4 == 0 ? 4 : row % 2 == 0 ? 2 : 1;
}

bool isAlignment(GLint a) { return a == 1 || a == 2 || a == 4 || a == 8; }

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
    orvel::printErrorLog(kLogHeader, kLineReplayMalformed, kPath, kLineReplayMalformed, kFlushName);
    orvel::printErrorLog(kLogReplayMalformed, pos);
    pendingGLError = GL_INVALID_VALUE;
    return false;
}

bool replayCheckFailed(int line, GLenum error) {
    orvel::printErrorLog(kLogHeader, line, kPath, line, kFlushName);
    pendingGLError = error;
    return false;
}

bool replayUnknownCommand(size_t /*pos*/, GLenum /*op*/) {
    pendingGLError = GL_INVALID_ENUM;
    return false;
}

bool replayCommands(const GLfloat* p, size_t n, size_t avail);

// ---------------------------------------------------------------------------
// Results

void setObjectResult(se::State& s, se::Object* obj) {
    if (!obj) return;
    s.rval().setObject(obj);
    obj->decRef();
}

void setFloatArrayResult(se::State& s, const GLfloat* values, size_t count) {
    setObjectResult(s,
                    se::Object::createTypedArray(se::Object::TypedArrayType::FLOAT32, values, count * sizeof(GLfloat)));
}

void setIntArrayResult(se::State& s, const GLint* values, size_t count) {
    setObjectResult(s, se::Object::createTypedArray(se::Object::TypedArrayType::INT32, values, count * sizeof(GLint)));
}

void setBooleanArrayResult(se::State& s, const GLint* values, uint32_t count) {
    se::Object* array = se::Object::createArrayObject(count);
    if (!array) return;
    for (uint32_t i = 0; i < count; ++i) array->setArrayElement(i, se::Value(values[i] != 0));
    setObjectResult(s, array);
}

// The script object of a native WebGL object as a plain value, or null.
void setScriptObjectOf(se::State& s, WebGLObject* object) {
    auto* map = se::NativePtrToObjectMap::instance();
    if (map) {
        auto it = map->find(static_cast<void*>(object));
        if (it != map->end()) {
            s.rval().setObject(it->second);
            return;
        }
    }
    s.rval().setNull();
}

// A bound GL name back to its script object: null for none, undefined for a name
// that no WebGL object holds.
void setBoundObject(se::State& s, WebGLObject::Type type, GLint name) {
    if (name <= 0) {
        s.rval().setNull();
        return;
    }
    auto& map = webglObjects[type];
    auto it = map.find(static_cast<GLuint>(name));
    if (it == map.end()) return;
    setScriptObjectOf(s, it->second);
}

// ---------------------------------------------------------------------------
// Creating and deleting objects

bool createWebGLObject(se::State& s, WebGLObject::Type type, GLuint name) {
    se::Class* cls = webglClasses[type];
    se::Object* obj = cls ? se::Object::createObjectWithClass(cls) : nullptr;
    if (!obj) return false;
    s.rval().setObject(obj, true);
    obj->setProperty("_id", se::Value(name));
    WebGLObject* native = newWebGLObject(type, name);
    if (native) {
        obj->setPrivateData(static_cast<void*>(native));  // the map takes the creation reference
    } else {
        obj->decRef();
    }
    return true;
}

bool JSB_glCreateBuffer(se::State& s) {
    if (!s.args().empty()) return countError(3054, "JSB_glCreateBuffer");
    GLuint name = 0;
    gl::fn.GenBuffers(1, &name);
    return createWebGLObject(s, WebGLObject::BUFFER, name);
}

bool JSB_glCreateFramebuffer(se::State& s) {
    if (!s.args().empty()) return countError(3111, "JSB_glCreateFramebuffer");
    GLuint name = 0;
    gl::fn.GenFramebuffers(1, &name);
    return createWebGLObject(s, WebGLObject::FRAMEBUFFER, name);
}

bool JSB_glCreateRenderbuffer(se::State& s) {
    if (!s.args().empty()) return countError(3083, "JSB_glCreateRenderbuffer");
    GLuint name = 0;
    gl::fn.GenRenderbuffers(1, &name);
    return createWebGLObject(s, WebGLObject::RENDERBUFFER, name);
}

bool JSB_glCreateTexture(se::State& s) {
    if (!s.args().empty()) return countError(3025, "JSB_glCreateTexture");
    GLuint name = 0;
    gl::fn.GenTextures(1, &name);
    return createWebGLObject(s, WebGLObject::TEXTURE, name);
}

bool JSB_glCreateProgram(se::State& s) {
    if (!s.args().empty()) return countError(1069, "JSB_glCreateProgram");
    return createWebGLObject(s, WebGLObject::PROGRAM, gl::fn.CreateProgram());
}

bool JSB_glCreateShader(se::State& s) {
    const se::ValueArray& args = s.args();
    if (args.size() != 1) return countError(1098, "JSB_glCreateShader");
    GLenum type = 0;
    if (!readEnum(args[0], &type)) return argumentError(1103, "JSB_glCreateShader");
    if (type != GL_VERTEX_SHADER && type != GL_FRAGMENT_SHADER) {
        return checkFailed(1105, GL_INVALID_ENUM, "JSB_glCreateShader");
    }
    GLuint name = gl::fn.CreateShader(type);
    if (!createWebGLObject(s, WebGLObject::SHADER, name)) return false;
    // The copy roots the script object until deleteShader or the engine's clean-up.
    webglShaderObjects[name] = s.rval();
    return true;
}

bool deleteWebGLObject(se::State& s, WebGLObject::Type type, int countLine, int argsLine, const char* function) {
    const se::ValueArray& args = s.args();
    if (args.size() != 1) return countError(countLine, function);
    WebGLObject* object = nullptr;
    if (!readWebGLObject(args[0], &object)) return argumentError(argsLine, function);
    if (!object && type == WebGLObject::FRAMEBUFFER) return true;
    GLuint name = object ? object->_id : 0;
    WebGLObject* deleted = findObject(type, name);
    deleteGLName(type, name);
    if (type == WebGLObject::SHADER) {
        if (object) object->_id = 0;
        webglShaderObjects.erase(name);
    }
    removeFromMap(type, name);
    if (object) object->_id = resetName(type);
    if (deleted) forgetHeld(deleted);
    return true;
}

bool JSB_glDeleteBuffer(se::State& s) {
    return deleteWebGLObject(s, WebGLObject::BUFFER, 3156, 3161, "JSB_glDeleteBuffer");
}
bool JSB_glDeleteFramebuffer(se::State& s) {
    return deleteWebGLObject(s, WebGLObject::FRAMEBUFFER, 3190, 3195, "JSB_glDeleteFramebuffer");
}
bool JSB_glDeleteProgram(se::State& s) {
    return deleteWebGLObject(s, WebGLObject::PROGRAM, 1158, 1162, "JSB_glDeleteProgram");
}
bool JSB_glDeleteRenderbuffer(se::State& s) {
    return deleteWebGLObject(s, WebGLObject::RENDERBUFFER, 3173, 3178, "JSB_glDeleteRenderbuffer");
}
bool JSB_glDeleteShader(se::State& s) {
    return deleteWebGLObject(s, WebGLObject::SHADER, 1177, 1181, "JSB_glDeleteShader");
}
bool JSB_glDeleteTextures(se::State& s) {
    return deleteWebGLObject(s, WebGLObject::TEXTURE, 3139, 3144, "JSB_glDeleteTextures");
}

// The is-functions: false without a GL call for no object or another kind.
bool isWebGLObject(se::State& s, WebGLObject::Type type, GLboolean (*test)(GLuint), bool anyNonZero, int countLine,
                   int argsLine, const char* function) {
    const se::ValueArray& args = s.args();
    if (args.size() != 1) return countError(countLine, function);
    WebGLObject* object = nullptr;
    if (!readWebGLObject(args[0], &object)) return argumentError(argsLine, function);
    bool result = false;
    if (object && object->_type == type) {
        GLboolean answer = test(object->_id);
        result = anyNonZero ? answer != 0 : answer == GL_TRUE;
    }
    s.rval().setBoolean(result);
    return true;
}

bool JSB_glIsBuffer(se::State& s) {
    return isWebGLObject(
        s, WebGLObject::BUFFER, [](GLuint n) { return gl::fn.IsBuffer(n); }, false, 1649, 1653, "JSB_glIsBuffer");
}
bool JSB_glIsFramebuffer(se::State& s) {
    return isWebGLObject(
        s, WebGLObject::FRAMEBUFFER, [](GLuint n) { return gl::fn.IsFramebuffer(n); }, true, 1688, 1692,
        "JSB_glIsFramebuffer");
}
bool JSB_glIsProgram(se::State& s) {
    return isWebGLObject(
        s, WebGLObject::PROGRAM, [](GLuint n) { return gl::fn.IsProgram(n); }, false, 1711, 1715, "JSB_glIsProgram");
}
bool JSB_glIsRenderbuffer(se::State& s) {
    return isWebGLObject(
        s, WebGLObject::RENDERBUFFER, [](GLuint n) { return gl::fn.IsRenderbuffer(n); }, false, 1732, 1736,
        "JSB_glIsRenderbuffer");
}
bool JSB_glIsShader(se::State& s) {
    return isWebGLObject(
        s, WebGLObject::SHADER, [](GLuint n) { return gl::fn.IsShader(n); }, false, 1753, 1757, "JSB_glIsShader");
}
bool JSB_glIsTexture(se::State& s) {
    return isWebGLObject(
        s, WebGLObject::TEXTURE, [](GLuint n) { return gl::fn.IsTexture(n); }, false, 1774, 1778, "JSB_glIsTexture");
}

// ---------------------------------------------------------------------------
// Buffers, framebuffers, uploads and shaders

bool JSB_glBufferData(se::State& s) {
    const char* fn = "JSB_glBufferData";
    const se::ValueArray& args = s.args();
    if (args.size() != 3) return countError(776, fn);
    bool ok = true;
    GLenum target = 0;
    GLenum usage = 0;
    uint8_t* data = nullptr;
    GLsizeiptr size = 0;
    ok &= readEnum(args[0], &target);
    if (args[1].isNumber()) {
        GLint count = 0;
        ok &= readInt(args[1], &count);
        size = count;
    } else {
        ok &= readView(args[1], &data, &size);
    }
    ok &= readEnum(args[2], &usage);
    if (!ok) return argumentError(792, fn);
    if (target != GL_ARRAY_BUFFER && target != GL_ELEMENT_ARRAY_BUFFER) return checkFailed(794, GL_INVALID_ENUM, fn);
    if (usage != GL_STREAM_DRAW && usage != GL_STATIC_DRAW && usage != GL_DYNAMIC_DRAW) {
        return checkFailed(796, GL_INVALID_ENUM, fn);
    }
    gl::fn.BufferData(target, size, data, usage);
    return true;
}

bool JSB_glCheckFramebufferStatus(se::State& s) {
    const char* fn = "JSB_glCheckFramebufferStatus";
    s.rval().setUint32(0);
    const se::ValueArray& args = s.args();
    if (args.size() != 1) return countError(833, fn);
    GLenum target = 0;
    if (!readEnum(args[0], &target)) return argumentError(838, fn);
    if (target != GL_FRAMEBUFFER) return checkFailed(842, GL_INVALID_ENUM, fn);
    s.rval().setUint32(gl::fn.CheckFramebufferStatus(GL_FRAMEBUFFER));
    return true;
}

// texImage2D and texSubImage2D share their checks and the upload preparation.
struct UploadLines {
    const char* function;
    int count, args, format, type, internalFormat, tooShort;
};

bool upload(se::State& s, bool sub, const UploadLines& lines) {
    const se::ValueArray& args = s.args();
    if (args.size() != 10) return countError(lines.count, lines.function);
    bool ok = true;
    GLenum target = 0, format = 0, type = 0, alignment = 0;
    GLint level = 0, a2 = 0, a3 = 0, width = 0, height = 0, a6 = 0;
    uint8_t* pixels = nullptr;
    GLsizeiptr size = 0;
    ok &= readEnum(args[0], &target);
    ok &= readInt(args[1], &level);
    ok &= readInt(args[2], &a2);  // internalformat, or xoffset
    ok &= readInt(args[3], sub ? &a3 : &width);
    ok &= readInt(args[4], sub ? &width : &height);
    ok &= readInt(args[5], sub ? &height : &a6);  // border for texImage2D
    ok &= readEnum(args[6], &format);
    ok &= readEnum(args[7], &type);
    ok &= readView(args[8], &pixels, &size);
    ok &= readEnum(args[9], &alignment);
    if (!ok) return argumentError(lines.args, lines.function);
    if (!isBaseFormat(format)) return checkFailed(lines.format, GL_INVALID_ENUM, lines.function);
    if (type != GL_UNSIGNED_BYTE && !isPackedType(type))
        return checkFailed(lines.type, GL_INVALID_ENUM, lines.function);
    if (!sub && static_cast<GLenum>(a2) != format) {
        return checkFailed(lines.internalFormat, GL_INVALID_OPERATION, lines.function);
    }
    // Rows are read at this alignment; GL keeps its own for a value it refuses.
    const GLint unpackAlignment = alignment > 0 ? static_cast<GLint>(alignment) : unpackAlignmentFor(width, format);
    const GLint effective = isAlignment(unpackAlignment) ? unpackAlignment : getInteger(GL_UNPACK_ALIGNMENT);
    size_t needed = 0;
    if (pixels && !uploadFits(width, height, format, type, effective, size, &needed)) {
        return checkFailed(lines.tooShort, GL_INVALID_OPERATION, lines.function);
    }
    // The alignment is set before the flip, which lays the rows out with it.
    orvel::glstate::pixelStorei(GL_UNPACK_ALIGNMENT, unpackAlignment);
    const uint8_t* data = pixels;
    if (pixels && needed > 0 && (orvel::glstate::isFlipY() || orvel::glstate::isPremultiplyAlpha())) {
        uploadScratch.assign(pixels, pixels + needed);
        orvel::glstate::prepareImageData(format, static_cast<uint32_t>(width), static_cast<uint32_t>(height), needed,
                                         uploadScratch.data());
        data = uploadScratch.data();
    }
    if (sub) {
        gl::fn.TexSubImage2D(target, level, a2, a3, width, height, format, type, data);
    } else {
        gl::fn.TexImage2D(target, level, a2, width, height, a6, format, type, data);
    }
    if (uploadScratch.capacity() > kUploadScratchKeptBytes) std::vector<uint8_t>().swap(uploadScratch);
    return true;
}

bool JSB_glTexImage2D(se::State& s) {
    return upload(s, false, {"JSB_glTexImage2D", 2124, 2141, 2144, 2146, 2147, 2164});
}

bool JSB_glTexSubImage2D(se::State& s) {
    return upload(s, true, {"JSB_glTexSubImage2D", 2233, 2248, 2251, 2253, 0, 2270});
}

// WebGL shaders as desktop GLSL 1.20. Our #version takes the place of the
// shader's own, which may follow comments and blank lines; GL_ES, a macro name GL
// reserves, becomes one of ours; the ES limits come from desktop GL's; precision
// statements and qualifiers go, their white space and line breaks stay. A #line
// after our lines keeps GL's log pointing at the shader's own lines.
constexpr const char kShaderVersion[] = "#version 120\n";
constexpr const char kShaderGLES[] = "ORVEL_GL_ES";
// GLSL 1.20 numbers the line after "#line N" as N + 1.
constexpr const char kShaderPrelude[] =
    "#define ORVEL_GL_ES 1\n"
    "#define gl_MaxVertexUniformVectors (gl_MaxVertexUniformComponents / 4)\n"
    "#define gl_MaxFragmentUniformVectors (gl_MaxFragmentUniformComponents / 4)\n"
    "#define gl_MaxVaryingVectors (gl_MaxVaryingFloats / 4)\n"
    "#line ";
constexpr size_t kVersionWordLength = 7;  // "version"

bool isIdentifierChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Where the shader's own #version directive starts, when nothing but white space
// and comments comes before it; npos otherwise.
size_t findVersionDirective(const std::string& text) {
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
            ++i;
        } else if (c == '/' && i + 1 < n && text[i + 1] == '/') {
            i = text.find('\n', i);
            if (i == std::string::npos) return std::string::npos;
        } else if (c == '/' && i + 1 < n && text[i + 1] == '*') {
            size_t end = text.find("*/", i + 2);
            if (end == std::string::npos) return std::string::npos;
            i = end + 2;
        } else {
            break;
        }
    }
    if (i >= n || text[i] != '#') return std::string::npos;
    size_t word = i + 1;
    while (word < n && (text[word] == ' ' || text[word] == '\t')) ++word;
    if (text.compare(word, kVersionWordLength, "version") != 0) return std::string::npos;
    if (word + kVersionWordLength < n && isIdentifierChar(text[word + kVersionWordLength])) return std::string::npos;
    return i;
}

// Each match replaced by the line breaks it held, so later lines keep their numbers.
std::string removeKeepingLines(const std::string& text, const std::regex& pattern) {
    std::string out;
    out.reserve(text.size());
    auto last = text.cbegin();
    for (std::sregex_iterator it(text.cbegin(), text.cend(), pattern), end; it != end; ++it) {
        const auto& match = (*it)[0];
        out.append(last, match.first);
        for (auto c = match.first; c != match.second; ++c) {
            if (*c == '\n') out.push_back('\n');
        }
        last = match.second;
    }
    out.append(last, text.cend());
    return out;
}

// The shader's text after its #version: GL_ES renamed, precision dropped.
std::string rewriteShaderBody(const std::string& body) {
    static const std::regex glES("\\bGL_ES\\b", std::regex::ECMAScript);
    static const std::regex precisionStatement("\\bprecision\\s+(lowp|mediump|highp)\\b.*?;", std::regex::ECMAScript);
    static const std::regex precisionQualifier("\\b(lowp|mediump|highp)\\b", std::regex::ECMAScript);
    std::string text = std::regex_replace(body, glES, kShaderGLES);
    text = removeKeepingLines(text, precisionStatement);
    return removeKeepingLines(text, precisionQualifier);
}

std::string toDesktopShader(const std::string& source) {
    std::string text;
    text.reserve(source.size() + sizeof(kShaderVersion) + sizeof(kShaderPrelude) + 16);
    size_t bodyStart = 0;
    const size_t directive = findVersionDirective(source);
    if (directive == std::string::npos) {
        text.append(kShaderVersion).append(kShaderPrelude).append("0\n");
    } else {
        // Our lines replace the directive's; the line after it keeps its number.
        const auto before = source.begin() + static_cast<ptrdiff_t>(directive);
        const auto directiveLine = 1 + std::count(source.begin(), before, '\n');
        bodyStart = source.find('\n', directive);
        if (bodyStart == std::string::npos) bodyStart = source.size();
        text.append(source, 0, directive);
        text.append(kShaderVersion).append(kShaderPrelude).append(std::to_string(directiveLine));
    }
    text.append(rewriteShaderBody(source.substr(bodyStart)));
    return text;
}

bool JSB_glShaderSource(se::State& s) {
    const char* fn = "JSB_glShaderSource";
    const se::ValueArray& args = s.args();
    if (args.size() != 2) return countError(3207, fn);
    bool ok = true;
    GLuint shader = 0;
    std::string source;
    ok &= readObjectName(args[0], WebGLObject::SHADER, &shader);
    ok &= readString(args[1], &source);
    if (!ok) return argumentError(3215, fn);
    std::string text = toDesktopShader(source);
    const GLchar* strings[] = {text.c_str()};
    gl::fn.ShaderSource(shader, 1, strings, nullptr);
    return true;
}

// ---------------------------------------------------------------------------
// Queries

bool JSB_glGetError(se::State& s) {
    if (!s.args().empty()) return countError(1584, "JSB_glGetError");
    if (pendingGLError != 0) {
        s.rval().setUint32(pendingGLError);
        pendingGLError = 0;
    } else {
        s.rval().setUint32(gl::fn.GetError());
    }
    return true;
}

const char* webglExtensionName(const std::string& name) {
    if (name == "GL_EXT_texture_compression_s3tc") return "WEBGL_compressed_texture_s3tc";
    if (name == "GL_OES_compressed_ETC1_RGB8_texture") return "WEBGL_compressed_texture_etc1";
    if (name == "GL_IMG_texture_compression_pvrtc") return "WEBGL_compressed_texture_pvrtc";
    return nullptr;
}

bool JSB_glGetSupportedExtensions(se::State& s) {
    if (!s.args().empty()) return countError(3537, "JSB_glGetSupportedExtensions");
    const char* extensions = reinterpret_cast<const char*>(gl::fn.GetString(GL_EXTENSIONS));
    std::string text = extensions ? extensions : "";
    std::vector<std::string> names;
    const size_t length = text.size();
    // A blank, a comma or the end closes a token; a token's first character is
    // never taken as a separator, so a trailing blank gives no empty name.
    size_t start = 0;
    for (size_t i = 0; length > 0 && i <= length;) {
        if (i == length || text[i] == ' ' || text[i] == ',') {
            std::string token = text.substr(start, i - start);
            const char* renamed = webglExtensionName(token);
            names.push_back(renamed ? renamed : token);
            start = i + 1;
            i = start + 1;
        } else {
            ++i;
        }
    }
    orvel::Configuration* configuration = orvel::Configuration::getInstance();
    if (configuration->supportsFloatTexture()) names.push_back("OES_texture_float");
    if (configuration->supportsETC2()) names.push_back("WEBGL_compressed_texture_etc");
    if (configuration->supportsStandardDerivatives()) names.push_back("OES_standard_derivatives");
    se::Object* array = se::Object::createArrayObject(static_cast<uint32_t>(names.size()));
    if (!array) return false;
    for (size_t i = 0; i < names.size(); ++i) array->setArrayElement(static_cast<uint32_t>(i), se::Value(names[i]));
    setObjectResult(s, array);
    return true;
}

bool JSB_glGetParameter(se::State& s) {
    const se::ValueArray& args = s.args();
    if (args.empty()) {
        orvel::printErrorLog(kLogParameterCount, 1, static_cast<int>(args.size()));
        return false;
    }
    const GLenum pname = static_cast<GLenum>(args[0].toInt32());
    GLint ints[4] = {};
    GLfloat floats[4] = {};
    switch (pname) {
        case GL_CULL_FACE_MODE:
        case GL_FRONT_FACE:
        case GL_DEPTH_FUNC:
        case GL_STENCIL_CLEAR_VALUE:
        case GL_STENCIL_FUNC:
        case GL_STENCIL_FAIL:
        case GL_STENCIL_PASS_DEPTH_FAIL:
        case GL_STENCIL_PASS_DEPTH_PASS:
        case GL_STENCIL_REF:
        case GL_UNPACK_ALIGNMENT:
        case GL_MAX_TEXTURE_SIZE:
        case GL_STENCIL_BITS:
        case GL_BLEND_EQUATION_RGB:
        case GL_BLEND_DST_RGB:
        case GL_BLEND_SRC_RGB:
        case GL_BLEND_DST_ALPHA:
        case GL_BLEND_SRC_ALPHA:
        case GL_GENERATE_MIPMAP_HINT:
        case GL_ACTIVE_TEXTURE:
        case GL_MAX_RENDERBUFFER_SIZE:
        case GL_MAX_CUBE_MAP_TEXTURE_SIZE:
        case GL_NUM_COMPRESSED_TEXTURE_FORMATS:
        case GL_STENCIL_BACK_FUNC:
        case GL_STENCIL_BACK_FAIL:
        case GL_STENCIL_BACK_PASS_DEPTH_FAIL:
        case GL_STENCIL_BACK_PASS_DEPTH_PASS:
        case GL_BLEND_EQUATION_ALPHA:
        case GL_MAX_VERTEX_ATTRIBS:
        case GL_MAX_TEXTURE_IMAGE_UNITS:
        case GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS:
        case GL_STENCIL_BACK_REF:
            gl::fn.GetIntegerv(pname, ints);
            s.rval().setInt32(ints[0]);
            return true;
        case GL_STENCIL_VALUE_MASK:
        case GL_STENCIL_WRITEMASK:
        case GL_STENCIL_BACK_VALUE_MASK:
        case GL_STENCIL_BACK_WRITEMASK:
            gl::fn.GetIntegerv(pname, ints);
            s.rval().setUint32(static_cast<uint32_t>(ints[0]));
            return true;
        case GL_CULL_FACE:
        case GL_DEPTH_TEST:
        case GL_DEPTH_WRITEMASK:
        case GL_STENCIL_TEST:
        case GL_DITHER:
        case GL_BLEND:
        case GL_SCISSOR_TEST:
        case GL_POLYGON_OFFSET_FILL:
        case GL_SAMPLE_COVERAGE_INVERT: {
            GLboolean value = GL_FALSE;
            gl::fn.GetBooleanv(pname, &value);
            s.rval().setBoolean(value != GL_FALSE);
            return true;
        }
        case GL_LINE_WIDTH:
        case GL_DEPTH_CLEAR_VALUE:
        case GL_POLYGON_OFFSET_UNITS:
        case GL_POLYGON_OFFSET_FACTOR:
        case GL_SAMPLE_COVERAGE_VALUE:
            gl::fn.GetFloatv(pname, floats);
            s.rval().setFloat(floats[0]);
            return true;
        case GL_DEPTH_RANGE:
        case GL_ALIASED_POINT_SIZE_RANGE:
        case GL_ALIASED_LINE_WIDTH_RANGE:
            gl::fn.GetFloatv(pname, floats);
            setFloatArrayResult(s, floats, 2);
            return true;
        case GL_COLOR_CLEAR_VALUE:
        case GL_BLEND_COLOR:
            gl::fn.GetFloatv(pname, floats);
            setFloatArrayResult(s, floats, 4);
            return true;
        case GL_VIEWPORT:
        case GL_SCISSOR_BOX:
        case GL_MAX_VIEWPORT_DIMS: {
            size_t count = pname == GL_MAX_VIEWPORT_DIMS ? 2 : 4;
            gl::fn.GetFloatv(pname, floats);
            for (size_t i = 0; i < count; ++i) ints[i] = orvel::toInt32(static_cast<double>(floats[i]));
            setIntArrayResult(s, ints, count);
            return true;
        }
        case GL_COLOR_WRITEMASK:
            gl::fn.GetIntegerv(pname, ints);
            setBooleanArrayResult(s, ints, 4);
            return true;
        case GL_VENDOR:
        case GL_RENDERER:
        case GL_VERSION:
        case GL_SHADING_LANGUAGE_VERSION: {
            const char* text = reinterpret_cast<const char*>(gl::fn.GetString(pname));
            s.rval().setString(text);
            return true;
        }
        case GL_ARRAY_BUFFER_BINDING:
        case GL_ELEMENT_ARRAY_BUFFER_BINDING:
            gl::fn.GetIntegerv(pname, ints);
            setBoundObject(s, WebGLObject::BUFFER, ints[0]);
            return true;
        case GL_CURRENT_PROGRAM:
            gl::fn.GetIntegerv(pname, ints);
            setBoundObject(s, WebGLObject::PROGRAM, ints[0]);
            return true;
        case GL_FRAMEBUFFER_BINDING:
            gl::fn.GetIntegerv(pname, ints);
            setBoundObject(s, WebGLObject::FRAMEBUFFER, ints[0]);
            return true;
        case GL_RENDERBUFFER_BINDING:
            gl::fn.GetIntegerv(pname, ints);
            setBoundObject(s, WebGLObject::RENDERBUFFER, ints[0]);
            return true;
        case GL_TEXTURE_BINDING_2D:
        case GL_TEXTURE_BINDING_CUBE_MAP:
            gl::fn.GetIntegerv(pname, ints);
            setBoundObject(s, WebGLObject::TEXTURE, ints[0]);
            return true;
        case GL_COMPRESSED_TEXTURE_FORMATS: setFloatArrayResult(s, nullptr, 0); return true;
        case kMaxVertexUniformVectors:
            gl::fn.GetIntegerv(GL_MAX_VERTEX_UNIFORM_COMPONENTS, ints);
            s.rval().setInt32(ints[0] / 4);
            return true;
        case kMaxFragmentUniformVectors:
            gl::fn.GetIntegerv(GL_MAX_FRAGMENT_UNIFORM_COMPONENTS, ints);
            s.rval().setInt32(ints[0] / 4);
            return true;
        case kMaxVaryingVectors: s.rval().setInt32(kMaxVaryingVectorsValue); return true;
        case orvel::glstate::UNPACK_FLIP_Y_WEBGL: s.rval().setBoolean(orvel::glstate::isFlipY()); return true;
        case orvel::glstate::UNPACK_PREMULTIPLY_ALPHA_WEBGL:
            s.rval().setBoolean(orvel::glstate::isPremultiplyAlpha());
            return true;
        case orvel::glstate::UNPACK_COLORSPACE_CONVERSION_WEBGL: s.rval().setBoolean(false); return true;
        default:
            orvel::printDebugLog(kLogParameterUnknown, pname);
            s.rval().setNull();
            return true;
    }
}

bool JSB_glGetShaderPrecisionFormat(se::State& s) {
    const char* fn = "JSB_glGetShaderPrecisionFormat";
    const se::ValueArray& args = s.args();
    if (args.size() < 2) return countError(kLinePrecisionCount, fn);
    GLenum shaderType = 0;
    GLenum precisionType = 0;
    if (!seval_to_uint32(args[0], &shaderType)) {
        orvel::printErrorLog(kLogHeader, kLinePrecisionShaderType, kPath, kLinePrecisionShaderType, fn);
        orvel::printErrorLog("%s", kLogPrecisionShaderType);
        return false;
    }
    if (!seval_to_uint32(args[1], &precisionType)) {
        orvel::printErrorLog(kLogHeader, kLinePrecisionType, kPath, kLinePrecisionType, fn);
        orvel::printErrorLog("%s", kLogPrecisionType);
        return false;
    }
    if (shaderType != GL_VERTEX_SHADER && shaderType != GL_FRAGMENT_SHADER) {
        orvel::printErrorLog(kLogPrecisionUnsupported, shaderType);
        return false;
    }
    se::Object* record = se::Object::createPlainObject();
    if (!record) return false;
    record->setProperty("rangeMin", se::Value(int32_t{0}));
    record->setProperty("rangeMax", se::Value(int32_t{0}));
    record->setProperty("precision", se::Value(int32_t{0}));
    setObjectResult(s, record);
    return true;
}

bool JSB_glGetProgramParameter(se::State& s) {
    const char* fn = "JSB_glGetProgramParameter";
    s.rval().setNull();
    const se::ValueArray& args = s.args();
    if (args.size() != 2) return countError(3274, fn);
    if (args[0].isNullOrUndefined()) return argumentError(3281, fn);
    bool ok = true;
    GLuint program = 0;
    GLenum pname = 0;
    ok &= readObjectName(args[0], WebGLObject::PROGRAM, &program);
    ok &= readEnum(args[1], &pname);
    if (!ok) return argumentError(3284, fn);
    GLint value = 0;
    switch (pname) {
        case GL_ATTACHED_SHADERS:
        case GL_ACTIVE_UNIFORMS:
        case GL_ACTIVE_ATTRIBUTES:
            gl::fn.GetProgramiv(program, pname, &value);
            s.rval().setInt32(value);
            break;
        case GL_DELETE_STATUS:
        case GL_LINK_STATUS:
        case GL_VALIDATE_STATUS:
            gl::fn.GetProgramiv(program, pname, &value);
            s.rval().setBoolean(value > 0);
            break;
        default: break;
    }
    return true;
}

bool JSB_glGetShaderParameter(se::State& s) {
    const char* fn = "JSB_glGetShaderParameter";
    s.rval().setNull();
    const se::ValueArray& args = s.args();
    if (args.size() != 2) return countError(3243, fn);
    if (args[0].isNullOrUndefined()) return argumentError(3250, fn);
    bool ok = true;
    GLuint shader = 0;
    GLenum pname = 0;
    ok &= readObjectName(args[0], WebGLObject::SHADER, &shader);
    ok &= readEnum(args[1], &pname);
    if (!ok) return argumentError(3253, fn);
    GLint value = 0;
    gl::fn.GetShaderiv(shader, pname, &value);
    if (pname == GL_DELETE_STATUS || pname == GL_COMPILE_STATUS) {
        s.rval().setBoolean(value != 0);
    } else {
        s.rval().setInt32(value);
    }
    return true;
}

// Info logs and the shader source: the text GL holds, or "" when there is none.
using TextLength = void (*)(GLuint, GLenum, GLint*);
using TextRead = void (*)(GLuint, GLsizei, GLsizei*, GLchar*);

bool getObjectText(se::State& s, WebGLObject::Type type, GLenum lengthName, TextLength length, TextRead read,
                   int countLine, int argsLine, const char* fn) {
    s.rval().setNull();
    const se::ValueArray& args = s.args();
    if (args.size() != 1) return countError(countLine, fn);
    GLuint name = 0;
    if (!readObjectName(args[0], type, &name)) return argumentError(argsLine, fn);
    GLint size = 0;
    length(name, lengthName, &size);
    if (size < 1 || gl::fn.GetError() != GL_NO_ERROR) {
        s.rval().setString("");
        return true;
    }
    std::string text(static_cast<size_t>(size), '\0');
    read(name, size, nullptr, &text[0]);
    text.resize(strnlen(text.c_str(), text.size()));
    s.rval().setString(text);
    return true;
}

bool JSB_glGetProgramInfoLog(se::State& s) {
    return getObjectText(
        s, WebGLObject::PROGRAM, GL_INFO_LOG_LENGTH, [](GLuint n, GLenum p, GLint* v) { gl::fn.GetProgramiv(n, p, v); },
        [](GLuint n, GLsizei b, GLsizei* l, GLchar* t) { gl::fn.GetProgramInfoLog(n, b, l, t); }, 3303, 3309,
        "JSB_glGetProgramInfoLog");
}

bool JSB_glGetShaderInfoLog(se::State& s) {
    return getObjectText(
        s, WebGLObject::SHADER, GL_INFO_LOG_LENGTH, [](GLuint n, GLenum p, GLint* v) { gl::fn.GetShaderiv(n, p, v); },
        [](GLuint n, GLsizei b, GLsizei* l, GLchar* t) { gl::fn.GetShaderInfoLog(n, b, l, t); }, 3334, 3340,
        "JSB_glGetShaderInfoLog");
}

bool JSB_glGetShaderSource(se::State& s) {
    return getObjectText(
        s, WebGLObject::SHADER, GL_SHADER_SOURCE_LENGTH,
        [](GLuint n, GLenum p, GLint* v) { gl::fn.GetShaderiv(n, p, v); },
        [](GLuint n, GLsizei b, GLsizei* l, GLchar* t) { gl::fn.GetShaderSource(n, b, l, t); }, 3366, 3373,
        "JSB_glGetShaderSource");
}

bool getActiveInfo(se::State& s, bool uniform, int countLine, int argsLine, int indexLine, const char* fn) {
    s.rval().setNull();
    const se::ValueArray& args = s.args();
    if (args.size() != 2) return countError(countLine, fn);
    bool ok = true;
    GLuint program = 0;
    GLint index = 0;
    ok &= readObjectName(args[0], WebGLObject::PROGRAM, &program);
    ok &= readInt(args[1], &index);
    if (!ok) return argumentError(argsLine, fn);
    if (index < 0) return checkFailed(indexLine, GL_INVALID_VALUE, fn);
    GLint maxLength = 0;
    gl::fn.GetProgramiv(program, uniform ? GL_ACTIVE_UNIFORM_MAX_LENGTH : GL_ACTIVE_ATTRIBUTE_MAX_LENGTH, &maxLength);
    std::string name(static_cast<size_t>(maxLength > 0 ? maxLength : 1), '\0');
    GLint size = -1;
    GLenum type = static_cast<GLenum>(-1);
    if (uniform) {
        gl::fn.GetActiveUniform(program, static_cast<GLuint>(index), static_cast<GLsizei>(name.size()), nullptr, &size,
                                &type, &name[0]);
    } else {
        gl::fn.GetActiveAttrib(program, static_cast<GLuint>(index), static_cast<GLsizei>(name.size()), nullptr, &size,
                               &type, &name[0]);
    }
    if (size == -1 || type == static_cast<GLenum>(-1)) return true;
    se::Object* info = se::Object::createObjectWithClass(webglActiveInfoClass);
    if (!info) return true;
    setObjectResult(s, info);
    info->setProperty("size", se::Value(size));
    info->setProperty("type", se::Value(static_cast<int32_t>(type)));
    name.resize(strnlen(name.c_str(), name.size()));
    info->setProperty("name", se::Value(name));
    return true;
}

bool JSB_glGetActiveAttrib(se::State& s) { return getActiveInfo(s, false, 3401, 3409, 3412, "JSB_glGetActiveAttrib"); }

bool JSB_glGetActiveUniform(se::State& s) { return getActiveInfo(s, true, 3451, 3459, 3462, "JSB_glGetActiveUniform"); }

bool JSB_glGetAttachedShaders(se::State& s) {
    const char* fn = "JSB_glGetAttachedShaders";
    s.rval().setNull();
    const se::ValueArray& args = s.args();
    if (args.size() != 1) return countError(3493, fn);
    GLuint program = 0;
    if (!readObjectName(args[0], WebGLObject::PROGRAM, &program)) return argumentError(3500, fn);
    GLint count = 0;
    gl::fn.GetProgramiv(program, GL_ATTACHED_SHADERS, &count);
    if (gl::fn.GetError() != GL_NO_ERROR) {
        orvel::printErrorLog(kLogHeader, kLineAttachedShaders, kPath, kLineAttachedShaders, fn);
        pendingGLError = args[0].isNull() ? GL_INVALID_VALUE : 0;
        return false;
    }
    if (count < 0) count = 0;
    std::vector<GLuint> names(static_cast<size_t>(count), 0);
    GLsizei written = 0;
    gl::fn.GetAttachedShaders(program, count, &written, names.data());
    se::Object* array = se::Object::createArrayObject(static_cast<uint32_t>(count));
    if (!array) return false;
    uint32_t next = 0;
    for (GLsizei i = 0; i < written && i < count; ++i) {
        auto it = webglShaderObjects.find(names[static_cast<size_t>(i)]);
        if (it == webglShaderObjects.end()) continue;
        array->setArrayElement(next++, it->second);
    }
    setObjectResult(s, array);
    return true;
}

bool JSB_glGetUniformLocation(se::State& s) {
    const char* fn = "JSB_glGetUniformLocation";
    s.rval().setNull();
    const se::ValueArray& args = s.args();
    if (args.size() != 2) return countError(1603, fn);
    bool ok = true;
    GLuint program = 0;
    std::string name;
    ok &= readObjectName(args[0], WebGLObject::PROGRAM, &program);
    ok &= readString(args[1], &name);
    if (!ok) return argumentError(1611, fn);
    GLint location = gl::fn.GetUniformLocation(program, name.c_str());
    if (location >= 0) s.rval().setInt32(location);
    return true;
}

bool JSB_glGetUniformfv(se::State& s) {
    const char* fn = "JSB_glGetUniformfv";
    const se::ValueArray& args = s.args();
    if (args.size() != 2) return countError(kLineUniformCount, fn);
    s.rval().setNull();
    if (args[0].isNullOrUndefined()) return argumentError(kLineUniformProgramMissing, fn);
    if (args[1].isNullOrUndefined()) return argumentError(kLineUniformLocationMissing, fn);
    WebGLObject* programObject = nullptr;
    GLenum location = 0;
    bool ok = readWebGLObject(args[0], &programObject);
    ok &= readEnum(args[1], &location);
    if (!ok) return argumentError(kLineUniformArgs, fn);
    if (!programObject) {
        orvel::printErrorLog(kLogHeader, kLineUniformNoProgram, kPath, kLineUniformNoProgram, fn);
        orvel::printErrorLog("%s", kLogUniformNoProgram);
        return false;
    }
    const GLuint program = programObject->_id;
    GLint active = 0;
    GLint maxLength = 0;
    gl::fn.GetProgramiv(program, GL_ACTIVE_UNIFORMS, &active);
    gl::fn.GetProgramiv(program, GL_ACTIVE_UNIFORM_MAX_LENGTH, &maxLength);
    std::string name(static_cast<size_t>(maxLength > 0 ? maxLength : 0) + 1, '\0');
    GLint type = -1;
    for (GLint i = 0; i < active; ++i) {
        GLint size = 0;
        GLenum uniformType = 0;
        name.assign(name.size(), '\0');
        gl::fn.GetActiveUniform(program, static_cast<GLuint>(i), static_cast<GLsizei>(name.size()), nullptr, &size,
                                &uniformType, &name[0]);
        if (gl::fn.GetUniformLocation(program, name.c_str()) == static_cast<GLint>(location)) {
            type = static_cast<GLint>(uniformType);
            break;
        }
    }
    const GLint loc = static_cast<GLint>(location);
    GLint ints[4] = {};
    GLfloat floats[16] = {};
    switch (type) {
        case GL_INT:
        case GL_SAMPLER_2D:
        case GL_SAMPLER_CUBE:
            gl::fn.GetUniformiv(program, loc, ints);
            s.rval().setInt32(ints[0]);
            return true;
        case GL_FLOAT:
            gl::fn.GetUniformfv(program, loc, floats);
            s.rval().setFloat(floats[0]);
            return true;
        case GL_BOOL:
            gl::fn.GetUniformiv(program, loc, ints);
            s.rval().setBoolean(ints[0] != 0);
            return true;
        case GL_FLOAT_VEC2:
        case GL_FLOAT_VEC3:
        case GL_FLOAT_VEC4:
        case GL_FLOAT_MAT2:
        case GL_FLOAT_MAT3:
        case GL_FLOAT_MAT4: {
            size_t count = type == GL_FLOAT_VEC2                            ? 2
                           : type == GL_FLOAT_VEC3                          ? 3
                           : type == GL_FLOAT_VEC4 || type == GL_FLOAT_MAT2 ? 4
                           : type == GL_FLOAT_MAT3                          ? 9
                                                                            : 16;
            gl::fn.GetUniformfv(program, loc, floats);
            setFloatArrayResult(s, floats, count);
            return true;
        }
        case GL_INT_VEC2:
        case GL_INT_VEC3:
        case GL_INT_VEC4: {
            size_t count = type == GL_INT_VEC2 ? 2 : type == GL_INT_VEC3 ? 3 : 4;
            gl::fn.GetUniformiv(program, loc, ints);
            setIntArrayResult(s, ints, count);
            return true;
        }
        case GL_BOOL_VEC2:
        case GL_BOOL_VEC3:
        case GL_BOOL_VEC4: {
            uint32_t count = type == GL_BOOL_VEC2 ? 2 : type == GL_BOOL_VEC3 ? 3 : 4;
            gl::fn.GetUniformiv(program, loc, ints);
            setBooleanArrayResult(s, ints, count);
            return true;
        }
        default: orvel::printErrorLog(kLogUniformType, type); return false;
    }
}

bool JSB_glGetTexParameterfv(se::State& s) {
    const char* fn = "JSB_glGetTexParameterfv";
    const se::ValueArray& args = s.args();
    if (args.size() != 2) {
        orvel::printErrorLog(kLogHeader, kLineTexParameterCount, kPath, kLineTexParameterCount, fn);
        orvel::printErrorLog("%s", kLogTexParameterCount);
        return false;
    }
    GLenum target = 0;
    GLenum pname = 0;
    bool ok = readEnum(args[0], &target);
    ok &= readEnum(args[1], &pname);
    if (!ok) {
        orvel::printErrorLog(kLogHeader, kLineTexParameterArgs, kPath, kLineTexParameterArgs, fn);
        orvel::printErrorLog("%s", kLogTexParameterArgs);
        return false;
    }
    if (target != GL_TEXTURE_2D && target != GL_TEXTURE_CUBE_MAP) {
        return checkFailed(kLineTexParameterTarget, GL_INVALID_ENUM, fn);
    }
    if (!isTexParameterName(pname)) return checkFailed(kLineTexParameterName, GL_INVALID_ENUM, fn);
    GLfloat value = 0;
    gl::fn.GetTexParameterfv(target, pname, &value);
    s.rval().setFloat(value);
    return true;
}

bool JSB_glGetFramebufferAttachmentParameter(se::State& s) {
    const char* fn = "JSB_glGetFramebufferAttachmentParameter";
    const se::ValueArray& args = s.args();
    if (args.size() != 3) return countError(3620, fn);
    GLenum target = 0, attachment = 0, pname = 0;
    bool ok = readEnum(args[0], &target);
    ok &= readEnum(args[1], &attachment);
    ok &= readEnum(args[2], &pname);
    if (!ok) return argumentError(3629, fn);
    if (target != GL_FRAMEBUFFER) return checkFailed(kLineAttachmentTarget, GL_INVALID_ENUM, fn);
    if (pname < GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE || pname > GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_CUBE_MAP_FACE) {
        return checkFailed(kLineAttachmentName, GL_INVALID_ENUM, fn);
    }
    GLint value = 0;
    gl::fn.GetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, attachment, pname, &value);
    if (pname != GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME) {
        s.rval().setInt32(value);
        return true;
    }
    GLint objectType = 0;
    gl::fn.GetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, attachment, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE,
                                               &objectType);
    WebGLObject::Type kind;
    if (objectType == GL_RENDERBUFFER) {
        kind = WebGLObject::RENDERBUFFER;
    } else if (objectType == GL_TEXTURE) {
        kind = WebGLObject::TEXTURE;
    } else {
        s.rval().setNull();
        return true;
    }
    auto& map = webglObjects[kind];
    auto it = map.find(static_cast<GLuint>(value));
    if (it == map.end()) {
        s.rval().setInt32(value);
        return true;
    }
    setScriptObjectOf(s, it->second);
    return true;
}

bool JSB_glGetVertexAttrib(se::State& s) {
    const char* fn = "JSB_glGetVertexAttrib";
    const se::ValueArray& args = s.args();
    if (args.size() != 2) return countError(2928, fn);
    GLenum index = 0, pname = 0;
    bool ok = readEnum(args[0], &index);
    ok &= readEnum(args[1], &pname);
    if (!ok) return argumentError(2934, fn);
    GLint value = 0;
    switch (pname) {
        case GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING: {
            gl::fn.GetVertexAttribiv(index, pname, &value);
            auto& map = webglObjects[WebGLObject::BUFFER];
            auto it = map.find(static_cast<GLuint>(value));
            if (it == map.end()) {
                s.rval().setNull();
            } else {
                setScriptObjectOf(s, it->second);
            }
            return true;
        }
        case GL_CURRENT_VERTEX_ATTRIB: {
            GLfloat values[4] = {};
            gl::fn.GetVertexAttribfv(index, pname, values);
            setFloatArrayResult(s, values, 4);
            return true;
        }
        case GL_VERTEX_ATTRIB_ARRAY_ENABLED:
        case GL_VERTEX_ATTRIB_ARRAY_NORMALIZED:
            gl::fn.GetVertexAttribiv(index, pname, &value);
            s.rval().setBoolean(value != 0);
            return true;
        default:
            gl::fn.GetVertexAttribiv(index, pname, &value);
            s.rval().setInt32(value);
            return true;
    }
}

bool JSB_glGetVertexAttribOffset(se::State& s) {
    const char* fn = "JSB_glGetVertexAttribOffset";
    const se::ValueArray& args = s.args();
    if (args.size() != 2) return countError(2983, fn);
    GLenum index = 0, pname = 0;
    bool ok = readEnum(args[0], &index);
    ok &= readEnum(args[1], &pname);
    if (!ok) return argumentError(2989, fn);
    if (pname != GL_VERTEX_ATTRIB_ARRAY_POINTER) return true;
    void* pointer = nullptr;
    gl::fn.GetVertexAttribPointerv(index, pname, &pointer);
    s.rval().setUint32(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer)));
    return true;
}

// getBufferParameter and getRenderbufferParameter: an int, or null for a negative one.
bool getObjectParameter(se::State& s, bool renderbuffer, int countLine, int argsLine, const char* fn) {
    const se::ValueArray& args = s.args();
    if (args.size() != 2) return countError(countLine, fn);
    GLenum target = 0;
    GLint pname = 0;
    bool ok = readEnum(args[0], &target);
    ok &= readInt(args[1], &pname);
    if (!ok) return argumentError(argsLine, fn);
    GLint value = -1;
    if (renderbuffer) {
        gl::fn.GetRenderbufferParameteriv(target, static_cast<GLenum>(pname), &value);
    } else {
        gl::fn.GetBufferParameteriv(target, static_cast<GLenum>(pname), &value);
    }
    if (value < 0) {
        s.rval().setNull();
    } else {
        s.rval().setInt32(value);
    }
    return true;
}

bool JSB_glGetBufferParameter(se::State& s) {
    return getObjectParameter(s, false, 4243, 4252, "JSB_glGetBufferParameter");
}

bool JSB_glGetRenderbufferParameter(se::State& s) {
    return getObjectParameter(s, true, 4269, 4278, "JSB_glGetRenderbufferParameter");
}

// ---------------------------------------------------------------------------
// _flushCommands

bool JSB_glFlushCommand(se::State& s) {
    const se::ValueArray& args = s.args();
    if (args.size() != 3) return countError(kLineFlushCount, kFlushName);
    uint32_t n = 0;
    if (!seval_to_uint32(args[0], &n)) {
        orvel::printErrorLog(kLogHeader, kLineFlushArg0, kPath, kLineFlushArg0, kFlushName);
        orvel::printErrorLog("%s", kLogFlushArg0);
        return false;
    }
    uint8_t* data = nullptr;
    GLsizeiptr size = 0;
    if (!readView(args[1], &data, &size)) {
        orvel::printErrorLog(kLogHeader, kLineFlushArg1, kPath, kLineFlushArg1, kFlushName);
        orvel::printErrorLog("%s", kLogFlushArg1);
        return false;
    }
    uint32_t unused = 0;
    if (!seval_to_uint32(args[2], &unused)) {
        orvel::printErrorLog(kLogHeader, kLineFlushArg2, kPath, kLineFlushArg2, kFlushName);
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

bool jsb_register_webgl_binding(se::Object* global) {
    GLint framebuffer = 0;
    gl::fn.GetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
    defaultFramebuffer = framebuffer;

    webglObjectClass = se::Class::create("WebGLObject", global, nullptr, nullptr);
    if (webglObjectClass) webglObjectClass->install();
    se::Object* parent = webglObjectClass ? webglObjectClass->getProto() : nullptr;

    struct Kind {
        const char* name;
        WebGLObject::Type type;
        se::FinalizeFunction finalizer;
    };
    const Kind kinds[] = {
        {"WebGLTexture", WebGLObject::TEXTURE, se::bind::finalizer<webglFinalize, &kSiteFinalize>},
        {"WebGLProgram", WebGLObject::PROGRAM, se::bind::finalizer<webglFinalize, &kSiteFinalize>},
        {"WebGLBuffer", WebGLObject::BUFFER, se::bind::finalizer<webglFinalize, &kSiteFinalize>},
        {"WebGLRenderbuffer", WebGLObject::RENDERBUFFER, se::bind::finalizer<webglFinalize, &kSiteFinalize>},
        {"WebGLFramebuffer", WebGLObject::FRAMEBUFFER, se::bind::finalizer<webglFinalize, &kSiteFinalize>},
        {"WebGLShader", WebGLObject::SHADER, se::bind::finalizer<JSB_glShaderFinalize, &kSiteShaderFinalize>},
    };
    for (const Kind& kind : kinds) {
        se::Class* cls = se::Class::create(kind.name, global, parent, nullptr);
        if (cls) {
            cls->defineFinalizeFunction(kind.finalizer);
            cls->install();
        }
        webglClasses[kind.type] = cls;
    }
    webglActiveInfoClass = se::Class::create("WebGLActiveInfo", global, nullptr, nullptr);
    if (webglActiveInfoClass) webglActiveInfoClass->install();

    se::Value context;
    if (global->getProperty("__gl", &context) && context.isObject()) {
        installWebGLFunctions(context.toObject());
    } else {
        orvel::printErrorLog("E/jswrapper: jsb_register_webgl_binding: the global object has no __gl object\n");
    }
    se::ScriptEngine::getInstance()->addBeforeCleanupHook(jsb_webgl_before_cleanup);
    return true;
}

namespace webgl_testing {

bool registerWithOwnContext(se::Object* global) {
    se::Value context;
    if (!global->getProperty("__gl", &context) || !context.isObject()) {
        se::Class* cls = se::Class::create("WebGLRenderingContext", global, nullptr, nullptr);
        if (!cls || !cls->install()) return false;
        se::Object* instance = se::Object::createObjectWithClass(cls);
        if (!instance) return false;
        // The global property keeps the object alive; the creation reference goes.
        global->setProperty("__gl", se::Value(instance));
        instance->decRef();
    }
    return jsb_register_webgl_binding(global);
}

}  // namespace webgl_testing

// The fast path of the WebGL binding's table functions: the wrapper V8 calls, the
// call record the generated bodies see, and their argument readers, which take each
// argument straight from V8 (the same kinds and rules as the se::Value readers of
// jsb_webgl_args.h, without making a se::Value of every argument first; strings,
// which need copying anyway, go through se::Value). Inline, for the one file that
// holds the generated bodies, jsb_opengl_manual.cpp. Main thread only.
#pragma once

#include "base/Log.h"
#include "base/Narrow.h"
#include "scripting/js-bindings/jswrapper/v8/Binding.h"
#include "scripting/js-bindings/jswrapper/v8/Class.h"
#include "scripting/js-bindings/jswrapper/v8/Utils.h"
#include "scripting/js-bindings/jswrapper/v8/Value.h"
#include "scripting/js-bindings/manual/jsb_webgl_args.h"
#include "scripting/js-bindings/manual/jsb_webgl_objects.h"

// GL's enum values and types only.
#include <GL/glew.h>
#include <v8.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

namespace jsb_webgl {

// Log texts; the numbers beside them are the lines each is reported at.
constexpr const char* kLogArrayData = "E/jswrapper (428): Failed to get array data";
constexpr const char* kLogTypedArrayData = "E/jswrapper (441): Failed to get typed array data";
constexpr const char* kLogArrayBufferData = "E/jswrapper (454): Failed to get typed array data";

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
inline bool adoptArrayBytes(uint8_t* ptr, size_t length, GLArrayData* out) {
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
inline bool readInteger(const WebGLArg& arg, T* out) {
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

inline uint16_t toUint16(double d) { return static_cast<uint16_t>(orvel::toInt32(d)); }

inline bool readEnum(const WebGLArg& arg, GLenum* out) { return readInteger<GLenum, orvel::toUint32>(arg, out); }
inline bool readInt(const WebGLArg& arg, GLint* out) { return readInteger<GLint, orvel::toInt32>(arg, out); }
inline bool readBool(const WebGLArg& arg, uint16_t* out) { return readInteger<uint16_t, toUint16>(arg, out); }

inline bool readFloat(const WebGLArg& arg, GLfloat* out) {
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

inline bool readString(const WebGLArg& arg, std::string* out) { return readString(arg.toSeValue(), out); }

// drawElements takes its offset from a Number only.
inline bool readOffset(const WebGLArg& arg, GLint* out) {
    v8::Local<v8::Value> v = arg.value();
    *out = v->IsNumber() ? orvel::toInt32(v.As<v8::Number>()->Value()) : 0;
    return true;
}

inline bool readWebGLObject(const WebGLArg& arg, WebGLObject** out) {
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

inline bool readObjectName(const WebGLArg& arg, WebGLObject::Type type, GLuint* out) {
    WebGLObject* object = nullptr;
    bool ok = readWebGLObject(arg, &object);
    *out = object ? object->_id : resetName(type);
    return ok;
}

// Bytes of a typed array (through its buffer) or of an ArrayBuffer; false when v
// is neither.
inline bool bufferBytes(v8::Local<v8::Value> v, uint8_t** data, size_t* length) {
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

inline bool readView(const WebGLArg& arg, uint8_t** data, GLsizeiptr* size) {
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
inline bool readPlainArray(v8::Local<v8::Array> array, GLArrayData* out) {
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
inline bool readArray(const WebGLArg& arg, GLArrayData* out) {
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

inline bool readFloatArray(const WebGLArg& arg, GLArrayData* out) { return readArray<GLfloat>(arg, out); }
inline bool readIntArray(const WebGLArg& arg, GLArrayData* out) { return readArray<GLint>(arg, out); }

}  // namespace jsb_webgl

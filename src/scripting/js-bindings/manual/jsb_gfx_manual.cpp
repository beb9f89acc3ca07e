// Hand-written bodies of the gfx table: VertexFormatNative, the device's clear,
// setUniform, getCapacity and getInstance, the buffers' typed-array init and update,
// their underscore properties and self, and the frame buffer's init with its
// targets. Each is hand-written because its arguments are option objects, typed
// arrays or values of any kind. Main thread only.
#include "scripting/js-bindings/manual/jsb_gfx_manual.h"

#include "base/Log.h"
#include "base/NameHash.h"
#include "base/RefPtr.h"
#include "renderer/device/DeviceGraphics.h"
#include "renderer/device/FrameBuffer.h"
#include "renderer/device/IndexBuffer.h"
#include "renderer/device/RenderTarget.h"
#include "renderer/device/VertexBuffer.h"
#include "renderer/device/VertexFormat.h"
#include "scripting/js-bindings/auto/jsb_gfx_auto.h"
#include "scripting/js-bindings/jswrapper/v8/Binding.h"
#include "scripting/js-bindings/jswrapper/v8/Class.h"
#include "scripting/js-bindings/jswrapper/v8/NativeHandOver.h"
#include "scripting/js-bindings/jswrapper/v8/Object.h"
#include "scripting/js-bindings/jswrapper/v8/RootedObjectHolder.h"
#include "scripting/js-bindings/jswrapper/v8/State.h"
#include "scripting/js-bindings/jswrapper/v8/Value.h"
#include "scripting/js-bindings/manual/jsb_classtype.h"
#include "scripting/js-bindings/manual/jsb_conversions.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using orvel::renderer::DeviceGraphics;
using orvel::renderer::FrameBuffer;
using orvel::renderer::IndexBuffer;
using orvel::renderer::RenderTarget;
using orvel::renderer::VertexBuffer;
using orvel::renderer::VertexFormat;

namespace {

constexpr const char kPath[] = "scripting/js-bindings/manual/jsb_gfx_manual";
// The two hooked bodies of the generated module report under its path.
constexpr const char kAutoPath[] = "scripting/js-bindings/auto/jsb_gfx_auto";

// Single lines, each with its fixed number.
constexpr const char* kLogInvalidClearColor = "E/jswrapper (82): Invalid clear color flag!\n";
// Failed checks of the bodies' own: the File line, then the text.
constexpr se::bind::Line kUniformName{124, "Convert uniform name failed!"};
constexpr se::bind::Line kVertexOffset{282, "Convert arg0 offset failed!"};
constexpr se::bind::Line kVertexData{296, "get typed array data failed!"};
constexpr se::bind::Line kVertexNotTyped{301, "arg1 isn't a typed array!"};
constexpr se::bind::Line kVertexNotObject{306, "arg1 isn't an object!"};
constexpr se::bind::Line kIndexOffset{544, "Convert arg0 offset failed!"};
constexpr se::bind::Line kIndexData{558, "get typed array data failed!"};
constexpr se::bind::Line kIndexNotTyped{563, "arg1 isn't a typed array!"};
constexpr se::bind::Line kIndexNotObject{568, "arg1 isn't an object!"};
constexpr se::bind::Line kOptionsNotObject{784, "options argument isn't an object!"};

// Lines of our own for inputs the contract leaves unchecked.
constexpr const char* kLogBadFormatValue =
    "E/jswrapper: %s : the value isn't an object whose _nativeObj is a VertexFormatNative\n";

constexpr size_t kClearColorComponents = 4;
constexpr size_t kBufferInitArgs = 5;
constexpr size_t kUpdateArgs = 2;
constexpr size_t kFrameBufferInitArgs = 4;
// Widened uniform data is built only up to the largest value the device stores.
constexpr size_t kMaxWidenedBytes = INT32_MAX;

// The lines of one buffer class's update.
struct UpdateLines {
    const char* function;
    int native;
    bool nativePair;  // the vertex buffer prints both lines, the index buffer only the File line
    se::bind::Line offset;
    se::bind::Line data;
    se::bind::Line typed;
    se::bind::Line object;
    int count;
};

constexpr UpdateLines kVertexUpdate{
    "js_gfx_VertexBuffer_update", 275, true, kVertexOffset, kVertexData, kVertexNotTyped, kVertexNotObject, 312};
constexpr UpdateLines kIndexUpdate{
    "js_gfx_IndexBuffer_update", 537, false, kIndexOffset, kIndexData, kIndexNotTyped, kIndexNotObject, 574};

bool fail(const char* function, const se::bind::Line& line) { return se::bind::checkFailed(kPath, line, function); }

// The typed array's bytes, at most 4 GiB - 1 (the buffers' sizes are 32-bit).
bool typedArrayBytes(se::Object* obj, uint8_t** data, uint32_t* length) {
    size_t bytes = 0;
    if (!obj->getTypedArrayData(data, &bytes)) return false;
    *length = static_cast<uint32_t>(std::min<size_t>(bytes, UINT32_MAX));
    return true;
}

// A render target of an option: null for an absent target or an object without
// a native object; false for an object of another class, which would be misread.
bool readTarget(const se::Value& v, RenderTarget** out) {
    *out = nullptr;
    if (!v.isObject() || !v.toObject()->getPrivateData()) return true;
    return se::bind::toNativeObject(v, jsb_orvel_renderer_RenderTarget_class, out);
}

}  // namespace

// ---------------------------------------------------------------------------
// Hooked bodies of the generated Device class
// ---------------------------------------------------------------------------

bool js_gfx_DeviceGraphics_getCapacity(se::State& s) {
    constexpr int kNativeLine = 733;
    constexpr int kCountLine = 743;
    if (!s.nativeThisObject())
        return se::bind::invalidNative(kAutoPath, kNativeLine, "js_gfx_DeviceGraphics_getCapacity");
    size_t argc = s.args().size();
    if (argc == 0) return true;  // script sees undefined
    return se::bind::wrongArgCount(kAutoPath, kCountLine, argc, 0);
}

bool js_gfx_DeviceGraphics_getInstance(se::State& s) {
    constexpr int kCountLine = 1069;
    size_t argc = s.args().size();
    if (argc != 0) return se::bind::wrongArgCount(kAutoPath, kCountLine, argc, 0);
    DeviceGraphics* device = DeviceGraphics::getInstance();
    return native_ptr_to_rooted_seval(device, jsb_orvel_renderer_DeviceGraphics_class, &s.rval());
}

// ---------------------------------------------------------------------------
// VertexFormatNative
// ---------------------------------------------------------------------------

bool js_gfx_VertexFormat_constructor(se::State& s) {
    constexpr int kCountLine = 866;
    const se::ValueArray& args = s.args();
    if (args.size() != 1) return se::bind::wrongArgCount(kPath, kCountLine, args.size());

    std::vector<VertexFormat::Info> infos;
    uint32_t length = 0;
    if (args[0].isObject() && args[0].toObject()->isArray() && args[0].toObject()->getArrayLength(&length)) {
        se::Object* list = args[0].toObject();
        // An element without normalize takes the last one given.
        bool normalize = false;
        se::Value element;
        se::Value field;
        for (uint32_t i = 0; i < length; ++i) {
            if (!list->getArrayElement(i, &element) || !element.isObject()) continue;
            se::Object* desc = element.toObject();
            std::string name;
            uint16_t type = 0;
            uint32_t num = 0;
            if (desc->getProperty("name", &field) && field.isString()) name = field.toString();
            if (desc->getProperty("type", &field)) seval_to_uint16(field, &type);
            if (desc->getProperty("num", &field)) seval_to_uint32(field, &num);
            if (desc->getProperty("normalize", &field)) seval_to_boolean(field, &normalize);
            infos.emplace_back(name, type, num, normalize);
        }
    }
    se::attachNative(s.thisObject(), new VertexFormat(infos), se::NativeHold::adopt);
    return true;
}

bool js_orvel_renderer_VertexFormat_finalize(se::State& s) {
    constexpr int kNativeLine = 849;
    auto* format = static_cast<VertexFormat*>(s.nativeThisObject());
    if (!format) {
        se::bind::reportFileLine(kPath, kNativeLine, "js_orvel_renderer_VertexFormat_finalize");
        return false;
    }
    se::releaseNative(format, se::NativeRelease::now);
    return true;
}

// ---------------------------------------------------------------------------
// Device: clear and setUniform
// ---------------------------------------------------------------------------

bool js_gfx_DeviceGraphics_clear(se::State& s) {
    constexpr const char* kFn = "js_gfx_DeviceGraphics_clear";
    constexpr int kNativeLine = 38;
    constexpr int kArgsLine = 82;
    constexpr int kCountLine = 109;
    auto* device = static_cast<DeviceGraphics*>(s.nativeThisObject());
    if (!device) return se::bind::invalidNative(kPath, kNativeLine, kFn);
    const se::ValueArray& args = s.args();
    if (args.size() != 1) return se::bind::wrongArgCount(kPath, kCountLine, args.size(), 1);
    if (!args[0].isObject()) return se::bind::argumentError(kPath, kArgsLine, kFn);
    se::Object* options = args[0].toObject();

    uint8_t flags = 0;
    float color[kClearColorComponents] = {0, 0, 0, 1};
    double depth = 1.0;
    int32_t stencil = 0;
    se::Value value;
    if (options->getProperty("color", &value)) {
        flags |= DeviceGraphics::kClearColor;
        uint32_t length = 0;
        if (value.isObject() && value.toObject()->isArray() && value.toObject()->getArrayLength(&length)) {
            if (length == kClearColorComponents) {
                se::Value component;
                for (uint32_t i = 0; i < kClearColorComponents; ++i) {
                    if (value.toObject()->getArrayElement(i, &component) && component.isNumber()) {
                        color[i] = component.toFloat();
                    }
                }
            }
        } else {
            orvel::printErrorLog("%s", kLogInvalidClearColor);
        }
    }
    if (options->getProperty("depth", &value)) {
        flags |= DeviceGraphics::kClearDepth;
        if (value.isNumber()) depth = value.toNumber();
    }
    if (options->getProperty("stencil", &value)) {
        flags |= DeviceGraphics::kClearStencil;
        if (value.isNumber()) stencil = value.toInt32();
    }
    device->clear(flags, color, depth, stencil);
    return true;
}

namespace {

// Stores a typed array's elements as the 32-bit floats or integers that the
// program's setters read. 32-bit arrays go as they are; narrower integers are
// widened and doubles narrowed, so every array reaches GL with its values.
void setUniformFromTypedArray(DeviceGraphics* device, uint32_t hash, se::Object* array) {
    uint8_t* data = nullptr;
    size_t bytes = 0;
    if (!array->getTypedArrayData(&data, &bytes)) return;
    using Type = se::Object::TypedArrayType;
    constexpr uint8_t kFloat = 0;
    constexpr uint8_t kInt = 1;
    constexpr size_t kCount = 1;
    auto widen = [&](auto sample, uint8_t elementType, auto convert) {
        using Source = decltype(sample);
        using Target = decltype(convert(sample));
        size_t n = bytes / sizeof(Source);
        if (n > kMaxWidenedBytes / sizeof(Target)) {
            // Larger than any uniform: the device refuses the size with its own line.
            device->setUniform(hash, nullptr, n * sizeof(Target), elementType, kCount);
            return;
        }
        std::vector<Target> out(n);
        for (size_t i = 0; i < n; ++i) {
            Source v;
            memcpy(&v, data + i * sizeof(Source), sizeof(Source));
            out[i] = convert(v);
        }
        device->setUniform(hash, out.data(), out.size() * sizeof(out[0]), elementType, kCount);
    };
    auto toInt = [](auto v) { return static_cast<int32_t>(v); };
    switch (array->getTypedArrayType()) {
        case Type::FLOAT32: device->setUniform(hash, data, bytes, kFloat, kCount); break;
        case Type::INT32:
        case Type::UINT32: device->setUniform(hash, data, bytes, kInt, kCount); break;
        case Type::INT8: widen(int8_t{}, kInt, toInt); break;
        case Type::UINT8:
        case Type::UINT8_CLAMPED: widen(uint8_t{}, kInt, toInt); break;
        case Type::INT16: widen(int16_t{}, kInt, toInt); break;
        case Type::UINT16: widen(uint16_t{}, kInt, toInt); break;
        case Type::FLOAT64: widen(double{}, kFloat, [](double v) { return static_cast<float>(v); }); break;
        case Type::NONE: break;
    }
}

}  // namespace

bool js_gfx_DeviceGraphics_setUniform(se::State& s) {
    constexpr const char* kFn = "js_gfx_DeviceGraphics_setUniform";
    constexpr int kNativeLine = 117;
    constexpr int kCountLine = 161;
    auto* device = static_cast<DeviceGraphics*>(s.nativeThisObject());
    if (!device) return se::bind::invalidNative(kPath, kNativeLine, kFn);
    const se::ValueArray& args = s.args();
    if (args.size() != 2) return se::bind::wrongArgCount(kPath, kCountLine, args.size(), 2);
    std::string name;
    if (!seval_to_std_string(args[0], &name)) return fail(kFn, kUniformName);
    uint32_t hash = orvel::hashName(name);
    const se::Value& value = args[1];
    if (value.isObject() && value.toObject()->isTypedArray()) {
        setUniformFromTypedArray(device, hash, value.toObject());
    } else if (value.isNumber()) {
        device->setUniformf(hash, value.toFloat());
    } else if (value.isBoolean()) {
        device->setUniformi(hash, value.toBoolean() ? 1 : 0);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Buffers
// ---------------------------------------------------------------------------

namespace {

// Gives the native buffer a way to reach its script object's current `_data`.
// The callable keeps no script object: it finds the buffer's object through the
// native-pointer map at each call, so it holds nothing alive, and after the
// object is gone (or the engine restarted) every read finds nothing.
template <typename Buffer>
void installFetchDataCallback(Buffer* buffer) {
    buffer->setFetchDataCallback([buffer](size_t* bytes) -> uint8_t* {
        *bytes = 0;
        se::Value owner;
        owner.adoptObject(se::Object::getObjectWithPtr(buffer));
        if (!owner.isObject()) return nullptr;
        se::Value data;
        bool found = owner.toObject()->getProperty("_data", &data) && data.isObject();
        uint8_t* ptr = nullptr;
        size_t length = 0;
        if (!found || !data.toObject()->getTypedArrayData(&ptr, &length)) return nullptr;
        *bytes = length;
        return ptr;
    });
}

// The data argument of init: a typed array's bytes, or none.
void initData(const se::Value& v, uint8_t** data, uint32_t* length) {
    *data = nullptr;
    *length = 0;
    if (v.isObject() && v.toObject()->isTypedArray()) typedArrayBytes(v.toObject(), data, length);
}

}  // namespace

bool js_gfx_VertexBuffer_init(se::State& s) {
    constexpr int kNativeLine = 208;
    constexpr int kCountLine = 255;
    auto* buffer = static_cast<VertexBuffer*>(s.nativeThisObject());
    if (!buffer) return se::bind::invalidNative(kPath, kNativeLine, "js_gfx_VertexBuffer_init");
    const se::ValueArray& args = s.args();
    if (args.size() != kBufferInitArgs) return se::bind::wrongArgCount(kPath, kCountLine, args.size(), kBufferInitArgs);
    // Conversion failures are not errors here: they give null, 0 or no data.
    DeviceGraphics* device = nullptr;
    se::bind::toNativeObject(args[0], jsb_orvel_renderer_DeviceGraphics_class, &device);
    VertexFormat* format = nullptr;
    se::bind::toNativeObject(args[1], jsb_orvel_renderer_VertexFormat_class, &format);
    uint16_t usage = 0;
    seval_to_uint16(args[2], &usage);
    uint8_t* data = nullptr;
    uint32_t length = 0;
    initData(args[3], &data, &length);
    uint32_t numVertices = 0;
    seval_to_uint32(args[4], &numVertices);
    buffer->init(device, format, usage, data, length, numVertices);
    installFetchDataCallback(buffer);
    return true;
}

bool js_gfx_IndexBuffer_init(se::State& s) {
    constexpr int kNativeLine = 472;
    constexpr int kCountLine = 517;
    auto* buffer = static_cast<IndexBuffer*>(s.nativeThisObject());
    if (!buffer) return se::bind::invalidNative(kPath, kNativeLine, "js_gfx_IndexBuffer_init");
    const se::ValueArray& args = s.args();
    if (args.size() != kBufferInitArgs) return se::bind::wrongArgCount(kPath, kCountLine, args.size(), kBufferInitArgs);
    DeviceGraphics* device = nullptr;
    se::bind::toNativeObject(args[0], jsb_orvel_renderer_DeviceGraphics_class, &device);
    uint16_t format = 0;
    seval_to_uint16(args[1], &format);
    uint16_t usage = 0;
    seval_to_uint16(args[2], &usage);
    uint8_t* data = nullptr;
    uint32_t length = 0;
    initData(args[3], &data, &length);
    uint32_t numIndices = 0;
    seval_to_uint32(args[4], &numIndices);
    buffer->init(device, format, usage, data, length, numIndices);
    installFetchDataCallback(buffer);
    return true;
}

namespace {

// update (offset, typed array): the native side checks the range against its storage.
template <typename Buffer>
bool updateBuffer(se::State& s, const UpdateLines& lines) {
    auto* buffer = static_cast<Buffer*>(s.nativeThisObject());
    if (!buffer) {
        if (lines.nativePair) return se::bind::invalidNative(kPath, lines.native, lines.function);
        se::bind::reportFileLine(kPath, lines.native, lines.function);
        return false;
    }
    const se::ValueArray& args = s.args();
    if (args.size() != kUpdateArgs) return se::bind::wrongArgCount(kPath, lines.count, args.size(), kUpdateArgs);
    uint32_t offset = 0;
    if (!seval_to_uint32(args[0], &offset)) return fail(lines.function, lines.offset);
    if (!args[1].isObject()) return fail(lines.function, lines.object);
    se::Object* array = args[1].toObject();
    if (!array->isTypedArray()) return fail(lines.function, lines.typed);
    uint8_t* data = nullptr;
    size_t bytes = 0;
    if (!array->getTypedArrayData(&data, &bytes) || bytes > UINT32_MAX) {
        return fail(lines.function, lines.data);
    }
    buffer->update(offset, data, static_cast<uint32_t>(bytes));
    return true;
}

}  // namespace

bool js_gfx_VertexBuffer_update(se::State& s) { return updateBuffer<VertexBuffer>(s, kVertexUpdate); }
bool js_gfx_IndexBuffer_update(se::State& s) { return updateBuffer<IndexBuffer>(s, kIndexUpdate); }

namespace {

// self (): the native address, whole, as a Number.
template <int NativeLine>
bool selfAddress(se::State& s, const char* function) {
    void* native = s.nativeThisObject();
    if (!native) {
        se::bind::reportFileLine(kPath, NativeLine, function);
        return false;
    }
    s.rval().setNumber(static_cast<double>(reinterpret_cast<uintptr_t>(native)));
    return true;
}

}  // namespace

bool js_gfx_VertexBuffer_self(se::State& s) { return selfAddress<263>(s, "js_gfx_VertexBuffer_self"); }
bool js_gfx_IndexBuffer_self(se::State& s) { return selfAddress<525>(s, "js_gfx_IndexBuffer_self"); }

namespace {

// Underscore properties: plain fields, stored without upload or recomputation.
// A getter or setter of a field of T through its accessor pair.
struct PropLines {
    const char* getFn;
    int getNative;
    const char* setFn;
    int setNative;
    int setArgs;
    int setCount;
};

template <typename T, typename Field, Field (T::*Get)() const>
bool getField(se::State& s, const PropLines& lines) {
    T* cobj = static_cast<T*>(s.nativeThisObject());
    if (!cobj) return se::bind::invalidNative(kPath, lines.getNative, lines.getFn);
    s.rval().setNumber(static_cast<double>((cobj->*Get)()));
    return true;
}

template <typename T, typename Field, void (T::*Set)(Field), bool (*Read)(const se::Value&, Field*)>
bool setField(se::State& s, const PropLines& lines) {
    T* cobj = static_cast<T*>(s.nativeThisObject());
    if (!cobj) return se::bind::invalidNative(kPath, lines.setNative, lines.setFn);
    const se::ValueArray& args = s.args();
    if (args.size() != 1) return se::bind::wrongArgCount(kPath, lines.setCount, args.size(), 1);
    Field value{};
    if (!Read(args[0], &value)) {
        se::bind::reportFileLine(kPath, lines.setArgs, lines.setFn);
        return false;
    }
    (cobj->*Set)(value);
    return true;
}

}  // namespace

// The PropLines of a property sit in an anonymous namespace; the two bodies are
// the table's hook rows.
#define ORVEL_GFX_PROPERTY(Cls, Prop, Field, Getter, Setter, Reader, GN, GC, SN, SA, SC)     \
    namespace {                                                                              \
    constexpr PropLines kLines_##Cls##_##Prop{                                               \
        "js_gfx_" #Cls "_prop_get" #Prop, GN, "js_gfx_" #Cls "_prop_set" #Prop, SN, SA, SC}; \
    }                                                                                        \
    bool js_gfx_##Cls##_prop_get##Prop(se::State& s) {                                       \
        return getField<Cls, Field, &Cls::Getter>(s, kLines_##Cls##_##Prop);                 \
    }                                                                                        \
    bool js_gfx_##Cls##_prop_set##Prop(se::State& s) {                                       \
        return setField<Cls, Field, &Cls::Setter, Reader>(s, kLines_##Cls##_##Prop);         \
    }

// Lines: getter native and count; setter native, value and count (the invoke lines
// are the table's). A getter never receives arguments, so its count line is listed
// but cannot be printed.
ORVEL_GFX_PROPERTY(VertexBuffer, Usage, uint16_t, getUsage, setUsage, seval_to_uint16, 378, 388, 358, 365, 370)
ORVEL_GFX_PROPERTY(VertexBuffer, Bytes, uint32_t, getBytes, setBytes, seval_to_uint32, 454, 464, 434, 441, 446)
ORVEL_GFX_PROPERTY(VertexBuffer, NumVertices, uint32_t, getCount, setCount, seval_to_uint32, 416, 426, 396, 403, 408)
ORVEL_GFX_PROPERTY(IndexBuffer, Format, uint16_t, getFormat, setFormat, seval_to_uint16, 602, 612, 582, 589, 594)
ORVEL_GFX_PROPERTY(IndexBuffer, Usage, uint16_t, getUsage, setUsage, seval_to_uint16, 640, 650, 620, 627, 632)
ORVEL_GFX_PROPERTY(IndexBuffer, BytesPerIndex, uint32_t, getBytesPerIndex, setBytesPerIndex, seval_to_uint32, 716, 726,
                   696, 703, 708)
ORVEL_GFX_PROPERTY(IndexBuffer, Bytes, uint32_t, getBytes, setBytes, seval_to_uint32, 754, 764, 734, 741, 746)
ORVEL_GFX_PROPERTY(IndexBuffer, NumIndices, uint32_t, getCount, setCount, seval_to_uint32, 678, 688, 658, 665, 670)

#undef ORVEL_GFX_PROPERTY

// The vertex buffer's _format is write-only: reading it gives undefined.

bool js_gfx_VertexBuffer_prop_getFormat(se::State&) { return true; }

bool js_gfx_VertexBuffer_prop_setFormat(se::State& s) {
    constexpr const char* kFn = "js_gfx_VertexBuffer_prop_setFormat";
    constexpr int kNativeLine = 320;
    constexpr int kCountLine = 333;
    auto* buffer = static_cast<VertexBuffer*>(s.nativeThisObject());
    if (!buffer) return se::bind::invalidNative(kPath, kNativeLine, kFn);
    const se::ValueArray& args = s.args();
    if (args.size() != 1) return se::bind::wrongArgCount(kPath, kCountLine, args.size(), 1);
    se::Value nativeObj;
    VertexFormat* format = nullptr;
    if (!args[0].isObject() || !args[0].toObject()->getProperty("_nativeObj", &nativeObj) || !nativeObj.isObject() ||
        !se::bind::toNativeObject(nativeObj, jsb_orvel_renderer_VertexFormat_class, &format) || !format) {
        orvel::printErrorLog(kLogBadFormatValue, kFn);
        return false;
    }
    buffer->setFormat(format);
    return true;
}

// ---------------------------------------------------------------------------
// FrameBuffer.init
// ---------------------------------------------------------------------------

bool js_gfx_FrameBuffer_init(se::State& s) {
    constexpr const char* kFn = "js_gfx_FrameBuffer_init";
    constexpr int kNativeLine = 772;
    constexpr int kArgsLine = 783;
    constexpr int kResultLine = 795;
    constexpr int kCountLine = 838;
    auto* frameBuffer = static_cast<FrameBuffer*>(s.nativeThisObject());
    if (!frameBuffer) return se::bind::invalidNative(kPath, kNativeLine, kFn);
    const se::ValueArray& args = s.args();
    if (args.size() != kFrameBufferInitArgs) {
        return se::bind::wrongArgCount(kPath, kCountLine, args.size(), kFrameBufferInitArgs);
    }
    DeviceGraphics* device = nullptr;
    uint16_t width = 0;
    uint16_t height = 0;
    bool ok = se::bind::toNativeObject(args[0], jsb_orvel_renderer_DeviceGraphics_class, &device);
    ok &= seval_to_uint16(args[1], &width);
    ok &= seval_to_uint16(args[2], &height);
    if (!ok) return se::bind::argumentError(kPath, kArgsLine, kFn);
    if (!args[3].isObject()) return fail(kFn, kOptionsNotObject);
    se::Object* options = args[3].toObject();

    // Targets are read before anything changes: a bound object of another class
    // (a buffer, a program) would be misread as a render target, so it refuses the call.
    // Each target read is held until the call returns: a later getter of the options
    // may drop its script object and force a collection.
    std::vector<orvel::RefPtr<RenderTarget>> held;
    auto hold = [&held](RenderTarget* target) {
        if (target) held.emplace_back(target);
        return target;
    };
    std::vector<RenderTarget*> colors;
    bool hasColors = false;
    se::Value value;
    uint32_t length = 0;
    if (options->getProperty("colors", &value) && value.isObject() && value.toObject()->isArray() &&
        value.toObject()->getArrayLength(&length) && length > 0) {
        hasColors = true;
        se::Value array = value;
        se::Value element;
        for (uint32_t i = 0; i < length; ++i) {
            array.toObject()->getArrayElement(i, &element);
            RenderTarget* target = nullptr;
            if (!readTarget(element, &target)) return se::bind::argumentError(kPath, kArgsLine, kFn);
            colors.push_back(hold(target));
        }
    }
    struct Slot {
        const char* name;
        void (FrameBuffer::*set)(RenderTarget*);
        bool present;
        RenderTarget* target;
    };
    Slot slots[] = {{"depth", &FrameBuffer::setDepthBuffer, false, nullptr},
                    {"stencil", &FrameBuffer::setStencilBuffer, false, nullptr},
                    {"depthStencil", &FrameBuffer::setDepthStencilBuffer, false, nullptr}};
    for (Slot& slot : slots) {
        if (!options->getProperty(slot.name, &value) || !value.isObject()) continue;
        if (!readTarget(value, &slot.target)) return se::bind::argumentError(kPath, kArgsLine, kFn);
        hold(slot.target);
        slot.present = true;
    }

    bool result = frameBuffer->init(device, width, height);
    if (!boolean_to_seval(result, &s.rval())) return se::bind::argumentError(kPath, kResultLine, kFn);
    if (hasColors) frameBuffer->setColorBuffers(colors);
    for (const Slot& slot : slots) {
        if (slot.present) (frameBuffer->*slot.set)(slot.target);
    }
    return true;
}

bool register_all_gfx_manual(se::Object*) {
    // Every hand-written gfx member is a row of the gfx table (jsb_gfx_auto).
    return true;
}

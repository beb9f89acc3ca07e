// The core conversions between script values and native values, for every
// binding: bound native objects (one script object per native object), scalars,
// strings, containers, variant values and the engine's value types. Readers are
// seval_to_<type>, writers <type>_to_seval; each returns false on failure after
// its log lines. A subsystem's own types have their own header beside this one
// (jsb_conversions_renderer, _network, _hotupdate, _spine), so a binding pulls in
// only the subsystems it binds. Main thread only.
#pragma once

#include "base/Color3B.h"
#include "base/Color3F.h"
#include "base/Color4B.h"
#include "base/Color4F.h"
#include "base/Data.h"
#include "base/Map.h"
#include "base/Ref.h"
#include "base/Value.h"
#include "math/Mat4.h"
#include "math/Rect.h"
#include "math/Size.h"
#include "math/Vec2.h"
#include "math/Vec3.h"
#include "math/Vec4.h"
#include "scripting/js-bindings/jswrapper/v8/Binding.h"
#include "scripting/js-bindings/jswrapper/v8/Class.h"
#include "scripting/js-bindings/jswrapper/v8/NativeHandOver.h"
#include "scripting/js-bindings/jswrapper/v8/NativePtrToObjectMap.h"
#include "scripting/js-bindings/jswrapper/v8/Object.h"
#include "scripting/js-bindings/jswrapper/v8/RootedObjectHolder.h"
#include "scripting/js-bindings/jswrapper/v8/Value.h"
#include "scripting/js-bindings/manual/jsb_classtype.h"

#include <cstdint>
#include <map>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

// ---------------------------------------------------------------------------
// Bound native objects
// ---------------------------------------------------------------------------

namespace jsb_detail {

// The source path that the conversions' failure lines print.
constexpr const char* kConversionsPath = "scripting/js-bindings/manual/jsb_conversions";

// The address of the complete object (what the native-pointer map is keyed by).
template <typename T>
void* mostDerivedAddress(const T* v) {
    if constexpr (std::is_polymorphic<T>::value) {
        return const_cast<void*>(dynamic_cast<const void*>(v));
    } else {
        return const_cast<void*>(static_cast<const void*>(v));
    }
}

// The live script object already standing for v, or null. A wrapped object is
// mapped under its address as its class's native type: the most-derived
// address, or v itself when only T's class was found. One whose script object
// was collected is never handed out (a new one is made in its place).
template <typename T>
se::Object* findMappedObject(const T* v) {
    void* key = mostDerivedAddress(v);
    if (se::Object* obj = se::NativePtrToObjectMap::findLive(key)) return obj;
    void* self = const_cast<void*>(static_cast<const void*>(v));
    return self != key ? se::NativePtrToObjectMap::findLive(self) : nullptr;
}

// Logs that no script class binds the type; ret becomes Undefined; false.
bool reportMissingClass(const char* typeName, se::Value* ret);

// Wraps v in a new object of cls stored at address. Rooted: one root for good
// and no retain; otherwise the value roots it and a reference-counted native
// object is retained once (the class finalizer releases it).
template <typename T>
bool wrapNew(const T* v, se::Class* cls, void* address, bool rooted, se::Value* ret, bool* isReturnCached) {
    if (!cls) return reportMissingClass(typeid(T).name(), ret);
    se::Object* obj = se::Object::createObjectWithClass(cls);
    if (!obj) {
        ret->setUndefined();
        return false;
    }
    ret->setObject(obj, !rooted);
    se::attachNative(obj, v, address, rooted ? se::NativeHold::root : se::NativeHold::retain);
    if (isReturnCached) *isReturnCached = false;
    return true;
}

}  // namespace jsb_detail

namespace jsb_detail {

// The steps the writers below share: null gives Null, a mapped object is returned
// as it is, anything else is wrapped in a new object of cls, or, when cls is not
// given, of the class of v's dynamic type (else T's).
template <typename T>
bool nativeToSeval(const T* v, bool classGiven, se::Class* cls, bool rooted, se::Value* ret, bool* isReturnCached) {
    if (!v) {
        ret->setNull();
        return true;
    }
    if (se::Object* obj = findMappedObject(v)) {
        if (isReturnCached) *isReturnCached = true;
        ret->setObject(obj, false);
        return true;
    }
    void* address = const_cast<void*>(static_cast<const void*>(v));
    if (!classGiven) cls = JSBClassType::findClassAndAddress(v, &address);
    return wrapNew(v, cls, address, rooted, ret, isReturnCached);
}

}  // namespace jsb_detail

// Native pointer to script value: the one script object of v (created with
// the class of v's dynamic type, else of T). A new script object is rooted by
// ret and a reference-counted v is retained once; an existing one is returned
// as it is. Null gives Null. isReturnCached tells whether the object existed.
template <typename T>
bool native_ptr_to_seval(const T* v, se::Value* ret, bool* isReturnCached = nullptr) {
    return jsb_detail::nativeToSeval(v, false, nullptr, false, ret, isReturnCached);
}

// The same with the class given by the caller (T is that class's native type).
template <typename T>
bool native_ptr_to_seval(const T* v, se::Class* cls, se::Value* ret, bool* isReturnCached = nullptr) {
    return jsb_detail::nativeToSeval(v, true, cls, false, ret, isReturnCached);
}

// Native pointer to a script object rooted for good (runtime objects whose
// life the runtime decides); nothing is retained.
template <typename T>
bool native_ptr_to_rooted_seval(const T* v, se::Value* ret, bool* isReturnCached = nullptr) {
    return jsb_detail::nativeToSeval(v, false, nullptr, true, ret, isReturnCached);
}

template <typename T>
bool native_ptr_to_rooted_seval(const T* v, se::Class* cls, se::Value* ret, bool* isReturnCached = nullptr) {
    return jsb_detail::nativeToSeval(v, true, cls, true, ret, isReturnCached);
}

// Script value to native pointer (T is the pointer type): the one reader of
// object arguments, se::bind::toNativePtr, with T's class from the registry.
// Undefined and null give null and succeed; an object gives its native pointer,
// and fails when it has none or when its class is not T's (nor derived from it),
// also when T has no class; anything else fails. void* takes any bound object.
template <typename T>
bool seval_to_native_ptr(const se::Value& v, T* ret) {
    static_assert(std::is_pointer<T>::value, "seval_to_native_ptr takes a pointer type");
    using Pointee = typename std::remove_cv<typename std::remove_pointer<T>::type>::type;
    void* p = nullptr;
    bool ok = false;
    if constexpr (std::is_void<Pointee>::value) {
        ok = se::bind::toAnyNativePtr(v, &p);
    } else {
        ok = se::bind::toNativePtr(v, JSBClassType::classOf<Pointee>(), &p);
    }
    *ret = static_cast<T>(p);
    return ok;
}

// ---------------------------------------------------------------------------
// Scalars (no reader logs; a scalar reader always writes its output)
// ---------------------------------------------------------------------------

bool seval_to_int32(const se::Value& v, int32_t* ret);
bool seval_to_int16(const se::Value& v, int16_t* ret);
bool seval_to_int8(const se::Value& v, int8_t* ret);
bool seval_to_uint32(const se::Value& v, uint32_t* ret);
bool seval_to_uint16(const se::Value& v, uint16_t* ret);
bool seval_to_uint8(const se::Value& v, uint8_t* ret);
// The "long" family is 32 bits wide and refuses Booleans.
bool seval_to_long(const se::Value& v, int32_t* ret);
bool seval_to_ulong(const se::Value& v, uint32_t* ret);
bool seval_to_size(const se::Value& v, uint32_t* ret);
bool seval_to_ssize(const se::Value& v, int32_t* ret);
bool seval_to_longlong(const se::Value& v, int64_t* ret);
bool seval_to_float(const se::Value& v, float* ret);
bool seval_to_double(const se::Value& v, double* ret);
bool seval_to_boolean(const se::Value& v, bool* ret);
bool seval_to_std_string(const se::Value& v, std::string* ret);

bool boolean_to_seval(bool v, se::Value* ret);
bool int8_to_seval(int8_t v, se::Value* ret);
bool uint8_to_seval(uint8_t v, se::Value* ret);
bool int16_to_seval(int16_t v, se::Value* ret);
bool uint16_to_seval(uint16_t v, se::Value* ret);
bool int32_to_seval(int32_t v, se::Value* ret);
bool uint32_to_seval(uint32_t v, se::Value* ret);
bool long_to_seval(int32_t v, se::Value* ret);
bool ulong_to_seval(uint32_t v, se::Value* ret);
bool size_to_seval(uint32_t v, se::Value* ret);
bool ssize_to_seval(int32_t v, se::Value* ret);
// The full value as a Number (exact up to 2^53): byte counts may pass 2 GiB.
bool longlong_to_seval(int64_t v, se::Value* ret);
bool float_to_seval(float v, se::Value* ret);
bool double_to_seval(double v, se::Value* ret);
bool std_string_to_seval(const std::string& v, se::Value* ret);
// Script text exactly, lone surrogates included, in WTF-8 (base/Wtf8.h): a string
// as script has it, any other value as seval_to_std_string reads it. For text that
// must come back to script as it went (stored items, JSON sent on), not for what
// only takes UTF-8.
bool seval_to_wtf8(const se::Value& v, std::string* ret);
bool wtf8_to_seval(const std::string& v, se::Value* ret);

// A string that names a file, a folder or a URL to fetch or open, read as
// seval_to_std_string reads; one holding a NUL byte is refused with a line (the system
// would cut it there and name another file or address: se::acceptPathText).
bool seval_to_path(const se::Value& v, std::string* ret);

// ---------------------------------------------------------------------------
// Standard containers (readers append to the output, which callers pass empty)
// ---------------------------------------------------------------------------

bool seval_to_std_vector_string(const se::Value& v, std::vector<std::string>* ret);
// An array of paths: refused as a whole when one holds a NUL byte (see seval_to_path).
bool seval_to_path_list(const se::Value& v, std::vector<std::string>* ret);
bool seval_to_std_vector_int(const se::Value& v, std::vector<int>* ret);
bool seval_to_std_vector_uint16(const se::Value& v, std::vector<uint16_t>* ret);
bool seval_to_std_vector_float(const se::Value& v, std::vector<float>* ret);
bool seval_to_std_map_string_string(const se::Value& v, std::map<std::string, std::string>* ret);

// Instances: uint16_t, int, float, std::string.
template <typename T>
bool std_vector_to_seval(const std::vector<T>& v, se::Value* ret);
bool std_vector_string_to_seval(const std::vector<std::string>& v, se::Value* ret);
bool std_map_string_string_to_seval(const std::map<std::string, std::string>& v, se::Value* ret);

// ---------------------------------------------------------------------------
// Variant values
// ---------------------------------------------------------------------------

bool seval_to_ovvalue(const se::Value& v, orvel::Value* ret);
bool seval_to_ovvaluevector(const se::Value& v, orvel::ValueVector* ret);
bool seval_to_ovvaluevector(const se::ValueArray& args, orvel::ValueVector* ret);
bool seval_to_ovvaluemap(const se::Value& v, orvel::ValueMap* ret);
bool seval_to_ovvaluemapintkey(const se::Value& v, orvel::ValueMapIntKey* ret);

bool ovvalue_to_seval(const orvel::Value& v, se::Value* ret);
bool ovvaluevector_to_seval(const orvel::ValueVector& v, se::Value* ret);
bool ovvaluemap_to_seval(const orvel::ValueMap& v, se::Value* ret);
bool ovvaluemapintkey_to_seval(const orvel::ValueMapIntKey& v, se::Value* ret);
bool std_vector_ovvaluemap_to_seval(const std::vector<orvel::ValueMap>& v, se::Value* ret);

// ---------------------------------------------------------------------------
// Engine value types
// ---------------------------------------------------------------------------

bool seval_to_Vec2(const se::Value& v, orvel::Vec2* ret);
bool seval_to_Vec3(const se::Value& v, orvel::Vec3* ret);
bool seval_to_Vec4(const se::Value& v, orvel::Vec4* ret);
bool seval_to_Size(const se::Value& v, orvel::Size* ret);
// Reads {x, y, w, h}; the writer makes {x, y, width, height}.
bool seval_to_Rect(const se::Value& v, orvel::Rect* ret);
bool seval_to_Color3B(const se::Value& v, orvel::Color3B* ret);
bool seval_to_Color3F(const se::Value& v, orvel::Color3F* ret);
bool seval_to_Color4B(const se::Value& v, orvel::Color4B* ret);
bool seval_to_Color4F(const se::Value& v, orvel::Color4F* ret);
bool seval_to_Mat4(const se::Value& v, orvel::Mat4* ret);
bool seval_to_Data(const se::Value& v, orvel::Data* ret);
// A typed array handed over as the script object itself, for native code that
// keeps it (through a handle) and works on its memory; undefined and null give
// none. Any other value fails.
bool seval_to_typedarray(const se::Value& v, se::Object** ret);
bool seval_to_std_vector_Vec2(const se::Value& v, std::vector<orvel::Vec2>* ret);

bool Vec2_to_seval(const orvel::Vec2& v, se::Value* ret);
bool Vec3_to_seval(const orvel::Vec3& v, se::Value* ret);
bool Vec4_to_seval(const orvel::Vec4& v, se::Value* ret);
bool Size_to_seval(const orvel::Size& v, se::Value* ret);
bool Rect_to_seval(const orvel::Rect& v, se::Value* ret);
bool Color3B_to_seval(const orvel::Color3B& v, se::Value* ret);
bool Color3F_to_seval(const orvel::Color3F& v, se::Value* ret);
bool Color4B_to_seval(const orvel::Color4B& v, se::Value* ret);
bool Color4F_to_seval(const orvel::Color4F& v, se::Value* ret);
bool Mat4_to_seval(const orvel::Mat4& v, se::Value* ret);
// A new Uint8Array copy held rooted by ret, or Null for empty data.
bool Data_to_seval(const orvel::Data& v, se::Value* ret);

namespace jsb_detail {
// The container writers' end: ret gets the array on success, Undefined on failure.
bool finishArray(se::RootedObjectHolder& array, bool ok, se::Value* ret);

// The element loop of the container readers: readInto(element, ret) checks one
// element and appends it; the first element that cannot be fetched or read clears
// the output and fails the reader.
template <typename Container, typename ReadInto>
bool readArrayElements(se::Object* array, uint32_t length, Container* ret, ReadInto readInto) {
    se::Value element;
    for (uint32_t i = 0; i < length; ++i) {
        if (!array->getArrayElement(i, &element) || !readInto(element, ret)) {
            ret->clear();
            return false;
        }
    }
    return true;
}

// The text of a property name as a native key: its UTF-8, NUL bytes included. A
// name holding a lone surrogate, which UTF-8 cannot carry, is refused with a line
// naming it.
bool propertyNameText(const se::Value& name, std::string* text);

// The same for the own properties of an object, in the engine's order, each read by
// its name itself: readInto(key, property, ret) checks one and stores it.
template <typename Container, typename ReadInto>
bool readProperties(se::Object* obj, Container* ret, ReadInto readInto) {
    std::string key;
    bool ok = obj->forEachOwnProperty([&](const se::Value& name, const se::Value& property) {
        return propertyNameText(name, &key) && readInto(key, property, ret);
    });
    if (!ok) ret->clear();
    return ok;
}
}  // namespace jsb_detail

namespace jsb_detail {
// One property of an option object (`{name: value, ...}` given to a call), for
// readOptions: absent keeps the default, or fails when required; present with another
// kind (undefined included) fails. Each failure prints a line that names the option.
enum class OptionKind { String, Number, Boolean };
struct OptionRule {
    const char* name;
    OptionKind kind;
    bool required;
    se::bind::Line absent;     // a required option that is not there
    se::bind::Line wrongKind;  // the option there, of another kind
};

// Reads the options of rules in order into values (an absent optional one stays
// Undefined, so an Undefined value means absent); options may be null, as for a value
// that is no object, which has none of them. At the first option that fails: its line
// (the File line with path and function, then the text) and false.
bool readOptions(se::Object* options, const OptionRule* rules, size_t count, se::Value* values, const char* path,
                 const char* function);
template <size_t N>
bool readOptions(se::Object* options, const OptionRule (&rules)[N], se::Value (&values)[N], const char* path,
                 const char* function) {
    return readOptions(options, rules, N, values, path, function);
}
}  // namespace jsb_detail

// A plain object of bound objects to a retaining map keyed by property name
// (T is the pointer type, e.g. orvel::middleware::Texture2D*). Every value
// must be an object of T's class carrying its native object.
template <typename T>
bool seval_to_Map_string_key(const se::Value& v, orvel::Map<std::string, T>* ret) {
    static_assert(std::is_pointer<T>::value, "seval_to_Map_string_key takes a pointer type");
    using Pointee = typename std::remove_cv<typename std::remove_pointer<T>::type>::type;
    if (!v.isObject()) {
        ret->clear();
        return false;
    }
    se::Class* cls = JSBClassType::classOf<Pointee>();
    return jsb_detail::readProperties(
        v.toObject(), ret, [cls](const std::string& key, const se::Value& property, orvel::Map<std::string, T>* out) {
            void* p = nullptr;
            if (!property.isObject() || !se::bind::toNativePtr(property, cls, &p)) return false;
            out->insert(key, static_cast<T>(p));
            return true;
        });
}

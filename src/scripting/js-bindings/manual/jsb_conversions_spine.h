// Conversions of the Spine runtime's containers: its vectors of strings, of
// numbers and of runtime objects (which reach script as rooted objects). Main
// thread only.
#pragma once

#include "editor-support/spine/SpineString.h"
#include "editor-support/spine/Vector.h"
#include "scripting/js-bindings/manual/jsb_conversions.h"

#include <cstdint>

// Any value through its forced string form (never fails); a string without a
// character buffer reaches script as null.
bool seval_to_spine_String(const se::Value& v, spine::String* ret);
bool spine_String_to_seval(const spine::String& v, se::Value* ret);

// The runtime's plain enumerations as Numbers; the runtime's setters keep the
// stored value inside the enumeration.
template <typename E>
bool seval_to_spine_enum(const se::Value& v, E* ret) {
    int32_t value = 0;
    if (!seval_to_int32(v, &value)) return false;
    *ret = static_cast<E>(value);
    return true;
}

template <typename E>
bool spine_enum_to_seval(E v, se::Value* ret) {
    ret->setInt32(static_cast<int32_t>(v));
    return true;
}

bool seval_to_spine_Vector_String(const se::Value& v, spine::Vector<spine::String>* ret);
bool spine_Vector_String_to_seval(const spine::Vector<spine::String>& v, se::Value* ret);
// Instances: uint16_t, int and float.
template <typename T>
bool spine_Vector_T_to_seval(const spine::Vector<T>& v, se::Value* ret);

// A vector of runtime objects to an array of their rooted script objects.
template <typename T>
bool spine_Vector_T_ptr_to_seval(const spine::Vector<T*>& v, se::Value* ret) {
    const spine::Vector<T*> items = v;  // the source may change while script runs
    se::RootedObjectHolder array(se::Object::createArrayObject(static_cast<uint32_t>(items.size())));
    bool ok = array.get() != nullptr;
    se::Value element;
    for (size_t i = 0; ok && i < items.size(); ++i) {
        ok = native_ptr_to_rooted_seval<T>(items[i], &element) &&
             array->setArrayElement(static_cast<uint32_t>(i), element);
    }
    return jsb_detail::finishArray(array, ok, ret);
}

// A script array of bound objects to their native pointers. Elements must be
// objects; one bound to a class other than T's (or derived) is refused.
template <typename T>
bool seval_to_spine_Vector_T_ptr(const se::Value& v, spine::Vector<T*>* ret) {
    uint32_t length = 0;
    if (!v.isObject() || !v.toObject()->getArrayLength(&length)) {
        ret->clear();
        return false;
    }
    se::Class* cls = JSBClassType::classOf<T>();
    return jsb_detail::readArrayElements(
        v.toObject(), length, ret, [cls](const se::Value& element, spine::Vector<T*>* out) {
            if (!element.isObject()) return false;
            // An object without a native object stands for null.
            void* p = nullptr;
            if (element.toObject()->getPrivateData() && !se::bind::toNativePtr(element, cls, &p)) return false;
            out->add(static_cast<T*>(p));
            return true;
        });
}

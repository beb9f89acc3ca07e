// The Spine containers' conversions. Main thread only.
#include "scripting/js-bindings/manual/jsb_conversions_spine.h"

#include <string>

// Converts Spine strings and containers of strings or numbers to script values and back. Script
// arrays are read through a per-element function handed to readArrayElements. Native vectors are
// copied, written into a rooted array element by element, and passed to finishArray together with
// a flag that turns false at the first failed write. Strings are built from a pointer and a
// length, so a zero byte inside the text does not cut it short.
bool seval_to_spine_String(const se::Value& v, spine::String* ret) {
    const std::string text = v.toStringForce();
    *ret = spine::String(text.data(), text.size());
    return true;
}

bool spine_String_to_seval(const spine::String& v, se::Value* ret) {
    if (v.buffer()) {
        ret->setString(std::string(v.buffer(), v.length()));
    } else {
        ret->setNull();
    }
    return true;
}

bool seval_to_spine_Vector_String(const se::Value& v, spine::Vector<spine::String>* ret) {
    uint32_t length = 0;
    if (!v.isObject() || !v.toObject()->getArrayLength(&length)) {
        ret->clear();
        return false;
    }
    return jsb_detail::readArrayElements(v.toObject(), length, ret,
                                         [](const se::Value& element, spine::Vector<spine::String>* out) {
                                             // Elements are strict, unlike seval_to_spine_String:
                                             // a number or null is refused here instead of being
                                             // turned into text.
                                             if (!element.isString()) return false;
                                             const std::string& text = element.toString();
                                             out->add(spine::String(text.data(), text.size()));
                                             return true;
                                         });
}

bool spine_Vector_String_to_seval(const spine::Vector<spine::String>& v, se::Value* ret) {
    const spine::Vector<spine::String> items = v;
    se::RootedObjectHolder array(se::Object::createArrayObject(static_cast<uint32_t>(items.size())));
    bool ok = array.get() != nullptr;
    se::Value element;
    for (size_t i = 0; ok && i < items.size(); ++i) {
        const spine::String& text = items[i];
        if (text.buffer()) {
            element.setString(std::string(text.buffer(), text.length()));
        } else {
            element.setNull();
        }
        ok = array->setArrayElement(static_cast<uint32_t>(i), element);
    }
    return jsb_detail::finishArray(array, ok, ret);
}

template <typename T>
bool spine_Vector_T_to_seval(const spine::Vector<T>& v, se::Value* ret) {
    const spine::Vector<T> items = v;
    se::RootedObjectHolder array(se::Object::createArrayObject(static_cast<uint32_t>(items.size())));
    bool ok = array.get() != nullptr;
    for (size_t i = 0; ok && i < items.size(); ++i) {
        // A double holds each uint16_t, int and float exactly, so nothing is lost; float 0.1f
        // shows up in script as 0.10000000149011612.
        ok = array->setArrayElement(static_cast<uint32_t>(i), se::Value(static_cast<double>(items[i])));
    }
    return jsb_detail::finishArray(array, ok, ret);
}

// The template body is visible only in this source file, so an element type without an instance
// here compiles for callers but fails to link.
template bool spine_Vector_T_to_seval<uint16_t>(const spine::Vector<uint16_t>&, se::Value*);
template bool spine_Vector_T_to_seval<float>(const spine::Vector<float>&, se::Value*);
template bool spine_Vector_T_to_seval<int>(const spine::Vector<int>&, se::Value*);

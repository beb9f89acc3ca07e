// The conversions' bodies. Failure lines carry fixed line numbers that are
// part of their texts (scripts and tools match them), kept beside their
// messages below. Main thread only.
#include "scripting/js-bindings/manual/jsb_conversions.h"

#include "base/Log.h"
#include "base/Narrow.h"
#include "base/StringUtils.h"
#include "base/Wtf8.h"
#include "scripting/js-bindings/jswrapper/v8/Binding.h"
#include "scripting/js-bindings/jswrapper/v8/PathText.h"

#include <cxxabi.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

namespace {

using Failure = se::bind::Line;

// Each entry pairs the number printed in a failure line with its text. The int and uint16 vector
// readers have no not-array entry, because they accept typed arrays and clear the output for other
// objects instead of failing.
constexpr Failure kVectorStringNotObject{718, "Convert parameter to vector of String failed!"};
constexpr Failure kVectorStringNotArray{720, "Convert parameter to vector of String failed!"};
constexpr Failure kVectorIntNotObject{740, "Convert parameter to vector of int failed!"};
constexpr Failure kVectorUint16NotObject{815, "Convert parameter to vector of uint16 failed!"};
constexpr Failure kVectorFloatNotObject{869, "Convert parameter to vector of float failed!"};
constexpr Failure kVectorFloatNotArray{871, "Convert parameter to vector of float failed!"};
// Printed for a value that is neither null, undefined nor an object; null and undefined count as
// an empty map and log nothing.
constexpr Failure kMapStringStringKind{948, "Convert parameter to map of String to String failed!"};
constexpr Failure kOvValueKind{563, "type not supported!"};
constexpr Failure kVec2NotObject{261, "Convert parameter to Vec2 failed!"};
constexpr Failure kVec3NotObject{277, "Convert parameter to Vec3 failed!"};
constexpr Failure kVec4NotObject{297, "Convert parameter to Vec4 failed!"};
constexpr Failure kMat4NotObject{340, "Convert parameter to Matrix4 failed!"};
constexpr Failure kSizeNotObject{393, "Convert parameter to Size failed!"};
constexpr Failure kColor3BNotObject{436, "Convert parameter to Color3B failed!"};
constexpr Failure kColor4BNotObject{456, "Convert parameter to Color4B failed!"};
constexpr Failure kColor4FNotObject{480, "Convert parameter to Color4F failed!"};
constexpr Failure kColor3FNotObject{504, "Convert parameter to Color3F failed!"};
constexpr Failure kVectorVec2NotObject{891, "Convert parameter to vector of Vec2 failed!"};
constexpr Failure kVectorVec2NotArray{893, "Convert parameter to vector of Vec2 failed!"};
constexpr Failure kDataNotTypedArray{1067, "Convert parameter to Data failed!"};
constexpr Failure kRectNotObject{1213, "Convert parameter to Rect failed!"};

// Single lines (they carry their own number, and a newline where they have one).
constexpr const char* kLogUnsupportedTypedArrayInt = "E/jswrapper (790): Unsupported typed array: %d\n";
constexpr const char* kLogUnsupportedTypedArrayUint16 = "E/jswrapper (850): Unsupported typed array: %d\n";
constexpr const char* kLogMatrixElementType =
    "E/jswrapper (378): [ERROR] (scripting/js-bindings/manual/jsb_conversions, 378): %u, not supported type in matrix\n";
constexpr const char* kLogOvValueType =
    "E/jswrapper (2471): Could not the way to convert orvel::Value::Type (%d) type!";
// A debug line rather than an error: seval_to_ovvaluemapintkey skips such a property and goes on
// with the rest.
constexpr const char* kLogNotNumericKey = "D/jswrapper (641): seval_to_ovvaluemapintkey, found not numeric key: %s";

// Lines of our own for cases the contract leaves open.
constexpr const char* kLogMissingClass =
    "E/jswrapper: jsb: ERROR: no script class is registered for the native type %s\n";
constexpr const char* kLogTooDeep =
    "E/jswrapper: %s: values nested deeper than %d levels (a value that contains itself?)\n";
constexpr const char* kLogDataTooLarge = "E/jswrapper: seval_to_Data: %zu bytes exceed the largest Data\n";
constexpr const char* kLogNameLoneSurrogate =
    "E/jswrapper: the property name %s holds a lone surrogate, which UTF-8 cannot carry\n";

// Script values that contain themselves would recurse without end.
constexpr int kMaxNestingDepth = 512;

// Supplies the path shared by the conversions here, so a caller names only the failure and the
// function that appears in the line.
void reportFailure(const Failure& failure, const char* function) {
    se::bind::checkFailed(jsb_detail::kConversionsPath, failure, function);
}

// Reads properties in order; false at the first that is missing or not a Number.
template <size_t N>
bool readNumbers(se::Object* obj, const char* const (&names)[N], double (&out)[N]) {
    se::Value value;
    for (size_t i = 0; i < N; ++i) {
        // Stops at the first bad name, which leaves the later slots of out unwritten. Callers pass
        // an uninitialised array, so out may be used only after a true result.
        if (!obj->getProperty(names[i], &value) || !value.isNumber()) return false;
        out[i] = value.toNumber();
    }
    return true;
}

// The explicit narrowing from script's double to the engine's float. For example 0.1 becomes the
// nearest float, which is about 0.100000001.
constexpr float toFloat(double d) { return static_cast<float>(d); }

// The low 8 bits of the 16-bit reading: colour bytes wrap, they are not clamped.
uint8_t toColorByte(double d) { return static_cast<uint8_t>(se::Value(d).toUint16() & 0xFF); }

// New plain object filled with Number properties, stored in ret.
template <size_t N>
bool numbersToObject(const char* const (&names)[N], const double (&values)[N], se::Value* ret) {
    // The holder keeps the new object rooted while its properties are set, since setting them can
    // allocate in the script heap. The object is handed to ret only once it has been filled.
    se::RootedObjectHolder obj(se::Object::createPlainObject());
    if (!obj.get()) {
        ret->setUndefined();
        return false;
    }
    for (size_t i = 0; i < N; ++i) obj->setProperty(names[i], se::Value(values[i]));
    ret->setObject(obj.get());
    return true;
}

// Appends to ret without clearing it. Elements are copied out with memcpy because a typed array
// may start at any byte address, where reading through a T pointer would be undefined. Trailing
// bytes that do not fill an element are dropped: 7 bytes read as 2-byte elements give 3.
template <typename T>
void appendUnaligned(const uint8_t* bytes, size_t length, std::vector<int>* ret) {
    for (size_t offset = 0; offset + sizeof(T) <= length; offset += sizeof(T)) {
        T element;
        memcpy(&element, bytes + offset, sizeof(T));
        ret->push_back(static_cast<int>(element));
    }
}

// The readers of a script array: a value that is no object, or no array, fails
// with its own line; an array without a length gives nothing; then every element
// must read (see jsb_detail::readArrayElements).
template <typename Container, typename ReadInto>
bool readArray(const se::Value& v, const Failure& notObject, const Failure& notArray, const char* function,
               Container* ret, ReadInto readInto) {
    // Both kind checks come before ret is touched, so a value of the wrong kind leaves the
    // caller's container as it was, apart from the logged failure.
    if (!v.isObject()) {
        reportFailure(notObject, function);
        return false;
    }
    se::Object* array = v.toObject();
    if (!array->isArray()) {
        reportFailure(notArray, function);
        return false;
    }
    uint32_t length = 0;
    if (!array->getArrayLength(&length)) {
        ret->clear();
        return true;
    }
    return jsb_detail::readArrayElements(array, length, ret, readInto);
}

// ----- variant readers, with a depth guard -----

bool toOvValue(const se::Value& v, orvel::Value* ret, int depth);
// Declared ahead because the three readers call each other: a value may hold a vector or a map,
// and each of those holds values again.
bool toOvValueVector(const se::Value& v, orvel::ValueVector* ret, int depth);
bool toOvValueMap(const se::Value& v, orvel::ValueMap* ret, int depth);

// Depth counts the containers entered so far. A value at depth 512 still passes and one at 513 is
// refused, which ends the recursion for an object that contains itself before the native stack
// runs out.
bool tooDeep(int depth, const char* function) {
    if (depth <= kMaxNestingDepth) return false;
    orvel::printErrorLog(kLogTooDeep, function, kMaxNestingDepth);
    return true;
}

bool toOvValue(const se::Value& v, orvel::Value* ret, int depth) {
    // Each kind returns from inside the switch, and there is no default, so the report after it is
    // reached only by a type outside the listed ones.
    switch (v.getType()) {
        case se::Value::Type::Number: *ret = orvel::Value(v.toNumber()); return true;
        case se::Value::Type::Boolean: *ret = orvel::Value(v.toBoolean()); return true;
        case se::Value::Type::String: *ret = orvel::Value(v.toString()); return true;
        case se::Value::Type::Object: {
            // Checked before the object is looked into. The false result travels up through every
            // enclosing vector and map, so one branch that is too deep fails the whole conversion
            // rather than being cut off at that level.
            if (tooDeep(depth, "seval_to_ovvalue")) {
                *ret = orvel::Value::Null;
                return false;
            }
            // Arrays are objects too, so they must be singled out first; any other object is read
            // property by property as a map.
            if (v.toObject()->isArray()) {
                orvel::ValueVector vector;
                // The level goes up here and in the map branch below, and nowhere else: the vector
                // and map readers pass depth on unchanged to their elements. The local container
                // is moved into ret only when it is complete.
                if (!toOvValueVector(v, &vector, depth + 1)) {
                    *ret = orvel::Value::Null;
                    return false;
                }
                *ret = orvel::Value(std::move(vector));
                return true;
            }
            orvel::ValueMap map;
            if (!toOvValueMap(v, &map, depth + 1)) {
                *ret = orvel::Value::Null;
                return false;
            }
            *ret = orvel::Value(std::move(map));
            return true;
        }
        case se::Value::Type::Undefined:
        case se::Value::Type::Null: *ret = orvel::Value::Null; return true;
    }
    reportFailure(kOvValueKind, "seval_to_ovvalue");
    return false;
}

// Elements are appended, so ret should arrive empty when only the array's contents are wanted. Any
// failure clears it, including what it held before. Unlike the map reader, this one refuses null
// and undefined, and it logs nothing for a value of the wrong kind.
bool toOvValueVector(const se::Value& v, orvel::ValueVector* ret, int depth) {
    uint32_t length = 0;
    if (!v.isObject() || !v.toObject()->isArray() || !v.toObject()->getArrayLength(&length)) {
        ret->clear();
        return false;
    }
    se::Object* array = v.toObject();
    se::Value element;
    for (uint32_t i = 0; i < length; ++i) {
        if (!array->getArrayElement(i, &element)) continue;  // unreadable elements are skipped
        orvel::Value value;
        // Null and undefined elements convert to a null Value and keep their place, so [1, null,
        // 3] gives three entries. An element that was skipped as unreadable above leaves no gap,
        // and later ones move up by one.
        if (!toOvValue(element, &value, depth)) {
            ret->clear();
            return false;
        }
        ret->push_back(std::move(value));
    }
    return true;
}

bool toOvValueMap(const se::Value& v, orvel::ValueMap* ret, int depth) {
    // Null and undefined stand for an empty map and succeed, so a script may leave the argument
    // out. A Number, String or Boolean fails below.
    if (v.isNullOrUndefined()) {
        ret->clear();
        return true;
    }
    if (!v.isObject()) {
        ret->clear();
        return false;
    }
    return jsb_detail::readProperties(v.toObject(), ret,
                                      [depth](const std::string& key, const se::Value& property, orvel::ValueMap* out) {
                                          // A fresh Value for each property, moved into the map
                                          // once it has been read. Assignment through the key
                                          // replaces an entry ret already had, unlike the string
                                          // map reader, which keeps the old one.
                                          orvel::Value value;
                                          if (!toOvValue(property, &value, depth)) return false;
                                          (*out)[key] = std::move(value);
                                          return true;
                                      });
}

// A property name made only of decimal digits that fits an int (the empty name is 0).
bool parseIntKey(const std::string& name, int* key) {
    // Wider than int so that the range test can run after each digit without overflow. For
    // "2147483648" the value is 214748364 before the last digit and 2147483648 after it, which is
    // over the limit, so the name is refused.
    long long value = 0;
    for (char c : name) {
        // Signs, spaces and decimal points fail here, so "-1" and "1.5" are not keys. Leading
        // zeros pass: "007" and "7" both give 7 and so share one entry.
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
        if (value > std::numeric_limits<int>::max()) return false;
    }
    *key = static_cast<int>(value);
    return true;
}

// __cxa_demangle returns a buffer from malloc, hence free as the deleter. A name it cannot decode
// gives a non-zero status, and the raw type name is used instead so that the log line still
// identifies the type.
std::string demangle(const char* typeName) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> text(abi::__cxa_demangle(typeName, nullptr, nullptr, &status), free);
    return status == 0 && text ? std::string(text.get()) : std::string(typeName);
}

}  // namespace

// ---------------------------------------------------------------------------
// Bound native objects
// ---------------------------------------------------------------------------

namespace jsb_detail {

// Returns false so that a converter can end with this call: it logs the readable type name and
// leaves Undefined in ret, not a value from an earlier use.
bool reportMissingClass(const char* typeName, se::Value* ret) {
    orvel::printErrorLog(kLogMissingClass, demangle(typeName).c_str());
    ret->setUndefined();
    return false;
}

// The text is written only on success. A name with a lone surrogate is logged in escaped form and
// refused, because converting it to UTF-8 would lose which name it was.
bool propertyNameText(const se::Value& name, std::string* text) {
    if (!name.hasLoneSurrogate()) {
        *text = name.toString();
        return true;
    }
    // Shown as script writes it: each lone surrogate as \uXXXX, each NUL byte as \0.
    const std::string shown = orvel::wtf8::escapeSurrogates(name.toWtf8());
    orvel::printErrorLog(kLogNameLoneSurrogate, orvel::StringUtils::showNulBytes(shown).c_str());
    return false;
}

// The common end of the array writers. They clear ok at the first element that fails, and a
// half-filled array is then dropped with its holder while ret becomes Undefined. A null array is
// checked here as well, so a failed creation needs no exit of its own.
bool finishArray(se::RootedObjectHolder& array, bool ok, se::Value* ret) {
    if (!ok || !array.get()) {
        ret->setUndefined();
        return false;
    }
    ret->setObject(array.get());
    return true;
}

}  // namespace jsb_detail

// ---------------------------------------------------------------------------
// Scalars
// ---------------------------------------------------------------------------

namespace {

// Integer readers: Numbers through the value's own narrowing, Booleans as 1 or 0.
template <typename T, T (se::Value::*Read)() const>
bool readInteger(const se::Value& v, T* ret) {
    // Read is a template argument, so each public reader is tied at compile time to the narrowing
    // member of its own type. Strings, objects, null and undefined are not coerced: they give 0
    // and false.
    if (v.isNumber()) {
        *ret = (v.*Read)();
        return true;
    }
    if (v.isBoolean()) {
        *ret = v.toBoolean() ? 1 : 0;
        return true;
    }
    *ret = 0;
    return false;
}

}  // namespace

// For example true reads as 1 with success, while the string "5" gives 0 and false. The five
// readers after this one differ only in the width and sign of the result.
bool seval_to_int32(const se::Value& v, int32_t* ret) { return readInteger<int32_t, &se::Value::toInt32>(v, ret); }

bool seval_to_int16(const se::Value& v, int16_t* ret) { return readInteger<int16_t, &se::Value::toInt16>(v, ret); }

bool seval_to_int8(const se::Value& v, int8_t* ret) { return readInteger<int8_t, &se::Value::toInt8>(v, ret); }

bool seval_to_uint32(const se::Value& v, uint32_t* ret) { return readInteger<uint32_t, &se::Value::toUint32>(v, ret); }

bool seval_to_uint16(const se::Value& v, uint16_t* ret) { return readInteger<uint16_t, &se::Value::toUint16>(v, ret); }

bool seval_to_uint8(const se::Value& v, uint8_t* ret) { return readInteger<uint8_t, &se::Value::toUint8>(v, ret); }

// Accepts Numbers only: a Boolean gives 0 and false here, whereas seval_to_int32 reads it as 1 or
// 0. The three readers that follow keep the same rule.
bool seval_to_long(const se::Value& v, int32_t* ret) {
    *ret = v.isNumber() ? v.toLong() : 0;
    return v.isNumber();
}

bool seval_to_ulong(const se::Value& v, uint32_t* ret) {
    *ret = v.isNumber() ? v.toUlong() : 0;
    return v.isNumber();
}

// Goes through the signed reading and then reinterprets it, so where toLong gives -1 the result is
// 4294967295. Callers that take a count must expect such large values.
bool seval_to_size(const se::Value& v, uint32_t* ret) {
    *ret = v.isNumber() ? static_cast<uint32_t>(v.toLong()) : 0;
    return v.isNumber();
}

bool seval_to_ssize(const se::Value& v, int32_t* ret) {
    *ret = v.isNumber() ? v.toLong() : 0;
    return v.isNumber();
}

// Uses the shared helper rather than a cast, since casting a double that is NaN or outside the
// int64 range is undefined in C++. Script Numbers are doubles, so integers beyond 2^53 may already
// have been rounded before they arrive.
bool seval_to_longlong(const se::Value& v, int64_t* ret) {
    *ret = v.isNumber() ? orvel::toInt64(v.toNumber()) : 0;
    return v.isNumber();
}

bool seval_to_float(const se::Value& v, float* ret) {
    // NaN counts as a failed conversion and leaves 0, so arithmetic gone wrong in script does not
    // spread into native state. Infinity passes this test. The vector reader for floats differs:
    // it keeps NaN elements.
    if (v.isNumber() && !std::isnan(v.toNumber())) {
        *ret = v.toFloat();
        return true;
    }
    *ret = 0.0f;
    return false;
}

bool seval_to_double(const se::Value& v, double* ret) {
    if (v.isNumber() && !std::isnan(v.toNumber())) {
        *ret = v.toNumber();
        return true;
    }
    *ret = 0.0;
    return false;
}

// Accepts every kind and returns true throughout, so callers cannot use the result to detect a
// wrong type. Strings are judged by length alone: "false" and "0" both read as true, and only the
// empty string is false.
bool seval_to_boolean(const se::Value& v, bool* ret) {
    switch (v.getType()) {
        // Tests the int32 reading, not the Number itself, so a Number whose int32 reading is 0
        // counts as false.
        case se::Value::Type::Number: *ret = v.toInt32() != 0; break;
        case se::Value::Type::Boolean: *ret = v.toBoolean(); break;
        case se::Value::Type::String: *ret = !v.toString().empty(); break;
        case se::Value::Type::Object: *ret = true; break;
        case se::Value::Type::Undefined:
        case se::Value::Type::Null: *ret = false; break;
    }
    return true;
}

// Forces any kind to text and does not fail. Callers that must insist on a real string have to
// test isString themselves, as the string vector reader does for its elements.
bool seval_to_std_string(const se::Value& v, std::string* ret) {
    *ret = v.toStringForce();
    return true;
}

bool seval_to_path(const se::Value& v, std::string* ret) {
    // Read into a local first, so a path that acceptPathText refuses leaves the caller's string
    // unchanged.
    std::string text = v.toStringForce();
    if (!se::acceptPathText(text)) return false;
    *ret = std::move(text);
    return true;
}

bool boolean_to_seval(bool v, se::Value* ret) {
    ret->setBoolean(v);
    return true;
}

bool int8_to_seval(int8_t v, se::Value* ret) {
    ret->setInt8(v);
    return true;
}

bool uint8_to_seval(uint8_t v, se::Value* ret) {
    ret->setUint8(v);
    return true;
}

bool int16_to_seval(int16_t v, se::Value* ret) {
    ret->setInt16(v);
    return true;
}

bool uint16_to_seval(uint16_t v, se::Value* ret) {
    ret->setUint16(v);
    return true;
}

bool int32_to_seval(int32_t v, se::Value* ret) {
    ret->setInt32(v);
    return true;
}

bool uint32_to_seval(uint32_t v, se::Value* ret) {
    ret->setUint32(v);
    return true;
}

bool long_to_seval(int32_t v, se::Value* ret) {
    ret->setLong(v);
    return true;
}

bool ulong_to_seval(uint32_t v, se::Value* ret) {
    ret->setUlong(v);
    return true;
}

bool size_to_seval(uint32_t v, se::Value* ret) {
    // Unsigned: a size never reaches script as a negative number.
    ret->setUlong(v);
    return true;
}

bool ssize_to_seval(int32_t v, se::Value* ret) {
    ret->setLong(v);
    return true;
}

// Script has only doubles for this, which hold integers exactly up to 2^53. Beyond that the value
// is rounded: 9007199254740993 reaches script as 9007199254740992.
bool longlong_to_seval(int64_t v, se::Value* ret) {
    ret->setNumber(static_cast<double>(v));
    return true;
}

bool float_to_seval(float v, se::Value* ret) {
    ret->setFloat(v);
    return true;
}

bool double_to_seval(double v, se::Value* ret) {
    ret->setNumber(v);
    return true;
}

bool std_string_to_seval(const std::string& v, se::Value* ret) {
    ret->setString(v);
    return true;
}

// A string keeps its lone surrogates, which plain UTF-8 could not carry; other kinds are forced to
// text as in seval_to_std_string. Text read this way goes back to script through wtf8_to_seval.
bool seval_to_wtf8(const se::Value& v, std::string* ret) {
    *ret = v.isString() ? v.toWtf8() : v.toStringForce();
    return true;
}

bool wtf8_to_seval(const std::string& v, se::Value* ret) {
    ret->setWtf8(v);
    return true;
}

// ---------------------------------------------------------------------------
// Standard containers
// ---------------------------------------------------------------------------

bool seval_to_std_vector_string(const se::Value& v, std::vector<std::string>* ret) {
    return readArray(v, kVectorStringNotObject, kVectorStringNotArray, "seval_to_std_vector_string", ret,
                     [](const se::Value& element, std::vector<std::string>* out) {
                         // Elements are not coerced: a Number in the array makes the conversion
                         // fail, although seval_to_std_string would turn the same Number into
                         // text.
                         if (!element.isString()) return false;
                         out->push_back(element.toString());
                         return true;
                     });
}

bool seval_to_path_list(const se::Value& v, std::vector<std::string>* ret) {
    // Gathered apart from ret so that the list is taken whole or not at all. If the third of three
    // paths is refused, ret receives none of them. On success the paths are added after whatever
    // ret already held.
    std::vector<std::string> paths;
    if (!seval_to_std_vector_string(v, &paths)) return false;
    for (const std::string& path : paths) {
        if (!se::acceptPathText(path)) return false;
    }
    ret->insert(ret->end(), paths.begin(), paths.end());
    return true;
}

bool seval_to_std_vector_float(const se::Value& v, std::vector<float>* ret) {
    return readArray(v, kVectorFloatNotObject, kVectorFloatNotArray, "seval_to_std_vector_float", ret,
                     [](const se::Value& element, std::vector<float>* out) {
                         if (!element.isNumber()) return false;
                         out->push_back(element.toFloat());  // NaN elements stay
                         return true;
                     });
}

namespace {

// The array branch of the integer vector readers.
template <typename T, T (se::Value::*Read)() const>
bool readIntegerArray(se::Object* array, std::vector<T>* ret) {
    // An array whose length cannot be read counts as empty and succeeds, the same rule as in
    // readArray.
    uint32_t length = 0;
    if (!array->getArrayLength(&length)) {
        ret->clear();
        return true;
    }
    return jsb_detail::readArrayElements(array, length, ret, [](const se::Value& element, std::vector<T>* out) {
        // Stricter than the scalar integer readers: a Boolean element fails here, while
        // seval_to_int32 would read it as 1 or 0.
        if (!element.isNumber()) return false;
        out->push_back((element.*Read)());
        return true;
    });
}

// The enum is a scoped type and does not convert by itself; the log format expects an int for its
// %d.
int toLogged(se::Object::TypedArrayType type) { return static_cast<int>(type); }

}  // namespace

bool seval_to_std_vector_int(const se::Value& v, std::vector<int>* ret) {
    if (!v.isObject()) {
        reportFailure(kVectorIntNotObject, "seval_to_std_vector_int");
        return false;
    }
    se::Object* obj = v.toObject();
    // Plain arrays and typed arrays take separate paths: the first reads each element as a script
    // value, the second copies straight from the backing bytes. An object that is neither gives an
    // empty vector and success.
    if (obj->isArray()) return readIntegerArray<int32_t, &se::Value::toInt32>(obj, ret);
    if (!obj->isTypedArray()) {
        ret->clear();
        return true;
    }
    se::Object::TypedArrayType type = obj->getTypedArrayType();
    uint8_t* bytes = nullptr;
    size_t length = 0;
    // Data that cannot be obtained counts as success and leaves ret as it was, whereas an object
    // of another kind clears it just above.
    if (!obj->getTypedArrayData(&bytes, &length)) return true;
    // The element width picks the reader, so signed and unsigned arrays of one width share a case.
    // The result is an int, so 4294967295 in a UINT32 array arrives as -1. A kind not listed is
    // logged and adds nothing, yet the call still returns true.
    switch (type) {
        case se::Object::TypedArrayType::INT8:
        case se::Object::TypedArrayType::UINT8:
        case se::Object::TypedArrayType::UINT8_CLAMPED: appendUnaligned<uint8_t>(bytes, length, ret); break;
        case se::Object::TypedArrayType::INT16:
        case se::Object::TypedArrayType::UINT16: appendUnaligned<uint16_t>(bytes, length, ret); break;
        case se::Object::TypedArrayType::INT32:
        case se::Object::TypedArrayType::UINT32: appendUnaligned<int32_t>(bytes, length, ret); break;
        default: orvel::printErrorLog(kLogUnsupportedTypedArrayInt, toLogged(type)); break;
    }
    return true;
}

bool seval_to_std_vector_uint16(const se::Value& v, std::vector<uint16_t>* ret) {
    if (!v.isObject()) {
        reportFailure(kVectorUint16NotObject, "seval_to_std_vector_uint16");
        return false;
    }
    se::Object* obj = v.toObject();
    if (obj->isArray()) return readIntegerArray<uint16_t, &se::Value::toUint16>(obj, ret);
    if (!obj->isTypedArray()) {
        ret->clear();
        return true;
    }
    se::Object::TypedArrayType type = obj->getTypedArrayType();
    uint8_t* bytes = nullptr;
    size_t length = 0;
    if (!obj->getTypedArrayData(&bytes, &length)) return true;
    // Only 16-bit elements are taken, and their bits are kept: -1 in an INT16 array becomes 65535.
    // Other element types are logged and leave ret unchanged, and the result is still true, so a
    // caller cannot tell this from an empty array.
    if (type != se::Object::TypedArrayType::INT16 && type != se::Object::TypedArrayType::UINT16) {
        orvel::printErrorLog(kLogUnsupportedTypedArrayUint16, toLogged(type));
        return true;
    }
    // The bound keeps a whole element inside the buffer, and memcpy avoids assuming that the bytes
    // are aligned for uint16_t.
    for (size_t offset = 0; offset + sizeof(uint16_t) <= length; offset += sizeof(uint16_t)) {
        uint16_t element;
        memcpy(&element, bytes + offset, sizeof(element));
        ret->push_back(element);
    }
    return true;
}

bool seval_to_std_map_string_string(const se::Value& v, std::map<std::string, std::string>* ret) {
    if (v.isNullOrUndefined()) {
        ret->clear();
        return true;
    }
    if (!v.isObject()) {
        reportFailure(kMapStringStringKind, "seval_to_std_map_string_string");
        return false;
    }
    // Declared outside the lambda and captured by reference, so one buffer serves all the
    // properties; emplace copies it into the map each time.
    std::string text;
    return jsb_detail::readProperties(
        v.toObject(), ret,
        [&text](const std::string& key, const se::Value& property, std::map<std::string, std::string>* out) {
            // Values of any kind are forced to text, so {a: 1} gives "1" for a and no property
            // value is refused for its type.
            seval_to_std_string(property, &text);
            out->emplace(key, text);  // an entry already present stays
            return true;
        });
}

namespace {

// One overload for each element type that std_vector_to_seval is instantiated with. They must
// stand before sequenceToArray: for uint16_t, int and float the compiler does not look in this
// namespace again at the point of instantiation. A new element type needs an overload here and an
// instantiation below.
void setElementValue(uint16_t v, se::Value* out) { out->setUint16(v); }
void setElementValue(int v, se::Value* out) { out->setInt32(v); }
void setElementValue(float v, se::Value* out) { out->setFloat(v); }
void setElementValue(const std::string& v, se::Value* out) { out->setString(v); }

template <typename Sequence>
bool sequenceToArray(const Sequence& items, size_t count, se::Value* ret) {
    se::RootedObjectHolder array(se::Object::createArrayObject(static_cast<uint32_t>(count)));
    bool ok = array.get() != nullptr;
    se::Value element;
    // Stops at the first element that cannot be stored, and finishArray then gives Undefined
    // instead of a shorter array. An empty input skips the loop and yields an empty script array.
    for (size_t i = 0; ok && i < count; ++i) {
        setElementValue(items[i], &element);
        ok = array->setArrayElement(static_cast<uint32_t>(i), element);
    }
    return jsb_detail::finishArray(array, ok, ret);
}

}  // namespace

template <typename T>
bool std_vector_to_seval(const std::vector<T>& v, se::Value* ret) {
    return sequenceToArray(v, v.size(), ret);
}

// The template's body is in this source file, so other files can link only against the types
// instantiated here. Using another element type elsewhere compiles but fails at link time.
template bool std_vector_to_seval<uint16_t>(const std::vector<uint16_t>&, se::Value*);
template bool std_vector_to_seval<int>(const std::vector<int>&, se::Value*);
template bool std_vector_to_seval<float>(const std::vector<float>&, se::Value*);
template bool std_vector_to_seval<std::string>(const std::vector<std::string>&, se::Value*);

bool std_vector_string_to_seval(const std::vector<std::string>& v, se::Value* ret) {
    return std_vector_to_seval<std::string>(v, ret);
}

bool std_map_string_string_to_seval(const std::map<std::string, std::string>& v, se::Value* ret) {
    se::RootedObjectHolder obj(se::Object::createPlainObject());
    if (!obj.get()) {
        ret->setUndefined();
        return false;
    }
    se::Value text;
    for (const auto& entry : v) {
        // Entries with an empty key are left out of the object, and the rest are still written;
        // valueMapToObject follows the same rule.
        if (entry.first.empty()) continue;
        text.setString(entry.second);
        obj->setProperty(entry.first.c_str(), text);
    }
    ret->setObject(obj.get());
    return true;
}

// ---------------------------------------------------------------------------
// Variant values
// ---------------------------------------------------------------------------

bool seval_to_ovvalue(const se::Value& v, orvel::Value* ret) { return toOvValue(v, ret, 0); }

bool seval_to_ovvaluevector(const se::Value& v, orvel::ValueVector* ret) { return toOvValueVector(v, ret, 0); }

// Converts a call's whole argument list, one Value for each argument in order. Each argument
// starts its own depth count at 0. One that fails clears ret, earlier contents included, so no
// partial list is left.
bool seval_to_ovvaluevector(const se::ValueArray& args, orvel::ValueVector* ret) {
    for (const se::Value& arg : args) {
        orvel::Value value;
        if (!seval_to_ovvalue(arg, &value)) {
            ret->clear();
            return false;
        }
        ret->push_back(std::move(value));
    }
    return true;
}

bool seval_to_ovvaluemap(const se::Value& v, orvel::ValueMap* ret) { return toOvValueMap(v, ret, 0); }

bool seval_to_ovvaluemapintkey(const se::Value& v, orvel::ValueMapIntKey* ret) {
    // Same rule as toOvValueMap: nothing given means an empty map and success, while any other
    // value that is not an object clears ret and fails.
    if (v.isNullOrUndefined()) {
        ret->clear();
        return true;
    }
    if (!v.isObject()) {
        ret->clear();
        return false;
    }
    bool ok = v.toObject()->forEachOwnProperty([ret](const se::Value& name, const se::Value& property) {
        // Digits only: a name holding a lone surrogate is not numeric either.
        const std::string& text = name.toString();
        int key = 0;
        // Returning true for a name that is not a number means "skip this one": {"1": "a", "b":
        // "c"} gives a map with the single key 1. Only a value that cannot be converted fails the
        // call, and then the whole map is cleared below.
        if (!parseIntKey(text, &key)) {
            orvel::printDebugLog(kLogNotNumericKey, orvel::StringUtils::showNulBytes(text).c_str());
            return true;
        }
        orvel::Value value;
        if (!seval_to_ovvalue(property, &value)) return false;
        (*ret)[key] = std::move(value);
        return true;
    });
    if (!ok) ret->clear();
    return ok;
}

bool ovvalue_to_seval(const orvel::Value& v, se::Value* ret) {
    // Containers recurse through the vector and map writers, which come back here for each item.
    // NONE becomes null rather than undefined, so an undefined read in from script does not come
    // back as undefined.
    switch (v.getType()) {
        case orvel::Value::Type::NONE: ret->setNull(); return true;
        case orvel::Value::Type::INTEGER: ret->setInt32(v.asInt()); return true;
        case orvel::Value::Type::UNSIGNED: ret->setUint32(v.asUnsignedInt()); return true;
        case orvel::Value::Type::FLOAT:
        case orvel::Value::Type::DOUBLE: ret->setNumber(v.asDouble()); return true;
        case orvel::Value::Type::BOOLEAN: ret->setBoolean(v.asBool()); return true;
        case orvel::Value::Type::STRING: ret->setString(v.asString()); return true;
        case orvel::Value::Type::VECTOR: return ovvaluevector_to_seval(v.asValueVector(), ret);
        case orvel::Value::Type::MAP: return ovvaluemap_to_seval(v.asValueMap(), ret);
        case orvel::Value::Type::INT_KEY_MAP: return ovvaluemapintkey_to_seval(v.asIntKeyMap(), ret);
        default: break;
    }
    // Reached only by a type without a case above. ret keeps what it held, so callers must go by
    // the result; the container writers do so and turn the whole container into Undefined.
    orvel::printErrorLog(kLogOvValueType, static_cast<int>(v.getType()));
    return false;
}

bool ovvaluevector_to_seval(const orvel::ValueVector& v, se::Value* ret) {
    se::RootedObjectHolder array(se::Object::createArrayObject(static_cast<uint32_t>(v.size())));
    bool ok = array.get() != nullptr;
    se::Value element;
    for (size_t i = 0; ok && i < v.size(); ++i) {
        // The order matters: element is stored only after it has been converted. It is shared
        // between rounds, so storing it after a failure could repeat the previous item's value.
        ok = ovvalue_to_seval(v[i], &element) && array->setArrayElement(static_cast<uint32_t>(i), element);
    }
    return jsb_detail::finishArray(array, ok, ret);
}

namespace {

// Shared by the maps with string and int keys; keyText turns a key into the property name, for
// example 7 into "7". The object stays rooted in its holder while nested values are converted,
// which creates further script objects.
template <typename MapType, typename KeyText>
bool valueMapToObject(const MapType& map, KeyText keyText, se::Value* ret) {
    se::RootedObjectHolder obj(se::Object::createPlainObject());
    if (!obj.get()) {
        ret->setUndefined();
        return false;
    }
    se::Value property;
    for (const auto& entry : map) {
        std::string name = keyText(entry.first);
        if (name.empty()) continue;
        // One value that fails discards the whole object, so script sees either every entry with a
        // non-empty name or Undefined.
        if (!ovvalue_to_seval(entry.second, &property)) {
            ret->setUndefined();
            return false;
        }
        obj->setProperty(name.c_str(), property);
    }
    ret->setObject(obj.get());
    return true;
}

}  // namespace

bool ovvaluemap_to_seval(const orvel::ValueMap& v, se::Value* ret) {
    return valueMapToObject(
        v, [](const std::string& key) { return key; }, ret);
}

bool ovvaluemapintkey_to_seval(const orvel::ValueMapIntKey& v, se::Value* ret) {
    return valueMapToObject(
        v, [](int key) { return std::to_string(key); }, ret);
}

bool std_vector_ovvaluemap_to_seval(const std::vector<orvel::ValueMap>& v, se::Value* ret) {
    se::RootedObjectHolder array(se::Object::createArrayObject(static_cast<uint32_t>(v.size())));
    if (!array.get()) {
        ret->setUndefined();
        return false;
    }
    se::Value element;
    // Unlike ovvaluevector_to_seval, a map that fails does not end the loop. The array keeps its
    // full length and the other maps keep their indexes.
    for (size_t i = 0; i < v.size(); ++i) {
        ovvaluemap_to_seval(v[i], &element);  // a failed map leaves Undefined in its place
        array->setArrayElement(static_cast<uint32_t>(i), element);
    }
    ret->setObject(array.get());
    return true;
}

// ---------------------------------------------------------------------------
// Option objects
// ---------------------------------------------------------------------------

namespace jsb_detail {

namespace {
// Tests the exact kind with no coercion, so the string "5" does not satisfy a Number option. The
// final false covers a kind value outside the enum's three.
bool hasKind(const se::Value& v, OptionKind kind) {
    switch (kind) {
        case OptionKind::String: return v.isString();
        case OptionKind::Number: return v.isNumber();
        case OptionKind::Boolean: return v.isBoolean();
    }
    return false;
}
}  // namespace

bool readOptions(se::Object* options, const OptionRule* rules, size_t count, se::Value* values, const char* path,
                 const char* function) {
    // Rules are checked in order and the first violation ends the call with that rule's own line.
    // values needs room for count entries, and slots after the failing rule are not written, so
    // values is meaningful only after true.
    for (size_t i = 0; i < count; ++i) {
        const OptionRule& rule = rules[i];
        values[i].setUndefined();
        se::Value v;
        // A null options object counts as having no properties: optional rules leave Undefined in
        // their slot, and the first required one fails with its absent line.
        if (!options || !options->getProperty(rule.name, &v)) {
            if (rule.required) return se::bind::checkFailed(path, rule.absent, function);
            continue;
        }
        // An optional property that is present must still have the right kind; being optional
        // excuses only its absence.
        if (!hasKind(v, rule.kind)) return se::bind::checkFailed(path, rule.wrongKind, function);
        values[i] = v;
    }
    return true;
}

}  // namespace jsb_detail

// ---------------------------------------------------------------------------
// Engine value types
// ---------------------------------------------------------------------------

namespace {

// One engine value type read from a plain object of Number properties: the
// failure when the value is no object (the output is left as it was), the
// property names in order, how the numbers make the value, and what a missing or
// mistyped property leaves.
template <typename T, size_t N>
struct StructShape {
    Failure notObject;
    const char* function;
    const char* names[N];
    // A plain function pointer: lambdas without captures convert to it, which lets the shapes
    // below be compile-time constants.
    T (*make)(const double (&n)[N]);
    T fallback;
};

// Two kinds of failure differ for callers. A value that is no object is logged and leaves ret
// alone; a missing or mistyped property is not logged here and overwrites ret with the fallback.
// Both return false.
template <typename T, size_t N>
bool readStruct(const se::Value& v, const StructShape<T, N>& shape, T* ret) {
    if (!v.isObject()) {
        reportFailure(shape.notObject, shape.function);
        return false;
    }
    double n[N];
    // The properties go into a local array first, so a value is built from all N numbers or not at
    // all, with no mix of new and old components.
    if (!readNumbers(v.toObject(), shape.names, n)) {
        *ret = shape.fallback;
        return false;
    }
    *ret = shape.make(n);
    return true;
}

// Traced: {x: 1.5, y: 2} gives Vec2(1.5, 2) and true, while {x: 1.5} gives the default Vec2 and
// false. The order of names fixes the index that make uses, so the two must change together.
constexpr StructShape<orvel::Vec2, 2> kVec2Shape{
    kVec2NotObject,
    "seval_to_Vec2",
    {"x", "y"},
    [](const double (&n)[2]) { return orvel::Vec2(toFloat(n[0]), toFloat(n[1])); },
    orvel::Vec2()};
constexpr StructShape<orvel::Vec3, 3> kVec3Shape{
    kVec3NotObject,
    "seval_to_Vec3",
    {"x", "y", "z"},
    [](const double (&n)[3]) { return orvel::Vec3(toFloat(n[0]), toFloat(n[1]), toFloat(n[2])); },
    orvel::Vec3()};
constexpr StructShape<orvel::Vec4, 4> kVec4Shape{
    kVec4NotObject,
    "seval_to_Vec4",
    {"x", "y", "z", "w"},
    [](const double (&n)[4]) { return orvel::Vec4(toFloat(n[0]), toFloat(n[1]), toFloat(n[2]), toFloat(n[3])); },
    orvel::Vec4()};
constexpr StructShape<orvel::Size, 2> kSizeShape{
    kSizeNotObject,
    "seval_to_Size",
    {"width", "height"},
    [](const double (&n)[2]) { return orvel::Size(toFloat(n[0]), toFloat(n[1])); },
    orvel::Size(0.0f, 0.0f)};
// Reads {x, y, w, h}; the writer makes {x, y, width, height}.
constexpr StructShape<orvel::Rect, 4> kRectShape{
    kRectNotObject,
    "seval_to_Rect",
    {"x", "y", "w", "h"},
    [](const double (&n)[4]) { return orvel::Rect(toFloat(n[0]), toFloat(n[1]), toFloat(n[2]), toFloat(n[3])); },
    orvel::Rect(0.0f, 0.0f, 0.0f, 0.0f)};
// Components wrap through toColorByte: 255 stays 255, 256 becomes 0 and 300 becomes 44. Script
// that may go over 255 has to clamp before the call.
constexpr StructShape<orvel::Color3B, 3> kColor3BShape{
    kColor3BNotObject,
    "seval_to_Color3B",
    {"r", "g", "b"},
    [](const double (&n)[3]) { return orvel::Color3B(toColorByte(n[0]), toColorByte(n[1]), toColorByte(n[2])); },
    orvel::Color3B(0, 0, 0)};
// Alpha is required like the other three. {r: 255, g: 0, b: 0} has no a, so the result is the
// fallback, opaque black, together with false, and not an opaque red.
constexpr StructShape<orvel::Color4B, 4> kColor4BShape{kColor4BNotObject,
                                                       "seval_to_Color4B",
                                                       {"r", "g", "b", "a"},
                                                       [](const double (&n)[4]) {
                                                           return orvel::Color4B(toColorByte(n[0]), toColorByte(n[1]),
                                                                                 toColorByte(n[2]), toColorByte(n[3]));
                                                       },
                                                       orvel::Color4B(0, 0, 0, 255)};
// Components are taken as they come, with no clamping to the range 0 to 1. The fallback is opaque
// black, as for Color4B.
constexpr StructShape<orvel::Color4F, 4> kColor4FShape{
    kColor4FNotObject,
    "seval_to_Color4F",
    {"r", "g", "b", "a"},
    [](const double (&n)[4]) { return orvel::Color4F(toFloat(n[0]), toFloat(n[1]), toFloat(n[2]), toFloat(n[3])); },
    orvel::Color4F(0.0f, 0.0f, 0.0f, 1.0f)};
constexpr StructShape<orvel::Color3F, 3> kColor3FShape{
    kColor3FNotObject,
    "seval_to_Color3F",
    {"r", "g", "b"},
    [](const double (&n)[3]) { return orvel::Color3F(toFloat(n[0]), toFloat(n[1]), toFloat(n[2])); },
    orvel::Color3F(0.0f, 0.0f, 0.0f)};

}  // namespace

bool seval_to_Vec2(const se::Value& v, orvel::Vec2* ret) { return readStruct(v, kVec2Shape, ret); }
bool seval_to_Vec3(const se::Value& v, orvel::Vec3* ret) { return readStruct(v, kVec3Shape, ret); }
bool seval_to_Vec4(const se::Value& v, orvel::Vec4* ret) { return readStruct(v, kVec4Shape, ret); }
bool seval_to_Size(const se::Value& v, orvel::Size* ret) { return readStruct(v, kSizeShape, ret); }
bool seval_to_Rect(const se::Value& v, orvel::Rect* ret) { return readStruct(v, kRectShape, ret); }
bool seval_to_Color3B(const se::Value& v, orvel::Color3B* ret) { return readStruct(v, kColor3BShape, ret); }
bool seval_to_Color4B(const se::Value& v, orvel::Color4B* ret) { return readStruct(v, kColor4BShape, ret); }
bool seval_to_Color4F(const se::Value& v, orvel::Color4F* ret) { return readStruct(v, kColor4FShape, ret); }
bool seval_to_Color3F(const se::Value& v, orvel::Color3F* ret) { return readStruct(v, kColor3FShape, ret); }

// Takes either a typed array, copied as raw bytes, or an object with the sixteen properties m00 to
// m15. A value that is no object leaves ret alone; a missing or mistyped property resets it to the
// identity and returns false.
bool seval_to_Mat4(const se::Value& v, orvel::Mat4* ret) {
    if (!v.isObject()) {
        reportFailure(kMat4NotObject, "seval_to_Mat4");
        return false;
    }
    se::Object* obj = v.toObject();
    if (obj->isTypedArray()) {
        // Null and 0 to begin with, so if no data can be obtained nothing is copied: the matrix
        // keeps its contents and the call still returns true.
        uint8_t* bytes = nullptr;
        size_t length = 0;
        obj->getTypedArrayData(&bytes, &length);
        // Whatever the element type; never more than the matrix holds.
        size_t count = length < sizeof(ret->m) ? length : sizeof(ret->m);
        // A short array overwrites only the front of the matrix and the remaining elements keep
        // their earlier values, so ret should be initialised by the caller. Bytes are not
        // converted, so the array has to hold floats to make sense as a matrix.
        if (bytes && count > 0) memcpy(ret->m, bytes, count);
        return true;
    }
    se::Value element;
    char name[4];
    for (unsigned i = 0; i < 16; ++i) {
        // Two digits with a leading zero: 3 gives "m03" and 15 gives "m15". Three characters and
        // the terminator fill the four bytes of name exactly.
        snprintf(name, sizeof(name), "m%02u", i);
        if (!obj->getProperty(name, &element)) {
            *ret = orvel::Mat4::IDENTITY;
            return false;
        }
        if (!element.isNumber()) {
            orvel::printErrorLog(kLogMatrixElementType, i);
            *ret = orvel::Mat4::IDENTITY;
            return false;
        }
        // Written straight into ret while reading, which is why each failure above has to reset
        // the whole matrix: without that, a bad m05 would leave five new elements mixed with
        // eleven old ones.
        ret->m[i] = element.toFloat();
    }
    return true;
}

bool seval_to_typedarray(const se::Value& v, se::Object** ret) {
    *ret = nullptr;
    // Null and undefined succeed with a null pointer, so callers must check the pointer as well as
    // the result.
    if (v.isNullOrUndefined()) return true;
    // Fails without a log line, and ret has already been set to null above. On success the caller
    // gets the object behind v; no reference is added here, so something else has to keep it
    // alive.
    if (!v.isObject() || !v.toObject()->isTypedArray()) return false;
    *ret = v.toObject();
    return true;
}

bool seval_to_Data(const se::Value& v, orvel::Data* ret) {
    if (!v.isObject() || !v.toObject()->isTypedArray()) {
        reportFailure(kDataNotTypedArray, "seval_to_Data");
        return false;
    }
    uint8_t* bytes = nullptr;
    size_t length = 0;
    if (!v.toObject()->getTypedArrayData(&bytes, &length)) {
        ret->clear();
        return false;
    }
    // Must come before the cast in copy below: Data takes an int32 size, and a larger length would
    // turn into a wrong, possibly negative one.
    if (length > static_cast<size_t>(INT32_MAX)) {
        orvel::printErrorLog(kLogDataTooLarge, length);
        ret->clear();
        return false;
    }
    // An empty typed array is valid input: ret is cleared and the call succeeds, so old bytes do
    // not remain.
    if (!bytes || length == 0) {
        ret->clear();
        return true;
    }
    ret->copy(bytes, static_cast<int32_t>(length));
    return true;
}

bool seval_to_std_vector_Vec2(const se::Value& v, std::vector<orvel::Vec2>* ret) {
    return readArray(v, kVectorVec2NotObject, kVectorVec2NotArray, "seval_to_std_vector_Vec2", ret,
                     [](const se::Value& element, std::vector<orvel::Vec2>* out) {
                         // A new point for each element, appended only after both coordinates have
                         // been read. An element that is no object also logs the failure line of
                         // seval_to_Vec2.
                         orvel::Vec2 point;
                         if (!seval_to_Vec2(element, &point)) return false;
                         out->push_back(point);
                         return true;
                     });
}

// Floats widen to double exactly, so the rounding of the float becomes visible: 0.1f reaches
// script as 0.10000000149011612. The same holds for the other writers of float components below.
bool Vec2_to_seval(const orvel::Vec2& v, se::Value* ret) {
    static const char* const kNames[] = {"x", "y"};
    const double values[] = {v.x, v.y};
    return numbersToObject(kNames, values, ret);
}

bool Vec3_to_seval(const orvel::Vec3& v, se::Value* ret) {
    static const char* const kNames[] = {"x", "y", "z"};
    const double values[] = {v.x, v.y, v.z};
    return numbersToObject(kNames, values, ret);
}

bool Vec4_to_seval(const orvel::Vec4& v, se::Value* ret) {
    static const char* const kNames[] = {"x", "y", "z", "w"};
    const double values[] = {v.x, v.y, v.z, v.w};
    return numbersToObject(kNames, values, ret);
}

bool Size_to_seval(const orvel::Size& v, se::Value* ret) {
    static const char* const kNames[] = {"width", "height"};
    const double values[] = {v.width, v.height};
    return numbersToObject(kNames, values, ret);
}

bool Rect_to_seval(const orvel::Rect& v, se::Value* ret) {
    static const char* const kNames[] = {"x", "y", "width", "height"};
    // Flattens origin and size into one level; the order has to match kNames, since
    // numbersToObject pairs the two by index.
    const double values[] = {v.origin.x, v.origin.y, v.size.width, v.size.height};
    return numbersToObject(kNames, values, ret);
}

bool Color3B_to_seval(const orvel::Color3B& v, se::Value* ret) {
    static const char* const kNames[] = {"r", "g", "b", "a"};
    // The type has no alpha, so a constant 255 is written and script receives a complete opaque
    // colour. Color3F_to_seval writes no a at all.
    const double values[] = {static_cast<double>(v.r), static_cast<double>(v.g), static_cast<double>(v.b), 255.0};
    return numbersToObject(kNames, values, ret);
}

bool Color3F_to_seval(const orvel::Color3F& v, se::Value* ret) {
    static const char* const kNames[] = {"r", "g", "b"};
    const double values[] = {v.r, v.g, v.b};
    return numbersToObject(kNames, values, ret);
}

bool Color4B_to_seval(const orvel::Color4B& v, se::Value* ret) {
    static const char* const kNames[] = {"r", "g", "b", "a"};
    const double values[] = {static_cast<double>(v.r), static_cast<double>(v.g), static_cast<double>(v.b),
                             static_cast<double>(v.a)};
    return numbersToObject(kNames, values, ret);
}

bool Color4F_to_seval(const orvel::Color4F& v, se::Value* ret) {
    static const char* const kNames[] = {"r", "g", "b", "a"};
    const double values[] = {v.r, v.g, v.b, v.a};
    return numbersToObject(kNames, values, ret);
}

bool Mat4_to_seval(const orvel::Mat4& v, se::Value* ret) {
    se::RootedObjectHolder array(se::Object::createArrayObject(16));
    bool ok = array.get() != nullptr;
    // Written in the order of m as a plain array of 16 Numbers, not as a typed array and not with
    // the m00 names. The first element that fails ends the loop and leaves Undefined in ret.
    for (uint32_t i = 0; ok && i < 16; ++i) ok = array->setArrayElement(i, se::Value(v.m[i]));
    return jsb_detail::finishArray(array, ok, ret);
}

bool Data_to_seval(const orvel::Data& v, se::Value* ret) {
    // A null Data reaches script as null, not as an empty array, so script has to test for it
    // before reading a length. This counts as success.
    if (v.isNull()) {
        ret->setNull();
        return true;
    }
    se::Object* array =
        se::Object::createTypedArray(se::Object::TypedArrayType::UINT8, v.getBytes(), static_cast<size_t>(v.getSize()));
    if (!array) {
        ret->setUndefined();
        return false;
    }
    // The fresh object is handed over to ret here, so it needs no holder of its own as in the
    // writers above.
    ret->adoptObject(array, true);
    return true;
}

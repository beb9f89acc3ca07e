// se::Value: the tagged value of every exchange between script and native code,
// and se::ValueArray, the argument list of every call. Main thread only.
// A value holding an object owns one reference to it, and one root while
// autoRootUnroot is set. A string made from a script string knows the script's text
// exactly (toWtf8), lone surrogates included, besides its UTF-8 (toString).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace se {

class Object;
class RootedObjectHolder;

class Value {
public:
    enum class Type : uint8_t {
        Undefined = 0,
        Null = 1,
        Number = 2,
        Boolean = 3,
        String = 4,
        Object = 5,
    };

    static const Value Undefined;
    static const Value Null;

    Value() { _u._number = 0; }
    explicit Value(Type type);
    Value(bool v) : Value() { setBoolean(v); }
    Value(int8_t v) : Value() { setInt8(v); }
    Value(uint8_t v) : Value() { setUint8(v); }
    Value(int16_t v) : Value() { setInt16(v); }
    Value(uint16_t v) : Value() { setUint16(v); }
    Value(int32_t v) : Value() { setInt32(v); }
    Value(uint32_t v) : Value() { setUint32(v); }
    Value(float v) : Value() { setFloat(v); }
    Value(double v) : Value() { setNumber(v); }
    Value(const char* v) : Value() { setString(v); }
    Value(const std::string& v) : Value() { setString(v); }
    Value(Object* object, bool autoRootUnroot = false) : Value() { setObject(object, autoRootUnroot); }
    Value(const RootedObjectHolder& holder, bool autoRootUnroot = false) : Value() {
        setObject(holder, autoRootUnroot);
    }
    Value(const Value& other) : Value() { *this = other; }
    Value(Value&& other) noexcept : Value() { *this = std::move(other); }
    ~Value() { reset(Type::Undefined); }

    Value& operator=(const Value& other);
    Value& operator=(Value&& other) noexcept;

    void setUndefined() { reset(Type::Undefined); }
    void setNull() { reset(Type::Null); }
    void setBoolean(bool v) {
        reset(Type::Boolean);
        _u._boolean = v;
    }
    void setInt8(int8_t v) { setNumber(v); }
    void setUint8(uint8_t v) { setNumber(v); }
    void setInt16(int16_t v) { setNumber(v); }
    void setUint16(uint16_t v) { setNumber(v); }
    void setInt32(int32_t v) { setNumber(v); }
    void setUint32(uint32_t v) { setNumber(v); }
    // The "long" of the value API is 32 bits wide.
    void setLong(int32_t v) { setNumber(v); }
    void setUlong(uint32_t v) { setNumber(v); }
    void setFloat(float v) { setNumber(static_cast<double>(v)); }
    void setNumber(double v) {
        reset(Type::Number);
        _u._number = v;
    }
    // A null pointer makes the value Null.
    void setString(const char* v);
    void setString(const std::string& v);
    // Takes the text over without a copy.
    void setString(std::string&& v);
    // A string from script text in WTF-8 (base/Wtf8.h): script sees its lone
    // surrogates as they are; toString() has U+FFFD in their place.
    void setWtf8(const std::string& v) { setWtf8(std::string(v)); }
    void setWtf8(std::string&& v);
    // A null object makes the value Null.
    void setObject(Object* object, bool autoRootUnroot = false);
    void setObject(const RootedObjectHolder& holder, bool autoRootUnroot = false);
    // Holds object, taking over the one reference the caller owns (a created object's, or
    // getObjectWithPtr's); a null object makes the value Null.
    void adoptObject(Object* object, bool autoRootUnroot = false);

    Type getType() const { return _type; }
    bool isUndefined() const { return _type == Type::Undefined; }
    bool isNull() const { return _type == Type::Null; }
    bool isNullOrUndefined() const { return _type == Type::Null || _type == Type::Undefined; }
    bool isNumber() const { return _type == Type::Number; }
    bool isBoolean() const { return _type == Type::Boolean; }
    bool isString() const { return _type == Type::String; }
    bool isObject() const { return _type == Type::Object; }
    bool isAutoRootUnroot() const { return _autoRootUnroot; }

    // Readers are meant for the kind they name; callers test the kind first.
    // Read for another kind they return a harmless default.
    double toNumber() const {
        if (_type == Type::Number) return _u._number;
        if (_type == Type::Boolean) return _u._boolean ? 1.0 : 0.0;
        return 0.0;
    }
    // Truncation toward zero to 32 bits (JavaScript ToInt32), then the low bits.
    int8_t toInt8() const { return static_cast<int8_t>(toInt32()); }
    int16_t toInt16() const { return static_cast<int16_t>(toInt32()); }
    int32_t toInt32() const;
    int32_t toLong() const { return toInt32(); }
    uint8_t toUint8() const { return static_cast<uint8_t>(toInt32()); }
    uint16_t toUint16() const { return static_cast<uint16_t>(toInt32()); }
    uint32_t toUint32() const;
    uint32_t toUlong() const { return toUint32(); }
    float toFloat() const { return static_cast<float>(toNumber()); }
    bool toBoolean() const { return _type == Type::Boolean ? _u._boolean : false; }
    // A string's text in UTF-8: a lone surrogate of the script string reads as U+FFFD.
    const std::string& toString() const;
    // A string's text exactly as script has it, in WTF-8: the same bytes as toString()
    // unless the string holds a lone surrogate.
    const std::string& toWtf8() const;
    bool hasLoneSurrogate() const { return _type == Type::String && _loneSurrogate; }
    Object* toObject() const { return _type == Type::Object ? _u._object : nullptr; }
    // A text for any kind ("undefined", "null", "%.17g", "true"/"false", ...).
    std::string toStringForce() const;

private:
    // Releases what the value owns unless it already has this kind. Numbers,
    // booleans, undefined and null own nothing: that path stays inline.
    void reset(Type type) {
        if (_type == type && !_loneSurrogate) return;
        if (_type != Type::String && _type != Type::Object && type != Type::String) {
            _u._number = 0;
            _u._object = nullptr;  // all payload bytes zero; an Object kind reads a null pointer
            _type = type;
            return;
        }
        resetSlow(type);
    }
    void resetSlow(Type type);

    // A string with a lone surrogate keeps both forms.
    struct ScriptText {
        std::string utf8;
        std::string wtf8;
    };

    union {
        double _number;
        bool _boolean;
        std::string* _string;
        ScriptText* _text;  // when _loneSurrogate
        Object* _object;
    } _u;
    Type _type = Type::Undefined;
    bool _autoRootUnroot = false;
    bool _loneSurrogate = false;
};

using ValueArray = std::vector<Value>;
// Shared, always empty: the arguments of a state that was given none.
extern const ValueArray EmptyValueArray;

}  // namespace se

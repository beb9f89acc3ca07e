/*
 * Holds one value of a changing type: _type says which member of _field is live, with scalars
 * stored in place and strings and containers as heap objects the value owns. Constructors start
 * from an empty value and go through the assignment operators, which call reset to settle the type
 * and allocate the heap object before storing. clear frees that object and returns to NONE, and
 * the destructor relies on it. The as... methods convert between scalars and strings or fall back
 * to a neutral result, and getDescription walks nested containers recursively into indented text.
 */
#include "base/Value.h"

#include "base/Log.h"
#include "base/Narrow.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace orvel {

const Value Value::Null;

namespace {

const ValueVector kEmptyVector;
const ValueMap kEmptyMap;
const ValueMapIntKey kEmptyIntKeyMap;

// The C library's atoi/strtoul read as glibc does, without the undefined
// behaviour of atoi on overflow: the long result's low 32 bits.
int stringToInt(const std::string& s) {
    // The conversion saturates at the long long limits before the cut: "4294967297" gives 1, while
    // "99999999999999999999" becomes the largest long long, whose low 32 bits read as -1. Text
    // without a leading number gives 0.
    long long v = strtoll(s.c_str(), nullptr, 10);
    return static_cast<int>(static_cast<uint32_t>(static_cast<unsigned long long>(v)));
}

unsigned int stringToUnsigned(const std::string& s) {
    // strtoul accepts a minus sign and wraps, so "-1" gives 4294967295.
    return static_cast<unsigned int>(strtoul(s.c_str(), nullptr, 10));
}

std::string fixed(double v, int digits) {
    char buf[512];
    int n = snprintf(buf, sizeof buf, "%.*f", digits, v);
    if (n < 0) return std::string();
    // n excludes the NUL, so 511 characters still fit the buffer and 512 do not.
    if (static_cast<size_t>(n) < sizeof buf) return std::string(buf, static_cast<size_t>(n));
    // The extra character is room for the NUL that snprintf writes; the resize below takes it off
    // again.
    std::string out(static_cast<size_t>(n) + 1, '\0');
    snprintf(&out[0], out.size(), "%.*f", digits, v);
    out.resize(static_cast<size_t>(n));
    return out;
}

void dump(const Value& v, int depth, std::string& out);

// Shared by both map types, whose keys differ only in how keyText turns them into text. At depth
// 0, a map holding 1 under "a" is written as "{", a line with a tab and "a: 1", then "}".
template <class MapType, class KeyText>
void dumpContainer(const MapType& entries, int depth, const char* open, const char* close, KeyText keyText,
                   std::string& out) {
    // A nested container follows "key: " on the same line, so it first breaks the line and then
    // indents its own bracket.
    if (depth > 0) out += "\n";
    out.append(static_cast<size_t>(depth), '\t');
    out += open;
    for (const auto& entry : entries) {
        out.append(static_cast<size_t>(depth) + 1, '\t');
        out += keyText(entry);
        out += ": ";
        dump(entry.second, depth + 1, out);
    }
    out.append(static_cast<size_t>(depth), '\t');
    out += close;
}

void dump(const Value& v, int depth, std::string& out) {
    switch (v.getType()) {
        case Value::Type::VECTOR: {
            if (depth > 0) out += "\n";
            out.append(static_cast<size_t>(depth), '\t');
            out += "[\n";
            const ValueVector& vec = v.asValueVector();
            for (size_t i = 0; i < vec.size(); ++i) {
                out.append(static_cast<size_t>(depth) + 1, '\t');
                out += std::to_string(i);
                out += ": ";
                dump(vec[i], depth + 1, out);
            }
            out.append(static_cast<size_t>(depth), '\t');
            out += "]\n";
            break;
        }
        case Value::Type::MAP:
            dumpContainer(
                v.asValueMap(), depth, "{\n", "}\n", [](const ValueMap::value_type& e) { return e.first; }, out);
            break;
        case Value::Type::INT_KEY_MAP:
            dumpContainer(
                v.asIntKeyMap(), depth, "{\n", "}\n",
                [](const ValueMapIntKey::value_type& e) { return std::to_string(e.first); }, out);
            break;
        // Scalars and strings end their own line here. NONE has an empty text, so its entry shows
        // the key alone.
        default:
            out += v.asString();
            out += "\n";
            break;
    }
}

template <class MapType>
bool mapContainedIn(const MapType& left, const MapType& right) {
    for (const auto& entry : left) {
        auto it = right.find(entry.first);
        if (it == right.end() || it->second != entry.second) return false;
    }
    return true;
}

}  // namespace

Value::Value() : _type(Type::NONE) { memset(&_field, 0, sizeof _field); }
// This and the constructors below delegate to Value() first, because assignment reads _type and
// may free what _field points to. As the object then counts as constructed, its destructor still
// runs if the assignment throws.
Value::Value(unsigned char v) : Value() { *this = v; }
Value::Value(int v) : Value() { *this = v; }
Value::Value(unsigned int v) : Value() { *this = v; }
Value::Value(float v) : Value() { *this = v; }
Value::Value(double v) : Value() { *this = v; }
Value::Value(bool v) : Value() { *this = v; }
Value::Value(const char* v) : Value() { *this = v; }
Value::Value(const std::string& v) : Value() { *this = v; }
Value::Value(const ValueVector& v) : Value() { *this = v; }
Value::Value(ValueVector&& v) : Value() { *this = std::move(v); }
Value::Value(const ValueMap& v) : Value() { *this = v; }
Value::Value(ValueMap&& v) : Value() { *this = std::move(v); }
Value::Value(const ValueMapIntKey& v) : Value() { *this = v; }
Value::Value(ValueMapIntKey&& v) : Value() { *this = std::move(v); }
Value::Value(const Value& other) : Value() { *this = other; }
Value::Value(Value&& other) noexcept : Value() { *this = std::move(other); }
Value::~Value() { clear(); }

Value& Value::operator=(const Value& other) {
    if (this == &other) return *this;
    // After this the target has the source's type and, for strings and containers, its own heap
    // object, so the cases below copy contents and never share a pointer. A target already of that
    // type keeps its object and is overwritten in place.
    reset(other._type);
    switch (other._type) {
        case Type::STRING: *_field.strVal = *other._field.strVal; break;
        case Type::VECTOR: *_field.vectorVal = *other._field.vectorVal; break;
        case Type::MAP: *_field.mapVal = *other._field.mapVal; break;
        case Type::INT_KEY_MAP: *_field.intKeyMapVal = *other._field.intKeyMapVal; break;
        // Only scalars and NONE get here, so copying the raw field duplicates no owned pointer.
        default: memcpy(&_field, &other._field, sizeof _field); break;
    }
    return *this;
}

Value& Value::operator=(Value&& other) noexcept {
    // Without this test a self-move would free the content in clear() and end up empty.
    if (this == &other) return *this;
    clear();
    memcpy(&_field, &other._field, sizeof _field);
    _type = other._type;
    // The heap object now belongs to this value; emptying the source keeps its destructor from
    // deleting the same object.
    memset(&other._field, 0, sizeof other._field);
    other._type = Type::NONE;
    return *this;
}

Value& Value::operator=(unsigned char v) {
    reset(Type::BYTE);
    _field.byteVal = v;
    return *this;
}
Value& Value::operator=(int v) {
    reset(Type::INTEGER);
    _field.intVal = v;
    return *this;
}
Value& Value::operator=(unsigned int v) {
    reset(Type::UNSIGNED);
    _field.unsignedVal = v;
    return *this;
}
Value& Value::operator=(float v) {
    reset(Type::FLOAT);
    _field.floatVal = v;
    return *this;
}
Value& Value::operator=(double v) {
    reset(Type::DOUBLE);
    _field.doubleVal = v;
    return *this;
}
Value& Value::operator=(bool v) {
    reset(Type::BOOLEAN);
    _field.boolVal = v;
    return *this;
}
// A null pointer is stored as an empty string, so the type becomes STRING and not NONE.
Value& Value::operator=(const char* v) {
    reset(Type::STRING);
    *_field.strVal = v ? v : "";
    return *this;
}
Value& Value::operator=(const std::string& v) {
    reset(Type::STRING);
    *_field.strVal = v;
    return *this;
}
Value& Value::operator=(const ValueVector& v) {
    reset(Type::VECTOR);
    *_field.vectorVal = v;
    return *this;
}
// The reset provides an empty vector to move into; the value then takes over the elements without
// copying them.
Value& Value::operator=(ValueVector&& v) {
    reset(Type::VECTOR);
    *_field.vectorVal = std::move(v);
    return *this;
}
Value& Value::operator=(const ValueMap& v) {
    reset(Type::MAP);
    *_field.mapVal = v;
    return *this;
}
Value& Value::operator=(ValueMap&& v) {
    reset(Type::MAP);
    *_field.mapVal = std::move(v);
    return *this;
}
Value& Value::operator=(const ValueMapIntKey& v) {
    reset(Type::INT_KEY_MAP);
    *_field.intKeyMapVal = v;
    return *this;
}
Value& Value::operator=(ValueMapIntKey&& v) {
    reset(Type::INT_KEY_MAP);
    *_field.intKeyMapVal = std::move(v);
    return *this;
}

bool Value::operator==(const Value& other) const {
    if (this == &other) return true;
    // No conversion takes place, so an INTEGER 1 differs from a DOUBLE 1.0 and from a BOOLEAN
    // true.
    if (_type != other._type) return false;
    switch (_type) {
        case Type::NONE: return true;
        case Type::BYTE: return _field.byteVal == other._field.byteVal;
        case Type::BOOLEAN: return _field.boolVal == other._field.boolVal;
        case Type::INTEGER: return _field.intVal == other._field.intVal;
        case Type::UNSIGNED: return _field.unsignedVal == other._field.unsignedVal;
        // The tolerance is absolute, about 1.2e-7 for float. Near 1.0 it accepts neighbouring
        // floats, but from 2.0 upwards neighbours lie further apart than that, so the test amounts
        // to exact equality there.
        case Type::FLOAT: return std::fabs(_field.floatVal - other._field.floatVal) <= FLT_EPSILON;
        case Type::DOUBLE: return std::fabs(_field.doubleVal - other._field.doubleVal) <= DBL_EPSILON;
        case Type::STRING: return *_field.strVal == *other._field.strVal;
        case Type::VECTOR: return *_field.vectorVal == *other._field.vectorVal;
        case Type::MAP: return mapContainedIn(*_field.mapVal, *other._field.mapVal);
        case Type::INT_KEY_MAP: return mapContainedIn(*_field.intKeyMapVal, *other._field.intKeyMapVal);
    }
    return false;
}

// Keeps the low 8 bits of wider integers: 300 gives 44 and -1 gives 255, and the string "300" also
// gives 44. NONE and containers give 0.
unsigned char Value::asByte() const {
    switch (_type) {
        case Type::BYTE: return _field.byteVal;
        case Type::INTEGER: return static_cast<unsigned char>(_field.intVal);
        case Type::UNSIGNED: return static_cast<unsigned char>(_field.unsignedVal);
        case Type::FLOAT: return static_cast<unsigned char>(toUint32(_field.floatVal));
        case Type::DOUBLE: return static_cast<unsigned char>(toUint32(_field.doubleVal));
        case Type::BOOLEAN: return _field.boolVal ? 1 : 0;
        case Type::STRING: return static_cast<unsigned char>(stringToInt(*_field.strVal));
        default: return 0;
    }
}

int Value::asInt() const {
    switch (_type) {
        case Type::BYTE: return _field.byteVal;
        case Type::INTEGER: return _field.intVal;
        // Values above the int range wrap to negative ones: 4294967295 gives -1.
        case Type::UNSIGNED: return static_cast<int>(_field.unsignedVal);
        case Type::FLOAT: return toInt32(_field.floatVal);
        case Type::DOUBLE: return toInt32(_field.doubleVal);
        case Type::BOOLEAN: return _field.boolVal ? 1 : 0;
        case Type::STRING: return stringToInt(*_field.strVal);
        default: return 0;
    }
}

unsigned int Value::asUnsignedInt() const {
    switch (_type) {
        case Type::BYTE: return _field.byteVal;
        // Negative values wrap modulo 2^32, so -1 gives 4294967295.
        case Type::INTEGER: return static_cast<unsigned int>(_field.intVal);
        case Type::UNSIGNED: return _field.unsignedVal;
        case Type::FLOAT: return toUint32(_field.floatVal);
        case Type::DOUBLE: return toUint32(_field.doubleVal);
        case Type::BOOLEAN: return _field.boolVal ? 1u : 0u;
        case Type::STRING: return stringToUnsigned(*_field.strVal);
        default: return 0;
    }
}

float Value::asFloat() const {
    switch (_type) {
        case Type::BYTE: return _field.byteVal;
        // A float holds integers exactly only up to 2^24; 16777217 comes back as 16777216.
        // asDouble keeps every int and unsigned int exact.
        case Type::INTEGER: return static_cast<float>(_field.intVal);
        case Type::UNSIGNED: return static_cast<float>(_field.unsignedVal);
        case Type::FLOAT: return _field.floatVal;
        case Type::DOUBLE: return static_cast<float>(_field.doubleVal);
        case Type::BOOLEAN: return _field.boolVal ? 1.0f : 0.0f;
        case Type::STRING: return static_cast<float>(utils::atof(_field.strVal->c_str()));
        default: return 0.0f;
    }
}

double Value::asDouble() const {
    switch (_type) {
        case Type::BYTE: return _field.byteVal;
        case Type::INTEGER: return _field.intVal;
        case Type::UNSIGNED: return _field.unsignedVal;
        case Type::FLOAT: return _field.floatVal;
        case Type::DOUBLE: return _field.doubleVal;
        case Type::BOOLEAN: return _field.boolVal ? 1.0 : 0.0;
        case Type::STRING: return utils::atof(_field.strVal->c_str());
        default: return 0.0;
    }
}

bool Value::asBool() const {
    switch (_type) {
        case Type::BYTE: return _field.byteVal != 0;
        case Type::INTEGER: return _field.intVal != 0;
        case Type::UNSIGNED: return _field.unsignedVal != 0;
        case Type::FLOAT: return _field.floatVal != 0.0f;  // NaN counts as true
        case Type::DOUBLE: return _field.doubleVal != 0.0;
        case Type::BOOLEAN: return _field.boolVal;
        // Just the exact texts "0" and "false" are false. An empty string, "False" and "0.0" are
        // all true, so this differs from testing asInt().
        case Type::STRING: return !(*_field.strVal == "0" || *_field.strVal == "false");
        default: return false;
    }
}

std::string Value::asString() const {
    switch (_type) {
        case Type::STRING: return *_field.strVal;
        // The byte becomes one character, not its number: 65 gives "A". Use asInt() first where
        // digits are wanted.
        case Type::BYTE: return std::string(1, static_cast<char>(_field.byteVal));
        case Type::INTEGER: return std::to_string(_field.intVal);
        case Type::UNSIGNED: return std::to_string(_field.unsignedVal);
        // Fixed notation without an exponent: 0.5 gives "0.5000000" here and 16 decimals in the
        // double case, so very small values print as zeros.
        case Type::FLOAT: return fixed(_field.floatVal, 7);
        case Type::DOUBLE: return fixed(_field.doubleVal, 16);
        case Type::BOOLEAN: return _field.boolVal ? "true" : "false";
        // Containers have no text form here; getDescription is the way to print them.
        default: return std::string();
    }
}

// On a type mismatch the caller gets one static vector shared by all values. It is emptied on each
// such call, and nothing written to it reaches this value, so check the type or assign a vector
// before filling it. The two map accessors below work the same way.
ValueVector& Value::asValueVector() {
    if (_type != Type::VECTOR) {
        static ValueVector empty;
        empty.clear();
        return empty;
    }
    return *_field.vectorVal;
}
// The const form returns a constant empty vector on a mismatch, so reading needs no type check.
const ValueVector& Value::asValueVector() const { return _type == Type::VECTOR ? *_field.vectorVal : kEmptyVector; }

ValueMap& Value::asValueMap() {
    if (_type != Type::MAP) {
        static ValueMap empty;
        empty.clear();
        return empty;
    }
    return *_field.mapVal;
}
const ValueMap& Value::asValueMap() const { return _type == Type::MAP ? *_field.mapVal : kEmptyMap; }

ValueMapIntKey& Value::asIntKeyMap() {
    if (_type != Type::INT_KEY_MAP) {
        static ValueMapIntKey empty;
        empty.clear();
        return empty;
    }
    return *_field.intKeyMapVal;
}
const ValueMapIntKey& Value::asIntKeyMap() const {
    return _type == Type::INT_KEY_MAP ? *_field.intKeyMapVal : kEmptyIntKeyMap;
}

std::string Value::getDescription() const {
    // The leading line break puts the text on its own line when it is appended to a log message.
    std::string out = "\n";
    dump(*this, 0, out);
    return out;
}

// Deleting a container destroys the values in it, whose own destructors call clear() in turn, so a
// whole tree is freed from its root.
void Value::clear() {
    switch (_type) {
        case Type::STRING: delete _field.strVal; break;
        case Type::VECTOR: delete _field.vectorVal; break;
        case Type::MAP: delete _field.mapVal; break;
        case Type::INT_KEY_MAP: delete _field.intKeyMapVal; break;
        default: break;
    }
    // The zeroed field and NONE make a second clear() harmless: no pointer is left to delete.
    memset(&_field, 0, sizeof _field);
    _type = Type::NONE;
}

void Value::reset(Type type) {
    // Keeps the existing heap object and its old content, or the old scalar; the callers overwrite
    // it right after.
    if (_type == type) return;
    clear();
    switch (type) {
        case Type::STRING: _field.strVal = new std::string(); break;
        case Type::VECTOR: _field.vectorVal = new ValueVector(); break;
        case Type::MAP: _field.mapVal = new ValueMap(); break;
        case Type::INT_KEY_MAP: _field.intKeyMapVal = new ValueMapIntKey(); break;
        default: break;
    }
    // Set only after the allocation has succeeded. If new throws, the value stays NONE from
    // clear() and can still be destroyed or assigned.
    _type = type;
}

}  // namespace orvel

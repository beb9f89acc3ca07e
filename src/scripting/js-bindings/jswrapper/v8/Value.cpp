// se::Value ownership rules: strings are owned copies, objects are held by one
// reference and, with autoRootUnroot, one root. Main thread only.
#include "scripting/js-bindings/jswrapper/v8/Value.h"

#include "base/Narrow.h"
#include "base/Wtf8.h"
#include "scripting/js-bindings/jswrapper/v8/Object.h"
#include "scripting/js-bindings/jswrapper/v8/RootedObjectHolder.h"

#include <cstdio>
#include <utility>

namespace se {

namespace {
// The longest "%.17g" text is 24 characters, as in -1.7976931348623157e+308, so it fits with its
// terminating NUL.
constexpr size_t kNumberTextSize = 50;
// Lets toString() and toWtf8() return a reference for kinds that have no text.
const std::string kEmptyString;
}  // namespace

const Value Value::Undefined;
const Value Value::Null(Value::Type::Null);
const ValueArray EmptyValueArray;

// Starts as Undefined, so reset has nothing to release; String then gets an empty string of its
// own and Object a null pointer.
Value::Value(Type type) : Value() { reset(type); }

// Reached through reset() when the old or the new kind owns memory. A String without a lone
// surrogate or an Object that keeps its kind returns before this, payload untouched.
void Value::resetSlow(Type type) {
    // The flag tells which pointer the union holds, so it picks the type to delete and must be
    // read before it is cleared.
    if (_type == Type::String && _loneSurrogate) {
        delete _u._text;
        _loneSurrogate = false;
    } else if (_type == Type::String) {
        delete _u._string;
    } else if (_type == Type::Object) {
        Object* object = _u._object;
        if (object) {
            if (_autoRootUnroot) object->unroot();
            object->decRef();
        }
        _autoRootUnroot = false;
    }
    _u._number = 0;
    _u._object = nullptr;
    // The String kind comes with an allocated string, which the readers and setters dereference
    // without a null check.
    if (type == Type::String) _u._string = new std::string();
    _type = type;
}

Value& Value::operator=(const Value& other) {
    if (this == &other) return *this;
    switch (other._type) {
        case Type::Undefined:
        case Type::Null: reset(other._type); break;
        case Type::Number: setNumber(other._u._number); break;
        case Type::Boolean: setBoolean(other._u._boolean); break;
        case Type::String:
            if (other._loneSurrogate) {
                setWtf8(other._u._text->wtf8);
            } else {
                setString(*other._u._string);
            }
            break;
        case Type::Object:
            // A value built from the kind alone may hold no object.
            if (other._u._object) {
                setObject(other._u._object, other._autoRootUnroot);
            } else {
                // When this value is already an Object, reset returns early and the old object is
                // still held, so it is released by hand below.
                reset(Type::Object);
                if (_u._object) {
                    if (_autoRootUnroot) _u._object->unroot();
                    _u._object->decRef();
                    _u._object = nullptr;
                }
                _autoRootUnroot = false;
            }
            break;
    }
    return *this;
}

Value& Value::operator=(Value&& other) noexcept {
    if (this == &other) return *this;
    switch (other._type) {
        case Type::Undefined:
        case Type::Null: reset(other._type); break;
        case Type::Number: setNumber(other._u._number); break;
        case Type::Boolean: setBoolean(other._u._boolean); break;
        case Type::String:
            // The payload changes hands as it is, whichever form it has.
            reset(Type::Undefined);
            _u._string = other._u._string;
            _loneSurrogate = other._loneSurrogate;
            _type = Type::String;
            // With its pointer cleared and its kind Undefined, other has nothing left to free when
            // it is destroyed.
            other._u._string = nullptr;
            other._loneSurrogate = false;
            other._type = Type::Undefined;
            return *this;
        case Type::Object:
            reset(Type::Object);
            // Both values may hold the same object: the reference still owned by other keeps it
            // alive through this release.
            if (_u._object) {
                if (_autoRootUnroot) _u._object->unroot();
                _u._object->decRef();
            }
            // The reference and the root move along with the pointer, so no count changes.
            _u._object = other._u._object;
            _autoRootUnroot = other._autoRootUnroot;
            other._u._object = nullptr;
            other._autoRootUnroot = false;
            break;
    }
    other.reset(Type::Undefined);
    return *this;
}

// A value with a lone surrogate frees its text on reset: copy first, the text given
// may be its own.
void Value::setString(const char* v) {
    if (!v) {
        setNull();
        return;
    }
    if (_loneSurrogate) return setString(std::string(v));
    reset(Type::String);
    _u._string->assign(v);
}

void Value::setString(const std::string& v) {
    if (_loneSurrogate) return setString(std::string(v));
    reset(Type::String);
    *_u._string = v;
}

void Value::setString(std::string&& v) {
    reset(Type::String);
    *_u._string = std::move(v);
}

void Value::setWtf8(std::string&& v) {
    if (!orvel::wtf8::hasSurrogate(v)) {
        setString(std::move(v));
        return;
    }
    // Resetting to Undefined, not String, avoids allocating a std::string that the _text pointer
    // would overwrite.
    reset(Type::Undefined);
    // Made before v is moved from below.
    std::string utf8 = orvel::wtf8::toUtf8(v);
    _u._text = new ScriptText{std::move(utf8), std::move(v)};
    _loneSurrogate = true;
    _type = Type::String;
}

void Value::setObject(Object* object, bool autoRootUnroot) {
    if (!object) {
        setNull();
        return;
    }
    reset(Type::Object);
    // Holding the same object again takes no second reference; only the root follows a changed
    // flag.
    if (_u._object == object) {
        if (_autoRootUnroot != autoRootUnroot) {
            if (autoRootUnroot) {
                object->root();
            } else {
                object->unroot();
            }
            _autoRootUnroot = autoRootUnroot;
        }
        return;
    }
    // Secure the new object before the old one goes: both may be the same script object.
    object->incRef();
    if (autoRootUnroot) object->root();
    Object* old = _u._object;
    if (old) {
        // The old object is unrooted by the old flag, so this comes before the flag is
        // overwritten.
        if (_autoRootUnroot) old->unroot();
        old->decRef();
    }
    _u._object = object;
    _autoRootUnroot = autoRootUnroot;
}

void Value::setObject(const RootedObjectHolder& holder, bool autoRootUnroot) {
    setObject(holder.get(), autoRootUnroot);
}

// With the caller's reference as the only one, setObject raises the count to 2 and the decRef
// leaves 1, the value's own. If the value already held the object, setObject adds none and the
// caller's reference is still dropped.
void Value::adoptObject(Object* object, bool autoRootUnroot) {
    setObject(object, autoRootUnroot);
    if (object) object->decRef();  // the value holds its own reference
}

// The kind is settled by toNumber(): true gives 1, and a string, object, null or undefined gives
// 0.
int32_t Value::toInt32() const { return orvel::toInt32(toNumber()); }

uint32_t Value::toUint32() const { return orvel::toUint32(toNumber()); }

// The reference points into the value's own storage, so it lasts only until the value is changed
// or destroyed.
const std::string& Value::toString() const {
    if (_type != Type::String) return kEmptyString;
    return _loneSurrogate ? _u._text->utf8 : *_u._string;
}

const std::string& Value::toWtf8() const {
    if (_type != Type::String) return kEmptyString;
    // Without a lone surrogate both encodings have the same bytes, so one string serves both
    // readers.
    return _loneSurrogate ? _u._text->wtf8 : *_u._string;
}

std::string Value::toStringForce() const {
    switch (_type) {
        case Type::Undefined: return "undefined";
        case Type::Null: return "null";
        case Type::Number: {
            char text[kNumberTextSize];
            // Seventeen digits are enough to read the same double back, at the price of long
            // texts: 0.1 becomes 0.10000000000000001, while 1 stays "1".
            snprintf(text, sizeof(text), "%.17g", _u._number);
            return text;
        }
        case Type::Boolean: return _u._boolean ? "true" : "false";
        case Type::String: return toString();
        case Type::Object: return _u._object ? _u._object->toString() : "null";
    }
    return std::string();
}

}  // namespace se

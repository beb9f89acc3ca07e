// Scalar conversions for the test-only binding module, with the script
// bridge's rules (numbers truncate, booleans read as 0/1 for integers, NaN
// refused for doubles, any value as text). Main thread only.
#pragma once

#include "scripting/js-bindings/jswrapper/v8/Value.h"

#include <cmath>
#include <string>

namespace testconv {

inline bool toInt32(const se::Value& v, int32_t* out) {
    *out = 0;
    if (v.isNumber()) {
        *out = v.toInt32();
        return true;
    }
    if (v.isBoolean()) {
        *out = v.toBoolean() ? 1 : 0;
        return true;
    }
    return false;
}

inline bool toDouble(const se::Value& v, double* out) {
    *out = 0;
    if (!v.isNumber() || std::isnan(v.toNumber())) return false;
    *out = v.toNumber();
    return true;
}

// Numbers (non-zero is true) and Booleans; anything else is refused.
inline bool toBool(const se::Value& v, bool* out) {
    *out = false;
    if (v.isNumber()) {
        *out = v.toNumber() != 0;
        return true;
    }
    if (v.isBoolean()) {
        *out = v.toBoolean();
        return true;
    }
    return false;
}

inline bool toString(const se::Value& v, std::string* out) {
    *out = v.toStringForce();
    return true;
}

inline bool fromInt32(int32_t v, se::Value* out) {
    out->setInt32(v);
    return true;
}

inline bool fromDouble(double v, se::Value* out) {
    out->setNumber(v);
    return true;
}

inline bool fromBool(bool v, se::Value* out) {
    out->setBoolean(v);
    return true;
}

inline bool fromString(const std::string& v, se::Value* out) {
    out->setString(v);
    return true;
}

}  // namespace testconv

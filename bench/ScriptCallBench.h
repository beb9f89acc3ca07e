// The native class and conversions of the script-call benchmark's binding
// module (bindings/jsb_bench_auto.bind). Main thread only.
#pragma once

#include "base/Ref.h"
#include "scripting/js-bindings/jswrapper/v8/Value.h"

#include <cmath>

namespace orvel_bench {

class Point : public orvel::Ref {
public:
    double add(double a, double b) { return a + b; }
};

}  // namespace orvel_bench

namespace bench_conv {

inline bool toDouble(const se::Value& v, double* out) {
    *out = 0;
    if (!v.isNumber() || std::isnan(v.toNumber())) return false;
    *out = v.toNumber();
    return true;
}

inline bool fromDouble(double v, se::Value* out) {
    out->setNumber(v);
    return true;
}

}  // namespace bench_conv

// Number narrowing with JavaScript ToInt32/ToUint32 semantics: NaN and the
// infinities give 0, then truncation toward zero, then modulo 2^32. A plain
// C++ cast of an out-of-range double is undefined behaviour. Any thread.
#pragma once

#include <cmath>
#include <cstdint>

namespace orvel {

inline uint32_t toUint32(double d) {
    if (!std::isfinite(d)) return 0;
    double t = std::trunc(d);
    if (t >= 0.0 && t < 4294967296.0) return static_cast<uint32_t>(t);
    double m = std::fmod(t, 4294967296.0);
    if (m < 0) m += 4294967296.0;
    return static_cast<uint32_t>(m);
}

inline int32_t toInt32(double d) { return static_cast<int32_t>(toUint32(d)); }

// The same rule at 64 bits: exact for every integer a double holds, modulo 2^64 beyond.
inline int64_t toInt64(double d) {
    constexpr double kTwo63 = 9223372036854775808.0;
    constexpr double kTwo64 = 18446744073709551616.0;
    if (!std::isfinite(d)) return 0;
    double t = std::trunc(d);
    if (t >= -kTwo63 && t < kTwo63) return static_cast<int64_t>(t);
    // Here t is a multiple of 2^11, so these steps are exact.
    double m = std::fmod(t, kTwo64);
    if (m < 0) m += kTwo64;
    if (m >= kTwo63) m -= kTwo64;
    return static_cast<int64_t>(m);
}

}  // namespace orvel

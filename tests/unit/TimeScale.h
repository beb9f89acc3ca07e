// The one factor every wait of the native tests is scaled by: ORVEL_TIMEOUT_SCALE from the
// environment (default 1; raise it on a slow or loaded machine) times the build's own
// (ORVEL_BUILD_TIMEOUT_SCALE, given by tests/CMakeLists.txt: 4 under ThreadSanitizer).
// A time-out is written as its base value on a quiet machine, generous, and passed through
// scaledSeconds() (or scaled() for a duration); the pumps of SchedulerPump.h do it
// themselves. A window in which something must NOT happen stays as it is: a slow machine
// only makes it look longer. The Python tests read the same factor (tests/e2e/timescale.py).
#pragma once

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#ifndef ORVEL_BUILD_TIMEOUT_SCALE
#define ORVEL_BUILD_TIMEOUT_SCALE 1
#endif

namespace testsupport {

// ORVEL_TIMEOUT_SCALE as a plain decimal number above 0 (such as 3 or 2.5); anything else
// is reported once and read as 1.
inline double userTimeScale() {
    static const double scale = [] {
        const char* text = std::getenv("ORVEL_TIMEOUT_SCALE");
        if (!text || !*text) return 1.0;
        bool point = false, nonZero = false, plain = true;
        for (const char* c = text; *c; ++c) {
            if (*c == '.' && !point) {
                point = true;
            } else if (*c >= '0' && *c <= '9') {
                nonZero = nonZero || *c != '0';
            } else {
                plain = false;
            }
        }
        if (!plain || !nonZero) {
            std::fprintf(stderr, "ORVEL_TIMEOUT_SCALE=%s is not a positive number: using 1\n", text);
            return 1.0;
        }
        return std::strtod(text, nullptr);
    }();
    return scale;
}

inline double timeScale() { return userTimeScale() * ORVEL_BUILD_TIMEOUT_SCALE; }

inline double scaledSeconds(double seconds) { return seconds * timeScale(); }

template <class Rep, class Period>
std::chrono::milliseconds scaled(std::chrono::duration<Rep, Period> base) {
    const double ms = std::chrono::duration<double, std::milli>(base).count() * timeScale();
    return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(std::ceil(ms)));
}

}  // namespace testsupport

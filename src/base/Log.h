// Engine and script-layer logging, plus small timing helpers. Any thread.
// The format argument is always a literal of ours; outside text goes in as "%s".
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#define ORVEL_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))

namespace orvel {

// Every text written ends with one newline: added when the text lacks it, never
// doubled (fixed texts often come without one).
// One line to standard output.
void log(const char* format, ...) ORVEL_PRINTF_FORMAT(1, 2);
// Script-layer lines carry their own level, tag and line number.
void printDebugLog(const char* format, ...) ORVEL_PRINTF_FORMAT(1, 2);
void printErrorLog(const char* format, ...) ORVEL_PRINTF_FORMAT(1, 2);
void writeLogLines(FILE* stream, const char* format, va_list args) ORVEL_PRINTF_FORMAT(2, 0);

namespace utils {

struct TimeValue {
    int32_t seconds;
    int32_t microseconds;
};

// Lenient decimal reader: keeps at most 7 digits after the point.
double atof(const char* text);
int getTimeOfDay(TimeValue* tv);
double gettime();
uint32_t nextPOT(uint32_t x);

}  // namespace utils
}  // namespace orvel

// The audio log sink: the engine's log writer on standard error (the console stands in
// for the debugger output), so its lines end the same way. Any thread.
#include "audio/AudioLog.h"

#include <cstdarg>
#include <cstdio>

namespace orvel {

void audioLog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    writeLogLines(stderr, format, args);
    va_end(args);
}

}  // namespace orvel

// The audio log sink: formats into a growing buffer and writes whole lines to standard
// error (the console stands in for the debugger output). Any thread.
#include "audio/AudioLog.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

namespace orvel {

namespace {
constexpr size_t kInitialLogBufferSize = 16384;
}

void audioLog(const char* format, ...) {
    std::vector<char> buffer;
    size_t size = kInitialLogBufferSize;
    for (;;) {
        buffer.resize(size);
        va_list args;
        va_start(args, format);
        int n = vsnprintf(buffer.data(), size, format, args);
        va_end(args);
        if (n < 0) return;
        // glibc reports the length it needed, not a negative value, when the text is cut.
        if (static_cast<size_t>(n) < size) {
            buffer.resize(static_cast<size_t>(n));
            break;
        }
        size = static_cast<size_t>(n) + 1;
    }
    buffer.push_back('\n');
    fwrite(buffer.data(), 1, buffer.size(), stderr);
    fflush(stderr);
}

}  // namespace orvel

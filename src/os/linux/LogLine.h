// One line of the operating-system layer's own to standard output. The layer sits
// below the engine's logger, so it writes its few fixed texts itself, in the same
// form (text, newline, flushed). Any thread.
#pragma once

#include <cstdio>

namespace orvel {
namespace os {

inline void logLine(const char* text) {
    std::fputs(text, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace os
}  // namespace orvel

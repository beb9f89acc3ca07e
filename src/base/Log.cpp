// Log lines are formatted into a growing heap buffer and written in 16384-byte
// pieces, each text ended with one newline. There is no debugger output here, and
// console text is UTF-8 already.
#include "base/Log.h"

#include "os/OS.h"

#include <locale.h>
#include <cstdlib>
#include <cstring>

namespace orvel {

namespace {

constexpr size_t kInitialBufferSize = 16384;
constexpr size_t kSpareBytes = 3;  // room for the appended newline and terminator
constexpr size_t kPieceSize = 16384;

// Returns a malloc'd buffer holding the formatted text (caller frees), or null.
char* formatText(const char* format, va_list args, size_t* length) {
    size_t size = kInitialBufferSize;
    for (;;) {
        char* buf = static_cast<char*>(malloc(size));
        if (!buf) return nullptr;
        va_list copy;
        va_copy(copy, args);
        int n = vsnprintf(buf, size - kSpareBytes, format, copy);
        va_end(copy);
        if (n < 0) {
            free(buf);
            return nullptr;
        }
        if (static_cast<size_t>(n) < size - kSpareBytes) {
            *length = static_cast<size_t>(n);
            return buf;
        }
        free(buf);
        size *= 2;
    }
}

// Many fixed texts end without a newline; one is added so the next line does not
// run on after them. The buffer's spare bytes hold it.
void endLine(char* buf, size_t* length) {
    if (*length > 0 && buf[*length - 1] == '\n') return;
    buf[(*length)++] = '\n';
    buf[*length] = '\0';
}

void writePieces(FILE* stream, const char* text, size_t length) {
    for (size_t offset = 0; offset < length; offset += kPieceSize) {
        size_t n = length - offset < kPieceSize ? length - offset : kPieceSize;
        fwrite(text + offset, 1, n, stream);
        fflush(stream);
    }
}

}  // namespace

void log(const char* format, ...) {
    va_list args;
    va_start(args, format);
    size_t length = 0;
    char* buf = formatText(format, args, &length);
    va_end(args);
    if (!buf) return;
    endLine(buf, &length);
    writePieces(stdout, buf, length);
    fflush(stdout);
    free(buf);
}

void writeLogLines(FILE* stream, const char* format, va_list args) {
    size_t length = 0;
    char* buf = formatText(format, args, &length);
    if (!buf) return;
    // An empty text is no line.
    if (length > 0) endLine(buf, &length);
    writePieces(stream, buf, length);
    fflush(stdout);
    free(buf);
}

void printDebugLog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    writeLogLines(stdout, format, args);
    va_end(args);
}

void printErrorLog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    writeLogLines(stderr, format, args);
    va_end(args);
}

namespace utils {

double atof(const char* text) {
    if (!text) return 0.0;
    char buf[256];
    strncpy(buf, text, 255);
    buf[255] = '\0';
    char* dot = strchr(buf, '.');
    if (dot && dot - buf < 248) dot[8] = '\0';
    // Always the C locale's '.', whatever the process locale is.
    static locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
    return strtod_l(buf, nullptr, cLocale);
}

int getTimeOfDay(TimeValue* tv) {
    if (!tv) return 0;
    int64_t c = os::counterNow();
    int64_t f = os::kCounterFrequency;
    int64_t seconds = c / f;
    tv->seconds = static_cast<int32_t>(seconds);
    tv->microseconds = static_cast<int32_t>(static_cast<double>(c) * 1000000.0 / static_cast<double>(f) -
                                            static_cast<double>(seconds) * 1000000.0);
    return 0;
}

double gettime() {
    TimeValue tv{};
    getTimeOfDay(&tv);
    return static_cast<double>(tv.seconds) + static_cast<double>(tv.microseconds) / 1000000.0;
}

uint32_t nextPOT(uint32_t x) {
    x = x - 1;
    x |= x >> 1;
    x |= x >> 2;
    x |= x >> 4;
    x |= x >> 8;
    x |= x >> 16;
    return x + 1;
}

}  // namespace utils
}  // namespace orvel

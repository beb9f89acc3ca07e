// Opening libraries on first use: all-or-nothing symbol tables and the log line
// when a library or one of its entry points is missing.
#include "os/SharedLibrary.h"

#include "ExpectedLogLines.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>

namespace {

using orvel::os::LibrarySymbol;
using orvel::os::openLibrary;

// Each row of the table drives one openLibrary call with two symbols and states whether it
// succeeds and which log text it leaves. The slots passed in start at a sentinel, so the test can
// tell a slot that was filled from one that was left alone. The other two tests call through a
// filled table and leave out required arguments.
struct OpenCase {
    const char* what;
    const char* soname;
    const char* firstSymbol;
    const char* secondSymbol;
    bool opens;
    const char* logged;  // a part of the one log line, or null for none
};

// In the last row the symbol that exists comes first, so storing each address as soon as it is
// found would change the first slot and fail the test.
const OpenCase kOpenCases[] = {
    {"present library and symbols", "libz.so.1", "zlibVersion", "crc32", true, nullptr},
    {"missing library", "liborvel-no-such-library.so.0", "zlibVersion", "crc32", false,
     "SharedLibrary: liborvel-no-such-library.so.0 could not be loaded"},
    {"one symbol missing", "libz.so.1", "zlibVersion", "orvel_no_such_symbol", false,
     "SharedLibrary: libz.so.1 has no orvel_no_such_symbol"},
};

TEST(SharedLibrary, OpensAllOrNothing) {
    for (const OpenCase& c : kOpenCases) {
        SCOPED_TRACE(c.what);
        int marker = 0;
        // The address of a local variable cannot be a library's entry point, and unlike null it
        // also shows a slot that was cleared.
        void* sentinel = &marker;
        void* first = sentinel;
        void* second = sentinel;
        const LibrarySymbol symbols[] = {{c.firstSymbol, &first}, {c.secondSymbol, &second}};
        bool opened = false;
        const loglines::Captured log = loglines::capture([&] { opened = openLibrary(c.soname, symbols); });
        EXPECT_EQ(opened, c.opens);
        if (c.logged) {
            EXPECT_NE(log.out.find(c.logged), std::string::npos) << log.out;
            // One failure gives exactly one line, even though the soname and the symbol could each
            // be reported.
            EXPECT_EQ(loglines::occurrences(log.out, "SharedLibrary:"), 1) << log.out;
        } else {
            EXPECT_EQ(log.out, "");
        }
        if (c.opens) {
            ASSERT_NE(first, sentinel);
            ASSERT_NE(second, sentinel);
        } else {
            // Nothing half-filled: callers keep their fallbacks.
            EXPECT_EQ(first, sentinel);
            EXPECT_EQ(second, sentinel);
        }
    }
}

TEST(SharedLibrary, ResolvedEntryPointsAreTheLibrarysOwn) {
    // The library the test links answers through the loaded table just as directly.
    const char* (*version)() = nullptr;
    uLong (*checksum)(uLong, const Bytef*, uInt) = nullptr;
    // openLibrary stores plain addresses, so the typed function pointers are handed over as void*
    // slots; each type must match zlib's real signature.
    const LibrarySymbol symbols[] = {{"zlibVersion", reinterpret_cast<void**>(&version)},
                                     {"crc32", reinterpret_cast<void**>(&checksum)}};
    // Must stop the test on failure: both pointers would still be null and are called next.
    ASSERT_TRUE(openLibrary("libz.so.1", symbols));
    EXPECT_STREQ(version(), zlibVersion());
    const char text[] = "The quick brown fox jumps over the lazy dog";
    const auto* bytes = reinterpret_cast<const Bytef*>(text);
    // Published CRC-32 of the pangram.
    EXPECT_EQ(checksum(0, bytes, uInt(std::strlen(text))), 0x414FA339u);
    EXPECT_EQ(checksum(0, bytes, uInt(std::strlen(text))), crc32(0, bytes, uInt(std::strlen(text))));
}

TEST(SharedLibrary, RefusesMissingArguments) {
    void* slot = nullptr;
    const LibrarySymbol nameless[] = {{nullptr, &slot}};
    const struct {
        const char* what;
        const char* soname;
        const LibrarySymbol* symbols;
        size_t count;
    } cases[] = {
        {"no library name", nullptr, nameless, 1},
        {"no table", "libz.so.1", nullptr, 1},
        {"a nameless symbol", "libz.so.1", nameless, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts as true so that only a real refusal, assigned inside the lambda, can pass.
        bool opened = true;
        // The table is a bare pointer here, so its length cannot be deduced and is passed along;
        // the row without a table still claims one entry.
        loglines::capture([&] { opened = openLibrary(c.soname, c.symbols, c.count); });
        EXPECT_FALSE(opened);
        EXPECT_EQ(slot, nullptr);
    }
}

}  // namespace

/*
 * Checks number parsing, power-of-two rounding, the clock and the log writers. The clock test
 * brackets each reading between two direct reads of the monotonic clock, so it needs no fixed
 * times. The log tests capture a stream, write to it and compare the exact bytes: log and
 * printDebugLog go to stdout, printErrorLog to stderr. Each capture must be fetched before the
 * next one on that stream starts.
 */
#include "base/Log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <string>
#include <thread>

// Further digits are cut, not rounded: 3.14159265358 gives 3.1415926, where rounding would give
// 3.1415927. Parsing stops at the first character that cannot continue the number, so "4.6.0 Mesa"
// gives 4.6, and empty or null text gives 0.
TEST(Log, AtofKeepsSevenFractionDigits) {
    struct Case {
        const char* text;
        double expected;
    } cases[] = {
        {"4.6.0 Mesa 22.3.6 build 1234", 4.6},
        {"3.14159265358", 3.1415926},
        {"1.5", 1.5},
        {"-2.25e1", -22.5},
        {"", 0.0},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(orvel::utils::atof(c.text), c.expected) << c.text;
    EXPECT_EQ(orvel::utils::atof(nullptr), 0.0);
}

TEST(Log, NextPOT) {
    struct Case {
        // Zero stays zero and a power of two maps to itself; 0x80000000 is the largest power that
        // fits 32 bits.
        uint32_t in, out;
    } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 4}, {5, 8}, {1024, 1024}, {1025, 2048}, {0x80000000u, 0x80000000u}};
    for (const auto& c : cases) EXPECT_EQ(orvel::utils::nextPOT(c.in), c.out) << c.in;
}

TEST(Log, TimeIsTheMonotonicClockInSecondsAndMicroseconds) {
    // Each reading lies between two readings of the monotonic clock taken around it, and
    // follows the time slept since the last one.
    auto monotonicMicroseconds = [] {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
    };
    EXPECT_EQ(orvel::utils::getTimeOfDay(nullptr), 0);
    int64_t last = 0;
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        const int64_t before = monotonicMicroseconds();
        // Starts out of range, so a call that returns 0 without filling the fields fails the
        // checks below.
        orvel::utils::TimeValue tv{-1, -1};
        EXPECT_EQ(orvel::utils::getTimeOfDay(&tv), 0);
        const double seconds = orvel::utils::gettime();
        const int64_t after = monotonicMicroseconds();

        EXPECT_GE(tv.microseconds, 0);
        EXPECT_LT(tv.microseconds, 1000000);
        const int64_t read = static_cast<int64_t>(tv.seconds) * 1000000 + tv.microseconds;
        EXPECT_GE(read + 1, before);  // +1: the split may round a microsecond down
        EXPECT_LE(read, after);
        // gettime is called after getTimeOfDay, so it may not be earlier; the extra microsecond
        // allows for rounding in the double.
        EXPECT_GE(seconds * 1e6 + 1, static_cast<double>(read));
        EXPECT_LE(seconds * 1e6, static_cast<double>(after) + 1);
        // The first pass has no earlier reading to compare with.
        if (last) {
            EXPECT_GE(read - last, 3000) << "3 ms were slept since the last reading";
        }
        last = read;
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
}

TEST(Log, LongLinesArriveWholeOnBothStreams) {
    std::string line(40000, 'x');
    // Changing letters at every 97th place make a lost, repeated or swapped piece show up in the
    // comparison.
    for (size_t i = 0; i < line.size(); i += 97) line[i] = static_cast<char>('a' + (i / 97) % 26);
    // a multi-byte character straddling the 16384-byte piece boundary
    line.replace(16383, 2, "\xC3\xA9");

    testing::internal::CaptureStdout();
    orvel::log("%s", line.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), line + "\n");

    testing::internal::CaptureStdout();
    // The 12-byte prefix shifts the text, so here the piece boundary falls elsewhere in the line
    // than in the call to log.
    orvel::printDebugLog("D/test (1): %s\n", line.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "D/test (1): " + line + "\n");

    testing::internal::CaptureStderr();
    orvel::printErrorLog("E/test (2): %s\n", line.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "E/test (2): " + line + "\n");
}

TEST(Log, OutsideTextIsNeverAFormat) {
    testing::internal::CaptureStdout();
    // The percent signs arrive as an argument and must come out untouched; read as a format, %s
    // and %n would look for arguments that do not exist.
    orvel::log("%s", "100% %s %n done");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "100% %s %n done\n");
    testing::internal::CaptureStdout();
    orvel::log("Ready for GLSL");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Ready for GLSL\n");
}

TEST(Log, EveryLineEndsWithOneNewline) {
    // Fixed texts given without a newline must not run into the next line; texts
    // that carry one get no second.
    struct Case {
        const char* text;
        const char* written;
    } cases[] = {
        {"E/jswrapper (7): f : Invalid Native Object", "E/jswrapper (7): f : Invalid Native Object\n"},
        {"D/test (3): ends with its own\n", "D/test (3): ends with its own\n"},
        {"two\nlines", "two\nlines\n"},
        {"\n", "\n"},
        {"", ""},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        orvel::printDebugLog("%s", c.text);
        // A second line follows at once, so a missing newline would join the two and a surplus one
        // would leave a gap.
        orvel::printDebugLog("D/next\n");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(c.written) + "D/next\n") << c.text;

        testing::internal::CaptureStderr();
        orvel::printErrorLog("%s", c.text);
        orvel::printErrorLog("E/next");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(c.written) + "E/next\n") << c.text;
    }
    testing::internal::CaptureStdout();
    orvel::log("[error] no newline given");
    orvel::log("one given\n");
    // Unlike printDebugLog, which writes nothing for an empty text, log ends even this with a
    // newline, hence the two at the end of the expected output.
    orvel::log("%s", "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[error] no newline given\none given\n\n");

    // A long line without a newline gets it after its last piece only.
    const std::string line(40000, 'y');
    testing::internal::CaptureStderr();
    orvel::printErrorLog("%s", line.c_str());
    const std::string written = testing::internal::GetCapturedStderr();
    // One extra byte in total: a newline after each piece would make the text longer.
    EXPECT_EQ(written.size(), line.size() + 1);
    EXPECT_EQ(written.compare(0, line.size(), line), 0);
    EXPECT_EQ(written.back(), '\n');
}

// Termination signals: the first is a request that ends the wait between frames, on
// whichever thread it lands and whenever it comes; later ones are the same request unless
// the exit is stuck, and then end the process at once, by the first; an exit after a
// signal ends by that signal, after the process's other exit handlers; a signal inherited
// as ignored stays ignored. SIGPIPE is ignored, but not by the programs the game starts.
// Each runs in a child process: the handlers and the request stay with the process.
#include "os/TerminationSignals.h"

#include "TempDir.h"
#include "TimeScale.h"
#include "os/OS.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace {

using orvel::os::catchTerminationSignals;
using orvel::os::sleepUnlessTerminating;
using orvel::os::terminationSignal;

constexpr int kNotEnded = 3;

int64_t longWaitNs() { return static_cast<int64_t>(testsupport::scaledSeconds(60.0) * 1e9); }

TEST(TerminationSignalsDeathTest, ASignalIsARequestThatEndsTheWaitBetweenFrames) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        int signo;
        bool fromAnotherThread;  // else on the waiting thread, before its wait begins
    };
    const Case cases[] = {
        {"before the wait", SIGTERM, false},
        {"on another thread", SIGINT, true},
        {"a hang-up on another thread", SIGHUP, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                catchTerminationSignals();
                std::thread sender;
                if (c.fromAnotherThread) sender = std::thread([&] { raise(c.signo); });
                else raise(c.signo);
                const int64_t began = orvel::os::counterNow();
                const bool cut = sleepUnlessTerminating(longWaitNs());
                if (sender.joinable()) sender.join();
                // Later waits end at once too: the loop may wait again before it closes.
                const bool cutAgain = sleepUnlessTerminating(longWaitNs());
                const bool early = orvel::os::counterNow() - began < longWaitNs();
                _exit(cut && cutAgain && early && terminationSignal() == c.signo ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

// Past the time an exit may run before it counts as stuck, set short for the test.
void outlastTheExit() {
    orvel::os::testing::setStuckExitAfter(1000000);  // 1 ms
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

TEST(TerminationSignalsDeathTest, LaterSignalsAreTheSameRequestUnlessTheExitIsStuckThenTheFirstEndsIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        bool windowClosed;  // the frame loop ended before any signal
        int first;
        int second;  // 0: none
        bool stuck;  // the last signal comes once the exit has outlasted its waits
    };
    const Case cases[] = {
        {false, SIGHUP, SIGTERM, false}, {false, SIGHUP, SIGTERM, true}, {false, SIGINT, SIGTERM, true},
        {false, SIGTERM, SIGTERM, true}, {false, SIGTERM, SIGHUP, true}, {true, SIGTERM, 0, false},
        {true, SIGINT, 0, true},         {true, SIGHUP, SIGINT, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.windowClosed ? "closed, " : "") << c.first << " then " << c.second
                                          << (c.stuck ? ", stuck" : ""));
        auto run = [&] {
            // Long enough that no raise on a loaded machine comes once the exit is stuck.
            orvel::os::testing::setStuckExitAfter(static_cast<int64_t>(testsupport::scaledSeconds(60.0) * 1e9));
            catchTerminationSignals();
            if (c.windowClosed) orvel::os::exitBegins();
            if (c.stuck && c.second == 0) outlastTheExit();
            raise(c.first);
            if (c.stuck && c.second != 0) outlastTheExit();
            if (c.second != 0) raise(c.second);
            _exit(terminationSignal() == c.first ? kNotEnded : 1);
        };
        if (c.stuck) {
            EXPECT_EXIT(run(), ::testing::KilledBySignal(c.first), "");
        } else {
            EXPECT_EXIT(run(), ::testing::ExitedWithCode(kNotEnded), "");
        }
    }
}

void lateExitHandler() {
    // Fully buffered: the text shows only if the exit flushes the streams before the signal.
    static char buffer[256];
    setvbuf(stderr, buffer, _IOFBF, sizeof(buffer));
    fputs("the later exit handler ran\n", stderr);
}

TEST(TerminationSignalsDeathTest, AnExitAfterASignalEndsByItAfterTheOtherExitHandlers) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int signo : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signo);
        EXPECT_EXIT(
            {
                catchTerminationSignals();
                std::atexit(lateExitHandler);
                raise(signo);
                std::exit(0);
            },
            ::testing::KilledBySignal(signo), "the later exit handler ran");
    }
    // Without a signal the exit is the program's own.
    EXPECT_EXIT(
        {
            catchTerminationSignals();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(TerminationSignalsDeathTest, ASignalInheritedAsIgnoredStaysIgnored) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // As under nohup: the hang-up is no request; the others still are.
    EXPECT_EXIT(
        {
            signal(SIGHUP, SIG_IGN);
            catchTerminationSignals();
            raise(SIGHUP);
            if (terminationSignal() != 0) _exit(1);
            raise(SIGTERM);
            if (terminationSignal() != SIGTERM) _exit(2);
            // Also once the exit is stuck.
            outlastTheExit();
            raise(SIGHUP);
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(TerminationSignalsDeathTest, AWriteToAPipeNobodyReadsFailsAndTheProcessGoesOn) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            catchTerminationSignals();
            int ends[2];
            if (pipe(ends) != 0) _exit(1);
            close(ends[0]);
            const ssize_t written = write(ends[1], "x", 1);
            _exit(written < 0 && errno == EPIPE ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
}

// A stand-in for xdg-open that writes the signals it was started with ignored.
constexpr char kOpener[] =
    "#!/bin/sh\n"
    "grep '^SigIgn:' /proc/$$/status > \"$ORVEL_TEST_IGNORED.part\" && mv \"$ORVEL_TEST_IGNORED.part\" "
    "\"$ORVEL_TEST_IGNORED\"\n";

TEST(TerminationSignalsDeathTest, AProgramTheGameStartsGetsTheDefaultActionOfSIGPIPE) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // The game ignores SIGPIPE; the disposition would pass to what it starts.
            signal(SIGPIPE, SIG_IGN);
            char folder[] = "/tmp/orvel-opener-XXXXXX";
            if (!mkdtemp(folder)) _exit(1);
            const std::string opener = std::string(folder) + "/xdg-open";
            const std::string ignored = std::string(folder) + "/ignored";
            testutil::writeFile(opener, kOpener);
            chmod(opener.c_str(), 0700);
            const char* path = getenv("PATH");
            setenv("PATH", (std::string(folder) + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
            setenv("ORVEL_TEST_IGNORED", ignored.c_str(), 1);
            if (!orvel::os::openURL("https://example.org/")) _exit(2);
            const auto end = std::chrono::steady_clock::now() + testsupport::scaled(std::chrono::seconds(60));
            while (!std::filesystem::exists(ignored) && std::chrono::steady_clock::now() < end) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            const std::string line = testutil::readFile(ignored);
            std::filesystem::remove_all(folder);
            if (line.compare(0, 7, "SigIgn:") != 0) _exit(3);
            const unsigned long long mask = std::strtoull(line.c_str() + 7, nullptr, 16);
            _exit(mask & (1ull << (SIGPIPE - 1)) ? 4 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace

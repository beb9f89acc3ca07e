// Termination signals: the first is a request that ends the wait between frames, on
// whichever thread it lands and whenever it comes; a second SIGTERM or SIGINT ends the
// process at once, SIGHUP never; an exit after a signal ends by that signal, after the
// process's other exit handlers; a signal inherited as ignored stays ignored. Each runs
// in a child process: the handlers and the request stay with the process.
#include "os/TerminationSignals.h"

#include "TimeScale.h"
#include "os/OS.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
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

TEST(TerminationSignalsDeathTest, ASecondTermOrIntEndsTheProcessAtOnceAHangUpNever) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        int first;
        int second;
        int endedBy;  // 0: the second one leaves the orderly exit running
    };
    const Case cases[] = {
        {SIGTERM, SIGINT, SIGINT},  {SIGINT, SIGINT, SIGINT}, {SIGTERM, SIGTERM, SIGTERM},
        {SIGHUP, SIGTERM, SIGTERM}, {SIGTERM, SIGHUP, 0},     {SIGHUP, SIGHUP, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.first << " then " << c.second);
        auto run = [&] {
            catchTerminationSignals();
            raise(c.first);
            raise(c.second);
            _exit(terminationSignal() == c.first ? kNotEnded : 1);
        };
        if (c.endedBy != 0) EXPECT_EXIT(run(), ::testing::KilledBySignal(c.endedBy), "");
        else EXPECT_EXIT(run(), ::testing::ExitedWithCode(kNotEnded), "");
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
            _exit(terminationSignal() == SIGTERM ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace

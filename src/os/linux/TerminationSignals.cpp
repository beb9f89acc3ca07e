// Termination signals as a request the frame loop reads. The handler may run on any
// thread (the kernel picks one that does not block the signal) and does only what is
// async-signal-safe: atomics, the clock, one write to a pipe, and, to end a stuck exit,
// sigaction and raise. Later signals find the request made and change nothing unless the
// exit has outlasted its bounded waits. The pipe is what the frame loop's wait polls, so
// a signal that comes just before the wait begins, or on another thread, still ends it
// at once.
#include "os/TerminationSignals.h"

#include "os/OS.h"
#include "os/linux/LogLine.h"
#include "os/linux/SleepObserver.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace orvel {
namespace os {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr char kNoWakePipe[] = "signals: no pipe to wake the frame loop; a signal ends the game at the next frame";

static_assert(std::atomic<int>::is_always_lock_free, "the handler may only touch lock-free atomics");
static_assert(std::atomic<int64_t>::is_always_lock_free, "the handler may only touch lock-free atomics");
std::atomic<int> gSignal{0};
// When the exit began, on the monotonic clock.
constexpr int64_t kNotBegun = -1;
std::atomic<int64_t> gExitBegan{kNotBegun};
std::atomic<int64_t> gStuckExitNs{kStuckExitNs};
// The pipe's ends, set before any handler is installed and never changed after.
int gWakeRead = -1;
int gWakeWrite = -1;
bool gCaught = false;

void takeDefaultAction(int signo) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signo, &action, nullptr);
}

int64_t monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// When the exit began: now, unless it began earlier.
int64_t beginExit(int64_t now) {
    int64_t began = kNotBegun;
    return gExitBegan.compare_exchange_strong(began, now) ? now : began;
}

// Ends the process by signo, as its default action does (the handler of a signal blocks
// the others: unblocked here). Async-signal-safe.
[[noreturn]] void endBy(int signo) {
    takeDefaultAction(signo);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signo);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(signo);
    _exit(128 + signo);  // only when the signal did not end the process
}

// The first signal is the request and begins the exit. A later one is the same request,
// whatever it is: a closed terminal's SIGHUP comes with a `kill`, a logout's SIGTERM with
// a SIGHUP, and `timeout` signals the game and then its whole process group. It cuts
// nothing short, neither the exit's waits for kept saves nor the clean-up, unless the
// exit has outlasted them all (kStuckExitNs): then any signal ends it at once, by the
// first.
void onTerminationSignal(int signo) {
    const int savedErrno = errno;
    const int64_t now = monotonicNs();
    const int64_t began = beginExit(now);
    int first = 0;
    if (gSignal.compare_exchange_strong(first, signo)) {
        first = signo;
        if (gWakeWrite >= 0) {
            const char byte = 1;
            // A full pipe already wakes the wait.
            ssize_t written = write(gWakeWrite, &byte, 1);
            (void)written;
        }
    }
    if (now - began > gStuckExitNs.load()) endBy(first);
    errno = savedErrno;
}

// Registered first, so it runs after every later atexit handler of the process.
void endBySignalAtExit() {
    const int signo = gSignal.load();
    if (signo == 0) return;
    std::fflush(nullptr);
    endBy(signo);
}

void sleepPlain(int64_t ns) {
    timespec request{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    timespec rest{};
    while (nanosleep(&request, &rest) != 0 && errno == EINTR && gSignal.load() == 0) request = rest;
}

}  // namespace

void catchTerminationSignals() {
    if (gCaught) return;
    gCaught = true;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
        gWakeRead = ends[0];
        gWakeWrite = ends[1];
    } else {
        logLine(kNoWakePipe);
    }
    std::atexit(endBySignalAtExit);
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    for (int signo : kSignals) sigaddset(&action.sa_mask, signo);
    action.sa_flags = SA_RESTART;
    for (int signo : kSignals) {
        struct sigaction inherited {};
        if (sigaction(signo, nullptr, &inherited) != 0) continue;
        if (!(inherited.sa_flags & SA_SIGINFO) && inherited.sa_handler == SIG_IGN) continue;
        sigaction(signo, &action, nullptr);
    }
    // A reader of the game's output that goes away (`orvel | head -1`, a launcher that
    // closed its end) would end the game at its next log line; the write fails instead
    // and the line is dropped. Programs the game starts get the default back (openURL).
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
}

void exitBegins() { beginExit(monotonicNs()); }

int terminationSignal() { return gSignal.load(); }

const char* signalName(int signo) {
    switch (signo) {
        case SIGTERM: return "SIGTERM";
        case SIGINT: return "SIGINT";
        case SIGHUP: return "SIGHUP";
        default: return "signal";
    }
}

bool sleepUnlessTerminating(int64_t ns) {
    if (gSignal.load() != 0) return true;
    if (ns <= 0) return false;
    observeSleep(ns);
    if (gWakeRead < 0) {
        sleepPlain(ns);
        return gSignal.load() != 0;
    }
    const int64_t end = counterNow() + ns;
    pollfd wake{gWakeRead, POLLIN, 0};
    for (;;) {
        const int64_t left = end - counterNow();
        if (left <= 0) return false;
        timespec timeout{static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
        const int ready = ppoll(&wake, 1, &timeout, nullptr);
        if (ready > 0) return true;
        if (ready == 0) return false;
        if (gSignal.load() != 0) return true;
        if (errno != EINTR) {
            sleepPlain(end - counterNow());
            return gSignal.load() != 0;
        }
    }
}

namespace testing {
void setStuckExitAfter(int64_t ns) { gStuckExitNs.store(ns < 0 ? kStuckExitNs : ns); }
}  // namespace testing

}  // namespace os
}  // namespace orvel

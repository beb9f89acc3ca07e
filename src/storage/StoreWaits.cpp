#include "storage/StoreWaits.h"

#include "base/Log.h"
#include "os/OS.h"
#include "os/TerminationSignals.h"

#include <algorithm>

namespace orvel {
namespace storage {

namespace {

using std::chrono::duration_cast;
using std::chrono::nanoseconds;

constexpr std::chrono::milliseconds kFirstWaitingLine{1000};
constexpr std::chrono::milliseconds kWaitingLineEvery{10000};
// SQLite's own timeout handler sleeps longer and longer between tries, and a process
// writing in a loop frees the lock only for moments between its transactions (tens of
// microseconds): a waiter that looks rarely misses most of them. Ours looks every 50
// microseconds. A read still waiting after a tenth of a second is held off by a lock
// that lasts: it then looks after a hundredth of the time it has waited (1 ms to 50
// ms), so that a long wait costs well under 1% of a core and notices the lock's end
// within about 1% of its length.
constexpr std::chrono::microseconds kQuickPoll{50};
constexpr std::chrono::milliseconds kQuickPollFor{100};
constexpr int kLongPollShare = 100;
constexpr std::chrono::milliseconds kLongPollMin{1};
constexpr std::chrono::milliseconds kLongPollMax{50};

constexpr const char* kLogWaiting = "localStorage: waiting for another program to let go of the store\n";

Waits gWaits;

struct Wait {
    Clock::duration limit{0};
    bool untilFree = false;
    bool started = false;
    bool stopped = false;
    Clock::time_point since;
    Clock::time_point nextLine;
};

Wait gWait;

Clock::duration pollAfter(Clock::duration waited) {
    if (!gWait.untilFree || waited < kQuickPollFor) return kQuickPoll;
    return std::clamp<Clock::duration>(waited / kLongPollShare, kLongPollMin, kLongPollMax);
}

}  // namespace

const Waits& waits() { return gWaits; }

void setWaits(const Waits& waits) { gWaits = waits; }

void waitUpTo(Clock::duration wait) {
    gWait = Wait();
    gWait.limit = wait;
}

void waitUntilFree() {
    gWait = Wait();
    gWait.untilFree = true;
}

bool keepWaiting() {
    if (gWait.stopped) return false;
    const auto now = Clock::now();
    if (!gWait.started) {
        gWait.started = true;
        gWait.since = now;
        gWait.nextLine = now + kFirstWaitingLine;
    }
    const auto waited = now - gWait.since;
    if (!gWait.untilFree) {
        if (waited >= gWait.limit) return false;
        // A bounded wait is the exit's too: no signal cuts it short.
        os::sleepNanoseconds(duration_cast<nanoseconds>(pollAfter(waited)).count());
        return true;
    }
    if (now >= gWait.nextLine) {
        printDebugLog("%s", kLogWaiting);
        gWait.nextLine = now + kWaitingLineEvery;
    }
    // The game is ending: the read gives up, whatever the other program does.
    if (os::sleepUnlessTerminating(duration_cast<nanoseconds>(pollAfter(waited)).count())) {
        gWait.stopped = true;
        return false;
    }
    return true;
}

bool waitStopped() { return gWait.stopped; }

int onBusy(void*, int) { return keepWaiting() ? 1 : 0; }

}  // namespace storage
}  // namespace orvel

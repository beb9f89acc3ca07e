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

int64_t nanosecondsOf(Clock::duration d) { return duration_cast<nanoseconds>(d).count(); }

}  // namespace

const Waits& waits() { return gWaits; }

void setWaits(const Waits& waits) { gWaits = waits; }

Wait Wait::upTo(Clock::duration limit) {
    Wait wait;
    wait._limit = limit;
    return wait;
}

Wait Wait::untilFree() {
    Wait wait;
    wait._untilFree = true;
    return wait;
}

bool Wait::keepWaiting() {
    if (_stopped) return false;
    const auto now = Clock::now();
    if (!_started) {
        _started = true;
        _since = now;
        _nextLine = now + kFirstWaitingLine;
    }
    const auto waited = now - _since;
    if (!_untilFree) {
        if (waited >= _limit) return false;
        os::sleepNanoseconds(nanosecondsOf(std::min<Clock::duration>(kQuickPoll, _limit - waited)));
        return true;
    }
    if (now >= _nextLine) {
        printDebugLog("%s", kLogWaiting);
        _nextLine = now + kWaitingLineEvery;
    }
    const Clock::duration poll = waited < kQuickPollFor
                                     ? Clock::duration(kQuickPoll)
                                     : std::clamp<Clock::duration>(waited / kLongPollShare, kLongPollMin, kLongPollMax);
    // The game is ending: the read gives up, whatever the other program does.
    if (os::sleepUnlessTerminating(nanosecondsOf(poll))) {
        _stopped = true;
        return false;
    }
    return true;
}

void Wait::rest() {
    if (_untilFree) return;
    const auto now = Clock::now();
    if (!_started) {
        _started = true;
        _since = now;
    }
    const Clock::duration left = _limit - (now - _since);
    if (left > Clock::duration(0)) os::sleepNanoseconds(nanosecondsOf(left));
    _since = now - _limit;
}

}  // namespace storage
}  // namespace orvel

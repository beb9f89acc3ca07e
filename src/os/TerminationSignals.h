// Termination signals (SIGTERM, SIGINT, SIGHUP: a logout or shutdown, `kill`, Ctrl-C, a
// closed terminal, `timeout`) as a request to end the program the way closing its window
// does. The handler only records the first signal and wakes the frame loop's wait; the
// loop reads the request and the program ends in order. However many signals come, in
// any order, they are that one request (a closed terminal's SIGHUP and a `kill`, or
// `timeout` signalling the game and then its process group, must not cost the saves the
// exit waits to write, nor cut the clean-up short), unless the exit is stuck: one that
// has run longer than its bounded waits allow ends at a signal, at once. A process whose
// exit a signal began, or cut short, ends by the first signal, after everything else at
// exit has run, so a shell or a service manager sees why it ended.
// catchTerminationSignals: the main thread, before any other thread starts. The rest:
// any thread.
#pragma once

#include <cstdint>

namespace orvel {
namespace os {

// How long an exit may run before it counts as stuck, from its beginning (the first
// signal, or the frame loop's end): its bounded waits one after the other (the HTTP
// client's threads 5 s, local storage's kept writes 3 s, the WebSocket thread 2 s) and
// time for the work around them.
constexpr int64_t kStuckExitNs = 15'000'000'000;

// Installs the handlers (a signal the process inherited as ignored, as under `nohup` or
// in a shell script's background job, stays ignored), and ignores SIGPIPE: a write to a
// pipe nobody reads any more (`orvel | head -1`) fails and the process goes on; openURL
// starts its programs with SIGPIPE's default action. Once per process; later calls do
// nothing.
void catchTerminationSignals();

// The frame loop has ended and the exit begins, unless a signal began it earlier. A
// termination signal once the exit is stuck (kStuckExitNs) ends the process at once, by
// the first signal.
void exitBegins();

// The first termination signal caught, 0 while none came.
int terminationSignal();

// "SIGTERM", "SIGINT", "SIGHUP"; "signal" for any other number.
const char* signalName(int signo);

// Sleeps ns nanoseconds, or less when a termination signal comes first (also on another
// thread, or just before the sleep began): then it returns at once, true. Passes the
// sleep observer of OS.h as the plain sleeps do.
bool sleepUnlessTerminating(int64_t ns);

namespace testing {
// When an exit counts as stuck; a negative value restores kStuckExitNs. Set in code by
// tests only, before any signal.
void setStuckExitAfter(int64_t ns);
}  // namespace testing

}  // namespace os
}  // namespace orvel

// Termination signals (SIGTERM, SIGINT, SIGHUP: a logout or shutdown, `kill`, Ctrl-C, a
// closed terminal, `timeout`) as a request to end the program the way closing its window
// does. The handler only records the first signal and wakes the frame loop's wait; the
// loop reads the request and the program ends in order. However many signals come, in
// any order, they are that one request (a closed terminal's SIGHUP and a `kill`, or
// `timeout` signalling the game and then its process group, must not cost the saves the
// exit waits to write), until endAtOnceOnLaterSignals. A process whose orderly exit a
// signal began still ends by the first signal, after everything else at exit has run, so
// a shell or a service manager sees why it ended.
// catchTerminationSignals: the main thread, before any other thread starts. The rest:
// any thread.
#pragma once

#include <cstdint>

namespace orvel {
namespace os {

// Installs the handlers (a signal the process inherited as ignored, as under `nohup` or
// in a shell script's background job, stays ignored), and ignores SIGPIPE: a write to a
// pipe nobody reads any more (`orvel | head -1`) fails and the process goes on; openURL
// starts its programs with SIGPIPE's default action. Once per process; later calls do
// nothing.
void catchTerminationSignals();

// The exit's waits for what is kept are over: a termination signal from now on ends the
// process at once, by its default action.
void endAtOnceOnLaterSignals();

// The first termination signal caught, 0 while none came.
int terminationSignal();

// "SIGTERM", "SIGINT", "SIGHUP"; "signal" for any other number.
const char* signalName(int signo);

// Sleeps ns nanoseconds, or less when a termination signal comes first (also on another
// thread, or just before the sleep began): then it returns at once, true. Passes the
// sleep observer of OS.h as the plain sleeps do.
bool sleepUnlessTerminating(int64_t ns);

}  // namespace os
}  // namespace orvel

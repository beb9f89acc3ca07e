// Which thread is the main one (the thread that ran the program's static initialisers,
// that is main's), and the debug-build assertion that entry points of main-thread-only
// subsystems (the script engine, the graphics device) make. Any thread.
#pragma once

namespace orvel {

bool isMainThread();

// Logs "<what> called off the main thread" to standard error and aborts, off the main thread only. Used
// through ORVEL_ASSERT_MAIN_THREAD, which release builds compile out.
void assertMainThread(const char* what);

}  // namespace orvel

#ifdef NDEBUG
#define ORVEL_ASSERT_MAIN_THREAD(what) ((void)0)
#else
#define ORVEL_ASSERT_MAIN_THREAD(what) ::orvel::assertMainThread(what)
#endif

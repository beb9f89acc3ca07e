// The main thread's id, taken while static initialisers run (before main, on its
// thread). Any thread.
#include "base/MainThread.h"

#include "base/Log.h"

#include <cstdlib>
#include <thread>

namespace orvel {

namespace {
constexpr char kOffMainThread[] = "E/base: %s called off the main thread\n";
const std::thread::id s_mainThread = std::this_thread::get_id();
}  // namespace

bool isMainThread() { return std::this_thread::get_id() == s_mainThread; }

void assertMainThread(const char* what) {
    if (isMainThread()) return;
    printErrorLog(kOffMainThread, what ? what : "?");
    abort();
}

}  // namespace orvel

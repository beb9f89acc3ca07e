// How long the store's main thread waits for another program's lock (a second game, a
// backup tool, a save editor). Past a write's wait the write is kept, not lost, so a
// wait only spares a short lock the keeping:
// - a write waits a tenth of a second while the store is open and keeps nothing: a
//   lock that outlasts it costs one call that wait (a lock there at start, the open's
//   too); the writes after it try without waiting until the store is free again;
// - once a frame the store tries for 2 ms what the lock held up;
// - at exit it waits 3 s at most for what is still kept, whatever signals come.
// A read of the file has no bound: it waits for as long as the other program keeps the
// store from being read, saying so after a second and every ten seconds after that,
// and stops only at a termination signal (the game is ending).
// Main thread only: one wait runs at a time.
#pragma once

#include <chrono>

namespace orvel {
namespace storage {

using Clock = std::chrono::steady_clock;

struct Waits {
    std::chrono::milliseconds call{100};
    std::chrono::milliseconds frame{2};
    std::chrono::milliseconds exit{3000};
};

// The store's waits (the tests' when they set them).
const Waits& waits();
void setWaits(const Waits& waits);

// What follows waits at most this long for another program, in all, counted from the
// first busy answer it meets, so that a call's statements share it.
void waitUpTo(Clock::duration wait);
// What follows waits for as long as another program keeps the store from being read,
// or until a termination signal.
void waitUntilFree();
// One look more for the lock to go, after a sleep: false once the wait is over.
bool keepWaiting();
// Whether the wait under way was ended by a termination signal.
bool waitStopped();
// SQLite's busy handler: keepWaiting.
int onBusy(void*, int);

}  // namespace storage
}  // namespace orvel

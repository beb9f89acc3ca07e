// How long the store's main thread waits for another program's lock (a second game, a
// backup tool, a save editor). Each wait is made by what asks for it and handed down to
// everything that waits on its behalf, SQLite's busy handler included; none outlives the
// call or frame that made it. Past a write's wait the write is kept, not lost, so a wait
// only spares a short lock the keeping:
// - a write waits a tenth of a second while the store is open and keeps nothing: a
//   lock that outlasts it costs one call that wait (a lock there at start, the open's
//   too); the writes after it try without waiting until the store is free again;
// - a frame tries for 2 ms at most what the lock held up;
// - at exit the store waits 3 s at most for what is still kept, whatever signals come.
// A read of the file has no bound: it waits for as long as the other program keeps the
// store from being read, saying so after a second and every ten seconds after that,
// and stops only at a termination signal (the game is ending).
// Main thread only.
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

// One wait for another program, counted from the first busy answer it meets, so that
// the statements of one call share it.
class Wait {
public:
    // At most this long; no signal cuts it short (a frame's, a write's, the exit's tries).
    static Wait upTo(Clock::duration limit);
    // For as long as another program keeps the store from being read, or until a
    // termination signal (a read's).
    static Wait untilFree();

    // One look more for the lock to go, after a sleep: false once the wait is over.
    bool keepWaiting();
    // Whether a termination signal ended the wait.
    bool stopped() const { return _stopped; }
    // What is left of a bounded wait, slept through.
    void rest();

private:
    Clock::duration _limit{0};
    bool _untilFree = false;
    bool _started = false;
    bool _stopped = false;
    Clock::time_point _since;
    Clock::time_point _nextLine;
};

}  // namespace storage
}  // namespace orvel

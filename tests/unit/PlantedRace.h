// Planted races for the ThreadSanitizer run: a worker thread and the main thread touch
// the same bytes with no happens-before edge between them. A relaxed flag puts the
// worker's access first in fact but is no synchronisation to the tool, so it reports
// the pair every time, whatever the timing. Run one in a death-test child: a report
// makes the child exit with the tool's code. Main thread only.
#pragma once

#include "os/Sanitizers.h"

#include <atomic>
#include <functional>
#include <thread>

namespace orvel {
namespace testsupport {

constexpr bool kRacesAreReported = ORVEL_TSAN_BUILD;
constexpr const char* kRacesNotReported = "races are reported in ThreadSanitizer builds only";
constexpr int kThreadSanitizerExitCode = 66;
constexpr const char* kDataRace = "WARNING: ThreadSanitizer: data race";

// The worker's access, then the main thread's. The worker lives until the main thread
// is done, so the tool still knows its stack when it reports.
inline void raceWorkerThenMain(const std::function<void()>& worker, const std::function<void()>& main) {
    std::atomic<bool> workerDone{false};
    std::atomic<bool> mainDone{false};
    std::thread thread([&] {
        worker();
        workerDone.store(true, std::memory_order_relaxed);
        while (!mainDone.load(std::memory_order_relaxed)) std::this_thread::yield();
    });
    while (!workerDone.load(std::memory_order_relaxed)) std::this_thread::yield();
    main();
    mainDone.store(true, std::memory_order_relaxed);
    thread.join();
}

}  // namespace testsupport
}  // namespace orvel

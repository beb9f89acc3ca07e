// The frame loop in small, for tests that wait on work reaching the main thread: frames a
// short pause apart, each given the real time since the last one, until a condition holds
// or a time-out passes. The test's own thread (the main thread).
#pragma once

#include "base/Scheduler.h"

#include <chrono>
#include <functional>
#include <limits>
#include <thread>

namespace testsupport {

// What one frame does with the seconds since the last frame (updating a scheduler, and
// what else a test's frame needs: capturing output, draining the autorelease pool).
using Frame = std::function<void(float)>;

constexpr std::chrono::milliseconds kFramePause{2};

// Runs frames until done() holds (checked before each frame); false when it still fails
// after timeoutSeconds (a hang guard, generous on purpose).
inline bool pumpFramesUntil(const std::function<bool()>& done, double timeoutSeconds, const Frame& frame,
                            std::chrono::milliseconds pause = kFramePause) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    auto last = start;
    while (!done()) {
        if (std::chrono::duration<double>(Clock::now() - start).count() > timeoutSeconds) return false;
        std::this_thread::sleep_for(pause);
        const auto now = Clock::now();
        frame(std::chrono::duration<float>(now - last).count());
        last = now;
    }
    return true;
}

// Runs frames for the given time, at least one.
inline void pumpFramesFor(double seconds, const Frame& frame, std::chrono::milliseconds pause = kFramePause) {
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    bool first = true;
    pumpFramesUntil(
        [&] {
            const bool over = !first && Clock::now() >= end;
            first = false;
            return over;
        },
        std::numeric_limits<double>::infinity(), frame, pause);
}

inline Frame updating(orvel::Scheduler& scheduler) {
    return [&scheduler](float elapsed) { scheduler.update(elapsed); };
}

inline bool pumpUntil(orvel::Scheduler& scheduler, const std::function<bool()>& done, double timeoutSeconds,
                      std::chrono::milliseconds pause = kFramePause) {
    return pumpFramesUntil(done, timeoutSeconds, updating(scheduler), pause);
}

inline void pumpFor(orvel::Scheduler& scheduler, double seconds, std::chrono::milliseconds pause = kFramePause) {
    pumpFramesFor(seconds, updating(scheduler), pause);
}

}  // namespace testsupport

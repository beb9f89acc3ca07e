// The frame loop in small, for tests that wait on work reaching the main thread: frames a
// short pause apart, each given the real time since the last one, until a condition holds
// or a time-out passes. The test's own thread (the main thread). Time-outs are base values:
// the pumps scale them (TimeScale.h); a run for a fixed time is not scaled.
#pragma once

#include "TimeScale.h"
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
// after timeoutSeconds, scaled (a hang guard, generous on purpose).
inline bool pumpFramesUntil(const std::function<bool()>& done, double timeoutSeconds, const Frame& frame,
                            std::chrono::milliseconds pause = kFramePause) {
    using Clock = std::chrono::steady_clock;
    const double limit = scaledSeconds(timeoutSeconds);
    const auto start = Clock::now();
    auto last = start;
    while (!done()) {
        if (std::chrono::duration<double>(Clock::now() - start).count() > limit) return false;
        std::this_thread::sleep_for(pause);
        const auto now = Clock::now();
        frame(std::chrono::duration<float>(now - last).count());
        last = now;
    }
    return true;
}

// Runs frames for the given time (not scaled), at least one: for a window in which
// something must not happen, or frames that a test counts. Never to wait for work.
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

// Polls done() a short pause apart, with no frame, until it holds; false when it still
// fails after timeoutSeconds, scaled. For work that must end with the frame loop stopped.
inline bool waitUntil(const std::function<bool()>& done, double timeoutSeconds,
                      std::chrono::milliseconds pause = kFramePause) {
    return pumpFramesUntil(
        done, timeoutSeconds, [](float) {}, pause);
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

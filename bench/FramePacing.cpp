// Frame pacing of the run loop at 60 frames per second on an idle game: mean frame
// interval and its spread, and the process's CPU share, beside a reference loop that
// polls through the last milliseconds before each frame. Needs a display (Xvfb).
#include "BenchSupport.h"
#include "app/RuntimeSeamTable.h"
#include "base/Scheduler.h"
#include "os/OS.h"
#include "platform/Application.h"
#include "platform/GLView.h"
#include "platform/RuntimeSeams.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

constexpr int kFps = 60;
constexpr int kWarmupFrames = 5;
constexpr int kMeasuredFrames = 240;  // four seconds
constexpr double kIdealMs = 1000.0 / kFps;

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& tv) { return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Frame times (counter ticks) from the first measured frame on, plus the CPU time spent
// over the same stretch.
struct Measurement {
    std::vector<int64_t> frameTimes;
    double cpuStart = 0.0;
    double cpuEnd = 0.0;

    // Returns false once enough frames were seen.
    bool onFrame(int frame) {
        if (frame == kWarmupFrames) cpuStart = cpuSeconds();
        if (frame >= kWarmupFrames) frameTimes.push_back(orvel::os::counterNow());
        if (frame == kWarmupFrames + kMeasuredFrames) {
            cpuEnd = cpuSeconds();
            return false;
        }
        return true;
    }

    void report(benchmark::State& state) const {
        std::vector<double> intervals;
        for (size_t i = 1; i < frameTimes.size(); ++i)
            intervals.push_back(static_cast<double>(frameTimes[i] - frameTimes[i - 1]) / 1e6);
        double mean = 0.0, minMs = 1e9, maxMs = 0.0;
        for (double ms : intervals) {
            mean += ms;
            minMs = std::min(minMs, ms);
            maxMs = std::max(maxMs, ms);
        }
        mean /= static_cast<double>(intervals.size());
        double variance = 0.0;
        for (double ms : intervals) variance += (ms - mean) * (ms - mean);
        double stddev = std::sqrt(variance / static_cast<double>(intervals.size()));
        double wall = static_cast<double>(frameTimes.back() - frameTimes.front()) / 1e9;
        // Median and 99th percentile: how a typical frame is paced, apart from the stalls
        // another busy process may cause.
        std::vector<double> sorted = intervals;
        std::sort(sorted.begin(), sorted.end());
        double median = sorted[sorted.size() / 2];
        double p99 = sorted[std::min(sorted.size() - 1, sorted.size() * 99 / 100)];

        state.SetIterationTime(wall);
        state.counters["mean_ms"] = mean;
        state.counters["stddev_ms"] = stddev;
        state.counters["min_ms"] = minMs;
        state.counters["max_ms"] = maxMs;
        state.counters["median_ms"] = median;
        state.counters["p99_ms"] = p99;
        state.counters["mean_vs_ideal"] = mean / kIdealMs;
        state.counters["cpu_share_pct"] = 100.0 * (cpuEnd - cpuStart) / wall;
    }
};

class BenchApp : public orvel::Application {
public:
    BenchApp() : Application("Orvel Game", 512, 768) {}
};

// The application's own loop, with nothing but the frame to do.
void BM_RunLoop60(benchmark::State& state) {
    for (auto _ : state) {
        Measurement m;
        int frame = 0;
        BenchApp* app = nullptr;
        orvel::installRuntimeSeams();
        orvel::seams::testing::setObserver([&](const char* call, const std::string&) {
            if (std::string(call) == "dispatchTickEvent" && !m.onFrame(frame++)) app->close();
        });
        {
            BenchApp instance;
            app = &instance;
            if (!instance.getView()->getWindow()) {
                bench::fail(state, "needs a display");
                orvel::seams::testing::setObserver(nullptr);
                continue;
            }
            instance.setPreferredFramesPerSecond(kFps);
            instance.run();
        }
        orvel::seams::testing::setObserver(nullptr);
        m.report(state);
    }
}
BENCHMARK(BM_RunLoop60)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Reference: the same frame (poll, scheduler update, swap) where the last stretch of
// every wait is spent polling instead of sleeping.
void BM_PollingLoop60(benchmark::State& state) {
    for (auto _ : state) {
        Measurement m;
        orvel::GLView view(nullptr, "Orvel Game", 512, 768, orvel::GLView::kColorRGBA8888,
                           orvel::GLView::kDepth24Stencil8, 0);
        if (!view.getWindow()) {
            bench::fail(state, "needs a display");
            continue;
        }
        orvel::Scheduler scheduler;
        orvel::os::timerBeginPeriod(1);
        const int64_t frequency = orvel::os::kCounterFrequency;
        const int64_t interval = static_cast<int64_t>(static_cast<double>(frequency) * (1.0 / kFps));
        int64_t last = orvel::os::counterNow();
        for (int frame = 0;;) {
            view.pollEvents();
            int64_t now = orvel::os::counterNow();
            int64_t elapsed = now - last;
            if (elapsed >= interval) {
                last = now;
                scheduler.update(static_cast<float>(elapsed) / static_cast<float>(frequency));
                if (!m.onFrame(frame++)) break;
                view.swapBuffers();
            } else {
                int64_t ms = (interval - elapsed) * 1000 / frequency - 1;
                if (ms > 1) orvel::os::sleepMilliseconds(static_cast<uint32_t>(ms));
            }
        }
        orvel::os::timerEndPeriod(1);
        m.report(state);
    }
}
BENCHMARK(BM_PollingLoop60)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

ORVEL_BENCHMARK_MAIN()

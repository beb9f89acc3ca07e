// What the benchmark mains share: a console reporter that remembers each benchmark's
// time for the ratios printed after the table, the command line they start with, and
// the one way a benchmark reports a check that failed. Main thread only.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace bench {

// A check that failed. Google Benchmark 1.7.1 crashes in its statistics when
// SkipWithError ends some repetitions of a benchmark and not others, and the message
// goes with the process, so no benchmark calls SkipWithError. fail() writes the message
// to stderr at once (once per message), labels the run (the table shows the label
// beside the run; the runs that size the iteration count are not shown), leaves the
// benchmark out of the ratios, and makes finish() answer 1 after the run.
// The library still expects the loop to run to its end: a check inside the loop lets it
// go on, and a set-up that failed before the loop returns through skip().
constexpr char kFailedLabel[] = "check failed: ";

inline std::vector<std::string>& failures() {
    static std::vector<std::string> list;
    return list;
}

inline void fail(benchmark::State& state, const std::string& message) {
    state.SetLabel(kFailedLabel + message);
    for (const std::string& seen : failures()) {
        if (seen == message) return;
    }
    failures().push_back(message);
    std::fprintf(stderr, "%s%s\n", kFailedLabel, message.c_str());
}

// fail() before the loop: the loop then runs empty.
inline void skip(benchmark::State& state, const std::string& message) {
    fail(state, message);
    for (auto _ : state) {}
}

// At the end of main: the failed checks again, and the process's exit status.
inline int finish() {
    if (failures().empty()) return 0;
    std::fflush(stdout);
    std::fprintf(stderr, "\n%zu failed check%s:\n", failures().size(), failures().size() == 1 ? "" : "s");
    for (const std::string& message : failures()) std::fprintf(stderr, "  %s\n", message.c_str());
    return 1;
}

inline bool failedRun(const benchmark::BenchmarkReporter::Run& run) {
    return run.error_occurred || run.report_label.rfind(kFailedLabel, 0) == 0;
}

// The usual console table, plus each benchmark's time per iteration: the median of
// its repetitions when there are any, else its one run. A benchmark with a failed run
// is not kept. Lookups give a negative number for a benchmark that did not run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (failedRun(run)) {
                _failed.insert(run.run_name.function_name);
                _times.erase(run.run_name.function_name);
            }
        }
        for (const Run& run : runs) {
            const std::string& name = run.run_name.function_name;
            if (_failed.count(name)) continue;
            bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            bool single = run.run_type == Run::RT_Iteration && run.iterations > 0;
            auto known = _times.find(name);
            if (median || (single && (known == _times.end() || !known->second.median))) {
                _times[name] = {run.GetAdjustedRealTime(), run.GetAdjustedCPUTime(), run.time_unit, median};
            }
        }
    }

    // Real time, in the benchmark's own unit.
    double time(const std::string& name) const {
        const Times* t = find(name);
        return t ? t->real : -1;
    }
    // Real time in nanoseconds, whatever the benchmark's unit.
    double nanoseconds(const std::string& name) const {
        const Times* t = find(name);
        return t ? t->real * benchmark::GetTimeUnitMultiplier(benchmark::kNanosecond) /
                       benchmark::GetTimeUnitMultiplier(t->unit)
                 : -1;
    }
    // CPU time, in the benchmark's own unit: weighs other work on a shared machine less.
    double cpuTime(const std::string& name) const {
        const Times* t = find(name);
        return t ? t->cpu : -1;
    }
    // Real time of a over b; negative when either did not run or b took no time.
    double ratio(const std::string& a, const std::string& b) const {
        double x = time(a), y = time(b);
        return x >= 0 && y > 0 ? x / y : -1;
    }

private:
    struct Times {
        double real;
        double cpu;
        benchmark::TimeUnit unit;
        bool median;  // a median now wins over any single run
    };

    const Times* find(const std::string& name) const {
        auto it = _times.find(name);
        return it != _times.end() ? &it->second : nullptr;
    }

    std::map<std::string, Times> _times;
    std::set<std::string> _failed;
};

// Hands the command line to Google Benchmark. Benchmarks compared with each other
// share the machine's load, so unless the command line gives its own repetitions,
// each runs `repetitions` times, interleaved at random, and the medians are compared.
inline void initialize(int argc, char** argv, int repetitions) {
    // Kept for the whole run: the library may hold on to what it was given.
    static std::string repetitionsFlag;
    static std::string interleaveFlag = "--benchmark_enable_random_interleaving=true";
    repetitionsFlag = "--benchmark_repetitions=" + std::to_string(repetitions);
    std::vector<char*> args(argv, argv + argc);
    bool userRepetitions = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]).rfind("--benchmark_repetitions", 0) == 0) userRepetitions = true;
    }
    if (!userRepetitions) {
        args.push_back(&repetitionsFlag[0]);
        args.push_back(&interleaveFlag[0]);
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
}

}  // namespace bench

// BENCHMARK_MAIN(), with the exit status of finish().
#define ORVEL_BENCHMARK_MAIN()                                            \
    int main(int argc, char** argv) {                                     \
        benchmark::Initialize(&argc, argv);                               \
        if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1; \
        benchmark::RunSpecifiedBenchmarks();                              \
        benchmark::Shutdown();                                            \
        return bench::finish();                                           \
    }

// What the benchmark mains share: a console reporter that remembers each benchmark's
// time for the ratios printed after the table, and the command line they start with.
// Main thread only.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace bench {

// The usual console table, plus each benchmark's time per iteration: the median of
// its repetitions when there are any, else its one run. Failed runs are not kept.
// Lookups give a negative number for a benchmark that did not run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const std::string& name = run.run_name.function_name;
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

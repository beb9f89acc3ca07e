// What a local-storage write costs the main thread on disk: 100 localStorageSetItem
// calls (a game saving its state) through the store, against the same writes made
// through SQLite with the rollback journal the store used before (one transaction a
// write, synchronous=FULL: the journal and the file synced at each commit). Both are
// as durable; the store's log is synced once a commit. Prints the ratio and the time
// a write of each. Target: the store within half the rollback journal's time.
#include "BenchSupport.h"
#include "SqliteReferenceStore.h"
#include "storage/LocalStorage.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kWrites = 100;
constexpr double kTargetRatio = 0.5;
constexpr int kRepetitions = 9;
constexpr const char* kStoreName = "LocalStorage_SetItem100_Store";
constexpr const char* kRollbackName = "LocalStorage_SetItem100_RollbackJournal";

std::string gFolder;  // ends with '/'

std::string itemKey(int i) { return "save." + std::to_string(i); }
std::string itemValue(int i) { return "{\"level\":" + std::to_string(i) + ",\"gold\":1200,\"name\":\"Ann\"}"; }

void BM_Store(benchmark::State& state) {
    const std::string path = gFolder + "store.sqlite";
    localStorageInit(path);
    std::vector<std::string> keys, values;
    for (int i = 0; i < kWrites; ++i) {
        keys.push_back(itemKey(i));
        values.push_back(itemValue(i));
    }
    for (auto _ : state) {
        for (int i = 0; i < kWrites; ++i) localStorageSetItem(keys[i], values[i]);
    }
    int length = 0;
    localStorageGetLength(&length);
    if (length != kWrites) bench::fail(state, "items missing from the store");
    localStorageClose();
    state.SetItemsProcessed(state.iterations() * kWrites);
}

void BM_RollbackJournal(benchmark::State& state) {
    // The earlier store's settings and its write: a transaction a write.
    bench::SqliteReferenceStore store(gFolder + "rollback.sqlite", "DELETE", true);
    if (!store.ok()) return bench::skip(state, "reference setup failed");
    std::vector<std::string> keys, values;
    for (int i = 0; i < kWrites; ++i) {
        keys.push_back(itemKey(i));
        values.push_back(itemValue(i));
    }
    bool ok = true;
    for (auto _ : state) {
        for (int i = 0; i < kWrites; ++i) ok = store.setItem(keys[i], values[i]) && ok;
    }
    if (!ok) bench::fail(state, "a reference write failed");
    state.SetItemsProcessed(state.iterations() * kWrites);
}

}  // namespace

int main(int argc, char** argv) {
    // On a disk, not in memory: the syncs are what is measured.
    gFolder = bench::makeTempFolder();
    if (gFolder.empty()) return 1;
    benchmark::RegisterBenchmark(kStoreName, BM_Store)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark(kRollbackName, BM_RollbackJournal)->Unit(benchmark::kMillisecond)->UseRealTime();

    bench::initialize(argc, argv, kRepetitions);
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double ratio = reporter.ratio(kStoreName, kRollbackName);
    if (ratio >= 0) {
        printf("store/rollback-journal time ratio for %d setItem calls: %.3f (target <= %.1f): %s\n", kWrites, ratio,
               kTargetRatio, ratio <= kTargetRatio ? "met" : "NOT met");
        printf("a write: store %.3f ms, rollback journal %.3f ms\n", reporter.time(kStoreName) / kWrites,
               reporter.time(kRollbackName) / kWrites);
    }
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(gFolder, ec);
    return bench::finish();
}

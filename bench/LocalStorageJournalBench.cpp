// What a local-storage write costs the main thread on disk: 100 localStorageSetItem
// calls (a game saving its state) through the store, against the same writes made
// straight on SQLite with its rollback journal in each of its forms (one transaction a
// write, synchronous=FULL: the journal and the file synced at each commit, as durable
// as the store). The forms that keep nothing beside the file between writes are
// measured to choose the store's: TRUNCATE (left empty: the store's), DELETE (SQLite's
// default: the journal made and removed at each write) and PERSIST (its header zeroed,
// the old pages left in it). Prints each ratio and the time a write of each. Target: the
// store within 1.2 of SQLite alone in the store's form.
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
constexpr double kTargetRatio = 1.2;
constexpr int kRepetitions = 9;
constexpr const char* kStoreName = "LocalStorage_SetItem100_Store";
// The first is the store's own form, the reference.
constexpr const char* kJournalForms[] = {"TRUNCATE", "DELETE", "PERSIST"};

std::string gFolder;  // ends with '/'

std::string referenceName(const char* form) { return std::string("LocalStorage_SetItem100_Rollback") + form; }

std::vector<std::string> keys() {
    std::vector<std::string> out;
    for (int i = 0; i < kWrites; ++i) out.push_back("save." + std::to_string(i));
    return out;
}

std::vector<std::string> values() {
    std::vector<std::string> out;
    for (int i = 0; i < kWrites; ++i)
        out.push_back("{\"level\":" + std::to_string(i) + ",\"gold\":1200,\"name\":\"Ann\"}");
    return out;
}

void BM_Store(benchmark::State& state) {
    const std::string path = gFolder + "store.sqlite";
    localStorageInit(path);
    const std::vector<std::string> k = keys(), v = values();
    for (auto _ : state) {
        for (int i = 0; i < kWrites; ++i) localStorageSetItem(k[i], v[i]);
    }
    int length = 0;
    localStorageGetLength(&length);
    if (length != kWrites) bench::fail(state, "items missing from the store");
    localStorageClose();
    state.SetItemsProcessed(state.iterations() * kWrites);
}

void BM_Rollback(benchmark::State& state, const char* form) {
    bench::SqliteReferenceStore store(gFolder + "rollback-" + form + ".sqlite", form, true);
    if (!store.ok()) return bench::skip(state, "reference setup failed");
    const std::vector<std::string> k = keys(), v = values();
    bool ok = true;
    for (auto _ : state) {
        for (int i = 0; i < kWrites; ++i) ok = store.setItem(k[i], v[i]) && ok;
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
    for (const char* form : kJournalForms) {
        benchmark::RegisterBenchmark(referenceName(form).c_str(), BM_Rollback, form)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }

    bench::initialize(argc, argv, kRepetitions);
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const std::string reference = referenceName(kJournalForms[0]);
    const double ratio = reporter.ratio(kStoreName, reference);
    if (ratio >= 0) {
        printf("store/rollback-journal (TRUNCATE) time ratio for %d setItem calls: %.3f (target <= %.1f): %s\n",
               kWrites, ratio, kTargetRatio, ratio <= kTargetRatio ? "met" : "NOT met");
        printf("a write: store %.3f ms\n", reporter.time(kStoreName) / kWrites);
        for (const char* form : kJournalForms) {
            printf("a write: SQLite with journal_mode=%s %.3f ms (%.3f of TRUNCATE)\n", form,
                   reporter.time(referenceName(form)) / kWrites, reporter.ratio(referenceName(form), reference));
        }
    }
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(gFolder, ec);
    return bench::finish();
}

// What the store's reopen after another program's change costs against the same reopen
// with quick_check alone, in the same run: a copy renamed over the open store (a restore
// by a save manager), then the game's next getItem, which lets go of the old file, opens
// and checks the new one and reads. The store runs PRAGMA integrity_check (which
// compares every index with its table, and so refuses a torn copy whose key index is
// older than its table) where its rows are large enough; the reopen with integrity_check
// always is measured too. Two store shapes: 100,000 rows of 200 bytes (about 25 MB) and
// 450,000 small rows (about 26 MB, much of it key index). Target: the store's reopen
// within 2 times the quick one on each.
#include "BenchSupport.h"
#include "SqliteReferenceStore.h"
#include "storage/LocalStorage.h"
#include "storage/StoreFile.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr double kTargetRatio = 2.0;
constexpr int kRepetitions = 5;

struct Shape {
    const char* name;
    int rows;
    int valueBytes;
};
constexpr Shape kShapes[] = {{"100k_rows_of_200B", 100000, 200}, {"450k_small_rows", 450000, 16}};

std::string gFolder;  // ends with '/'

using orvel::storage::ReopenCheck;
constexpr ReopenCheck kChecks[] = {ReopenCheck::kQuick, ReopenCheck::kByShape, ReopenCheck::kWhole};

std::string benchName(const Shape& shape, ReopenCheck check) {
    const char* kind = check == ReopenCheck::kQuick   ? "_QuickCheck"
                       : check == ReopenCheck::kWhole ? "_IntegrityCheck"
                                                      : "_Store";
    return std::string("LocalStorage_ReopenAfterRename_") + shape.name + kind;
}

std::string sourceOf(const Shape& shape) { return gFolder + shape.name + ".sqlite"; }

// The shape's store as the sqlite3 tool would make it, in one transaction.
bool makeStore(const Shape& shape) {
    sqlite3* db = nullptr;
    sqlite3_stmt* insert = nullptr;
    bool ok = sqlite3_open(sourceOf(shape).c_str(), &db) == SQLITE_OK &&
              sqlite3_exec(db, "CREATE TABLE data(key TEXT PRIMARY KEY,value TEXT); BEGIN;", nullptr, nullptr,
                           nullptr) == SQLITE_OK &&
              sqlite3_prepare_v2(db, "INSERT INTO data VALUES(?,?);", -1, &insert, nullptr) == SQLITE_OK;
    const std::string value(static_cast<size_t>(shape.valueBytes), 'v');
    for (int i = 0; ok && i < shape.rows; ++i) {
        const std::string key = "save." + std::to_string(i);
        ok = sqlite3_bind_text(insert, 1, key.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
             sqlite3_bind_text(insert, 2, value.c_str(), -1, SQLITE_STATIC) == SQLITE_OK &&
             sqlite3_step(insert) == SQLITE_DONE && sqlite3_reset(insert) == SQLITE_OK;
    }
    ok = ok && sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_finalize(insert);
    sqlite3_close(db);
    return ok;
}

void BM_Reopen(benchmark::State& state, Shape shape, ReopenCheck check) {
    const std::string store = gFolder + "jsb.sqlite", copy = gFolder + "restore.sqlite";
    std::error_code ec;
    fs::remove(store, ec);
    fs::copy_file(sourceOf(shape), store, ec);
    orvel::storage::setReopenCheck(check);
    localStorageInit(store);
    std::string value;
    bool ok = localStorageGetItem("save.7", &value);
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(copy, ec);
        fs::copy_file(sourceOf(shape), copy, ec);
        fs::rename(copy, store, ec);
        state.ResumeTiming();
        ok = localStorageGetItem("save.7", &value) && ok;
    }
    localStorageClose();
    orvel::storage::setReopenCheck(ReopenCheck::kByShape);
    if (!ok) bench::fail(state, "the item was not read");
}

}  // namespace

int main(int argc, char** argv) {
    // On a disk, as players have the store.
    gFolder = bench::makeTempFolder();
    if (gFolder.empty()) return 1;
    for (const Shape& shape : kShapes) {
        if (!makeStore(shape)) {
            std::fprintf(stderr, "could not make the %s store\n", shape.name);
            return 1;
        }
        for (ReopenCheck check : kChecks) {
            benchmark::RegisterBenchmark(benchName(shape, check).c_str(), BM_Reopen, shape, check)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    }

    bench::initialize(argc, argv, kRepetitions);
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const Shape& shape : kShapes) {
        const std::string quick = benchName(shape, ReopenCheck::kQuick);
        const double ratio = reporter.ratio(benchName(shape, ReopenCheck::kByShape), quick);
        if (ratio < 0) continue;
        std::printf("%s: store's reopen/reopen with quick_check time ratio: %.3f (target <= %.1f): %s\n", shape.name,
                    ratio, kTargetRatio, ratio <= kTargetRatio ? "met" : "NOT met");
        std::printf("%s: reopen with integrity_check always/with quick_check: %.3f\n", shape.name,
                    reporter.ratio(benchName(shape, ReopenCheck::kWhole), quick));
        std::printf(
            "%s (%.1f MB): reopen %.1f ms by the store, %.1f ms with integrity_check, %.1f ms with quick_check\n",
            shape.name, static_cast<double>(fs::file_size(sourceOf(shape))) / 1e6,
            reporter.time(benchName(shape, ReopenCheck::kByShape)),
            reporter.time(benchName(shape, ReopenCheck::kWhole)), reporter.time(quick));
    }
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(gFolder, ec);
    return bench::finish();
}

// What a local-storage write costs the main thread on disk: 100 localStorageSetItem
// calls (a game saving its state) through the store, against the same writes made
// through SQLite with the rollback journal the store used before (one transaction a
// write, synchronous=FULL: the journal and the file synced at each commit). Both are
// as durable; the store's log is synced once a commit. Prints the ratio and the time
// a write of each. Target: the store within half the rollback journal's time.
#include "BenchSupport.h"
#include "storage/LocalStorage.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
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

// The reference: the earlier store's settings and its write, a transaction a write.
class RollbackJournalStore {
public:
    explicit RollbackJournalStore(const std::string& path) {
        _ok =
            sqlite3_open(path.c_str(), &_db) == SQLITE_OK && sqlite3_busy_timeout(_db, 1000) == SQLITE_OK &&
            exec("PRAGMA journal_mode=DELETE;") && exec("PRAGMA synchronous=FULL;") &&
            exec("CREATE TABLE IF NOT EXISTS data(key TEXT PRIMARY KEY,value TEXT);") &&
            sqlite3_prepare_v2(_db, "REPLACE INTO data (key, value) VALUES (?,?);", -1, &_write, nullptr) == SQLITE_OK;
    }
    ~RollbackJournalStore() {
        sqlite3_finalize(_write);
        sqlite3_close(_db);
    }
    bool ok() const { return _ok; }
    bool setItem(const std::string& key, const std::string& value) {
        if (!exec("BEGIN IMMEDIATE;")) return false;
        bool ok =
            sqlite3_bind_text64(_write, 1, key.data(), key.size(), SQLITE_TRANSIENT, SQLITE_UTF8) == SQLITE_OK &&
            sqlite3_bind_text64(_write, 2, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8) == SQLITE_OK &&
            sqlite3_step(_write) == SQLITE_DONE;
        ok = sqlite3_reset(_write) == SQLITE_OK && ok;
        return exec(ok ? "COMMIT;" : "ROLLBACK;") && ok;
    }

private:
    bool exec(const char* sql) { return sqlite3_exec(_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

    sqlite3* _db = nullptr;
    sqlite3_stmt* _write = nullptr;
    bool _ok = false;
};

void BM_RollbackJournal(benchmark::State& state) {
    RollbackJournalStore store(gFolder + "rollback.sqlite");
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

std::string makeFolder() {
    std::string tmpl = (fs::temp_directory_path() / "orvel-bench-XXXXXX").string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    const char* made = mkdtemp(buf.data());
    return made ? std::string(made) + "/" : std::string();
}

}  // namespace

int main(int argc, char** argv) {
    // On a disk, not in memory: the syncs are what is measured.
    gFolder = makeFolder();
    if (gFolder.empty()) {
        fprintf(stderr, "no folder under %s\n", fs::temp_directory_path().c_str());
        return 1;
    }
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

// What the game's first local-storage call costs the main thread while another program
// reads the store (a save viewer, a backup tool: Python's sqlite3 holding a read
// transaction on the store at rest, tests/peers/sqlite_peer.py): opening the store,
// reading one item and closing it again, against the same with no other program, in
// the same run, on disk. Target: within 1.5 times.
#include "BenchSupport.h"
#include "SqliteReferenceStore.h"
#include "peers/ws/WsPeerProcess.h"
#include "storage/LocalStorage.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr int kItems = 100;
constexpr double kTargetRatio = 1.5;
constexpr int kRepetitions = 7;
constexpr const char* kBesideName = "LocalStorage_FirstCall_BesideAReader";
constexpr const char* kAloneName = "LocalStorage_FirstCall_Alone";

std::string gPath;

bool firstCall() {
    localStorageInit(gPath);
    std::string value;
    bool found = localStorageGetItem("item7", &value);
    localStorageClose();
    return found;
}

void BM_Alone(benchmark::State& state) {
    bool ok = true;
    for (auto _ : state) ok = firstCall() && ok;
    if (!ok) bench::fail(state, "the item was not read");
}

void BM_BesideAReader(benchmark::State& state) {
    orvel_test::WsPeerProcess reader;
    std::string answer;
    bool reading = reader.start({"python3", std::string(ORVEL_PEERS_DIR) + "/sqlite_peer.py", gPath}, false) &&
                   reader.writeLine("read") &&
                   reader.waitForLine([](const std::string& line) { return line == "reading"; }, &answer);
    if (!reading) return bench::skip(state, "the reader did not start");
    bool ok = true;
    for (auto _ : state) ok = firstCall() && ok;
    if (!ok) bench::fail(state, "the item was not read");
}

}  // namespace

int main(int argc, char** argv) {
    const std::string folder = bench::makeTempFolder();
    if (folder.empty()) return 1;
    gPath = folder + "jsb.sqlite";
    {
        // The store at rest, as a game leaves it: the rollback journal.
        bench::SqliteReferenceStore store(gPath, "DELETE", false);
        for (int i = 0; i < kItems && store.ok(); ++i) store.setItem("item" + std::to_string(i), std::string(64, 'x'));
    }
    benchmark::RegisterBenchmark(kBesideName, BM_BesideAReader)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark(kAloneName, BM_Alone)->Unit(benchmark::kMillisecond)->UseRealTime();

    bench::initialize(argc, argv, kRepetitions);
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double ratio = reporter.ratio(kBesideName, kAloneName);
    if (ratio >= 0) {
        printf("first call beside a reader/alone time ratio: %.3f (target <= %.1f): %s\n", ratio, kTargetRatio,
               ratio <= kTargetRatio ? "met" : "NOT met");
        printf("first call: beside a reader %.3f ms, alone %.3f ms\n", reporter.time(kBesideName),
               reporter.time(kAloneName));
    }
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(folder, ec);
    return bench::finish();
}

// The frame loop's longest wait for another program: a game's frames on disk (each a
// setItem, a getItem, length and the store's turn of the frame; the first also opens
// the store) while another program holds the store locked for longer than any wait of
// the store (Python's sqlite3, tests/peers/sqlite_peer.py: an exclusive lock, a write
// transaction and a read transaction on a store at rest, a writer on a store in the
// log's form), against the same frames with no other program, in the same run. Two
// figures per lock: the longest frame against the longest frame alone plus twice the
// store's call wait (a lock costs one call that wait at most, and one held at start
// the open's wait too), and the longest of the frames after the first against the
// longest alone plus the store's try of the frame, 2 ms (the frames after it wait for
// nothing else). Target for both: within 1.25 (a wait ends up to a poll late, and the
// frame's other calls try once). After each run the lock goes, and the last frame's
// item must be written.
#include "BenchSupport.h"
#include "SqliteReferenceStore.h"
#include "peers/ws/WsPeerProcess.h"
#include "storage/LocalStorage.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kItems = 100;
constexpr int kFrames = 30;
// Frames after the lock goes, for the kept writes to be written.
constexpr int kSettleFrames = 5;
// The store's own waits (LocalStorage.cpp): a call's, at most twice in the first frame
// (the open's and a call's), and the frame's try.
constexpr double kCallWaitMs = 100;
constexpr double kFirstFrameWaits = 2;
constexpr double kFrameWaitMs = 2;
constexpr double kTargetFirst = 1.25;
constexpr double kTargetLater = 1.25;
constexpr int kRepetitions = 5;

struct Lock {
    const char* name;
    const char* journal;  // the store at rest
    const char* command;  // the peer's, and its answer; none alone
    const char* answer;
};

const Lock kLocks[] = {
    {"Alone", "DELETE", nullptr, nullptr},
    {"BesideAnExclusiveLock", "DELETE", "exclusive", "exclusive"},
    {"BesideAWriteTransaction", "DELETE", "write peer x", "writing"},
    {"BesideAReadTransaction", "DELETE", "read", "reading"},
    {"BesideAWriterInTheLogsForm", "WAL", "write peer x", "writing"},
};

std::string gFolder;

std::string benchName(const char* figure, const Lock& lock) {
    return std::string("LocalStorage_") + figure + "/" + lock.name;
}

// The store at rest with its items, made afresh.
bool makeStore(const std::string& path, const char* journal) {
    for (const char* beside : {"", "-wal", "-shm", "-journal"}) fs::remove(path + beside);
    bench::SqliteReferenceStore store(path, journal, false);
    for (int i = 0; i < kItems && store.ok(); ++i) store.setItem("item" + std::to_string(i), std::string(64, 'x'));
    return store.ok();
}

// One run: the seconds of each frame. False when a check failed.
bool runFrames(const Lock& lock, const std::string& path, std::vector<double>* frames) {
    if (!makeStore(path, lock.journal)) return false;
    orvel_test::WsPeerProcess peer;
    std::string answer;
    if (lock.command) {
        bool locked = peer.start({"python3", std::string(ORVEL_PEERS_DIR) + "/sqlite_peer.py", path}, false) &&
                      peer.writeLine(lock.command) &&
                      peer.waitForLine([&](const std::string& line) { return line == lock.answer; }, &answer);
        if (!locked) return false;
    }
    frames->clear();
    for (int frame = 0; frame < kFrames; ++frame) {
        auto start = std::chrono::steady_clock::now();
        if (frame == 0) localStorageInit(path);
        localStorageSetItem("frame", std::to_string(frame));
        std::string value;
        localStorageGetItem("item7", &value);
        int length = 0;
        localStorageGetLength(&length);
        localStorageFrame();
        frames->push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    if (lock.command) {
        size_t from = peer.lines().size();
        if (!peer.writeLine("end") || !peer.waitForLine([](const std::string& line) { return line == "ended"; },
                                                        &answer, std::chrono::seconds(20), from)) {
            return false;
        }
    }
    for (int frame = 0; frame < kSettleFrames; ++frame) localStorageFrame();
    peer.stop();
    localStorageClose();
    // The last frame's item was written, whatever held it up.
    localStorageInit(path);
    std::string last;
    bool written = localStorageGetItem("frame", &last) && last == std::to_string(kFrames - 1);
    localStorageClose();
    return written;
}

void BM_Frames(benchmark::State& state, const Lock* lock, bool later) {
    const std::string path = gFolder + lock->name + ".sqlite";
    std::vector<double> frames;
    bool ok = true;
    for (auto _ : state) {
        ok = runFrames(*lock, path, &frames) && ok;
        auto first = frames.begin() + (later && !frames.empty() ? 1 : 0);
        state.SetIterationTime(first < frames.end() ? *std::max_element(first, frames.end()) : 0.0);
    }
    if (!ok) bench::fail(state, std::string(lock->name) + ": a frame's write was lost or the peer failed");
}

}  // namespace

int main(int argc, char** argv) {
    gFolder = bench::makeTempFolder();
    if (gFolder.empty()) return 1;
    for (const Lock& lock : kLocks) {
        for (bool later : {false, true}) {
            benchmark::RegisterBenchmark(benchName(later ? "LongestLaterFrame" : "LongestFrame", lock).c_str(),
                                         BM_Frames, &lock, later)
                ->Unit(benchmark::kMillisecond)
                ->UseManualTime()
                ->Iterations(1);
        }
    }

    bench::initialize(argc, argv, kRepetitions);
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const Lock& alone = kLocks[0];
    double aloneLongest = reporter.time(benchName("LongestFrame", alone));
    double aloneLater = reporter.time(benchName("LongestLaterFrame", alone));
    for (const Lock& lock : kLocks) {
        if (&lock == &alone || aloneLongest <= 0 || aloneLater <= 0) continue;
        double longest = reporter.time(benchName("LongestFrame", lock));
        double later = reporter.time(benchName("LongestLaterFrame", lock));
        if (longest < 0 || later < 0) continue;
        const double waits = kFirstFrameWaits * kCallWaitMs;
        double first = longest / (aloneLongest + waits);
        double rest = later / (aloneLater + kFrameWaitMs);
        printf("%s: longest frame %.1f ms against %.1f ms alone + %.0f ms: %.2f (target <= %.2f): %s\n", lock.name,
               longest, aloneLongest, waits, first, kTargetFirst, first <= kTargetFirst ? "met" : "NOT met");
        printf("%s: longest later frame %.2f ms against %.2f ms alone + %.0f ms: %.2f (target <= %.2f): %s\n",
               lock.name, later, aloneLater, kFrameWaitMs, rest, kTargetLater,
               rest <= kTargetLater ? "met" : "NOT met");
    }
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(gFolder, ec);
    return bench::finish();
}

// The frame loop's longest wait for another program: a game's frames on disk (each a
// setItem, a getItem, length and the store's turn of the frame; the first also opens
// the store) while another program holds the store locked (Python's sqlite3,
// tests/peers/sqlite_peer.py: a write transaction and a read transaction on a store at
// rest and a writer on a store in the log's form, each for longer than any wait of the
// store; an exclusive lock, which keeps the file from being read, for 0.4 s), against
// the same frames with no other program, in the same run. Two figures per lock, from
// the same runs: the longest frame against the longest frame alone plus what the store
// may wait (twice its call wait: a lock costs one call that wait at most, and one held
// at start the open's wait too; beside the exclusive lock, the lock's 0.4 s, for which
// a read waits), and the longest of the frames after the first against the longest
// alone plus the store's try of the frame, 2 ms (the frames after it wait for nothing
// else). Target for both: within 1.25 (a wait ends up to a poll late, and the frame's
// other calls try once). After each run the lock goes, and the last frame's item must
// be written.
// And what a read that waits for a lock that lasts costs: a getItem beside an exclusive
// lock held for 3 s (there as the game starts), the main thread's processor time over
// the wait's length. Target: within 1% of a core.
#include "BenchSupport.h"
#include "SqliteReferenceStore.h"
#include "peers/ws/WsPeerProcess.h"
#include "storage/LocalStorage.h"

#include <benchmark/benchmark.h>

#include <time.h>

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
// The store's own waits (storage/StoreWaits.h): a call's, at most twice in the first frame
// (the open's and a call's), and the frame's try.
constexpr double kCallWaitMs = 100;
constexpr double kFirstFrameWaits = 2;
constexpr double kFrameWaitMs = 2;
constexpr double kTargetFirst = 1.25;
constexpr double kTargetLater = 1.25;
constexpr int kRepetitions = 5;
constexpr double kLongLockSeconds = 3.0;
constexpr double kTargetCpuShare = 0.01;
constexpr const char* kReadWaitName = "LocalStorage_ReadBesideALongLock";

struct Lock {
    const char* name;
    const char* journal;  // the store at rest
    const char* command;  // the peer's, and its answer; none alone
    const char* answer;
    double holdMs;  // how long the lock lasts from the first frame on; 0: past the last
};

const Lock kLocks[] = {
    {"Alone", "DELETE", nullptr, nullptr, 0},
    {"BesideAnExclusiveLock", "DELETE", "exclusive", "exclusive", 400},
    {"BesideAWriteTransaction", "DELETE", "write peer x", "writing", 0},
    {"BesideAReadTransaction", "DELETE", "read", "reading", 0},
    {"BesideAWriterInTheLogsForm", "WAL", "write peer x", "writing", 0},
};

std::string gFolder;

std::string benchName(const Lock& lock) { return std::string("LocalStorage_LongestFrame/") + lock.name; }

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
    // A lock that lasts a while: the peer ends it by itself.
    size_t ending = peer.lines().size();
    if (lock.holdMs > 0 && !peer.writeLine("end " + std::to_string(lock.holdMs / 1e3))) return false;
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
        if (lock.holdMs <= 0) {
            ending = peer.lines().size();
            if (!peer.writeLine("end")) return false;
        }
        if (!peer.waitForLine([](const std::string& line) { return line == "ended"; }, &answer,
                              std::chrono::seconds(20), ending)) {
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

// The longest frame of each run, and of the frames after its first, per lock: one run
// gives both figures.
std::vector<double> gLaterFrames[sizeof(kLocks) / sizeof(kLocks[0])];

double median(std::vector<double> values) {
    if (values.empty()) return -1;
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

void BM_Frames(benchmark::State& state, size_t index) {
    const Lock& lock = kLocks[index];
    const std::string path = gFolder + lock.name + ".sqlite";
    std::vector<double> frames;
    bool ok = true;
    for (auto _ : state) {
        ok = runFrames(lock, path, &frames) && ok;
        state.SetIterationTime(frames.empty() ? 0.0 : *std::max_element(frames.begin(), frames.end()));
        if (frames.size() > 1) {
            const double later = *std::max_element(frames.begin() + 1, frames.end());
            gLaterFrames[index].push_back(later * 1e3);
            state.counters["later_ms"] = later * 1e3;
        }
    }
    if (!ok) bench::fail(state, std::string(lock.name) + ": a frame's write was lost or the peer failed");
}

// The calling thread's processor time, in seconds.
double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

std::vector<double> gReadWaitCpuShares;

void BM_ReadBesideALongLock(benchmark::State& state) {
    const std::string path = gFolder + "long.sqlite";
    bool ok = true;
    for (auto _ : state) {
        ok = makeStore(path, "DELETE") && ok;
        orvel_test::WsPeerProcess peer;
        std::string answer;
        ok = peer.start({"python3", std::string(ORVEL_PEERS_DIR) + "/sqlite_peer.py", path}, false) &&
             peer.writeLine("exclusive") &&
             peer.waitForLine([](const std::string& line) { return line == "exclusive"; }, &answer) && ok;
        localStorageInit(path);
        ok = peer.writeLine("end " + std::to_string(kLongLockSeconds)) && ok;
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = threadCpuSeconds();
        std::string value;
        ok = localStorageGetItem("item7", &value) && ok;
        const double cpu = threadCpuSeconds() - cpuStart;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(wall);
        if (wall > 0) gReadWaitCpuShares.push_back(cpu / wall);
        state.counters["cpu_share"] = wall > 0 ? cpu / wall : 0;
        localStorageClose();
        peer.stop();
    }
    if (!ok) bench::fail(state, "the read or the peer failed");
}

}  // namespace

int main(int argc, char** argv) {
    gFolder = bench::makeTempFolder();
    if (gFolder.empty()) return 1;
    for (size_t index = 0; index < sizeof(kLocks) / sizeof(kLocks[0]); ++index) {
        benchmark::RegisterBenchmark(benchName(kLocks[index]).c_str(), BM_Frames, index)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(1);
    }

    benchmark::RegisterBenchmark(kReadWaitName, BM_ReadBesideALongLock)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(1);

    bench::initialize(argc, argv, kRepetitions);
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double aloneLongest = reporter.time(benchName(kLocks[0]));
    double aloneLater = median(gLaterFrames[0]);
    for (size_t index = 1; index < sizeof(kLocks) / sizeof(kLocks[0]); ++index) {
        const Lock& lock = kLocks[index];
        if (aloneLongest <= 0 || aloneLater <= 0) continue;
        double longest = reporter.time(benchName(lock));
        double later = median(gLaterFrames[index]);
        if (longest < 0 || later < 0) continue;
        const double waits = lock.holdMs > 0 ? lock.holdMs : kFirstFrameWaits * kCallWaitMs;
        double first = longest / (aloneLongest + waits);
        double rest = later / (aloneLater + kFrameWaitMs);
        printf("%s: longest frame %.1f ms against %.1f ms alone + %.0f ms: %.2f (target <= %.2f): %s\n", lock.name,
               longest, aloneLongest, waits, first, kTargetFirst, first <= kTargetFirst ? "met" : "NOT met");
        printf("%s: longest later frame %.2f ms against %.2f ms alone + %.0f ms: %.2f (target <= %.2f): %s\n",
               lock.name, later, aloneLater, kFrameWaitMs, rest, kTargetLater,
               rest <= kTargetLater ? "met" : "NOT met");
    }
    const double share = median(gReadWaitCpuShares);
    if (share >= 0) {
        printf("a read waiting %.1f s for another program's lock: %.2f%% of a core (target <= %.0f%%): %s\n",
               kLongLockSeconds, share * 100, kTargetCpuShare * 100, share <= kTargetCpuShare ? "met" : "NOT met");
    }
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(gFolder, ec);
    return bench::finish();
}

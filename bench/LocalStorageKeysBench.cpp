// A walk over every key of the store from script, as a game lists its saves
// (`for (var i = 0; i < ls.length; i++) ls.key(i)`), at 10,000 and 20,000 items,
// against Python's sqlite3 reading the same keys in row order from another process
// (one SELECT, timed by the peer itself: tests/peers/sqlite_peer.py), in the same run.
// Prints the ratio of each walk to its reference, and the growth of a key's cost from
// 10,000 to 20,000 items. Target: a walk grows linearly (a key at 20,000 items within
// 1.3 times its cost at 10,000). Main thread only.
#include "BenchSupport.h"
#include "SqliteReferenceStore.h"
#include "peers/ws/WsPeerProcess.h"
#include "platform/FileUtils.h"
#include "scripting/js-bindings/jswrapper/v8/Object.h"
#include "scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "scripting/js-bindings/manual/jsb_localstorage.h"
#include "storage/LocalStorage.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kSizes[] = {10000, 20000};
constexpr double kTargetGrowth = 1.3;
constexpr int kRepetitions = 7;

std::string gFolder;  // ends with '/'
int gScriptItems = -1;
se::Value gWalk;

std::string storeFolder(int items) { return gFolder + std::to_string(items) + "/"; }
std::string storePath(int items) { return storeFolder(items) + "jsb.sqlite"; }

// A store of `items` keys like a game's ("save.slot17.level"), written in one transaction.
bool makeStore(int items) {
    std::error_code ec;
    fs::create_directories(storeFolder(items), ec);
    sqlite3* db = nullptr;
    bool ok = sqlite3_open(storePath(items).c_str(), &db) == SQLITE_OK &&
              sqlite3_exec(db, "CREATE TABLE data(key TEXT PRIMARY KEY,value TEXT); BEGIN;", nullptr, nullptr,
                           nullptr) == SQLITE_OK;
    sqlite3_stmt* insert = nullptr;
    ok = ok && sqlite3_prepare_v2(db, "INSERT INTO data VALUES(?, ?);", -1, &insert, nullptr) == SQLITE_OK;
    for (int i = 0; ok && i < items; ++i) {
        std::string key = "save.slot" + std::to_string(i) + ".level";
        ok = sqlite3_bind_text(insert, 1, key.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
             sqlite3_bind_text(insert, 2, "{\"level\":7,\"gold\":1200}", -1, SQLITE_STATIC) == SQLITE_OK &&
             sqlite3_step(insert) == SQLITE_DONE && sqlite3_reset(insert) == SQLITE_OK;
    }
    sqlite3_finalize(insert);
    ok = ok && sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

constexpr const char* kScriptWalk = R"(
    (function () {
        var ls = sys.localStorage, bytes = 0;
        for (var i = 0; i < ls.length; i++) bytes += ls.key(i).length;
        return bytes;
    });
)";

// The script engine with its store in the folder of the store of this size.
bool useScriptStore(int items) {
    if (gScriptItems == items) return true;
    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    gWalk.setUndefined();
    engine->cleanup();  // closes the store
    orvel::FileUtils::getInstance()->setWritablePath(storeFolder(items));
    engine->addRegisterCallback(register_localstorage);
    if (!engine->start()) return false;
    if (!engine->evalString(kScriptWalk, -1, &gWalk, "bench.js") || !gWalk.isObject()) return false;
    gScriptItems = items;
    return true;
}

// The bytes of every key: "save.slot" and ".level" around each number.
int keyBytes(int items) {
    int bytes = 0;
    for (int i = 0; i < items; ++i) bytes += static_cast<int>(std::to_string(i).size()) + 15;
    return bytes;
}

void BM_WalkFromScript(benchmark::State& state, int items) {
    if (!useScriptStore(items)) return bench::skip(state, "script setup failed");
    se::ValueArray args;
    se::Value bytes;
    bool ok = true;
    for (auto _ : state) {
        ok = gWalk.toObject()->call(args, nullptr, &bytes) && bytes.isNumber() && bytes.toInt32() == keyBytes(items) &&
             ok;
    }
    if (!ok) bench::fail(state, "the walk did not read every key");
    state.SetItemsProcessed(state.iterations() * items);
}

void BM_PythonReadsTheKeys(benchmark::State& state, int items) {
    orvel_test::WsPeerProcess peer;
    if (!peer.start({"python3", std::string(ORVEL_PEERS_DIR) + "/sqlite_peer.py", storePath(items)}, false)) {
        return bench::skip(state, "the Python peer did not start");
    }
    const std::string expected = "keys " + std::to_string(items) + " ";
    bool ok = true;
    for (auto _ : state) {
        size_t from = peer.lines().size();
        std::string answer;
        ok = peer.writeLine("keys 1") &&
             peer.waitForLine([](const std::string&) { return true; }, &answer, std::chrono::seconds(60), from) &&
             answer.rfind(expected, 0) == 0 && ok;
        state.SetIterationTime(ok ? std::atof(answer.c_str() + expected.size()) : 1.0);
    }
    if (!ok) bench::fail(state, "the Python peer did not read every key");
    state.SetItemsProcessed(state.iterations() * items);
}

std::string benchName(const char* side, int items) {
    return std::string("LocalStorage_KeyWalk_") + side + "/" + std::to_string(items);
}

}  // namespace

int main(int argc, char** argv) {
    gFolder = bench::makeTempFolder();
    if (gFolder.empty()) return 1;
    for (int items : kSizes) {
        if (!makeStore(items)) {
            fprintf(stderr, "could not make the store of %d items\n", items);
            return 1;
        }
        benchmark::RegisterBenchmark(benchName("Script", items).c_str(), BM_WalkFromScript, items)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(benchName("Python", items).c_str(), BM_PythonReadsTheKeys, items)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime();
    }

    bench::initialize(argc, argv, kRepetitions);
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double perKey[2] = {-1, -1};
    for (int s = 0; s < 2; ++s) {
        int items = kSizes[s];
        double script = reporter.time(benchName("Script", items));
        double python = reporter.time(benchName("Python", items));
        if (script < 0) continue;
        perKey[s] = script / items;
        printf("%d keys: walk from script %.2f ms (%.3f us a key)", items, script, script * 1000.0 / items);
        if (python > 0) printf(", Python reading them %.2f ms: ratio %.1f", python, script / python);
        printf("\n");
    }
    if (perKey[0] > 0 && perKey[1] > 0) {
        double growth = perKey[1] / perKey[0];
        printf("a key's cost at %d/%d items: %.3f (target <= %.1f): %s\n", kSizes[1], kSizes[0], growth, kTargetGrowth,
               growth <= kTargetGrowth ? "met" : "NOT met");
    }
    benchmark::Shutdown();

    gWalk.setUndefined();
    se::ScriptEngine::getInstance()->cleanup();
    se::ScriptEngine::destroyInstance();
    std::error_code ec;
    fs::remove_all(gFolder, ec);
    return bench::finish();
}
